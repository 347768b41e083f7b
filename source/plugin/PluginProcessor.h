#pragma once

#include "plugin/BlockProcessor.h"
#include "plugin/BlockSettings.h"
#include "plugin/DetachableTimer.h"
#include "plugin/ExpressionSettings.h"
#include "plugin/HostParameters.h"
#include "plugin/ParameterTree.h"
#include "plugin/SoundState.h"
#include "plugin/TuningSettings.h"
#include "sound/FactorySounds.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/Patch.h"
#include "userdata/BackgroundWriter.h"
#include "userdata/MidiMap.h"
#include "userdata/PluginState.h"
#include "userdata/SoundIdentity.h"
#include "userdata/UserMemories.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

/** The instrument as a host sees it: 40 host parameters, the factory presets as host programs,
    the user's memories and MIDI map, and the saved state. It wires owned parts, each of which
    states its threads in its header:
    - `params` (HostParameters): the host parameters, their reads, quiet sets and notifications;
    - `sound` (SoundState): what sound A and sound B are, and every change of sound;
    - `block` (BlockProcessor): what plays (both engines, the arpeggiator, the MIDI routing), reached
      from other threads only through its calls and hand-overs;
    - ProcessorPanel, the narrow interface the editor uses.

    Threads. The host's audio thread calls only `processBlock`, which reads the host parameters
    into a BlockSettings record and runs `block.process`. Everything else (sound selection, the
    timer, state and the editor) runs on the message thread, or on a host thread for state and
    programs; those calls take `stateLock` (SoundState's) for the sound and never hold it while the
    host is told of a parameter or a file is written. The memory and MIDI-map files are written on
    a thread of the processor's own (`saves`), whose outcome the timer takes in: no caller waits
    for a disk or for another instance's file lock.

    Lifetime. A host constructs and destroys the processor on a thread of its choosing while the
    message thread runs on. The 33 ms timer starts last in the constructor and is stopped first in
    the destructor, which waits for a tick in progress to end (DetachableTimer states what that
    asks of the tick). The processor runs no other timer: its parameter tree's is stopped at once
    (ParameterTree).

    The members are public for the tests and tools, which read them by the names below (the
    sound's by references into `sound`). Declaration order is construction order. */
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
        later choice, the echo or a state restored before then supersedes it. Either way the host is told each value the
       program changed on the message thread, inside a change gesture, as soon as it is made (makeHostProgram), so that
       an edit it sends back can never overtake a later program. */
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** The timer's work, every 33 ms on the message thread, one job a line: mapped controllers, map
        saves, program changes and split learn from the audio thread, host programs, the release of
        what nothing plays, the outcome of file saves. */
    void timerCallback();

    //==============================================================================================
    // Host parameters (HostParameters states each)
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        return HostParameters::createLayout();
    }
    static std::unique_ptr<juce::AudioParameterBool> createBypassParameter() { return HostParameters::createBypass(); }
    static float plainValueOf(const juce::RangedAudioParameter& param) noexcept
    {
        return HostParameters::plainValueOf(param);
    }
    /** Lock-free; the audio thread reads parameters through BlockSettingsReader instead. */
    float rawParam(juce::StringRef id) const noexcept { return params.rawParam(id); }
    /** Message thread: sets a parameter to a plain value (clamped by its range) and tells the
        host and the listeners. An unknown id, and a value that is not a finite number, are skipped. */
    void setHostParam(juce::StringRef id, float plainValue) { params.set(id, plainValue); }
    std::vector<float> parameterValues() const { return params.values(); }
    void announceToHost(const std::vector<float>& before, const std::vector<float>& after)
    {
        params.announce(before, after);
    }

    //==============================================================================================
    // Sound selection (message thread; SoundState states each)
    void loadPreset(int i) { sound.loadPreset(i); }
    void loadPresetB(int i) { sound.loadPresetB(i); }
    void setPresetBInternal(int i) { sound.setPresetB(i); }
    void applyBase(const juce::var& merged) { sound.applyBase(merged); }
    void installPatch(const juce::var& merged, tarvex::PatchRole role = tarvex::PatchRole::newSound)
    {
        sound.installPatch(merged, role);
    }
    void applyLive(const juce::var& live) { sound.applyLive(live); }
    juce::var liveVar() const { return sound.liveVar(); }
    /** Message thread: frees the installed patches that nothing holds any more (the timer calls it). */
    void releaseUnusedPatches() { block.releaseUnusedPatches(); }
    /** Switches mono play; switching it on gives a little glide when there is none. */
    void toggleMono();
    /** Front-panel performance controls (BlockProcessor's panel calls). */
    void uiPanic() { block.panelPanic(); }
    void uiSustain(bool on) { block.panelSustain(on); }
    void uiBend(float v) { block.panelBend(v); }
    void uiMod(float v) { block.panelMod(v); }
    ExpressionSettings expressionSettings() const noexcept { return block.expressionSettings(); }
    void changeExpression(const std::function<void(ExpressionSettings&)>& change) { block.changeExpression(change); }

    //==============================================================================================
    // Tuning (ProcessorTuning.cpp)
    /** Transpose and master tune as they stand (the audio thread may move transpose too). */
    TuningSettings tuningSettings() const noexcept;
    /** Any thread: changes transpose and master tune (change gets them as they stand and edits
        them); notes struck from the next block on play transposed, and every note follows master
        tune from then on. */
    void changeTuning(const std::function<void(TuningSettings&)>& change);
    /** Any thread but the audio thread: which 0 (sound A) or 1 (sound B; other numbers change nothing) plays
        its notes at these pitches from the next block on; notes sounding keep theirs. */
    void setKeyPitches(int which, const tarvex::KeyPitches& pitches);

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
    // Scales (SoundState states each)
    tarvex::StoredScale scaleOf(int which) const { return sound.scaleOf(which); }
    juce::String setScale(int which, const tarvex::StoredScale& scale) { return sound.setScale(which, scale); }

    //==============================================================================================
    // Front panel (the editor reaches the processor through ProcessorPanel only)
    /** The page's "init" payload: banks, presets and the 39 controls with their ranges. No lock. */
    juce::var getInitForUI() const;
    /** The page's "state" payload, built under stateLock so that it never mixes two sounds. */
    juce::var getStateForUI() const;
    /** A MIDI message from the front panel, for the next block. */
    void queueUiMessage(const juce::MidiMessage& m) { block.queuePanelMidi(m); }

    //==============================================================================================
    ParameterTree apvts;
    HostParameters params{*this, apvts};
    // In VST3 only, and not one of the 40. Without a switch of its own JUCE's VST3 wrapper keeps one
    // and saves it behind the state, in a trailer whose size field it trusts when a project is
    // restored: one damaged byte there crashed the host. With ours it writes and reads nothing
    // there; the state carries the switch as "bypass".
    const std::unique_ptr<juce::AudioParameterBool> bypass;
    BlockSettingsReader settingsReader{apvts};
    std::shared_ptr<const tarvex::FactorySounds> factory; // shared by every instance; outlives `block`
    BlockProcessor block{factory.get()};
    std::atomic<int> uiW{0}, uiH{0};
    const tarvex::Library& library;
    SoundState sound{*factory, params, block};
    // The sound's state by the names the rest of the instrument knows it by; under stateLock.
    juce::CriticalSection& stateLock = sound.lock;
    int& presetIdx = sound.identity.presetIdx;
    int& memIdx = sound.identity.memIdx;
    juce::String& curNum = sound.identity.curNum;
    juce::String& curName = sound.identity.curName;
    juce::String& curRef = sound.identity.curRef;
    int& curBank = sound.identity.curBank;
    juce::var& baseVar = sound.identity.baseVar;
    juce::var& varB = sound.varB;
    tarvex::Knobs& knobsB = sound.knobsB;
    int& presetBIdx = sound.presetBIdx;
    bool& comboActive = sound.comboActive;
    std::vector<juce::String> learnIds; // a learn target t means learnIds[t]
    tarvex::UserMemories::Slots slots;  // message thread only, like memories
    tarvex::UserMemories memories{&library};
    tarvex::midimap::Bindings midiMapOnDisk{}; // the map file's bindings when last read or written here
    int midiMapSavesAsked = 0;                 // message thread: map saves asked for so far
    std::atomic<int> filesKeptAside{0};        // unreadable user files moved aside: the panel's "keptAside"
    std::atomic<bool> blockSinceRestore{true}; // a block has run since the last state restore
    std::atomic<double> restoredAtMs{-1.0e12}; // millisecond counter at the last state restore
    std::atomic<int> pendingHostProgram{-1};   // chosen by a host off the message thread; -1 none
    DetachableTimer timer{[this] { timerCallback(); }};

private:
    /** Message thread: loads the program a host chose, unless a restore superseded it, then tells
        the host each value it changed as a program change. */
    void makeHostProgram();

    // The timer's jobs, one each.
    /** Mapped controllers: each parameter moves to its controller's latest value from the audio thread. */
    void moveMappedParameters();
    /** A controller the audio thread learned: the map file is written. */
    void saveLearnedBinding();
    /** A program change the audio thread played: the host parameters, the panel and the host follow. */
    void followPlayedProgram();
    /** The key split learn caught: the split point. */
    void setLearnedSplit();
    /** Patches, rooms and wave tables that nothing plays any more are freed; rooms begun to sound backed. */
    void freeWhatNothingHolds();

    void loadMidiMap();
    void writeMemories();
    void writeMidiMap(bool forgetEveryBinding);
    void countKeptAside(const tarvex::FileSave& save);

    // The memory and MIDI-map saves, on a thread of their own. Its jobs carry copies and read only the
    // library and learnIds, which never change; declared last, so that its destructor, which waits
    // for the saves asked for, runs while everything they read is still there.
    tarvex::BackgroundWriter saves;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarvexProcessor)
};
