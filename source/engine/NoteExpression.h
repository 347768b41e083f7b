#pragma once

namespace tarvex
{
/** How far a note's own expression moves toward its target at each control update of its voice
    (every kControlInterval samples): the one-pole coefficient 1 − exp(−interval / (τ · rate)).
    Pressure takes τ = 40 ms, as the engine's channel pressure does. */
struct ExpressionSmoothing
{
    float pressure = 1.0f;

    static ExpressionSmoothing at(double sampleRate);
};

/** A note's own expression: the pressure of its key (polyphonic aftertouch), 0..1 × the
    aftertouch amount, smoothed per voice toward the target the engine sets. It answers as channel
    pressure does on every note: full pressure opens the filter by an octave and deepens the
    vibrato (0.75 × pressure against the wheel), adding to what channel pressure does. At rest (0)
    it adds nothing: the voice plays bit for bit as without it. */
struct NoteExpression
{
    float pressure = 0.0f, pressureTarget = 0.0f; // 0..1 × aftertouch amount
    float keyPressure = 0.0f;                     // its key's polyphonic aftertouch as received, 0..1

    /** One control update's smoothing; a value within 1e-6 of its target lands on it. */
    void step(const ExpressionSmoothing& c) noexcept
    {
        pressure += (pressureTarget - pressure) * c.pressure;
        if (pressure - pressureTarget < 1.0e-6f && pressureTarget - pressure < 1.0e-6f)
            pressure = pressureTarget;
    }

    /** Cutoff offset in cents: an octave at full pressure. */
    float filterCents() const noexcept { return pressure * 1200.0f; }

    /** The vibrato depth in cents, given the engine's depth from the wheel and channel pressure
        (max(0.75 × channel pressure, wheel) × 40) and channel pressure itself. */
    float vibratoDepthCents(float sharedDepthCents, float channelPressure) const noexcept
    {
        if (pressure <= 0.0f)
            return sharedDepthCents;
        const float pressed = 0.75f * (channelPressure + pressure) * 40.0f;
        return pressed > sharedDepthCents ? pressed : sharedDepthCents;
    }
};
} // namespace tarvex
