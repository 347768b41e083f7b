#pragma once

#include "engine/Engine.h"
#include "plugin/BlockSettings.h"
#include "plugin/ControlMailbox.h"
#include "plugin/KeyPitchesHandOver.h"
#include "plugin/NonBlocking.h"
#include "plugin/PanelMidiQueue.h"
#include "plugin/SelectionHandOver.h"
#include "sound/Arpeggiator.h"
#include "sound/FactorySounds.h"
#include "sound/KnobTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

/** The audio thread's half of the instrument: both engines, the arpeggiator, the MIDI routing
    between them and the feeds the front panel reads. One block runs as: panel MIDI merged with
    the host's, learn captured, notes routed to sound A and sound B (BlockRouting.cpp); patches and
    knobs handed to the engines, the arpeggiator, both engines rendered between their events, sound
    B's tail and the gentle clip, the scope fed (BlockRendering.cpp). A MIDI program change splits
    the block where it arrives: the factory preset it names plays from that sample on (both sounds
    of a combo), with nothing compiled or allocated, and the message thread catches up with the
    host parameters, the panel and the host's program number afterwards (SoundPlay.cpp).

    Threads.
    - `process` runs on the audio thread only. Once prepared it neither waits, allocates nor frees;
      it is marked non-blocking, and the realtime sanitizer test stops on any call that would.
    - `prepare`, `release` and `seedRandomness` run on the message thread with audio stopped.
    - Other threads reach the audio thread only through these, none of which makes it wait:
      - `BlockSettings`, read from the host parameters' atomics once per block by the caller;
      - `selections` (SelectionHandOver.h): a change of sound made on the message thread, taken
        together with the patches it published into each engine's `patches` (PatchHandOver: a
        one-pointer slot into a pool the message thread owns and frees); the audio thread only
        tries its lock;
      - `factory`: every factory preset compiled, immutable, shared by every instance;
      - `uiCollector`: the panel's MIDI, a fixed-size lock-free queue;
      - `mailbox`: learn, split learn, program change, the expression settings and the tuning,
        both ways (ControlMailbox.h);
      - `keyPitches`: each sound's pitch per key, a triple buffer (KeyPitchesHandOver.h);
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

    /** What lies behind a host buffer that claims more samples than the prepared block size. */
    enum class HostBuffers
    {
        wholeLength,   // memory for every sample it claims: a longer block is rendered in full
        preparedLength // memory for the prepared block size only (JUCE's VST3 wrapper renders into
                       // a scratch buffer of that size): only as much of a longer block is written
    };

    /** Message thread, audio stopped: sizes every buffer for blocks of up to samplesPerBlock
        (rendering runs in chunks of 64..2048 samples) and drops every sounding note. A rate the
        engines cannot play (isPlayableSampleRate) or a block size below 1 is refused: blocks come
        out silent until the next prepare that can be played, and false is returned. */
    bool prepare(double sampleRate, int samplesPerBlock, HostBuffers hostBuffers = HostBuffers::wholeLength);

    /** How many samples late every note comes out at the prepared rate (the output stage's
        look-ahead): the latency to tell the host. */
    int latencySamples() const noexcept { return engineA.latencySamples(); }

    /** Message thread: until the next prepare, blocks come out silent. */
    void release() noexcept { prepared = false; }

    /** Makes drift, noise, sample-and-hold and the random arpeggio repeat exactly from run to run,
        for offline renders that must be reproducible. Call before the first block. */
    void seedRandomness(juce::int64 seed);

    /** Audio thread: renders one block into buffer from the host's MIDI (which it then clears) and
        the panel's; of a buffer longer than writableSamples, only that many samples are written
        (and its events past them taken at the last of them). Returns false, with the buffer
        cleared as far, when unprepared or the buffer is empty. */
    bool process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi,
                 const BlockSettings& settings) noexcept ALVERIQ_NONBLOCKING;

    /** The gentle clip of the two sounds' sum, applied while sound B plays with sound A:
        unchanged up to 0.8 (each engine's own softClip bends only above 0.944), then a tanh knee
        that approaches 1.0. */
    static float clipLayeredSum(float x) noexcept;

    /** Program changes (and MPE zone changes) past this many in one block wait for the block's
        end (zone changes take effect at once instead). */
    static constexpr int kMaxProgramSplits = 16;

    tarvex::Engine engineA, engineB;
    tarvex::Arpeggiator arp;
    SelectionHandOver selections;
    const tarvex::FactorySounds* factory = nullptr; // set before the first block; kept alive by the owner
    ControlMailbox mailbox;
    PanelMidiQueue uiCollector;
    std::array<KeyPitchesHandOver, 2> keyPitches; // sound A's, sound B's; taken at each block's start
    // The learn target of TuningSettings::kLearnIds[0] (the others follow), −1 for none; set before
    // the first block.
    int tuningLearnTarget = -1;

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
    // How much of a host buffer may be written: the block size of the latest prepare, refused or
    // not, when buffers hold only that much (HostBuffers::preparedLength); otherwise all of it.
    int writableSamples = std::numeric_limits<int>::max();
    int bTailSamples = 0; // sound B rings out this long after layering is switched off, and on while a voice releases
    juce::MidiBuffer uiMidi, midiA, midiB, arpOut;
    std::vector<float> bufAL, bufAR, bufBL, bufBR;
    // Per channel (0..15) and key: bit 0 the note-on went to A, bit 1 to B, bit 2 transpose took it
    // out of range and it sounds nowhere; and the notes A and B play (transposed, B octave-shifted).
    std::array<std::array<std::uint8_t, 128>, 16> noteRoute{};
    std::array<std::array<std::uint8_t, 128>, 16> noteA{};
    std::array<std::array<std::uint8_t, 128>, 16> noteB{};
    Selection playing;                         // the latest change of sound played here, and sound B's knobs
    ExpressionSettings expression;             // as the mailbox held them at the block's start, and MIDI since
    ExpressionSettings nextExpression;         // zones a configuration message set, from the next segment on
    juce::MidiRPNDetector parameterNumbers;    // MPE configuration and bend ranges arriving as RPNs
    bool bPlayedLast = false;                  // sound B played (layered, split or its MPE zone) in the last segment

