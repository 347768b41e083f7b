#pragma once

#include "engine/Oscillator.h"
#include "engine/Waveshapes.h"
#include "sound/Patch.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace tarvex
{
/** The tables an LFO cycle reads for one render call: the square at the level that suits the
    smoothed Rate knob, the sawtooth at level 6 (64 harmonics, a soft ramp), and the sine (its
    interpolated read is within 3·10^−7 of sin). */
struct LfoTables
{
    const float* square = nullptr;
    const float* saw = nullptr;
    const float* sine = nullptr;
};

/** One sample of an LFO's clock: the phase moves on by step and, at each wrap, the
    sample-and-hold value is drawn anew (−1..1). */
inline void advanceLfo(double& phase, float& sampleHold, double step, juce::Random& random)
{
    phase += step;
    if (phase >= 1.0)
    {
        phase -= std::floor(phase);
        sampleHold = 2.0f * random.nextFloat() - 1.0f;
    }
}

/** The LFO's value at phase 0..1, −1..+1. "pump" rises steeply and then flattens, from −1 to +1
    in each cycle: 2 · (1 − e^(−7φ)) / (1 − e^(−7)) − 1, the swell of a side-chained pad. */
inline float lfoValue(int shape, double phase, float sampleHold, const LfoTables& tables) noexcept
{
    switch (shape)
    {
    case kLfoSine:
        return readLevel(tables.sine, phase);
    case kLfoSquare:
        return readLevel(tables.square, phase);
    case kLfoSaw:
        return readLevel(tables.saw, phase);
    case kLfoSampleHold:
        return sampleHold;
    case kLfoPump:
        return (float) (2.0 * (1.0 - std::exp(-7.0 * phase)) / 0.9990881180344455 - 1.0);
    default:
        return lfoTriangle(phase);
    }
}
} // namespace tarvex
