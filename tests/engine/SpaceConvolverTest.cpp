/*
 * Checks a partitioned stereo convolver against a plain time-domain sum, and against itself under
 * other call sizes, sharing, skipped silence and reset. A response is built, partitioned once and
 * handed to one or more convolvers, which are then fed through one helper that cuts the input into
 * calls. Comparisons with the direct sum allow an error of 2e-5 of the peak, since the arithmetic
 * differs; comparisons between convolvers that saw the same samples demand equal floats. The heap
 * test counts allocations and frees.
 */
#include "EffectsChainTestKit.h"

#include "AllocationGuard.h"
#include "engine/SpaceConvolver.h"
#include "engine/VectorTypes.h"

namespace tarvex::test
{
namespace
{
/** A response with the given silent head, then decaying noise on two different channels. */
juce::AudioBuffer<float> testResponse(int silentHead, int length)
{
    juce::AudioBuffer<float> h(2, length);
    // A new AudioBuffer holds undefined samples, and the loop below writes only from silentHead
    // on, so the head is silent only because of this.
    h.clear();
    juce::Random random(3);
    // One generator runs on from channel 0 into channel 1, which makes the channels differ, and
    // its fixed seed repeats them each run. The envelope reaches e^-2 ≈ 0.14 halfway and e^-4 ≈
    // 0.018 at the end, so the last partitions still carry signal.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = silentHead; i < length; ++i)
            h.setSample(ch, i, (2.0f * random.nextFloat() - 1.0f) * std::exp(-4.0f * i / length));
    return h;
}

/** Straight time-domain convolution, in double: the reference. */
std::vector<double> directConvolution(const std::vector<float>& x, const float* h, int length)
{
    // The result is cut to the input's length, so a caller who wants the tail must append zeros to
    // the input.
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        if (x[n] != 0.0f)
            for (size_t k = 0; k < (size_t) length && n + k < y.size(); ++k)
                y[n + k] += (double) x[n] * h[k];
    return y;
}

std::shared_ptr<const PartitionedResponse> partitioned(const juce::AudioBuffer<float>& h)
{
    return std::make_shared<const PartitionedResponse>(h);
}

// Works in place: out starts as a copy of the input and serves as source and destination. The
// sizes in calls repeat in turn and the last one is shortened, so 20000 samples in calls of 512
// end with one of 32. calls must not be empty and needs positive sizes, or the loop fails to
// advance; r must be as long as l.
Stereo convolve(SpaceConvolver& c, const std::vector<float>& l, const std::vector<float>& r,
                const std::vector<int>& calls)
{
    Stereo out{l, r};
    size_t done = 0;
    for (size_t i = 0; done < l.size(); ++i)
    {
        const int n = std::min(calls[i % calls.size()], (int) (l.size() - done));
        c.process(out.left.data() + done, out.right.data() + done, out.left.data() + done, out.right.data() + done, n);
        done += (size_t) n;
    }
    return out;
}
} // namespace

struct ResponseCase
{
    const char* name;
    // silentHead and length shape the response; partition and levels are what the convolver must
    // report for it. In these cases the partition is the largest power of two within the silent
    // head: 864 gives 512, 40 gives 32.
    int silentHead, length, partition, levels;
    std::vector<int> calls;
};

class SpaceConvolverTest : public testing::TestWithParam<ResponseCase>
{
};

TEST_P(SpaceConvolverTest, EqualsDirectConvolutionWithoutLatency)
{
    const auto& c = GetParam();
    const auto h = testResponse(c.silentHead, c.length);
    SpaceConvolver convolver(partitioned(h));
    EXPECT_EQ(convolver.partitionSize(), c.partition);
    EXPECT_EQ(convolver.levelCount(), c.levels);

    // The burst's last echo falls at sample 2000 + length - 2, so length + 3000 samples hold the
    // whole tail and about 1000 samples of silence after it.
    auto inL = noise(c.length + 3000, 0.5f, 1), inR = noise(c.length + 3000, 0.5f, 2);
    std::fill(inL.begin() + 2000, inL.end(), 0.0f); // a burst, then the whole tail
    std::fill(inR.begin() + 2000, inR.end(), 0.0f);
    const auto out = convolve(convolver, inL, inR, c.calls);
    const auto refL = directConvolution(inL, h.getReadPointer(0), c.length);
    const auto refR = directConvolution(inR, h.getReadPointer(1), c.length);

    double peak = 0.0, worst = 0.0;
    // Output and reference are compared at the same index, so a delay of even one sample would
    // fail.
    for (size_t i = 0; i < inL.size(); ++i)
    {
        peak = std::max(peak, std::abs(refL[i]));
        worst = std::max({worst, std::abs(out.left[i] - refL[i]), std::abs(out.right[i] - refR[i])});
    }
    // Single-precision FFTs of 2P points: errors of a few ulp of the accumulated level.
    EXPECT_LT(worst, 2e-5 * peak);
}

INSTANTIATE_TEST_SUITE_P(Responses, SpaceConvolverTest,
                         testing::Values(ResponseCase{"GapOfAPowerOfTwo", 512, 9000, 512, 1, {512}},
                                         ResponseCase{"RoomGapAt48k", 864, 20000, 512, 2, {64, 100, 1, 511, 2048}},
                                         ResponseCase{"ShortGapSmallCalls", 40, 3000, 32, 3, {7, 13}},
                                         ResponseCase{"FourLevels", 20, 6000, 16, 4, {5, 64, 611}},
                                         ResponseCase{"TransformsInSlices", 600, 45000, 512, 3, {64, 1000, 333}},
                                         ResponseCase{"ResponseShorterThanTwoPartitions", 300, 500, 256, 1, {128}}),
                         [](const auto& test) { return std::string(test.param.name); });

// Both channels share each transform; a silent one must not pick up the other's rounding.
TEST(SpaceConvolverTest, SilentChannelStaysExactlySilentBesideASoundingOne)
{
    const auto h = testResponse(864, 20000);
    SpaceConvolver convolver(partitioned(h));
    auto in = noise(30000, 0.5f);
    std::fill(in.begin() + 3000, in.end(), 0.0f);
    const std::vector<float> silence(in.size(), 0.0f);
    // Calls of 300 do not line up with powers of two, so they end in the middle of partitions.
    const auto out = convolve(convolver, in, silence, {300});
    const auto ref = directConvolution(in, h.getReadPointer(0), 20000);
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        // No tolerance here, while the left channel is still held to the reference so that an
        // output of plain zeros cannot pass.
        ASSERT_EQ(out.right[i], 0.0f) << "sample " << i;
        peak = std::max(peak, std::abs(ref[i]));
        worst = std::max(worst, std::abs(out.left[i] - ref[i]));
    }
    EXPECT_LT(worst, 2e-5 * peak);
}

