#pragma once

// The memory the process holds in RAM, for the tests and benchmarks of what an engine or an
// instance costs. Header-only, so that the benchmarks take it without the test support library.

#include <fstream>

#include <unistd.h>

namespace tarvex::test
{
/** Resident memory of this process in MiB, from /proc/self/statm (0 where that cannot be read). */
inline double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}
} // namespace tarvex::test
