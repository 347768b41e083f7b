#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvex::test
{
/** A processor prepared the way hosts prepare one: rate and block size announced, then
    prepareToPlay. Processors hold two engines and are far too big for the stack. */
inline std::unique_ptr<TarvexProcessor> makePreparedProcessor(double sampleRate = 48000.0, int blockSize = 512)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->setRateAndBufferSizeDetails(sampleRate, blockSize);
    p->prepareToPlay(sampleRate, blockSize);
    return p;
}

/** Runs one block with the given host MIDI and returns what the processor wrote. */
inline juce::AudioBuffer<float> runBlock(TarvexProcessor& p, juce::MidiBuffer midi = {}, int numSamples = 512,
                                         int numChannels = 2)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    buffer.clear();
    p.processBlock(buffer, midi);
    return buffer;
}

struct TimedMessage
{
    int position;
    juce::MidiMessage message;
};

inline std::vector<TimedMessage> eventsOf(const juce::MidiBuffer& buffer)
{
    std::vector<TimedMessage> events;
    for (const auto meta : buffer)
        events.push_back({meta.samplePosition, meta.getMessage()});
    return events;
}

/** Note-ons (velocity > 0) in a buffer, as (note, velocity, channel). */
struct NoteEvent
{
    int note, velocity, channel;
    bool operator==(const NoteEvent&) const = default;
};

inline std::vector<NoteEvent> noteOnsOf(const juce::MidiBuffer& buffer)
{
    std::vector<NoteEvent> notes;
    for (const auto& e : eventsOf(buffer))
        if (e.message.isNoteOn())
            notes.push_back({e.message.getNoteNumber(), e.message.getVelocity(), e.message.getChannel()});
    return notes;
}

inline std::vector<NoteEvent> noteOffsOf(const juce::MidiBuffer& buffer)
{
    std::vector<NoteEvent> notes;
    for (const auto& e : eventsOf(buffer))
        if (e.message.isNoteOff())
            notes.push_back({e.message.getNoteNumber(), e.message.getVelocity(), e.message.getChannel()});
    return notes;
}

inline std::ostream& operator<<(std::ostream& os, const NoteEvent& n)
{
    return os << "{note " << n.note << ", velocity " << n.velocity << ", channel " << n.channel << "}";
}

/** True when a buffer holds a message that `matches` accepts. */
template <typename Predicate>
bool contains(const juce::MidiBuffer& buffer, Predicate matches)
{
    for (const auto meta : buffer)
        if (matches(meta.getMessage()))
            return true;
    return false;
}

/** Index of the first sample of channel 0 that is not exactly zero, or -1. */
inline int firstSound(const juce::AudioBuffer<float>& buffer)
{
    const float* x = buffer.getReadPointer(0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (x[i] != 0.0f)
            return i;
    return -1;
}

/** Engines draw drift and noise from their own random generators; seeding both makes two
    processors that hear the same MIDI produce the same samples. */
inline void seedEngines(TarvexProcessor& p, juce::int64 seed = 1234)
{
    p.block.engineA.random.setSeed(seed);
    p.block.engineB.random.setSeed(seed + 1);
}
} // namespace tarvex::test
