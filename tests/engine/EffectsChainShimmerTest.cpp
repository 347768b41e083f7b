#include "EffectsChainTestKit.h"

#include "engine/Shimmer.h"

namespace tarvex::test
{
namespace
{
/** Drives a Shimmer as the chain does (addReturn on the sends, then process on the reverb return)
    and records, per absolute sample, what re-entered the sends and what was written to the ring. */
struct ShimmerTrace
{
    std::vector<float> reentered, written;

    ShimmerTrace(Shimmer& shimmer, const std::vector<float>& reverbReturn, const std::vector<int>& callSizes,
                 float amount)
    {
        std::vector<float> sendL(2048), sendR(2048);
        size_t done = 0;
        for (size_t c = 0; done < reverbReturn.size(); ++c)
        {
            const int n = std::min(callSizes[c % callSizes.size()], (int) (reverbReturn.size() - done));
            std::fill(sendL.begin(), sendL.end(), 0.0f);
            std::fill(sendR.begin(), sendR.end(), 0.0f);
            shimmer.addReturn(sendL.data(), sendR.data(), n);
            reentered.insert(reentered.end(), sendL.begin(), sendL.begin() + n);

            const int Q = (int) shimmer.shimmerRingL.size();
            const int start = shimmer.shimmerRingPos;
            CallGlide steady = CallGlide::steady(amount);
            shimmer.process(reverbReturn.data() + done, reverbReturn.data() + done, n, steady);
            for (int k = 0; k < n; ++k)
                written.push_back(shimmer.shimmerRingL[(size_t) ((start + k) % Q)]);
            done += (size_t) n;
        }
    }
};
} // namespace

TEST(EffectsChainShimmerTest, WindowGainFollowsTheSineWithin3e7)
{
    double worst = 0.0;
    for (int i = 0; i < 100000; ++i)
    {
        const double z = i / 100000.0;
        worst = std::max(worst, std::abs(shimmerWindowGain(z) - std::sin(M_PI * z)));
    }
    EXPECT_LT(worst, 3e-7);
    EXPECT_LT(std::abs(shimmerWindowGain(0.0)), 3e-7); // the taps fade out completely at the seam
}

TEST(EffectsChainShimmerTest, ReentersTheReverbExactlyMaxBlockSizeLaterWhateverTheCallSizes)
{
    Shimmer shimmer;
    shimmer.prepare(48000.0f, 512);
    const auto reverbReturn = noise(12000, 0.5f);
    const ShimmerTrace trace(shimmer, reverbReturn, {512, 100, 1, 37, 511, 300, 512, 7}, 0.8f);

    float loudest = 0.0f;
    for (size_t i = 0; i < reverbReturn.size(); ++i)
    {
        const float expected = i < 512 ? 0.0f : trace.written[i - 512];
        ASSERT_EQ(trace.reentered[i], expected) << "sample " << i;
        loudest = std::max(loudest, std::abs(trace.written[i]));
    }
    EXPECT_GT(loudest, 0.05f);
}

TEST(EffectsChainShimmerTest, OffCarriesSilenceAndHoldsTheShifterStill)
{
    Shimmer shimmer;
    shimmer.prepare(48000.0f, 512);
    ShimmerTrace warm(shimmer, noise(4096, 0.5f), {512}, 0.5f);
    const int write = shimmer.shimmerWrite;
    const double phase = shimmer.shimmerPhase;

    const ShimmerTrace off(shimmer, noise(4096, 0.5f, 3), {256}, 0.001f);
    for (size_t i = 0; i < off.written.size(); ++i)
        ASSERT_EQ(off.written[i], 0.0f);
    for (size_t i = 512; i < off.reentered.size(); ++i)
        ASSERT_EQ(off.reentered[i], 0.0f); // after the last active output has re-entered
    EXPECT_EQ(shimmer.shimmerWrite, write);
    EXPECT_EQ(shimmer.shimmerPhase, phase);
}

TEST(EffectsChainShimmerTest, ShiftsTheReverbUpAnOctave)
{
    Shimmer shimmer;
    shimmer.prepare(48000.0f, 512);
    const double f = 600.0; // inside the loop's 350 Hz to 5.5 kHz band, also an octave up
    const ShimmerTrace trace(shimmer, sine(f, 0.1, 48000, 48000.0), {512}, 1.0f);

    // Half a second of steady output, a whole number of periods of both frequencies.
    const float* tail = trace.written.data() + 24000;
    const double octave = sineAmplitude(tail, 24000, 2.0 * f, 48000.0);
    const double original = sineAmplitude(tail, 24000, f, 48000.0);
    EXPECT_GT(octave, 0.01);
    EXPECT_GT(octave, 10.0 * original);
}
} // namespace tarvex::test
