#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex
{
/** One single-cycle waveform at eleven bandwidths. Level i holds harmonics 1..min(2^i, N): level 0
    is the fundamental alone, level 10 up to 1024 harmonics. Each level is one cycle of 4096 samples
    followed by a copy of sample 0, so an interpolated read never wraps. The oscillators choose a
    level with tableLevel and read it with readLevel (engine/Oscillator.h). Built once on the
    message thread, then shared read-only as std::shared_ptr<const WaveTable>. */
struct WaveTable
{
    static constexpr int kNumLevels = 11;
    static constexpr int kSize = 4096; // samples per cycle; each level stores kSize + 1

    std::array<std::vector<float>, kNumLevels> levels;

    /** Additive synthesis of all levels. Index k of each vector is the amplitude of harmonic k
        (index 0, the offset, is ignored); cosAmps weight cosine partials, sinAmps sine partials, and
        missing entries count as 0. Every level is scaled by the one factor that brings the peak of
        the richest level to 1, so thinner levels keep the loudness of the full waveform.
        Allocates: message thread only. */
    void build(const std::vector<float>& cosAmps, const std::vector<float>& sinAmps);
};

using WaveTablePtr = std::shared_ptr<const WaveTable>;

/** The four fixed waveforms, built once per process on first use (the engine constructor asks for
    them, so they exist before audio starts). */
class BuiltinWaves
{
public:
    static const BuiltinWaves& get();

    WaveTable saw, square, triangle, sine; // in kind-code order 0..3

    /** Kinds 0..2 give sawtooth, square and triangle; any other code gives the sine, as a ring
        layer's carrier choice does. */
    const WaveTable& forKind(int kind) const noexcept
    {
        switch (kind)
        {
        case 0:
            return saw;
        case 1:
            return square;
        case 2:
            return triangle;
        default:
            return sine;
        }
    }

private:
    BuiltinWaves();
};

/** Process-wide store of the harmonic and hard-sync tables that patches ask for. While a table is
    in use every request for its key shares the same object; prune forgets the tables no patch uses
    any more, so restoring one odd sound after another does not pile tables up.

    The cache keeps its own reference to every table, so a table is never freed where a patch drops
    the last reference to it (possibly the audio thread, through a voice) but only here, in prune.
    Message thread only: the mutex is held across look-up, build and insertion, and across prune. */
class WaveCache
{
public:
    static WaveCache& get();

    /** The table stored under key; when absent, a new table is filled by build, stored and returned. */
    WaveTablePtr fetch(const juce::String& key, const std::function<void(WaveTable&)>& build);

    /** Table of a "harm" layer: amplitudes of harmonics 1, 2, 3, … as sine partials (the first 1024
        are used). Lists with the same numbers share one table. */
    WaveTablePtr harmonicTable(const std::vector<double>& amplitudes);

    /** Table of a "sync" layer: the first 96 harmonics of a sawtooth reset ratio times per cycle,
        the shape of an oscillator hard-synced to its master. Ratios equal to four decimal places
        share one table. */
    WaveTablePtr syncTable(float ratio);

    /** Frees every table that only the cache still holds; returns how many tables are kept. */
    size_t prune();

    /** How many tables the cache holds. */
    size_t size();

private:
    WaveCache() = default;

    std::mutex mutex;
    std::map<juce::String, WaveTablePtr> tables;
};
} // namespace tarvex
