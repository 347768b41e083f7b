#pragma once

#include "engine/Engine.h"
#include "plugin/BlockSettings.h"
#include "plugin/ControlMailbox.h"
#include "plugin/NonBlocking.h"
#include "plugin/PanelMidiQueue.h"
#include "sound/Arpeggiator.h"
#include "sound/KnobTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The audio thread's half of the instrument: both engines, the arpeggiator, the MIDI routing
    between them and the feeds the front panel reads. One block runs as: panel MIDI merged with
    the host's, learn and program change captured, notes routed to sound A and sound B
    (BlockRouting.cpp); patches and knobs handed to the engines, the arpeggiator, both engines
    rendered between their events, sound B's tail and the gentle clip, the scope fed
    (BlockRendering.cpp).

    Threads.
    - `process` runs on the audio thread only. Once prepared it neither waits, allocates nor frees;
      it is marked non-blocking, and the realtime sanitizer test stops on any call that would.
    - `prepare`, `release` and `seedRandomness` run on the message thread with audio stopped.
    - Other threads reach the audio thread only through these, none of which makes it wait:
      - `BlockSettings`, read from the host parameters' atomics once per block by the caller;
      - each engine's `patches` (PatchHandOver: a one-pointer slot into a pool the message thread
        owns and frees);
      - `knobsB` under `knobsBLock`: sound B's knobs, published with B's patch; the audio thread
        only tries the lock and keeps last block's settings when it is taken;
      - `uiCollector`: the panel's MIDI, a fixed-size lock-free queue;
      - `mailbox`: learn, split learn and program change, both ways (ControlMailbox.h);
      - the engines' rooms (EffectsChain's own hand-over).
    - The audio thread publishes for the panel: keysDown, sustainShown, modShown, arpShown and the
      scope ring (scope, scopeWrite), all atomics.

    Members are public: the processor, the editor and the tests reach them by these names. */
class BlockProcessor
{
public:
    /** Host and panel events routed in one block at most. prepare reserves room for this many in
        every buffer on the way to the engines; a host that sends more in one block loses the rest
        rather than make the audio thread allocate. */
    static constexpr int kMaxEventsPerBlock = 4096;
    static constexpr int kScopeSize = 4096;

    /** Message thread, audio stopped: sizes every buffer for blocks of up to samplesPerBlock
        (rendering runs in chunks of 64..2048 samples) and drops every sounding note. */
    void prepare(double sampleRate, int samplesPerBlock);

    /** Message thread: until the next prepare, blocks come out silent. */
    void release() noexcept { prepared = false; }

    /** Makes drift, noise, sample-and-hold and the random arpeggio repeat exactly from run to run,
        for offline renders that must be reproducible. Call before the first block. */
    void seedRandomness(juce::int64 seed);

    /** Audio thread: renders one block into buffer from the host's MIDI (which it then clears) and
        the panel's. Returns false, with the buffer cleared, when unprepared or the buffer is
        empty. */
    bool process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi,
                 const BlockSettings& settings) noexcept ALVERIQ_NONBLOCKING;

    /** The gentle clip applied when sound B plays with sound A: unchanged up to 0.8, then a tanh
        knee that approaches 1.0. */
    static float softClip(float x) noexcept;

    tarvex::Engine engineA, engineB;
    tarvex::Arpeggiator arp;
    juce::SpinLock knobsBLock;
    tarvex::Knobs knobsB; // sound B's knobs from its preset; mono, tempo and level come per block
    ControlMailbox mailbox;
    PanelMidiQueue uiCollector;

    // Panel feeds, written here and read by the editor.
    std::array<std::atomic<bool>, 128> keysDown{};
    std::atomic<bool> sustainShown{false};
    std::atomic<float> modShown{0.0f};
    std::atomic<bool> arpShown{false};
    std::array<std::atomic<float>, kScopeSize> scope{};
    std::atomic<int> scopeWrite{0}; // the next sample of the ring to be written

    // The audio thread's own state.
    std::atomic<bool> prepared{false};
    int maxBlock = 512;
    int bTailSamples = 0; // sound B rings out this long after layering is switched off, and on while a voice releases
    int lastLayerMode = 0;
    juce::MidiBuffer uiMidi, midiA, midiB, arpOut;
    std::vector<float> bufAL, bufAR, bufBL, bufBR;
    std::array<std::uint8_t, 128> noteRoute{}; // bit 0: the note-on went to A, bit 1: to B
    std::array<std::uint8_t, 128> noteB{};     // the transposed note sent to B

private:
    void routeBlock(const juce::MidiBuffer& hostMidi, int numSamples, const BlockSettings& settings) noexcept;
    /** One event that passed isPlayableMidi: every byte its status asks for is there, below 0x80. */
    void routeEvent(const std::uint8_t* data, int numBytes, int samplePosition, const BlockSettings& settings) noexcept;
    void handOverToEngineA(const BlockSettings& settings) noexcept;
    void handOverToEngineB(const BlockSettings& settings) noexcept;
    void renderA(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void renderB(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    /** Sound B not rendered (layering off, tail and voices ended): it still takes its events. */
    void restB() noexcept;
    void showKeyOfB(const juce::MidiMessage& m) noexcept;
    void feedScope(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
};
