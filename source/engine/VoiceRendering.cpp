#include "engine/Envelope.h"
#include "engine/Filter.h"
#include "engine/VectorTypes.h"
#include "engine/Voice.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
namespace
{
// The layer envelopes, pitch envelopes (with glide) and FM index envelopes over one run of
// samples; ages[j] is the voice age before sample j.
void runLayers(const Patch& patch, int layerCount, LayerState* states, const float* ages, float pitchMod,
               int numSamples, LayerRun* runs) noexcept
{
    for (int k = 0; k < layerCount; ++k)
    {
        const Layer& layer = patch.layers[(size_t) k];
        LayerState& ls = states[k];
        LayerRun& run = runs[k];

        if (layer.hasEnv)
        {
            // Linear rise to the layer gain over the attack, then an exponential glide to sustain.
            const float attack = layer.envAttack, attackDivisor = std::max(layer.envAttack, 0.0001f);
            const float sustain = layer.gain * layer.envSustain;
            float env = ls.envLevel;
            for (int j = 0; j < numSamples; ++j)
            {
                if (attack > ages[j])
                    env = ages[j] / attackDivisor * layer.gain;
                else
                    env = sustain + (env - sustain) * ls.envDecayFactor;
                run.env[j] = env;
            }
            ls.envLevel = env;
        }
        else
        {
            std::fill(run.env, run.env + kControlInterval, ls.envLevel); // whole buffer: a fixed length is cheaper
        }

        const float base = ls.baseFreq * pitchMod;
        if (ls.pitchActive)
        {
            // pitchFactor = 1 + (pitchStart − 1) · exp(−t / pitchTau)
            const float offset = ls.pitchStart - 1.0f;
            double decay = ls.pitchDecay;
            for (int j = 0; j < numSamples; ++j)
            {
                ls.pitchFactor = 1.0f + offset * (float) decay;
                run.freq[j] = base * ls.pitchFactor;
                decay *= ls.pitchDecayStep;
            }
            ls.pitchDecay = decay;
            run.steadyPitch = run.freq[0] == run.freq[numSamples - 1];
            // Once the offset is far below a float step of 1 the factor is exactly 1 for good.
            if (std::abs(offset) * decay < 1.0e-9)
                ls.pitchActive = false;
        }
        else
        {
            ls.pitchFactor = 1.0f;
            std::fill(run.freq, run.freq + kControlInterval, base);
            run.steadyPitch = true;
        }

        if (layer.kind == kFm)
        {
            // index envelope = sustain + (1 − sustain) · exp(−t / τ)
            double d1 = ls.index1Decay, d2 = ls.index2Decay;
            const bool second = layer.mod2Ratio > 0.0f;
            for (int j = 0; j < numSamples; ++j)
            {
                ls.indexEnv1 = layer.indexSustain + (1.0f - layer.indexSustain) * (float) d1;
                run.index1[j] = ls.indexEnv1;
                d1 *= ls.index1DecayStep;
                if (second)
                {
                    ls.indexEnv2 = layer.index2Sustain + (1.0f - layer.index2Sustain) * (float) d2;
                    d2 *= ls.index2DecayStep;
                }
                run.index2[j] = ls.indexEnv2;
            }
            ls.index1Decay = d1;
            ls.index2Decay = d2;
        }
    }
}
} // namespace

