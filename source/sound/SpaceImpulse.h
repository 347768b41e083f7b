#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarvex
{
/** Length in seconds of the three generated rooms (also their decay scale): small, medium, large. */
inline constexpr float kSpaceSeconds[3] = {1.9f, 3.6f, 7.5f};

/** Clamps a room index from a patch or a host to the rooms that exist (negative 0, above 2 gives 2). */
inline int clampSpace(int space)
{
    return space < 0 ? 0 : (space > 2 ? 2 : space);
}

/** Number of samples per channel of a room's response: (int)(rate × seconds), in single precision. */
int spaceLength(int space, float sampleRate);

/** Builds the stereo impulse response of a room for a sample rate: 18 ms of silence, then low-passed
    white noise from a fixed seed whose pole closes from 0.2 to 0.92 over the room's length (the tail
    darkens) under an exp(−6.5 t / T) envelope, about −56.5 dB at T. The level is set to an RMS of
    −58 dBFS at 44.1 kHz, scaled by 44100 / rate so that the reverb is equally loud at every rate.
    Deterministic: the same room and rate always give the same samples. Message thread only (it
    allocates 2 × spaceLength floats). */
juce::AudioBuffer<float> makeSpaceImpulse(int space, float sampleRate);
} // namespace tarvex
