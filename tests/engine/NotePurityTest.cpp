// A plain note must carry nothing but its harmonics: no skirts of modulation products beside them.
// The note is two sawtooths, the second 7 cents sharp, into the low-pass without effects, played
// as a preset says it; the engine's whole output (drive, output stage and all) is measured.

#include "EngineTestKit.h"

#include "sound/KnobTable.h"
#include "sound/PatchCompiler.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
const char* const kTwoSaws = R"({
  "gain": 1, "vel": 0.55, "drift": 2.5,
  "layers": [{"type": "sawtooth", "gain": 0.5}, {"type": "sawtooth", "gain": 0.5, "det": 7}],
  "filter": {"type": "lowpass", "cutoff": 2000, "res": 0.15, "env": 0.4, "key": 0.5},
  "fenv": {"a": 0.01, "d": 0.6, "s": 0.4, "r": 0.5}, "aenv": {"a": 0.005, "d": 0.6, "s": 0.85, "r": 0.4},
  "fx": {"drive": 0, "chorus": 0, "delay": 0, "reverb": 0, "shimmer": 0}})";

struct PurityCase
{
    const char* name;
    int note;
    double rate;
    bool driftAndFilter; // false: drift 0 and the filter wide open

    friend std::ostream& operator<<(std::ostream& os, const PurityCase& c) { return os << c.name; }
};

class NotePurityTest : public testing::TestWithParam<PurityCase>
{
};

// Two seconds for the envelopes to settle (their remaining movement is then 100 dB down), then
// a window in which ±25 cents of the fundamental holds either sawtooth's partial whole.
TEST_P(NotePurityTest, PlainTwoSawNoteCarriesNothingBetweenItsHarmonics)
{
    const auto& c = GetParam();
    juce::var preset = juce::JSON::parse(kTwoSaws);
    if (! c.driftAndFilter)
    {
        preset.getDynamicObject()->setProperty("drift", 0);
        preset["filter"].getDynamicObject()->setProperty("cutoff", 18000);
        preset["filter"].getDynamicObject()->setProperty("env", 0);
    }
    std::array<float, kNumKnobs> values{};
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = knobValueFromPatch(knobDefs()[k], preset);
    Knobs knobs;
    fillKnobs(knobs, values.data());

    const double f0 = noteHz(c.note);
    const int order = windowOrderFor(f0, c.rate, 25.0);
    auto engine = makeEngine(makePatch(preset), knobs, c.rate);
    noteOn(*engine, c.note, 100);
    const int settle = (int) (2.0 * c.rate);
    const auto out = renderVoices(*engine, settle + (1 << order));

    const auto power = blackmanHarrisPower(out.outLeft, settle, order);
    const double between = powerBetweenHarmonicsDb(power, c.rate, f0, 25.0, 0.5 * c.rate);
    EXPECT_LE(between, -80.0) << c.name;
    RecordProperty("betweenHarmonicsDb", std::to_string(between));
}

INSTANTIATE_TEST_SUITE_P(TwoSaws, NotePurityTest,
                         testing::Values(PurityCase{"C3", 48, 48000.0, true}, PurityCase{"C4", 60, 48000.0, true},
                                         PurityCase{"C5", 72, 48000.0, true},
                                         PurityCase{"C4 at 44.1 kHz", 60, 44100.0, true},
                                         PurityCase{"C4, no drift, open filter", 60, 48000.0, false}));
} // namespace
} // namespace tarvex::test
