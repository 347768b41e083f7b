#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvex
{
/** Static curve of the output compressor: gain change in dB for a detector level in dBFS.
    Threshold −14 dBFS, ratio 3:1, 12 dB soft knee (−20 to −8 dBFS); below the knee 0 dB. */
inline float compressorGainDb(float levelDb)
{
    const float o = levelDb + 14.0f;
    if (2.0f * o < -12.0f)
        return 0.0f;
    if (std::abs(2.0f * o) <= 12.0f)
        return -(2.0f / 3.0f) * (o + 6.0f) * (o + 6.0f) / 24.0f;
    return o / 3.0f - 14.0f - levelDb;
}

/** Last stage of the output: above 0.944 the level bends smoothly toward 1.0, which it never exceeds. */
inline float softClip(float x)
{
    const float a = std::abs(x);
    if (! (a > 0.944f))
        return x;
    const float bent = 0.944f + 0.056f * std::tanh((a - 0.944f) / 0.056f);
    return x < 0.0f ? -bent : bent;
}

/** Peak compressor with 6 ms look-ahead: the detector (6 ms attack, 200 ms release) sees the signal
    6 ms before the gain is applied to it, so the gain is already down when a transient arrives. The
    gain also carries the fixed make-up of +5.6 dB and the volume. */
struct Compressor
{
    static constexpr float kMakeUp = 1.9054607f; // +5.6 dB

    float limiterEnv = 0.0f;
    std::vector<float> lookaheadL, lookaheadR; // 6 ms of signal
    int lookaheadPos = 0;
    float attackFactor = 0.0f, releaseFactor = 0.0f;

    /** Message thread: sizes the look-ahead lines (max(1, round(6 ms))), clears the detector. */
    void prepare(double sampleRate);

    /** Zeroes the look-ahead lines and the detector (safety reset); the position stays. */
    void clear();

    /** One sample: detects on m, delays m by the look-ahead and applies the gain (× volume). */
    void step(float mL, float mR, float volume, float& outL, float& outR)
    {
        const float p = std::max(std::abs(mL), std::abs(mR));
        limiterEnv = p + (limiterEnv - p) * (p > limiterEnv ? attackFactor : releaseFactor);
        const float levelDb = 20.0f * std::log10(std::max(limiterEnv, 0.000001f));
        const float reductionDb = compressorGainDb(levelDb);
        const float gain = (reductionDb == 0.0f ? 1.0f : std::pow(10.0f, reductionDb / 20.0f)) * kMakeUp * volume;

        const float qL = lookaheadL[(size_t) lookaheadPos], qR = lookaheadR[(size_t) lookaheadPos];
        lookaheadL[(size_t) lookaheadPos] = mL;
        lookaheadR[(size_t) lookaheadPos] = mR;
        if (++lookaheadPos >= (int) lookaheadL.size())
            lookaheadPos = 0;
        outL = qL * gain;
        outR = qR * gain;
    }
};
} // namespace tarvex
