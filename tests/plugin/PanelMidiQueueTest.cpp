// The panel's MIDI queue: what goes in comes out whole and in order at the next block, and a full
// queue refuses instead of growing.
#include "plugin/PanelMidiQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Copies each event out of the buffer, since iterating yields only views into its bytes. Every
// event must also sit at sample 0, so the queue places all it holds at the start of the block.
std::vector<juce::MidiMessage> messagesOf(const juce::MidiBuffer& buffer)
{
    std::vector<juce::MidiMessage> out;
    for (const auto meta : buffer)
    {
        EXPECT_EQ(meta.samplePosition, 0);
        out.push_back(meta.getMessage());
    }
    return out;
}
} // namespace

TEST(PanelMidiQueue, MessagesArriveWholeAndInOrderAtTheNextBlockOnly)
{
    PanelMidiQueue queue;
    // The messages differ in length: channel pressure has two bytes, the others three, so the size
    // check below would catch padding. The bend of 12000 fills both data bytes (93 * 128 + 96).
    const std::vector<juce::MidiMessage> sent{
        juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), juce::MidiMessage::pitchWheel(1, 12000),
        juce::MidiMessage::controllerEvent(1, 64, 127), juce::MidiMessage::channelPressureChange(1, 90),
        juce::MidiMessage::noteOff(1, 60)};
    for (const auto& m : sent)
        EXPECT_TRUE(queue.addMessageToQueue(m));
    // A sysex is not the panel's and is refused whole rather than cut.
    const juce::uint8 sysex[] = {0xf0, 0x7e, 0x01, 0x02, 0xf7};
    // createSysExMessage adds the 0xf0 and 0xf7 itself, so only the three bytes between them are
    // passed.
    EXPECT_FALSE(queue.addMessageToQueue(juce::MidiMessage::createSysExMessage(sysex + 1, 3)));

    juce::MidiBuffer block;
    block.addEvent(juce::MidiMessage::noteOn(1, 1, (juce::uint8) 1), 5); // last block's leftovers go
    queue.removeNextBlockOfMessages(block, 256);
    const auto got = messagesOf(block);
    // Fatal on a mismatch, because the loop indexes got by the length of sent.
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        ASSERT_EQ(got[i].getRawDataSize(), sent[i].getRawDataSize()) << i;
        EXPECT_EQ(std::memcmp(got[i].getRawData(), sent[i].getRawData(), (size_t) sent[i].getRawDataSize()), 0) << i;
    }

    queue.removeNextBlockOfMessages(block, 256);
    EXPECT_TRUE(block.isEmpty());
}

TEST(PanelMidiQueue, AFullQueueRefusesUntilABlockTakesWhatWaits)
{
    PanelMidiQueue queue;
    for (int i = 0; i < PanelMidiQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.addMessageToQueue(juce::MidiMessage::controllerEvent(1, 1, i % 128))) << i;
    // The refused note must leave no trace: the block below holds exactly kCapacity messages.
    EXPECT_FALSE(queue.addMessageToQueue(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100)));

    juce::MidiBuffer block;
    queue.removeNextBlockOfMessages(block, 512);
    EXPECT_EQ((int) messagesOf(block).size(), PanelMidiQueue::kCapacity);
    // This note is left waiting on purpose, so that reset has something to discard.
    EXPECT_TRUE(queue.addMessageToQueue(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100)));

    queue.reset();
    queue.removeNextBlockOfMessages(block, 512);
    EXPECT_TRUE(block.isEmpty());
}
