#pragma once

#include "engine/CallGlide.h"
#include "engine/QuietCount.h"

#include <vector>

namespace tarvex
{
/** The chorus of the effects chain. Two taps swept in opposite directions by a 0.52 Hz triangle t
    read a 60 ms line holding the mono sum m = (L + R) / 2, the left one 3.5 + 1.7·t ms and the
    right one 5.2 − 1.7·t ms behind it, and widen the sound:
      L' = L + 0.85 · depth · m(t − dL),  R' = R + 0.85 · depth · m(t − dR).
    The line fills even while the depth is 0, so that turning it up later sounds as if it had run.

    prepare (message thread, audio stopped) sizes and clears the line; the other calls touch only
    prepared state. The sweep's phase runs on across prepare and clear. */
struct Chorus
{
    std::vector<float> line; // the mono sum both taps read
    int write = 0;
    double phase = 0.0; // of the sweep, on the grid of GridPhase.h
    float sampleRate = 44100.0f;
    QuietCount quiet; // samples of silence written in a row

    /** Message thread: sizes the line for the rate and zeroes it. */
    void prepare(double rate);

    /** Zeroes the line (safety reset). */
    void clear();

    /** Chorus over numSamples of left/right in place, the depth (0..1) gliding across the call. */
    void process(float* left, float* right, int numSamples, CallGlide& depth);

    /** True when the line holds only zeros: silence in, silence out. */
    bool isSilent() const noexcept { return quiet.covers((int) line.size()); }

    /** Moves the line and the sweep on by numSamples of silence as process would. Only valid while
        isSilent(). */
    void rest(int numSamples) noexcept;

private:
    double phaseStep() const noexcept;
    template <bool Gliding>
    void run(float* left, float* right, int numSamples, CallGlide& depth);
};
} // namespace tarvex
