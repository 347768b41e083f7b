#pragma once

#include <array>
#include <juce_core/juce_core.h>
#include <vector>

namespace tarvex
{
/** One continuously adjustable setting: a host parameter, the preset key it is stored under and
    its range. The table order is also the order of Knobs and of every per-knob array. */
struct KnobDef
{
    const char* id;   // host parameter ID, and the knob's name in every message and file
    const char* path; // dotted preset path ("filter.cutoff"); empty when presets do not carry it
    const char* name; // display name given to the host
    float min, max;
    bool logScale;
    float defaultValue;
    float step; // snapping interval of a linear range; 0 = continuous
};

/** A performance setting that is a host parameter but is not stored in presets. */
struct ExtraDef
{
    const char* id;
    const char* name;
    float min, max;
    float defaultValue;
    float step;
};

constexpr int kNumKnobs = 33;

/** The 33 knobs, in their fixed order. */
const std::vector<KnobDef>& knobDefs();

/** The six performance settings: layer mode, split point, sound B volume and octave,
    aftertouch amount and program change. */
const std::vector<ExtraDef>& extraDefs();

/** The values of the "layerMode" setting: sound A alone, sounds A and B layered on every key, or
    split at the split point (the keys below it play sound B). */
enum LayerMode
{
    kLayerOff = 0,
    kLayerBoth = 1,
    kLayerSplit = 2
};

/** The per-block snapshot of every knob plus the mono switch and the host's tempo and position. */
struct Knobs
{
    float cutoff = 2000.0f, res = 0.15f, env = 0.4f, fa = 0.01f, fd = 0.6f;
    float a = 0.005f, d = 0.6f, s = 0.85f, r = 0.4f;
    float rate = 0.5f, lfilt = 0.0f, lpitch = 0.0f, vib = 0.0f;
    float drive = 0.12f, chorus = 0.0f, delay = 0.0f, reverb = 0.2f, glide = 0.0f, vol = 0.72f;
    float arpOn = 0.0f, arpMode = 0.0f, arpRate = 3.0f, arpOct = 1.0f, arpGate = 0.6f;
    float eqOn = 0.0f, eqLowF = 100.0f, eqLowG = 0.0f, eqLmF = 400.0f, eqLmG = 0.0f;
    float eqHmF = 2500.0f, eqHmG = 0.0f, eqHiF = 8000.0f, eqHiG = 0.0f;
    bool mono = false;
    double bpm = 120.0;
    double ppq = 0.0;     // host position in quarter notes
    bool playing = false; // host transport running
};

/** The knob fields of Knobs in table order, for code that walks the table by index. */
extern const std::array<float Knobs::*, kNumKnobs> kKnobFields;

/** The host-parameter range of a knob: linear with its step, or logarithmic (geometric midpoint). */
juce::NormalisableRange<float> makeRange(const KnobDef& knob);

/** The value a merged preset gives a knob: the stored value (not clamped), or the knob's default
    when the preset lacks it or stores null. */
float knobValueFromPatch(const KnobDef& knob, const juce::var& preset);

/** Copies values[0..32] into the knob fields of a snapshot; mono, tempo and position stay. */
void fillKnobs(Knobs& k, const float* values);
} // namespace tarvex
