#include "engine/Echo.h"

#include "engine/DelayLine.h"

#include <algorithm>
#include <cstdint>

namespace tarvex
{
void Echo::prepare(double rate)
{
    sampleRate = (float) rate;
    length = (int) (rate * 2.1) + 4;
    const size_t lineFloats = ((size_t) length + 15) / 16 * 16;
    memory = ZeroedMemory(2 * lineFloats * sizeof(float));
    lineL = memory.floats();
    lineR = lineL + lineFloats;
    write = 0;
    quiet.cleared(length);
    faint.cleared(length);

    const double nyquistLimit = 0.4995 * rate;
    inputFilter.setLowPass(std::min(4200.0, nyquistLimit), rate, 2.244037);
    feedbackFilter.setLowPass(std::min(3200.0, nyquistLimit), rate, 2.244037);
    inputFilter.reset();
    feedbackFilter.reset();
    fadeLeft = 0;
    fadeLength = std::max(1, (int) std::lround(0.05 * sampleRate));
}

void Echo::clear()
{
    // Lines known to hold only zeros stay untouched: pages never written cost no memory.
    if (! quiet.covers(length))
    {
        std::fill(lineL, lineL + length, 0.0f);
        std::fill(lineR, lineR + length, 0.0f);
    }
    quiet.cleared(length);
    faint.cleared(length);
    inputFilter.reset();
    feedbackFilter.reset();
}

void Echo::startCrossfade(float fromSeconds) noexcept
{
    if (fadeLeft * 2 < fadeLength)
        fadeFromSeconds = fromSeconds;
    fadeLeft = fadeLength;
}

bool Echo::isSilent() const noexcept
{
    return quiet.covers(length) && inputFilter.isStill() && feedbackFilter.isStill();
}

void Echo::process(const float* left, const float* right, float* tapsL, float* tapsR, int numSamples, Glides& glides)
{
    if (glides.moving())
        run<true>(left, right, tapsL, tapsR, numSamples, glides);
    else
        run<false>(left, right, tapsL, tapsR, numSamples, glides);
}

template <bool Gliding>
void Echo::run(const float* left, const float* right, float* tapsL, float* tapsR, int n, Glides& g)
{
    const int length = this->length;
    // With the echo off and its lines and filters empty, every read and write is a zero.
    const bool silent = g.level.value == 0.0f && ! g.level.moving() && isSilent();
    // At rest each setting holds its value for the call.
    float in = 0.5f * g.level.value * 0.6f, feedback = g.feedback.value;
    double delaySamples = (double) sampleRate * g.seconds.value;

    // The position and the filters live in locals: as members, each would wait on its own store
    // from the sample before (the lines it writes could, for all the compiler knows, hold them).
    int write = this->write;
    Biquad inputFilter = this->inputFilter, feedbackFilter = this->feedbackFilter;
    int fadeLeft = silent ? 0 : this->fadeLeft;
    const double fadeFromSamples = (double) sampleRate * fadeFromSeconds;
    const float fadeStep = 1.0f / (float) fadeLength;
    for (int k = 0; k < n; ++k)
    {
        if constexpr (Gliding)
        {
            in = 0.5f * g.level.next() * 0.6f;
            feedback = g.feedback.next();
            delaySamples = (double) sampleRate * g.seconds.next();
        }
        float eL = 0.0f, eR = 0.0f;
        if (! silent)
        {
            const float e = (left[k] + right[k]) * in;
            const double p = write - delaySamples;
            eL = readFractional(lineL, length, p);
            eR = readFractional(lineR, length, p);
            if (fadeLeft > 0)
            {
                // The taps of the echo time before a jump fade out while the new ones fade in.
                const double q = write - fadeFromSamples;
                const float outgoing = (float) fadeLeft * fadeStep;
                eL += (readFractional(lineL, length, q) - eL) * outgoing;
                eR += (readFractional(lineR, length, q) - eR) * outgoing;
                --fadeLeft;
            }
            lineL[(size_t) write] = inputFilter.stepL(e) + feedbackFilter.stepL(feedback * eR);
            lineR[(size_t) write] = eL;
            if (++write >= length)
                write = 0;
        }
        tapsL[k] = eL;
        tapsR[k] = eR;
    }
    if (silent)
    {
        write = (int) ((write + (int64_t) n) % length);
        quiet.wroteSilence(n);
        faint.wroteSilence(n);
    }
    else
    {
        const float peak =
            std::max(recentWritesPeak(lineL, length, write, n), recentWritesPeak(lineR, length, write, n));
        quiet.wrote(peak == 0.0f, n);
        faint.wrote(peak < kInaudible, n);
    }
    // Over silent lines the fade only moves on.
    this->fadeLeft = silent ? std::max(0, this->fadeLeft - n) : fadeLeft;
    this->write = write;
    this->inputFilter = inputFilter;
    this->feedbackFilter = feedbackFilter;
    // The tail of a feedback loop has ended: the lines and the filters hold only values under
    // kInaudible. Clearing them once lets the chain rest.
    if (! quiet.covers(length) && faint.covers(length) && inputFilter.holdsBelow(kInaudible) &&
        feedbackFilter.holdsBelow(kInaudible))
        clear();
}

void Echo::rest(int numSamples) noexcept
{
    write = (int) ((write + (int64_t) numSamples) % (int64_t) length);
    quiet.wroteSilence(numSamples);
    faint.wroteSilence(numSamples);
    fadeLeft = std::max(0, fadeLeft - numSamples);
}
} // namespace tarvex
