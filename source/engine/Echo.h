#pragma once

#include "engine/Biquad.h"
#include "engine/CallGlide.h"
#include "engine/QuietCount.h"
#include "engine/ZeroedMemory.h"

namespace tarvex
{
/** The ping-pong echo of the effects chain. The input e = 0.3 · level · (L + R), darkened by a
    4.2 kHz low-pass, enters the left line; the left tap, one echo time T later, sounds left and
    enters the right line; the right tap, T later again, sounds right and feeds the left line
    once more through a 3.2 kHz low-pass at the feedback gain:
      lineL[n] = lp4200(e) + lp3200(feedback · tapR),  lineR[n] = tapL,  tapX = lineX[n − T·rate].
    Each line holds 2.1 s. A feedback loop only falls towards zero: once both lines have held
    nothing but values below kInaudible for a whole line and the filters hold no more, the echo is
    cleared to exact silence, so that the chain can rest instead of running for a minute more on
    ever smaller numbers. A jump of the echo time (startCrossfade) fades from the taps at the
    time before to the new ones over 50 ms instead of sweeping the line.

    prepare (message thread, audio stopped) sizes and clears the lines, whose memory is only
    taken once an echo is written into them; the other calls touch only prepared state. */
struct Echo
{
    /** −160 dBFS: 16 dB under the last bit of a 24-bit output, and further still under anything
        heard. An echo whose lines and filters stay below it has ended. */
    static constexpr float kInaudible = 1.0e-8f;

    /** The echo's settings over a call: input level (0..1), feedback gain and echo time in seconds. */
    struct Glides
    {
        CallGlide level, feedback, seconds;
        bool moving() const noexcept { return level.moving() || feedback.moving() || seconds.moving(); }
    };

    ZeroedMemory memory; // both lines
    float *lineL = nullptr, *lineR = nullptr;
    int length = 0; // of each line, in samples
    int write = 0;
    Biquad inputFilter, feedbackFilter;
    QuietCount quiet; // samples of silence written in a row to both lines
    QuietCount faint; // samples below kInaudible written in a row to both lines
    float sampleRate = 44100.0f;
    // The crossfade from the taps at fadeFromSeconds to the current ones.
    float fadeFromSeconds = 0.375f;
    int fadeLeft = 0, fadeLength = 1;

    /** Message thread: sizes the lines for the rate, zeroes them and the filters, ends any fade. */
    void prepare(double rate);

    /** Zeroes the lines (untouched pages stay untouched) and the filters (safety reset). */
    void clear();

    /** The echo time jumps from fromSeconds: for 50 ms the taps at the time before fade out (when
        a fade is running already, whichever taps sound louder by now). */
    void startCrossfade(float fromSeconds) noexcept;

    /** Echoes numSamples of the mix in left/right into tapsL/tapsR (the taps alone: zeros while
        the echo is silent), the settings gliding across the call. */
    void process(const float* left, const float* right, float* tapsL, float* tapsR, int numSamples, Glides& glides);

    /** True when the lines and both filters hold only zeros: no echo sounds. */
    bool isSilent() const noexcept;

    /** Moves the lines and a fade on by numSamples as process would over silence. Only valid
        while isSilent() and the input is silence. */
    void rest(int numSamples) noexcept;

private:
    template <bool Gliding>
    void run(const float* left, const float* right, float* tapsL, float* tapsR, int numSamples, Glides& glides);
};
} // namespace tarvex
