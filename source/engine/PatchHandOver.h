#pragma once

#include "sound/Patch.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace tarvex
{
/** What a published patch is to the engine: the patch of a new sound (held notes then keep their
    own knob values and LFO, Engine::changeSound), or a new patch for the sound playing, such as the
    sound recompiled when it is saved as a memory (held notes go on as they are). */
enum class PatchRole
{
    newSound,
    sameSound
};

/** A patch as handed to the audio thread: the patch, its place in the order of publication and the
    sound it belongs to (patches published as the same sound share the number). */
struct PublishedPatch
{
    PatchPtr patch;
    uint64_t serial = 0;
    uint64_t sound = 0;
};

/** Hands one engine's patches from the message thread to the audio thread without a lock on the
    audio side, and frees them on the message thread once the audio thread can no longer reach them.

    The pool owns every published patch, numbered by a serial that only grows. The audio thread
    takes the newest one out of a one-pointer slot (`take`) and, from then on, holds only raw
    pointers into it (the engine's live patch, each voice's patch). At every block start it reports
    the smallest serial it still holds (`reportOldestInUse`). Since later takes only ever find a
    newer patch in the slot, nothing below that serial can reach the audio thread again: the message
    thread frees such entries (`releaseUnused`). A patch published over one the audio thread never
    took is freed at once. The price of reporting one number: while a voice still plays an old
    patch, the patches published after it stay too, until that voice has ended.

    Threads: `take` and `reportOldestInUse` on the audio thread only; they neither wait nor allocate
    nor free. Everything else on any other thread; those calls serialise on a mutex the audio
    thread never touches. */
class PatchHandOver
{
public:
    PatchHandOver() = default;
    PatchHandOver(const PatchHandOver&) = delete;
    PatchHandOver& operator=(const PatchHandOver&) = delete;

    /** Makes patch the one the audio thread takes next; frees what nothing can reach any more. A
        new sound gets the next sound number; the same sound keeps the latest one. */
    void publish(PatchPtr patch, PatchRole role = PatchRole::newSound);

    /** Audio thread: the patch published since the last take, or nullptr when there is none. */
    const PublishedPatch* take() noexcept;

    /** Audio thread: the smallest serial among the patches it holds. Holding none, it reports
        nothing: a patch it takes next could otherwise be freed before its next report. */
    void reportOldestInUse(uint64_t serial) noexcept;

    /** Frees every published patch the audio thread can no longer reach. */
    void releaseUnused();

    /** The patch published last (nullptr before the first). */
    PatchPtr latest() const;

    /** Published patches still owned here: the one waiting and those the audio thread may hold. */
    size_t size() const;

private:
    void releaseUnusedLocked();

    mutable std::mutex mutex;
    std::deque<std::unique_ptr<PublishedPatch>> published; // oldest first
    uint64_t nextSerial = 1;
    uint64_t latestSound = 0;
    std::atomic<const PublishedPatch*> pending{nullptr};
    // 0 until the audio thread first reports: nothing it has taken is freed before that.
    std::atomic<uint64_t> oldestInUse{0};
};
} // namespace tarvex
