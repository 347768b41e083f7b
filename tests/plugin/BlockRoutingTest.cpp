// MIDI intake and routing: which engine hears which event, and what the learn, map, bank and
// program-change captures leave for the message thread.
#include "ProcessorFixture.h"

using namespace tarvex::test;

namespace
{
// Each test starts with a fresh processor, sets parameters and sends single blocks. midiA and
// midiB hold what the last block routed to each engine, so a check has to come before the next
// send.
class BlockRouting : public ::testing::Test
{
protected:
    void SetUp() override { p = makePreparedProcessor(); }

    void set(const char* id, float value) { p->setHostParam(id, value); }

    /** One block with these host events at the given positions. */
    void send(std::initializer_list<juce::MidiMessage> messages, int position = 0)
    {
        // Events at one position keep the order they were added in. The bank-select test needs
        // this, as the bank has to arrive before the program change.
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, position);
        runBlock(*p, midi);
    }

    static juce::MidiMessage on(int note, int velocity = 100, int channel = 1)
    {
        return juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity);
    }
    static juce::MidiMessage off(int note, int channel = 1) { return juce::MidiMessage::noteOff(channel, note); }
    static juce::MidiMessage cc(int controller, int value)
    {
        return juce::MidiMessage::controllerEvent(1, controller, value);
    }

    bool aHas(const juce::MidiMessage& m) const { return hasEvent(p->block.midiA, m); }
    bool bHas(const juce::MidiMessage& m) const { return hasEvent(p->block.midiB, m); }

    static bool hasEvent(const juce::MidiBuffer& buffer, const juce::MidiMessage& m)
    {
        return contains(buffer,
                        [&m](const juce::MidiMessage& e)
                        {
                            // Compares the raw bytes, so the sample position plays no part. The
                            // sizes are checked first to keep memcmp inside both messages.
                            return e.getRawDataSize() == m.getRawDataSize() &&
                                   std::memcmp(e.getRawData(), m.getRawData(), (size_t) m.getRawDataSize()) == 0;
                        });
    }

    std::unique_ptr<TarvexProcessor> p;
};
} // namespace

// Key 59 lies below the split at 60 and goes to sound B an octave up, as 71; key 60 itself already
// belongs to sound A. The pitch B plays is remembered from the note-on, so the note-off ends 71
// although the octave is 0 by then. Working it out anew would give 59 and leave 71 hanging.
TEST_F(BlockRouting, SplitSendsLowKeysOnlyToBTransposedAndReleasesTheNoteBPlays)
{
    set("layerMode", 2);
    set("splitNote", 60);
    set("bOct", 1);

    send({on(59, 100, 3)});
    EXPECT_EQ(noteOnsOf(p->block.midiB), (std::vector<NoteEvent>{{71, 100, 3}}));
    EXPECT_TRUE(noteOnsOf(p->block.midiA).empty());

    set("bOct", 0); // the octave moves while the key is down
    send({off(59, 3)});
    EXPECT_EQ(noteOffsOf(p->block.midiB), (std::vector<NoteEvent>{{71, 0, 3}}));
    EXPECT_TRUE(noteOffsOf(p->block.midiA).empty());

    send({on(60)});
    EXPECT_EQ(noteOnsOf(p->block.midiA), (std::vector<NoteEvent>{{60, 100, 1}}));
    EXPECT_TRUE(noteOnsOf(p->block.midiB).empty());
}

TEST_F(BlockRouting, LayerSendsEveryKeyToBothWithBShiftedAndClamped)
{
    struct Case
    {
        int bOct, note, expectedB;
    };
    // Two octaves down from 10 is -14, held at 0; two up from 120 is 144, held at 127. The
    // note-off has to carry the clamped pitch too.
    const Case cases[] = {{-2, 10, 0}, {2, 120, 127}, {1, 60, 72}, {0, 64, 64}};
    set("layerMode", 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE("bOct " + std::to_string(c.bOct) + ", note " + std::to_string(c.note));
        set("bOct", (float) c.bOct);
        send({on(c.note)});
        EXPECT_EQ(noteOnsOf(p->block.midiA), (std::vector<NoteEvent>{{c.note, 100, 1}}));
        EXPECT_EQ(noteOnsOf(p->block.midiB), (std::vector<NoteEvent>{{c.expectedB, 100, 1}}));
        send({off(c.note)});
        EXPECT_EQ(noteOffsOf(p->block.midiA).size(), 1u);
        EXPECT_EQ(noteOffsOf(p->block.midiB), (std::vector<NoteEvent>{{c.expectedB, 0, 1}}));
    }
}

