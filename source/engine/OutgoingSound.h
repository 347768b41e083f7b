#pragma once

#include "sound/KnobTable.h"
#include "sound/Patch.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tarvex
{
/** What the voices of a replaced sound go on playing with after a sound change: the knob values as
    they stood at the change, and the sound's own LFO, which runs on as it would have had nothing
    changed (phase, sample-and-hold with its own copy of the engine's random sequence, the smoothed
    Rate frozen at the change, the shape and sync of the sound's patch). The engine keeps two: the
    previous sound, whose notes may be held for as long as the player likes, and the one before it,
    whose voices are ending with the steal release. An outgoing sound costs nothing while none of
    its voices sound. */
struct OutgoingSound
{
    Knobs knobs;
    double lfoPhase = 0.0;
    float sampleHold = 0.0f;
    juce::Random random;    // sample-and-hold draws
    float lfoRateHz = 0.5f; // the smoothed Rate knob at the change; unused when synced
    int lfoShape = kLfoTriangle;
    float lfoSyncBeats = 0.0f; // beats per LFO cycle, 0 for free running
    std::vector<float> lfoBuf; // this call's LFO values, one per sample (sized by Engine::prepare)
};
} // namespace tarvex
