#pragma once

#include "ChangeFigures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace tarvex
{
class FactorySounds;
}

namespace tarvex::report
{
/** A change of sound in the middle of a song: a chord held on preset `from` while a MIDI bank
    select and program change choose preset `to` (preset indices). */
struct TransitionPair
{
    int from = 0, to = 0;
    bool operator==(const TransitionPair& other) const { return from == other.from && to == other.to; }
};

/** The fixed set of pairs the report plays: five changes that once clicked or left notes sounding,
    then pairs drawn with a fixed seed so that every bank is four times the one left and four times
    the one chosen, ten changes from a poly sound to a mono one, and twenty of the drawn pairs the
    other way round. Every run plays the same pairs. */
std::vector<TransitionPair> transitionPairs(const FactorySounds& sounds);

/** "A1>C1,T3>K2": pairs by preset number or name; an empty list when one is not known. */
std::vector<TransitionPair> parsePairs(const FactorySounds& sounds, const juce::String& text);

/** Where in a performance things happen, in samples from the start of the recording. */
struct TransitionTiming
{
    double sampleRate = 48000.0;
    int change = 0;  // bank select and program change, inside a block at both block sizes
    int newNote = 0; // 100 ms after the change
    int release = 0; // every key up, 1 s after the change
    int length = 0;  // release plus the tail
};

TransitionTiming transitionTiming(double sampleRate, double tailSeconds);

/** The chord held across the change: C4 E4 G4, and C2 for sound B when the preset left is a split
    combo. */
std::vector<int> heldChord(const FactorySounds& sounds, int from);

/** The note struck after the change: C5 (sound A of every split combo plays it). */
constexpr int kNewNote = 72;

/** A sound change's step or burst may rise this far above the unchanged chord's, dB. */
constexpr double kClickMarginDb = 3.0;

/** The tail's last second counts as silent under this peak, dBFS. */
constexpr double kStuckDb = -90.0;

/** What the processor's voices played, looked at 20 ms after the new note. */
struct VoiceCheck
{
    int oldVoices = 0;        // voices started before the change, sounding
    int oldWrong = 0;         // of those, playing another patch or other knob values than the old sound's
    int newVoices = 0;        // voices started after the change
    int newWrong = 0;         // of those, playing another patch or other knob values than the new sound's
    int heldLost = 0;         // held keys sounding before the change and no longer after it
    int heldLostByDesign = 0; // of those, sound B's, released because the new sound ends the layering
    int restruck = 0;         // voices of held keys started after the change (no arpeggiator involved)
    juce::StringArray wrong;  // what was wrong, voice by voice
    juce::StringArray lost;   // the held keys lost, engine and note
};

/** The end of a performance, once every key is up and the tail has run. */
struct Tail
{
    double peakDb = -200.0;      // peak of the last second
    double decayDb = 0.0;        // how much lower that is than the second before
    double unchangedDb = -200.0; // the same keys on either preset without a change: the louder
    int voicesLeft = 0;          // voices active on either engine at the end
};

/** One pair at one block size. */
struct TransitionTake
{
    int blockSize = 512;
    // The 20 ms centred on the change as heard (after the output stage's look-ahead), dBFS.
    double stepDb = kQuietDb, burstDb = kQuietDb;                   // the performance
    double unchangedStepDb = kQuietDb, unchangedBurstDb = kQuietDb; // the old preset's chord, unchanged
    double newStepDb = kQuietDb, newBurstDb = kQuietDb;             // the new preset's own chord
    double onsetStepDb = kQuietDb, onsetBurstDb = kQuietDb;         // the new preset's chord as it starts
    // The 20 ms centred on the message thread's catch-up (its first timer tick after the change):
    // the performance, and the same with no timer (the message thread never following).
    double catchUpMs = 0.0;
    double catchUpStepDb = kQuietDb, catchUpBurstDb = kQuietDb;
    double untimedStepDb = kQuietDb, untimedBurstDb = kQuietDb;

    SoundMatch held;      // the held notes' voices after the change, before the effects
    SoundMatch heldHeard; // the same as heard, through the effects gliding to the new sound's
    SoundMatch fresh;     // the new note's voice (struck after the same change with nothing held)
    VoiceCheck voices;

    Tail tail;     // the performance
    Tail heldTail; // the performance without the new note: the held keys alone let go
};

struct TransitionResult
{
    TransitionPair pair;
    juce::String fromName, toName;   // "A1 Poly Brass 8"
    juce::String fromKinds, toKinds; // "poly", "mono", "arp", "split", "layer" (joined by "+")
    bool arpeggiated = false;        // an arpeggiator plays before or after: the held keys go to the new sound
    bool strikesAtChange = false;    // the change switches the arpeggiator on or off, which strikes keys
    std::vector<TransitionTake> takes;
    juce::StringArray problems; // filled by checkTransition
};

struct TransitionOptions
{
    double sampleRate = 48000.0;
    std::vector<int> blockSizes{512, 64};
    double tailSeconds = 12.0;
    int jobs = 2;
};

/** Plays and measures each pair at each block size, jobs at a time: the performance through the
    whole processor (chord from 0, change at 1.5 s, new note 100 ms later, every key up 1 s after the
    change, then the tail), the same without the new note (the held notes alone) and with nothing
    held (the new note alone), and as references each preset's chord and new note without a change.
    The processor's timer runs every 33 ms of audio between blocks, as the message thread would.
    onDone is called under a lock after each pair. */
std::vector<TransitionResult> runTransitions(const std::vector<TransitionPair>& pairs, const TransitionOptions& options,
                                             const std::function<void(const TransitionResult&)>& onDone = {});

/** The step and the burst at the change above what they are measured against, dB: the unchanged
    chord's, or where the change strikes keys by design (switching an arpeggiator on or off) the
    louder of that and the new preset's own onset. */
std::pair<double, double> clickAtChange(const TransitionResult& r, const TransitionTake& take);

/** What the catch-up adds to the step and the burst, dB. */
std::pair<double, double> clickAtCatchUp(const TransitionTake& take);

/** The held notes' voices are the old sound: the old preset's sample for sample (to a thousandth),
    or not another sound by their balance. */
bool heldNotesAreOld(const TransitionTake& take);

/** Something still sounds at the end: a voice active, or the last second above kStuckDb, more
    than kClickMarginDb above the presets' own tails and less than that under the second before
    (a room or an echo ringing on past the tail dies away; a sound held up does not). */
bool isStuck(const Tail& tail);

/** Fills problems: a step or a burst around the change more than kClickMarginDb above the
    unchanged chord's (where the change strikes keys by design, above the new preset's own onset
    too), and around the catch-up above the same performance without it; held notes' voices not the old sound
    (where no arpeggiator hands them over); the new note not the new sound; a voice on the wrong
    patch or knob values; a held note cut or struck again; a stuck note (a voice left, or the tail's
    last second above kStuckDb, more than kClickMarginDb above the presets' own tails and less than
    that under the second before). */
void checkTransition(TransitionResult& result);

/** The report's transitions section (Markdown) and its table (CSV, a row per pair and block
    size); TransitionsReport.cpp. */
juce::String transitionsMarkdown(const std::vector<TransitionResult>& results, const TransitionOptions& options);
juce::String transitionsCsv(const std::vector<TransitionResult>& results);
} // namespace tarvex::report
