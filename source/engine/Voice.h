#pragma once

#include "engine/Biquad.h"
#include "engine/Envelope.h"
#include "engine/Filter.h"
#include "engine/NoteExpression.h"
#include "engine/Oscillator.h"
#include "sound/KnobTable.h"
#include "sound/Patch.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tarvex
{
/** The engine's per-call values that the voices of one sound read: the sound's knob values, the
    control buffers of the modulation pass (one value per sample of the call; the LFO is the
    sound's own) and the shared oscillator tables. */
struct VoiceBlock
{
    uint32_t sound = 0; // renderVoices renders the voices of this sound only
    const Knobs* knobs = nullptr;
    float sampleRate = 44100.0f;
    OscillatorContext oscillators;
    const float* lfoBuf = nullptr;           // LFO, −1..1
    const float* vibBuf = nullptr;           // 5.3 Hz vibrato sine, −1..1
    const float* pitchBuf = nullptr;         // the whole sound's pitch: bend and master tune, cents
    const float* wheelVibBuf = nullptr;      // wheel / aftertouch vibrato depth, cents
    const float* pressureBuf = nullptr;      // aftertouch 0..1
    ExpressionSmoothing expressionSmoothing; // the voices' own expression, per control update
};

/** What a voice needs to start a note. */
struct VoiceStart
{
    int note = 60;
    float velocity = 0.8f;   // 0..1
    float freq = 440.0f;     // note frequency, Hz
    float glideRatio = 1.0f; // mono legato: previous frequency / this one
    float tuneCents = 0.0f;  // the master tune freq includes
    uint64_t stamp = 0;      // larger is newer
    float glideSeconds = 0.0f;
    float sampleRate = 44100.0f;
    uint64_t patchSerial = 0;  // the patch's serial in the engine's PatchHandOver
    uint32_t sound = 0;        // the engine's current sound
    int channel = 1;           // the MIDI channel of its note-on, 1..16
    NoteExpression expression; // its own expression to start from (at the targets)
};

/** One voice slot of the engine: a note with its own patch reference, oscillator units, two
    cascaded filter stages, optional formant bank and amplitude and filter envelopes.
    States: free (not active) → sounding → releasing (released; fades with releaseTau) → free when
    releaseLeft runs out. */
struct Voice
{
    bool active = false;
    bool released = false;
    int note = 0;
    int channel = 1; // of its note-on: with MPE, the channel whose expression it follows
    uint64_t stamp = 0;
    float freq = 440.0f;
    float tuneCents = 0.0f; // the master tune freq includes: the pitch path adds only its change since
    float velocity = 0.0f;
    float velGain = 1.0f; // 1 − velSens + velSens × velocity
    float velEnv = 0.5f;  // scales the filter-envelope amount
    float keyTime = 1.0f; // scales amplitude decay and release times
    float ampLevel = 0.0f;
    int ampStage = 0;
    float releaseTau = 0.1f;  // seconds
    float releaseLeft = 0.0f; // seconds until the slot is freed, once released
    float filterLevel = 0.0f;
    int filterStage = 0;
    float age = 0.0f; // seconds since the note started
    int unitCount = 0;
    bool mono = false; // every unit sits in the middle: the right channel is a copy of the left
    std::array<Unit, kMaxUnits> units;
    std::array<LayerState, kMaxLayers> layerStates;
    Biquad filterStage1, filterStage2;
    std::array<Biquad, 4> formantBands;
    std::array<float, 4> formantGains{};
    int controlCountdown = 0; // samples until the next pitch and cutoff update
    bool lfoToAmp = false;
    const Patch* voicePatch = nullptr; // owned by the engine's PatchHandOver while the voice is active
    uint64_t patchSerial = 0;
    uint32_t sound = 0; // the sound it plays: its knob values and LFO (Engine::changeSound)

    float pitchMod = 1.0f;     // vibrato, bend and LFO pitch factor of the latest control update
    float pitchCents = 0.0f;   // the offset pitchMod was computed from
    FilterInputs filterInputs; // what the filter stages were last computed from
    float keyFactor = 1.0f;    // filter key tracking: (freq / 261.63)^keyTrack
    NoteExpression expression; // the note's own bend, pressure and timbre; the engine sets their targets

    // What the render calls work out from knobs and times that seldom move, kept from one call
    // (and one note) to the next.
    DecayFactorMemo ampDecayFactor, ampReleaseFactor, filterDecayFactor, filterReleaseFactor;
    FilterShapeMemo filterShape;

    bool sounding() const noexcept { return active && ! released; }

    /** Re-initialises the whole record for a new note of patch and sets up its oscillators. */
    void start(const VoiceStart& s, const Patch& patch, juce::Random& random);

    /** Key released: both envelopes release with a time constant of a quarter of the Release knob
        (scaled by key, within 0.35 … 1.5 ×), and the slot frees after 1.7 × that time. */
    void releaseNormally(float releaseSeconds) noexcept;

    /** Fast fade for panic, mono hand-over, same-note retrigger, stealing and the end of a sound
        two changes old; the filter envelope keeps running. A voice already releasing keeps the
        shorter of its own fade and this one. */
    void forceRelease(float tauSeconds, float leftSeconds) noexcept;

    /** Adds numSamples samples to sumL/sumR (numSamples ≤ the engine's control buffers). Ends the
        voice when its release runs out, or when its amplitude envelope is no longer finite. */
    void render(const VoiceBlock& block, float* sumL, float* sumR, int numSamples) noexcept;

    /** The control update at sample j of the call: pitch factor and filter sections. */
    void updateControl(const VoiceBlock& block, int j, const FilterShape& shape, float keyedCutoff, float envOctaves,
                       float vibFadeSeconds) noexcept;
};

/** How many voices renderVoiceGroup takes at once. */
inline constexpr int kVoicesTogether = 4;

/** Renders up to kVoicesTogether voices as render would one after the other, with the same bits,
    adding each sample's voices in their order; their envelopes and filters run side by side. */
void renderVoiceGroup(const VoiceBlock& block, Voice* const* voices, int count, float* sumL, float* sumR,
                      int numSamples) noexcept;

/** Renders the active voices (with a patch) of the block's sound among slots voices[0..slots),
    four at a time in slot order, into sumL/sumR: the same bits as rendering them one after the
    other. */
void renderVoices(const VoiceBlock& block, Voice* voices, int slots, float* sumL, float* sumR, int numSamples) noexcept;
} // namespace tarvex
