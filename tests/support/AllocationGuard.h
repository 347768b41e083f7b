#pragma once

#include <cstddef>

namespace tarvex::test
{
/** Counts heap allocations and frees made by the current thread while a guard is alive.
    The program's global operator new/delete and the malloc family are replaced so that
    every allocation path is seen. Use it around a call that must not touch the heap:

        AllocationGuard guard;
        engine.render(l, r, 512);
        EXPECT_EQ(guard.allocations(), 0u);
*/
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();
    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    std::size_t allocations() const;
    std::size_t frees() const;

private:
    std::size_t allocationsAtStart, freesAtStart;
};
} // namespace tarvex::test
