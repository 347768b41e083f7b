/*
 * Adds two swept, delayed copies of the mono sum to the signal and tracks when the line holds only
 * silence. process picks one loop for a moving depth and one for a resting depth. While the line
 * is silent, rest can stand in for process, and must leave position, phase and silence count where
 * process would. prepare has to come first, since both wrap at the line's length.
 */
#include "engine/Chorus.h"

#include "engine/DelayLine.h"
#include "engine/GridPhase.h"
#include "engine/Waveshapes.h"

#include <algorithm>
#include <cstdint>

namespace tarvex
{
void Chorus::prepare(double rate)
{
    sampleRate = (float) rate;
    // At 48 kHz this gives 2880 + 4 = 2884 samples.
    line.assign((size_t) (rate * 0.06) + 4, 0.0f);
    write = 0;
    quiet.cleared((int) line.size());
}

void Chorus::clear()
{
    std::fill(line.begin(), line.end(), 0.0f);
    quiet.cleared((int) line.size());
}

double Chorus::phaseStep() const noexcept
{
    return gridphase::snap(0.52 / sampleRate);
}

void Chorus::process(float* left, float* right, int numSamples, CallGlide& depth)
{
    // If the first step leaves the value unchanged, so does each later one, so one test decides
    // for the call.
    if (depth.moving())
        run<true>(left, right, numSamples, depth);
    else
        run<false>(left, right, numSamples, depth);
}

template <bool Gliding>
void Chorus::run(float* left, float* right, int n, CallGlide& depthGlide)
{
    const double step = phaseStep();
    const int length = (int) line.size();
    float depth = 0.85f * depthGlide.value; // at rest it holds for the call
    // The positions live in locals: as members, each would wait on its own store from the sample
    // before (the line it writes could, for all the compiler knows, hold them).
    double phase = this->phase;
    int write = this->write;
    float* const line = this->line.data();
    for (int k = 0; k < n; ++k)
    {
        if constexpr (Gliding)
            depth = 0.85f * depthGlide.next();
        const float dL = left[k], dR = right[k];
        line[write] = (dL + dR) * 0.5f;
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
        if (depth != 0.0f)
        {
            const float t = lfoTriangle(phase);
            // At 48 kHz and t = 0 the taps lie 168 and 249.6 samples back, hence the fractional
            // read.
            const float tapL = readFractional(line, length, write - (0.0035 + 0.0017 * t) * (double) sampleRate);
            const float tapR = readFractional(line, length, write - (0.0052 - 0.0017 * t) * (double) sampleRate);
            left[k] = dL + tapL * depth;
            right[k] = dR + tapR * depth;
        }
        if (++write >= length)
            write = 0;
    }
    quiet.wrote(recentWritesAreZero(line, length, write, n), n);
    this->phase = phase;
    this->write = write;
}

void Chorus::rest(int numSamples) noexcept
{
    // The sum is taken in 64 bits so that it cannot overflow int before the wrap.
    write = (int) ((write + (int64_t) numSamples) % (int64_t) line.size());
    gridphase::advance(phase, phaseStep(), numSamples);
    quiet.wroteSilence(numSamples);
}
} // namespace tarvex
