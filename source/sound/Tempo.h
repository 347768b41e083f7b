#pragma once

#include <algorithm>

namespace tarvex
{
/** The tempo the instrument runs at for a host tempo in BPM. Everything tempo-locked (the
    arpeggiator's grid, the synced LFO and echo, the beat position between block starts) runs at
    20 to 400 BPM: a tempo outside that range runs at the nearest limit, and one that is missing
    (0) or not a number at 20. Plain functions of their arguments, safe on any thread. */
namespace tempo
{
constexpr double kMinBpm = 20.0;
constexpr double kMaxBpm = 400.0;

/** bpm bounded to kMinBpm..kMaxBpm; not-a-number gives kMinBpm. */
constexpr double clampedBpm(double bpm) noexcept
{
    return bpm >= kMinBpm ? std::min(bpm, kMaxBpm) : kMinBpm;
}

/** Beats (quarter notes) per second at that tempo. */
constexpr double beatsPerSecond(double bpm) noexcept
{
    return clampedBpm(bpm) / 60.0;
}

/** The beats that pass in `samples` samples at that tempo and `sampleRate` Hz. */
constexpr double beatsOver(double samples, double bpm, double sampleRate) noexcept
{
    return clampedBpm(bpm) * samples / 60.0 / sampleRate;
}
} // namespace tempo
} // namespace tarvex
