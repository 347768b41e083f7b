// The gate where MIDI enters the processor: malformed, system exclusive, meta and other system
// messages stop there, from the host and from the panel, without touching the heap, and the good
// messages around them play as if the bad ones had never been sent.
#include "plugin/MidiGate.h"
#include "AllocationGuard.h"
#include "ProcessorFixture.h"

#include <cstring>

using namespace tarvex::test;

namespace
{
using Bytes = std::vector<std::uint8_t>;

struct Malformed
{
    const char* what;
    Bytes bytes;
};

Bytes sysex(size_t length)
{
    Bytes b(length, 0x11);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

Bytes textMeta()
{
    Bytes b{0xFF, 0x01, 20};
    b.resize(3 + 20, 'x');
    return b;
}

// What a host or a misbehaving wrapper may hand over. Several index the 128-entry note and
// controller tables with a data byte of 0x80 or more; the longer ones used to cost an allocation
// each time an engine looked at them.
const std::vector<Malformed>& malformedMessages()
{
    static const std::vector<Malformed> cases{
        {"note-on of note 200", {0x90, 200, 0x40}},
        {"note-on with velocity 200", {0x90, 62, 200}},
        {"note-off of note 200", {0x80, 200, 0x00}},
        {"two-byte note-on", {0x90, 61}},
        {"one-byte note-on", {0x91}},
        {"controller 200", {0xB0, 200, 127}},
        {"learnable controller with value 200", {0xB0, 74, 200}},
        {"program change 133", {0xC0, 0x85}},
        {"short pitch bend", {0xE0, 0x00}},
        {"channel pressure 0x90", {0xD0, 0x90}},
        {"poly pressure 0xFF", {0xA0, 60, 0xFF}},
        {"32-byte system exclusive", sysex(32)},
        {"unterminated system exclusive", Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01}},
        {"tempo meta event", {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
        {"text meta event", textMeta()},
        {"running-status fragment", {0x3C, 0x40}},
        {"timing clock", {0xF8}},
        {"song position", {0xF2, 0x10, 0x20}},
    };
    return cases;
}
} // namespace

TEST(MidiGate, PassesExactlyTheChannelMessagesOfTheirLength)
{
    const std::pair<Bytes, bool> cases[]{
        {{0x90, 60, 100}, true},
        {{0x9F, 127, 127}, true},
        {{0x80, 60, 0}, true},
        {{0xA0, 60, 10}, true},
        {{0xB0, 74, 0}, true},
        {{0xC3, 5}, true},
        {{0xD0, 99}, true},
        {{0xE0, 0, 64}, true},
        {{0x90, 60}, false},
        {{0x90, 60, 100, 1}, false},
        {{0xC0, 5, 1}, false},
        {{0xC0}, false},
        {{0x90, 128, 100}, false},
        {{0x90, 60, 128}, false},
        {{0xE0, 0xFF, 0x7F}, false},
        {{0x40, 60, 100}, false},
        {{0xF0, 0x7E, 0xF7}, false},
        {{0xFF, 0x2F, 0x00}, false},
        {{0xFE}, false},
        {{}, false},
    };
    for (const auto& [bytes, playable] : cases)
        EXPECT_EQ(tarvex::isPlayableMidi(bytes.data(), (int) bytes.size()), playable)
            << juce::String::toHexString(bytes.data(), (int) bytes.size());
    for (const auto& bad : malformedMessages())
        EXPECT_FALSE(tarvex::isPlayableMidi(bad.bytes.data(), (int) bad.bytes.size())) << bad.what;
}

TEST(MidiGate, MalformedMessagesNeitherCorruptNorAllocateAndGoodOnesStillPlay)
{
    // Two instances: a write past the end of one lands in the other's heap memory.
    auto first = makePreparedProcessor();
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f); // both engines hear every note
    p->block.mailbox.ccMap[74] = 1;

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    for (int warm = 0; warm < 4; ++warm)
    {
        midi.clear();
        p->processBlock(buffer, midi);
    }

    const auto addAll = [&](int firstPosition)
    {
        int position = firstPosition;
        for (const auto& bad : malformedMessages())
            midi.addEvent(bad.bytes.data(), (int) bad.bytes.size(), position++);
    };
    const auto soundingNotes = [](const tarvex::Engine& e)
    {
        std::vector<int> notes;
        for (const auto& v : e.voices)
            if (v.sounding())
                notes.push_back(v.note);
        std::sort(notes.begin(), notes.end());
        return notes;
    };
    const auto onlyPlayable = [](const juce::MidiBuffer& routed)
    {
        for (const auto e : routed)
            if (! tarvex::isPlayableMidi(e.data, e.numBytes))
                return false;
        return true;
    };

    // Good notes before, between and after the bad messages, in the same block.
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    addAll(10);
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 100);
    addAll(200);
    midi.addEvent(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 100), 400);
    // The panel's MIDI goes through the same gate.
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    for (const Bytes& panel : {Bytes{0x90, 0xC8, 0x40}, Bytes{0x90, 0x7F, 0x7F}})
        p->block.uiCollector.addMessageToQueue(juce::MidiMessage(panel.data(), (int) panel.size(), now));
    {
        AllocationGuard guard;
        p->processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.frees(), 0u);
    }
    EXPECT_TRUE(onlyPlayable(p->block.midiA));
    EXPECT_TRUE(onlyPlayable(p->block.midiB));
    EXPECT_TRUE(onlyPlayable(p->block.arpOut));
    const std::vector<int> chord{60, 64, 67, 127}; // 127 from the panel
    EXPECT_EQ(soundingNotes(p->block.engineA), chord);
    EXPECT_EQ(soundingNotes(p->block.engineB), chord);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(p->block.keysDown[(size_t) note].load(), std::find(chord.begin(), chord.end(), note) != chord.end())
            << note;
    EXPECT_EQ(p->block.mailbox.ccPending[74].load(), -1);
    EXPECT_EQ(p->block.mailbox.playedProgram.load(), -1);

    // And the releases around more of them.
    midi.clear();
    addAll(0);
    for (int note : chord)
        midi.addEvent(juce::MidiMessage::noteOff(1, note), 300);
    {
        AllocationGuard guard;
        p->processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
    }
    EXPECT_TRUE(soundingNotes(p->block.engineA).empty());
    EXPECT_TRUE(soundingNotes(p->block.engineB).empty());
    for (const auto& key : p->block.keysDown)
        EXPECT_FALSE(key.load());

    // The instance next door is untouched and still plays.
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 100), 0);
    first->processBlock(buffer, midi);
    EXPECT_EQ(soundingNotes(first->block.engineA), std::vector<int>{48});
}

TEST(MidiGate, AFloodOfEventsInOneBlockNeverOutgrowsTheReservedBuffers)
{
    // A dense automation lane: a controller at every sample, and more, in one block.
    auto p = makePreparedProcessor();
    p->setHostParam("layerMode", 1.0f);
    p->setHostParam("arpOn", 1.0f); // the arpeggiator adds its own notes on top
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 0);
    for (int i = 0; i < 3 * BlockProcessor::kMaxEventsPerBlock; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, i % 128), i % 512);
    {
        AllocationGuard guard;
        p->processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
    }
    int routed = 0;
    for (const auto e : p->block.midiB)
        routed += e.numBytes > 0 ? 1 : 0;
    EXPECT_EQ(routed, BlockProcessor::kMaxEventsPerBlock); // what fits; the rest of the flood is dropped
    EXPECT_EQ(noteOnsOf(p->block.midiB).size(), 2u);       // the notes came first and play
    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < 3 * BlockProcessor::kMaxEventsPerBlock; ++i)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, i % 128), i % 512);
        AllocationGuard guard;
        p->processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u) << block;
    }
    EXPECT_TRUE(p->block.arpShown.load());
}
