#pragma once

// The heaviest voice a patch can ask for and the knobs that turn every effect on: what the
// real-time tests play to prove the engine neither allocates nor blocks, and what the engine
// benchmark times. Header-only, so that the benchmarks (which have a main of their own) take it
// without the test support library.

#include "sound/KnobTable.h"
#include "sound/Patch.h"
#include "sound/WaveTable.h"

#include <algorithm>
#include <memory>

namespace tarvex::test
{
/** Oscillator units per voice of worstCasePatch with every layer at its full unison. */
constexpr int kWorstCaseUnits = 32;

/** A patch of `units` oscillator units per voice (at most kWorstCaseUnits) spread over every kind
    with unison, with the per-sample extras a heavy preset uses: PWM, two-modulator FM with
    feedback, a pitch envelope, a layer envelope, the formant bank, tremolo and shimmer, in the
    room `space` (0..2). */
inline std::shared_ptr<Patch> worstCasePatch(int space, int units = kWorstCaseUnits)
{
    struct Part
    {
        int kind, unison;
    };
    const Part full[] = {{kSaw, 7},  {kPulse, 5}, {kFm, 4},    {kHarm, 3},
                         {kSync, 3}, {kRing, 3},  {kNoise, 2}, {kTriangle, 5}};
    auto p = std::make_shared<Patch>();
    int left = units;
    for (const auto& part : full)
    {
        if (left <= 0)
            break;
        Layer l;
        l.kind = part.kind;
        l.unison = std::min(part.unison, left);
        l.spread = 14.0f;
        l.gain = 0.35f;
        left -= l.unison;
        if (l.kind == kPulse)
            l.pwmDepth = 0.3f;
        if (l.kind == kFm)
        {
            l.mod2Ratio = 2.0f;
            l.mod2Index = 1.5f;
            l.feedback = 0.4f;
            l.hasPitchEnv = true;
            l.pitchEnvAmount = 7.0f;
            l.pitchEnvTime = 0.2f;
        }
        if (l.kind == kHarm)
            l.table = WaveCache::get().harmonicTable({1.0, 0.5, 0.33, 0.25, 0.2, 0.16});
        if (l.kind == kSync)
            l.table = WaveCache::get().syncTable(2.37f);
        if (l.kind == kRing)
            l.ringWave = kSquare;
        if (l.kind == kTriangle)
        {
            l.hasEnv = true;
            l.envAttack = 0.05f;
            l.envDecay = 0.4f;
            l.envSustain = 0.3f;
        }
        p->layers.push_back(l);
    }
    p->formant = true;
    p->lfoAmp = 0.3f;
    p->shimmer = 0.4f;
    p->space = space;
    return p;
}

/** Knobs with vibrato, the LFO on the filter, drive, chorus, echo, reverb and the equaliser on. */
inline Knobs everyEffectOn()
{
    Knobs k;
    k.vib = 8.0f;
    k.lfilt = 0.2f;
    k.drive = 0.3f;
    k.chorus = 0.5f;
    k.delay = 0.4f;
    k.reverb = 0.4f;
    k.eqOn = 1.0f;
    k.eqLowG = 3.0f;
    k.eqHmG = -4.0f;
    return k;
}
} // namespace tarvex::test
