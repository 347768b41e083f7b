/*
 * Takes a zero-filled block from an anonymous mapping where the system grants one, and from calloc
 * otherwise. The mapped flag records which of the two it was, and release() reads it to choose
 * between munmap and free. Moves hand over all three fields and leave the source empty, so each
 * block is given back once.
 */
#include "engine/ZeroedMemory.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define ALVERIQ_HAS_MMAP 1
#endif

namespace tarvex
{
ZeroedMemory::ZeroedMemory(size_t size)
{
    if (size == 0)
        return;
#ifdef ALVERIQ_HAS_MMAP
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED)
    {
#ifdef MADV_NOHUGEPAGE
        madvise(at, size, MADV_NOHUGEPAGE); // a refusal only leaves the kernel's default
#endif
        base = at;
        bytes = size;
        mapped = true;
        return;
    }
#endif
    // 64-byte alignment by hand: calloc promises 16 only. The offset is kept just before the start.
    constexpr size_t kAlign = 64;
    auto* raw = static_cast<unsigned char*>(std::calloc(size + kAlign, 1));
    if (raw == nullptr)
        throw std::bad_alloc();
    // The offset is 1 to 64, never 0, so the byte before the start lies inside the block: an
    // address with remainder 16 moves up by 48, one with remainder 0 by 64.
    unsigned char* aligned = raw + kAlign - reinterpret_cast<size_t>(raw) % kAlign;
    aligned[-1] = static_cast<unsigned char>(aligned - raw);
    base = aligned;
    bytes = size;
}

ZeroedMemory::~ZeroedMemory()
{
    release();
}

ZeroedMemory::ZeroedMemory(ZeroedMemory&& other) noexcept
    : base(std::exchange(other.base, nullptr)), bytes(std::exchange(other.bytes, 0)),
      mapped(std::exchange(other.mapped, false))
{
}

ZeroedMemory& ZeroedMemory::operator=(ZeroedMemory&& other) noexcept
{
    if (this != &other)
    {
        release();
        base = std::exchange(other.base, nullptr);
        bytes = std::exchange(other.bytes, 0);
        mapped = std::exchange(other.mapped, false);
    }
    return *this;
}

void ZeroedMemory::populate() const noexcept
{
#if defined(ALVERIQ_HAS_MMAP) && defined(MADV_POPULATE_WRITE)
    if (mapped)
        madvise(base, bytes, MADV_POPULATE_WRITE); // a refusal leaves the pages to their first write
#endif
}

void ZeroedMemory::release() noexcept
{
    if (base == nullptr)
        return;
#ifdef ALVERIQ_HAS_MMAP
    if (mapped)
        munmap(base, bytes);
#endif
    if (! mapped)
    {
        // The byte before the start holds the distance back to what calloc returned, the only
        // pointer that free accepts.
        auto* aligned = static_cast<unsigned char*>(base);
        std::free(aligned - aligned[-1]);
    }
    base = nullptr;
    bytes = 0;
    mapped = false;
}
} // namespace tarvex
