#pragma once

#include "sound/KnobTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Everything the audio thread takes from the host for one block, read once at its start. */
struct BlockSettings
{
    tarvex::Knobs knobs;           // the 33 knobs, mono, and tempo, position and transport from the play head
    int layerMode = 0;             // tarvex::LayerMode: 0 sound A alone, 1 A and B layered, 2 split
    int splitNote = 60;            // split mode: keys below it play sound B
    int bShiftSemitones = 0;       // sound B's octave shift
    bool programChangeOn = true;   // MIDI program changes choose presets
    float bVolume = 1.0f;          // sound B's level on top of the Volume knob
    float aftertouchAmount = 1.0f; // 0..1
    std::uint64_t soundShown = 0;  // the latest change of sound the host parameters show
};

/** Reads the host parameters into BlockSettings through value pointers fetched once at
    construction: no string look-up, lock or allocation, so the audio thread may call `read`.
    A parameter a host has set to a value that is not a finite number reads as its default. */
class BlockSettingsReader
{
public:
    /** Message thread, once the parameters exist. */
    explicit BlockSettingsReader(juce::AudioProcessorValueTreeState& apvts);

    /** Audio thread: the parameters now, with the host's tempo, position and transport. */
    BlockSettings read(juce::AudioPlayHead* playHead) const noexcept;

private:
    struct Source
    {
        const std::atomic<float>* value = nullptr;
        float defaultValue = 0.0f;

        float get() const noexcept;
    };
    static Source sourceFor(juce::AudioProcessorValueTreeState& apvts, const char* id);

    std::vector<Source> knobs; // knob table order
    Source mono, layerMode, splitNote, bOct, pcOn, bVol, atAmt;
};
