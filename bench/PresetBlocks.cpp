// How even the cost of the instrument's blocks is: a factory preset holds a 12-note chord
// (notes 48, 51, .. 81 at velocity 100, as the LV2 host benchmark plays it) through the whole
// processor at 48 kHz for 20 s, long enough for every partition level of the rooms to come round
// many times, and every processBlock is timed on its own in CPU time of the calling thread (the
// processor's timer ticks in between, untimed, every 33 ms of audio). Each case reports the mean,
// median, 99th percentile and slowest block in microseconds, the last two as a share of the
// block's duration, and the slowest over the 99th percentile (a block that carries a whole long
// transform shows here). On a shared machine a block now and then is slowed by others
// (a cache flushed, a core shared); work that recurs with a room's partitions comes back every few
// seconds, so the fifth slowest block ("max5") still shows it while a single disturbance drops out.
//
//   BM_PresetChord/<preset>/<block>  preset by index (0: A1, 64: I1, the one with the most units)
//   BM_EveryPresetChord/<block>      every factory preset for 8 s each: how many have their fifth
//                                    slowest block above twice their p99, the median and highest
//                                    max5/p99 over the presets, and the preset with the highest
//   BM_ProgramChangesUnderChord/<block>  the chord held across a MIDI bank select and program change
//                                    every 2 s, stepping through the library 37 presets at a time,
//                                    and struck again a second after each; the message thread's
//                                    33 ms tick runs between blocks, untimed, as a host's would

#include "plugin/PluginProcessor.h"
#include "sound/Library.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include <time.h>

namespace
{
constexpr double kRate = 48000.0;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct BlockTimes
{
    double mean = 0.0, median = 0.0, p99 = 0.0, fifthSlowest = 0.0, slowest = 0.0;
};

BlockTimes summarise(std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    return {std::accumulate(micros.begin(), micros.end(), 0.0) / (double) micros.size(), micros[micros.size() / 2],
            micros[(size_t) (0.99 * (double) (micros.size() - 1))], micros[micros.size() - 5], micros.back()};
}

/** Plays the chord on preset `preset` for `seconds` after a second of warming up. */
BlockTimes playChord(int preset, int block, double seconds)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->setRateAndBufferSizeDetails(kRate, block);
    p->prepareToPlay(kRate, block);
    p->loadPreset(preset);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi, none;
    for (int i = 0; i < 12; ++i)
        midi.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * i, (juce::uint8) 100), 0);

    // The processor's timer ticks every 33 ms of audio, untimed, as a host's message thread would
    // in real time (it backs a room's memory once the room sounds, among other things).
    const int tick = (int) (0.033 * kRate);
    int sinceTick = 0;
    const auto tickAfter = [&]
    {
        sinceTick += block;
        if (sinceTick >= tick)
        {
            sinceTick -= tick;
            p->timerCallback();
        }
    };

    juce::ScopedNoDenormals noDenormals;
    for (int done = 0; done < (int) kRate; done += block) // the room's crossfade and the attacks
    {
        p->processBlock(buffer, done == 0 ? midi : none);
        none.clear();
        tickAfter();
    }
    std::vector<double> micros;
    const int blocks = (int) (seconds * kRate / block);
    micros.reserve((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
    {
        const double start = threadSeconds();
        p->processBlock(buffer, none);
        micros.push_back((threadSeconds() - start) * 1e6);
        none.clear();
        tickAfter();
    }
    return summarise(micros);
}

/** The chord held across a program change every 2 s for `seconds`, after a second of warming up. */
BlockTimes playProgramChanges(int block, double seconds)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->setRateAndBufferSizeDetails(kRate, block);
    p->prepareToPlay(kRate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const auto strikeChord = [&midi]
    {
        for (int i = 0; i < 12; ++i)
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * i, (juce::uint8) 100), 0);
    };
    strikeChord();

    juce::ScopedNoDenormals noDenormals;
    const int tickBlocks = std::max(1, (int) (0.033 * kRate / block));
    const int changeBlocks = std::max(2, (int) (2.0 * kRate / block));
    const int warmBlocks = (int) kRate / block;
    const int blocks = warmBlocks + (int) (seconds * kRate / block);
    std::vector<double> micros;
    micros.reserve((size_t) blocks);
    for (int b = 0, preset = 0; b < blocks; ++b)
    {
        if (b % changeBlocks == changeBlocks - 1)
        {
            preset = (preset + 37) % p->getNumPrograms();
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, preset / 128), block / 2);
            midi.addEvent(juce::MidiMessage::programChange(1, preset % 128), block / 2);
        }
        if (b % changeBlocks == changeBlocks / 2)
            strikeChord();
        const double start = threadSeconds();
        p->processBlock(buffer, midi);
        if (b >= warmBlocks)
            micros.push_back((threadSeconds() - start) * 1e6);
        midi.clear();
        if (b % tickBlocks == tickBlocks - 1)
            p->timerCallback();
    }
    return summarise(micros);
}

void report(benchmark::State& state, const BlockTimes& t, int block)
{
    const double blockMicros = block / kRate * 1e6;
    state.counters["mean_us"] = t.mean;
    state.counters["median_us"] = t.median;
    state.counters["p99_us"] = t.p99;
    state.counters["max_us"] = t.slowest;
    state.counters["p99_pct"] = 100.0 * t.p99 / blockMicros;
    state.counters["max_pct"] = 100.0 * t.slowest / blockMicros;
    state.counters["max_over_p99"] = t.slowest / t.p99;
    state.counters["max5_us"] = t.fifthSlowest;
    state.counters["max5_over_p99"] = t.fifthSlowest / t.p99;
}

void BM_PresetChord(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceSystem;
    const int preset = (int) state.range(0), block = (int) state.range(1);
    BlockTimes t;
    for (auto _ : state)
        t = playChord(preset, block, 20.0);
    state.SetLabel(tarvex::pnum(preset).toStdString());
    report(state, t, block);
}

void BM_EveryPresetChord(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceSystem;
    const int block = (int) state.range(0);
    const int presets = TarvexProcessor().getNumPrograms();
    std::vector<double> ratios;
    int worstPreset = 0;
    for (auto _ : state)
        for (int i = 0; i < presets; ++i)
        {
            const BlockTimes t = playChord(i, block, 8.0);
            ratios.push_back(t.fifthSlowest / t.p99);
            if (ratios.back() >= *std::max_element(ratios.begin(), ratios.end()))
                worstPreset = i;
        }
    state.SetLabel("highest max5/p99: " + tarvex::pnum(worstPreset).toStdString());
    state.counters["presets_over_2x"] =
        (double) std::count_if(ratios.begin(), ratios.end(), [](double r) { return r > 2.0; });
    state.counters["highest_max5_over_p99"] = *std::max_element(ratios.begin(), ratios.end());
    std::sort(ratios.begin(), ratios.end());
    state.counters["median_max5_over_p99"] = ratios[ratios.size() / 2];
}

void BM_ProgramChangesUnderChord(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceSystem;
    const int block = (int) state.range(0);
    BlockTimes t;
    for (auto _ : state)
        t = playProgramChanges(block, 20.0);
    report(state, t, block);
}

void chordCases(benchmark::internal::Benchmark* b)
{
    for (int block : {64, 256})
        for (int preset : {0, 64})
            b->Args({preset, block});
}
} // namespace

BENCHMARK(BM_PresetChord)->Apply(chordCases)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramChangesUnderChord)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryPresetChord)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
