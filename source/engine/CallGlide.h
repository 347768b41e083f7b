#pragma once

namespace tarvex
{
/** A smoothed setting over one render call, sample by sample: the one-pole step
    y += (target − y) · c of the control pass, replayed from the value the call started with, so
    that the effects follow every sample of the glide (and end on exactly the value the control
    pass reached). Read once per call instead, a setting on the move would step at every call
    boundary: a fifth of the way at once for a 50 ms smoother and a call of 512 samples at 48 kHz,
    a click. A setting at rest gives its own value at every step. */
struct CallGlide
{
    float value = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;

    /** A setting at rest: value throughout. */
    static CallGlide steady(float value) noexcept { return {value, value, 0.0f}; }

    /** True when a step would move the value. */
    bool moving() const noexcept { return value + (target - value) * coefficient != value; }

    /** The value at the next sample. */
    float next() noexcept
    {
        value += (target - value) * coefficient;
        return value;
    }
};
} // namespace tarvex
