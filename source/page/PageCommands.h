#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tarvex
{
/** What the front panel's commands reach: the processor's page-facing operations. The editor
    forwards each call to its processor; tests record them. */
class PageCommandTarget
{
public:
    virtual ~PageCommandTarget() = default;

    /** The page has (re)loaded and asks for everything. */
    virtual void pageReady() = 0;
    /** A MIDI message from the panel, for the next audio block. */
    virtual void queueUiMidi(const juce::MidiMessage& message) = 0;
    /** The host parameter with this id, or nullptr. */
    virtual juce::RangedAudioParameter* findParameter(const juce::String& id) = 0;

    virtual void loadPreset(int index) = 0;
    virtual void saveSlot(int index) = 0;
    virtual void loadSlot(int index) = 0;
    virtual void toggleMono() = 0;
    virtual void uiSustain(bool on) = 0;
    virtual void uiPanic() = 0;
    virtual void uiBend(float value) = 0;
    virtual void uiMod(float value) = 0;
    virtual void loadPresetB(int index) = 0;
    virtual void startLearn(const juce::String& id) = 0;
    virtual void clearLearn() = 0;
    virtual void armSplitLearn(bool on) = 0;
    /** Polyphonic aftertouch per key on or off. */
    virtual void setPressurePerKey(bool on) = 0;
    /** MPE on or off. */
    virtual void setMpe(bool on) = 0;
    /** The MPE zones: member channels of the lower and the upper zone, each 0..15. */
    virtual void setMpeZones(int lowerChannels, int upperChannels) = 0;
    /** The bend range of both zones' member channels, 0..96 semitones. */
    virtual void setMpeNoteBend(int semitones) = 0;
    /** Transpose of the whole instrument, −12..+12 semitones. */
    virtual void setTranspose(int semitones) = 0;
    /** Master tune: A4 at 415..466 Hz. */
    virtual void setMasterTune(float a4Hz) = 0;
    /** Asks the player for a scale file, with its keyboard mapping if any, for sound 0 (A) or 1 (B). */
    virtual void chooseScale(int sound) = 0;
    /** Sound 0 (A) or 1 (B) back to equal temperament. */
    virtual void clearScale(int sound) = 0;
};

/** Carries out one "cmd" payload from the page.

    The page is untrusted: the payload's "t" picks the command and anything else is ignored;
    fields read the way the framework converts dynamic values (missing reads as 0, false or ""),
    numbers saturate instead of overflowing, and a number that is not finite reads as 0. Notes and
    velocities are clamped into MIDI range, the wheels to their travel (bend −1..1, mod 0..1), MPE
    zones to 0..15 member channels and their bend range to 0..96 semitones, transpose to −12..+12
    semitones and master tune to 415..466 Hz, memories outside 0..9 are not saved, a scale command
    for a sound other than 0 (A) or 1 (B) does nothing, and an id that names no parameter changes
    nothing. */
void runPageCommand(const juce::var& payload, PageCommandTarget& target);

/** The panel's note-on on channel 1: note clamped to 0..127; velocity clamped to 0.01..1 and
    scaled to 1..127, so that a light tap never becomes a note-off (velocity 0). */
juce::MidiMessage panelNoteOn(int note, float velocity, double timeStampSeconds);

/** The panel's note-off on channel 1 with velocity 0, note clamped to 0..127. */
juce::MidiMessage panelNoteOff(int note, double timeStampSeconds);
} // namespace tarvex
