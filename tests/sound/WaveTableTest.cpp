/*
 * Tests wave tables in three stages: building from cosine and sine amplitudes, the built-in
 * shapes, and the cache that shares finished tables. A table stores the same cycle at several
 * levels, where level i keeps harmonics up to 2 to the power i. The checks measure levels by peak,
 * by single samples or by the strength of one harmonic. The cache is one object common to these
 * tests, so those that count builds or entries depend on unused keys or a baseline taken first.
 */
#include "sound/WaveTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tarvex::BuiltinWaves;
using tarvex::WaveCache;
using tarvex::WaveTable;

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;

// Amplitude of harmonic k in one stored cycle (single-bin DFT).
double harmonicAmplitude(const std::vector<float>& cycle, int k)
{
    // Correlates the cycle with a cosine and a sine of k periods. A partial of amplitude 1 sums to
    // kSize / 2, which the factor 2 / kSize undoes, and hypot makes the result independent of
    // phase. The loop stops before the guard point, which would count the first sample twice.
    double re = 0.0, im = 0.0;
    for (int n = 0; n < WaveTable::kSize; ++n)
    {
        const double w = 2.0 * kPi * k * n / WaveTable::kSize;
        re += cycle[(size_t) n] * std::cos(w);
        im += cycle[(size_t) n] * std::sin(w);
    }
    return 2.0 / WaveTable::kSize * std::hypot(re, im);
}

// Gives the largest absolute sample, or 0 for an empty cycle. A NaN never replaces the running
// peak, since the comparison inside std::max is false for it, so finiteness needs its own check.
float peakOf(const std::vector<float>& cycle)
{
    float peak = 0.0f;
    for (float x : cycle)
        peak = std::max(peak, std::abs(x));
    return peak;
}

// Requires the full length with guard point as well as zero samples, so an empty level does not
// pass as silent.
bool isSilent(const WaveTable& table)
{
    for (const auto& level : table.levels)
        if (level.size() != WaveTable::kSize + 1 || peakOf(level) != 0.0f)
            return false;
    return true;
}
} // namespace

TEST(WaveTable, EveryLevelHasAGuardPointEqualToItsFirstSample)
{
    // The list holds pointers because a braced list of tables would copy them.
    for (const WaveTable* table : {&BuiltinWaves::get().saw, &BuiltinWaves::get().triangle})
        for (const auto& level : table->levels)
        {
            ASSERT_EQ(level.size(), (size_t) WaveTable::kSize + 1);
            // With the extra sample, interpolating between n and n + 1 needs no wrap-around at the
            // end of the cycle. The match must be exact, or the cycle would have a step at its
            // seam.
            EXPECT_EQ(level[WaveTable::kSize], level[0]);
        }
}

TEST(WaveTable, NoHarmonicsGivesElevenSilentLevels)
{
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases{
        {{}, {}},
        {{5.0f}, {7.0f}}, // only the ignored offset entry
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f}},
    };
    for (const auto& [cosAmps, sinAmps] : cases)
    {
        WaveTable table;
        // Entry k of either list belongs to harmonic k, so entry 0 adds nothing. The lists may
        // differ in length, as the third case does with three and two entries.
        table.build(cosAmps, sinAmps);
        EXPECT_TRUE(isSilent(table)) << cosAmps.size() << " cos, " << sinAmps.size() << " sin entries";
    }
}

TEST(WaveTable, LevelIHoldsHarmonicsUpToTwoToTheI)
{
    const WaveTable& saw = BuiltinWaves::get().saw;
    // Level 0 holds just harmonic 1, and its strength is the reference for the other levels.
    const double fundamental = harmonicAmplitude(saw.levels[0], 1);
    for (int i = 0; i < WaveTable::kNumLevels; ++i)
    {
        const auto& level = saw.levels[(size_t) i];
        // The highest harmonic of the level: level 3 reaches harmonic 8, expected at one eighth of
        // the fundamental.
        const int top = 1 << i;
        // Sawtooth partials fall as 1/k, and every level shares the one scale factor.
        EXPECT_NEAR(harmonicAmplitude(level, 1), fundamental, 1e-6 * fundamental) << "level " << i;
        EXPECT_NEAR(harmonicAmplitude(level, top), fundamental / top, 0.01 * fundamental / top) << "level " << i;
        // Past half of kSize a harmonic cannot be told from a lower one, so top + 1 would pick up
        // a partial that is rightly present.
        if (top < WaveTable::kSize / 2)
        {
            EXPECT_LT(harmonicAmplitude(level, top + 1), 1e-5 * fundamental) << "level " << i;
        }
    }
}