void Voice::updateControl(const VoiceBlock& b, int j, const FilterShape& shape, float keyedCutoff, float envOctaves,
                          float vibFadeSeconds) noexcept
{
    const Knobs& k = *b.knobs;
    expression.step(b.expressionSmoothing);
    // Only the Vibrato knob fades in after the patch's LFO delay; wheel, aftertouch and LFO-to-pitch
    // act at once.
    const float fade = std::min(age / vibFadeSeconds, 1.0f);
    const float pressureVibrato = expression.vibratoDepthCents(b.wheelVibBuf[j], b.pressureBuf[j]);
    const float cents = (b.pitchBuf[j] - tuneCents) + expression.bendCents + pressureVibrato * b.vibBuf[j] +
                        fade * k.vib * b.vibBuf[j] + k.lpitch * b.lfoBuf[j];
    if (cents != pitchCents)
    {
        pitchCents = cents;
        pitchMod = std::exp2(cents / 1200.0f);
    }

    // The LFO moves the cutoff by up to ±1500 cents; full aftertouch opens it by an octave, and so
    // does the note's own pressure.
    const FilterInputs inputs{keyedCutoff, filterLevel * envOctaves,
                              k.lfilt * 1500.0f * b.lfoBuf[j] + b.pressureBuf[j] * 1200.0f + expression.filterCents(),
                              shape};
    if (! (inputs == filterInputs))
    {
        filterInputs = inputs;
        const float fc = mainCutoff(inputs.keyedCutoff, inputs.envelopeOctaves, inputs.modulationCents);
        setMainFilter(filterStage1, filterStage2, shape, fc, b.sampleRate);
    }
}

namespace
{
/** One voice's values for a whole render call. */
struct CallValues
{
    EnvelopeRates amp, filter;
    FilterShape shape;
    float ampFactor, envOctaves, keyedCutoff, vibFadeSeconds, tremoloHalf;
    bool tremolo, formant;
    int layerCount;
};

CallValues callValues(Voice& v, const VoiceBlock& b)
{
    const Patch& patch = *v.voicePatch;
    const Knobs& k = *b.knobs;
    const float rate = b.sampleRate;
    CallValues c;
    c.ampFactor = v.velGain * patch.gain;
    c.envOctaves = k.env * 7.0f * v.velEnv;
    c.amp = {EnvelopeRates::attackStepFor(k.a, rate), v.ampDecayFactor(std::max(k.d * v.keyTime / 3.0f, 0.01f), rate),
             k.s, v.ampReleaseFactor(v.releaseTau, rate)};
    c.filter = {EnvelopeRates::attackStepFor(k.fa, rate), v.filterDecayFactor(std::max(k.fd / 3.0f, 0.01f), rate),
                patch.filterSustain, v.filterReleaseFactor(std::max(patch.filterRelease / 4.0f, 0.01f), rate)};
    c.shape = v.filterShape(patch.filterType, k.res);
    c.keyedCutoff = v.keyFactor * k.cutoff;
    c.vibFadeSeconds = patch.lfoDelay + 0.01f;
    c.tremoloHalf = patch.lfoAmp / 2.0f;
    c.tremolo = v.lfoToAmp;
    c.formant = patch.formant;
    c.layerCount = std::min(kMaxLayers, (int) patch.layers.size());
    return c;
}

/** A voice's current run: up to kControlInterval samples between control updates, its oscillator
    output, and where its clocks stand at the run's end. */
struct Run
{
    float xL[kControlInterval], xR[kControlInterval];
    int start = 0, length = 0; // call samples [start, start + length)
    bool ends = false;         // the release runs out at the run's last sample
    float age = 0.0f, releaseLeft = 0.0f;
};

/** Starts the voice's next run at sample pos of the call: the control update when it is due, the
    run's length, the layers' envelopes and pitches and the oscillator units' output. */
void beginRun(Voice& v, const VoiceBlock& b, const CallValues& c, int pos, int numSamples, Run& r)
{
    if (v.controlCountdown <= 0)
    {
        v.updateControl(b, pos, c.shape, c.keyedCutoff, c.envOctaves, c.vibFadeSeconds);
        v.controlCountdown = kControlInterval;
    }

    // The run goes to the next control update, the end of the call or the end of the release.
    const float dt = 1.0f / b.sampleRate;
    int length = std::min(v.controlCountdown, numSamples - pos);
    float ages[kControlInterval];
    float t = v.age, left = v.releaseLeft;
    r.ends = false;
    for (int j = 0; j < length; ++j)
    {
        ages[j] = t;
        t += dt;
        if (v.released)
        {
            left -= dt;
            if (left <= 0.0f)
            {
                length = j + 1;
                r.ends = true;
                break;
            }
        }
    }
    r.start = pos;
    r.length = length;
    r.age = t;
    r.releaseLeft = left;

    const Patch& patch = *v.voicePatch;
    LayerRun runs[kMaxLayers];
    runLayers(patch, c.layerCount, v.layerStates.data(), ages, v.pitchMod, length, runs);
    // Whole buffers: a fixed length clears in a few vector stores.
    std::fill(r.xL, r.xL + kControlInterval, 0.0f);
    std::fill(r.xR, r.xR + kControlInterval, 0.0f);
    renderUnits(patch, b.oscillators, runs, c.layerCount, v.units.data(), v.unitCount, r.xL, r.xR, length);

    if (c.formant)
    {
        // The bank replaces the signal: four band-passes in parallel, mixed by their gains. The
        // bands run in a copy, whose state need not wait on its stores from the sample before.
        auto bands = v.formantBands;
        for (int j = 0; j < length; ++j)
        {
            float fL = 0.0f, fR = 0.0f;
            for (size_t band = 0; band < 4; ++band)
            {
                fL += v.formantGains[band] * bands[band].stepL(r.xL[j]);
                fR += v.formantGains[band] * bands[band].stepR(r.xR[j]);
            }
            r.xL[j] = fL;
            r.xR[j] = fR;
        }
        v.formantBands = bands;
    }
}

/** Up to four voices' envelopes, main filters and gains in the lanes of vectors: lane by lane the
    same operations as one voice alone, so each voice's samples come out with the same bits, while
    the four voices' chains of dependent operations overlap in the processor. */
struct Lanes
{
    Float4 ampLevel{}, filterLevel{};
    Int4 ampStage{}, filterStage{};
    Float4 ampAttack{}, ampDecay{}, ampSustain{}, ampRelease{};
    Float4 filterAttack{}, filterDecay{}, filterSustain{}, filterRelease{};
    Float4 gainFactor{}, tremoloHalf{};
    Int4 tremolo{};
    // The two filter stages: coefficients and states of both channels.
    Float4 b0[2]{}, b1[2]{}, b2[2]{}, a1[2]{}, a2[2]{};
    Float4 z1L[2]{}, z2L[2]{}, z1R[2]{}, z2R[2]{};

