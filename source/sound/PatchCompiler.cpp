/*
 * Compiles a preset object into an immutable Patch. makePatch reads the sound-wide settings group
 * by group, then hands each entry of the layer list to compileLayer, which also fetches a wave
 * table for the kinds that use one. Numbers go through field, which looks up key, default and
 * limits by PatchField and clamps what readNumber finds; names go through string comparisons with
 * a fallback. Missing or odd input thus yields a default rather than an error. The patch is filled
 * while still private to makePatch and becomes const on return.
 */
#include "sound/PatchCompiler.h"

#include "sound/PatchRanges.h"
#include "sound/WaveTable.h"

#include <algorithm>

namespace tarvex
{
namespace
{
// Upper bound on the harmonics taken from a preset, which limits the work and memory one long list
// can cause.
constexpr int kMaxHarmonics = 1024;

// An array fails this test, so a layer whose "env" is a list gets no envelope.
bool isJsonObject(const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

/** A property as getF reads it, kept in double so that a number too large for a float is still
    clamped as a number. */
double readNumber(const juce::var& object, const char* key, double def)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr)
        return def;

    // A key stored as null is present: it reads as 0, not as the default.
    const juce::Identifier name(key);
    if (! o->hasProperty(name))
        return def;
    return (double) o->getProperty(name);
}

/** A patch number from its preset object, held to the range the engine honours. */
float field(const juce::var& object, PatchField f)
{
    // The key is relative to the object passed in, so the caller must pair each field with its own
    // group: keyTrack with the filter object, layerGain with a layer.
    const FieldRange& range = rangeOf(f);
    return range.apply(readNumber(object, range.key, range.defaultValue));
}

Layer compileLayer(const juce::var& y)
{
    using F = PatchField;
    Layer l;
    l.kind = waveFromString(y["type"].toString());
    l.gain = field(y, F::layerGain);
    l.octave = field(y, F::octave);
    l.detune = field(y, F::detune);
    l.spread = field(y, F::spread);
    l.width = field(y, F::width);
    l.unison = (int) field(y, F::unison); // whole units, truncated

    // The object's presence is the switch: an empty one turns the envelope on with every value at
    // its default, while a missing one leaves it off.
    if (const juce::var& env = y["env"]; isJsonObject(env))
    {
        l.hasEnv = true;
        l.envAttack = field(env, F::envAttack);
        l.envDecay = field(env, F::envDecay);
        l.envSustain = field(env, F::envSustain);
    }
    if (const juce::var& pe = y["pe"]; isJsonObject(pe))
    {
        l.hasPitchEnv = true;
        l.pitchEnvAmount = field(pe, F::pitchEnvAmount);
        l.pitchEnvTime = field(pe, F::pitchEnvTime);
    }

    // The numbers from here down to velToIndex are read for every kind of layer, whether or not
    // the kind uses them.
    l.pulseWidth = field(y, F::pulseWidth);
    l.pwmRate = field(y, F::pwmRate);
    l.pwmDepth = field(y, F::pwmDepth);

    l.carrierRatio = field(y, F::carrierRatio);
    l.modRatio = field(y, F::modRatio);
    l.modIndex = field(y, F::modIndex);
    l.indexDecay = field(y, F::indexDecay);
    l.indexSustain = field(y, F::indexSustain);
    l.feedback = field(y, F::feedback);
    l.mod2Ratio = field(y, F::mod2Ratio);
    l.mod2Index = field(y, F::mod2Index);
    l.index2Decay = field(y, F::index2Decay);
    l.index2Sustain = field(y, F::index2Sustain);
    l.keyDecay = field(y, F::layerKeyDecay);
    l.velToIndex = field(y, F::velToIndex);

    const juce::var& wave = y["wave"];
    // Two different fallbacks meet here: a missing or non-text wave gives sine, but an
    // unrecognised name gives saw through waveFromString.
    l.ringWave = wave.isString() ? waveFromString(wave.toString()) : kSine;

    if (l.kind == kHarm)
    {
        // Without a harmonic list the layer has no table and stays silent.
        if (const auto* h = y["h"].getArray())
        {
            // A list of 2000 entries keeps its first 1024; a shorter one keeps its own length.
            std::vector<double> amplitudes((size_t) std::min(h->size(), kMaxHarmonics));
            for (size_t i = 0; i < amplitudes.size(); ++i)
                amplitudes[i] = (double) h->getReference((int) i);
            l.table = WaveCache::get().harmonicTable(amplitudes);
        }
    }
    else if (l.kind == kSync)
    {
        // The ratio serves just to pick the table and is not stored in the layer, so it cannot be
        // read back from the patch.
        l.table = WaveCache::get().syncTable(field(y, F::syncRatio));
    }
    return l;
}
} // namespace

