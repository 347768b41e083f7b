// What an engine costs in resident memory: its long lines and its room's history take memory only
// as sound reaches them, so that a sound that is not playing (sound B at rest, an echo turned off)
// costs next to nothing.

#include "EngineTestKit.h"
#include "ResidentMemory.h"
#include "engine/RoomCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::test
{
namespace
{
void renderSeconds(Engine& e, double seconds, double rate)
{
    std::vector<float> l(512), r(512);
    for (int done = 0; done < (int) (seconds * rate); done += 512)
        e.render(l.data(), r.data(), 512);
}
} // namespace

TEST(EngineMemory, RoomAndEchoTakeMemoryOnlyAsSoundReachesThem)
{
    // The 7.5 s room at 96 kHz: its convolver keeps about 14 MiB of history and spectra, the two
    // echo lines 1.5 MiB. The room's response is shared (RoomCache) and built before counting.
    constexpr double kRate = 96000.0;
    const auto room = RoomCache::get().room(2, (float) kRate);
    auto patch = measuringPatch({plainLayer(kSaw)});
    patch->space = 2;
    Knobs knobs = openKnobs();
    knobs.reverb = 1.0f;

    const double before = residentMiB();
    Engine e;
    e.setSpace(2); // remembered for prepare, which makes the room's convolver
    ASSERT_TRUE(e.prepare(kRate, 512));
    e.knobs = knobs;
    e.patches.publish(patch);
    e.takePendingPatch();
    renderSeconds(e, 1.0, kRate); // silence: nothing reaches the lines or the room
    EXPECT_EQ(e.effects.activeResponseLength(), room->length());
    EXPECT_LT(residentMiB() - before, 2.0) << "prepared and silent";

    noteOn(e, 48);
    renderSeconds(e, 8.0, kRate); // longer than the room: its whole history has heard the note
    EXPECT_GT(residentMiB() - before, 8.0) << "after the room has heard a note";
}
TEST(EngineMemory, RoomThatHasHeardSoundIsBackedAtOnceWhenTheMessageThreadAsks)
{
    // A room's history fills in bursts; the audio thread should meet a page fault at each new page
    // only until the message thread's next tick backs all of the room's memory at once.
    constexpr double kRate = 88200.0; // a rate of its own: no other test's room counts
    const auto room = RoomCache::get().room(2, (float) kRate);
    auto patch = measuringPatch({plainLayer(kSaw)});
    Knobs knobs = openKnobs();
    knobs.reverb = 1.0f;
    Engine e;
    e.setSpace(2);
    ASSERT_TRUE(e.prepare(kRate, 512));
    e.knobs = knobs;
    e.patches.publish(patch);
    e.takePendingPatch();

    const double before = residentMiB();
    renderSeconds(e, 0.5, kRate);
    e.backHeardRoom(); // silence so far: nothing to back
    EXPECT_LT(residentMiB() - before, 1.0) << "a room that has heard nothing";

    noteOn(e, 48);
    renderSeconds(e, 0.05, kRate);
    EXPECT_LT(residentMiB() - before, 3.0) << "the room's first pages";
    e.backHeardRoom();
    EXPECT_GT(residentMiB() - before, 8.0) << "the whole room, backed";
}
} // namespace tarvex::test