    void load(int i, const Voice& v, const CallValues& c)
    {
        ampLevel[i] = v.ampLevel;
        ampStage[i] = v.ampStage;
        filterLevel[i] = v.filterLevel;
        filterStage[i] = v.filterStage;
        ampAttack[i] = c.amp.attackStep;
        ampDecay[i] = c.amp.decayFactor;
        ampSustain[i] = c.amp.sustain;
        ampRelease[i] = c.amp.releaseFactor;
        filterAttack[i] = c.filter.attackStep;
        filterDecay[i] = c.filter.decayFactor;
        filterSustain[i] = c.filter.sustain;
        filterRelease[i] = c.filter.releaseFactor;
        gainFactor[i] = c.ampFactor;
        tremoloHalf[i] = c.tremoloHalf;
        tremolo[i] = c.tremolo ? -1 : 0;
        loadFilters(i, v);
    }

    void loadFilters(int i, const Voice& v)
    {
        const Biquad* stages[2] = {&v.filterStage1, &v.filterStage2};
        for (int s = 0; s < 2; ++s)
        {
            b0[s][i] = stages[s]->b0;
            b1[s][i] = stages[s]->b1;
            b2[s][i] = stages[s]->b2;
            a1[s][i] = stages[s]->a1;
            a2[s][i] = stages[s]->a2;
            z1L[s][i] = stages[s]->z1L;
            z2L[s][i] = stages[s]->z2L;
            z1R[s][i] = stages[s]->z1R;
            z2R[s][i] = stages[s]->z2R;
        }
    }

    /** Lane i back into its voice; with the left channel only (mono), its states stand for both. */
    void store(int i, Voice& v, bool mono) const
    {
        v.ampLevel = ampLevel[i];
        v.ampStage = ampStage[i];
        v.filterLevel = filterLevel[i];
        v.filterStage = filterStage[i];
        Biquad* stages[2] = {&v.filterStage1, &v.filterStage2};
        for (int s = 0; s < 2; ++s)
        {
            stages[s]->z1L = z1L[s][i];
            stages[s]->z2L = z2L[s][i];
            stages[s]->z1R = mono ? z1L[s][i] : z1R[s][i];
            stages[s]->z2R = mono ? z2L[s][i] : z2R[s][i];
        }
    }

