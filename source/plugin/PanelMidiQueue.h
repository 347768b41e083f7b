#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

/** The front panel's MIDI on its way to the audio thread. Other threads add short messages; the
    audio thread takes every waiting one at the start of its next block through a lock-free FIFO,
    without waiting or allocating (the producers take turns through a mutex the audio thread never
    touches). Room for kCapacity messages: one added while the queue is full is dropped, so a page
    flooding events, or a host that runs no blocks for a while, cannot grow it. */
class PanelMidiQueue
{
public:
    static constexpr int kCapacity = 256;

    /** Any thread but the audio thread. Carries messages of one to three bytes; longer ones (sysex,
        which nothing on the panel sends and the MIDI gate would drop) are refused. Returns whether
        the message was queued. */
    bool addMessageToQueue(const juce::MidiMessage& message)
    {
        const int size = message.getRawDataSize();
        if (size < 1 || size > 3)
            return false;
        const std::lock_guard<std::mutex> producer(producers);
        const auto scope = fifo.write(1);
        if (scope.blockSize1 + scope.blockSize2 != 1)
            return false;
        Slot& slot = slots[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
        std::copy_n(message.getRawData(), size, slot.bytes.begin());
        slot.size = (std::uint8_t) size;
        return true;
    }

    /** Audio thread: replaces out's content with every waiting message, in the order they were
        added, at the block's first sample. */
    void removeNextBlockOfMessages(juce::MidiBuffer& out, int numSamples) noexcept
    {
        out.clear();
        if (numSamples <= 0)
            return;
        const auto scope = fifo.read(fifo.getNumReady());
        const auto take = [&](int start, int count)
        {
            for (int i = start; i < start + count; ++i)
                out.addEvent(slots[(size_t) i].bytes.data(), slots[(size_t) i].size, 0);
        };
        take(scope.startIndex1, scope.blockSize1);
        take(scope.startIndex2, scope.blockSize2);
    }

    /** Forgets whatever waits; called while no block runs (prepare). */
    void reset()
    {
        const std::lock_guard<std::mutex> producer(producers);
        fifo.reset();
    }

private:
    struct Slot
    {
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;
    };

    // A FIFO of n slots holds n - 1 items.
    juce::AbstractFifo fifo{kCapacity + 1};
    std::array<Slot, kCapacity + 1> slots;
    std::mutex producers;
};
