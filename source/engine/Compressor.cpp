/*
 * Evens out the output level with a gain computed from the incoming samples and applied to older
 * ones. process works in chunks: the detector fills a buffer with levels, the curve turns them
 * into gains in place, and the look-ahead lines then swap each new sample for the delayed one that
 * is scaled. Detector level and line position carry over between chunks and calls, and rest moves
 * both on when the lines are silent.
 */
#include "engine/Compressor.h"

#include "engine/OnePole.h"
#include "engine/QuietCount.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tarvex
{
void Compressor::prepare(double sampleRate)
{
    // 288 samples at 48 kHz; at least 1, because the position wraps at this length and rest
    // divides by it.
    const auto length = (size_t) std::max(1L, std::lround(0.006 * sampleRate));
    lookaheadL.assign(length, 0.0f);
    lookaheadR.assign(length, 0.0f);
    lookaheadPos = 0;
    limiterEnv = 0.0f;
    attackFactor = (float) onePoleDecay(0.006, sampleRate);
    releaseFactor = (float) onePoleDecay(0.2, sampleRate);
}

void Compressor::clear()
{
    std::fill(lookaheadL.begin(), lookaheadL.end(), 0.0f);
    std::fill(lookaheadR.begin(), lookaheadR.end(), 0.0f);
    limiterEnv = 0.0f;
}

namespace
{
/** Gains of n levels in place, Vec's width at a time; returns the levels done. */
template <typename Vec>
__attribute__((always_inline)) inline int curveVectors(float* gain, int n, float volume) noexcept
{
    constexpr int width = (int) (sizeof(Vec) / sizeof(float));
    int k = 0;
    for (; k + width <= n; k += width)
    {
        Vec level;
        // Copied rather than cast, since the buffer need not have the alignment of Vec: process
        // aligns its own to 16 bytes, Float8 is 32 wide.
        std::memcpy(&level, gain + k, sizeof level);
        const Vec g = compressorGainLanes(level) * Compressor::kMakeUp * volume;
        std::memcpy(gain + k, &g, sizeof g);
    }
    return k;
}

void curveSse2(float* gain, int n, float volume) noexcept
{
    for (int k = curveVectors<Float4>(gain, n, volume); k < n; ++k)
        gain[k] = compressorGain(gain[k]) * Compressor::kMakeUp * volume;
}

// Eight levels a step where the processor has AVX, with the same bits; the rest as above.
__attribute__((target("avx"))) void curveAvx(float* gain, int n, float volume) noexcept
{
    // With n = 13, eight levels are done here, then curveSse2 does four together and the last
    // alone.
    const int k = curveVectors<Float8>(gain, n, volume);
    // Clears the upper register halves, which could otherwise slow the SSE code that follows.
    __builtin_ia32_vzeroupper();
    curveSse2(gain + k, n - k, volume);
}

const auto curve = hasAvx() ? curveAvx : curveSse2;
} // namespace

void Compressor::applyCurve(float* gain, int n, float volume) noexcept
{
    curve(gain, n, volume);
}

void Compressor::process(float* left, float* right, int numSamples, CallGlide& volume) noexcept
{
    // A volume on the move multiplies in sample by sample after the curve.
    const bool gliding = volume.moving();
    const float chunkVolume = gliding ? 1.0f : volume.value;
    constexpr int kChunk = 64;
    alignas(16) float gain[kChunk];
    const int length = (int) lookaheadL.size();
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min(kChunk, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        // The detector runs in a local: the member could share memory with the samples.
        float env = limiterEnv;
        bool belowKnee = true;
        for (int k = 0; k < n; ++k)
        {
            env = detectFrom(env, std::max(std::abs(l[k]), std::abs(r[k])));
            gain[k] = env;
            // A NaN level fails this comparison too, so its chunk goes through the curve, which
            // passes the NaN on.
            belowKnee = belowKnee && env < kKneeFoot;
        }
        limiterEnv = env;
        if (belowKnee) // the curve gives exactly 1 for every level of the chunk
            juce::FloatVectorOperations::fill(gain, 1.0f * kMakeUp * chunkVolume, n);
        else
            applyCurve(gain, n, chunkVolume);
        if (gliding)
            for (int k = 0; k < n; ++k)
                gain[k] *= volume.next();
        for (int k = 0; k < n; ++k)
        {
            // The slot holds the sample from one line length ago, so it must be read before the
            // new one overwrites it.
            const float qL = lookaheadL[(size_t) lookaheadPos], qR = lookaheadR[(size_t) lookaheadPos];
            lookaheadL[(size_t) lookaheadPos] = l[k];
            lookaheadR[(size_t) lookaheadPos] = r[k];
            if (++lookaheadPos >= length)
                lookaheadPos = 0;
            l[k] = qL * gain[k];
            r[k] = qR * gain[k];
        }
    }
}

bool Compressor::lookaheadIsSilent() const noexcept
{
    return spanIsZero(lookaheadL.data(), (int) lookaheadL.size()) &&
           spanIsZero(lookaheadR.data(), (int) lookaheadR.size());
}

void Compressor::rest(int numSamples) noexcept
{
    // With a peak of 0 each step multiplies the level by the release factor. Stepping, rather than
    // one power, keeps the rounding of process; at zero further steps change nothing.
    for (int k = 0; k < numSamples && limiterEnv != 0.0f; ++k)
        limiterEnv = detect(0.0f);
    lookaheadPos = (int) ((lookaheadPos + (int64_t) numSamples) % (int64_t) lookaheadL.size());
}
} // namespace tarvex
