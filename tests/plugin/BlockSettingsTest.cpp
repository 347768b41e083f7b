// The settings record the audio thread reads once per block: every host parameter lands in its
// field, and one a host has set to a value that is not a number reads as its default.
#include "ProcessorFixture.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace tarvex::test;

TEST(BlockSettings, EachParameterLandsInItsFieldAndNotANumberReadsAsTheDefault)
{
    struct Case
    {
        const char* id;
        float plainValue;
        std::function<double(const BlockSettings&)> field;
        double expected;
        double expectedForNaN; // the parameter's default, as the field shows it
    };
    const Case cases[] = {
        {"cutoff", 321.0f, [](const BlockSettings& s) { return s.knobs.cutoff; }, 321.0, 2000.0},
        {"vol", 0.3f, [](const BlockSettings& s) { return s.knobs.vol; }, 0.3f, 0.72f},
        {"mono", 1.0f, [](const BlockSettings& s) { return s.knobs.mono; }, 1.0, 0.0},
        {"layerMode", 2.0f, [](const BlockSettings& s) { return s.layerMode; }, 2.0, 0.0},
        {"splitNote", 48.0f, [](const BlockSettings& s) { return s.splitNote; }, 48.0, 60.0},
        {"bOct", -1.0f, [](const BlockSettings& s) { return s.bShiftSemitones; }, -12.0, 0.0},
        {"pcOn", 0.0f, [](const BlockSettings& s) { return s.programChangeOn; }, 0.0, 1.0},
        {"bVol", 0.4f, [](const BlockSettings& s) { return s.bVolume; }, 0.4f, 0.8f},
        {"atAmt", 0.25f, [](const BlockSettings& s) { return s.aftertouchAmount; }, 0.25, 0.6f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto p = std::make_unique<TarvexProcessor>();
        p->setHostParam(c.id, c.plainValue);
        // Normalised and back through the parameter's (skewed) range: equal to within rounding.
        EXPECT_NEAR(c.field(p->settingsReader.read(nullptr)), c.expected, 1.0e-5 * std::max(1.0, std::abs(c.expected)));

        // Delivered the way JUCE's plug-in wrappers deliver what a careless host sends.
        auto* param = p->apvts.getParameter(c.id);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        param->setValue(nan);
        param->sendValueChangedMessageToListeners(nan);
        EXPECT_DOUBLE_EQ(c.field(p->settingsReader.read(nullptr)), c.expectedForNaN);
    }
}