TEST(WaveTable, NormalisesOnTheRichestLevelOnly)
{
    // sin x + sin 2x: level 0 keeps only sin x, at the gain that brings the two-partial sum to peak 1.
    WaveTable table;
    table.build({}, {0.0f, 1.0f, 1.0f});

    // Finds the peak of the unscaled sum on a fine grid. It is about 1.76, so level 0 should peak
    // at about 0.57.
    double twoPartialPeak = 0.0;
    for (int n = 0; n < 1 << 16; ++n)
    {
        const double x = 2.0 * kPi * n / (1 << 16);
        twoPartialPeak = std::max(twoPartialPeak, std::abs(std::sin(x) + std::sin(2.0 * x)));
    }

    EXPECT_NEAR(peakOf(table.levels[10]), 1.0f, 1e-6f);
    EXPECT_NEAR(peakOf(table.levels[1]), 1.0f, 1e-6f);
    EXPECT_NEAR(peakOf(table.levels[0]), 1.0 / twoPartialPeak, 1e-5);
    // Harmonic 2 already fits in level 1, so the richer levels add nothing and must match sample
    // for sample.
    EXPECT_EQ(table.levels[10], table.levels[1]);
}

TEST(WaveTable, CosineAndSineAmplitudesLandInQuadrature)
{
    WaveTable table;
    table.build({0.0f, 1.0f}, {});
    // A pure cosine: peaks at phase 0, crosses zero a quarter cycle later.
    EXPECT_FLOAT_EQ(table.levels[0][0], 1.0f);
    // Needs a tolerance because the cosine of a quarter turn does not come out as exactly zero in
    // floating point.
    EXPECT_NEAR(table.levels[0][WaveTable::kSize / 4], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(table.levels[0][WaveTable::kSize / 2], -1.0f);
}

TEST(WaveTable, NonFiniteAmplitudeIsLeftOut)
{
    WaveTable table;
    // The infinity sits at harmonic 1 and the 0.5 at harmonic 2.
    table.build({}, {0.0f, std::numeric_limits<float>::infinity(), 0.5f});
    for (const auto& level : table.levels)
        for (float x : level)
            ASSERT_TRUE(std::isfinite(x));
    // The remaining partial (harmonic 2) is normalised to peak 1 on its own.
    EXPECT_NEAR(peakOf(table.levels[10]), 1.0f, 1e-6f);
    // Level 0 has room for harmonic 1 alone, and that one was dropped.
    EXPECT_EQ(peakOf(table.levels[0]), 0.0f);
}

TEST(BuiltinWaves, ShapesPeakAtOneWithTheDocumentedOrientation)
{
    const BuiltinWaves& waves = BuiltinWaves::get();
    const int richest = WaveTable::kNumLevels - 1;
    struct Case
    {
        const char* name;
        // A reference, so the cases look at the built-in tables themselves without copying their
        // levels.
        const WaveTable& table;
        double phase;
        float low, high; // expected range of the level-10 sample at that phase
    };
    // The square's bounds reach down to 0.8 because a band-limited square overshoots at its edges;
    // scaling the overshoot to 1 leaves the flat part lower.
    const Case cases[]{
        {"saw rises from zero", waves.saw, 0.0, -1e-6f, 1e-6f},
        {"saw positive before mid-cycle", waves.saw, 0.25, 0.3f, 0.6f},
        {"saw negative after mid-cycle", waves.saw, 0.75, -0.6f, -0.3f},
        {"square positive first half", waves.square, 0.25, 0.8f, 1.0f},
        {"square negative second half", waves.square, 0.75, -1.0f, -0.8f},
        {"triangle starts at zero", waves.triangle, 0.0, -1e-6f, 1e-6f},
        {"triangle peaks at a quarter", waves.triangle, 0.25, 1.0f - 1e-6f, 1.0f},
        {"triangle trough at three quarters", waves.triangle, 0.75, -1.0f, -1.0f + 1e-6f},
        {"sine peaks at a quarter", waves.sine, 0.25, 1.0f - 1e-6f, 1.0f},
    };
    for (const auto& c : cases)
    {
        // Turns a phase into a sample index, 0.25 becoming kSize / 4.
        const float v = c.table.levels[(size_t) richest][(size_t) (c.phase * WaveTable::kSize)];
        EXPECT_GE(v, c.low) << c.name;
        EXPECT_LE(v, c.high) << c.name;
    }

    EXPECT_FLOAT_EQ(peakOf(waves.saw.levels[10]), 1.0f);
    EXPECT_FLOAT_EQ(peakOf(waves.square.levels[10]), 1.0f);
    // Level 0 of the sawtooth is its fundamental at the full waveform's gain: a sine below 1.
    const float sawFundamental = peakOf(waves.saw.levels[0]);
    EXPECT_LT(sawFundamental, 0.99f);
    // The peak has no sign, so comparing it with the quarter-cycle sample also fixes the
    // fundamental's polarity.
    EXPECT_NEAR(waves.saw.levels[0][WaveTable::kSize / 4], sawFundamental, 1e-6f);
}

TEST(BuiltinWaves, SineIsTheSameUnitSineOnEveryLevel)
{
    const WaveTable& sine = BuiltinWaves::get().sine;
    // A sine has no partials above the first, so no level loses anything. The inner loop includes
    // the guard point.
    for (const auto& level : sine.levels)
        for (int n = 0; n <= WaveTable::kSize; ++n)
            ASSERT_NEAR(level[(size_t) n], std::sin(2.0 * kPi * n / WaveTable::kSize), 1e-6) << n;
}

TEST(BuiltinWaves, ForKindFallsBackToSine)
{
    const BuiltinWaves& waves = BuiltinWaves::get();
    // Addresses are compared, so forKind has to return the stored table and not an equal copy.
    EXPECT_EQ(&waves.forKind(0), &waves.saw);
    EXPECT_EQ(&waves.forKind(1), &waves.square);
    EXPECT_EQ(&waves.forKind(2), &waves.triangle);
    for (int kind : {3, 4, 9, -1})
        EXPECT_EQ(&waves.forKind(kind), &waves.sine) << kind;
}

TEST(WaveCache, SameKeyBuildsOnceAndSharesOneObject)
{
    int builds = 0;
    const auto build = [&](WaveTable& t)
    {
        ++builds;
        t.build({}, {0.0f, 1.0f});
    };
    auto& cache = WaveCache::get();
    const auto first = cache.fetch("test:shared", build);
    const auto second = cache.fetch("test:shared", build);
    const auto other = cache.fetch("test:other", build);
    // Three fetches with two distinct keys give two builds. This relies on neither key being in
    // the cache beforehand.
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first.get(), other.get());
}

