/*
 * Feeds a stereo signal back an octave higher: process writes the reverb return into two delay
 * lines, reads them through two crossfading taps, filters and limits the result, and stores it in
 * a ring that addReturn mixes into later sends. Both work from one ring position, which addReturn
 * only reads and process moves on, so a block calls addReturn first, then process with the same
 * count, at most maxBlockSize. Once isSilent holds, rest can stand in for process. prepare has to
 * come first, because the ring's size, zero until then, is used as a divisor.
 */
#include "engine/Shimmer.h"

#include "engine/DelayLine.h"
#include "engine/GridPhase.h"
#include "engine/RationalTanh.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
float shimmerWindowGain(double z) noexcept
{
    // Centring on z = 0.5 keeps u within ±π/2, where the short series is accurate: z = 0.5 gives u
    // = 0 and gain 1, z = 0 gives u ≈ −1.571 and gain close to 0.
    const float u = 3.14159265f * (float) (z - 0.5), u2 = u * u;
    return 1.0f +
           u2 * (-1.0f / 2.0f +
                 u2 * (1.0f / 24.0f +
                       u2 * (-1.0f / 720.0f + u2 * (1.0f / 40320.0f + u2 * (-1.0f / 3628800.0f + u2 / 479001600.0f)))));
}

void Shimmer::prepare(float sampleRate, int maxBlock)
{
    // At 48 kHz this gives 3360 samples and lines of 6728, ample for the longest tap delay of N +
    // 2 = 3362.
    shimmerLength = std::max(1, (int) (sampleRate * 0.07));
    maxBlockSize = std::max(1, maxBlock);
    shimmerBufL.assign((size_t) (2 * shimmerLength + 8), 0.0f);
    shimmerBufR.assign(shimmerBufL.size(), 0.0f);
    shimmerRingL.assign((size_t) (2 * maxBlockSize + 8), 0.0f);
    shimmerRingR.assign(shimmerRingL.size(), 0.0f);
    shimmerWrite = 0;
    shimmerRingPos = 0;
    shimmerPhase = 0.0;
    // Keeps both corners below half the sample rate: at 8 kHz the low-pass sits at 3996 Hz instead
    // of 5500.
    const double nyquistLimit = 0.4995 * sampleRate;
    shimmerLowpass.setLowPass(std::min(5500.0, nyquistLimit), sampleRate, 2.167854);
    shimmerHighpass.setHighPass(std::min(350.0, nyquistLimit), sampleRate, 2.167854);
    shimmerLowpass.reset();
    shimmerHighpass.reset();
    linesQuiet.cleared((int) shimmerBufL.size());
    ringQuiet.cleared((int) shimmerRingL.size());
}

void Shimmer::clear()
{
    std::fill(shimmerBufL.begin(), shimmerBufL.end(), 0.0f);
    std::fill(shimmerBufR.begin(), shimmerBufR.end(), 0.0f);
    std::fill(shimmerRingL.begin(), shimmerRingL.end(), 0.0f);
    std::fill(shimmerRingR.begin(), shimmerRingR.end(), 0.0f);
    shimmerLowpass.reset();
    shimmerHighpass.reset();
    linesQuiet.cleared((int) shimmerBufL.size());
    ringQuiet.cleared((int) shimmerRingL.size());
}

double Shimmer::phaseStep() const noexcept
{
    return gridphase::snap(1.0 / shimmerLength);
}

namespace
{
/** Calls visit(ringIndex, sampleIndex, count) for the one or two contiguous pieces in which a
    ring of size Q holds numSamples samples from position start on (numSamples ≤ Q). */
template <typename Visit>
void forRingPieces(int start, int numSamples, int Q, Visit&& visit)
{
    // With Q = 1032, start 1000 and 100 samples, the pieces are 32 at ring index 1000, then 68 at
    // index 0 for samples 32 onwards.
    const int first = std::min(numSamples, Q - start);
    visit(start, 0, first);
    if (first < numSamples)
        visit(0, first, numSamples - first);
}
} // namespace

void Shimmer::addReturn(float* sendL, float* sendR, int numSamples) const
{
    const int Q = (int) shimmerRingL.size();
    if (ringQuiet.covers(Q))
        return; // a ring of zeros adds nothing
    // The second + Q is for negative differences, since % keeps the sign: position 0 with
    // maxBlockSize 512 and Q = 1032 gives −512, then 520. More than maxBlockSize samples would run
    // into slots that process has yet to write for this call.
    const int due = ((shimmerRingPos - maxBlockSize) % Q + Q) % Q;
    forRingPieces(due, numSamples, Q,
                  [&](int ring, int at, int count)
                  {
                      for (int k = 0; k < count; ++k)
                      {
                          sendL[at + k] += shimmerRingL[(size_t) (ring + k)];
                          sendR[at + k] += shimmerRingR[(size_t) (ring + k)];
                      }
                  });
}

