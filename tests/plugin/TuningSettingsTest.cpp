// Transpose and master tune as the state, the page and the audio thread's word carry them.
#include "plugin/TuningSettings.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TuningSettings, EverySettingSurvivesTheAudioThreadsWord)
{
    // A4 is held in tenths of a hertz, so 4150 to 4660 is 415.0 to 466.0 Hz; steps of 7 sample
    // that range for each transpose.
    for (int transpose = -12; transpose <= 12; ++transpose)
        for (int tenths = TuningSettings::kMinA4Tenths; tenths <= TuningSettings::kMaxA4Tenths; tenths += 7)
        {
            TuningSettings s;
            s.transpose = transpose;
            s.a4Tenths = tenths;
            ASSERT_EQ(TuningSettings::unpack(s.pack()), s) << transpose << " " << tenths;
        }
    // A word no settings make still unpacks within the ranges.
    const TuningSettings junk = TuningSettings::unpack(0xFFFFFFFFu);
    EXPECT_EQ(junk.transpose, 12);
    EXPECT_EQ(junk.a4Tenths, TuningSettings::kMaxA4Tenths);
}

TEST(TuningSettings, MasterTuneIsCentsFromFourForty)
{
    struct Case
    {
        double a4Hz, cents;
    };
    // 1200 · log2(f / 440): 415 Hz is the baroque pitch about a semitone down.
    for (const Case c :
         {Case{440.0, 0.0}, Case{415.0, -101.2706}, Case{466.0, 99.3917}, Case{432.0, -31.7667}, Case{442.5, 9.8087}})
    {
        TuningSettings s;
        s.setA4Hz(c.a4Hz);
        EXPECT_NEAR(s.masterTuneCents(), c.cents, 1.0e-3) << c.a4Hz;
    }
    // Compared exactly, unlike the cases above: even a tiny rounding error would detune an
    // untouched instrument.
    EXPECT_EQ(TuningSettings{}.masterTuneCents(), 0.0f) << "A4 = 440 must leave the pitch exactly as it is";
}

TEST(TuningSettings, ReadsBackWithinItsRangesAndKeepsWhatAnObjectLacks)
{
    const auto parse = [](const char* json)
    {
        TuningSettings current;
        // Neither value is the default (0 and 4400), so a field that was kept can be told from one
        // that was reset.
        current.transpose = 3;
        current.a4Tenths = 4420;
        return TuningSettings::fromVar(juce::JSON::parse(json), current);
    };
    struct Case
    {
        const char* json;
        int transpose, a4Tenths;
    };
    // 432.14 rounds to 4321 tenths, and numbers out of range stop at the nearest end. -1e300 fits
    // no int, so it has to be limited before it is converted. A string, null or boolean does not
    // count as a number and leaves the current value.
    const Case cases[] = {
        {R"({"transpose": -7, "a4": 432.14})", -7, 4321},
        {R"({"transpose": 40, "a4": 9000})", 12, 4660},
        {R"({"transpose": -1e300, "a4": -5})", -12, 4150},
        {R"({"transpose": 2.6})", 3, 4420},
        {R"({"a4": "440"})", 3, 4420},
        {R"({"transpose": null, "a4": true})", 3, 4420},
        {R"({})", 3, 4420},
        {R"([1, 2])", 3, 4420},
    };
    for (const Case& c : cases)
    {
        const TuningSettings s = parse(c.json);
        EXPECT_EQ(s.transpose, c.transpose) << c.json;
        EXPECT_EQ(s.a4Tenths, c.a4Tenths) << c.json;
    }

    TuningSettings s;
    s.setTranspose(-4);
    s.setA4Hz(415.3);
    // The fallback here is the defaults, so -4 and 4153 can only have come from the saved object.
    EXPECT_EQ(TuningSettings::fromVar(s.toVar(), {}), s);
    // NaN compares false with everything, so limiting by comparison alone would let it through to
    // the integer conversion.
    s.setA4Hz(std::nan(""));
    EXPECT_EQ(s.a4Tenths, 4153) << "a value that is not a number changes nothing";
}