// Unlike field, this applies no limits: the caller gets the stored number as it is and must clamp
// it if a range matters.
float getF(const juce::var& object, const char* key, float def)
{
    return (float) readNumber(object, key, def);
}

int waveFromString(const juce::String& text)
{
    // The position of a name is its OscKind code, so "sine" at index 3 yields kSine. The order
    // must follow the enum. Matching is exact and case-sensitive: "Sine" falls through to saw.
    static const char* const names[]{"sawtooth", "square", "triangle", "sine", "harm",
                                     "sync",     "pulse",  "fm",       "ring", "noise"};
    for (int kind = 0; kind < (int) std::size(names); ++kind)
        if (text == names[kind])
            return kind;
    return kSaw;
}

PatchPtr makePatch(const juce::var& preset)
{
    auto p = std::make_shared<Patch>();
    if (! isJsonObject(preset))
        return p; // the default patch, without layers: a silent sound

    using F = PatchField;
    p->gain = field(preset, F::gain);
    p->velSens = field(preset, F::velSens);
    p->drift = field(preset, F::drift);

    // A missing or non-object group reads as all defaults.
    const juce::var& filter = preset["filter"];
    const juce::var& fenv = preset["fenv"];
    const juce::var& lfo = preset["lfo"];
    const juce::var& fx = preset["fx"];

    const juce::String filterType = filter["type"].toString();
    // A missing or unknown type falls to low-pass, just as an unknown LFO shape below falls to
    // triangle.
    p->filterType = filterType == "bandpass"   ? kFilterBandPass
                    : filterType == "highpass" ? kFilterHighPass
                                               : kFilterLowPass;
    p->keyTrack = field(filter, F::keyTrack);
    p->formant = (bool) filter["formant"];

    p->filterSustain = field(fenv, F::filterSustain);
    p->filterRelease = field(fenv, F::filterRelease);

    const juce::String shape = lfo["shape"].toString();
    p->lfoShape = shape == "sine"       ? kLfoSine
                  : shape == "square"   ? kLfoSquare
                  : shape == "sawtooth" ? kLfoSaw
                  : shape == "sh"       ? kLfoSampleHold
                  : shape == "pump"     ? kLfoPump
                                        : kLfoTriangle;
    p->lfoDelay = field(lfo, F::lfoDelay);
    p->lfoAmp = field(lfo, F::lfoAmp);

    p->delayTime = field(fx, F::delayTime);
    p->delayFeedback = field(fx, F::delayFeedback);
    p->delaySync = field(fx, F::delaySync);
    p->shimmer = field(fx, F::shimmer);
    p->space = (int) field(fx, F::space); // one of the three rooms, truncated

    p->lfoSync = field(lfo, F::lfoSync);
    // The sound-wide key decay, read from the preset itself; each layer has its own, read in
    // compileLayer.
    p->keyDecay = field(preset, F::keyDecay);

    // Without a layer array the patch keeps its other settings but has nothing to play.
    if (const auto* layers = preset["layers"].getArray())
        for (const auto& y : *layers)
        {
            // Tested before compiling, so a ninth layer costs no wave table.
            if (p->layers.size() == (size_t) kMaxLayers)
                break; // layers past the eighth are ignored
            p->layers.push_back(compileLayer(y));
        }

    return p;
}
} // namespace tarvex