    /** A finished voice's lane: no gain, no state, so it only ever adds +0. */
    void silence(int i)
    {
        ampLevel[i] = 0.0f;
        gainFactor[i] = 0.0f;
        for (int s = 0; s < 2; ++s)
            z1L[s][i] = z2L[s][i] = z1R[s][i] = z2R[s][i] = 0.0f;
    }

    /** One sample of the filter stage s on the left channel, and on the right unless mono. */
    template <bool mono>
    void stepStage(int s, Float4& xL, Float4& xR)
    {
        const Float4 yL = b0[s] * xL + z1L[s];
        z1L[s] = b1[s] * xL - a1[s] * yL + z2L[s];
        z2L[s] = b2[s] * xL - a2[s] * yL;
        xL = yL;
        if constexpr (! mono)
        {
            const Float4 yR = b0[s] * xR + z1R[s];
            z1R[s] = b1[s] * xR - a1[s] * yR + z2R[s];
            z2R[s] = b2[s] * xR - a2[s] * yR;
            xR = yR;
        }
    }
};

constexpr int kLanes = kVoicesTogether;

/** Sample k of the first N inputs in the lanes of a vector (the others zero). */
template <int N>
Float4 gather(const float* const* in, int k) noexcept
{
    return Float4{in[0][k], N > 1 ? in[1][k] : 0.0f, N > 2 ? in[2][k] : 0.0f, N > 3 ? in[3][k] : 0.0f};
}

/** Samples [from, to) of the call for N lanes: inL[i] and inR[i] hold lane i's oscillator output
    from sample from on (a finished lane reads zeros and has zero states and gain, so it adds +0,
    which changes no sum that started at +0). With mono, every lane's right channel is its left
    (the same input, states and arithmetic): only the left runs, and both sums take it. */
template <int N, bool mono>
void shapeSegment(Lanes& lanes, const float* const* inL, const float* const* inR, const float* lfo, float* sumL,
                  float* sumR, int from, int to) noexcept
{
    for (int j = from, k = 0; j < to; ++j, ++k)
    {
        stepEnvelopes(lanes.ampLevel, lanes.ampStage, lanes.ampAttack, lanes.ampDecay, lanes.ampSustain,
                      lanes.ampRelease);
        stepEnvelopes(lanes.filterLevel, lanes.filterStage, lanes.filterAttack, lanes.filterDecay, lanes.filterSustain,
                      lanes.filterRelease);
        Float4 xL = gather<N>(inL, k), xR{};
        if constexpr (! mono)
            xR = gather<N>(inR, k);
        lanes.stepStage<mono>(0, xL, xR);
        lanes.stepStage<mono>(1, xL, xR);

        Float4 g = lanes.ampLevel * lanes.gainFactor;
        const Float4 trembling = g * (1.0f - lanes.tremoloHalf + lanes.tremoloHalf * lfo[j]);
        g = lanes.tremolo != 0 ? trembling : g; // between 1 − lfoAmp and 1
        const Float4 outL = xL * g, outR = mono ? outL : xR * g;
        // Voices add in their order, as they would one after the other.
        float mixL = sumL[j], mixR = sumR[j];
        mixL += outL[0];
        mixR += outR[0];
        if constexpr (N > 1)
        {
            mixL += outL[1];
            mixR += outR[1];
        }
        if constexpr (N > 2)
        {
            mixL += outL[2];
            mixR += outR[2];
        }
        if constexpr (N > 3)
        {
            mixL += outL[3];
            mixR += outR[3];
        }
        sumL[j] = mixL;
        sumR[j] = mixR;
    }
}
template <bool mono>
void shapeSegment(int lanes, Lanes& state, const float* const* inL, const float* const* inR, const float* lfo,
                  float* sumL, float* sumR, int from, int to) noexcept
{
    switch (lanes)
    {
    case 1:
        shapeSegment<1, mono>(state, inL, inR, lfo, sumL, sumR, from, to);
        break;
    case 2:
        shapeSegment<2, mono>(state, inL, inR, lfo, sumL, sumR, from, to);
        break;
    case 3:
        shapeSegment<3, mono>(state, inL, inR, lfo, sumL, sumR, from, to);
        break;
    default:
        shapeSegment<4, mono>(state, inL, inR, lfo, sumL, sumR, from, to);
        break;
    }
}
} // namespace

