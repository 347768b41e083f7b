// Cost of one engine at 48 kHz. Each engine benchmark times every render call on its own, in CPU
// time of the calling thread, and reports the mean, median, 99th percentile and maximum, in
// microseconds and as a share of the block's duration (real time).
//
//   BM_EngineHeld/<block>/<units>/<effects>  12 voices held of a patch with <units> oscillator
//                                            units per voice (16 is already more than the
//                                            heaviest factory preset's 11); effects 1: drive,
//                                            chorus, echo, 7.5 s room with shimmer, equaliser
//                                            all on; 0: drive and reverb at 0
//   BM_EngineHeaviestPreset/<block>/<room>   12 voices held of the factory preset with the most
//                                            oscillator units (compiled from the shipped library,
//                                            its own knob values) with every effect on; room 2:
//                                            the 7.5 s room, 0: the 1.9 s room, -1: reverb at 0
//   BM_EngineIdle/<block>                    default patch and knobs, no note playing, the room's
//                                            tail finished
//   BM_UnitCost/<kind>                       one oscillator unit for one sample, per kind
//   BM_TableReadFloor                        one interpolated table read and phase step: the floor
//
// Run: bench_Engine --benchmark_filter=... (see README); figures go in the issue notes.

#include "engine/Engine.h"
#include "engine/Oscillator.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/PatchCompiler.h"
#include "sound/SpaceImpulse.h"
#include "sound/WaveTable.h"

#include "WorstCasePatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include <time.h>

// The embedded resources; the generated header is private to the plug-in target.
namespace BinaryData
{
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);
}

namespace
{
using namespace tarvex;
using test::everyEffectOn;
using test::worstCasePatch;

constexpr double kRate = 48000.0;

Knobs effectsOff()
{
    Knobs k;
    k.vib = 8.0f;
    k.lfilt = 0.2f;
    k.drive = 0.0f;
    k.reverb = 0.0f;
    return k;
}

/** The shipped factory preset with the most oscillator units per voice, and its knob values. */
struct FactoryPreset
{
    std::shared_ptr<Patch> patch;
    Knobs knobs;
    juce::String name;
};

FactoryPreset heaviestFactoryPreset()
{
    int size = 0;
    const char* data = BinaryData::getNamedResource("presets_json", size);
    Library lib;
    lib.load(juce::String::fromUTF8(data, size));

    FactoryPreset heaviest;
    int most = 0;
    for (const auto& info : lib.presets)
    {
        const auto merged = mergePreset(lib.def, info.data);
        const auto patch = makePatch(merged);
        int units = 0;
        for (const auto& layer : patch->layers)
            units += layer.unison;
        if (units <= most)
            continue;
        most = units;
        heaviest.patch = std::make_shared<Patch>(*patch);
        heaviest.name = info.name;
        std::vector<float> values;
        for (const auto& knob : knobDefs())
            values.push_back(knobValueFromPatch(knob, merged));
        fillKnobs(heaviest.knobs, values.data());
    }
    return heaviest;
}

struct EngineRig
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    std::shared_ptr<const Patch> patch;
    std::vector<float> left, right;
    int block;

    EngineRig(int blockSize, std::shared_ptr<const Patch> p, const Knobs& knobs, int notes)
        : patch(std::move(p)), block(blockSize)
    {
        juce::ScopedNoDenormals noDenormals;
        engine->prepare(kRate, block);
        engine->setPatch(patch);
        engine->takePendingPatch();
        engine->knobs = knobs;
        left.resize((size_t) block);
        right.resize((size_t) block);

        // Let the room reach the convolution, then hold the notes past their attacks.
        while (engine->effects.activeResponseLength() != spaceLength(patch->space, (float) kRate))
        {
            renderBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int n = 0; n < notes; ++n)
            engine->handleMidi(juce::MidiMessage::noteOn(1, 48 + 3 * n, (juce::uint8) 100));
        for (int done = 0; done < (int) (0.5 * kRate); done += block)
            renderBlock();
    }

    void renderBlock() { engine->render(left.data(), right.data(), block); }
};

/** CPU time of the calling thread: on a shared machine, time the scheduler gives to other
    programs in the middle of a block does not count as the block's cost. */
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

