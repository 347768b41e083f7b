#pragma once

#include "sound/KnobTable.h"

#include <array>
#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace tarvex
{
/** Arpeggiator modes, as the knob `arpMode` rounds to them (clamped to 0..4). */
enum ArpMode
{
    kArpUp = 0,
    kArpDown = 1,
    kArpUpDown = 2,
    kArpRandom = 3,
    kArpOrder = 4 // the order the keys were played in
};

/** The arpeggiator of sound A: plays the keys the player holds as a rhythmic sequence of single notes.

    It sits between the MIDI routed to sound A and engine A. Each block, `process` reads the block's
    events and writes what engine A should play. When it is off every event passes through unchanged
    and only the list of physically held keys is kept up to date; when it is on it keeps note and
    sustain-pedal events for itself and emits its own notes (channel 1, note-off velocity 0) at exact
    sample positions; the held keys it takes over when switching on, and hands back when switching
    off, end and start again on their own channels (with MPE, a member channel's note is its own). While it is on the
   pedal is its own: switching on lifts the engine's pedal, and switching off presses it again if the foot is still
   down. The step grid follows the host's beat position while the host plays and runs from the first note of a phrase
   otherwise. Its settings come from the arpeggiator fields of the block's knob snapshot (on, mode, rate, octaves, gate)
   together with tempo, position and playing.

    Everything runs on the audio thread. `prepare` reserves every list; afterwards the arpeggiator
    allocates nothing, provided the caller's output buffer has room reserved (see `process`). */
class Arpeggiator
{
public:
    /** One held key. `order` is the arrival number (0 for keys taken over when switching on). */
    struct Note
    {
        int note = 0;
        float velocity = 0.0f; // note-on velocity / 127
        std::uint64_t order = 0;
        int channel = 1; // of a physically held key's note-on
    };

    /** Step length in quarter notes per rate index: 1/4, 1/8, 1/8T, 1/16, 1/16T, 1/32. */
    static constexpr std::array<double, 6> kRates{1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

    /** The most keys the pool and the held-key list take; further note-ons are ignored. */
    static constexpr std::size_t kMaxKeys = 128;

    /** Stores the sample rate, reserves the lists and forgets every key, the pedal and the on-state.
        Call while audio is stopped. */
    void prepare(double newSampleRate);

    /** Runs one block of `numSamples`: empties `out`, then writes into it, at their sample
        positions, the events engine A is to play. `in` is the block's events for sound A in
        sample order; events positioned past the block's end are handled at its last sample.
        `out` must have storage reserved by the caller (as much as `in` can hold, plus 4096 bytes
        for the arpeggiator's own notes), or adding to it may allocate. */
    void process(const juce::MidiBuffer& in, juce::MidiBuffer& out, const Knobs& k, int numSamples);

    /** Keeps the list of physically held keys and the pedal flag up to date (any channel).
        `process` calls it for every event, whether the arpeggiator is on or off. */
    void trackPhysical(const juce::MidiMessage& m);

    /** Advances the step clock by the sample `s` of the block and plays a step, ends a gate or ends
        a phrase there as due. `process` calls it once per sample while the arpeggiator is on. */
    void fire(juce::MidiBuffer& out, int s, const Knobs& k, double samplesPerStep);

    /** Makes the random mode play the same order on every run (offline renders). */
    void seedRandom(juce::int64 seed) { random.setSeed(seed); }

    /** Whether the arpeggiator was on in the last block (shown on the panel). */
    bool isOn() const noexcept { return wasOn; }

    /** Whether the sustain pedal (controller 64) is down, as the arpeggiator last saw it. */
    bool isSustainDown() const noexcept { return sustain; }

private:
    static constexpr std::size_t kListCapacity = 256;
    static constexpr std::size_t kPatternCapacity = 2048;

    void handleWhileOn(const juce::MidiMessage& m, juce::MidiBuffer& out, int s);
    void playStep(juce::MidiBuffer& out, int s, const Knobs& k, double samplesPerStep);
    void releasePlayingNote(juce::MidiBuffer& out, int s);

    double sampleRate = 44100.0;
    std::vector<Note> notes;    // the pool being arpeggiated, in arrival order; includes pedal-latched keys
    std::vector<Note> physical; // keys physically held (a note on each channel), kept in every mode
    std::vector<Note> sorted;   // working copy of the pool, sorted for the current step
    std::vector<Note> pattern;  // the step sequence built at each step
    bool sustain = false;
    bool wasOn = false;
    bool pending = false;        // a new phrase waits for its first step
    int startDelay = 0;          // samples before a pending first step may sound
    int playingNote = -1;        // the arpeggiated note sounding now, -1 none
    std::int64_t gateLeft = -1;  // samples until playingNote is released; -1 = held until the next step
    std::uint64_t stepCount = 0; // steps played in this phrase; selects the pattern position
    std::int64_t lastStep = -1;  // step-grid index seen at the previous sample
    double freeBeats = 0.0;      // offset of the free-running beat clock, in beats
    std::uint64_t arrivalCounter = 0;
    juce::Random random; // seeded randomly at construction
};
} // namespace tarvex
