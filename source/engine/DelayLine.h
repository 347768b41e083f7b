#pragma once

namespace tarvex
{
/** Reads a circular line of len samples at a fractional position p (samples, may be negative):
    linear interpolation between line[i] and the next, newer sample. Positions wrap modulo the
    length and the index rules keep every read inside the line, so an over-long delay reads a
    wrapped position instead of leaving the buffer. Shared by the chorus, echo and shimmer lines. */
inline float readFractional(const float* line, int len, double p)
{
    while (p < 0.0)
        p += len;
    int i = (int) p;
    if (i >= len)
        i -= len;
    if (i <= 0)
        i = 0;
    const int n = i + 1 >= len ? 0 : i + 1;
    return line[i] + (line[n] - line[i]) * (float) (p - (int) p);
}
} // namespace tarvex
