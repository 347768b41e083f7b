#include "engine/Oscillator.h"

#include "engine/OnePole.h"
#include "engine/VectorTypes.h"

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
    return onePoleDecay(std::max(seconds, floorSeconds), sampleRate);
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
        ls = LayerState{};

        ls.envLevel = layer.hasEnv ? 0.0f : layer.gain;
        ls.pitchStart = (layer.hasPitchEnv ? std::exp2(layer.pitchEnvAmount / 12.0f) : 1.0f) * start.glideRatio;
        ls.pitchFactor = ls.pitchStart;
        // A start offset below a hundredth of a hertz is inaudible: skip the envelope.
        ls.pitchActive = std::abs(ls.pitchStart - 1.0f) * start.freq > 0.01f;
        const float returnTime = std::max(start.glideRatio != 1.0f ? start.glideSeconds : 0.0f,
                                          layer.hasPitchEnv ? layer.pitchEnvTime : 0.0f) /
                                 3.0f;
        ls.pitchTau = returnTime > 0.0f ? returnTime : 0.004f;
        ls.keyScale = std::exp2(layer.keyDecay * (float) (60 - start.note) / 12.0f);

        ls.baseFreq = start.freq * std::exp2(layer.octave);
        ls.envDecayFactor = (float) onePoleDecay(std::max(layer.envDecay * ls.keyScale / 3.0f, 0.01f), rate);
        ls.pitchDecayStep = onePoleDecay(ls.pitchTau, rate);
        ls.index1DecayStep = decayStep(layer.indexDecay * ls.keyScale / 3.0, 0.001, rate);
        ls.index2DecayStep = decayStep(layer.index2Decay * ls.keyScale / 3.0, 0.001, rate);

        const int n = layer.unison;
        for (int l = 0; l < n && count + l < kMaxUnits; ++l)
        {
            Unit& u = units[count + l];
            u = Unit{};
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
// Where a unit's kind loop leaves its raw output: sample j of the run at out[j].
struct UnitMix
{
    float* out;

    void add(int j, float o) const { out[j] = o; }
};

// Adds a unit's run to the voice, scaled by its layer envelope and pan: four samples a step, with
// the same arithmetic per sample as one at a time.
__attribute__((always_inline)) inline void mixUnit(const float* wave, const float* env, float gainL, float gainR,
                                                   float* outL, float* outR, int numSamples)
{
    int j = 0;
    for (; j + 4 <= numSamples; j += 4)
    {
        Float4 w, e, l, r;
        std::memcpy(&w, wave + j, sizeof w);
        std::memcpy(&e, env + j, sizeof e);
        std::memcpy(&l, outL + j, sizeof l);
        std::memcpy(&r, outR + j, sizeof r);
        const Float4 x = w * e;
        l += x * gainL;
        r += x * gainR;
        std::memcpy(outL + j, &l, sizeof l);
        std::memcpy(outR + j, &r, sizeof r);
    }
    for (; j < numSamples; ++j)
    {
        const float x = wave[j] * env[j];
        outL[j] += x * gainL;
        outR[j] += x * gainR;
    }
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

// The unit's frequency at sample j of the run, and what follows from it. With a steady pitch
// over the run (no pitch envelope or glide moving) the level choice and phase steps are worked out
// once, otherwise the steps per sample, and the level too when the run crosses from one to the next.
struct UnitPitch
{
    const float* freq;
    float ratio, levelBand;
    double invRate;

    float hz(int j) const { return freq[j] * ratio; }
    int level(int j) const { return tableLevel(hz(j), levelBand); }

    // True when every sample of the run picks the level of its first: the frequency moves one way
    // over a run (see LayerRun), so when both ends lie on one side of zero and pick one level,
    // every sample between them does.
    bool oneLevel(int numSamples) const
    {
        const float first = hz(0), last = hz(numSamples - 1);
        const bool oneSide = (first >= 0.0f && last >= 0.0f) || (first <= 0.0f && last <= 0.0f);
        return oneSide && level(0) == level(numSamples - 1);
    }
    double step(int j, float multiple = 1.0f) const { return (double) (multiple * hz(j)) * invRate; }
};

// Band-limited table kinds (saw, square, triangle, sine, harm, sync; also the silent harm/sync
// without a table): one interpolated read per sample.
template <bool steady>
void renderTable(const WaveTable* table, Unit& u, const UnitPitch& pitch, const UnitMix& mix, int numSamples)
{
    double phase = u.phase;
    if (table == nullptr)
    {
        for (int j = 0; j < numSamples; ++j)
            advancePhase(phase, pitch.step(j));
    }
    else if (steady && pitch.step(0) >= 0.0)
    {
        // The usual run: a steady pitch at or above 0 Hz, whose phase only ever moves forward.
        const float* t = table->levels[(size_t) pitch.level(0)].data();
        const double step0 = pitch.step(0);
        for (int j = 0; j < numSamples; ++j)
        {
            mix.add(j, readLevel(t, phase));
            advancePhaseForward(phase, step0);
        }
    }
    else
    {
        const float* t = table->levels[(size_t) pitch.level(0)].data();
        const double step0 = pitch.step(0);
        const bool perSampleLevel = ! steady && ! pitch.oneLevel(numSamples);
        for (int j = 0; j < numSamples; ++j)
        {
            if (perSampleLevel)
                t = table->levels[(size_t) pitch.level(j)].data();
            mix.add(j, readLevel(t, phase));
            advancePhase(phase, steady ? step0 : pitch.step(j));
        }
    }
    u.phase = phase;
}

// Pulse: the difference of two band-limited sawtooths a width apart is a band-limited pulse of
// that duty cycle with zero mean. The width swings by d around its setting, kept 0.03 from either
// edge. (readLevel wraps, so phase − w needs no frac.)
template <bool steady>
void renderPulse(const Layer& layer, Unit& u, const UnitPitch& pitch, const OscillatorContext& ctx, const UnitMix& mix,
                 int numSamples)
{
    const float pw = layer.pulseWidth;
    const float d = std::min({0.97f - pw, pw - 0.03f, layer.pwmDepth});
    const bool modulated = d != 0.0f;
    const double pwmStep = u.pwmStep;
    const WaveTable& sawTable = ctx.waves->saw;
    const float* saw = sawTable.levels[(size_t) pitch.level(0)].data();
    const double step0 = pitch.step(0);
    double phase = u.phase, pwmPhase = u.pwmPhase;
    const bool perSampleLevel = ! steady && ! pitch.oneLevel(numSamples);

    for (int j = 0; j < numSamples; ++j)
    {
        if (perSampleLevel)
            saw = sawTable.levels[(size_t) pitch.level(j)].data();
        const float w = modulated ? pw + d * readLevel(ctx.sine, pwmPhase) : pw;
        mix.add(j, readLevel(saw, phase) - readLevel(saw, phase - (double) w));
        pwmPhase += pwmStep;
        if (pwmPhase >= 1.0)
            pwmPhase -= 1.0;
        advancePhase(phase, steady ? step0 : pitch.step(j));
    }
    u.phase = phase;
    u.pwmPhase = pwmPhase;
}

// Two-operator phase modulation: modulator 1 (with optional self-feedback, its frequency swept by
// modulator 2) shifts the carrier's phase by m1 × index radians.
template <bool steady, bool hasMod2, bool hasFeedback>
void renderFm(const Layer& layer, Unit& u, const UnitPitch& pitch, const LayerRun& run, const OscillatorContext& ctx,
              const UnitMix& mix, int numSamples)
{
    const float* sine = ctx.sine;
    const float modRatio = layer.modRatio, mod2Ratio = layer.mod2Ratio, carrierRatio = layer.carrierRatio;
    const float feedback = layer.feedback * 0.25f;
    const float indexPerCycle = u.modIndex / (float) kTwoPi;
    const float mod2Depth = u.mod2Depth;
    const double carrierStep0 = pitch.step(0, carrierRatio), mod2Step0 = pitch.step(0, mod2Ratio);
    const float fm0 = modRatio * pitch.hz(0);
    double phase = u.phase, phase2 = u.phase2, phase3 = u.phase3;
    float fb1 = u.fb1, fb2 = u.fb2;

    for (int j = 0; j < numSamples; ++j)
    {
        float fm1 = steady ? fm0 : modRatio * pitch.hz(j);
        if constexpr (hasMod2)
        {
            const float m2 = readLevel(sine, phase3);
            advancePhase(phase3, steady ? mod2Step0 : pitch.step(j, mod2Ratio));
            fm1 += m2 * mod2Depth * run.index2[j];
        }
        const float m1 = readLevel(sine, hasFeedback ? phase2 + (double) ((fb1 + fb2) * feedback) : phase2);
        if constexpr (hasFeedback)
        {
            fb2 = fb1;
            fb1 = m1;
        }
        mix.add(j, readLevel(sine, phase + (double) (m1 * indexPerCycle * run.index1[j])));
        advancePhase(phase, steady ? carrierStep0 : pitch.step(j, carrierRatio));
        advancePhase(phase2, (double) fm1 * pitch.invRate);
    }
    u.phase = phase;
    u.phase2 = phase2;
    u.phase3 = phase3;
    u.fb1 = fb1; // (without feedback the history is never read, so it is not kept)
    u.fb2 = fb2;
}

template <bool steady>
void renderFmKind(const Layer& layer, Unit& u, const UnitPitch& pitch, const LayerRun& run,
                  const OscillatorContext& ctx, const UnitMix& mix, int numSamples)
{
    const bool hasMod2 = layer.mod2Ratio > 0.0f, hasFeedback = layer.feedback > 0.0f;
    if (hasMod2 && hasFeedback)
        renderFm<steady, true, true>(layer, u, pitch, run, ctx, mix, numSamples);
    else if (hasMod2)
        renderFm<steady, true, false>(layer, u, pitch, run, ctx, mix, numSamples);
    else if (hasFeedback)
        renderFm<steady, false, true>(layer, u, pitch, run, ctx, mix, numSamples);
    else
        renderFm<steady, false, false>(layer, u, pitch, run, ctx, mix, numSamples);
}

// Ring: a band-limited carrier times a sine modulator at modRatio × the unit frequency.
template <bool steady>
void renderRing(const Layer& layer, Unit& u, const UnitPitch& pitch, const OscillatorContext& ctx, const UnitMix& mix,
                int numSamples)
{
    const WaveTable& carrierTable = ctx.waves->forKind(u.ringWave);
    const float* carrier = carrierTable.levels[(size_t) pitch.level(0)].data();
    const float modRatio = layer.modRatio;
    const double step0 = pitch.step(0), modStep0 = pitch.step(0, modRatio);
    double phase = u.phase, phase2 = u.phase2;
    const bool perSampleLevel = ! steady && ! pitch.oneLevel(numSamples);

    for (int j = 0; j < numSamples; ++j)
    {
        if (perSampleLevel)
            carrier = carrierTable.levels[(size_t) pitch.level(j)].data();
        const float c = readLevel(carrier, phase);
        const float m = readLevel(ctx.sine, phase2);
        advancePhase(phase2, steady ? modStep0 : pitch.step(j, modRatio));
        mix.add(j, c * m);
        advancePhase(phase, steady ? step0 : pitch.step(j));
    }
    u.phase = phase;
    u.phase2 = phase2;
}

// The table a unit reads in a lane group (see renderUnits), or null when it cannot join one: the
// band-limited table kinds with a table, at a steady pitch at or above 0 Hz.
const float* laneTable(const Layer& layer, const Unit& u, const UnitPitch& pitch, const OscillatorContext& ctx)
{
    const WaveTable* table = nullptr;
    switch (u.kind)
    {
    case kSaw:
    case kSquare:
    case kTriangle:
    case kSine:
        table = &ctx.waves->forKind(u.kind);
        break;
    case kHarm:
    case kSync:
        table = layer.table.get();
        break;
    default:
        return nullptr;
    }
    if (table == nullptr || ! (pitch.step(0) >= 0.0))
        return nullptr;
    return table->levels[(size_t) pitch.level(0)].data();
}

constexpr int kLanes = 4;
using Double4 = double __attribute__((vector_size(32)));

// Lane groups need AVX's four-double registers; elsewhere every unit renders on its own.
const bool kLaneGroups = hasAvx();

// The steady forward run of renderTable for up to four units at once, one unit in each lane
// (sample j of lane k at waves[j][k]): every lane does its unit's own readLevel and
// advancePhaseForward arithmetic, so each unit's wave keeps its bits. Unused lanes read table 0 at
// phase 0 and are dropped.
__attribute__((target("avx"))) void renderTableLanes(const float* const* tables, double* phases, const double* steps,
                                                     float (*waves)[kLanes], int numSamples)
{
    constexpr double kOffset = 384.0 * WaveTable::kSize;
    Double4 phase, step;
    std::memcpy(&phase, phases, sizeof phase);
    std::memcpy(&step, steps, sizeof step);
    const Double4 one = {1.0, 1.0, 1.0, 1.0};
    for (int j = 0; j < numSamples; ++j)
    {
        const Double4 x = phase * (double) WaveTable::kSize + kOffset;
        const Int4 whole = __builtin_convertvector(x, Int4);
        const Float4 frac = __builtin_convertvector(x - __builtin_convertvector(whole, Double4), Float4);
        const Int4 i = whole & (WaveTable::kSize - 1);
        const Float4 a = {tables[0][i[0]], tables[1][i[1]], tables[2][i[2]], tables[3][i[3]]};
        const Float4 b = {tables[0][i[0] + 1], tables[1][i[1] + 1], tables[2][i[2] + 1], tables[3][i[3] + 1]};
        const Float4 o = a + (b - a) * frac;
        std::memcpy(waves[j], &o, sizeof o);

        phase += step;
        phase = phase >= one ? phase - one : phase;
        if (__builtin_expect(__builtin_ia32_movmskpd256((Double4) (phase >= one)) != 0, 0))
            for (int k = 0; k < kLanes; ++k)
                if (phase[k] >= 1.0) // a step of more than a cycle
                    phase[k] = wrapPhase(phase[k]);
    }
    std::memcpy(phases, &phase, sizeof phase);
    __builtin_ia32_vzeroupper();
}

// mixUnit for the units of a lane group, sample j of lane k at waves[j][k]: each output sample
// takes the units' shares in their own order, with mixUnit's arithmetic, so the sums keep their bits.
void mixLanes(const float (*waves)[kLanes], int lanes, const float* const* envs, const float* gainsL,
              const float* gainsR, float* outL, float* outR, int numSamples)
{
    int j = 0;
    for (; j + 4 <= numSamples; j += 4)
    {
        Float4 r0, r1, r2, r3;
        std::memcpy(&r0, waves[j], sizeof r0);
        std::memcpy(&r1, waves[j + 1], sizeof r1);
        std::memcpy(&r2, waves[j + 2], sizeof r2);
        std::memcpy(&r3, waves[j + 3], sizeof r3);
        const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
        const Float4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
        const Float4 unitWaves[kLanes] = {
            __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
            __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
        Float4 l, r;
        std::memcpy(&l, outL + j, sizeof l);
        std::memcpy(&r, outR + j, sizeof r);
        for (int k = 0; k < lanes; ++k)
        {
            Float4 e;
            std::memcpy(&e, envs[k] + j, sizeof e);
            const Float4 x = unitWaves[k] * e;
            l += x * gainsL[k];
            r += x * gainsR[k];
        }
        std::memcpy(outL + j, &l, sizeof l);
        std::memcpy(outR + j, &r, sizeof r);
    }
    for (; j < numSamples; ++j)
        for (int k = 0; k < lanes; ++k)
        {
            const float x = waves[j][k] * envs[k][j];
            outL[j] += x * gainsL[k];
            outR[j] += x * gainsR[k];
        }
}

template <bool steady>
bool renderUnit(const Layer& layer, Unit& u, const LayerRun& run, const OscillatorContext& ctx, double invRate,
                const UnitMix& mix, int numSamples)
{
    const UnitPitch pitch{run.freq, u.ratio, ctx.levelBand, invRate};
    switch (u.kind)
    {
    case kSaw:
    case kSquare:
    case kTriangle:
    case kSine: // one harmonic: every level of the sine is the same
        renderTable<steady>(&ctx.waves->forKind(u.kind), u, pitch, mix, numSamples);
        break;
    case kHarm:
    case kSync:
        renderTable<steady>(layer.table.get(), u, pitch, mix, numSamples);
        return layer.table != nullptr; // without a table the phase runs and nothing sounds
    case kPulse:
        renderPulse<steady>(layer, u, pitch, ctx, mix, numSamples);
        break;
    case kFm:
        renderFmKind<steady>(layer, u, pitch, run, ctx, mix, numSamples);
        break;
    case kRing:
        renderRing<steady>(layer, u, pitch, ctx, mix, numSamples);
        break;
    case kNoise:
        renderNoise(u, mix, numSamples);
        break;
    default: // a kind number outside the table plays silence; its phase still runs
        renderTable<steady>(nullptr, u, pitch, mix, numSamples);
        return false;
    }
    return true;
}
// Renders one unit on its own and adds it to the voice.
__attribute__((always_inline)) inline void renderAlone(const Patch& patch, const OscillatorContext& ctx,
                                                       const LayerRun* layerRuns, int layerCount, Unit& u,
                                                       double invRate, float* outL, float* outR, int numSamples)
{
    if (u.layer >= layerCount)
        return;
    const Layer& layer = patch.layers[(size_t) u.layer];
    const LayerRun& run = layerRuns[u.layer];
    float wave[kControlInterval];
    const UnitMix mix{wave};
    const bool sounded = run.steadyPitch ? renderUnit<true>(layer, u, run, ctx, invRate, mix, numSamples)
                                         : renderUnit<false>(layer, u, run, ctx, invRate, mix, numSamples);
    if (sounded)
        mixUnit(wave, run.env, u.level * u.panL, u.level * u.panR, outL, outR, numSamples);
}
} // namespace

void renderUnits(const Patch& patch, const OscillatorContext& ctx, const LayerRun* layerRuns, int layerCount,
                 Unit* units, int unitCount, float* outL, float* outR, int numSamples)
{
    const double invRate = 1.0 / ctx.sampleRate;
    if (! kLaneGroups || unitCount < 3)
    {
        for (int i = 0; i < unitCount; ++i)
            renderAlone(patch, ctx, layerRuns, layerCount, units[i], invRate, outL, outR, numSamples);
        return;
    }
    for (int i = 0; i < unitCount;)
    {
        // Three or four units in a row that read a table at a steady forward pitch render side
        // by side, then mix one after another in their own order (two alone cost less than a
        // group of four lanes).
        const float* tables[kLanes];
        double phases[kLanes], steps[kLanes];
        int lanes = 0;
        for (; unitCount - i >= 3 && lanes < kLanes && i + lanes < unitCount; ++lanes)
        {
            const Unit& u = units[i + lanes];
            if (u.layer >= layerCount || ! layerRuns[u.layer].steadyPitch)
                break;
            const UnitPitch pitch{layerRuns[u.layer].freq, u.ratio, ctx.levelBand, invRate};
            tables[lanes] = laneTable(patch.layers[(size_t) u.layer], u, pitch, ctx);
            if (tables[lanes] == nullptr)
                break;
            phases[lanes] = u.phase;
            steps[lanes] = pitch.step(0);
        }
        if (lanes >= 3)
        {
            for (int k = lanes; k < kLanes; ++k)
            {
                tables[k] = tables[0];
                phases[k] = 0.0;
                steps[k] = 0.0;
            }
            float waves[kControlInterval][kLanes];
            renderTableLanes(tables, phases, steps, waves, numSamples);
            const float* envs[kLanes];
            float gainsL[kLanes], gainsR[kLanes];
            for (int k = 0; k < lanes; ++k)
            {
                Unit& u = units[i + k];
                u.phase = phases[k];
                envs[k] = layerRuns[u.layer].env;
                gainsL[k] = u.level * u.panL;
                gainsR[k] = u.level * u.panR;
            }
            mixLanes(waves, lanes, envs, gainsL, gainsR, outL, outR, numSamples);
            i += lanes;
            continue;
        }

        // The units the group scan passed (at least the one it stopped at) render one by one.
        for (const int end = i + std::max(lanes, 1); i < end; ++i)
            renderAlone(patch, ctx, layerRuns, layerCount, units[i], invRate, outL, outR, numSamples);
    }
}
} // namespace tarvex
