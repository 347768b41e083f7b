// Patches handed to the audio thread: what the pool frees and when, a voice that keeps its patch
// across many installs, and both sides running at once.
#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

using namespace tarvex;
using namespace tarvex::test;

namespace
{
PatchPtr patchWithGain(float gain)
{
    auto p = std::make_shared<Patch>();
    p->gain = gain;
    return p;
}
} // namespace

TEST(PatchHandOver, FreesOnlyWhatTheAudioSideCanNoLongerReach)
{
    PatchHandOver pool;
    EXPECT_EQ(pool.take(), nullptr);

    PatchPtr a = patchWithGain(1.0f);
    const std::weak_ptr<const Patch> aWatch = a;
    pool.publish(std::move(a));
    pool.publish(patchWithGain(2.0f));
    EXPECT_TRUE(aWatch.expired()) << "superseded before it was taken: nothing can reach it";
    EXPECT_EQ(pool.size(), 1u);

    const PublishedPatch* b = pool.take();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->patch->gain, 2.0f);
    EXPECT_EQ(pool.take(), nullptr) << "taken once only";
    const std::weak_ptr<const Patch> bWatch = b->patch;
    const uint64_t bSerial = b->serial;

    // Taken but not yet reported: kept whatever else is published.
    pool.publish(patchWithGain(3.0f));
    pool.releaseUnused();
    EXPECT_FALSE(bWatch.expired());

    const PublishedPatch* c = pool.take();
    ASSERT_NE(c, nullptr);
    EXPECT_GT(c->serial, bSerial);
    const std::weak_ptr<const Patch> cWatch = c->patch;

    // A voice still plays b: both stay.
    pool.reportOldestInUse(bSerial);
    pool.releaseUnused();
    EXPECT_FALSE(bWatch.expired());
    EXPECT_EQ(pool.size(), 2u);

    // Only c is held now: b goes, c stays, and so does a newer one waiting in the slot.
    pool.reportOldestInUse(c->serial);
    pool.publish(patchWithGain(4.0f));
    pool.releaseUnused();
    EXPECT_TRUE(bWatch.expired());
    EXPECT_FALSE(cWatch.expired());
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.latest()->gain, 4.0f);
}

TEST(PatchHandOver, VoiceKeepsItsPatchAcrossManyInstallsAndSoundsAsIfNothingChanged)
{
    // Copies of one patch are installed block after block on one engine, as the sound playing
    // (recompiled, as when it is saved); the other plays the original throughout. A voice started
    // before the installs must sound the same on both, and its patch must outlive the installs
    // until the voice has ended.
    Knobs knobs = openKnobs();
    knobs.r = 0.05f;
    const auto original = measuringPatch({plainLayer(kSaw)});
    auto installing = makeEngine(std::make_shared<Patch>(*original), knobs);
    auto reference = makeEngine(original, knobs);
    const std::weak_ptr<const Patch> firstCopy = installing->patches.latest();

    noteOn(*installing, 60);
    noteOn(*reference, 60);
    std::vector<float> l(512), r(512), refL(512), refR(512);
    for (int block = 0; block < 100; ++block)
    {
        installing->patches.publish(std::make_shared<Patch>(*original), PatchRole::sameSound);
        installing->takePendingPatch();
        installing->patches.releaseUnused(); // the message thread's timer
        installing->render(l.data(), r.data(), 512);
        reference->render(refL.data(), refR.data(), 512);
        ASSERT_EQ(l, refL) << "block " << block;
        ASSERT_EQ(r, refR) << "block " << block;
    }
    ASSERT_EQ(activeVoices(*installing), 1);
    EXPECT_FALSE(firstCopy.expired());

    noteOff(*installing, 60);
    for (int block = 0; block < 40 && activeVoices(*installing) > 0; ++block)
        installing->render(l.data(), r.data(), 512);
    ASSERT_EQ(activeVoices(*installing), 0);
    installing->takePendingPatch();
    installing->patches.releaseUnused();
    EXPECT_TRUE(firstCopy.expired());
    EXPECT_EQ(installing->patches.size(), 1u);
}

TEST(PatchHandOver, AudioSideReadsEveryPatchItHoldsWhileAnotherThreadPublishesAndFrees)
{
    // The audio side holds a few older patches as voices would and reads them all every round; the
    // other thread publishes and frees as fast as it can. A patch freed too early shows as a gain
    // that went backwards here, and as a use after free under AddressSanitizer.
    PatchHandOver pool;
    constexpr int kPublished = 20000;
    pool.publish(patchWithGain(0.0f));

    std::atomic<bool> done{false};
    std::thread messageThread(
        [&]
        {
            for (int i = 1; i <= kPublished; ++i)
            {
                pool.publish(patchWithGain((float) i));
                if (i % 7 == 0)
                    pool.releaseUnused();
            }
            done = true;
        });

    std::array<const PublishedPatch*, 4> held{};
    float newestSeen = -1.0f;
    bool wentBackwards = false;
    size_t round = 0;
    for (; ! done.load() || round < 10; ++round)
    {
        if (const PublishedPatch* taken = pool.take())
        {
            wentBackwards |= taken->patch->gain < newestSeen;
            newestSeen = taken->patch->gain;
            held[round % held.size()] = taken;
        }
        uint64_t oldest = UINT64_MAX;
        for (const auto* h : held)
            if (h != nullptr)
            {
                wentBackwards |= h->patch->gain > newestSeen; // a held patch read back changed
                oldest = std::min(oldest, h->serial);
            }
        if (oldest != UINT64_MAX)
            pool.reportOldestInUse(oldest);
    }
    messageThread.join();

    EXPECT_FALSE(wentBackwards);
    const PublishedPatch* last = pool.take();
    EXPECT_EQ(last != nullptr ? last->patch->gain : newestSeen, (float) kPublished);
}