private:
    /** Where the merge of the host's and the panel's events stands within a block. */
    struct EventCursor
    {
        juce::MidiBufferIterator host, hostEnd, panel, panelEnd;
        int routed = 0;       // events routed in the block so far
        int lateProgram = -1; // a program change that could not split the block
    };
    /** What ended a segment of the block: a program change that plays a preset (its index), MPE
        zones that change (kZonesChange), or the block's end (−1). */
    static constexpr int kZonesChange = -2;
    /** Routes events from the cursor into midiA and midiB, positioned from start on, until a
        program change that plays a preset or an MPE configuration that changes the zones (when
        splitting is allowed), or the block's end; returns which (see kZonesChange). end receives
        where the segment ends. The events before a zone change play by the zones before it. */
    int routeSegment(EventCursor& cursor, int start, int numSamples, const BlockSettings& settings, bool mayPlay,
                     int& end) noexcept;
    /** One event that passed isPlayableMidi: every byte its status asks for is there, below 0x80.
        Returns the preset a program change asks for, kZonesChange when the event completed an MPE
        configuration that changes the zones (then in nextExpression), or −1. */
    int routeEvent(const std::uint8_t* data, int numBytes, int samplePosition, const BlockSettings& settings) noexcept;
    void routeNoteOn(const std::uint8_t* data, int s, const BlockSettings& settings) noexcept;
    void routeNoteOff(const std::uint8_t* data, int numBytes, int s) noexcept;
    /** A controller learned to transpose moves it at once: notes struck after it in the block play
        transposed. */
    void moveTranspose(int control, int value) noexcept;
    /** With MPE: takes a controller into the RPN being assembled on its channel. A completed MPE
        Configuration Message or bend range that changes the zones goes into the mailbox and into
        nextExpression, and true is returned. */
    bool readConfiguration(int channel, int controller, int value) noexcept;
    void renderSegment(juce::AudioBuffer<float>& buffer, int start, int numSamples,
                       const BlockSettings& settings) noexcept;

    // SoundPlay.cpp
    /** The block's settings from start on: the host's, with the sound's own values while the host
        parameters do not show the change being played yet, and the position moved on to start. */
    BlockSettings settingsAt(const BlockSettings& host, int start) const noexcept;
    /** Takes a change published by the message thread with its patches, when the lock is free. */
    void takePublishedSelection() noexcept;
    /** Factory preset `program` as sound A from here on (with its sound B and live settings when it
        is a combo); the message thread hears of it through the mailbox. */
    void playProgram(int program, const BlockSettings& settings) noexcept;

    void handOverToEngineA(const BlockSettings& settings) noexcept;
    /** Both engines take expression per note as the block's settings say (after the aftertouch amount). */
    void handOverExpression() noexcept;
    /** Both engines take master tune and the key pitches published since the last block. */
    void handOverTuning() noexcept;
    void handOverToEngineB(const BlockSettings& settings) noexcept;
    void renderA(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void renderB(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    /** Sound B not rendered (layering off, tail and voices ended): it still takes its events. */
    void restB() noexcept;
    void showKeyOfB(const juce::MidiMessage& m) noexcept;
    void feedScope(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
};