void timeBlocks(benchmark::State& state, EngineRig& rig)
{
    juce::ScopedNoDenormals noDenormals;
    std::vector<double> micros;
    micros.reserve((size_t) state.max_iterations);
    for (auto _ : state)
    {
        const double start = threadSeconds();
        rig.renderBlock();
        const double seconds = threadSeconds() - start;
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        benchmark::DoNotOptimize(rig.left.data());
    }
    std::sort(micros.begin(), micros.end());
    const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / (double) micros.size();
    const double p99 = micros[(size_t) (0.99 * (double) (micros.size() - 1))];
    const double blockMicros = rig.block / kRate * 1e6;
    state.counters["mean_us"] = mean;
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = micros.back();
    state.counters["mean_pct"] = 100.0 * mean / blockMicros;
    state.counters["median_pct"] = 100.0 * micros[micros.size() / 2] / blockMicros;
    state.counters["p99_pct"] = 100.0 * p99 / blockMicros;
}

// About 4 s of audio per case: long enough for every convolution partition and LFO cycle.
int blocksFor(int block)
{
    return std::max(1000, (int) (4.0 * kRate / block));
}

void BM_EngineHeld(benchmark::State& state)
{
    const int block = (int) state.range(0);
    EngineRig rig(block, worstCasePatch(2, (int) state.range(1)), state.range(2) != 0 ? everyEffectOn() : effectsOff(),
                  12);
    int sounding = 0;
    for (const auto& v : rig.engine->voices)
        sounding += v.sounding() ? 1 : 0;
    if (sounding != 12)
        state.SkipWithError("expected 12 sounding voices");
    timeBlocks(state, rig);
}

// Twelve voices as BM_EngineHeld, half of them held through a sound change: they render with the
// previous sound's knobs and its own LFO, the other half with the new sound's.
void BM_EngineHeldAcrossChange(benchmark::State& state)
{
    const int block = (int) state.range(0);
    EngineRig rig(block, worstCasePatch(2, 16), everyEffectOn(), 6);
    auto next = worstCasePatch(2, 16);
    next->lfoShape = 4; // another LFO for the new sound's voices: sample and hold
    rig.engine->setPatch(next);
    rig.engine->takePendingPatch();
    Knobs nextKnobs = everyEffectOn();
    nextKnobs.rate = 3.0f;
    nextKnobs.cutoff = 900.0f;
    rig.engine->knobs = nextKnobs;
    for (int n = 0; n < 6; ++n)
        rig.engine->handleMidi(juce::MidiMessage::noteOn(1, 50 + 3 * n, (juce::uint8) 100));
    for (int done = 0; done < (int) (0.5 * kRate); done += block)
        rig.renderBlock();
    int held = 0, sounding = 0;
    for (const auto& v : rig.engine->voices)
    {
        sounding += v.sounding() ? 1 : 0;
        held += v.sounding() && v.sound != rig.engine->sound ? 1 : 0;
    }
    if (sounding != 12 || held != 6)
        state.SkipWithError("expected 12 sounding voices, 6 of them of the previous sound");
    timeBlocks(state, rig);
}

void BM_EngineHeaviestPreset(benchmark::State& state)
{
    const int block = (int) state.range(0);
    const int room = (int) state.range(1);
    auto preset = heaviestFactoryPreset();
    preset.patch->space = std::max(room, 0);
    preset.patch->shimmer = std::max(preset.patch->shimmer, 0.3f);
    auto knobs = preset.knobs;
    const Knobs on = everyEffectOn();
    knobs.drive = std::max(knobs.drive, on.drive);
    knobs.chorus = std::max(knobs.chorus, on.chorus);
    knobs.delay = std::max(knobs.delay, on.delay);
    knobs.reverb = room < 0 ? 0.0f : std::max(knobs.reverb, on.reverb);
    knobs.eqOn = on.eqOn;
    knobs.eqLowG = on.eqLowG;
    knobs.eqHmG = on.eqHmG;
    EngineRig rig(block, preset.patch, knobs, 12);
    state.SetLabel(preset.name.toStdString());
    timeBlocks(state, rig);
}

void BM_EngineIdle(benchmark::State& state)
{
    const int block = (int) state.range(0);
    EngineRig rig(block, std::make_shared<Patch>(), Knobs{}, 0);
    // Idle means the room's tail has finished too: run past its length first.
    const int roomSamples = spaceLength(rig.patch->space, (float) kRate);
    for (int done = 0; done < roomSamples + (int) (0.5 * kRate); done += block)
        rig.renderBlock();
    timeBlocks(state, rig);
}

