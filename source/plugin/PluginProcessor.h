#pragma once

#include "plugin/BlockProcessor.h"
#include "plugin/BlockSettings.h"
#include "plugin/DetachableTimer.h"
#include "plugin/ParameterTree.h"
#include "plugin/ExpressionSettings.h"
#include "plugin/TuningSettings.h"
#include "sound/FactorySounds.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/Patch.h"
#include "userdata/BackgroundWriter.h"
#include "userdata/MidiMap.h"
#include "userdata/PluginState.h"
#include "userdata/UserMemories.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

/** The instrument as a host sees it: 40 host parameters, the factory presets as host programs,
    sound selection, the user's memories and MIDI map, and the saved state. What plays lives in
    `block` (BlockProcessor): both engines, the arpeggiator and the MIDI routing.

    Threads. The host's audio thread calls only `processBlock`, which reads the host parameters
    into a BlockSettings record and runs `block.process`; the header of BlockProcessor states what
    the audio thread touches and through which hand-overs other threads reach it. Everything else
    (sound selection, the timer, state and the editor) runs on the message thread, or on a host
    thread for state and programs; those calls take `stateLock` for the sound's identity and never
    hold it while the host is told of a parameter or a file is written. The memory and MIDI-map
    files are written on a thread of the processor's own (`saves`), whose outcome the timer takes
    in: no caller waits for a disk or for another instance's file lock.

    Lifetime. A host constructs and destroys the processor on a thread of its choosing while the
    message thread runs on. The 33 ms timer starts last in the constructor and is stopped first in
    the destructor, which waits for a tick in progress to end (DetachableTimer states what that
    asks of the tick). The processor runs no other timer: its parameter tree's is stopped at once
    (ParameterTree).

    The members are public: the editor, the snapshots it sends to the page and the tests read
    them by the names below. Declaration order is construction order. */
class TarvexProcessor : public juce::AudioProcessor
{
public:
    /** sounds: the factory library to play, the program's own (shared by every instance) unless
        one is given. */
    explicit TarvexProcessor(std::shared_ptr<const tarvex::FactorySounds> sounds = nullptr);
    ~TarvexProcessor() override;