// The shipped patient plans must cover every room at the usual rates, or the room silently falls
// back to FFTW's estimate and costs up to three times as much (regenerate them with
// alveriq-fft-wisdom when the transforms change). They name AVX kernels.
TEST(SpaceConvolverTest, EveryRoomAtTheUsualRatesUsesTheShippedPlans)
{
    if (! hasAvx())
        GTEST_SKIP() << "the shipped plans need AVX; this processor gets FFTW's estimate";
    // EXPECT rather than ASSERT lets one run name every room and rate without a plan.
    for (const float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (int room = 0; room < 3; ++room)
            EXPECT_TRUE(PartitionedResponse(makeSpaceImpulse(room, rate)).usesShippedPlans())
                << "room " << room << " at " << rate << " Hz";
}

TEST(SpaceConvolverTest, CallSizesDoNotChangeASingleBit)
{
    const auto h = partitioned(makeSpaceImpulse(0, 48000.0f));
    SpaceConvolver a(h), b(h);
    auto in = noise(20000, 0.3f);
    const auto x = convolve(a, in, in, {512});
    // The mix goes from a single sample to 2048 at once, so rounding must not depend on where a
    // call ends.
    const auto y = convolve(b, in, in, {1, 64, 333, 2048, 100});
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_TRUE(x.left[i] == y.left[i] && x.right[i] == y.right[i]) << "sample " << i;
}

// Convolvers sharing one partitioned room (instances, or sounds A and B) share nothing they hear:
// run call for call in turn with different music, each gives exactly what it gives alone.
TEST(SpaceConvolverTest, ConvolversSharingARoomKeepTheirOwnHistory)
{
    const auto room = partitioned(makeSpaceImpulse(1, 48000.0f));
    SpaceConvolver a(room), b(room), alone(room);
    // 200000 samples outlast the 172800 of room 1 at 48 kHz, and divide evenly into the calls of
    // 1000 below, which are never shortened.
    const auto musicA = noise(200000, 0.3f, 5), musicB = noise(200000, 0.4f, 6);
    Stereo outA{musicA, musicA}, outB{musicB, musicB};
    for (size_t done = 0; done < musicA.size(); done += 1000)
    {
        a.process(outA.left.data() + done, outA.right.data() + done, outA.left.data() + done, outA.right.data() + done,
                  1000);
        b.process(outB.left.data() + done, outB.right.data() + done, outB.left.data() + done, outB.right.data() + done,
                  1000);
    }
    // Same call size as above, leaving the other convolver's turns as the only difference.
    const auto reference = convolve(alone, musicA, musicA, {1000});
    for (size_t i = 0; i < musicA.size(); ++i)
        ASSERT_TRUE(outA.left[i] == reference.left[i] && outA.right[i] == reference.right[i]) << "sample " << i;
}

TEST(SpaceConvolverTest, SkippingSilenceLeavesItExactlyAsProcessingWould)
{
    const auto h = partitioned(testResponse(100, 6000));
    SpaceConvolver processed(h), skipped(h);
    const auto burst = noise(3000, 0.5f);
    convolve(processed, burst, burst, {256});
    convolve(skipped, burst, burst, {256});

    // Long enough silence for both; the second only pays for the part that empties it.
    const int silence = (int) skipped.quietAfter() + 5000;
    convolve(processed, std::vector<float>((size_t) silence), std::vector<float>((size_t) silence), {300});
    convolve(skipped, std::vector<float>((size_t) skipped.quietAfter()),
             std::vector<float>((size_t) skipped.quietAfter()), {300});
    // Sixteen skips of 300 and one of 200 make up the 5000.
    for (int done = 0; done < 5000; done += 300)
        skipped.skipSilence(std::min(300, 5000 - done));

    const auto next = noise(8000, 0.5f, 4);
    const auto p = convolve(processed, next, next, {100});
    const auto s = convolve(skipped, next, next, {100});
    for (size_t i = 0; i < next.size(); ++i)
        ASSERT_TRUE(p.left[i] == s.left[i] && p.right[i] == s.right[i]) << "sample " << i;
}

TEST(SpaceConvolverTest, ResetForgetsEverythingHeard)
{
    const auto h = partitioned(testResponse(200, 4000));
    SpaceConvolver used(h), fresh(h);
    const auto loud = noise(1000, 1.0f);
    convolve(used, loud, loud, {128});
    used.reset();
    // Echoes of the loud samples would reach up to sample 3998 after the reset, well inside these
    // 6000.
    const auto next = noise(6000, 0.5f, 8);
    const auto a = convolve(used, next, next, {128});
    const auto b = convolve(fresh, next, next, {128});
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < next.size(); ++i)
    {
        peak = std::max(peak, (double) std::abs(b.left[i]));
        worst = std::max(worst, (double) std::abs(a.left[i] - b.left[i]));
    }
    EXPECT_LT(worst, 2e-5 * peak); // only the block phase differs
}

TEST(SpaceConvolverTest, ConvolvingTouchesNoHeap)
{
    SpaceConvolver convolver(partitioned(makeSpaceImpulse(2, 48000.0f)));
    auto in = noise(4096, 0.3f);
    // Created after the convolver and the buffer, so only the calls below are counted.
    AllocationGuard guard;
    for (int n : {64, 128, 512, 1, 1000})
    {
        convolver.process(in.data(), in.data(), in.data(), in.data(), n);
        convolver.skipSilence(n);
    }
    convolver.reset();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
}
} // namespace tarvex::test
