// What each instance of the instrument costs a host that loads many: 32 processors are created
// one after another in one process at 48 kHz (constructed, prepared, one block played, as a host
// activates a plug-in: timed), then each plays a 12-note chord for 8 s (untimed): buffers take
// memory as sound first reaches them, so the chord plays for longer than the longest room (7.5 s)
// and every buffer it plays with counts. After the 1st, 8th and 32nd the program prints the
// resident memory per instance (from /proc/self/statm, over what the process held before the
// first) and the wall time each creation took: the first (which also builds what instances share)
// and the median and slowest of the later ones. Rooms and tables that instances share are built by
// the first, so the memory an extra instance adds is (resident at 32 − resident at 1) / 31,
// printed as "extra".
//
//   bench_Instances [--block N] [--count N]

#include "plugin/PluginProcessor.h"

#include "ResidentMemory.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using tarvex::test::residentMiB;

constexpr double kRate = 48000.0;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    int block = 64, count = 32;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--block") == 0)
            block = std::clamp(std::atoi(argv[i + 1]), 1, 8192);
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::clamp(std::atoi(argv[i + 1]), 1, 256);
    }
    const juce::ScopedJuceInitialiser_GUI juceSystem;
    const double before = residentMiB();
    std::vector<std::unique_ptr<TarvexProcessor>> instances;
    std::vector<double> millis;
    double residentAtOne = 0.0;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi, chord;

    std::printf("%d instances at %.0f Hz, blocks of %d; resident before the first: %.1f MiB\n", count, kRate, block,
                before);
    std::printf("%9s %14s %14s %12s %12s %12s\n", "instances", "MiB/instance", "extra MiB", "first ms", "later ms",
                "slowest ms");
    for (int n = 1; n <= count; ++n)
    {
        const auto start = std::chrono::steady_clock::now();
        auto p = std::make_unique<TarvexProcessor>();
        p->setRateAndBufferSizeDetails(kRate, block);
        p->prepareToPlay(kRate, block);
        buffer.clear();
        p->processBlock(buffer, midi);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        for (int i = 0; i < 12; ++i)
            chord.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * i, (juce::uint8) 100), 0);
        for (int done = 0; done < 8 * (int) kRate; done += block)
        {
            p->processBlock(buffer, chord);
            chord.clear();
        }
        instances.push_back(std::move(p));

        const double resident = residentMiB();
        if (n == 1)
            residentAtOne = resident;
        if (n == 1 || n == 8 || n == count || n == 32)
        {
            const std::vector<double> later(millis.begin() + 1, millis.end());
            const double extra = n > 1 ? (resident - residentAtOne) / (n - 1) : resident - before;
            std::printf("%9d %14.2f %14.2f %12.2f %12.2f %12.2f\n", n, (resident - before) / n, extra, millis[0],
                        median(later), later.empty() ? 0.0 : *std::max_element(later.begin(), later.end()));
        }
    }
    return 0;
}
