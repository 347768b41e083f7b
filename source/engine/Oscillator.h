#pragma once

#include "sound/Patch.h"
#include "sound/WaveTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace juce
{
class Random;
}

namespace tarvex
{
constexpr int kMaxUnits = 32;
/** Voice pitch and filter coefficients are refreshed once per this many samples. */
constexpr int kControlInterval = 16;

/** One oscillator instance: a layer plays through 1..8 of these (unison), at most 32 per voice.
    Tuning, pan and level are fixed when the note starts. */
struct Unit
{
    int layer = 0; // patch layer (and LayerState) this unit belongs to
    int kind = kSaw;
    int ringWave = kSine;                         // ring kind: carrier wave code
    double phase = 0.0;                           // main phase, 0..1
    double phase2 = 0.0;                          // FM modulator 1 / ring modulator phase
    double pwmPhase = 0.0;                        // pulse-width LFO phase
    float ratio = 1.0f;                           // detune × drift frequency factor
    float panL = 0.70710678f, panR = 0.70710678f; // equal-power pan gains
    float level = 1.0f;                           // 1 / √unison
    float pwmStep = 0.0f;                         // pulse-width LFO phase step per sample
    float mod2Depth = 0.0f;                       // FM: peak deviation in Hz that modulator 2 applies to modulator 1
    float fb1 = 0.0f, fb2 = 0.0f;                 // FM: last two outputs of modulator 1
    float modIndex = 0.0f;                        // FM: velocity-scaled index, radians
    double phase3 = 0.0;                          // FM modulator 2 phase
    uint32_t noiseState = 1;
};

/** Per-layer state of one voice: the layer's own envelope, its pitch envelope (which also carries
    mono glide) and the FM index envelopes. The exponential returns are kept as running products,
    e.g. pitchDecay = exp(−t / pitchTau), so the sample loop needs no exp. */
struct LayerState
{
    float envLevel = 0.0f;    // layer level including its gain
    float pitchFactor = 1.0f; // current pitch-envelope / glide factor
    float pitchStart = 1.0f;  // factor at note start
    float pitchTau = 0.004f;  // seconds for the return to 1 to fall by 1/e
    bool pitchActive = false;
    float indexEnv1 = 1.0f, indexEnv2 = 1.0f;
    float keyScale = 1.0f; // multiplies the layer's decay times

