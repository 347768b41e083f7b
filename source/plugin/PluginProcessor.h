#pragma once

#include "plugin/BlockProcessor.h"
#include "plugin/BlockSettings.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/Patch.h"
#include "userdata/MidiMap.h"
#include "userdata/PluginState.h"
#include "userdata/UserMemories.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The instrument as a host sees it: 40 host parameters, the factory presets as host programs,
    sound selection, the user's memories and MIDI map, and the saved state. What plays lives in
    `block` (BlockProcessor): both engines, the arpeggiator and the MIDI routing.

    Threads. The host's audio thread calls only `processBlock`, which reads the host parameters
    into a BlockSettings record and runs `block.process`; the header of BlockProcessor states what
    the audio thread touches and through which hand-overs other threads reach it. Everything else
    (construction, sound selection, the timer, state and the editor) runs on the message thread,
    or on a host thread for state and programs; those calls take `stateLock` for the sound's
    identity and never hold it while the host is told of a parameter or a file is written.

    The members are public: the editor, the snapshots it sends to the page and the tests read
    them by the names below. Declaration order is construction order. */
class TarvexProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    TarvexProcessor();
    ~TarvexProcessor() override;

    //==============================================================================================
    // Host interface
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

    void timerCallback() override;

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
    /** Sound B without the lock and without touching the layer settings; i is clamped. */
    void setPresetBInternal(int i);
    /** Makes a merged preset the base of sound A: installs its patch and sets every knob from it. */
    void applyBase(const juce::var& merged);
    /** Compiles a merged preset and hands the patch to engine A. */
    void installPatch(const juce::var& merged);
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

    //==============================================================================================
    // User memories, MIDI learn and the map file (message thread; ProcessorUserData.cpp)
    /** "memory.json" in the user data folder, shared by every instance on the machine. */
    juce::File slotsFile() const;
    /** Re-reads the ten memories from the file; a memory whose write failed stays until written. */
    void reloadSlots();
    /** Makes memory i (0..9) the current sound; an empty or out-of-range memory changes nothing. */
    void loadSlot(int i);
    /** Stores the current sound with its knob values into memory i (0..9) and writes the file. */
    void saveSlot(int i);
    /** True while a saved memory is not on disk (its write failed): the panel's "memUnsaved". */
    bool hasUnsavedMemory() const;
    /** Arms MIDI learn for a learnable id; any other id, or the empty one, cancels learning. */
    void startLearn(const juce::String& id);
    /** Forgets every controller binding and writes the empty map. */
    void clearLearn();
    /** "midi.json" beside the memories. */
    juce::File midiMapFile() const;
    /** Writes the controllers learned or moved here since the map file was last read or written into
        what the file holds now, so that learns of other instances stay; then plays by the merged map. */
    void saveMidiMap();

    //==============================================================================================
    // Front panel (UiSnapshots.cpp; the editor is PluginEditor.cpp)
    /** The page's "init" payload: banks, presets and the 39 controls with their ranges. No lock. */
    juce::var getInitForUI() const;
    /** The page's "state" payload, built under stateLock so that it never mixes two sounds. */
    juce::var getStateForUI();

    //==============================================================================================
    static constexpr int kNumSlots = 10;

    juce::AudioProcessorValueTreeState apvts;
    // In VST3 only, and not one of the 40. Without a switch of its own JUCE's VST3 wrapper keeps one
    // and saves it behind the state, in a trailer whose size field it trusts when a project is
    // restored: one damaged byte there crashed the host. With ours it writes and reads nothing
    // there; the state carries the switch as "bypass".
    const std::unique_ptr<juce::AudioParameterBool> bypass;
    BlockSettingsReader settingsReader{apvts};
    BlockProcessor block;
    std::atomic<int> uiW{0}, uiH{0};
    tarvex::Library library;
    juce::var varB;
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
    tarvex::UserMemories memories{&library};
    tarvex::midimap::Bindings midiMapOnDisk{};           // the map file's bindings when last read or written here
    std::atomic<int> filesKeptAside{0};                  // unreadable user files moved aside: the panel's "keptAside"
    std::atomic<bool> blockSinceRestore{true};           // a block has run since the last state restore
    std::atomic<double> restoredAtMs{-1.0e12};           // millisecond counter at the last state restore
    std::atomic<int> pendingHostProgram{-1};             // chosen by a host off the message thread; -1 none
    std::vector<juce::RangedAudioParameter*> knobParams; // knob table order
    juce::RangedAudioParameter* monoParam = nullptr;
    std::uint64_t soundChanges = 0; // sound A changes, under stateLock: a save tells whether one came between

private:
    // A change of sound sets its parameters under stateLock without telling the host (setQuietly),
    // so that a state read under the lock never mixes two sounds; the host hears of them once the
    // lock is released (notifyHost): a host callback may well wait for a lock of the host's own
    // that one of its threads holds while it asks us for the state.
    using ParameterMask = std::uint64_t; // bit i: host parameter i
    ParameterMask setQuietly(juce::StringRef id, float plainValue);
    void notifyHost(ParameterMask changed);
    ParameterMask loadPresetLocked(int i);
    /** Message thread: loads the program a host chose, unless a restore superseded it, then tells
        the host each value it changed (announceToHost). */
    void makeHostProgram();
    ParameterMask applyBaseLocked(const juce::var& merged);
    ParameterMask applyLiveLocked(const juce::var& live);

    void loadMidiMap();
    void countKeptAside(const tarvex::FileSave& save);
    void queueUiMessage(const juce::MidiMessage& m);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarvexProcessor)
};