    //==============================================================================================
    // Host interface
    /** Prepares both engines and tells the host the look-ahead's delay as the latency. A rate the
        engines cannot play (SampleRates.h) or a block size below 1 leaves the instrument silent
        until the next preparation it can play. In the VST3 wrapper, a block longer than
        samplesPerBlock is written over its first samplesPerBlock samples only. */
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    /** Makes drift, noise, sample-and-hold and the random arpeggio repeat exactly from run to run,
        for offline renders that must be reproducible. Call before the first block. */
    void seedRandomness(juce::int64 seed);
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    /** Renders a block; while the host's bypass switch is on (VST3), silence and no MIDI, and the
        engines hear nothing, as with JUCE's own bypass. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) ALVERIQ_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    /** VST3: the instrument's own bypass switch (see `bypass`); no other format has one. */
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass.get(); }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "ALVERIQ"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 6.0; }

    int getNumPrograms() override;
    /** The program the host chose last, also while the timer has yet to make it (JUCE's VST3 wrapper
        passes a host's choice on only when it differs from this); otherwise presetIdx. */
    int getCurrentProgram() override
    {
        const int pending = pendingHostProgram.load();
        return pending >= 0 ? pending : presetIdx;
    }
    /** The host chooses factory preset index. A number outside the list changes nothing, and the
        current program named again right after a state restore (before the first block since, or
        within two seconds) is the host's echo and is ignored. On the message thread the preset is
        loaded at once; from any other thread (a host's own) the next timer tick loads it, unless a
        later choice, the echo or a state restored before then supersedes it. Either way the host is told each value the program
        changed on the message thread, inside a change gesture, as soon as it is made
        (makeHostProgram), so that an edit it sends back can never overtake a later program. */
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** The timer's work, every 33 ms on the message thread: mapped controllers, map saves, program
        changes and split learn from the audio thread, host announcements, patch and wave-table
        release. */
    void timerCallback();

    //==============================================================================================
    // Host parameters
    /** The 40 host parameters in their fixed order: the 33 knobs, "mono", the six live settings. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    /** The VST3 bypass switch, named "Bypass", off by default. Its id gives the same VST3 parameter
        number as the switch JUCE's wrapper adds by itself ('byps'), so projects keep its automation. */
    static std::unique_ptr<juce::AudioParameterBool> createBypassParameter();

    /** Plain value of a parameter as it is set now (the host may not have heard of it yet), its
        default while a host has set it to a value that is not a number; 0 for an unknown id.
        Lock-free; the audio thread reads parameters through BlockSettingsReader instead. */
    float rawParam(juce::StringRef id) const noexcept;
    /** A parameter's plain value as it is set now, not a number included. */
    static float plainValueOf(const juce::RangedAudioParameter& param) noexcept;

    /** Message thread: sets a parameter to a plain value (clamped by its range) and tells the
        host and the listeners. An unknown id, and a value that is not a finite number, are skipped. */
    void setHostParam(juce::StringRef id, float plainValue);

    /** The host parameters' normalised values as they are set now, in parameter order. */
    std::vector<float> parameterValues() const;

    /** Message thread: tells the host and the listeners, each inside a change gesture, of every
        parameter whose normalised value in `after` differs from `before`, as the value in `after`;
        then that the program changed. */
    void announceToHost(const std::vector<float>& before, const std::vector<float>& after);

    //==============================================================================================
    // Sound selection (message thread)
    /** Factory preset i as sound A; the index wraps. Sets up sound B when the preset is a combo. */
    void loadPreset(int i);
    /** Factory preset i as sound B; switches layering on when it was off. */
    void loadPresetB(int i);
    /** Factory preset i (clamped) as sound B, without touching the layer settings. */
    void setPresetBInternal(int i);
    /** Makes a merged preset the base of sound A: installs its patch and sets every knob from it. */
    void applyBase(const juce::var& merged);
    /** Compiles a merged preset and hands the patch to engine A, as a new sound or as the one playing. */
    void installPatch(const juce::var& merged, tarvex::PatchRole role = tarvex::PatchRole::newSound);
    /** Message thread: frees the installed patches that nothing holds any more (the timer calls it). */
    void releaseUnusedPatches();
    /** Restores sound B and the six live settings from an object made by `liveVar`. */
    void applyLive(const juce::var& live);
    /** Sound B's name and the six live settings, for memories and the saved state. */
    juce::var liveVar() const;
    /** Switches mono play; switching it on gives a little glide when there is none. */
    void toggleMono();
    /** Front-panel performance controls: queued as MIDI on channel 1 for the next block. */
    void uiPanic();
    void uiSustain(bool on);
    void uiBend(float v);
    void uiMod(float v);
    /** The expression settings as they stand. */
    ExpressionSettings expressionSettings() const noexcept;
    /** Any thread: changes the expression settings (change gets them as they stand and edits them);
        blocks from the next one on play by them. */
    void changeExpression(const std::function<void(ExpressionSettings&)>& change);

    //==============================================================================================
    // Tuning (ProcessorTuning.cpp)
    /** Transpose and master tune as they stand (the audio thread may move transpose too). */
    TuningSettings tuningSettings() const noexcept;
    /** Any thread: changes transpose and master tune (change gets them as they stand and edits
        them); notes struck from the next block on play transposed, and every note follows master
        tune from then on. */
    void changeTuning(const std::function<void(TuningSettings&)>& change);
    /** Any thread but the audio thread: sound 0 (A) or 1 (B; other numbers change nothing) plays
        its notes at these pitches from the next block on; notes sounding keep theirs. */
    void setKeyPitches(int sound, const tarvex::KeyPitches& pitches);

    //==============================================================================================
    // User memories, MIDI learn and the map file (message thread; ProcessorUserData.cpp)
    /** "memory.json" in the user data folder, shared by every instance on the machine. */
    juce::File slotsFile() const;
    /** Re-reads the ten memories from the file; a memory whose write failed stays until written. */
    void reloadSlots();
    /** Makes memory i (0..9) the current sound; an empty or out-of-range memory changes nothing. */
    void loadSlot(int i);
    /** Stores the current sound with its knob values into memory i (0..9): from now on it is memory i
        and the sound plays as it (the panel shows M(i+1), not edited), and the file is written in the
        background. The outcome reaches "memUnsaved" and "keptAside" at the timer's next tick after the
        write, which never holds up the caller. */
    void saveSlot(int i);
    /** True while a saved memory is not on disk (its write failed): the panel's "memUnsaved". */
    bool hasUnsavedMemory() const;
    /** Waits until the memory and MIDI-map saves asked for so far are written (or have failed), then
        takes their outcome in as the timer would. For callers that must see the files now, such as
        tests and offline tools; the instrument itself never waits for a save. */
    void finishSaves();
    /** Arms MIDI learn for a learnable id; any other id, or the empty one, cancels learning. */
    void startLearn(const juce::String& id);
    /** Forgets every controller binding and writes the empty map (in the background). */
    void clearLearn();
    /** "midi.json" beside the memories. */
    juce::File midiMapFile() const;
    /** Writes the controllers learned or moved here since the map file was last read or written into
        what the file holds now, so that learns of other instances stay; then plays by the merged map.
        The file is written in the background; the merged map is played from the timer's next tick
        after the write, unless another save of the map was asked for meanwhile. */
    void saveMidiMap();

    //==============================================================================================
    // Scales (SoundScales.cpp)
    /** Sound A's (0) or sound B's (1) scale as it stands; equal temperament for another sound. */
    tarvex::StoredScale scaleOf(int sound) const;
    /** Gives sound (0 = A, 1 = B) a scale (equal temperament clears it), played from the next block
        on and kept in the state and the memories. A scale whose texts do not read changes nothing:
        its one refusal line comes back. Empty when the scale was taken. */
    juce::String setScale(int sound, const tarvex::StoredScale& scale);

    //==============================================================================================
    // Front panel (UiSnapshots.cpp; the editor is PluginEditor.cpp)
    /** The page's "init" payload: banks, presets and the 39 controls with their ranges. No lock. */
    juce::var getInitForUI() const;
    /** The page's "state" payload, built under stateLock so that it never mixes two sounds. */
    juce::var getStateForUI();

    //==============================================================================================
    static constexpr int kNumSlots = 10;

    ParameterTree apvts;
    // In VST3 only, and not one of the 40. Without a switch of its own JUCE's VST3 wrapper keeps one
    // and saves it behind the state, in a trailer whose size field it trusts when a project is
    // restored: one damaged byte there crashed the host. With ours it writes and reads nothing
    // there; the state carries the switch as "bypass".
    const std::unique_ptr<juce::AudioParameterBool> bypass;
    BlockSettingsReader settingsReader{apvts};
    std::shared_ptr<const tarvex::FactorySounds> factory; // shared by every instance; outlives `block`
    BlockProcessor block;
    std::atomic<int> uiW{0}, uiH{0};
    const tarvex::Library& library;
    juce::var varB;
    tarvex::Knobs knobsB;                          // sound B's knobs from its preset, under stateLock
    tarvex::PatchPtr pendingPatchA, pendingPatchB; // installed, not yet handed over; under stateLock
    tarvex::PatchRole pendingRoleA = tarvex::PatchRole::newSound;
    int presetBIdx = -1;
    bool comboActive = false;
    std::vector<juce::String> learnIds; // a learn target t means learnIds[t]
    juce::CriticalSection stateLock;
    juce::var baseVar;
    int presetIdx = 0;
    int memIdx = -1;
    juce::String curNum, curName, curRef;
    int curBank = 0;
    std::array<juce::var, kNumSlots> slots; // message thread only, like memories
    std::array<tarvex::StoredScale, 2> scales; // sound A's and sound B's, under stateLock
    std::array<juce::String, 2> scaleTitles;   // their StoredScale::title, under stateLock
    tarvex::UserMemories memories{&library};
    tarvex::midimap::Bindings midiMapOnDisk{};           // the map file's bindings when last read or written here
    int midiMapSavesAsked = 0;                           // message thread: map saves asked for so far
    std::atomic<int> filesKeptAside{0};                  // unreadable user files moved aside: the panel's "keptAside"
    std::atomic<bool> blockSinceRestore{true};           // a block has run since the last state restore
    std::atomic<double> restoredAtMs{-1.0e12};           // millisecond counter at the last state restore
    std::atomic<int> pendingHostProgram{-1};             // chosen by a host off the message thread; -1 none
    std::vector<juce::RangedAudioParameter*> knobParams; // knob table order
    juce::RangedAudioParameter* monoParam = nullptr;
    std::uint64_t latestGeneration = 0; // the latest change of sound made here, under stateLock
    DetachableTimer timer{[this] { timerCallback(); }};

