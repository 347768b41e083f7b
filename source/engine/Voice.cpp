#include "engine/Voice.h"

#include "engine/Envelope.h"
#include "engine/Filter.h"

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
    stamp = s.stamp;
    voicePatch = &p;
    patchSerial = s.patchSerial;
    freq = s.freq;
    velocity = s.velocity;
    velGain = 1.0f - p.velSens + p.velSens * s.velocity;
    velEnv = 0.5f + 0.5f * s.velocity;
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
    pitchMod = 1.0f;
    pitchCents = 0.0f;
    filterInputs = {}; // a NaN cutoff: the first update computes the sections
    keyFactor = std::pow(s.freq / 261.63f, p.keyTrack);

    filterStage1 = Biquad{};
    filterStage2 = Biquad{};
    formantBands = {};
    formantGains = {};
    if (p.formant)
        setFormantBank(formantBands, formantGains, s.sampleRate);

    const LayerStart layerStart{s.note, s.freq, s.velocity, s.glideRatio, s.glideSeconds, s.sampleRate};
    unitCount = setUpLayers(p, layerStart, random, layerStates.data(), units.data());
}

void Voice::releaseNormally(float releaseSeconds) noexcept
{
    const float v = std::clamp(keyTime, 0.35f, 1.5f) * releaseSeconds;
    released = true;
    releaseTau = std::max(0.25f * v, 0.004f);
    releaseLeft = 1.7f * v + 0.06f;
    ampStage = kRelease;
    filterStage = kRelease;
}

void Voice::forceRelease(float tauSeconds, float leftSeconds) noexcept
{
    released = true;
    ampStage = kRelease;
    releaseTau = tauSeconds;
    releaseLeft = leftSeconds;
}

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
    // Only the Vibrato knob fades in after the patch's LFO delay; wheel, aftertouch and LFO-to-pitch
    // act at once.
    const float fade = std::min(age / vibFadeSeconds, 1.0f);
    const float cents =
        b.bendBuf[j] + b.wheelVibBuf[j] * b.vibBuf[j] + fade * k.vib * b.vibBuf[j] + k.lpitch * b.lfoBuf[j];
    if (cents != pitchCents)
    {
        pitchCents = cents;
        pitchMod = std::exp2(cents / 1200.0f);
    }

    // The LFO moves the cutoff by up to ±1500 cents; full aftertouch opens it by an octave.
    const FilterInputs inputs{keyedCutoff, filterLevel * envOctaves,
                              k.lfilt * 1500.0f * b.lfoBuf[j] + b.pressureBuf[j] * 1200.0f, shape};
    if (! (inputs == filterInputs))
    {
        filterInputs = inputs;
        const float fc = mainCutoff(inputs.keyedCutoff, inputs.envelopeOctaves, inputs.modulationCents);
        setMainFilter(filterStage1, filterStage2, shape, fc, b.sampleRate);
    }
}

void Voice::render(const VoiceBlock& b, float* sumL, float* sumR, int numSamples) noexcept
{
    const Patch& patch = *voicePatch;
    const Knobs& k = *b.knobs;
    const float rate = b.sampleRate, dt = 1.0f / rate;

    const float ampFactor = velGain * patch.gain;
    const float envOctaves = k.env * 7.0f * velEnv;
    const EnvelopeRates amp{EnvelopeRates::attackStepFor(k.a, rate),
                            EnvelopeRates::factor(std::max(k.d * keyTime / 3.0f, 0.01f), rate), k.s,
                            EnvelopeRates::factor(releaseTau, rate)};
    const EnvelopeRates filter{EnvelopeRates::attackStepFor(k.fa, rate),
                               EnvelopeRates::factor(std::max(k.fd / 3.0f, 0.01f), rate), patch.filterSustain,
                               EnvelopeRates::factor(std::max(patch.filterRelease / 4.0f, 0.01f), rate)};
    const FilterShape shape = FilterShape::make(patch.filterType, k.res);
    const float keyedCutoff = keyFactor * k.cutoff;
    const float vibFadeSeconds = patch.lfoDelay + 0.01f;
    const float tremoloHalf = patch.lfoAmp / 2.0f;
    const bool tremolo = lfoToAmp;
    const bool formant = patch.formant;
    const int layerCount = std::min(kMaxLayers, (int) patch.layers.size());

    LayerRun runs[kMaxLayers];
    float ages[kControlInterval];
    float xL[kControlInterval], xR[kControlInterval];

    int pos = 0;
    while (pos < numSamples)
    {
        if (controlCountdown <= 0)
        {
            updateControl(b, pos, shape, keyedCutoff, envOctaves, vibFadeSeconds);
            controlCountdown = kControlInterval;
        }

        // The run goes to the next control update, the end of the call or the end of the release.
        int run = std::min(controlCountdown, numSamples - pos);
        bool ends = false;
        float t = age, left = releaseLeft;
        for (int j = 0; j < run; ++j)
        {
            ages[j] = t;
            t += dt;
            if (released)
            {
                left -= dt;
                if (left <= 0.0f)
                {
                    run = j + 1;
                    ends = true;
                    break;
                }
            }
        }

        runLayers(patch, layerCount, layerStates.data(), ages, pitchMod, run, runs);
        // Whole buffers: a fixed length clears in a few vector stores.
        std::fill(xL, xL + kControlInterval, 0.0f);
        std::fill(xR, xR + kControlInterval, 0.0f);
        renderUnits(patch, b.oscillators, runs, layerCount, units.data(), unitCount, xL, xR, run);

        const float* lfo = b.lfoBuf + pos;
        float* outL = sumL + pos;
        float* outR = sumR + pos;
        // The run works on copies of the envelopes and the main filter: writing through outL and
        // outR could reach the voice's own members, so the compiler would otherwise store every
        // state back to memory at each sample.
        float ampNow = ampLevel, filterNow = filterLevel;
        int ampStageNow = ampStage, filterStageNow = filterStage;
        Biquad stage1 = filterStage1, stage2 = filterStage2;
        for (int j = 0; j < run; ++j)
        {
            stepEnvelope(ampNow, ampStageNow, amp);
            stepEnvelope(filterNow, filterStageNow, filter);

            float inL = xL[j], inR = xR[j];
            if (formant)
            {
                // The bank replaces the signal: four band-passes in parallel, mixed by their gains.
                float fL = 0.0f, fR = 0.0f;
                for (size_t band = 0; band < 4; ++band)
                {
                    fL += formantGains[band] * formantBands[band].stepL(inL);
                    fR += formantGains[band] * formantBands[band].stepR(inR);
                }
                inL = fL;
                inR = fR;
            }
            const float yL = stage2.stepL(stage1.stepL(inL));
            const float yR = stage2.stepR(stage1.stepR(inR));

            float g = ampNow * ampFactor;
            if (tremolo)
                g *= 1.0f - tremoloHalf + tremoloHalf * lfo[j]; // between 1 − lfoAmp and 1
            outL[j] += yL * g;
            outR[j] += yR * g;
        }
        ampLevel = ampNow;
        filterLevel = filterNow;
        ampStage = ampStageNow;
        filterStage = filterStageNow;
        filterStage1 = stage1;
        filterStage2 = stage2;

        age = t;
        releaseLeft = left;
        controlCountdown -= run;
        pos += run;
        if (ends)
        {
            active = false;
            break;
        }
    }

    if (! std::isfinite(ampLevel))
        active = false;
}
} // namespace tarvex
