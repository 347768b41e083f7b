// What an instance costs in resident memory: what the instances share is built once, and of its
// own an instance holds only what plays. Sound B at rest costs next to nothing until it is heard.

#include "ProcessorFixture.h"
#include "ResidentMemory.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
/** A 12-note chord held for the given time, in blocks of 512. */
void playChord(TarvexProcessor& p, double seconds)
{
    juce::MidiBuffer chord;
    for (int i = 0; i < 12; ++i)
        chord.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * i, (juce::uint8) 100), 0);
    runBlock(p, chord);
    for (int done = 512; done < (int) (seconds * 48000.0); done += 512)
        runBlock(p);
}
} // namespace

TEST(ProcessorMemory, SoundBAtRestCostsNothingUntilItIsHeard)
{
    // The first instance builds what every instance shares (library, patches, wave tables, rooms).
    const auto first = makePreparedProcessor();
    playChord(*first, 0.1);

    const double before = residentMiB();
    const auto p = makePreparedProcessor(); // A1 and its room 1 (3.6 s), sound B "Warm Pad" in room 1
    playChord(*p, 8.0);                     // longer than the room: all of sound A's state has played
    const double soundA = residentMiB() - before;
    // Sound A's room and lines take about 5 MiB; sound B's as much again once it plays.
    EXPECT_LT(soundA, 8.0) << "sound A alone, sound B at rest";

    p->setHostParam("layerMode", 1.0f);
    playChord(*p, 8.0);
    EXPECT_GT(residentMiB() - before - soundA, 2.0) << "sound B's room, heard at last";
}
} // namespace tarvex::test