TEST(WaveCache, HarmonicListsShareByValue)
{
    auto& cache = WaveCache::get();
    // Here the first entry is harmonic 1, unlike the lists for build(), whose first entry is
    // ignored.
    const auto a = cache.harmonicTable({1.0, 0.5, 0.25});
    EXPECT_EQ(a.get(), cache.harmonicTable({1.0, 0.5, 0.25}).get());
    EXPECT_NE(a.get(), cache.harmonicTable({1.0, 0.5, 0.26}).get());
    EXPECT_NE(a.get(), cache.harmonicTable({1.0, 0.5, 0.25, 0.0}).get()); // a trailing zero is a different list

    // The list is sine amplitudes of harmonics 1, 2, 3: harmonic 2 at half the fundamental.
    const double h1 = harmonicAmplitude(a->levels[10], 1);
    EXPECT_NEAR(harmonicAmplitude(a->levels[10], 2), 0.5 * h1, 1e-5);
    EXPECT_NEAR(harmonicAmplitude(a->levels[10], 3), 0.25 * h1, 1e-5);
}

TEST(WaveCache, HarmonicListIsCutAt1024)
{
    std::vector<double> long1(1500, 0.001), long2(1300, 0.001);
    long1[0] = long2[0] = 1.0;
    // Index 1200 is harmonic 1201. The first 1024 entries agree in both lists, so the different
    // lengths, 1500 and 1300, must not matter either.
    long2[1200] = 9.0; // past the cut: ignored
    auto& cache = WaveCache::get();
    EXPECT_EQ(cache.harmonicTable(long1).get(), cache.harmonicTable(long2).get());
}

