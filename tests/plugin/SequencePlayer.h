#pragma once

#include "NoteSequence.h"
#include "plugin/PluginProcessor.h"

#include <string>

namespace tarvex::test
{
/** Whether a sequence ended in silence, and if not, how it failed. */
struct Verdict
{
    bool silent = true;
    std::string why;
    double tailSeconds = 0.0; // rendered after the last key and the pedal came up
};

/** Plays note sequences through a whole processor, as a host and the front panel drive it, and
    checks that each one ends in silence.

    Key and pedal events reach processBlock as host MIDI at their sample positions (the panel's
    through its queue, in a block of their own, so that they keep their place in the sequence);
    sound changes and parameter moves run between blocks, as message-thread calls do; the timer
    that applies MIDI program changes runs every 33 ms of rendered audio.

    Silence, once the sequence's last key and the pedal are up and the block that carries them has
    run:
    1. at once: no voice of either engine is sounding (active and not released), neither engine
       holds a key as down or sustained, and neither engine nor the arpeggiator has the pedal down
       (a pedal left down would hold every later note);
    2. then, rendering on: no voice starts again, every voice has ended within the longest release
       there is (1.7 × 1.5 × the Release knob's 10 s, plus 0.06 s), sound B never stops rendering
       while it still has a voice, and within kEffectsTailSeconds after the last voice ended the
       output has stayed below −100 dBFS for 100 ms. The tail is rendered only until then. */
class SequencePlayer
{
public:
    static constexpr double kLongestReleaseSeconds = 1.7 * 1.5 * 10.0 + 0.06;
    static constexpr double kEffectsTailSeconds = 60.0;
    static constexpr float kSilence = 1.0e-5f; // −100 dBFS
    static constexpr double kQuietSeconds = 0.1;
    static constexpr int kMaxBlockSize = 256; // the processor is prepared for this; sequences play up to it

    SequencePlayer(TarvexProcessor& processor, double sampleRate);

    /** Message thread: stores the user memories the sequences load (kSequenceMemories of them: a
        plain sound, a mono sound, a layered combo and an arpeggio over a split), writing the memory
        file of the current user folder. */
    void storeMemories(const PresetPools& pools);

    /** Sets up the sequence's start (after a failed sequence, on a freshly prepared processor),
        plays it and checks the tail. */
    Verdict play(const NoteSequence& sequence);

    /** Prepares the processor afresh: the next sequence starts with nothing a sequence before left
        in the engines, the arpeggiator or the routing. */
    void prepare();

private:
    void apply(const Step& step);
    void addHostEvent(const juce::MidiMessage& m, int position);
    void queuePanelEvent(const juce::MidiMessage& m);
    void runPending();
    void runBlock();
    std::string stuckNow() const;
    Verdict renderTail();

    TarvexProcessor& p;
    double rate;
    int blockSize = 64;
    juce::AudioBuffer<float> out;
    juce::MidiBuffer pending;
    int cursor = 0;     // sample position of the last event in `pending`
    int sinceTimer = 0; // samples since the timer last ran
    int quietRun = 0;   // output samples in a row below kSilence
    bool pendingUsed = false;
    bool lastWasSilent = true;
};
} // namespace tarvex::test
