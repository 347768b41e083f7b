#pragma once

namespace tarvex
{
/** The sample rates the engine plays at: from the telephone rate of 8 kHz to 768 kHz, the highest
    that audio interfaces offer. Every line, room and coefficient is sized from the rate, so a rate
    outside (zero, negative, not a number, infinite, a gigahertz, a few hertz) cannot be played in
    tune or even held in memory: a preparation at one is refused, and the instrument stays silent
    until one it can play. */
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 768000.0;

/** False for every rate outside kMinSampleRate..kMaxSampleRate, not-a-number included. */
constexpr bool isPlayableSampleRate(double rate) noexcept
{
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}
} // namespace tarvex
