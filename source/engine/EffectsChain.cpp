#include "engine/EffectsChain.h"

#include "engine/OnePole.h"
#include "engine/RationalTanh.h"
#include "engine/SampleRates.h"
#include "engine/VectorTypes.h"
#include "sound/KnobTable.h"
#include "sound/Patch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvex
{
namespace
{
/** The largest jump of the echo time that glides; a larger one crossfades to the new taps. A
    glide of d seconds with the 50 ms smoother reads the line up to d / 50 ms faster or slower at
    first: up to 6 % (a semitone, as a tape would bend) for 3 ms, 3.5 times for a 125 ms jump. */
constexpr float kEchoGlideSeconds = 0.003f;

/** Echo time in seconds: beats at the host tempo when the patch syncs, else its own time. */
float echoSeconds(const Patch& live, double beatsPerSecond)
{
    if (live.delaySync > 0.0f)
        return (float) std::clamp(live.delaySync / beatsPerSecond, 0.02, 2.0);
    return live.delayTime;
}
} // namespace

bool EffectsChain::prepare(double rate, int maxBlock)
{
    // Every line below is sized from the rate.
    if (! isPlayableSampleRate(rate))
        return false;
    sampleRate = (float) rate;
    maxBlockSize = std::max(1, maxBlock);

    chorus.prepare(rate);
    echo.prepare(rate);
    echoL.assign((size_t) maxBlockSize, 0.0f);
    echoR.assign((size_t) maxBlockSize, 0.0f);
    returnFilter.setHighPass(std::min(170.0, 0.4995 * rate), rate, 2.244037);
    returnFilter.reset();

    rooms.prepare(rate, maxBlockSize);

    equaliser.prepare(rate);
    sendL.assign((size_t) maxBlockSize, 0.0f);
    sendR.assign((size_t) maxBlockSize, 0.0f);

    shimmer.prepare(sampleRate, maxBlockSize);
    compressor.prepare(rate);

    coefficients.fill((float) onePoleCoefficient(0.05, rate));
    coefficients[kVolume] = (float) onePoleCoefficient(0.03, rate);
    smoothersReady = false;
    isPrepared = true;
    return true;
}

void EffectsChain::beginBlock(const Knobs& knobs, const Patch& live, double beatsPerSecond)
{
    targets[kDrive] = knobs.drive;
    targets[kDriveCompensation] = 1.0f / (1.6f * knobs.drive + 1.0f);
    targets[kChorus] = knobs.chorus;
    targets[kEcho] = knobs.delay;
    targets[kEchoTime] = echoSeconds(live, beatsPerSecond);
    targets[kFeedback] = live.delayFeedback;
    targets[kReverb] = knobs.reverb;
    targets[kVolume] = 1.3f * knobs.vol * knobs.vol;
    targets[kShimmer] = live.shimmer;

    eqOnTarget = knobs.eqOn > 0.5f ? 1.0f : 0.0f;
    eqFreqTarget[0] = knobs.eqLowF;
    eqFreqTarget[1] = knobs.eqLmF;
    eqFreqTarget[2] = knobs.eqHmF;
    eqFreqTarget[3] = knobs.eqHiF;
    eqGainTarget[0] = knobs.eqLowG;
    eqGainTarget[1] = knobs.eqLmG;
    eqGainTarget[2] = knobs.eqHmG;
    eqGainTarget[3] = knobs.eqHiG;

    if (smoothersReady)
    {
        if (std::abs(targets[kEchoTime] - smoothed[kEchoTime]) > kEchoGlideSeconds)
        {
            echo.startCrossfade(smoothed[kEchoTime]);
            smoothed[kEchoTime] = targets[kEchoTime];
        }
        for (size_t i = 0; i < kNumSettings; ++i)
            onePoleSnap(smoothed[i], targets[i]);
        callStart = smoothed;
        return;
    }
    smoothed = targets;
    // The first synced echo follows the tempo itself, without the 20 ms..2 s limits.
    smoothed[kEchoTime] =
        live.delaySync > 0.0f ? (float) (live.delaySync * 60.0 / std::clamp(knobs.bpm, 20.0, 400.0)) : live.delayTime;
    equaliser.setDirect(eqOnTarget, eqFreqTarget, eqGainTarget);
    smoothersReady = true;
    callStart = smoothed;
}

namespace
{
/** True when every sample is a number within ±32 (a NaN or an infinity fails), four at a time. */
bool isSafeOutput(const float* left, const float* right, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        Float4 l, r;
        std::memcpy(&l, left + k, sizeof l);
        std::memcpy(&r, right + k, sizeof r);
        const auto safe = (l <= 32.0f) & (l >= -32.0f) & (r <= 32.0f) & (r >= -32.0f);
        if ((safe[0] & safe[1] & safe[2] & safe[3]) == 0)
            return false;
    }
    for (; k < n; ++k)
        if (! (std::abs(left[k]) <= 32.0f && std::abs(right[k]) <= 32.0f))
            return false;
    return true;
}
} // namespace