private:
    // A change of sound sets its parameters under stateLock without telling the host (setQuietly),
    // so that a state read under the lock never mixes two sounds; the host hears of them once the
    // lock is released (notifyHost): a host callback may well wait for a lock of the host's own
    // that one of its threads holds while it asks us for the state.
    using ParameterMask = std::uint64_t; // bit i: host parameter i
    ParameterMask setQuietly(juce::StringRef id, float plainValue);
    void notifyHost(ParameterMask changed);
    /** Every change of sound: change runs under stateLock and returns the parameters it set; the
        change is handed to the audio thread before the lock is released and told to the host after. */
    void changeSound(const std::function<ParameterMask()>& change);
    ParameterMask loadPresetLocked(int i);
    /** Message thread: loads the program a host chose, unless a restore superseded it, then tells
        the host each value it changed (announceToHost). */
    void makeHostProgram();
    /** Sound B as preset i (clamped): its knobs, room and patch, handed over with the next publication. */
    void setSoundBLocked(int i);
    /** Sound A's next patch: its room is generated now, the patch handed over with the next publication. */
    void installPatchLocked(tarvex::PatchPtr patch, tarvex::PatchRole role = tarvex::PatchRole::newSound);
    /** Hands the change just made (the parameters as now set, sound B's knobs and the patches
        installed for it) to the audio thread under a new number; returns that number. */
    std::uint64_t publishSelectionLocked();
    /** After a change's parameters were told to the host: the audio thread may play by them again. */
    void hostShowsSelection(std::uint64_t generation);
    /** Makes what the host, the panel and the saved state show follow a program change the audio
        thread played: identity, parameters, rooms; nothing is republished. */
    void followPlayedProgram(std::int64_t played);
    /** compiled: the merged preset's patch when it is at hand (a factory preset's), else compiled here. */
    ParameterMask applyBaseLocked(const juce::var& merged, tarvex::PatchPtr compiled = nullptr);
    ParameterMask applyLiveLocked(const juce::var& live);
    /** Sets a scale that reads (equal temperament for one that does not) and hands its table over. */
    void setScaleLocked(int sound, const tarvex::StoredScale& scale);

    void loadMidiMap();
    void writeMemories();
    void writeMidiMap(bool forgetEveryBinding);
    void countKeptAside(const tarvex::FileSave& save);
    void queueUiMessage(const juce::MidiMessage& m);

    // The memory and MIDI-map saves, on a thread of their own. Its jobs carry copies and read only the
    // library and learnIds, which never change; declared last, so that its destructor, which waits
    // for the saves asked for, runs while everything they read is still there.
    tarvex::BackgroundWriter saves;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarvexProcessor)
};