void Shimmer::process(const float* returnL, const float* returnR, int numSamples, CallGlide& amount)
{
    const int Q = (int) shimmerRingL.size();
    // Both ends of the glide must be low: an amount falling from 0.5 to 0 still has to sound on
    // its way down.
    if (amount.value <= 0.001f && amount.target <= 0.001f)
    {
        if (! ringQuiet.covers(Q)) // once cleared all through, the ring holds zeros already
            forRingPieces(shimmerRingPos, numSamples, Q,
                          [&](int ring, int, int count)
                          {
                              std::fill(shimmerRingL.begin() + ring, shimmerRingL.begin() + ring + count, 0.0f);
                              std::fill(shimmerRingR.begin() + ring, shimmerRingR.begin() + ring + count, 0.0f);
                          });
        // The position moves even when nothing is computed, or the samples still waiting would
        // miss their delay of maxBlockSize.
        shimmerRingPos = (shimmerRingPos + numSamples) % Q;
        ringQuiet.wroteSilence(numSamples);
        return;
    }

    const int len = (int) shimmerBufL.size();
    const float N = (float) shimmerLength;
    const double step = phaseStep();
    // In locals: as members, each would wait on its own store from the sample before.
    double shimmerPhase = this->shimmerPhase;
    int shimmerWrite = this->shimmerWrite;
    Biquad shimmerLowpass = this->shimmerLowpass, shimmerHighpass = this->shimmerHighpass;
    for (int k = 0; k < numSamples; ++k)
    {
        shimmerBufL[(size_t) shimmerWrite] = returnL[k];
        shimmerBufR[(size_t) shimmerWrite] = returnR[k];

        // Two taps half a window apart; each delay shrinks by one sample per sample (double speed).
        const double z1 = shimmerPhase - std::floor(shimmerPhase);
        const double z2 = (shimmerPhase + 0.5) - std::floor(shimmerPhase + 0.5);
        // The delay falls from N + 2 to 2 as z runs from 0 to 1, then jumps back. The window is
        // near zero at that jump, while the other tap is at its peak. The extra 2 keeps the read
        // point behind the newest sample.
        const float d1 = (1.0f - (float) z1) * N + 2.0f;
        const float d2 = (1.0f - (float) z2) * N + 2.0f;
        const float g1 = shimmerWindowGain(z1);
        const float g2 = shimmerWindowGain(z2);
        const double p1 = shimmerWrite - (double) d1;
        const double p2 = shimmerWrite - (double) d2;
        float yL = g1 * readFractional(shimmerBufL.data(), len, p1) + g2 * readFractional(shimmerBufL.data(), len, p2);
        float yR = g1 * readFractional(shimmerBufR.data(), len, p1) + g2 * readFractional(shimmerBufR.data(), len, p2);

        shimmerPhase += step;
        if (shimmerPhase >= 1.0)
            shimmerPhase -= std::floor(shimmerPhase);
        if (++shimmerWrite >= len)
            shimmerWrite = 0;

        yL = shimmerHighpass.stepL(shimmerLowpass.stepL(yL));
        yR = shimmerHighpass.stepR(shimmerLowpass.stepR(yR));
        // The limiter sits inside the feedback loop, after the gain, so that repeated trips cannot
        // build up without bound. next() is called once per sample and serves both channels.
        const int j = (shimmerRingPos + k) % Q;
        const float loopGain = 0.62f * amount.next();
        shimmerRingL[(size_t) j] = rationalTanh(loopGain * yL);
        shimmerRingR[(size_t) j] = rationalTanh(loopGain * yR);
    }
    this->shimmerPhase = shimmerPhase;
    this->shimmerWrite = shimmerWrite;
    this->shimmerLowpass = shimmerLowpass;
    this->shimmerHighpass = shimmerHighpass;
    const int ringEnd = (shimmerRingPos + numSamples) % Q;
    // shimmerWrite and ringEnd both point one past the last sample written. The ring is judged by
    // its own contents, not by the input, because the lines and filters can still sound after the
    // return has gone quiet.
    linesQuiet.wrote(recentWritesAreZero(shimmerBufL.data(), len, shimmerWrite, numSamples) &&
                         recentWritesAreZero(shimmerBufR.data(), len, shimmerWrite, numSamples),
                     numSamples);
    ringQuiet.wrote(recentWritesAreZero(shimmerRingL.data(), Q, ringEnd, numSamples) &&
                        recentWritesAreZero(shimmerRingR.data(), Q, ringEnd, numSamples),
                    numSamples);
    shimmerRingPos = ringEnd;
}

bool Shimmer::isSilent() const noexcept
{
    // Filter states must be exactly zero, so a decaying tail is not cut short. Phase and positions
    // don't matter here: a line of zeros reads as zero anywhere.
    const auto still = [](const Biquad& f) { return f.z1L == 0.0f && f.z2L == 0.0f && f.z1R == 0.0f && f.z2R == 0.0f; };
    return linesQuiet.covers((int) shimmerBufL.size()) && ringQuiet.covers((int) shimmerRingL.size()) &&
           still(shimmerLowpass) && still(shimmerHighpass);
}

void Shimmer::rest(int numSamples, float amount) noexcept
{
    const int Q = (int) shimmerRingL.size();
    // Summed in 64 bits because a long rest could overflow int: position 1000 plus 2147483000
    // samples is past 2147483647.
    shimmerRingPos = (int) ((shimmerRingPos + (int64_t) numSamples) % Q);
    ringQuiet.wroteSilence(numSamples);
    // As in process, a low amount leaves the lines unwritten, so their quiet count must not grow
    // either.
    if (amount <= 0.001f)
        return;
    shimmerWrite = (int) ((shimmerWrite + (int64_t) numSamples) % (int64_t) shimmerBufL.size());
    gridphase::advance(shimmerPhase, phaseStep(), numSamples);
    linesQuiet.wroteSilence(numSamples);
}
} // namespace tarvex
