// What one host block costs the whole instrument: processBlock at 48 kHz with blocks of 512, with
// twelve voices held on sound A alone, and with A and B layered (twelve voices each). The "core"
// counter is the share of one core the instrument needs in real time (1.0 = all of it).
#include "plugin/PluginProcessor.h"
#include "sound/PatchCompiler.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <numeric>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** Presets ordered by how many oscillator units one of their notes runs (unison voices of every
    layer; the formant bank counts as two more), heaviest first. */
std::vector<int> presetsByWeight(const TarvexProcessor& p)
{
    std::vector<int> weight(p.library.presets.size(), 0);
    for (size_t i = 0; i < weight.size(); ++i)
    {
        const auto patch = tarvex::makePatch(tarvex::mergePreset(p.library.def, p.library.presets[i].data));
        for (const auto& layer : patch->layers)
            weight[i] += layer.unison;
        weight[i] += patch->formant ? 2 : 0;
    }
    std::vector<int> order(weight.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight[(size_t) a] > weight[(size_t) b]; });
    return order;
}

void runHeldVoices(benchmark::State& state, bool layered)
{
    const juce::ScopedJuceInitialiser_GUI juceSystem;
    auto p = std::make_unique<TarvexProcessor>();
    const auto order = presetsByWeight(*p);

    p->loadPreset(order[0]);
    p->setHostParam("arpOn", 0.0f); // twelve held voices, not one arpeggiated note
    if (layered)
        p->loadPresetB(order[1]);
    p->setHostParam("layerMode", layered ? 1.0f : 0.0f);
    p->setRateAndBufferSizeDetails(kRate, kBlock);
    p->prepareToPlay(kRate, kBlock);

    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < 12; ++i)
        midi.addEvent(juce::MidiMessage::noteOn(1, 40 + i * 3, (juce::uint8) 100), i);
    // Let the rooms load and the attacks settle before measuring.
    for (int b = 0; b < 100; ++b)
    {
        p->processBlock(buffer, midi);
        juce::Thread::sleep(b < 20 ? 2 : 0);
    }

    for (auto _ : state)
    {
        p->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    state.SetLabel(p->library.presets[(size_t) order[0]].name.toStdString() +
                   (layered ? " + " + p->library.presets[(size_t) order[1]].name.toStdString() : std::string()));
    state.counters["core"] = benchmark::Counter((double) state.iterations() * kBlock / kRate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessBlockSoundA12Voices(benchmark::State& state)
{
    runHeldVoices(state, false);
}

void BM_ProcessBlockLayered12Plus12Voices(benchmark::State& state)
{
    runHeldVoices(state, true);
}
} // namespace

BENCHMARK(BM_ProcessBlockSoundA12Voices)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ProcessBlockLayered12Plus12Voices)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
