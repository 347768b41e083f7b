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

/** The rate the rooms are made at; every other rate plays them resampled. */
inline constexpr float kRoomRate = 48000.0f;

/** Builds the stereo impulse response of a room for a sample rate: 18 ms of silence, then low-passed
    white noise from a fixed seed whose pole closes from 0.2 to 0.92 over the room's length (the tail
    darkens) under an exp(−6.5 t / T) envelope, about −56.5 dB at T. At kRoomRate the level is an
    RMS of −58 dBFS × 44100 / 48000. The noise, its pole and the envelope step per sample, so a room
    generated at another rate would be another room (other reflections, another colour, another
    loudness): every other rate gets the kRoomRate room resampled, the same reflections at the
    same times with the same spectrum (up to the lower Nyquist frequency) and the same loudness.
    Deterministic: the same room and rate always give the same samples. Message thread only (it
    allocates 2 × spaceLength floats, and at other rates the kRoomRate room too; resampling costs
    about 32 multiply-adds per sample). */
juce::AudioBuffer<float> makeSpaceImpulse(int space, float sampleRate);
} // namespace tarvex
