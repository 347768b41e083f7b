#pragma once

#include "engine/KeyPitches.h"

#include <array>
#include <atomic>

/** Hands one sound's key table (KeyPitches) from the message thread to the audio thread: a triple
    buffer. The writer fills its own slot and swaps it with the middle one; the reader, at the start
    of a block, swaps its slot with the middle one only when a newer table lies there. Neither side
    waits, allocates or copies under the other's feet, and the reader always sees a whole table, the
    latest one published before it looked.

    Threads: one writer at a time (the caller serialises publishers), one reader (the audio thread). */
class KeyPitchesHandOver
{
public:
    /** Writer: the table the reader takes next. */
    void publish(const tarvex::KeyPitches& pitches) noexcept
    {
        slots[(size_t) back] = pitches;
        back = middle.exchange(back | kFresh, std::memory_order_acq_rel) & kIndex;
    }

    /** Reader: the newest table published since the last call, or nullptr when there is none. The
        pointer stays valid until the next call. */
    const tarvex::KeyPitches* take() noexcept
    {
        if ((middle.load(std::memory_order_acquire) & kFresh) == 0)
            return nullptr;
        front = middle.exchange(front, std::memory_order_acq_rel) & kIndex;
        return &slots[(size_t) front];
    }

private:
    static constexpr int kIndex = 3, kFresh = 4;

    std::array<tarvex::KeyPitches, 3> slots{};
    std::atomic<int> middle{1}; // slot index, with kFresh while the reader has yet to take it
    int back = 0;               // the writer's
    int front = 2;              // the reader's
};
