#pragma once

#include "sound/KnobTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

/** What a change of sound sets, in the terms the audio thread plays by: sound A's knob values and
    mono switch, the live settings (layer mode, split point, sound B's level and octave), whether a
    combo set them up, and sound B's knobs. The host parameters show the same values only later (the
    message thread sets them and tells the host); until then the audio thread plays these. */
struct Selection
{
    std::uint64_t generation = 0; // the change's number: a larger one is the later change
    std::array<float, tarvex::kNumKnobs> knobsA{};
    bool monoA = false;
    int layerMode = tarvex::kLayerOff;
    int splitNote = 60;
    float bVolume = 0.8f;
    int bShiftSemitones = 0;
    bool comboActive = false;
    tarvex::Knobs knobsB; // sound B's own knobs; mono, tempo and level come per block
};

/** Hands a change of sound made on the message thread (a preset or memory chosen on the panel or by
    the host, a restored state) to the audio thread, together with the patches the message thread
    publishes into the engines' hand-overs at the same time.

    Every change, on either thread, takes the next number from `nextGeneration`. The message thread
    writes `published` and the engines' patches under `lock`; the audio thread only tries the lock at
    the start of a block and, when it gets it, takes a newer selection and both patches together, so
    a block never plays one without the other (a taken lock just leaves them for the next block). A
    change made since on the audio thread (a MIDI program change) carries a larger number and wins
    over an older publication, whose patches the audio thread then drops unplayed.

    Once the message thread has told the host the new parameter values it stores the change's number
    in `hostShows`; while that differs from the number of the change the audio thread plays, the
    block settings' sound values are the host's old ones and the audio thread keeps its own. */
struct SelectionHandOver
{
    std::atomic<std::uint64_t> nextGeneration{1};
    std::atomic<std::uint64_t> hostShows{0};
    juce::SpinLock lock;
    Selection published; // under lock
};
