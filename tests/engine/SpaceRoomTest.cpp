/*
 * Follows a room from the request to the sound: which room is chosen, when its response is posted
 * for building, when it arrives and what the reverb then does. A test asks through setSpace or
 * prepare, waits for a response of the expected length, then renders. loadedRoom() and
 * roomsPosted() change with the request, while the response itself arrives later, so rendering
 * tests wait first. Lengths are seconds times rate, such as 1.9 s × 48000 = 91200.
 */
#include "EffectsChainTestKit.h"

#include "AllocationGuard.h"

#include <limits>

namespace tarvex::test
{
TEST(SpaceRoomTest, RequestOutsideTheRoomsIsClamped)
{
    // Room 5 becomes 2, the largest, whose 7.5 s make 360000 samples; the clamped number is
    // visible before its response arrives.
    ChainRig rig(48000.0, 512, 5);
    EXPECT_EQ(rig.chain.loadedRoom(), 2);
    EXPECT_TRUE(rig.waitForResponse(360000));
    rig.chain.setSpace(-1);
    EXPECT_EQ(rig.chain.loadedRoom(), 0);
    EXPECT_TRUE(rig.waitForResponse(91200));
}

TEST(SpaceRoomTest, RoomRequestedBeforePrepareIsBuiltByPrepare)
{
    // Without a rate the response's length is unknown, so the request posts nothing and no room
    // counts as loaded.
    EffectsChain chain;
    chain.setSpace(0);
    EXPECT_EQ(chain.roomsPosted(), 0);
    EXPECT_EQ(chain.loadedRoom(), -1);

    ChainRig rig(44100.0, 256, 0); // the rig asks before it prepares, as a patch handed over early does
    EXPECT_EQ(rig.chain.loadedRoom(), 0);
    EXPECT_EQ(rig.chain.roomsPosted(), 1);
    EXPECT_TRUE(rig.waitForResponse(spaceLength(0, 44100.0f)));
}

TEST(SpaceRoomTest, SameRoomIsNotReloadedButANewRateRebuildsIt)
{
    ChainRig rig(48000.0, 512, 1);
    ASSERT_EQ(rig.chain.roomsPosted(), 1);
    rig.chain.setSpace(1);
    EXPECT_EQ(rig.chain.roomsPosted(), 1);

    // The room number is unchanged, but its length in samples is not: 3.6 s grow from 172800 to
    // 345600.
    rig.chain.prepare(96000.0, 512);
    EXPECT_EQ(rig.chain.roomsPosted(), 2);
    EXPECT_TRUE(rig.waitForResponse(spaceLength(1, 96000.0f)));
    rig.chain.setSpace(1);
    EXPECT_EQ(rig.chain.roomsPosted(), 2);
}

TEST(SpaceRoomTest, ReverbStartsEighteenMillisecondsAfterTheSound)
{
    ChainRig rig(48000.0, 512, 0);
    rig.knobs.reverb = 1.0f;
    ASSERT_TRUE(rig.waitForResponse(91200));
    std::vector<float> in(4096, 0.0f);
    in[0] = 0.1f;
    const auto out = rig.render(in);
    // The whole output is late by the lookahead: the dry click lands at L and the first reflection
    // at L + 864.
    const int L = lookaheadSamples(48000.0);
    const int gap = 864; // 18 ms at 48 kHz
    auto energy = [&](const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return sum;
    };
    for (const auto* channel : {&out.left, &out.right})
    {
        // Between the dry click and the first reflection only the FFT's rounding noise remains.
        const double inGap = energy(*channel, L + 1, L + gap), reflections = energy(*channel, L + gap, L + 2 * gap);
        // The first check keeps the second from passing on a silent reverb; 1e-6 in energy is 60
        // dB down.
        EXPECT_GT(reflections, 0.0);
        EXPECT_LT(inGap, 1e-6 * reflections);
    }
}

TEST(SpaceRoomTest, SilentRoomIsSkippedAndTheNextSoundIsReverberatedAsBefore)
{
    ChainRig rig(48000.0, 512, 0);
    rig.knobs.reverb = 0.6f;
    ASSERT_TRUE(rig.waitForResponse(91200));
    auto burst = noise(2048, 0.2f);
    burst.resize(24000, 0.0f);

    const auto first = rig.render(burst);
    // Only half a second has been rendered, so the 1.9 s room is still ringing.
    EXPECT_FALSE(rig.chain.isReverbIdle());
    rig.renderSilence(48000 * 5 / 2); // longer than the 1.9 s room and its partitions
    EXPECT_TRUE(rig.chain.isReverbIdle());

    // Allocated before the guard, which then covers the change from skipping back to convolving.
    Stereo again{std::vector<float>(burst.size()), std::vector<float>(burst.size())};
    {
        AllocationGuard guard;
        rig.render(burst.data(), burst.data(), again.left.data(), again.right.data(), (int) burst.size());
        EXPECT_EQ(guard.allocations(), 0u);
    }
    EXPECT_FALSE(rig.chain.isReverbIdle());

    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < burst.size(); ++i)
    {
        peak = std::max(peak, std::abs(first.left[i]));
        worst = std::max({worst, std::abs(again.left[i] - first.left[i]), std::abs(again.right[i] - first.right[i])});
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(worst, 1e-4f * peak); // FFT rounding: the partitions may fall differently
}

TEST(SpaceRoomTest, AudioThreadAllocatesNothingWhileTheLargestRoomArrivesAndPlays)
{
    ChainRig rig(48000.0, 256, 1);
    rig.knobs.drive = 0.5f;
    rig.knobs.chorus = 0.5f;
    rig.knobs.delay = 0.5f;
    rig.patch.delayFeedback = 0.6f;
    rig.knobs.reverb = 0.7f;
    rig.patch.shimmer = 0.6f;
    rig.knobs.eqOn = 1.0f;
    rig.knobs.eqLmG = 6.0f;
    // The first room must be playing, or the next request would have nothing to crossfade from.
    ASSERT_TRUE(rig.waitForResponse(spaceLength(1, 48000.0f)));

    rig.chain.setSpace(2); // posted now; the audio thread hands it over and crossfades to it
    const auto music = noise(256, 0.4f);
    std::vector<float> l(256), r(256);
    std::size_t allocations = 0, frees = 0;
    auto play = [&](int calls)
    {
        for (int i = 0; i < calls; ++i)
        {
            // One guard per render call keeps the waiting and clock reading of this test out of
            // the counts.
            AllocationGuard guard;
            rig.render(music.data(), music.data(), l.data(), r.data(), 256);
            allocations += guard.allocations();
            frees += guard.frees();
        }
    };
    // A build that never arrives ends in the ASSERT below instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rig.chain.activeResponseLength() != 360000 && std::chrono::steady_clock::now() < deadline)
    {
        play(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(rig.chain.activeResponseLength(), 360000);
    // 400 blocks of 256 are about 2.1 s.
    play(400); // the crossfade and steady playing with every effect on

    // A block of NaN must make render return true, without touching the heap, and so must the
    // ordinary blocks after it.
    std::vector<float> broken(256, std::numeric_limits<float>::quiet_NaN());
    {
        AllocationGuard guard;
        EXPECT_TRUE(rig.render(broken.data(), broken.data(), l.data(), r.data(), 256));
        allocations += guard.allocations();
        frees += guard.frees();
    }
    play(10);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}
} // namespace tarvex::test
