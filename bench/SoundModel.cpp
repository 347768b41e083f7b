// Costs of the sound model on the message thread: building one wave table, and compiling the
// factory library with and without the wave-table cache already filled.
// Run: build/bench/bench_SoundModel (medians are the "_median" rows).

#include "sound/Library.h"
#include "sound/PatchCompiler.h"
#include "sound/WaveTable.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kRepetitions = 9;

const tarvex::Library& factoryLibrary()
{
    static const tarvex::Library lib = []
    {
        tarvex::Library l;
        l.load(juce::File(ALVERIQ_SOURCE_DIR "/resources/presets.json").loadFileAsString());
        return l;
    }();
    return lib;
}

// Every factory preset merged over the library default, as a sound installation compiles it.
const std::vector<juce::var>& mergedFactoryPresets()
{
    static const std::vector<juce::var> presets = []
    {
        std::vector<juce::var> merged;
        for (const auto& p : factoryLibrary().presets)
            merged.push_back(tarvex::mergePreset(factoryLibrary().def, p.data));
        return merged;
    }();
    return presets;
}

bool skipWithoutLibrary(benchmark::State& state)
{
    if (! factoryLibrary().presets.empty())
        return false;
    state.SkipWithError("resources/presets.json not found");
    return true;
}

// The cache never forgets a table, so a cold pass is simulated by giving every harmonic list and
// sync ratio a key no earlier pass used: one extra faint partial, or a ratio moved by a thousandth.
// The build work per table stays the same.
std::vector<juce::var> withFreshTableKeys(const std::vector<juce::var>& presets, int salt)
{
    std::vector<juce::var> fresh;
    for (const auto& p : presets)
    {
        juce::var copy = juce::JSON::parse(juce::JSON::toString(p, true));
        if (auto* layers = copy["layers"].getArray())
            for (auto& layer : *layers)
            {
                if (auto* h = layer["h"].getArray())
                    h->add(salt * 1e-9);
                if (layer["type"].toString() == "sync")
                    if (auto* o = layer.getDynamicObject())
                        o->setProperty("sr", tarvex::getF(layer, "sr", 2.0f) + salt * 1e-3);
            }
        fresh.push_back(copy);
    }
    return fresh;
}

void BM_BuildTable1024Harmonics(benchmark::State& state)
{
    std::vector<float> sinAmps(1025, 0.0f);
    for (int k = 1; k <= 1024; ++k)
        sinAmps[(size_t) k] = (k % 2 == 0 ? -2.0f : 2.0f) / (juce::MathConstants<float>::pi * (float) k);
    for (auto _ : state)
    {
        tarvex::WaveTable table;
        table.build({}, sinAmps);
        benchmark::DoNotOptimize(table.levels[10].data());
    }
}
BENCHMARK(BM_BuildTable1024Harmonics)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_MakePatchFactoryColdCache(benchmark::State& state)
{
    if (skipWithoutLibrary(state))
        return;
    const auto& presets = mergedFactoryPresets();
    static int salt = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto fresh = withFreshTableKeys(presets, ++salt);
        state.ResumeTiming();
        for (const auto& p : fresh)
            benchmark::DoNotOptimize(tarvex::makePatch(p));
    }
    state.counters["presets"] = (double) presets.size();
}
BENCHMARK(BM_MakePatchFactoryColdCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_MakePatchFactoryWarmCache(benchmark::State& state)
{
    if (skipWithoutLibrary(state))
        return;
    const auto& presets = mergedFactoryPresets();
    for (const auto& p : presets) // fill the cache
        tarvex::makePatch(p);
    for (auto _ : state)
        for (const auto& p : presets)
            benchmark::DoNotOptimize(tarvex::makePatch(p));
    state.counters["presets"] = (double) presets.size();
}
BENCHMARK(BM_MakePatchFactoryWarmCache)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_MergeFactoryPresets(benchmark::State& state)
{
    if (skipWithoutLibrary(state))
        return;
    const auto& lib = factoryLibrary();
    for (auto _ : state)
        for (const auto& p : lib.presets)
            benchmark::DoNotOptimize(tarvex::mergePreset(lib.def, p.data));
}
BENCHMARK(BM_MergeFactoryPresets)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
} // namespace

BENCHMARK_MAIN();
