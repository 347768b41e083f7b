#include "sound/PatchCompiler.h"

#include "engine/WaveTable.h"

#include <algorithm>

namespace tarvex
{
namespace
{
constexpr size_t kMaxLayers = 8;
constexpr int kMaxUnison = 8;
constexpr int kMaxHarmonics = 1024;

// Out-of-range values are pulled to the nearest end; a value that is not a number takes the low end.
float clampTo(float v, float lo, float hi)
{
    return v > lo ? std::min(v, hi) : lo;
}

bool isJsonObject(const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

Layer compileLayer(const juce::var& y)
{
    Layer l;
    l.kind = waveFromString(y["type"].toString());
    l.gain = getF(y, "gain", 1.0f);
    l.octave = getF(y, "oct", 0.0f);
    l.detune = getF(y, "det", 0.0f);
    l.spread = getF(y, "spread", 0.0f);
    l.width = getF(y, "width", 0.6f);

    // Whole units only, 1..8.
    const float uni = getF(y, "uni", 1.0f);
    l.unison = uni >= kMaxUnison ? kMaxUnison : uni >= 2.0f ? (int) uni : 1;

    if (const juce::var& env = y["env"]; isJsonObject(env))
    {
        l.hasEnv = true;
        l.envAttack = getF(env, "a", 0.0f);
        l.envDecay = getF(env, "d", 0.0f);
        l.envSustain = getF(env, "s", 1.0f);
    }
    if (const juce::var& pe = y["pe"]; isJsonObject(pe))
    {
        l.hasPitchEnv = true;
        l.pitchEnvAmount = getF(pe, "amt", 0.0f);
        l.pitchEnvTime = getF(pe, "time", 0.0f);
    }

    l.pulseWidth = clampTo(getF(y, "pw", 0.5f), 0.05f, 0.95f);
    l.pwmRate = getF(y, "pwmRate", 0.5f);
    l.pwmDepth = getF(y, "pwmDepth", 0.0f);

    l.carrierRatio = getF(y, "cr", 1.0f);
    l.modRatio = getF(y, "mr", 1.0f);
    l.modIndex = getF(y, "idx", 1.0f);
    l.indexDecay = getF(y, "idec", 0.5f);
    l.indexSustain = getF(y, "isus", 0.15f);
    l.feedback = clampTo(getF(y, "fb", 0.0f), 0.0f, 1.0f);
    l.mod2Ratio = getF(y, "mr2", 0.0f);
    l.mod2Index = getF(y, "idx2", 0.0f);
    l.index2Decay = getF(y, "idec2", 0.3f);
    l.index2Sustain = getF(y, "isus2", 0.0f);
    l.keyDecay = getF(y, "kd", 0.0f);
    l.velToIndex = clampTo(getF(y, "vs", 0.65f), 0.0f, 1.0f);

    const juce::var& wave = y["wave"];
    l.ringWave = wave.isString() ? waveFromString(wave.toString()) : kSine;

    if (l.kind == kHarm)
    {
        // Without a harmonic list the layer has no table and stays silent.
        if (const auto* h = y["h"].getArray())
        {
            std::vector<double> amplitudes((size_t) std::min(h->size(), kMaxHarmonics));
            for (size_t i = 0; i < amplitudes.size(); ++i)
                amplitudes[i] = (double) h->getReference((int) i);
            l.table = WaveCache::get().harmonicTable(amplitudes);
        }
    }
    else if (l.kind == kSync)
    {
        l.table = WaveCache::get().syncTable(getF(y, "sr", 2.0f));
    }
    return l;
}
} // namespace

float getF(const juce::var& object, const char* key, float def)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr)
        return def;

    // A key stored as null is present: it reads as 0, not as the default.
    const juce::Identifier name(key);
    if (! o->hasProperty(name))
        return def;
    return (float) (double) o->getProperty(name);
}

int waveFromString(const juce::String& text)
{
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

    p->gain = getF(preset, "gain", 1.0f);
    p->velSens = getF(preset, "vel", 0.55f);
    p->drift = getF(preset, "drift", 2.5f);

    // A missing or non-object group reads as all defaults.
    const juce::var& filter = preset["filter"];
    const juce::var& fenv = preset["fenv"];
    const juce::var& lfo = preset["lfo"];
    const juce::var& fx = preset["fx"];

    const juce::String filterType = filter["type"].toString();
    p->filterType = filterType == "bandpass" ? 1 : filterType == "highpass" ? 2 : 0;
    p->keyTrack = getF(filter, "key", 0.5f);
    p->formant = (bool) filter["formant"];

    p->filterSustain = getF(fenv, "s", 0.4f);
    p->filterRelease = getF(fenv, "r", 0.5f);

    const juce::String shape = lfo["shape"].toString();
    p->lfoShape = shape == "sine"       ? 1
                  : shape == "square"   ? 2
                  : shape == "sawtooth" ? 3
                  : shape == "sh"       ? 4
                  : shape == "pump"     ? 5
                                        : 0;
    p->lfoDelay = getF(lfo, "delay", 0.0f);
    p->lfoAmp = getF(lfo, "amp", 0.0f);

    p->delayTime = getF(fx, "dtime", 0.375f);
    p->delayFeedback = getF(fx, "dfb", 0.35f);
    p->delaySync = getF(fx, "dsync", 0.0f);
    p->shimmer = clampTo(getF(fx, "shimmer", 0.0f), 0.0f, 1.0f);

    // One of the three rooms: the stored number truncated toward zero, then held to 0..2.
    const float space = getF(fx, "space", 1.0f);
    p->space = space >= 2.0f ? 2 : space >= 1.0f ? 1 : 0;

    p->lfoSync = getF(lfo, "sync", 0.0f);
    p->keyDecay = getF(preset, "keyDecay", 0.0f);

    if (const auto* layers = preset["layers"].getArray())
        for (const auto& y : *layers)
        {
            if (p->layers.size() == kMaxLayers)
                break; // layers past the eighth are ignored
            p->layers.push_back(compileLayer(y));
        }

    return p;
}
} // namespace tarvex
