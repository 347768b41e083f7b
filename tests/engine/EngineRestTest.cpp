// A silent engine rests: once no voice sounds and the effect lines, the room and the look-ahead
// hold only zeros, a call only moves the clocks on. Waking up must sound exactly as if it had
// computed every sample.
#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Every clock that runs through silence: a sample-and-hold LFO on pitch and cutoff (its random
// draws at each wrap), vibrato, the chorus sweep, the echo, the shimmer windows, the room's
// partition schedule, the equaliser's update countdown and the compressor's detector.
std::shared_ptr<Patch> everyClockPatch()
{
    Layer saw = plainLayer(kSaw);
    saw.unison = 3;
    saw.spread = 10.0f;
    auto p = measuringPatch({saw, plainLayer(kNoise)});
    p->layers[1].gain = 0.1f;
    p->drift = 6.0f; // unit detunes drawn from the engine's random numbers, like the LFO's holds
    p->lfoShape = 4;
    p->lfoAmp = 0.3f;
    p->delayTime = 0.13f;
    p->delayFeedback = 0.25f;
    p->shimmer = 0.5f; // its windows move on while the engine rests, even with the room dry
    p->space = 0;
    return p;
}

Knobs everyClockKnobs()
{
    Knobs k = openKnobs();
    k.rate = 7.3f;
    k.lpitch = 30.0f;
    k.lfilt = 0.3f;
    k.vib = 12.0f;
    k.drive = 0.4f;
    k.chorus = 0.7f;
    k.delay = 0.6f;
    k.reverb = 0.0f; // (a shimmer loop through the room would take minutes to fall to exact zero)
    k.r = 0.3f;
    k.eqOn = 1.0f;
    k.eqLowG = 5.0f;
    k.eqHmG = -4.0f;
    return k;
}

struct Pair
{
    std::unique_ptr<Engine> resting, running;

    Pair()
    {
        const auto patch = everyClockPatch();
        for (auto* e : {&resting, &running})
        {
            *e = std::make_unique<Engine>();
            (*e)->random.setSeed(99);
            (*e)->prepare(kRate, kBlock);
            (*e)->knobs = everyClockKnobs();
            (*e)->setPatch(patch);
            (*e)->takePendingPatch();
        }
        running->restWhenSilent = false;
    }

    /** Renders both in the same uneven calls; returns whether every sample matched. */
    bool render(int numSamples, int& restedCalls)
    {
        std::vector<float> l1(kBlock), r1(kBlock), l2(kBlock), r2(kBlock);
        bool same = true;
        for (int done = 0, call = 0; done < numSamples; ++call)
        {
            const int n = std::min(numSamples - done, 1 + (call * 37) % kBlock);
            resting->render(l1.data(), r1.data(), n);
            running->render(l2.data(), r2.data(), n);
            restedCalls += resting->isResting() ? 1 : 0;
            for (int i = 0; i < n; ++i)
                same = same && l1[(size_t) i] == l2[(size_t) i] && r1[(size_t) i] == r2[(size_t) i];
            done += n;
        }
        return same;
    }

    void both(void (*action)(Engine&))
    {
        action(*resting);
        action(*running);
    }
};

TEST(EngineRest, WakesAfterALongSilenceExactlyAsIfItHadRunThrough)
{
    juce::ScopedNoDenormals noDenormals;
    Pair pair;
    // Both rooms loaded before the first note, so both convolve the same response.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((pair.resting->effects.activeResponseLength() == 0 || pair.running->effects.activeResponseLength() == 0) &&
           std::chrono::steady_clock::now() < deadline)
    {
        int ignored = 0;
        pair.render(kBlock, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(pair.resting->effects.activeResponseLength(), 0);

    int rested = 0;
    pair.both([](Engine& e) { noteOn(e, 57, 110); });
    pair.both([](Engine& e) { noteOn(e, 64, 70); });
    ASSERT_TRUE(pair.render((int) (0.4 * kRate), rested));
    pair.both([](Engine& e) { noteOff(e, 57); });
    pair.both([](Engine& e) { noteOff(e, 64); });
    EXPECT_EQ(rested, 0) << "a sounding engine never rests";

    // The echoes die out, the detector and the equaliser settle; then the engine rests.
    for (int second = 0; second < 40 && rested < 200; ++second)
        ASSERT_TRUE(pair.render((int) kRate, rested)) << "second " << second;
    ASSERT_GE(rested, 200) << "the engine never came to rest";
    EXPECT_TRUE(pair.resting->isResting());

    // Wake with the room open and a note that samples the LFO, the noise seed, the drift and
    // every effect: a room whose partitions had moved on differently would round differently.
    rested = 0;
    pair.both([](Engine& e) { e.knobs.reverb = 0.5f; });
    pair.both([](Engine& e) { noteOn(e, 62, 90); });
    EXPECT_TRUE(pair.render((int) (0.5 * kRate), rested));
    pair.both([](Engine& e) { noteOff(e, 62); });
    EXPECT_TRUE(pair.render((int) (1.5 * kRate), rested));
}

TEST(EngineRest, AnEngineThatNeverPlayedRestsFromItsFirstCalls)
{
    juce::ScopedNoDenormals noDenormals;
    auto e = makeEngine(measuringPatch({plainLayer(kSaw)}), everyClockKnobs(), kRate, kBlock);
    std::vector<float> l(kBlock, 1.0f), r(kBlock, 1.0f);
    // The first calls set the smoothers and the equaliser and fade the room in (50 ms).
    for (int done = 0; done < (int) (0.06 * kRate); done += kBlock)
        e->render(l.data(), r.data(), kBlock);
    e->render(l.data(), r.data(), kBlock);
    EXPECT_TRUE(e->isResting());
    EXPECT_EQ(l, std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(r, std::vector<float>(kBlock, 0.0f));

    noteOn(*e, 60);
    e->render(l.data(), r.data(), kBlock);
    EXPECT_FALSE(e->isResting());
}
} // namespace
} // namespace tarvex::test
