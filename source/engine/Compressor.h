#pragma once

#include "engine/CallGlide.h"
#include "engine/VectorTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tarvex
{

/** Detector levels below this (just under −16 dBFS, the foot of the compressor's knee) are left
    alone: the gain is exactly 1. */
constexpr float kKneeFoot = 0.1584f;

namespace compressor_detail
{
/** Integer types and conversions for a float or four floats, so that one curve serves both. */
template <typename F>
struct Lanes;

template <>
struct Lanes<float>
{
    using Bits = uint32_t;
    static float toFloat(int32_t i) { return (float) i; }
    static int32_t toInt(Bits b) { return (int32_t) b; }
    static int32_t truncate(float x) { return (int32_t) x; }
    static Bits toBits(int32_t i) { return (Bits) i; }
};

template <typename F, typename I, typename B>
struct VectorLanes
{
    using Bits = B;
    static F toFloat(I i) { return __builtin_convertvector(i, F); }
    static I toInt(Bits b) { return (I) b; }
    static I truncate(F x) { return __builtin_convertvector(x, I); }
    static Bits toBits(I i) { return (Bits) i; }
};

template <>
struct Lanes<Float4> : VectorLanes<Float4, Int4, uint32_t __attribute__((vector_size(16)))>
{
};

template <>
struct Lanes<Float8> : VectorLanes<Float8, Int8, uint32_t __attribute__((vector_size(32)))>
{
};

/** The curve in and above the knee, for finite levels from kKneeFoot on. No branches (both sides
    of each choice are computed), so four levels go through it at once with the same bits as one. */
template <typename F>
__attribute__((always_inline)) inline F curveAboveFoot(F level) noexcept
{
    using L = Lanes<F>;
    // log2(level) = e + log2(m), m in [√½, √2): log2(m) = 2/ln2 · atanh(t), t = (m − 1)/(m + 1),
    // |t| < 0.172, series to t^9 (error below 4·10^−10). Exponent and mantissa come from the bits.
    typename L::Bits bits;
    std::memcpy(&bits, &level, sizeof bits);
    F exponent = L::toFloat(L::toInt(bits >> 23) - 127);
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    F m;
    std::memcpy(&m, &bits, sizeof m);
    const auto upper = m > 1.41421356f;
    m = upper ? m * 0.5f : m;
    exponent = upper ? exponent + 1.0f : exponent;
    const F t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const F atanh = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
    const F x = 6.02059991f * (exponent + 2.88539008f * atanh); // dBFS
    // Never above 0 dB here: down to about −530 dB at the largest float.
    const F u = (x + 16.0f) * 0.25f;
    const F toe = u * u * (u * (16.0f / 9.0f) - 32.0f / 9.0f);
    const F knee = -(x + 20.0f) * (x + 20.0f) / 36.0f;
    const F line = -(2.0f / 3.0f) * x - 28.0f / 3.0f;
    const F db = x < -12.0f ? toe : x < -8.0f ? knee : line;
    // 10^(db / 20) = 2^(i + f) with i the nearest integer (y <= 0: truncating y − ½ rounds it) and
    // f in [−½, ½]: Taylor series of e^(f·ln2) to the 6th power (error below 1.2·10^−7).
    const F y = db * 0.166096405f;
    const auto whole = L::truncate(y - 0.5f);
    const F f = (y - L::toFloat(whole)) * 0.693147181f;
    const F fraction =
        1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f / 720.0f)))));
    const typename L::Bits scaleBits = L::toBits(whole + 127) << 23;
    F scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return fraction * scale;
}
} // namespace compressor_detail

/** Static curve of the output compressor as a gain factor for a detector level (linear peak).
    Threshold −14 dBFS, ratio 3:1, soft knee from −16 to −8 dBFS; below the knee unity. In dB,
    with x = 20·log10(level): 0 below −16; from −16 a toe (16/9)·u³ − (32/9)·u², u = (x + 16) / 4,
    that meets the 12 dB soft knee −(x + 20)² / 36 at −12 with its slope; that knee up to −8;
    −(2/3)·x − 28/3 above. A single note played mezzo forte peaks below −16 dBFS: its level swings
    with the beating of its detuned oscillators, and a gain that followed the swings, by even a
    tenth of a decibel, would lay the beat's sidebands beside every partial (the 12 dB knee down
    to −20 dBFS did that). From −12 dBFS up the curve is that knee's, so loud attacks are held
    as before.
    Below the knee the result is exactly 1 without any logarithm (quiet playing costs nothing).
    In and above the knee log2 and exp2 are short polynomials instead of log10 and pow: the gain
    stays within 10^−6 of the formula (−120 dB; the tests sweep the whole range against it). */
inline float compressorGain(float level) noexcept
{
    if (level < kKneeFoot)
        return 1.0f;
    // A blown-up detector passes a NaN on, so that the output's safety check sees it at once.
    if (! (level <= std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::quiet_NaN();
    return compressor_detail::curveAboveFoot(level);
}

/** The same curve for four or eight levels at once, with the same bits as compressorGain for each. */
template <typename F>
__attribute__((always_inline)) inline F compressorGainLanes(F level) noexcept
{
    const F gain = compressor_detail::curveAboveFoot(level);
    const F unity = level < kKneeFoot ? F{} + 1.0f : gain;
    const F nan = F{} + std::numeric_limits<float>::quiet_NaN();
    return level <= std::numeric_limits<float>::max() ? unity : nan;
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

    /** The detector after a sample whose louder channel peaks at p. */
    float detect(float p) const noexcept { return detectFrom(limiterEnv, p); }

    /** The same from a detector level env: p + (env − p) · (p > env ? attack : release). The
        attack factor is the smaller, so the attack's candidate is the larger exactly when p > env
        (rounding keeps the order): the larger of the two is the next level, the same bits without
        a branch for the processor to mispredict at every peak of the waveform. */
    float detectFrom(float env, float p) const noexcept
    {
        const float d = env - p;
        return std::max(p + d * attackFactor, p + d * releaseFactor);
    }

    /** Detects on the signal, delays it by the look-ahead and applies the gain (× volume, which
        glides across the call), in place. The detector runs sample by sample; the gain curve, the
        costly part, as applyCurve. */
    void process(float* left, float* right, int numSamples, CallGlide& volume) noexcept;

    /** Turns n detector levels into gains (curve, make-up and volume), eight at a time where the
        processor has AVX, else four. */
    static void applyCurve(float* gain, int n, float volume) noexcept;

    /** True when the look-ahead holds only zeros: silence in gives silence out, whatever the gain. */
    bool lookaheadIsSilent() const noexcept;

    /** numSamples of silence without the gain computer, whose output would multiply zeros: the
        detector falls exactly as step would let it (until it reaches zero) and the position moves
        on. Only valid while lookaheadIsSilent(). */
    void rest(int numSamples) noexcept;
};
} // namespace tarvex
