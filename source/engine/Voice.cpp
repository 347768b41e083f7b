/*
 * Sets up a voice slot for a new note and moves it into release. The start copies the note's
 * values, resets envelopes and filters and builds the oscillator units; the two release calls set
 * only stages, time constant and remaining time, which rendering then runs down from the levels
 * reached.
 */
#include "engine/Voice.h"

#include "engine/Envelope.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace tarvex
{
void Voice::start(const VoiceStart& s, const Patch& p, juce::Random& random)
{
    active = true;
    released = false;
    note = s.note;
    channel = s.channel;
    stamp = s.stamp;
    voicePatch = &p;
    patchSerial = s.patchSerial;
    sound = s.sound;
    freq = s.freq;
    tuneCents = s.tuneCents;
    velocity = s.velocity;
    velGain = 1.0f - p.velSens + p.velSens * s.velocity;
    velEnv = 0.5f + 0.5f * s.velocity;
    // Gives 1 at note 60; with keyDecay 1, note 72 gives 0.5 and note 48 gives 2.
    keyTime = std::exp2(p.keyDecay * (float) (60 - s.note) / 12.0f);
    ampLevel = 0.0f;
    ampStage = kAttack;
    releaseTau = 0.1f;
    releaseLeft = 0.0f;
    filterLevel = 0.0f;
    filterStage = kAttack;
    age = 0.0f;
    controlCountdown = 0;
    lfoToAmp = p.lfoAmp > 0.0f;
    // Must match pitchCents, since updateControl recomputes the factor only when the cents change.
    pitchMod = 1.0f;
    pitchCents = 0.0f;
    filterInputs = {}; // a NaN cutoff: the first update computes the sections
    keyFactor = std::pow(s.freq / 261.63f, p.keyTrack);
    expression = s.expression;

    filterStage1 = Biquad{};
    filterStage2 = Biquad{};
    formantBands = {};
    formantGains = {};
    if (p.formant)
        setFormantBank(formantBands, formantGains, s.sampleRate);

    const LayerStart layerStart{s.note, s.freq, s.velocity, s.glideRatio, s.glideSeconds, s.sampleRate};
    unitCount = setUpLayers(p, layerStart, random, layerStates.data(), units.data());
    mono = std::all_of(units.begin(), units.begin() + unitCount, [](const Unit& u) { return u.panL == u.panR; });
}

void Voice::releaseNormally(float releaseSeconds) noexcept
{
    const float v = std::clamp(keyTime, 0.35f, 1.5f) * releaseSeconds;
    released = true;
    // With v = 1 the time constant is 0.25 s and the slot frees after 1.76 s. With v = 0 the floor
    // keeps the time constant above zero and 0.06 s remain for the fade.
    releaseTau = std::max(0.25f * v, 0.004f);
    releaseLeft = 1.7f * v + 0.06f;
    ampStage = kRelease;
    filterStage = kRelease;
}

void Voice::forceRelease(float tauSeconds, float leftSeconds) noexcept
{
    // A voice already releasing only ever fades faster.
    releaseTau = released ? std::min(releaseTau, tauSeconds) : tauSeconds;
    releaseLeft = released ? std::min(releaseLeft, leftSeconds) : leftSeconds;
    released = true;
    ampStage = kRelease;
}

} // namespace tarvex
