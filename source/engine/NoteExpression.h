#pragma once

namespace tarvex
{
/** How far a note's own expression moves toward its targets at each control update of its voice
    (every kControlInterval samples): the one-pole coefficient 1 − exp(−interval / (τ · rate)).
    Bend takes τ = 10 ms and pressure 40 ms, as the engine's bend and channel pressure do; timbre
    takes 40 ms like pressure, whose response it shares. */
struct ExpressionSmoothing
{
    float bend = 1.0f, pressure = 1.0f, timbre = 1.0f;

    static ExpressionSmoothing at(double sampleRate);
};

/** A note's own expression, each part smoothed per voice toward the target the engine sets from
    its MIDI channel (MPE) or its key (polyphonic aftertouch):
    - bend, in cents, added to the engine's pitch bend;
    - pressure, 0..1 × the aftertouch amount, answering as channel pressure does on every note:
      full pressure opens the filter by an octave and deepens the vibrato (0.75 × pressure against
      the wheel), adding to what channel pressure does;
    - timbre (MPE's controller 74), 0..1 × the aftertouch amount, opening the filter as pressure
      does.
    At rest (all 0) it adds nothing: the voice plays bit for bit as without it. */
struct NoteExpression
{
    float bendCents = 0.0f, bendTarget = 0.0f;
    float pressure = 0.0f, pressureTarget = 0.0f; // 0..1 × aftertouch amount
    float timbre = 0.0f, timbreTarget = 0.0f;     // 0..1 × aftertouch amount
    float keyPressure = 0.0f;                     // its key's polyphonic aftertouch as received, 0..1
    bool moving = false;                          // a value is still on its way to its target

    /** New targets, glided to from where the values stand. */
    void aimAt(float bend, float pressed, float timbreValue) noexcept
    {
        bendTarget = bend;
        pressureTarget = pressed;
        timbreTarget = timbreValue;
        moving = true;
    }

    /** Starts at the targets, so that a note begins where its channel stands. */
    void startAtTargets() noexcept
    {
        bendCents = bendTarget;
        pressure = pressureTarget;
        timbre = timbreTarget;
        moving = false;
    }

    /** One control update's smoothing; a value this close to its target lands on it. */
    void step(const ExpressionSmoothing& c) noexcept
    {
        if (! moving)
            return;
        const bool landed = glide(bendCents, bendTarget, c.bend, 1.0e-3f) &
                            glide(pressure, pressureTarget, c.pressure, 1.0e-6f) &
                            glide(timbre, timbreTarget, c.timbre, 1.0e-6f);
        moving = ! landed;
    }

    /** Cutoff offset in cents: an octave at full pressure, another at full timbre. */
    float filterCents() const noexcept { return (pressure + timbre) * 1200.0f; }

    /** The vibrato depth in cents, given the engine's depth from the wheel and channel pressure
        (max(0.75 × channel pressure, wheel) × 40) and channel pressure itself. */
    float vibratoDepthCents(float sharedDepthCents, float channelPressure) const noexcept
    {
        if (pressure <= 0.0f)
            return sharedDepthCents;
        const float pressed = 0.75f * (channelPressure + pressure) * 40.0f;
        return pressed > sharedDepthCents ? pressed : sharedDepthCents;
    }

private:
    /** Returns whether the value has landed. */
    static bool glide(float& value, float target, float c, float close) noexcept
    {
        value += (target - value) * c;
        if (value - target < close && target - value < close)
            value = target;
        return value == target;
    }
};
} // namespace tarvex
