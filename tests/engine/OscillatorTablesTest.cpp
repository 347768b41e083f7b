// The band limiting that every table-reading oscillator and LFO plays through: which level of a
// wave table a pitch reads (tableLevel, within tableBand), and how a level is read (readLevel).
#include "engine/Oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tarvex::test
{
namespace
{
constexpr int kTopLevel = WaveTable::kNumLevels - 1;
constexpr int kSize = WaveTable::kSize;
constexpr float kRates[]{22050.0f, 32000.0f, 40000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};

// The highest partial level i holds (WaveTable: harmonics 1..2^i).
double topHarmonic(int level)
{
    return std::ldexp(1.0, level);
}

// One stored level with no two neighbours alike and no straight runs, so that a read from the
// wrong index or with the wrong weight shows; its guard point repeats sample 0 as a built level's
// does. It sits between NaN fences: a read outside the level is not finite.
struct FencedLevel
{
    static constexpr int kFence = 64;
    std::vector<float> storage =
        std::vector<float>((size_t) (kSize + 1 + 2 * kFence), std::numeric_limits<float>::quiet_NaN());
    float* t = storage.data() + kFence;

    FencedLevel()
    {
        for (int i = 0; i < kSize; ++i)
            t[i] = (float) ((i * 2731) % kSize) / kSize - 0.5f;
        t[kSize] = t[0];
    }

    float between(int i, float u) const { return t[i] + (t[i + 1] - t[i]) * u; }
};
} // namespace

TEST(TableLevel, EveryPartialOfTheChosenLevelStaysInTheBandAndTheNextLevelWouldNot)
{
    for (float rate : kRates)
        for (float band : {0.5f * rate, tableBand(rate)})
            for (double f = 0.5; f < 1.5 * rate; f *= 1.0173)
                for (float sign : {1.0f, -1.0f}) // through-zero FM gives negative frequencies
                {
                    const float freq = sign * (float) f;
                    const int level = tableLevel(freq, band);
                    ASSERT_GE(level, 0);
                    ASSERT_LE(level, kTopLevel);
                    const double pitch = std::max(std::abs((double) freq), 1.0);
                    // Level 0 is the fundamental alone, however high: there is nothing thinner.
                    if (level > 0)
                    {
                        EXPECT_LE(topHarmonic(level) * pitch, band * (1.0 + 1e-6)) << freq << " Hz in " << band;
                    }
                    if (level < kTopLevel)
                    {
                        EXPECT_GT(topHarmonic(level + 1) * pitch, band * (1.0 - 1e-6)) << freq << " Hz in " << band;
                    }
                }
}

TEST(TableLevel, CasesAtTheNyquistFrequency)
{
    struct Case
    {
        float rate, freq;
        int level;
    };
    const Case cases[]{
        {48000.0f, 440.0f, 5},   // 24000 / 440 = 54.5 → 32 harmonics
        {48000.0f, -440.0f, 5},  // negative frequencies read as their magnitude
        {48000.0f, 20.0f, 10},   // 1200 harmonics fit; the table has 1024
        {48000.0f, 0.0f, 10},    // held at 1 Hz
        {48000.0f, 0.25f, 10},   // held at 1 Hz
        {48000.0f, 12000.0f, 1}, // exactly two harmonics fit
        {48000.0f, 12001.0f, 0}, // fewer than two: the fundamental alone
        {48000.0f, 30000.0f, 0}, // above the Nyquist frequency
        {44100.0f, 1000.0f, 4},  // 22.05
        {96000.0f, 46.875f, 10}, // exactly 1024
        {48000.0f, std::numeric_limits<float>::quiet_NaN(), 0},
        {48000.0f, std::numeric_limits<float>::infinity(), 0},
        {48000.0f, -std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableLevel(c.freq, 0.5f * c.rate), c.level) << c.freq << " Hz at " << c.rate;
}

TEST(TableLevel, TheRichestLevelPlaysAtTheBottomOfEveryRate)
{
    for (float rate : kRates)
    {
        const float band = tableBand(rate);
        const float lowestThin = band / 1024.0f; // above this, 1024 harmonics no longer fit
        for (float freq : {0.0f, 1.0f, 8.0f, 0.5f * lowestThin, lowestThin})
            EXPECT_EQ(tableLevel(freq, band), kTopLevel) << freq << " Hz at " << rate;
        EXPECT_EQ(tableLevel(lowestThin * 1.01f, band), kTopLevel - 1) << rate;
    }
}

TEST(TableBand, IsTheNyquistFrequencyOrFoldsBackAboveHearing)
{
    for (float rate = 8000.0f; rate <= 384000.0f; rate *= 1.01f)
    {
        const float nyquist = 0.5f * rate, band = tableBand(rate);
        EXPECT_GE(band, nyquist) << rate;
        if (band > nyquist)
        {
            // A partial at band folds back to rate − band: never below 20 kHz, and never more than 24 kHz.
            EXPECT_GE((double) rate - band, 20000.0 - 0.01) << rate;
            EXPECT_LE(band, 24000.0f) << rate;
        }
    }
    EXPECT_EQ(tableBand(44100.0f), 24000.0f);
    EXPECT_EQ(tableBand(48000.0f), 24000.0f);
    EXPECT_EQ(tableBand(40000.0f), 20000.0f);
    EXPECT_EQ(tableBand(32000.0f), 16000.0f);
    EXPECT_EQ(tableBand(96000.0f), 48000.0f);
}

TEST(ReadLevel, AtTablePointsReadsTheStoredSample)
{
    const FencedLevel level;
    for (int i : {0, 1, 2, 1000, 2048, 4094, 4095})
        EXPECT_EQ(readLevel(level.t, (double) i / kSize), level.t[i]) << i;
    // A phase that has reached 1 is where the next cycle begins.
    EXPECT_EQ(readLevel(level.t, 1.0), level.t[0]);
}

TEST(ReadLevel, BetweenTablePointsInterpolatesLinearly)
{
    const FencedLevel level;
    for (int i : {0, 1, 100, 2047, 4094, 4095}) // 4095 reads towards the guard point, sample 0 again
        for (float u : {0.125f, 0.25f, 0.5f, 0.75f, 0.999f})
            EXPECT_NEAR(readLevel(level.t, (i + (double) u) / kSize), level.between(i, u), 1e-6f)
                << "sample " << i << " + " << u;
}

TEST(ReadLevel, APhaseOutsideTheCycleReadsThePeriodicContinuation)
{
    const FencedLevel level;
    for (double phase : {0.0, 0.1234, 0.5, 0.75, 0.999})
        for (double cycles : {-383.0, -2.0, -1.0, 1.0, 3.0, 1000.0, 99998.0})
            EXPECT_NEAR(readLevel(level.t, phase + cycles), readLevel(level.t, phase), 1e-5f)
                << phase << " + " << cycles << " cycles";
    // Half a sample before the start is half-way between the last sample and the first.
    EXPECT_NEAR(readLevel(level.t, -0.5 / kSize), level.between(kSize - 1, 0.5f), 1e-6f);
}

TEST(ReadLevel, NeverReadsOutsideTheLevelAndPassesABlownUpPhaseOn)
{
    const FencedLevel level;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anyPhase(-384.0, 100000.0), nearCycle(-2.0, 2.0);
    for (int n = 0; n < 20000; ++n)
    {
        const double phase = n % 2 == 0 ? anyPhase(random) : nearCycle(random);
        ASSERT_TRUE(std::isfinite(readLevel(level.t, phase))) << phase;
    }
    for (double edge : {-384.0 + 1e-9, std::nextafter(0.0, -1.0), std::nextafter(1.0, 0.0), 99999.999999})
        EXPECT_TRUE(std::isfinite(readLevel(level.t, edge))) << edge;

    // What an oscillator that has blown up reads reaches the output's safety check as it is.
    for (double blownUp : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(std::isfinite(readLevel(level.t, blownUp))) << blownUp;
}
} // namespace tarvex::test
