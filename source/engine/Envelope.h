#pragma once

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
/** Stages of the amplitude and filter envelopes. Release is 3 (2 is unused, as in the voice record). */
enum EnvelopeStage
{
    kAttack = 0,
    kDecaySustain = 1,
    kRelease = 3
};

/** Per-sample constants of an attack / decay-to-sustain / release envelope for one render call:
      attack:  level += attackStep, a linear ramp of exactly the attack time (at least 2 ms);
      decay:   level = sustain + (level − sustain) · decayFactor, time constant a third of the decay;
      release: level ·= releaseFactor. */
struct EnvelopeRates
{
    float attackStep = 1.0f;
    float decayFactor = 0.0f;
    float sustain = 1.0f;
    float releaseFactor = 0.0f;

    /** One-pole factor per sample for a time constant tau seconds. */
    static float factor(float tau, float sampleRate) { return (float) onePoleDecay(tau, sampleRate); }

    static float attackStepFor(float attackSeconds, float sampleRate)
    {
        return (1.0f / sampleRate) / std::max(attackSeconds, 0.002f);
    }
};

/** Advances an envelope by one sample. */
inline void stepEnvelope(float& level, int& stage, const EnvelopeRates& rates) noexcept
{
    if (stage == kAttack)
    {
        level += rates.attackStep;
        if (level >= 1.0f)
        {
            level = 1.0f;
            stage = kDecaySustain;
        }
    }
    else if (stage == kDecaySustain)
    {
        level = rates.sustain + (level - rates.sustain) * rates.decayFactor;
    }
    else
    {
        level *= rates.releaseFactor;
    }
}
} // namespace tarvex
