#include "EffectsChainTestKit.h"
#include "EngineTestKit.h"

#include "engine/Compressor.h"
#include "engine/RationalTanh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace tarvex::test
{
namespace
{
/** The output compressor's static curve as the design states it: threshold −14 dBFS, ratio 3:1,
    a soft knee from −16 to −8 dBFS (a cubic toe, flat at −16, meeting the 12 dB knee of the same
    threshold at −12 dBFS in value and slope); gain change in dB for a detector level. */
double designCurveDb(double levelDb)
{
    if (levelDb <= -16.0)
        return 0.0;
    if (levelDb < -12.0)
    {
        const double u = (levelDb + 16.0) / 4.0;
        return (16.0 / 9.0) * u * u * u - (32.0 / 9.0) * u * u;
    }
    if (levelDb < -8.0)
        return -(levelDb + 20.0) * (levelDb + 20.0) / 36.0;
    return (2.0 / 3.0) * (-14.0 - levelDb);
}

/** Sample indices where a signal wakes up after at least 1000 quiet samples (or at the start). */
std::vector<int> onsets(const std::vector<float>& x)
{
    std::vector<int> found;
    int quiet = 1000;
    for (int i = 0; i < (int) x.size(); ++i)
    {
        if (std::abs(x[(size_t) i]) > 1e-7f)
        {
            if (quiet >= 1000)
                found.push_back(i);
            quiet = 0;
        }
        else
            ++quiet;
    }
    return found;
}
} // namespace

struct EchoCase
{
    const char* name;
    float delayTime, delaySync, feedback;
    std::vector<int> leftEchoes, rightEchoes; // in echo times after the dry sound
};

class EffectsChainEchoTest : public testing::TestWithParam<EchoCase>
{
};

TEST_P(EffectsChainEchoTest, EchoesSoundLeftThenRightOneEchoTimeApart)
{
    const auto& c = GetParam();
    ChainRig rig;
    rig.knobs.delay = 1.0f;
    rig.patch.delayTime = c.delayTime;
    rig.patch.delaySync = c.delaySync;
    rig.patch.delayFeedback = c.feedback;
    rig.beatsPerSecond = 2.0; // 120 BPM
    rig.knobs.bpm = 120.0;

    const int echo = 12000; // 0.25 s at 48 kHz
    const int L = lookaheadSamples(48000.0);
    std::vector<float> impulse((size_t) (echo * 3 + echo / 2 + L), 0.0f);
    impulse[0] = 0.1f;
    const auto out = rig.render(impulse);

    std::vector<int> left{L}, right{L};
    for (int n : c.leftEchoes)
        left.push_back(L + n * echo);
    for (int n : c.rightEchoes)
        right.push_back(L + n * echo);
    EXPECT_EQ(onsets(out.left), left);
    EXPECT_EQ(onsets(out.right), right);
}

INSTANTIATE_TEST_SUITE_P(PingPong, EffectsChainEchoTest,
                         testing::Values(EchoCase{"NoFeedback", 0.25f, 0.0f, 0.0f, {1}, {2}},
                                         EchoCase{"FeedbackReturnsToTheLeft", 0.25f, 0.0f, 0.5f, {1, 3}, {2}},
                                         EchoCase{"HalfABeatAt120Bpm", 0.1f, 0.5f, 0.0f, {1}, {2}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EffectsChainTest, EchoTimeLongerThanTwoSecondsIsHeldAtTwo)
{
    ChainRig rig(8000.0, 256);
    rig.knobs.delay = 1.0f;
    rig.patch.delaySync = 8.0f; // 4 s at 120 BPM
    rig.beatsPerSecond = 2.0;
    rig.renderSilence(256);      // the first call follows the tempo unclamped; later calls glide to 2 s
    rig.renderSilence(8000 * 2); // 40 time constants of the 50 ms smoother
    std::vector<float> impulse(8000 * 3, 0.0f);
    impulse[0] = 0.1f;
    const auto out = rig.render(impulse);
    const int L = lookaheadSamples(8000.0);
    EXPECT_EQ(onsets(out.left), (std::vector<int>{L, L + 16000}));
}

struct DriveCase
{
    float drive;
    double driven; // what a voice sum of 1.0 becomes after the drive
};

class EffectsChainDriveTest : public testing::TestWithParam<DriveCase>
{
};

TEST_P(EffectsChainDriveTest, FullScaleVoiceIsDrivenToItsLevel)
{
    const auto& c = GetParam();
    ChainRig rig;
    rig.knobs.drive = c.drive;
    const auto out = rig.render(std::vector<float>(24000, 1.0f)); // steady: the detector has settled

    const double compressorGain = std::pow(10.0, designCurveDb(toDb(c.driven)) / 20.0);
    const double driven = out.left.back() / (compressorGain * Compressor::kMakeUp * rig.volume());
    EXPECT_NEAR(driven, c.driven, 1e-4 * c.driven);
    EXPECT_EQ(out.left.back(), out.right.back());
}

// Drive 0 is the straight line along the curve's slope at zero, 0.26 / tanh(1) (about 0.342);
// the curve fades in over the knob's first 2 %, half way at 0.01 (D = 1.09, compensation
// 1 / 1.016), and is the curve alone from 0.02 on.
INSTANTIATE_TEST_SUITE_P(
    Drive, EffectsChainDriveTest,
    testing::Values(DriveCase{0.0f, 0.26 / std::tanh(1.0)},
                    DriveCase{0.01f, (std::tanh(0.26 * 1.09) + 0.26 * 1.09) / 2.0 / std::tanh(1.09) / 1.016},
                    DriveCase{0.02f, std::tanh(0.26 * 1.18) / std::tanh(1.18) / 1.032},
                    DriveCase{1.0f, std::tanh(2.6) / std::tanh(10.0) / 2.6},         // about 0.38
                    DriveCase{0.5f, std::tanh(0.26 * 5.5) / std::tanh(5.5) / 1.8})); // compensated 1/(1.6·0.5+1)

// A quiet mix passes the chain untouched but for its level: with the drive at 0 the stage is a
// straight line and the compressor stays below its knee, so two tones leave no products of
// their own (the third-order ones, 2·1000 − 1250 and 2·1250 − 1000 Hz, would show a bend first).
// Both tones and products make whole cycles in the window, which keeps the Hann window's
// leakage near −140 dB.
TEST(EffectsChainTest, QuietTwoTonesLeaveWithoutIntermodulation)
{
    ChainRig rig;
    constexpr double rate = 48000.0;
    std::vector<float> in(48000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) (0.2 * std::sin(2.0 * M_PI * 1000.0 * (double) i / rate) +
                         0.2 * std::sin(2.0 * M_PI * 1250.0 * (double) i / rate));
    const auto out = rig.render(in);

    const int from = 24000, length = 24000;
    const double tone = toneAmplitude(out.left, 1000.0, rate, from, length);
    const double expected = 0.2 * 0.26 / std::tanh(1.0) * Compressor::kMakeUp * rig.volume();
    EXPECT_NEAR(tone, expected, 1e-3 * expected);
    for (double product : {750.0, 1500.0})
        EXPECT_LT(toDb(toneAmplitude(out.left, product, rate, from, length) / tone), -120.0) << product << " Hz";
}

struct CompressorCase
{
    double levelDb;  // steady level reaching the detector
    double expectDb; // gain change before make-up and volume
};

class EffectsChainCompressorTest : public testing::TestWithParam<CompressorCase>
{
};

TEST_P(EffectsChainCompressorTest, SteadyLevelIsCompressedByTheCurve)
{
    const auto& c = GetParam();
    ChainRig rig;
    // Drive 0 maps a voice sum x to 0.26 x / tanh(1); invert it to reach the level asked for.
    const double level = std::pow(10.0, c.levelDb / 20.0);
    const float x = (float) (level * std::tanh(1.0) / 0.26);
    const auto out = rig.render(std::vector<float>(24000, x));

    const double gainDb = toDb(out.left.back() / (level * Compressor::kMakeUp * rig.volume()));
    EXPECT_NEAR(gainDb, c.expectDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Curve, EffectsChainCompressorTest,
                         testing::Values(CompressorCase{0.0, 14.0 / 3.0 - 14.0}, // full scale: −9.33 dB
                                         CompressorCase{-14.0, -2.0 / 3.0},      // in the toe: 16/72 − 32/36
                                         CompressorCase{-16.0, 0.0},             // foot of the knee
                                         CompressorCase{-12.0, -16.0 / 9.0},     // toe meets the 12 dB knee
                                         CompressorCase{-10.0, -25.0 / 9.0},     // on that knee
                                         CompressorCase{-8.0, -4.0},             // top of the knee
                                         CompressorCase{-18.0, 0.0},             // a note mezzo forte: unity
                                         CompressorCase{-30.0, 0.0}));           // below: unity

// The gain computer and the drive use polynomial and rational approximations; measured against
// the formulas over their whole range, they must stay more than 100 dB below the signal.
TEST(EffectsChainTest, CompressorGainStaysWithinMinus100DbOfTheCurve)
{
    double worst = 0.0;
    for (int i = 0; i <= 400000; ++i)
    {
        const float level = (float) std::pow(10.0, -7.0 + 9.0 * i / 400000.0); // −140 … +40 dBFS
        const double exact = std::pow(10.0, designCurveDb(20.0 * std::log10(std::max((double) level, 1e-6))) / 20.0);
        worst = std::max(worst, std::abs(compressorGain(level) - exact) / exact);
    }
    EXPECT_LT(toDb(worst), -100.0);
    RecordProperty("worstErrorDb", std::to_string(toDb(worst)));
    EXPECT_EQ(compressorGain(0.0f), 1.0f);
    EXPECT_EQ(compressorGain(0.1583f), 1.0f); // below the knee nothing is computed: exactly unity
    EXPECT_TRUE(std::isnan(compressorGain(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(compressorGain(std::numeric_limits<float>::infinity())));
}

// The output stage computes the curve four levels at once; every lane must give exactly what the
// one-level curve gives, at the knee's edges and for the values a blown-up detector passes on.
TEST(EffectsChainTest, FourLaneCompressorGainEqualsTheSingleLevelCurveBitForBit)
{
    std::vector<float> levels = {0.0f,
                                 0.1583f,
                                 0.1584f,
                                 0.158489f,
                                 0.25119f,
                                 0.398f,
                                 0.5012f,
                                 1.0f,
                                 1.41421356f,
                                 1.41421368f,
                                 3.0e38f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i <= 20000; ++i)
        levels.push_back((float) std::pow(10.0, -7.0 + 9.0 * i / 20000.0));
    while (levels.size() % 4 != 0)
        levels.push_back(1.0f);
    const auto sameBits = [](float a, float b)
    { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); };
    for (size_t i = 0; i < levels.size(); i += 4)
    {
        Float4 four;
        std::memcpy(&four, levels.data() + i, sizeof four);
        const Float4 gains = compressorGainLanes(four);
        for (size_t lane = 0; lane < 4; ++lane)
            ASSERT_TRUE(sameBits(gains[lane], compressorGain(levels[i + lane]))) << "level " << levels[i + lane];
    }
}

// Processing a block at once must equal the compressor run one sample at a time (detector, curve,
// look-ahead), whatever the call sizes, across the look-ahead line's wrap and the gain chunks.
TEST(EffectsChainTest, CompressorBlockEqualsSampleBySample)
{
    Compressor block, reference;
    block.prepare(48000.0);
    reference.prepare(48000.0);
    // A swell from silence to beyond full scale and back, so the curve is crossed both ways.
    std::vector<float> inL(6000), inR(6000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        const float envelope = 1.6f * std::sin(3.14159265f * (float) i / (float) inL.size());
        inL[i] = envelope * std::sin(0.05f * (float) i);
        inR[i] = 0.7f * envelope * std::sin(0.031f * (float) i);
    }
    const float volume = 0.8f;
    std::vector<float> expectL(inL.size()), expectR(inR.size());
    for (size_t i = 0; i < inL.size(); ++i)
    {
        // The detector as written: attack while the peak is above it, release otherwise.
        const float peak = std::max(std::abs(inL[i]), std::abs(inR[i])), env = reference.limiterEnv;
        reference.limiterEnv = peak + (env - peak) * (peak > env ? reference.attackFactor : reference.releaseFactor);
        const float gain = compressorGain(reference.limiterEnv) * Compressor::kMakeUp * volume;
        const size_t at = (size_t) reference.lookaheadPos;
        expectL[i] = reference.lookaheadL[at] * gain;
        expectR[i] = reference.lookaheadR[at] * gain;
        reference.lookaheadL[at] = inL[i];
        reference.lookaheadR[at] = inR[i];
        reference.lookaheadPos = (reference.lookaheadPos + 1) % (int) reference.lookaheadL.size();
    }
    auto outL = inL, outR = inR;
    const int calls[] = {1, 3, 64, 100, 512, 7, 65};
    for (size_t done = 0, c = 0; done < outL.size(); ++c)
    {
        const int n = std::min(calls[c % std::size(calls)], (int) (outL.size() - done));
        CallGlide steady = CallGlide::steady(volume);
        block.process(outL.data() + done, outR.data() + done, n, steady);
        done += (size_t) n;
    }
    for (size_t i = 0; i < outL.size(); ++i)
        ASSERT_TRUE(outL[i] == expectL[i] && outR[i] == expectR[i]) << "sample " << i;
    EXPECT_EQ(block.limiterEnv, reference.limiterEnv);
}

TEST(EffectsChainTest, DriveTanhStaysWithinMinus100DbOfTanh)
{
    double worst = 0.0;
    for (int i = -400000; i <= 400000; ++i)
    {
        const float x = (float) i * 2.5e-5f; // the drive's whole range, ±10
        const double exact = std::tanh((double) x);
        const double error = std::abs(rationalTanh(x) - exact);
        worst = std::max(worst, exact != 0.0 ? error / std::abs(exact) : error);
    }
    EXPECT_LT(toDb(worst), -100.0);
    RecordProperty("worstErrorDb", std::to_string(toDb(worst)));
    EXPECT_TRUE(std::isnan(rationalTanh(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_NEAR(rationalTanh(1e30f), 1.0f, 1e-6f);
}

TEST(EffectsChainTest, SoftClipBendsAboveThresholdAndNeverPassesOne)
{
    EXPECT_EQ(softClip(0.944f), 0.944f);
    EXPECT_EQ(softClip(-0.5f), -0.5f);
    EXPECT_NEAR(softClip(2.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(softClip(-2.0f), -1.0f, 1e-6f);
    EXPECT_NEAR(softClip(0.9441f), 0.9441f, 1e-6f); // continuous at the threshold
    EXPECT_LE(softClip(1e9f), 1.0f);
    EXPECT_LT(softClip(0.97f), 0.97f);
}

TEST(EffectsChainTest, LoudOnsetIsClippedSoftlyBelowFullScale)
{
    ChainRig rig;
    rig.knobs.vol = 1.0f;
    rig.knobs.drive = 1.0f;
    rig.knobs.chorus = 1.0f;
    rig.knobs.delay = 1.0f;
    rig.patch.delayFeedback = 0.9f;
    auto in = noise(48000, 8.0f);
    std::fill(in.begin(), in.begin() + 4800, 0.0f); // a sudden onset after silence
    const auto out = rig.render(in);
    float peak = 0.0f;
    for (size_t i = 0; i < out.left.size(); ++i)
        peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
    EXPECT_GT(peak, 0.944f); // the look-ahead leaves the first milliseconds to the clipper
    EXPECT_LE(peak, 1.0f);
}

TEST(EffectsChainTest, BlowUpSilencesTheCallAndTheNextCallRendersNormally)
{
    ChainRig rig(48000.0, 512, 0), fresh(48000.0, 512, 0);
    for (auto* r : {&rig, &fresh})
    {
        r->knobs.delay = 0.5f;
        r->patch.delayFeedback = 0.5f;
        r->knobs.reverb = 0.5f;
        r->knobs.eqOn = 1.0f;
        r->knobs.eqLmG = 6.0f;
        ASSERT_TRUE(r->waitForResponse(spaceLength(0, 48000.0f)));
    }
    const auto music = noise(512, 0.3f);
    rig.render(music);

    auto broken = noise(512, 0.3f, 9);
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> outL(512, 1.0f), outR(512, 1.0f);
    EXPECT_TRUE(rig.render(broken.data(), broken.data(), outL.data(), outR.data(), 512));
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(outL[(size_t) i] == 0.0f && outR[(size_t) i] == 0.0f) << "sample " << i;

    // Every line, filter, the detector and the room were cleared: the chain now sounds exactly
    // like one that never heard anything.
    const auto after = noise(9600, 0.3f, 11);
    std::vector<float> l(after.size()), r(after.size());
    EXPECT_FALSE(rig.render(after.data(), after.data(), l.data(), r.data(), (int) after.size()));
    const auto reference = fresh.render(after);
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < after.size(); ++i)
    {
        peak = std::max(peak, std::abs(reference.left[i]));
        worst = std::max({worst, std::abs(l[i] - reference.left[i]), std::abs(r[i] - reference.right[i])});
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(worst, 1e-4f * peak); // FFT rounding of the room only
}

TEST(EffectsChainTest, InfiniteVoiceIsHeldByTheDriveInsteadOfBlowingUp)
{
    ChainRig rig;
    std::vector<float> in(512, 0.0f);
    in[10] = std::numeric_limits<float>::infinity();
    std::vector<float> l(512), r(512);
    EXPECT_FALSE(rig.render(in.data(), in.data(), l.data(), r.data(), 512));
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(l[(size_t) i]) && std::abs(l[(size_t) i]) <= 1.0f);
}
} // namespace tarvex::test
