// Every factory preset played through the instrument (a short audition: one note, a chord and a
// phrase in its register at velocity 100) is audible, finite, below the clip ceiling and within
// its loudness band around the nine given presets' median; its held note answers velocity as its
// role wants, and on a sustained sound the mod wheel and aftertouch are heard.

#include "Report.h"

#include <gtest/gtest.h>

using namespace tarvex::report;

TEST(ShortAudition, EveryPresetIsAudibleFiniteUnclippedLevelMatchedAndAnswersTouch)
{
    const auto& lib = factoryLibrary();
    ASSERT_EQ(lib.presets.size(), 160u);
    std::vector<int> all;
    for (int i = 0; i < (int) lib.presets.size(); ++i)
        all.push_back(i);

    RunOptions options;
    options.shortAudition = true;
    options.jobs = 2;
    auto results = runAuditions(all, options);

    const auto reference = referenceLoudness(results);
    ASSERT_TRUE(reference.has_value()) << "the nine given presets set the reference";
    // Far off any usable level would make every band meaningless.
    EXPECT_GT(*reference, -30.0);
    EXPECT_LT(*reference, -8.0);
    applyChecks(results, *reference);

    for (const auto& r : results)
        EXPECT_TRUE(r.problems.isEmpty()) << r.number << " " << r.name << ": " << r.problems.joinIntoString("; ");
}
