/*
 * Defines the knob and performance-setting tables and the code that moves values between a preset,
 * a host range and the Knobs snapshot. Position ties it together: row i of the knob table, entry i
 * of a value array and entry i of the field list all mean the same knob. A preset value is found
 * through its row's path, stored by index in an array, and later copied by index into the
 * snapshot. Adding, removing or moving a knob therefore means changing the table, the field list
 * and kNumKnobs together.
 */
#include "sound/KnobTable.h"

#include <cmath>

namespace tarvex
{
// Built on the first call and then shared by reference. Columns follow KnobDef: id, path, name,
// min, max, logScale, default, step. The defaults are repeated as the initialisers of Knobs, so a
// changed default has to be changed there too.
const std::vector<KnobDef>& knobDefs()
{
    // One row a knob, laid out by hand.
    // clang-format off
    static const std::vector<KnobDef> table {
        { "cutoff", "filter.cutoff", "Cutoff", 30.0f, 16000.0f, true, 2000.0f, 0.0f },
        { "res", "filter.res", "Resonance", 0.0f, 1.0f, false, 0.15f, 0.0f },
        { "env", "filter.env", "Filter Env", 0.0f, 1.0f, false, 0.4f, 0.0f },
        { "fa", "fenv.a", "Filter Attack", 0.001f, 8.0f, true, 0.01f, 0.0f },
        { "fd", "fenv.d", "Filter Decay", 0.01f, 8.0f, true, 0.6f, 0.0f },
        { "a", "aenv.a", "Attack", 0.001f, 8.0f, true, 0.005f, 0.0f },
        { "d", "aenv.d", "Decay", 0.01f, 8.0f, true, 0.6f, 0.0f },
        { "s", "aenv.s", "Sustain", 0.0f, 1.0f, false, 0.85f, 0.0f },
        { "r", "aenv.r", "Release", 0.01f, 10.0f, true, 0.4f, 0.0f },
        { "rate", "lfo.rate", "LFO Rate", 0.03f, 12.0f, true, 0.5f, 0.0f },
        { "lfilt", "lfo.filter", "LFO > Filter", 0.0f, 1.0f, false, 0.0f, 0.0f },
        { "lpitch", "lfo.toPitch", "LFO > Pitch", 0.0f, 1200.0f, false, 0.0f, 0.0f },
        { "vib", "lfo.pitch", "Vibrato", 0.0f, 40.0f, false, 0.0f, 0.0f },
        { "drive", "fx.drive", "Drive", 0.0f, 1.0f, false, 0.12f, 0.0f },
        { "chorus", "fx.chorus", "Chorus", 0.0f, 1.0f, false, 0.0f, 0.0f },
        { "delay", "fx.delay", "Delay", 0.0f, 1.0f, false, 0.0f, 0.0f },
        { "reverb", "fx.reverb", "Reverb", 0.0f, 1.0f, false, 0.2f, 0.0f },
        { "glide", "glide", "Glide", 0.0f, 1.0f, false, 0.0f, 0.0f },
        { "vol", "", "Volume", 0.0f, 1.0f, false, 0.72f, 0.0f },
        { "arpOn", "arp.on", "Arp On", 0.0f, 1.0f, false, 0.0f, 1.0f },
        { "arpMode", "arp.mode", "Arp Mode", 0.0f, 4.0f, false, 0.0f, 1.0f },
        { "arpRate", "arp.rate", "Arp Rate", 0.0f, 5.0f, false, 3.0f, 1.0f },
        { "arpOct", "arp.oct", "Arp Octaves", 1.0f, 4.0f, false, 1.0f, 1.0f },
        { "arpGate", "arp.gate", "Arp Gate", 0.1f, 1.0f, false, 0.6f, 0.0f },
        { "eqOn", "eq.on", "EQ On", 0.0f, 1.0f, false, 0.0f, 1.0f },
        { "eqLowF", "eq.lowF", "EQ Low Freq", 30.0f, 500.0f, true, 100.0f, 0.0f },
        { "eqLowG", "eq.lowG", "EQ Low Gain", -15.0f, 15.0f, false, 0.0f, 0.0f },
        { "eqLmF", "eq.lmF", "EQ Lo-Mid Freq", 120.0f, 2000.0f, true, 400.0f, 0.0f },
        { "eqLmG", "eq.lmG", "EQ Lo-Mid Gain", -15.0f, 15.0f, false, 0.0f, 0.0f },
        { "eqHmF", "eq.hmF", "EQ Hi-Mid Freq", 800.0f, 9000.0f, true, 2500.0f, 0.0f },
        { "eqHmG", "eq.hmG", "EQ Hi-Mid Gain", -15.0f, 15.0f, false, 0.0f, 0.0f },
        { "eqHiF", "eq.hiF", "EQ High Freq", 2500.0f, 18000.0f, true, 8000.0f, 0.0f },
        { "eqHiG", "eq.hiG", "EQ High Gain", -15.0f, 15.0f, false, 0.0f, 0.0f },
    };
    // clang-format on
    return table;
}

// Columns follow ExtraDef, which has neither a preset path nor a log flag: id, name, min, max,
// default, step. These rows have no entry in kKnobFields, so fillKnobs does not reach them.
const std::vector<ExtraDef>& extraDefs()
{
    static const std::vector<ExtraDef> table{
        {"layerMode", "Layer Mode", 0.0f, 2.0f, 0.0f, 1.0f},    {"splitNote", "Split Point", 24.0f, 96.0f, 60.0f, 1.0f},
        {"bVol", "Sound B Volume", 0.0f, 1.0f, 0.8f, 0.0f},     {"bOct", "Sound B Octave", -2.0f, 2.0f, 0.0f, 1.0f},
        {"atAmt", "Aftertouch Amount", 0.0f, 1.0f, 0.6f, 0.0f}, {"pcOn", "Program Change", 0.0f, 1.0f, 1.0f, 1.0f},
    };
    return table;
}

// Must match the row order of knobDefs: entry 0 is cutoff, 18 is vol and 32 is eqHiG. The compiler
// rejects a surplus entry but not a swapped one, and a forgotten entry leaves a null member
// pointer at the end.
const std::array<float Knobs::*, kNumKnobs> kKnobFields{
    &Knobs::cutoff,  &Knobs::res,    &Knobs::env,     &Knobs::fa,    &Knobs::fd,     &Knobs::a,      &Knobs::d,
    &Knobs::s,       &Knobs::r,      &Knobs::rate,    &Knobs::lfilt, &Knobs::lpitch, &Knobs::vib,    &Knobs::drive,
    &Knobs::chorus,  &Knobs::delay,  &Knobs::reverb,  &Knobs::glide, &Knobs::vol,    &Knobs::arpOn,  &Knobs::arpMode,
    &Knobs::arpRate, &Knobs::arpOct, &Knobs::arpGate, &Knobs::eqOn,  &Knobs::eqLowF, &Knobs::eqLowG, &Knobs::eqLmF,
    &Knobs::eqLmG,   &Knobs::eqHmF,  &Knobs::eqHmG,   &Knobs::eqHiF, &Knobs::eqHiG,
};

// A logarithmic knob maps position p to min × (max / min)^p, so cutoff with 30..16000 gives about
// 693 at p = 0.5. Both limits must be positive and different. The step of such a row is not used.
juce::NormalisableRange<float> makeRange(const KnobDef& knob)
{
    if (! knob.logScale)
        return {knob.min, knob.max, knob.step, 1.0f};

    // The lambdas capture copies of the limits because the returned range outlives this call and
    // may outlive the knob reference.
    const float lo = knob.min, hi = knob.max;
    return {lo, hi, [lo, hi](float, float, float p) { return lo * std::pow(hi / lo, juce::jlimit(0.0f, 1.0f, p)); },
            [lo, hi](float, float, float v) { return std::log(juce::jlimit(lo, hi, v) / lo) / std::log(hi / lo); }};
}

float knobValueFromPatch(const KnobDef& knob, const juce::var& preset)
{
    const juce::String path(knob.path);
    if (path.isEmpty())
        return knob.defaultValue;

    // Descends one path name at a time: "filter.cutoff" takes the filter group, then its cutoff. A
    // missing or non-object link turns the value void, and it stays void for the remaining names.
    juce::var value = preset;
    for (const auto& name : juce::StringArray::fromTokens(path, ".", ""))
        value = value.isObject() ? value.getProperty(juce::Identifier(name), juce::var()) : juce::var();

    // Missing and null both mean "not stored": the knob keeps its default.
    if (value.isVoid() || value.isUndefined())
        return knob.defaultValue;
    // Going through double lets a stored boolean count as a number: true for "arp.on" reads as 1.
    return (float) (double) value;
}

void fillKnobs(Knobs& k, const float* values)
{
    // values must hold at least this many floats; the smaller count keeps the loop inside both the
    // field list and the table.
    const int count = juce::jmin(kNumKnobs, (int) knobDefs().size());
    for (int i = 0; i < count; ++i)
        k.*kKnobFields[(size_t) i] = values[i];
}
} // namespace tarvex