void renderVoiceGroup(const VoiceBlock& b, Voice* const* voices, int count, float* sumL, float* sumR,
                      int numSamples) noexcept
{
    count = std::min(count, kLanes);
    CallValues values[kLanes];
    Run runs[kLanes];
    Lanes lanes;
    bool live[kLanes] = {};
    static constexpr float kSilence[kControlInterval] = {};
    const bool mono = std::all_of(voices, voices + count, [](const Voice* v) { return v->mono; });
    for (int i = 0; i < count; ++i)
    {
        values[i] = callValues(*voices[i], b);
        beginRun(*voices[i], b, values[i], 0, numSamples, runs[i]);
        lanes.load(i, *voices[i], values[i]);
        live[i] = true;
    }

    for (int pos = 0; pos < numSamples;)
    {
        // The samples up to the next end of a run (at most kControlInterval): every live lane goes
        // on without a control update. Once every voice has ended there is nothing more to add.
        if (std::none_of(live, live + count, [](bool l) { return l; }))
            break;
        int until = numSamples;
        const float *inL[kLanes], *inR[kLanes];
        for (int i = 0; i < count; ++i)
        {
            inL[i] = live[i] ? runs[i].xL + (pos - runs[i].start) : kSilence;
            inR[i] = live[i] ? runs[i].xR + (pos - runs[i].start) : kSilence;
            if (live[i])
                until = std::min(until, runs[i].start + runs[i].length);
        }
        if (mono)
            shapeSegment<true>(count, lanes, inL, inR, b.lfoBuf, sumL, sumR, pos, until);
        else
            shapeSegment<false>(count, lanes, inL, inR, b.lfoBuf, sumL, sumR, pos, until);
        pos = until;

        for (int i = 0; i < count; ++i)
        {
            if (! live[i] || runs[i].start + runs[i].length != pos)
                continue;
            Voice& v = *voices[i];
            lanes.store(i, v, mono);
            v.age = runs[i].age;
            v.releaseLeft = runs[i].releaseLeft;
            v.controlCountdown -= runs[i].length;
            if (runs[i].ends)
            {
                v.active = false;
                live[i] = false;
                lanes.silence(i);
                continue;
            }
            if (pos < numSamples)
            {
                beginRun(v, b, values[i], pos, numSamples, runs[i]);
                lanes.loadFilters(i, v);
            }
        }
    }

    for (int i = 0; i < count; ++i)
        if (! std::isfinite(voices[i]->ampLevel))
            voices[i]->active = false;
}

void renderVoices(const VoiceBlock& b, Voice* voices, int slots, float* sumL, float* sumR, int numSamples) noexcept
{
    Voice* group[kVoicesTogether];
    int grouped = 0;
    for (int i = 0; i < slots; ++i)
    {
        if (! voices[i].active || voices[i].voicePatch == nullptr || voices[i].sound != b.sound)
            continue;
        group[grouped++] = &voices[i];
        if (grouped == kVoicesTogether)
        {
            renderVoiceGroup(b, group, grouped, sumL, sumR, numSamples);
            grouped = 0;
        }
    }
    if (grouped > 0)
        renderVoiceGroup(b, group, grouped, sumL, sumR, numSamples);
}

void Voice::render(const VoiceBlock& b, float* sumL, float* sumR, int numSamples) noexcept
{
    Voice* self = this;
    renderVoiceGroup(b, &self, 1, sumL, sumR, numSamples);
}
} // namespace tarvex
