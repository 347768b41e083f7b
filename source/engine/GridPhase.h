#pragma once

#include <cstdint>

namespace tarvex
{
/** Free-running phases (the LFO, vibrato, chorus sweep and shimmer windows) step by amounts
    rounded to a grid of 2^−40 cycle, about 4·10^−8 Hz at 48 kHz. On that grid a phase in 0..1
    plus a step is exact in double, so the per-sample `phase += step; if (phase >= 1) phase −= 1`
    can also be taken n samples at once, in integers, landing on exactly the value the single steps
    reach. That lets a silent engine rest and still wake up in step with one that ran through. */
namespace gridphase
{
constexpr double kScale = 1099511627776.0; // 2^40
constexpr uint64_t kMask = (1ull << 40) - 1;

/** The nearest grid value of x, for 0 <= x < 4096: the sum with 2^12 keeps just 40 fraction
    bits. (IEEE arithmetic without -ffast-math: the compiler may not fold the two additions.) */
inline double snap(double x) noexcept
{
    return (x + 4096.0) - 4096.0;
}

/** Takes n steps of a phase and step both on the grid, wrapping at 1 as the per-sample code does;
    returns how many times the phase wrapped. */
inline int64_t advance(double& phase, double step, int64_t n) noexcept
{
    const uint64_t total = (uint64_t) (phase * kScale) + (uint64_t) (step * kScale) * (uint64_t) n;
    phase = (double) (total & kMask) / kScale;
    return (int64_t) (total >> 40);
}
} // namespace gridphase
} // namespace tarvex