TEST_F(BlockRouting, SoundAAloneGetsEveryKeyWhileWheelsPressureAndPedalReachBothInEveryMode)
{
    const juce::MidiMessage shared[] = {juce::MidiMessage::pitchWheel(1, 12000),
                                        juce::MidiMessage::channelPressureChange(1, 80),
                                        juce::MidiMessage::aftertouchChange(1, 60, 50),
                                        cc(1, 90),
                                        cc(64, 127),
                                        cc(123, 0)};

    // Mode 0 is in the loop as well: sound B can still be ringing out after layering stops, so it
    // needs the wheels, pressure and pedal though it gets no new notes.
    for (int mode = 0; mode <= 2; ++mode)
    {
        SCOPED_TRACE("layer mode " + std::to_string(mode));
        set("layerMode", (float) mode);
        for (const auto& m : shared)
        {
            send({m});
            EXPECT_TRUE(aHas(m)) << m.getDescription();
            EXPECT_TRUE(bHas(m)) << m.getDescription();
        }
    }

    set("layerMode", 0);
    send({on(30), on(90)});
    EXPECT_EQ(noteOnsOf(p->block.midiA).size(), 2u);
    EXPECT_TRUE(noteOnsOf(p->block.midiB).empty());
}

// A key struck twice before its note-off (two keyboards, overlapping host notes) after the layer
// settings moved: its note-off reaches every sound either strike reached, and a B note the second
// strike moved to another pitch ends at that strike.
TEST_F(BlockRouting, AKeyStruckAgainIsReleasedWhereverEitherStrikeWent)
{
    struct Settings
    {
        int layerMode, splitNote, bOct;
    };
    struct Case
    {
        const char* name;
        int key;
        Settings first, second;
        std::vector<int> bOffsAtSecondStrike, aOffs, bOffs;
    };
    // Key 65 is layered to both sounds first; after the change to a split at 60 the second strike
    // goes to A alone, yet the note-off must still reach B's 65. In the octave case B plays 60 and
    // then 60 + 12 = 72, so the second strike ends 60 at once and the note-off has 72 left to end.
    const Case cases[] = {
        {"split point moved above the key", 55, {2, 60, 0}, {2, 50, 0}, {}, {55}, {55}},
        {"split point moved below the key", 55, {2, 50, 0}, {2, 60, 0}, {}, {55}, {55}},
        {"layering changed to a split below the key", 65, {1, 60, 0}, {2, 60, 0}, {}, {65}, {65}},
        {"sound B's octave moved", 60, {1, 60, 0}, {1, 60, 1}, {60}, {60}, {72}},
    };
    const auto notesOf = [](const std::vector<NoteEvent>& events)
    {
        std::vector<int> notes;
        for (const auto& e : events)
            notes.push_back(e.note);
        return notes;
    };
    const auto apply = [this](const Settings& s)
    {
        set("layerMode", (float) s.layerMode);
        set("splitNote", (float) s.splitNote);
        set("bOct", (float) s.bOct);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        apply(c.first);
        send({on(c.key)});
        apply(c.second);
        send({on(c.key)});
        EXPECT_EQ(notesOf(noteOffsOf(p->block.midiB)), c.bOffsAtSecondStrike);

        send({off(c.key)});
        EXPECT_EQ(notesOf(noteOffsOf(p->block.midiA)), c.aOffs);
        EXPECT_EQ(notesOf(noteOffsOf(p->block.midiB)), c.bOffs);
        send({off(c.key)}); // the second note-off finds the key released
    }
}

TEST_F(BlockRouting, NoteOffWithoutItsNoteOnGoesToSoundA)
{
    set("layerMode", 1);
    // Layering is on, but no note-on left a route for key 45, so sound B gets nothing.
    send({off(45)});
    EXPECT_EQ(noteOffsOf(p->block.midiA).size(), 1u);
    EXPECT_TRUE(noteOffsOf(p->block.midiB).empty());
}

TEST_F(BlockRouting, LearningBindsTheNextLearnableControllerAndSwallowsIt)
{
    p->block.mailbox.learnTarget = 5;
    send({cc(74, 20)});

    // The map stores the target plus one, so target 5 becomes 6 and 0 can mean that a controller
    // is unmapped. learnTarget goes back to -1, and learnDone is raised to report the new binding.
    EXPECT_EQ(p->block.mailbox.ccMap[74].load(), 6);
    EXPECT_EQ(p->block.mailbox.learnTarget.load(), -1);
    EXPECT_TRUE(p->block.mailbox.learnDone.load());
    EXPECT_FALSE(aHas(cc(74, 20)));
    EXPECT_FALSE(bHas(cc(74, 20)));
}

TEST_F(BlockRouting, BankSelectWheelPedalAndChannelModeControllersAreNeverLearned)
{
    std::vector<int> fixed{0, 1, 32, 64};
    for (int c = 120; c <= 127; ++c)
        fixed.push_back(c);

    for (int controller : fixed)
    {
        // Set again for each controller, so that one result cannot affect the next. The target
        // must stay armed, since a refused controller does not end the learning.
        p->block.mailbox.learnTarget = 3;
        send({cc(controller, 10)});
        EXPECT_EQ(p->block.mailbox.learnTarget.load(), 3) << "controller " << controller;
        EXPECT_EQ(p->block.mailbox.ccMap[(size_t) controller].load(), 0) << "controller " << controller;
    }
    EXPECT_FALSE(p->block.mailbox.learnDone.load());
}

