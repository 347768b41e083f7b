#include "engine/Oscillator.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace tarvex
{
namespace
{
constexpr double kTwoPi = 2.0 * juce::MathConstants<double>::pi;

// Time constant of an exponential decay given as a knob-like time: decays run at a third of the
// stated time, and never faster than the floor.
double decayStep(double seconds, double floorSeconds, double sampleRate)
{
    return std::exp(-1.0 / (std::max(seconds, floorSeconds) * sampleRate));
}
} // namespace

int setUpLayers(const Patch& patch, const LayerStart& start, juce::Random& random, LayerState* layers, Unit* units)
{
    const int layerCount = std::min(kMaxLayers, (int) patch.layers.size());
    const double rate = start.sampleRate;
    int count = 0;

    for (int k = 0; k < layerCount; ++k)
    {
        const Layer& layer = patch.layers[(size_t) k];
        LayerState& ls = layers[k];
        ls = LayerState {};

        ls.envLevel = layer.hasEnv ? 0.0f : layer.gain;
        ls.pitchStart = (layer.hasPitchEnv ? std::exp2(layer.pitchEnvAmount / 12.0f) : 1.0f) * start.glideRatio;
        ls.pitchFactor = ls.pitchStart;
        // A start offset below a hundredth of a hertz is inaudible: skip the envelope.
        ls.pitchActive = std::abs(ls.pitchStart - 1.0f) * start.freq > 0.01f;
        const float returnTime = std::max(start.glideRatio != 1.0f ? start.glideSeconds : 0.0f,
                                          layer.hasPitchEnv ? layer.pitchEnvTime : 0.0f)
                                 / 3.0f;
        ls.pitchTau = returnTime > 0.0f ? returnTime : 0.004f;
        ls.keyScale = std::exp2(layer.keyDecay * (float) (60 - start.note) / 12.0f);

        ls.baseFreq = start.freq * std::exp2(layer.octave);
        ls.envDecayFactor = (float) std::exp(-(1.0 / rate) / std::max(layer.envDecay * ls.keyScale / 3.0f, 0.01f));
        ls.pitchDecayStep = std::exp(-1.0 / ((double) ls.pitchTau * rate));
        ls.index1DecayStep = decayStep(layer.indexDecay * ls.keyScale / 3.0, 0.001, rate);
        ls.index2DecayStep = decayStep(layer.index2Decay * ls.keyScale / 3.0, 0.001, rate);

        const int n = layer.unison;
        for (int l = 0; l < n && count + l < kMaxUnits; ++l)
        {
            Unit& u = units[count + l];
            u = Unit {};
            u.layer = k;
            u.kind = layer.kind;
            u.ringWave = layer.ringWave;

            // Unison units sit evenly from −1 (first) to +1 (last) in detune and pan.
            const float s = n < 2 ? 0.0f : 2.0f * (float) l / (float) (n - 1) - 1.0f;
            const float r = random.nextFloat();
            u.ratio = std::exp2((layer.detune + layer.spread * s + patch.drift * (2.0f * r - 1.0f)) / 1200.0f);

            const float a = std::clamp(s * layer.width, -1.0f, 1.0f);
            const float theta = (a + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
            u.panL = std::cos(theta);
            u.panR = std::sin(theta);

            u.level = 1.0f / std::sqrt((float) n);
            // Each unison unit's width modulation runs 13 % faster than the one before.
            u.pwmStep = (1.0f + 0.13f * (float) l) * layer.pwmRate / start.sampleRate;

            const float q = 1.0f - layer.velToIndex + layer.velToIndex * start.velocity;
            u.modIndex = q * layer.modIndex;
            u.mod2Depth = layer.mod2Ratio * q * layer.mod2Index * std::exp2(layer.octave) * start.freq;
            u.noiseState = (uint32_t) random.nextInt() | 1u;
        }
        if (n >= 1 && count < kMaxUnits)
            count = std::min(kMaxUnits, count + n);
    }
    return count;
}

namespace
{
// Accumulates one unit's output o at sample j, scaled by its layer envelope and pan.
struct UnitMix
{
    float* outL;
    float* outR;
    const float* env;
    float gainL, gainR;

    void add(int j, float o) const
    {
        const float x = o * env[j];
        outL[j] += x * gainL;
        outR[j] += x * gainR;
    }
};

// Band-limited table kinds (saw, square, triangle, harm, sync; also the silent harm/sync without a
// table): one level choice and one interpolated read per sample. With a steady pitch over the
// run the level and phase step are worked out once.
void renderTable(const WaveTable* table, Unit& u, const LayerRun& run, const OscillatorContext& ctx,
                 const UnitMix& mix, int numSamples)
{
    const float halfRate = 0.5f * ctx.sampleRate;
    const double invRate = 1.0 / ctx.sampleRate;
    double phase = u.phase;

    if (table == nullptr)
    {
        for (int j = 0; j < numSamples; ++j)
            phase = wrapPhase(phase + (double) (run.freq[j] * u.ratio) * invRate);
    }
    else if (run.steadyPitch)
    {
        const float fu = run.freq[0] * u.ratio;
        const float* t = table->levels[(size_t) tableLevel(fu, halfRate)].data();
        const double step = (double) fu * invRate;
        for (int j = 0; j < numSamples; ++j)
        {
            mix.add(j, readLevel(t, phase));
            phase += step;
            if (phase >= 1.0 || phase < 0.0)
                phase = wrapPhase(phase);
        }
    }
    else
    {
        for (int j = 0; j < numSamples; ++j)
        {
            const float fu = run.freq[j] * u.ratio;
            mix.add(j, readLevel(table->levels[(size_t) tableLevel(fu, halfRate)].data(), phase));
            phase = wrapPhase(phase + (double) fu * invRate);
        }
    }
    u.phase = phase;
}

// Pulse: the difference of two band-limited sawtooths a width apart is a band-limited pulse of
// that duty cycle with zero mean. The width swings by d around its setting, kept 0.03 from either
// edge.
void renderPulse(const Layer& layer, Unit& u, const LayerRun& run, const OscillatorContext& ctx,
                 const UnitMix& mix, int numSamples)
{
    const float halfRate = 0.5f * ctx.sampleRate;
    const double invRate = 1.0 / ctx.sampleRate;
    const float pw = layer.pulseWidth;
    const float d = std::min({ 0.97f - pw, pw - 0.03f, layer.pwmDepth });
    const float pwmStep = u.pwmStep;
    double phase = u.phase, pwmPhase = u.pwmPhase;

    for (int j = 0; j < numSamples; ++j)
    {
        const float fu = run.freq[j] * u.ratio;
        const float* saw = ctx.waves->saw.levels[(size_t) tableLevel(fu, halfRate)].data();
        const float w = d != 0.0f ? pw + d * readLevel(ctx.sine, pwmPhase) : pw;
        mix.add(j, readLevel(saw, phase) - readLevel(saw, wrapPhase(phase - (double) w)));
        pwmPhase += pwmStep;
        if (pwmPhase >= 1.0)
            pwmPhase -= 1.0;
        phase = wrapPhase(phase + (double) fu * invRate);
    }
    u.phase = phase;
    u.pwmPhase = pwmPhase;
}

// Two-operator phase modulation: modulator 1 (with optional self-feedback, its frequency swept by
// modulator 2) shifts the carrier's phase by m1 × index radians.
void renderFm(const Layer& layer, Unit& u, const LayerRun& run, const OscillatorContext& ctx, const UnitMix& mix,
              int numSamples)
{
    const double invRate = 1.0 / ctx.sampleRate;
    const float* sine = ctx.sine;
    const float modRatio = layer.modRatio, mod2Ratio = layer.mod2Ratio, carrierRatio = layer.carrierRatio;
    const float feedback = layer.feedback * 0.25f;
    const bool hasMod2 = mod2Ratio > 0.0f, hasFeedback = layer.feedback > 0.0f;
    const float indexPerCycle = u.modIndex / (float) kTwoPi;
    double phase = u.phase, phase2 = u.phase2, phase3 = u.phase3;
    float fb1 = u.fb1, fb2 = u.fb2;

    for (int j = 0; j < numSamples; ++j)
    {
        const float fu = run.freq[j] * u.ratio;
        float fm1 = modRatio * fu;
        if (hasMod2)
        {
            const float m2 = readLevel(sine, phase3);
            phase3 = wrapPhase(phase3 + (double) (mod2Ratio * fu) * invRate);
            fm1 += m2 * u.mod2Depth * run.index2[j];
        }
        const double p = hasFeedback ? wrapPhase(phase2 + (double) ((fb1 + fb2) * feedback)) : phase2;
        const float m1 = readLevel(sine, p);
        fb2 = fb1;
        fb1 = m1;
        mix.add(j, readLevel(sine, wrapPhase(phase + (double) (m1 * indexPerCycle * run.index1[j]))));
        phase = wrapPhase(phase + (double) (carrierRatio * fu) * invRate);
        phase2 = wrapPhase(phase2 + (double) fm1 * invRate);
    }
    u.phase = phase;
    u.phase2 = phase2;
    u.phase3 = phase3;
    u.fb1 = fb1;
    u.fb2 = fb2;
}

// Ring: a band-limited carrier times a sine modulator at modRatio × the unit frequency.
void renderRing(const Layer& layer, Unit& u, const LayerRun& run, const OscillatorContext& ctx,
                const UnitMix& mix, int numSamples)
{
    const float halfRate = 0.5f * ctx.sampleRate;
    const double invRate = 1.0 / ctx.sampleRate;
    const WaveTable& carrier = ctx.waves->forKind(u.ringWave);
    const float modRatio = layer.modRatio;
    double phase = u.phase, phase2 = u.phase2;

    for (int j = 0; j < numSamples; ++j)
    {
        const float fu = run.freq[j] * u.ratio;
        const float c = readLevel(carrier.levels[(size_t) tableLevel(fu, halfRate)].data(), phase);
        const float m = readLevel(ctx.sine, phase2);
        phase2 = wrapPhase(phase2 + (double) (modRatio * fu) * invRate);
        mix.add(j, c * m);
        phase = wrapPhase(phase + (double) fu * invRate);
    }
    u.phase = phase;
    u.phase2 = phase2;
}

// Noise: a 32-bit linear congruential generator, uniform in −1..1; no pitch.
void renderNoise(Unit& u, const UnitMix& mix, int numSamples)
{
    uint32_t state = u.noiseState;
    for (int j = 0; j < numSamples; ++j)
    {
        state = state * 1664525u + 1013904223u;
        mix.add(j, (float) (state >> 8) * (1.0f / 8388608.0f) - 1.0f);
    }
    u.noiseState = state;
}

// A kind number outside the table plays silence; its phase still runs.
void advanceSilent(Unit& u, const LayerRun& run, const OscillatorContext& ctx, int numSamples)
{
    const double invRate = 1.0 / ctx.sampleRate;
    for (int j = 0; j < numSamples; ++j)
        u.phase = wrapPhase(u.phase + (double) (run.freq[j] * u.ratio) * invRate);
}
} // namespace

void renderUnits(const Patch& patch, const OscillatorContext& ctx, const LayerRun* layerRuns, int layerCount,
                 Unit* units, int unitCount, float* outL, float* outR, int numSamples)
{
    for (int i = 0; i < unitCount; ++i)
    {
        Unit& u = units[i];
        if (u.layer >= layerCount)
            continue;
        const Layer& layer = patch.layers[(size_t) u.layer];
        const LayerRun& run = layerRuns[u.layer];
        const UnitMix mix { outL, outR, run.env, u.level * u.panL, u.level * u.panR };

        switch (u.kind)
        {
            case kSaw:
                renderTable(&ctx.waves->saw, u, run, ctx, mix, numSamples);
                break;
            case kSquare:
                renderTable(&ctx.waves->square, u, run, ctx, mix, numSamples);
                break;
            case kTriangle:
                renderTable(&ctx.waves->triangle, u, run, ctx, mix, numSamples);
                break;
            case kSine:
            {
                // One harmonic: every level of the sine table is the same, so level 0 serves.
                double phase = u.phase;
                const double invRate = 1.0 / ctx.sampleRate;
                for (int j = 0; j < numSamples; ++j)
                {
                    mix.add(j, readLevel(ctx.sine, phase));
                    phase = wrapPhase(phase + (double) (run.freq[j] * u.ratio) * invRate);
                }
                u.phase = phase;
                break;
            }
            case kHarm:
            case kSync:
                renderTable(layer.table.get(), u, run, ctx, mix, numSamples);
                break;
            case kPulse:
                renderPulse(layer, u, run, ctx, mix, numSamples);
                break;
            case kFm:
                renderFm(layer, u, run, ctx, mix, numSamples);
                break;
            case kRing:
                renderRing(layer, u, run, ctx, mix, numSamples);
                break;
            case kNoise:
                renderNoise(u, mix, numSamples);
                break;
            default:
                advanceSilent(u, run, ctx, numSamples);
                break;
        }
    }
}
} // namespace tarvex
