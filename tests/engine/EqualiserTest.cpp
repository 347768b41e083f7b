#include "EffectsChainTestKit.h"

namespace tarvex::test
{
namespace
{
// Low enough that even a +12 dB boost stays below the compressor's knee (−16 dBFS) and the drive
// stays linear, so that output ratios are the equaliser's alone.
constexpr float kProbe = 0.03f;
constexpr double kRate = 48000.0;

/** Per-sample smoothing coefficient of a 30 ms time constant, and its 32-sample step. */
const double c30 = 1.0 - std::exp(-1.0 / (0.03 * kRate));
const double c32 = 1.0 - std::exp(-32.0 / (0.03 * kRate));
} // namespace

TEST(EqualiserTest, FlatWhenAllGainsAreZero)
{
    ChainRig on, off;
    on.knobs.eqOn = 1.0f;
    on.knobs.eqLowF = 250.0f;
    on.knobs.eqHmF = 6000.0f;
    const auto in = noise(9600, 0.2f);
    const auto a = on.render(in), b = off.render(in);
    float peak = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR(a.left[i], b.left[i], 1e-6f);
        ASSERT_NEAR(a.right[i], b.right[i], 1e-6f);
        peak = std::max(peak, std::abs(b.left[i]));
    }
    EXPECT_GT(peak, 0.02f); // the noise came through
}

struct BandCase
{
    const char* name;
    int band; // 0 low shelf, 1 low-mid, 2 high-mid, 3 high shelf
    float freqHz, gainDb;
    double probeHz; // 0: DC; 24000: the Nyquist frequency
};

class EqualiserBandTest : public testing::TestWithParam<BandCase>
{
};

TEST_P(EqualiserBandTest, BandReachesItsGainWhereItsShapeIsExact)
{
    const auto& c = GetParam();
    ChainRig on, off;
    on.knobs.eqOn = 1.0f;
    float* freqs[4] = {&on.knobs.eqLowF, &on.knobs.eqLmF, &on.knobs.eqHmF, &on.knobs.eqHiF};
    float* gains[4] = {&on.knobs.eqLowG, &on.knobs.eqLmG, &on.knobs.eqHmG, &on.knobs.eqHiG};
    *freqs[c.band] = c.freqHz;
    *gains[c.band] = c.gainDb;

    const int n = 48000;
    std::vector<float> in((size_t) n);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = c.probeHz == 0.0         ? kProbe
                         : c.probeHz == kRate / 2 ? (i % 2 ? -kProbe : kProbe)
                                                  : kProbe * (float) std::sin(2.0 * M_PI * c.probeHz * i / kRate);
    const auto a = on.render(in), b = off.render(in);

    // The last 0.1 s, whole periods of the probe; shelves at DC and Nyquist read the last sample.
    const int window = 4800;
    const bool sinusoid = c.probeHz > 0.0 && c.probeHz < kRate / 2;
    const double level = sinusoid ? sineAmplitude(a.left.data() + n - window, window, c.probeHz, kRate) /
                                        sineAmplitude(b.left.data() + n - window, window, c.probeHz, kRate)
                                  : std::abs(a.left.back() / b.left.back());
    EXPECT_NEAR(toDb(level), c.gainDb, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Bands, EqualiserBandTest,
                         testing::Values(BandCase{"LowShelfAtDc", 0, 100.0f, 6.0f, 0.0},
                                         BandCase{"LowMidPeakAtItsCentre", 1, 400.0f, 9.0f, 400.0},
                                         BandCase{"HighMidPeakAtItsCentre", 2, 3000.0f, -9.0f, 3000.0},
                                         BandCase{"HighShelfAtNyquist", 3, 8000.0f, -6.0f, 24000.0}),
                         [](const auto& test) { return std::string(test.param.name); });

struct SwitchCase
{
    const char* name;
    float from, to;
};

class EqualiserSwitchTest : public testing::TestWithParam<SwitchCase>
{
};

TEST_P(EqualiserSwitchTest, SwitchingFadesWithAThirtyMillisecondTimeConstant)
{
    const auto& c = GetParam();
    ChainRig rig;
    rig.knobs.eqOn = c.from;
    rig.knobs.eqHmF = 1000.0f;
    rig.knobs.eqHmG = 12.0f;
    const double boost = std::pow(10.0, 12.0 / 20.0); // the peak's gain at its centre
    const double f = 1000.0;
    const int period = 48;

    const auto before = rig.render(sine(f, kProbe, 9600, kRate));
    const double flat = sineAmplitude(before.left.data() + 9600 - 4800, 4800, f, kRate) / (c.from > 0.5f ? boost : 1.0);

    rig.knobs.eqOn = c.to;
    // Continue the same sine, phase-continuous, across the switch.
    std::vector<float> more(9600);
    for (int i = 0; i < 9600; ++i)
        more[(size_t) i] = (float) (kProbe * std::sin(2.0 * M_PI * f * (i + 9600) / kRate));
    const auto after = rig.render(more);

    const int L = lookaheadSamples(kRate);
    for (int periods : {2, 10, 30, 60, 120})
    {
        // The window's centre, counted in equaliser samples since the switch.
        const int start = L + periods * period;
        const double centre = periods * period + period / 2.0;
        const double onAmount = c.to > 0.5f ? 1.0 - std::pow(1.0 - c30, centre) : std::pow(1.0 - c30, centre);
        const double expected = 1.0 + (boost - 1.0) * onAmount;
        const double measured = sineAmplitude(after.left.data() + start, period, f, kRate) / flat;
        EXPECT_NEAR(measured, expected, 0.01 * expected) << periods << " periods after the switch";
    }
}

INSTANTIATE_TEST_SUITE_P(OnOff, EqualiserSwitchTest,
                         testing::Values(SwitchCase{"On", 0.0f, 1.0f}, SwitchCase{"Off", 1.0f, 0.0f}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EqualiserTest, GainGlidesInDecibelsWithAThirtyMillisecondTimeConstant)
{
    ChainRig rig;
    rig.knobs.eqOn = 1.0f;
    rig.knobs.eqHmF = 1500.0f; // one period is one 32-sample update interval
    const double f = 1500.0;
    const int period = 32;

    const auto before = rig.render(sine(f, kProbe, 9600, kRate));
    const double flat = sineAmplitude(before.left.data() + 4800, 4800, f, kRate);

    rig.knobs.eqHmG = 12.0f;
    std::vector<float> more(9600);
    for (int i = 0; i < 9600; ++i)
        more[(size_t) i] = (float) (kProbe * std::sin(2.0 * M_PI * f * (i + 9600) / kRate));
    const auto after = rig.render(more);

    // Calls are whole update intervals, so an update falls on the first sample after the change
    // and every 32 samples after it; across interval k the coefficients move in a line from the
    // sections of k glide steps to those of k + 1, so the interval's gain lies half-way between.
    const int L = lookaheadSamples(kRate);
    for (int k : {0, 10, 45, 90, 200})
    {
        const double expectedDb = 12.0 * (1.0 - (std::pow(1.0 - c32, k) + std::pow(1.0 - c32, k + 1)) / 2.0);
        const double measured = sineAmplitude(after.left.data() + L + k * period, period, f, kRate);
        EXPECT_NEAR(toDb(measured / flat), expectedDb, 0.15) << "update " << k;
    }
}
} // namespace tarvex::test
