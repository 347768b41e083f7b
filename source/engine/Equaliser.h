#pragma once

#include "engine/Biquad.h"

#include <array>

namespace tarvex
{
/** Four-band equaliser of the output stage: low shelf, low-mid peak, high-mid peak, high shelf, in
    double precision. Band frequencies glide geometrically and gains linearly in dB, both with a
    30 ms time constant, in steps every 32 samples; between two steps the coefficients move in a
    straight line, sample by sample (a section that jumped every 32 samples would click on a loud,
    bright sound, 30 dB above it in the highest octaves). The bands always run (a flat band at
    rest is skipped: it would return its input unchanged); switching the equaliser on or off only
    fades their contribution in or out (30 ms), so neither clicks. */
struct Equaliser
{
    std::array<BiquadD, 4> eqBands;
    int eqCountdown = 0; // samples until the next coefficient update
    float eqOnS = 0.0f;  // smoothed on/off, 0..1
    float eqFreqS[4] = {100.0f, 400.0f, 2500.0f, 8000.0f};
    float eqGainS[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    bool sectionsCurrent = false; // the sections were computed from eqFreqS and eqGainS as they are
    /** Where the coefficients are heading within the current 32 samples, and their step per sample. */
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    std::array<Coefficients, 4> rampTarget{}, rampStep{};
    int rampLeft = 0; // samples until the coefficients reach rampTarget
    double sampleRate = 44100.0;
    float onCoefficient = 1.0f;    // per-sample 30 ms smoothing of eqOnS
    float glideCoefficient = 1.0f; // one 30 ms glide step per 32-sample update

    /** Message thread: zeroes the band states and restarts the update countdown. */
    void prepare(double rate);

    /** Zeroes the band states (safety reset). */
    void clear();

    /** Jumps the smoothed values to their targets (first call after prepare). */
    void setDirect(float on, const float* freqHz, const float* gainDb);

    /** Filters numSamples of the mix in place: per sample eqOnS fades toward on and, once every 32
        samples, the coefficients glide toward the targets; the bands run on both channels at once
        (a pair of doubles), their outputs rounded to float between bands. */
    void process(float* left, float* right, int numSamples, float on, const float* freqHz,
                 const float* gainDb) noexcept;

    /** True when running over silence would change nothing but the countdown: every band state
        has died out, the coefficients have reached the sections of the latest glide, and neither
        the fade nor a glide would move any value. */
    bool isResting(float on, const float* freqHz, const float* gainDb) const noexcept;

    /** Moves the update countdown on by numSamples, as process would over silence at rest, and
        drops the dead remains of the band states. */
    void rest(int numSamples) noexcept;

    /** Moves the smoothed frequencies and gains one step toward the targets and recomputes the
        four sections, which the coefficients then reach in 32 samples (at once the first time).
        Control rate: once per 32 samples. */
    void glide(const float* freqHz, const float* gainDb);

private:
    using Pair = double __attribute__((vector_size(16))); // left, right

    /** Section i's coefficients (a band's own or a ramp's target) into both lanes of the process
        loop's registers. */
    template <typename Section>
    static void loadCoefficients(const Section& c, size_t i, Pair* b0, Pair* b1, Pair* b2, Pair* a1, Pair* a2) noexcept
    {
        b0[i] = Pair{c.b0, c.b0};
        b1[i] = Pair{c.b1, c.b1};
        b2[i] = Pair{c.b2, c.b2};
        a1[i] = Pair{c.a1, c.a1};
        a2[i] = Pair{c.a2, c.a2};
    }
    /** One sample of the coefficients' way to rampTarget, in the process loop's registers. */
    void stepCoefficients(Pair* b0, Pair* b1, Pair* b2, Pair* a1, Pair* a2) noexcept;
    /** True when every band is flat (0 dB) and its state has died out: the four sections then
        pass the mix through unchanged, and process skips them. Drops the dead state remains. */
    bool bandsPassThrough() noexcept;
    /** True when a glide step toward these targets would move no frequency and no gain. */
    bool glideSettled(const float* freqHz, const float* gainDb) const noexcept;
    float glidedFrequency(int band, float targetHz) const noexcept;
    float glidedGain(int band, float targetDb) const noexcept;
};
} // namespace tarvex
