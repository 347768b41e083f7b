#pragma once

#include <memory>
#include <vector>

namespace tarvex
{
struct WaveTable;

/** Layers a patch carries at most; a preset's layers past these are ignored. */
constexpr int kMaxLayers = 8;

/** Kind codes of an oscillator layer, shared by `Layer::kind` and `Layer::ringWave`. */
enum OscKind
{
    kSaw = 0,
    kSquare = 1,
    kTriangle = 2,
    kSine = 3,
    kHarm = 4,
    kSync = 5,
    kPulse = 6,
    kFm = 7,
    kRing = 8,
    kNoise = 9
};

/** Responses of the main filter, as `Patch::filterType` numbers them. */
enum FilterType
{
    kFilterLowPass = 0,
    kFilterBandPass = 1,
    kFilterHighPass = 2
};

/** LFO shapes as `Patch::lfoShape` numbers them; any other number plays the triangle. */
enum LfoShape
{
    kLfoTriangle = 0,
    kLfoSine = 1,
    kLfoSquare = 2,
    kLfoSaw = 3,
    kLfoSampleHold = 4,
    kLfoPump = 5
};

/** One oscillator layer of a compiled sound. Built only by makePatch; never changed afterwards. */
struct Layer
{
    int kind = kSaw;
    float gain = 1.0f;      // layer level, also the peak of the layer envelope
    float octave = 0.0f;    // frequency × 2^octave
    float detune = 0.0f;    // cents, added to every unison unit
    float spread = 0.0f;    // unison detune spread, cents
    float width = 0.6f;     // stereo spread of the unison units, 0..1
    int unison = 1;         // 1..8 units
    bool hasEnv = false;    // own attack/decay/sustain envelope
    float envAttack = 0.0f; // seconds
    float envDecay = 0.0f;  // seconds
    float envSustain = 1.0f;
    bool hasPitchEnv = false;
    float pitchEnvAmount = 0.0f; // start offset, semitones
    float pitchEnvTime = 0.0f;   // seconds
    float pulseWidth = 0.5f;     // 0.05..0.95
    float pwmRate = 0.5f;        // Hz
    float pwmDepth = 0.0f;
    float carrierRatio = 1.0f;
    float modRatio = 1.0f;
    float modIndex = 1.0f;
    float indexDecay = 0.5f; // seconds
    float indexSustain = 0.15f;
    float feedback = 0.0f;  // 0..1
    float mod2Ratio = 0.0f; // second modulator active when > 0
    float mod2Index = 0.0f;
    float index2Decay = 0.3f; // seconds
    float index2Sustain = 0.0f;
    float keyDecay = 0.0f;                  // decay × 2^(kd × (60 − note) / 12)
    float velToIndex = 0.65f;               // 0..1
    int ringWave = kSine;                   // carrier of the ring kind: 0..2 saw, square, triangle; else sine
    std::shared_ptr<const WaveTable> table; // harm and sync kinds only
};

/** The compiled, immutable description of one sound: everything a voice or the effects need
    that is not a host parameter. Shared between threads as std::shared_ptr<const Patch>. */
struct Patch
{
    float gain = 1.0f;
    std::vector<Layer> layers; // at most kMaxLayers, in preset order
    int filterType = 0;        // FilterType: 0 low-pass, 1 band-pass, 2 high-pass
    float keyTrack = 0.5f;     // cutoff × (note Hz / 261.63)^keyTrack
    bool formant = false;
    float filterSustain = 0.4f;
    float filterRelease = 0.5f; // seconds
    int lfoShape = 0;           // LfoShape: 0 tri, 1 sine, 2 square, 3 saw, 4 sample-and-hold, 5 pump
    float lfoDelay = 0.0f;      // vibrato fade-in, seconds
    float lfoAmp = 0.0f;        // tremolo depth 0..1
    float delayTime = 0.375f;   // seconds, when delaySync is 0
    float delayFeedback = 0.35f;
    float delaySync = 0.0f; // > 0: delay time in beats
    float lfoSync = 0.0f;   // > 0: LFO period in beats, locked to the host
    float shimmer = 0.0f;   // 0..1
    int space = 1;          // generated room 0..2
    float keyDecay = 0.0f;  // time × 2^(keyDecay × (60 − note) / 12)
    float velSens = 0.55f;  // level × (1 − velSens + velSens × velocity)
    float drift = 2.5f;     // ± cents per oscillator unit, fixed for the note
};

using PatchPtr = std::shared_ptr<const Patch>;
} // namespace tarvex
