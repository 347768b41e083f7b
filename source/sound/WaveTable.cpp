#include "sound/WaveTable.h"

#include <cmath>

namespace tarvex
{
namespace
{
constexpr int kMask = WaveTable::kSize - 1;
constexpr int kQuarter = WaveTable::kSize / 4; // a quarter cycle turns the sine table into a cosine
constexpr int kMaxHarmonics = 1024;
constexpr int kSyncCycle = 2048;
constexpr int kSyncHarmonics = 96;

const std::vector<float>& sinT()
{
    static const std::vector<float> table = []
    {
        std::vector<float> t((size_t) WaveTable::kSize);
        for (int i = 0; i < WaveTable::kSize; ++i)
            t[(size_t) i] = (float) std::sin(2.0 * juce::MathConstants<double>::pi * i / WaveTable::kSize);
        return t;
    }();
    return table;
}

// An amplitude too large for a float (or a NaN read from text) would fill the whole table with
// NaN; such a partial is left out instead.
float amplitude(const std::vector<float>& amps, int k)
{
    const float a = (size_t) k < amps.size() ? amps[(size_t) k] : 0.0f;
    return std::isfinite(a) ? a : 0.0f;
}

// Sine amplitudes of the fixed waveforms, index = harmonic number.
std::vector<float> sineSeries(int lastHarmonic, bool oddOnly, const std::function<double(int)>& amp)
{
    std::vector<float> amps((size_t) lastHarmonic + 1, 0.0f);
    for (int k = 1; k <= lastHarmonic; k += oddOnly ? 2 : 1)
        amps[(size_t) k] = (float) amp(k);
    return amps;
}
} // namespace

void WaveTable::build(const std::vector<float>& cosAmps, const std::vector<float>& sinAmps)
{
    const std::vector<float>& sine = sinT();
    const int numHarmonics = (int) std::max(cosAmps.size(), sinAmps.size()) - 1;

    // Level i is the sum of harmonics 1..min(2^i, N) in ascending order, so one running sum
    // visited at each level's top harmonic gives every level with the same additions a
    // level-by-level rebuild would make.
    std::vector<double> sum((size_t) kSize, 0.0);
    int k = 1;
    for (int level = 0; level < kNumLevels; ++level)
    {
        const int top = std::min(1 << level, numHarmonics);
        for (; k <= top; ++k)
        {
            const float c = amplitude(cosAmps, k), s = amplitude(sinAmps, k);
            if (c == 0.0f && s == 0.0f)
                continue;
            for (int n = 0, phase = 0; n < kSize; ++n, phase = (phase + k) & kMask)
                sum[(size_t) n] += sine[(size_t) ((kQuarter + phase) & kMask)] * c + sine[(size_t) phase] * s;
        }

        auto& out = levels[(size_t) level];
        out.resize((size_t) kSize + 1);
        for (int n = 0; n < kSize; ++n)
            out[(size_t) n] = (float) sum[(size_t) n];
    }

    // One gain for all levels, measured on the richest: the full waveform peaks at exactly 1.
    double peak = 0.0;
    for (double x : sum)
        peak = std::max(peak, std::abs(x));
    const float scale = peak > 0.0 ? (float) (1.0 / peak) : 1.0f;

    for (auto& out : levels)
    {
        for (int n = 0; n < kSize; ++n)
            out[(size_t) n] *= scale;
        out[(size_t) kSize] = out[0];
    }
}

BuiltinWaves::BuiltinWaves()
{
    constexpr double pi = juce::MathConstants<double>::pi;
    const std::vector<float> none;

    // Rises from 0 to its peak before mid-cycle, falls to the negative peak, rises back to 0.
    saw.build(none, sineSeries(kMaxHarmonics, false, [](int k) { return (k % 2 == 0 ? -2.0 : 2.0) / (pi * k); }));
    // Positive for the first half-cycle.
    square.build(none, sineSeries(kMaxHarmonics - 1, true, [](int k) { return 4.0 / (pi * k); }));
    // Starts at 0 and peaks at a quarter cycle.
    triangle.build(
        none, sineSeries(kMaxHarmonics - 1, true, [](int k) { return (k % 4 == 3 ? -8.0 : 8.0) / (pi * pi * k * k); }));
    sine.build(none, {0.0f, 1.0f});
}

const BuiltinWaves& BuiltinWaves::get()
{
    static const BuiltinWaves waves;
    return waves;
}

WaveCache& WaveCache::get()
{
    static WaveCache cache;
    return cache;
}

WaveTablePtr WaveCache::fetch(const juce::String& key, const std::function<void(WaveTable&)>& build)
{
    // Held through the build, so two compilations asking for the same key build it once.
    const std::lock_guard<std::mutex> hold(mutex);
    if (const auto found = tables.find(key); found != tables.end())
        return found->second;

    auto table = std::make_shared<WaveTable>();
    build(*table);
    WaveTablePtr shared = std::move(table);
    tables.emplace(key, shared);
    return shared;
}

size_t WaveCache::prune()
{
    // Under the mutex nobody can take a new reference to a table the cache alone holds.
    const std::lock_guard<std::mutex> hold(mutex);
    std::erase_if(tables, [](const auto& entry) { return entry.second.use_count() == 1; });
    return tables.size();
}

size_t WaveCache::size()
{
    const std::lock_guard<std::mutex> hold(mutex);
    return tables.size();
}

WaveTablePtr WaveCache::harmonicTable(const std::vector<double>& amplitudes)
{
    const size_t count = std::min(amplitudes.size(), (size_t) kMaxHarmonics);

    juce::String key("h");
    for (size_t i = 0; i < count; ++i)
        key << juce::String(amplitudes[i]) << ",";

    return fetch(key,
                 [&](WaveTable& table)
                 {
                     std::vector<float> sinAmps(count + 1, 0.0f);
                     for (size_t i = 0; i < count; ++i)
                         sinAmps[i + 1] = (float) amplitudes[i];
                     table.build(std::vector<float>(count + 1, 0.0f), sinAmps);
                 });
}

WaveTablePtr WaveCache::syncTable(float ratio)
{
    return fetch("s" + juce::String((double) ratio, 4),
                 [ratio](WaveTable& table)
                 {
                     // One master cycle of the synced slave: a sawtooth restarted `ratio` times.
                     const double r = ratio;
                     std::vector<double> x((size_t) kSyncCycle);
                     for (int n = 0; n < kSyncCycle; ++n)
                         x[(size_t) n] = 2.0 * std::fmod(n * r / kSyncCycle, 1.0) - 1.0;

                     // Its Fourier series up to harmonic 96.
                     std::vector<float> cosAmps(kSyncHarmonics + 1, 0.0f), sinAmps(kSyncHarmonics + 1, 0.0f);
                     for (int k = 1; k <= kSyncHarmonics; ++k)
                     {
                         double a = 0.0, b = 0.0;
                         for (int n = 0; n < kSyncCycle; ++n)
                         {
                             const double w = 2.0 * juce::MathConstants<double>::pi * k * n / kSyncCycle;
                             a += x[(size_t) n] * std::cos(w);
                             b += x[(size_t) n] * std::sin(w);
                         }
                         cosAmps[(size_t) k] = (float) (2.0 / kSyncCycle * a);
                         sinAmps[(size_t) k] = (float) (2.0 / kSyncCycle * b);
                     }
                     table.build(cosAmps, sinAmps);
                 });
}
} // namespace tarvex
