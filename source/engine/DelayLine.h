#pragma once

#include <cmath>

namespace tarvex
{
/** Reads a circular line of len samples at a fractional position p (samples, may be negative):
    linear interpolation between line[i] and the next, newer sample. Positions wrap modulo the
    length by arithmetic, so any delay, however long, reads a wrapped position inside the line in
    constant time; a position that is not a finite number reads the line's first sample. Shared by
    the chorus, echo and shimmer lines. */
inline float readFractional(const float* line, int len, double p)
{
    const double size = len;
    double x = p < 0.0 ? p + size : p; // the usual case: a delay shorter than the line
    if (! (x >= 0.0 && x < size))
    {
        x = p - size * std::floor(p / size);
        if (! (x >= 0.0 && x < size)) // not finite, or rounded up to the length itself
            x = 0.0;
    }
    const int i = (int) x;
    const int n = i + 1 >= len ? 0 : i + 1;
    return line[i] + (line[n] - line[i]) * (float) (x - i);
}
} // namespace tarvex