// One layer of 32 units of a kind, rendered in control-interval runs at a steady pitch, as a
// voice renders them; reported per unit and sample.
void BM_UnitCost(benchmark::State& state)
{
    const int kind = (int) state.range(0);
    Patch patch;
    Layer layer;
    layer.kind = kind;
    layer.unison = 8;
    layer.modIndex = 2.0f;
    layer.mod2Ratio = kind == kFm && state.range(1) != 0 ? 2.0f : 0.0f;
    layer.mod2Index = 1.0f;
    layer.feedback = kind == kFm && state.range(1) != 0 ? 0.3f : 0.0f;
    layer.pwmDepth = kind == kPulse ? 0.3f : 0.0f;
    for (int k = 0; k < 4; ++k)
        patch.layers.push_back(layer);

    juce::Random random(3);
    LayerState states[kMaxLayers];
    Unit units[kMaxUnits];
    const int count =
        setUpLayers(patch, LayerStart{57, 220.0f, 0.8f, 1.0f, 0.0f, (float) kRate}, random, states, units);
    LayerRun runs[kMaxLayers];
    for (auto& run : runs)
        for (int j = 0; j < kControlInterval; ++j)
        {
            run.env[j] = 0.5f;
            run.freq[j] = 220.0f;
            run.index1[j] = run.index2[j] = 0.7f;
        }
    const BuiltinWaves& waves = BuiltinWaves::get();
    OscillatorContext ctx{&waves, waves.sine.levels[0].data(), (float) kRate, tableBand((float) kRate)};
    float outL[kControlInterval], outR[kControlInterval];
    constexpr int kRuns = 64;

    for (auto _ : state)
    {
        for (int r = 0; r < kRuns; ++r)
            renderUnits(patch, ctx, runs, 4, units, count, outL, outR, kControlInterval);
        benchmark::DoNotOptimize(outL);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRuns * kControlInterval * count);
    state.counters["ns_per_unit_sample"] =
        benchmark::Counter((double) state.iterations() * kRuns * kControlInterval * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: 32 phases, each one interpolated read of the sawtooth's level and one phase step per
// sample, summed.
void BM_TableReadFloor(benchmark::State& state)
{
    const float* table = BuiltinWaves::get().saw.levels[6].data();
    double phases[kMaxUnits];
    for (int u = 0; u < kMaxUnits; ++u)
        phases[u] = u / 37.0;
    const double step = 220.0 / kRate;
    float out[kControlInterval];
    constexpr int kRuns = 64;

    for (auto _ : state)
    {
        for (int r = 0; r < kRuns; ++r)
        {
            std::fill(out, out + kControlInterval, 0.0f);
            for (int u = 0; u < kMaxUnits; ++u)
            {
                double phase = phases[u];
                for (int j = 0; j < kControlInterval; ++j)
                {
                    out[j] += readLevel(table, phase);
                    phase += step;
                    if (phase >= 1.0)
                        phase -= 1.0;
                }
                phases[u] = phase;
            }
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_unit_sample"] =
        benchmark::Counter((double) state.iterations() * kRuns * kControlInterval * kMaxUnits,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void heldCases(benchmark::internal::Benchmark* b)
{
    for (int block : {512, 128, 64})
        for (int units : {32, 16})
            for (int effects : {1, 0})
                b->Args({block, units, effects})->Iterations(blocksFor(block));
}

void changeCases(benchmark::internal::Benchmark* b)
{
    for (int block : {512, 256, 64})
        b->Args({block})->Iterations(blocksFor(block));
}

void presetCases(benchmark::internal::Benchmark* b)
{
    for (int block : {512, 128, 64})
        for (int room : {2, 0, -1})
            b->Args({block, room})->Iterations(blocksFor(block));
}

void idleCases(benchmark::internal::Benchmark* b)
{
    for (int block : {512, 128, 64})
        b->Args({block})->Iterations(blocksFor(block));
}

void unitCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "extras"});
    for (int kind : {(int) kSaw, (int) kSine, (int) kPulse, (int) kRing, (int) kNoise})
        b->Args({kind, 0});
    b->Args({kFm, 0});
    b->Args({kFm, 1});
}
} // namespace

BENCHMARK(BM_EngineHeld)->Apply(heldCases)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineHeldAcrossChange)->Apply(changeCases)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineHeaviestPreset)->Apply(presetCases)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineIdle)->Apply(idleCases)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnitCost)->Apply(unitCases);
BENCHMARK(BM_TableReadFloor);
BENCHMARK_MAIN();
