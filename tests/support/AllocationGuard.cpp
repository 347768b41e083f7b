/*
 * Replaces the C allocation functions and the C++ new and delete operators, so that tests can
 * count what a thread allocates and frees while a guard is alive. The C functions note the call
 * and pass it on to glibc; the operators go through them and so are counted once. A guard
 * remembers the running totals at its start and reports the difference.
 */
#include "AllocationGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

// Counting happens per thread and only while a guard is alive on that thread, so JUCE's
// background threads (the convolution loader, timers) never disturb a measurement.
namespace
{
// A depth and not a flag, so that when an inner guard ends, the outer one goes on counting.
thread_local int guardDepth = 0;
// The totals are never reset, because a live guard subtracts its starting values from them.
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

// Called before the allocation itself, so a failed attempt counts too.
void noteAllocation()
{
    if (guardDepth > 0)
        ++allocationCount;
}

void noteFree(void* p)
{
    // Freeing null does nothing, so it is not counted.
    if (guardDepth > 0 && p != nullptr)
        ++freeCount;
}

} // namespace

// glibc's own entry points, so the replacements below never recurse into themselves.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

extern "C"
{
    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void free(void* p)
    {
        noteFree(p);
        __libc_free(p);
    }

    void* calloc(std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(n, size);
    }

    void* realloc(void* p, std::size_t size)
    {
        // Counts as one allocation and no free, whether or not the block moves.
        noteAllocation();
        return __libc_realloc(p, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        void* p = __libc_memalign(alignment, size);
        // Failure is reported by the return value, and *out is left untouched.
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}

void* operator new(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size, std::align_val_t align)
{
    void* p = nullptr;
    // posix_memalign wants an alignment of at least a pointer's size, so smaller ones are raised
    // to it.
    if (posix_memalign(&p, std::max(sizeof(void*), (std::size_t) align), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}

void operator delete(void* p) noexcept
{
    // The operators above take their memory from malloc or posix_memalign, and free accepts both,
    // so every form of delete can end here.
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace tarvex::test
{
AllocationGuard::AllocationGuard() : allocationsAtStart(allocationCount), freesAtStart(freeCount)
{
    ++guardDepth;
}

AllocationGuard::~AllocationGuard()
{
    --guardDepth;
}

std::size_t AllocationGuard::allocations() const
{
    // The totals belong to the calling thread, so read a guard on the thread that created it.
    // Allocations inside a nested guard also show up in the outer one.
    return allocationCount - allocationsAtStart;
}

std::size_t AllocationGuard::frees() const
{
    return freeCount - freesAtStart;
}
} // namespace tarvex::test
