#pragma once

#include "engine/KeyPitches.h"

#include <array>
#include <atomic>
#include <mutex>

/** Hands one engine's key pitches from the message thread to the audio thread: a triple buffer.

    Three tables: the writer's, the reader's and the one between them. `publish` fills the writer's
    table and swaps it with the one between (marked new); `take`, when the one between is new, swaps
    it with the reader's and returns it. Each side only ever touches its own table, so the audio
    thread neither waits, allocates nor copies more than the table it takes (512 bytes), and a table
    published over one not yet taken simply replaces it. Writers (the message thread, or a host's
    thread restoring a state) take a mutex among themselves; the audio thread never does. */
class KeyPitchesHandOver
{
public:
    /** Any thread but the audio thread: from the next take on, the engine plays `pitches`. */
    void publish(const tarvex::KeyPitches& pitches)
    {
        const std::lock_guard<std::mutex> lock(writing);
        tables[(size_t) back] = pitches;
        back = between.exchange(back | kNew, std::memory_order_acq_rel) & kIndex;
    }

    /** Audio thread: the table published since the last take, or nullptr. It stays valid until the
        next take. */
    const tarvex::KeyPitches* take() noexcept
    {
        if ((between.load(std::memory_order_relaxed) & kNew) == 0)
            return nullptr;
        front = between.exchange(front, std::memory_order_acq_rel) & kIndex;
        return &tables[(size_t) front];
    }

private:
    static constexpr int kIndex = 3, kNew = 4;

    std::array<tarvex::KeyPitches, 3> tables{};
    std::atomic<int> between{1}; // the table between the two sides, with kNew while not taken
    int back = 0;                // the writer's, under `writing`
    int front = 2;               // the reader's
    std::mutex writing;
};
