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
} // namespace tarvex
