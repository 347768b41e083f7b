#pragma once

#include "sound/Library.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tarvex::report
{
/** What a preset is for, which decides where on the keyboard it is auditioned and which figures
    should show its character. */
enum class Role
{
    keys,  // brass, strings, plucks, synth keys: no particular shape expected
    pad,   // slow attack
    bass,  // low register, low centroid
    lead,  // solo voice: mono where the name says so
    bell,  // long decay without sustain, higher register
    piano, // long decay without sustain
    organ, // flat sustain
    arp,   // arpeggiator on: regular onsets
    combo, // sound B below (split) or with (layer) sound A
    effect // anything goes; wider loudness band
};

const char* roleName(Role role);

/** One key press of the audition, in samples from the start of the recording. */
struct NoteSpan
{
    int note = 60;
    int velocity = 100;
    int on = 0;
    int off = 0;
};

/** A performance control moved during an audition: the modulation wheel (controller 1) or channel
    aftertouch, to value 0..127 at a sample from the start of the recording. */
struct ControlMove
{
    enum class Kind
    {
        modWheel,
        aftertouch
    };
    Kind kind = Kind::modWheel;
    int value = 127;
    int time = 0;
};

/** The three parts of an audition: one held note, a held three-note chord, a short phrase. */
struct Segment
{
    int start = 0, end = 0; // samples
    std::vector<int> notes; // indices into Audition::notes
};

struct Audition
{
    Role role = Role::keys;
    Role touchRole = Role::keys; // what the held note plays, for the velocity rule (a combo's sound A)
    int root = 60;               // MIDI note the parts are built on
    bool split = false;          // a split combo: sound B below splitNote, sound A from it up
    int splitNote = 60;
    bool soloExpected = false; // the name or bank says a single solo voice
    double sampleRate = 48000.0;
    int length = 0;              // samples recorded
    std::vector<NoteSpan> notes; // in time order
    std::vector<ControlMove> controls;
    Segment single, chord, phrase;
};

/** The role a keyboard player would read from the preset's bank and name. */
Role roleOf(const PresetInfo& preset);

/** The role of what a player's right hand plays: for a combo, its sound A, named after the "|" of
    a split ("Sub | Piano") or before the "+" of a layer ("Organ + Worship Pad"); otherwise roleOf. */
Role touchRoleOf(const PresetInfo& preset);

/** True when the name or bank says the sound is a single solo voice. */
bool expectsSolo(const PresetInfo& preset);

/** The audition of one preset. Short auditions keep the same parts with shorter holds and tails
    (for the automated check); full ones leave room for slow attacks and long releases. */
Audition makeAudition(const PresetInfo& preset, bool shortAudition, double sampleRate = 48000.0);

/** The nine presets whose values are fixed: their median loudness is the level reference. */
const std::vector<juce::String>& givenPresetNames();
} // namespace tarvex::report
