#pragma once

#include "Audition.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarvex::report
{
struct RenderOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double preRollSeconds = 0.25; // silence before the recording: the sound is installed, smoothers settle
    bool muteSoundB = false;      // sound B volume 0: what sound A alone contributes to a combo
};

/** What the processor said about the preset once it was selected. */
struct SoundSettings
{
    bool mono = false;
    int layerMode = 0;
    int splitNote = 60;
    bool arpOn = false;
    double arpStepSeconds = 0.0; // at the audition's 120 BPM
};

/** Plays an audition through a fresh instrument, as a host would: the processor is created and
    prepared, the preset selected with loadPreset (combos set up sound B and the layer settings),
    and the notes (at their velocities) and control moves fed through processBlock with a play head running at 120 BPM.
   Returns the stereo recording (without the pre-roll). */
juce::AudioBuffer<float> renderAudition(int presetIndex, const Audition& audition, const RenderOptions& options,
                                        SoundSettings* settings = nullptr);
} // namespace tarvex::report