bool EffectsChain::process(const float* voiceL, const float* voiceR, float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return false;
    if (! isPrepared)
    {
        std::fill(left, left + numSamples, 0.0f);
        std::fill(right, right + numSamples, 0.0f);
        return false;
    }
    for (int offset = 0; offset < numSamples; offset += maxBlockSize)
    {
        const int n = std::min(maxBlockSize, numSamples - offset);
        processChunk(voiceL + offset, voiceR + offset, left + offset, right + offset, n);
    }

    if (isSafeOutput(left, right, numSamples))
        return false;
    std::fill(left, left + numSamples, 0.0f);
    std::fill(right, right + numSamples, 0.0f);
    clearAfterBlowUp();
    return true;
}

void EffectsChain::processChunk(const float* voiceL, const float* voiceR, float* left, float* right, int n)
{
    effectsPass(voiceL, voiceR, left, right, n);
    shimmer.addReturn(sendL.data(), sendR.data(), n);
    rooms.exchangeRooms();
    rooms.process(sendL.data(), sendR.data(), n);
    CallGlide amount = glideOf(kShimmer);
    shimmer.process(sendL.data(), sendR.data(), n, amount);
    callStart[kShimmer] = amount.value;
    outputPass(left, right, n);
}

namespace
{
/** The drive's settings for a call (or a sample, while they glide). The saturation fades in over
    the knob's first 2 %: at 0 the stage is the straight line along the curve's slope at zero, so
    that a patch without drive stays free of the curve's intermodulation (two detuned sawtooths
    lay products of their partials beside every harmonic, about 70 dB down); from 0.02 on it is
    the tanh curve itself. */
struct DriveShape
{
    static constexpr float kFadeIn = 0.02f;

    float D, scale, straight; // strength, level (compensation / tanh(D)), share of the straight line

    static DriveShape at(float drive, float compensation)
    {
        const float D = 9.0f * drive + 1.0f;
        return {D, compensation / std::tanh(D), std::max(0.0f, 1.0f - drive / kFadeIn)};
    }
};

/** Drive of a sample, or of a vector of samples lane by lane: with u = clamp(0.26·x, −1, 1),
    tanh(u · D) · scale, moved by the straight share toward its tangent u · D · scale. (With no
    straight share the sum adds a zero: the curve's bits.) */
template <typename T>
__attribute__((always_inline)) inline T driven(T x, const DriveShape& s)
{
    x = x * 0.26f;
    x = x > 1.0f ? 1.0f : x;
    x = x < -1.0f ? -1.0f : x;
    const T bent = rationalTanh(x * s.D) * s.scale;
    return bent + (x * (s.D * s.scale) - bent) * s.straight;
}

/** Drive of a channel, Vec's width of samples at a time; returns the samples done. */
template <typename Vec>
__attribute__((always_inline)) inline int driveVectors(const float* in, float* out, int n, const DriveShape& s)
{
    constexpr int width = (int) (sizeof(Vec) / sizeof(float));
    int k = 0;
    for (; k + width <= n; k += width)
    {
        Vec x;
        std::memcpy(&x, in + k, sizeof x);
        const Vec y = driven(x, s);
        std::memcpy(out + k, &y, sizeof y);
    }
    return k;
}

void driveSse2(const float* in, float* out, int n, const DriveShape& s)
{
    for (int k = driveVectors<Float4>(in, out, n, s); k < n; ++k)
        out[k] = driven(in[k], s);
}

// Eight samples a step where the processor has AVX, with the same bits; the rest as above.
__attribute__((target("avx"))) void driveAvx(const float* in, float* out, int n, const DriveShape& s)
{
    const int k = driveVectors<Float8>(in, out, n, s);
    __builtin_ia32_vzeroupper();
    driveSse2(in + k, out + k, n - k, s);
}

const auto drive = hasAvx() ? driveAvx : driveSse2;
} // namespace