TEST(WaveCache, SyncRatiosShareWithinFourDecimals)
{
    auto& cache = WaveCache::get();
    // 2.70001 and 2.70004 are both 2.7000 at four decimals, while 2.7002 keeps its own key.
    const auto a = cache.syncTable(2.70001f);
    EXPECT_EQ(a.get(), cache.syncTable(2.70004f).get());
    EXPECT_NE(a.get(), cache.syncTable(2.7002f).get());
    EXPECT_NE(a.get(), cache.syncTable(3.6f).get());
}

TEST(WaveCache, SyncTableIsTheResetSawtoothUpToHarmonic96)
{
    auto& cache = WaveCache::get();
    // A sawtooth reset twice per cycle repeats every half cycle: no odd harmonics, no fundamental.
    const auto twice = cache.syncTable(2.0f);
    // Level 0 has only harmonic 1, which is absent here; level 1 adds harmonic 2, the first one
    // present.
    EXPECT_LT(peakOf(twice->levels[0]), 1e-5f);
    EXPECT_GT(peakOf(twice->levels[1]), 0.4f);
    EXPECT_LT(harmonicAmplitude(twice->levels[10], 3), 1e-5);

    // Nothing above harmonic 96, so every level from 128 harmonics on is the same.
    const auto odd = cache.syncTable(2.7f);
    // Level 7 reaches harmonic 128 and so holds all 96, whereas level 6 stops at 64 and lacks the
    // rest.
    EXPECT_EQ(odd->levels[7], odd->levels[10]);
    EXPECT_NE(odd->levels[6], odd->levels[7]);
    EXPECT_FLOAT_EQ(peakOf(odd->levels[10]), 1.0f);

    // Ratio 1 is a plain rising ramp from −1 to 1: sine partials −2/(πk), no cosine part.
    const auto once = cache.syncTable(1.0f);
    const auto& l = once->levels[10];
    const double h1 = harmonicAmplitude(l, 1);
    EXPECT_NEAR(harmonicAmplitude(l, 2), h1 / 2, 1e-3 * h1);
    EXPECT_NEAR(harmonicAmplitude(l, 5), h1 / 5, 1e-3 * h1);
    // The signs tell a rising ramp from a falling one, which the harmonic strengths alone cannot:
    // it is still negative at a quarter and positive at three quarters.
    EXPECT_LT(l[WaveTable::kSize / 4], 0.0f);
    EXPECT_GT(l[3 * WaveTable::kSize / 4], 0.0f);
}

TEST(WaveCache, NonFiniteInputsGiveFiniteTables)
{
    auto& cache = WaveCache::get();
    // The 1e300 is finite as a double but too large for a float, so it covers overflow on
    // conversion, beside an infinite and a hugely negative ratio.
    const tarvex::WaveTablePtr tables[]{
        cache.syncTable(std::numeric_limits<float>::infinity()),
        cache.syncTable(-1e30f),
        cache.harmonicTable({1e300, 1.0}),
    };
    for (const auto& table : tables)
        for (const auto& level : table->levels)
            for (float x : level)
                ASSERT_TRUE(std::isfinite(x));
}

TEST(WaveCache, PruneFreesOnlyTablesNothingElseHolds)
{
    auto& cache = WaveCache::get();
    // prune() returns how many tables remain. Earlier tests may have left some behind, so later
    // counts are relative to this one.
    const size_t before = cache.prune();
    auto kept = cache.syncTable(13.1234f);
    // This list and the ratio above must not be in the cache yet, or the size would not grow by
    // two.
    auto dropped = cache.harmonicTable({0.5, 0.25, 0.125, 0.0625, 0.03125});
    // A raw pointer remembers which table it was without keeping it alive; it is used only while
    // kept still holds the table.
    const WaveTable* keptTable = kept.get();
    EXPECT_EQ(cache.size(), before + 2);

    dropped.reset();
    EXPECT_EQ(cache.size(), before + 2); // dropping the last outside reference frees nothing
    EXPECT_EQ(cache.prune(), before + 1);
    EXPECT_EQ(cache.syncTable(13.1234f).get(), keptTable); // a table in use is still shared

    kept.reset();
    EXPECT_EQ(cache.prune(), before);
}