TEST_F(BlockRouting, MappedControllerWaitsForTheTimerInsteadOfPlaying)
{
    p->block.mailbox.ccMap[74] = 6;
    send({cc(74, 99)});
    // The value is left in ccPending instead of reaching either engine; -1 there means that
    // nothing is waiting. Controller 75 has no mapping and plays as usual.
    EXPECT_EQ(p->block.mailbox.ccPending[74].load(), 99);
    EXPECT_FALSE(aHas(cc(74, 99)));
    EXPECT_FALSE(bHas(cc(74, 99)));

    send({cc(75, 99)});
    EXPECT_EQ(p->block.mailbox.ccPending[75].load(), -1);
    EXPECT_TRUE(aHas(cc(75, 99)));
    EXPECT_TRUE(bHas(cc(75, 99)));
}

TEST_F(BlockRouting, BankSelectAndProgramChangePlayAPresetWhenProgramChangesAreOn)
{
    set("pcOn", 1);
    send({cc(0, 1), juce::MidiMessage::programChange(1, 5)});
    // Bank 1 and program 5 give 1 * 128 + 5 = 133. Engine A already has that preset's patch by the
    // end of the same block.
    EXPECT_EQ(ControlMailbox::presetOf(p->block.mailbox.playedProgram.load()), 133);
    EXPECT_EQ(p->block.engineA.livePatch, p->factory->sound(133).patch.get());
    EXPECT_EQ(p->block.mailbox.bankMsb.load(), 1);
    EXPECT_TRUE(p->block.midiA.isEmpty());
    EXPECT_TRUE(p->block.midiB.isEmpty());

    // Off, or past the library's end, a program change changes nothing.
    for (const bool on : {false, true})
    {
        // The part above left its program here, so the entry is put back to -1 to show whether a
        // new one is recorded. The bank and program messages stay out of both streams even when
        // pcOn is off.
        p->block.mailbox.playedProgram = -1;
        set("pcOn", on ? 1.0f : 0.0f);
        send({cc(0, on ? 2 : 0), cc(32, 7), juce::MidiMessage::programChange(1, 9)});
        EXPECT_EQ(p->block.mailbox.playedProgram.load(), -1) << on;
        EXPECT_EQ(p->block.engineA.livePatch, p->factory->sound(133).patch.get()) << on;
        EXPECT_TRUE(p->block.midiA.isEmpty());
        EXPECT_TRUE(p->block.midiB.isEmpty());
    }
}

TEST_F(BlockRouting, ArmedSplitLearnTakesTheNextKeyFromHostOrPanelWithoutPlayingIt)
{
    p->block.mailbox.splitLearnArmed = true;
    send({on(50)});
    // One key ends the learning, so the next one, 52, plays normally.
    EXPECT_EQ(p->block.mailbox.splitLearned.load(), 50);
    EXPECT_FALSE(p->block.mailbox.splitLearnArmed.load());
    EXPECT_TRUE(noteOnsOf(p->block.midiA).empty());

    send({on(52)});
    EXPECT_EQ(noteOnsOf(p->block.midiA).size(), 1u);

    // A key on the panel's keyboard arms nothing different.
    p->block.mailbox.splitLearnArmed = true;
    // The collector places messages by time stamps in seconds, hence the millisecond counter times
    // 0.001. The empty send that follows runs the block that collects the key.
    p->block.uiCollector.addMessageToQueue(on(67).withTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001));
    send({});
    EXPECT_EQ(p->block.mailbox.splitLearned.load(), 67);
    EXPECT_TRUE(noteOnsOf(p->block.midiA).empty());

    // The swallowed key's note-off has no route and falls back to sound A.
    send({off(50)});
    EXPECT_EQ(noteOffsOf(p->block.midiA).size(), 1u);
}

TEST_F(BlockRouting, PanelNotesMergeWithHostNotesInSampleOrder)
{
    // Where in the block the panel's note lands depends on when it was queued; wherever that is,
    // sound A must receive one stream ordered by sample position.
    juce::MidiBuffer host;
    // The host notes sit at 0, 100 and so on up to 500, so the panel's note can fall between two
    // of them or share a position with one. That is why the check below accepts equal positions.
    for (int i = 0; i < 6; ++i)
        host.addEvent(on(40 + i), i * 100);
    p->block.uiCollector.addMessageToQueue(on(72).withTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001));
    runBlock(*p, host);

    const auto events = eventsOf(p->block.midiA);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const TimedMessage& e) { return e.message.getNoteNumber() == 72; }));
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].position, events[i].position);
}

TEST_F(BlockRouting, EventsKeepTheirSamplePositions)
{
    set("layerMode", 1);
    juce::MidiBuffer host;
    host.addEvent(on(60), 17);
    // The note is routed by the layer settings while the wheel goes to both sounds regardless, so
    // the two paths are each checked for their sample position.
    host.addEvent(juce::MidiMessage::pitchWheel(1, 0), 300);
    runBlock(*p, host);

    for (const auto* buffer : {&p->block.midiA, &p->block.midiB})
    {
        const auto events = eventsOf(*buffer);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].position, 17);
        EXPECT_EQ(events[1].position, 300);
    }
}
