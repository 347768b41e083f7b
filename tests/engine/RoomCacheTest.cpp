#include "EffectsChainTestKit.h"

#include "engine/RoomCache.h"

namespace tarvex::test
{
// Rates no other test uses, so that rooms other tests hold do not count.
constexpr double kRate = 37000.0, kOtherRate = 37100.0;

TEST(RoomCacheTest, EnginesAtOneRateBuildEachRoomOnce)
{
    RoomCache& cache = RoomCache::get();
    const int before = cache.roomsBuilt();
    ChainRig first(kRate, 256, 1);
    EXPECT_EQ(cache.roomsBuilt(), before + 1);
    ChainRig second(kRate, 64, 1); // another instance, or sound B: same room, same rate
    EXPECT_EQ(cache.roomsBuilt(), before + 1);
    EXPECT_TRUE(second.waitForResponse(spaceLength(1, (float) kRate)));

    second.chain.setSpace(2);
    EXPECT_EQ(cache.roomsBuilt(), before + 2);
    first.chain.setSpace(2);
    EXPECT_EQ(cache.roomsBuilt(), before + 2);
    ChainRig elsewhere(kOtherRate, 256, 2); // a room at another rate is another room
    EXPECT_EQ(cache.roomsBuilt(), before + 3);
}

TEST(RoomCacheTest, RoomLivesWhileHeldAndIsFreedWithItsLastHolder)
{
    RoomCache& cache = RoomCache::get();
    auto held = cache.room(0, (float) kRate);
    const int before = cache.roomsBuilt();
    EXPECT_EQ(cache.room(0, (float) kRate), held);
    EXPECT_EQ(cache.room(-3, (float) kRate), held); // clamped like every room request
    EXPECT_EQ(cache.roomsBuilt(), before);

    const std::weak_ptr<const PartitionedResponse> watch = held;
    held.reset();
    EXPECT_TRUE(watch.expired()); // the cache itself keeps nobody's room alive
    const auto again = cache.room(0, (float) kRate);
    EXPECT_EQ(cache.roomsBuilt(), before + 1);
    EXPECT_EQ(again->length(), spaceLength(0, (float) kRate));
}
TEST(RoomCacheTest, RoomFadedOutIsFreedWhenTheMessageThreadFreesRetiredRooms)
{
    // A room left behind by a change of sound holds its history and, when no one else plays it,
    // its response: both go once the audio thread has faded it out and the timer frees it.
    std::weak_ptr<const PartitionedResponse> watch = RoomCache::get().room(0, (float) kOtherRate);
    ASSERT_TRUE(watch.expired()); // no other test plays room 0 at this rate
    ChainRig rig(kOtherRate, 256, 0);
    watch = RoomCache::get().room(0, (float) kOtherRate);
    ASSERT_TRUE(rig.waitForResponse(spaceLength(0, (float) kOtherRate)));

    rig.chain.setSpace(2);
    const std::vector<float> silence((size_t) kOtherRate / 5, 0.0f); // past the 50 ms crossfade
    rig.render(silence);
    ASSERT_EQ(rig.chain.activeResponseLength(), spaceLength(2, (float) kOtherRate));
    EXPECT_FALSE(watch.expired()) << "the faded room waits in the mailbox";
    rig.chain.freeRetiredRooms();
    EXPECT_TRUE(watch.expired());
}
} // namespace tarvex::test
