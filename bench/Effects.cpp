// Per-block cost of the space reverb and of one engine's whole effects and output stages at
// 48 kHz. Every block is timed on its own, in CPU time of the calling thread (so that other
// programs on a busy machine do not count); each benchmark reports the mean, median, 99th
// percentile and maximum in microseconds and the mean and 99th percentile as a share of the
// block's duration (two engines run per host block).
//
//   BM_JuceConvolution/<head>/<block>  juce::dsp::Convolution with the 7.5 s room: uniform
//                                      partitions (head 0) or non-uniform with that head size
//   BM_SpaceConvolver/<block>          our convolver with the same room
//   BM_Effects/<block>/<room>/<reverb> the whole chain (beginBlock, smoothStep per sample,
//                                      process) with every effect on; room 0..2, reverb in % (0: off)

#include "engine/EffectsChain.h"
#include "engine/RoomCache.h"
#include "engine/SpaceConvolver.h"
#include "sound/KnobTable.h"
#include "sound/Patch.h"
#include "sound/SpaceImpulse.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include <time.h>

namespace
{
constexpr double kRate = 48000.0;

std::vector<float> noise(int n, float amplitude, int seed)
{
    juce::Random random(seed);
    std::vector<float> x((size_t) n);
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/** Times renderBlock once per iteration and reports the distribution of the block times. */
void timeBlocks(benchmark::State& state, int block, const std::function<void()>& renderBlock)
{
    juce::ScopedNoDenormals noDenormals;
    std::vector<double> micros;
    micros.reserve((size_t) state.max_iterations);
    for (auto _ : state)
    {
        const double start = threadSeconds();
        renderBlock();
        const double seconds = threadSeconds() - start;
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / (double) micros.size();
    const double p99 = micros[(size_t) (0.99 * (double) (micros.size() - 1))];
    const double blockMicros = block / kRate * 1e6;
    state.counters["mean_us"] = mean;
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = micros.back();
    state.counters["mean_pct"] = 100.0 * mean / blockMicros;
    state.counters["p99_pct"] = 100.0 * p99 / blockMicros;
}

// At least 3000 blocks and 4 s of audio, so that every partition schedule is sampled often.
int blocksFor(int block)
{
    return std::max(3000, (int) (4.0 * kRate / block));
}

void BM_JuceConvolution(benchmark::State& state)
{
    const int head = (int) state.range(0), block = (int) state.range(1);
    juce::dsp::Convolution convolution{juce::dsp::Convolution::NonUniform{head}};
    convolution.prepare({kRate, (juce::uint32) block, 2});
    convolution.loadImpulseResponse(tarvex::makeSpaceImpulse(2, (float) kRate), kRate,
                                    juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                    juce::dsp::Convolution::Normalise::no);
    const auto inL = noise(block, 0.1f, 1), inR = noise(block, 0.1f, 2);
    juce::AudioBuffer<float> buffer(2, block);
    auto render = [&]
    {
        buffer.copyFrom(0, 0, inL.data(), block);
        buffer.copyFrom(1, 0, inR.data(), block);
        juce::dsp::AudioBlock<float> audio(buffer);
        convolution.process(juce::dsp::ProcessContextReplacing<float>(audio));
    };
    while (convolution.getCurrentIRSize() != tarvex::spaceLength(2, (float) kRate))
    {
        render();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int done = 0; done < (int) (0.2 * kRate); done += block) // past the 50 ms crossfade
        render();
    timeBlocks(state, block, render);
}

void BM_SpaceConvolver(benchmark::State& state)
{
    const int block = (int) state.range(0);
    tarvex::SpaceConvolver convolver(tarvex::RoomCache::get().room(2, (float) kRate));
    const auto inL = noise(block, 0.1f, 1), inR = noise(block, 0.1f, 2);
    std::vector<float> l((size_t) block), r((size_t) block);
    timeBlocks(state, block,
               [&]
               {
                   std::copy(inL.begin(), inL.end(), l.begin());
                   std::copy(inR.begin(), inR.end(), r.begin());
                   convolver.process(l.data(), r.data(), l.data(), r.data(), block);
               });
}

void BM_Effects(benchmark::State& state)
{
    const int block = (int) state.range(0), space = (int) state.range(1);
    tarvex::EffectsChain chain;
    tarvex::Knobs knobs;
    tarvex::Patch patch;
    knobs.drive = 0.3f;
    knobs.chorus = 0.4f;
    knobs.delay = 0.3f;
    knobs.reverb = (float) state.range(2) / 100.0f;
    knobs.eqOn = 1.0f;
    knobs.eqLowG = 3.0f;
    knobs.eqHmG = -4.0f;
    patch.delayFeedback = 0.4f;
    patch.shimmer = 0.3f;
    chain.setSpace(space);
    chain.prepare(kRate, block);

    const auto inL = noise(block, 0.3f, 1), inR = noise(block, 0.3f, 2);
    std::vector<float> outL((size_t) block), outR((size_t) block);
    auto render = [&]
    {
        chain.beginBlock(knobs, patch, 2.0);
        for (int k = 0; k < block; ++k)
            chain.smoothStep();
        chain.process(inL.data(), inR.data(), outL.data(), outR.data(), block);
    };
    // Past the room's 50 ms crossfade; with the reverb off, past the room so that it goes idle.
    const int settle =
        knobs.reverb > 0.0f ? (int) (0.2 * kRate) : tarvex::spaceLength(space, (float) kRate) + (int) (0.5 * kRate);
    for (int done = 0; done < settle; done += block)
        render();
    timeBlocks(state, block, render);
}

void juceModes(benchmark::internal::Benchmark* b)
{
    for (int block : {64, 128, 512})
        for (int head : {0, 256, 512, 1024, 2048, 4096})
            b->Args({head, block})->Iterations(blocksFor(block));
}

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int block : {64, 128, 512})
        b->Args({block})->Iterations(blocksFor(block));
}

void effectCases(benchmark::internal::Benchmark* b)
{
    for (int block : {512, 128, 64})
        for (auto [room, reverb] : {std::pair{2, 35}, std::pair{0, 35}, std::pair{2, 0}})
            b->Args({block, room, reverb})->Iterations(blocksFor(block));
}
} // namespace

BENCHMARK(BM_JuceConvolution)->Apply(juceModes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpaceConvolver)->Apply(blockSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Effects)->Apply(effectCases)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