void EffectsChain::effectsPass(const float* voiceL, const float* voiceR, float* left, float* right, int n)
{
    CallGlide strength = glideOf(kDrive), compensation = glideOf(kDriveCompensation);
    if (strength.moving() || compensation.moving())
    {
        // The strength and its level compensation glide together, sample by sample.
        for (int k = 0; k < n; ++k)
        {
            const DriveShape shape = DriveShape::at(strength.next(), compensation.next());
            left[k] = driven(voiceL[k], shape);
            right[k] = driven(voiceR[k], shape);
        }
        callStart[kDrive] = strength.value;
        callStart[kDriveCompensation] = compensation.value;
    }
    else
    {
        const DriveShape shape = DriveShape::at(smoothed[kDrive], smoothed[kDriveCompensation]);
        drive(voiceL, left, n, shape);
        drive(voiceR, right, n, shape);
    }

    CallGlide depth = glideOf(kChorus);
    chorus.process(left, right, n, depth);
    callStart[kChorus] = depth.value;

    Echo::Glides glides{glideOf(kEcho), glideOf(kFeedback), glideOf(kEchoTime)};
    echo.process(left, right, echoL.data(), echoR.data(), n, glides);
    callStart[kEcho] = glides.level.value;
    callStart[kFeedback] = glides.feedback.value;
    callStart[kEchoTime] = glides.seconds.value;

    CallGlide send = glideOf(kReverb);
    if (send.moving())
        mixEchoAndSend<true>(send, left, right, n);
    else
        mixEchoAndSend<false>(send, left, right, n);
    callStart[kReverb] = send.value;
}

template <bool Gliding>
void EffectsChain::mixEchoAndSend(CallGlide& send, float* left, float* right, int n)
{
    float level = send.value * 0.9f; // at rest it holds for the call
    for (int k = 0; k < n; ++k)
    {
        if constexpr (Gliding)
            level = send.next() * 0.9f;
        const float cL = left[k], cR = right[k], eL = echoL[(size_t) k], eR = echoR[(size_t) k];
        sendL[(size_t) k] = (0.5f * eL + cL) * level;
        sendR[(size_t) k] = (0.5f * eR + cR) * level;
        left[k] = cL + eL;
        right[k] = cR + eR;
    }
}

void EffectsChain::outputPass(float* left, float* right, int n)
{
    // A room at rest returns silence: with its filter at rest too, the return adds nothing.
    if (! (rooms.isIdle() && returnFilter.isStill()))
    {
        // A copy in registers: the member's state would wait on its own stores at every sample.
        Biquad filter = returnFilter;
        for (int k = 0; k < n; ++k)
        {
            left[k] += 0.55f * filter.stepL(sendL[(size_t) k]);
            right[k] += 0.55f * filter.stepR(sendR[(size_t) k]);
        }
        returnFilter = filter;
    }

    equaliser.process(left, right, n, eqOnTarget, eqFreqTarget, eqGainTarget);

    CallGlide volume = glideOf(kVolume);
    compressor.process(left, right, n, volume);
    callStart[kVolume] = volume.value;
    for (int k = 0; k < n; ++k)
    {
        left[k] = softClip(left[k]);
        right[k] = softClip(right[k]);
    }
}

bool EffectsChain::smoothersSettled() const
{
    for (size_t i = 0; i < kNumSettings; ++i)
        if (! onePoleSettled(smoothed[i], targets[i], coefficients[i]))
            return false;
    return true;
}

bool EffectsChain::holdsOnlySilence() const
{
    return rooms.isSilent() && chorus.isSilent() && echo.isSilent() && returnFilter.isStill() && shimmer.isSilent() &&
           equaliser.isResting(eqOnTarget, eqFreqTarget, eqGainTarget) && compressor.lookaheadIsSilent();
}

bool EffectsChain::restIfSilent(int numSamples)
{
    if (! isPrepared || numSamples < 1)
        return false;
    rooms.exchangeRooms();
    if (! (smoothersSettled() && holdsOnlySilence()))
        return false;

    // What running over silence would have changed: positions, the sweeps, the detector.
    chorus.rest(numSamples);
    echo.rest(numSamples);
    rooms.rest(numSamples);
    shimmer.rest(numSamples, smoothed[kShimmer]);
    equaliser.rest(numSamples);
    compressor.rest(numSamples);
    return true;
}

void EffectsChain::clearAfterBlowUp()
{
    chorus.clear();
    echo.clear();
    shimmer.clear();
    compressor.clear();
    returnFilter.reset();
    equaliser.clear();
    rooms.clear();
}
} // namespace tarvex
