#pragma once

#include <cstddef>

namespace tarvex
{
/** A block of memory that reads as zeros from the start and costs no memory until it is written:
    an anonymous mapping of its own, whose pages the kernel backs one by one on their first write.
    For the long lines and histories that a sound may never fill (an echo turned off, a room whose
    send stays silent, sound B while it does not play): they cost address space only, and nothing
    is zeroed up front. Huge pages are refused, so that a first write zeroes 4 KiB, not 2 MiB.

    The price: the first write to each page is a minor page fault on whichever thread makes it,
    usually a microsecond of the kernel's zeroing, up to tens of microseconds on a busy machine. A
    block that the audio thread fills in bursts can be backed all at once from another thread as
    soon as it is known to be needed (populate). Under a host that locks its memory (mlockall with
    MCL_FUTURE) the kernel backs every page as the block is made instead.

    Where the system offers no such mapping, or refuses one, the block comes from the heap, zeroed
    (calloc); std::bad_alloc when that fails too, as a std::vector would.

    Construction and destruction belong to a thread that may allocate (never the audio thread);
    the memory itself is plain memory for any thread. */
class ZeroedMemory
{
public:
    ZeroedMemory() noexcept = default;
    explicit ZeroedMemory(size_t bytes);
    ~ZeroedMemory();
    ZeroedMemory(ZeroedMemory&& other) noexcept;
    ZeroedMemory& operator=(ZeroedMemory&& other) noexcept;
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;

    /** Aligned to at least 64 bytes; nullptr for an empty block. */
    void* data() const noexcept { return base; }
    float* floats() const noexcept { return static_cast<float*>(base); }
    size_t size() const noexcept { return bytes; }

    /** Has the kernel back every page now, without changing what any of them holds: safe while
        other threads read and write the block. Takes a few hundred microseconds per MiB; call it
        from a thread that may wait (never the audio thread). Where the system cannot (before Linux
        5.14, or a heap block) it does nothing, and pages are backed on first write as before. */
    void populate() const noexcept;

private:
    void release() noexcept;

    void* base = nullptr;
    size_t bytes = 0;
    bool mapped = false; // else from the heap
};
} // namespace tarvex
