#pragma once

#include "engine/Biquad.h"

#include <array>

namespace tarvex
{
/** Four-band equaliser of the output stage: low shelf, low-mid peak, high-mid peak, high shelf, in
    double precision. Band frequencies glide geometrically and gains linearly in dB, both with a
    30 ms time constant, in steps every 32 samples. The bands always run; switching the equaliser
    on or off only fades their contribution in or out (30 ms), so neither clicks. */
struct Equaliser
{
    std::array<BiquadD, 4> eqBands;
    int eqCountdown = 0; // samples until the next coefficient update
    float eqOnS = 0.0f;  // smoothed on/off, 0..1
    float eqFreqS[4] = {100.0f, 400.0f, 2500.0f, 8000.0f};
    float eqGainS[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    double sampleRate = 44100.0;
    float onCoefficient = 1.0f;    // per-sample 30 ms smoothing of eqOnS
    float glideCoefficient = 1.0f; // one 30 ms glide step per 32-sample update

    /** Message thread: zeroes the band states and restarts the update countdown. */
    void prepare(double rate);

    /** Zeroes the band states (safety reset). */
    void clear();

    /** Jumps the smoothed values to their targets (first call after prepare). */
    void setDirect(float on, const float* freqHz, const float* gainDb);

    /** One sample: fades eqOnS toward on, updates the coefficients when due, filters m in place.
        The band outputs are rounded to float between bands. */
    void step(float& mL, float& mR, float on, const float* freqHz, const float* gainDb)
    {
        eqOnS += (on - eqOnS) * onCoefficient;
        if (eqCountdown < 2)
        {
            eqCountdown = 32;
            glide(freqHz, gainDb);
        }
        else
            --eqCountdown;

        float yL = mL, yR = mR;
        for (auto& band : eqBands)
        {
            yL = (float) band.stepL(yL);
            yR = (float) band.stepR(yR);
        }
        if (eqOnS > 0.0005f)
        {
            mL += eqOnS * (yL - mL);
            mR += eqOnS * (yR - mR);
        }
    }

    /** Moves the smoothed frequencies and gains one step toward the targets and recomputes the
        four sections. Control rate: once per 32 samples. */
    void glide(const float* freqHz, const float* gainDb);
};
} // namespace tarvex
