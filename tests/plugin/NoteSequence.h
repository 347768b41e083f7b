#pragma once

#include "sound/Library.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarvex::test
{
/** Where the shape of a sequence comes from: a seeded generator (the property test) or a fuzzer's
    bytes (the fuzz target), so that both explore the same kind of sequence. */
class Choices
{
public:
    virtual ~Choices() = default;
    /** A whole number in 0 .. count − 1 (count ≥ 1). */
    virtual int pick(int count) = 0;
    /** False once there is nothing more to choose from: the sequence ends there. */
    virtual bool more() const { return true; }
};

/** Choices from a seeded Mersenne twister, whose output the standard fixes: the same seed gives
    the same sequence on every machine. (juce::Random's first numbers from neighbouring small
    seeds hardly differ.) */
class SeededChoices final : public Choices
{
public:
    explicit SeededChoices(std::uint32_t seed) : random(seed) {}
    int pick(int count) override { return count <= 1 ? 0 : (int) (random() % (std::uint32_t) count); }

private:
    std::mt19937 random;
};

/** Choices read from bytes, one byte per choice; the sequence ends with the bytes. */
class ByteChoices final : public Choices
{
public:
    ByteChoices(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    int pick(int count) override { return count <= 1 || at >= size ? 0 : data[at++] % count; }
    bool more() const override { return at < size; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

/** What a player, a host or the front panel does at one moment. Key and pedal events go to the
    processor as MIDI; everything else is a message-thread call between blocks. */
enum class Action
{
    press,          // note-on: note, velocity (1..127), channel, fromPanel, position
    release,        // note-off (or a note-on of velocity 0): note, channel, fromPanel, position
    pedal,          // sustain pedal: down (second 1) or up (0), fromPanel, position
    midiProgram,    // bank select (when bank ≥ 0) and program change: bank, program, position
    hostProgram,    // the host chooses a program (setCurrentProgram): preset
    panelPreset,    // the page loads a preset as sound A: preset
    panelSoundB,    // the page loads a preset as sound B: preset
    memory,         // the page loads a user memory: slot
    mono,           // the host sets "mono": value
    monoSwitch,     // the page's mono switch (which also sends a panic)
    arpeggiator,    // the host sets "arpOn": value
    layerMode,      // the host sets "layerMode": value 0..2
    splitNote,      // the host sets "splitNote": value
    octaveB,        // the host sets "bOct": value −2..2
    wait,           // time passes: value milliseconds
    mpe,            // the page switches MPE: value 0 or 1
    pressurePerKey, // the page switches polyphonic aftertouch per key: value 0 or 1
    mpeZone,        // an MPE Configuration Message (RPN 6): second the manager channel, value the members
    bendRange,      // a pitch-bend range (RPN 0) on channel: value semitones
    expression,     // a channel's expression: second 0 bend, 1 pressure, 2 timbre (CC 74), 3 a key's
                    // pressure (value the note); channel, position
};

struct Step
{
    Action action = Action::wait;
    int value = 0;    // note, preset, slot, program, parameter value or milliseconds, as the action says
    int second = 0;   // velocity, bank (−1 none), pedal down, manager channel or kind of expression
    int channel = 1;  // 1..16
    int position = 0; // sample offset after the previous event of the same block
    bool fromPanel = false;
    bool asNoteOn = false; // a release sent as a note-on of velocity 0
};

/** Presets grouped by what makes a sound change dangerous, so that sequences meet them often. */
struct PresetPools
{
    std::vector<int> mono, combo, arpeggio;
    int count = 0;

    static PresetPools of(const Library& library);
};

/** A sequence of steps that ends with every key released and the pedal up. It starts with sound A
    `startPreset`, sound B "Warm Pad", layer mode `startLayerMode` (0 sound A alone, 1 layered,
    2 split, at C4), the expression settings as on a fresh instrument (MPE off, its zones one lower
    zone of 15 channels), and plays blocks of `blockSize` samples. */
struct NoteSequence
{
    int blockSize = 64;
    int startPreset = 0;
    int startLayerMode = 1;
    juce::int64 seed = 1; // drift, noise and the random arpeggio
    std::vector<Step> steps;

    /** One step per line, readable in a failure message. */
    std::string describe() const;
};

/** The user memories a sequence can load, which NoteSequence::make refers to by slot. */
constexpr int kSequenceMemories = 4;

/** The most time a sequence's waits add up to. */
constexpr int kMaxWaitMs = 20000;

/** Builds a sequence of up to maxSteps steps before the closing releases. It tracks the keys it
    holds, so that every release names a key that is down (a key struck twice is released twice),
    and appends the release of every key still down and the pedal's release. A release comes on any
    channel until the sequence has touched MPE; from then on on its key's own channel, as MIDI has it
    (with MPE a note on a member channel is its channel's own). */
NoteSequence makeNoteSequence(Choices& choices, const PresetPools& pools, int maxSteps);
} // namespace tarvex::test
