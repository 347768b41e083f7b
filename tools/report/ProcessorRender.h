#pragma once

#include "Audition.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

class TarvexProcessor;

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
    int latencySamples = 0;      // how late every note comes out (the output stage's look-ahead)
};

/** A MIDI message at a sample of the recording. */
struct TimedMessage
{
    int time = 0;
    juce::MidiMessage message;
};

/** Looks at (or acts on) the processor between blocks, as the message thread may: the block just
    rendered covered the recording's samples [start, start + numSamples) (negative in the pre-roll). */
using BlockObserver = std::function<void(TarvexProcessor& processor, int start, int numSamples)>;

/** Plays a performance through a fresh instrument, as a host would: the processor is created and
    prepared, its randomness seeded from presetIndex, the preset selected with loadPreset (combos set
    up sound B and the layer settings), and the events fed through processBlock at their samples with
    a play head running at 120 BPM; at one sample, note-offs come before other events and note-ons
    after them, others keep their order. The observer, when given, runs after every block.
    Returns the stereo recording of length samples (without the pre-roll). */
juce::AudioBuffer<float> renderPerformance(int presetIndex, std::vector<TimedMessage> events, int length,
                                           const RenderOptions& options, SoundSettings* settings = nullptr,
                                           const BlockObserver& observer = {});

/** Plays an audition's notes (at their velocities) and control moves through renderPerformance. */
juce::AudioBuffer<float> renderAudition(int presetIndex, const Audition& audition, const RenderOptions& options,
                                        SoundSettings* settings = nullptr);
} // namespace tarvex::report
