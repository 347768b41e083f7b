#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvex
{
/** True when x[0 .. n) are all exactly zero (either sign). */
inline bool spanIsZero(const float* x, int n) noexcept
{
    int nonzero = 0;
    for (int i = 0; i < n; ++i)
        nonzero |= x[i] != 0.0f;
    return nonzero == 0;
}

/** True when the count samples written to a circular line of length samples just before position
    end are all exactly zero. */
inline bool recentWritesAreZero(const float* line, int length, int end, int count) noexcept
{
    const int span = std::min(count, length);
    const int start = end - span;
    return start >= 0 ? spanIsZero(line + start, span)
                      : spanIsZero(line + start + length, -start) && spanIsZero(line, end);
}

/** The largest magnitude among x[0 .. n) (0 for none). */
inline float spanPeak(const float* x, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

/** The largest magnitude among the count samples written to a circular line of length samples
    just before position end. */
inline float recentWritesPeak(const float* line, int length, int end, int count) noexcept
{
    const int span = std::min(count, length);
    const int start = end - span;
    return start >= 0 ? spanPeak(line + start, span)
                      : std::max(spanPeak(line + start + length, -start), spanPeak(line, end));
}

/** Counts the samples of exact silence written in a row to a circular line. Every sample of a line
    was written within its last `length` writes, so once the count reaches the length the line holds
    only zeros and reading it would give nothing: a silent engine may then skip its work. */
struct QuietCount
{
    int64_t samples = 0;

    /** The line was just zero-filled. */
    void cleared(int length) noexcept { samples = length; }

    /** count samples were written, all zero or not. */
    void wrote(bool allZero, int count) noexcept { samples = allZero ? samples + count : 0; }

    /** count samples of silence were written, or would have been. */
    void wroteSilence(int count) noexcept { samples += count; }

    bool covers(int length) const noexcept { return samples >= length; }
};
} // namespace tarvex
