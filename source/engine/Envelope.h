#pragma once

#include "engine/OnePole.h"
#include "engine/VectorTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

/** EnvelopeRates::factor with the last time constant and rate it was asked for and its answer: a
    voice's times seldom move, so most render calls reuse the factor instead of calling exp. */
struct DecayFactorMemo
{
    float tau = std::numeric_limits<float>::quiet_NaN(); // matches nothing at first
    float sampleRate = 0.0f;
    float factor = 0.0f;

    float operator()(float t, float rate) noexcept
    {
        if (! (t == tau && rate == sampleRate))
        {
            tau = t;
            sampleRate = rate;
            factor = EnvelopeRates::factor(t, rate);
        }
        return factor;
    }
};

/** Advances four envelopes (the lanes of level and stage) by one sample, each by its own rates.
    Every branch is computed and the stage picks one, lane by lane, with the rounding a single
    envelope would have. */
inline void stepEnvelopes(Float4& level, Int4& stage, Float4 attackStep, Float4 decayFactor, Float4 sustain,
                          Float4 releaseFactor) noexcept
{
    const Float4 rising = level + attackStep;
    const Int4 peaked = rising >= 1.0f;
    const Float4 attack = peaked ? Float4{1.0f, 1.0f, 1.0f, 1.0f} : rising;
    const Float4 decay = sustain + (level - sustain) * decayFactor;
    const Float4 release = level * releaseFactor;
    const Int4 inAttack = stage == (int) kAttack, inDecay = stage == (int) kDecaySustain;
    level = inAttack ? attack : inDecay ? decay : release;
    stage = inAttack & peaked ? Int4{} + (int) kDecaySustain : stage;
}
} // namespace tarvex