    float baseFreq = 440.0f;                         // note frequency × 2^octave, Hz
    float envDecayFactor = 0.0f;                     // per-sample pull of the layer envelope towards its sustain
    double pitchDecay = 1.0, pitchDecayStep = 1.0;   // exp(−t / pitchTau) and its per-sample factor
    double index1Decay = 1.0, index1DecayStep = 1.0; // exp(−t / τ1) of the first FM index envelope
    double index2Decay = 1.0, index2DecayStep = 1.0; // exp(−t / τ2) of the second
};

/** Everything setUpLayers needs from the voice being started. */
struct LayerStart
{
    int note = 60;
    float freq = 440.0f; // note frequency, Hz
    float velocity = 0.8f;
    float glideRatio = 1.0f; // start frequency / note frequency; 1 unless mono glide applies
    float glideSeconds = 0.0f;
    float sampleRate = 44100.0f;
};

/** Fills the layer states and units of a voice that is starting; returns the number of units.
    Draws each unit's drift and noise seed from random. Layers past the eighth and units past the
    32nd are not created. */
int setUpLayers(const Patch& patch, const LayerStart& start, juce::Random& random, LayerState* layers, Unit* units);

/** The band (Hz) whose partials the table levels may fill at a sample rate: the Nyquist
    frequency, or beyond it as far as partials fold back above 20 kHz, up to 24 kHz (rates between
    40 and 48 kHz). At 44.1 kHz an oscillator thus plays the same partials as at 48 kHz, instead of
    losing the top octave of them at about one pitch in eight; the few that fold back are out of
    hearing. */
constexpr float tableBand(float sampleRate) noexcept
{
    const float nyquist = 0.5f * sampleRate;
    const float foldsAboveHearing = std::min(24000.0f, sampleRate - 20000.0f);
    return std::max(nyquist, foldsAboveHearing);
}

/** The shared wave tables and rate constants an oscillator pass reads. */
struct OscillatorContext
{
    const BuiltinWaves* waves = nullptr;
    const float* sine = nullptr; // level 0 of the built-in sine: every FM, ring and PWM sine
    float sampleRate = 44100.0f;
    float levelBand = tableBand(44100.0f); // tableBand(sampleRate), worked out once per call
};

/** Per-layer values of the current run of samples (at most one control interval). */
struct LayerRun
{
    float env[kControlInterval];    // layer envelope level incl. gain
    float freq[kControlInterval];   // layer frequency before unit ratios, Hz: moves one way over the run
    float index1[kControlInterval]; // FM index envelopes
    float index2[kControlInterval];
    bool steadyPitch = true; // freq[] is the same at every sample of the run
};

/** Adds the units' stereo output for numSamples (≤ kControlInterval) samples to outL/outR. */
void renderUnits(const Patch& patch, const OscillatorContext& ctx, const LayerRun* layerRuns, int layerCount,
                 Unit* units, int unitCount, float* outL, float* outR, int numSamples);

/** The richest table level whose partials all stay within bandHz (the Nyquist frequency, or
    tableBand for the oscillators) for an oscillator at freqHz: floor(log2(bandHz / max(|f|, 1)))
    clamped to 0..10, taken exactly from the exponent of the headroom (no log2 call). A NaN pitch
    reads level 0. */
inline int tableLevel(float freqHz, float bandHz) noexcept
{
    const float f = std::abs(freqHz);
    const float headroom = bandHz / (f < 1.0f ? 1.0f : f); // a NaN stays NaN
    if (! (headroom >= 2.0f))
        return 0;
    uint32_t bits;
    std::memcpy(&bits, &headroom, sizeof bits);
    const int exponent = (int) ((bits >> 23) & 0xff) - 127;
    return exponent < WaveTable::kNumLevels - 1 ? exponent : WaveTable::kNumLevels - 1;
}

/** Interpolated read of one table level (4097 floats) at any phase from −384 to 100000 cycles:
    the index wraps, so a phase outside 0..1 reads the periodic continuation (the offset keeps the
    position positive, where the int conversion is a floor). Never reads outside the table; a NaN
    or infinite phase reads index 0 and returns a non-finite value, so a blown-up oscillator
    reaches the output's safety check instead of being hidden. */
inline float readLevel(const float* t, double phase) noexcept
{
    constexpr double kOffset = 384.0 * WaveTable::kSize;
    const double x = phase * WaveTable::kSize + kOffset;
    const int whole = (int) x;
    const float frac = (float) (x - whole);
    const int i = whole & (WaveTable::kSize - 1);
    return t[i] + (t[i + 1] - t[i]) * frac;
}

/** frac(x) = x − floor(x) for the phase arithmetic; cheaper than floor, same result. */
inline double wrapPhase(double x) noexcept
{
    const double f = x - (double) (int64_t) x;
    return f < 0.0 ? f + 1.0 : f;
}

/** advancePhase for a step of at least 0 and a phase in 0 … 1 (or NaN): the sum cannot fall
    below 0, so the test for it is left out. */
inline void advancePhaseForward(double& phase, double step) noexcept
{
    phase += step;
    if (phase >= 1.0)
    {
        phase -= 1.0;
        if (phase >= 1.0)
            phase = wrapPhase(phase);
    }
}

/** phase = frac(phase + step). A step of less than a cycle needs at most one subtraction, which
    keeps the int conversion of wrapPhase off the phase's dependency chain. */
inline void advancePhase(double& phase, double step) noexcept
{
    advancePhaseForward(phase, step);
    if (phase < 0.0)
        phase = wrapPhase(phase);
}
} // namespace tarvex
