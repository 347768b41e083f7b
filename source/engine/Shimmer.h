#pragma once

#include "engine/Biquad.h"
#include "engine/CallGlide.h"
#include "engine/QuietCount.h"

#include <vector>

namespace tarvex
{
/** The taps' window, sin(π·z) for z in [0, 1), as cos(π·(z − ½)) by its Taylor series to the 12th
    power: within 3·10^−7 of the exact value (the tests sweep it), a few multiplications instead of
    a sine per tap and sample. */
float shimmerWindowGain(double z) noexcept;

/** The octave-up loop of the space reverb. Two sine-windowed taps sweep through a 70 ms line at
    twice the speed of the signal (one octave up); the result is toned by a 5.5 kHz low-pass and a
    350 Hz high-pass, softly limited and parked in a ring from which it re-enters the reverb input
    exactly maxBlockSize samples later, whatever the call sizes. Each trip through the room rises
    another octave and fades by the loop gain 0.62 × amount.

    Per call: addReturn (before the convolution) adds the ring's due samples to the sends;
    process (after it) shifts the reverb return and writes the ring. Buffers are sized by prepare;
    the audio-thread calls touch only prepared state. */
struct Shimmer
{
    std::vector<float> shimmerBufL, shimmerBufR;   // pitch-shifter lines, 2N + 8
    std::vector<float> shimmerRingL, shimmerRingR; // output waiting to re-enter, Q = 2 × maxBlockSize + 8
    int shimmerLength = 3000;                      // N: one window, 70 ms
    int shimmerWrite = 0;
    int shimmerRingPos = 0;
    int maxBlockSize = 512;
    double shimmerPhase = 0.0;
    Biquad shimmerLowpass, shimmerHighpass;
    QuietCount linesQuiet, ringQuiet; // samples of silence written in a row

    /** Message thread: sizes and zeroes the lines and the ring, positions and phase to 0, filters set. */
    void prepare(float sampleRate, int maxBlock);

    /** Zeroes the lines, the ring and the filter states; positions and phase stay (safety reset). */
    void clear();

    /** Adds the ring output written maxBlockSize samples ago to each send sample. */
    void addReturn(float* sendL, float* sendR, int numSamples) const;

    /** Pitch-shifts the reverb return into the ring, with the amount gliding across the call.
        While the amount stays at 0.001 or below the ring receives zeros and the shifter (lines,
        phase, write position) stands still. */
    void process(const float* returnL, const float* returnR, int numSamples, CallGlide& amount);

    /** True when the lines, the ring and both filters hold only zeros: silence in, silence out. */
    bool isSilent() const noexcept;

    /** Moves on by numSamples of silence as process would (the shifter's phase and write position
        only while amount > 0.001), without computing anything. Only valid while isSilent(). */
    void rest(int numSamples, float amount) noexcept;

private:
    double phaseStep() const noexcept;
};
} // namespace tarvex
