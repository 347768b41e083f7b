#pragma once

#include <cmath>

namespace tarvex
{
/** What a one-pole decay with time constant `seconds` keeps of a value after one sample: after
    `seconds`, 1/e of it is left. */
inline double onePoleDecay(double seconds, double sampleRate)
{
    return std::exp(-1.0 / (seconds * sampleRate));
}

/** The share of the distance to its target a one-pole smoother with time constant `seconds`
    covers each sample. */
inline double onePoleCoefficient(double seconds, double sampleRate)
{
    return 1.0 - onePoleDecay(seconds, sampleRate);
}

/** True when a smoother's step y += (target − y) · c would leave y exactly as it is. */
inline bool onePoleSettled(float y, float target, float c)
{
    return y + (target - y) * c == y;
}

/** The last millionth of a glide is more than 120 dB down: a smoothed value that close takes its
    target, so that a send turned off lets what it feeds come to rest at once rather than seconds
    later, when the float finally runs out of range. */
inline void onePoleSnap(float& y, float target)
{
    if (std::abs(target - y) <= 1.0e-6f)
        y = target;
}
} // namespace tarvex
