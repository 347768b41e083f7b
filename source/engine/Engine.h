#pragma once

#include "engine/EffectsChain.h"
#include "engine/Expression.h"
#include "engine/KeyPitches.h"
#include "engine/OnePole.h"
#include "engine/OutgoingSound.h"
#include "engine/PatchHandOver.h"
#include "engine/Voice.h"
#include "sound/KnobTable.h"
#include "sound/Patch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvex
{
/** One complete synthesiser: 32 voice slots (at most 12 sounding), the modulation sources they
    share, and the effects and output stages.

    Sounds: every voice belongs to a sound, the knob values and LFO it plays with. Voices of the
    current sound read `knobs` and the engine's LFO, so a knob acts on all of them at once. At a
    sound change (changeSound) the voices sounding keep their sound's knob values, frozen, and its
    LFO, running on, while the new sound's voices play with `knobs`: held notes keep their sound.
    Two replaced sounds are kept (OutgoingSound): the previous one and the one ending.

    Threads: the constructor, prepare, setPatch and setSpace run on the message thread (prepare
    only while audio is stopped). takePendingPatch, changeSound, render, handleMidi, startVoice and
    panic run on the audio thread and neither allocate, free nor block. The only hand-over is
    `patches`: the message thread publishes into it, the block processor takes the newest into
    livePatch at the start of each block (takePendingPatch) and also writes knobs,
    aftertouchAmount, keyPitches, master tune (setMasterTune), beatPosition and transportRunning
    there. The audio thread holds patches by raw pointer only; `patches` owns them and frees them
    on the message thread. */
class Engine
{
public:
    using Voice = tarvex::Voice;

    static constexpr int kNumVoices = 32;
    static constexpr int kMaxSounding = 12;
    static constexpr int kControlBufferSize = 8192; // the longest piece a render call is cut into
    /** Keys there can be: every note on every channel (with MPE, a note on a member channel is a
        key of its own). */
    static constexpr int kNumKeys = 16 * 128;
    /** Room for repeated sustained keys before the list drops its repeats in place. */
    static constexpr size_t kSustainedCapacity = 2 * kNumKeys;

    Engine();

    /** Message thread, audio stopped: sizes every buffer for blocks of up to maxBlock samples,
        prepares the effects (and loads the room for the new rate), silences all voices. A rate
        outside kMinSampleRate..kMaxSampleRate (SampleRates.h) changes nothing and returns false. */
    bool prepare(double sampleRate, int maxBlock);

    /** How many samples late every note comes out: the output stage's look-ahead at the prepared
        rate. */
    int latencySamples() const noexcept { return effects.latencySamples(); }

    /** Message thread: generates the patch's room, then hands the patch to the audio thread, as a
        new sound or as the sound playing (PatchRole). */
    void setPatch(PatchPtr p, PatchRole role = PatchRole::newSound);

    /** Audio thread, at block start: the patch published since the last call, if any, becomes the
        live patch, and when it (or one published over it) is a new sound, a new sound begins
        (changeSound); then tells `patches` the oldest patch still played here. The caller then
        writes the sound's values into `knobs`. */
    void takePendingPatch() noexcept;

    /** Audio thread: the patch published since the last call, if any, without playing it yet
        (playPublished plays it; one not played is freed once the next report shows it unreachable). */
    const PublishedPatch* takePublished() noexcept;

    /** Audio thread: plays a patch taken from `patches`, as a new sound when it was published as one. */
    void playPublished(const PublishedPatch& published) noexcept;

    /** Audio thread: new notes play patch from here on, as a new sound (changeSound) or as the sound
        playing. serial is its number in `patches`, or 0 for a patch the caller keeps alive for as
        long as the engine lives (the factory's). */
    void playPatch(const Patch* patch, uint64_t serial, bool newSound) noexcept;

    /** Audio thread, once per block: tells `patches` the oldest of its patches still played here
        (takePendingPatch does it itself). */
    void reportPatchesInUse() noexcept;

    /** Audio thread: from this sample on the engine plays a new sound. Every voice sounding or
        releasing now goes on with the knob values and the LFO it plays with (its sound becomes the
        previous one), and `knobs`, which the caller then sets to the new sound's values, act only on
        voices started from now on. Voices of the sound before the previous one end with the steal
        release (4 ms), so that at most two replaced sounds play. Call it before the live patch and
        `knobs` change: the outgoing sound keeps `knobs`, the smoothed Rate and the live patch's
        LFO shape and sync as they stand. */
    void changeSound() noexcept;

    /** The knob values voice v plays with: `knobs` for a voice of the current sound, else those of
        its own sound as they were when it was replaced. */
    const Knobs& knobsOf(const Voice& v) const noexcept;

    /** Message thread: generates and loads room 0..2 of the space reverb. */
    void setSpace(int space);

    /** Message thread: frees the rooms the reverb has faded out (EffectsChain::freeRetiredRooms). */
    void freeRetiredRooms() { effects.freeRetiredRooms(); }

    /** Message thread: backs the memory of a room that has heard sound (EffectsChain::backHeardRoom). */
    void backHeardRoom() { effects.backHeardRoom(); }

    /** Audio thread: notes, sustain pedal, modulation wheel, bend, aftertouch, timbre (controller
        74) and the all-notes-off and all-sound-off controllers, each taken as `expression` says
        (Expression.h). Without MPE the channel is ignored: a note-off ends the note on any channel,
        and bend and pressure on any channel move every note. With MPE a note on a member channel
        is that channel's own (its note-off, pedal release and retrigger are its channel's alone),
        and that channel's bend, pressure and timbre move it alone, each smoothed per voice from
        where the channel stood when the note began. Polyphonic aftertouch moves every voice as
        channel pressure does, or, with expression.pressurePerKey, only the voices of its key.
        The pedal, the wheel, and the all-notes-off and all-sound-off controllers act on every
        note whatever their channel. */
    void handleMidi(const juce::MidiMessage& m);

    /** Audio thread, before the events of each stretch it renders, after aftertouchAmount: how
        expression per note is taken from now on. The notes sounding follow at once, smoothly: a
        channel that becomes or stops being a member channel starts from rest (its notes' own
        expression returns to nothing), a new bend range or aftertouch amount rescales what the
        notes hold, pressure per key switched off lets go of the keys' pressure, and with another
        manager channel the bend, wheel, pressure and pedal that act on every note start from rest
        (the pedal comes up). */
    void setExpression(const Expression& e) noexcept;

    /** Audio thread, before the events of each stretch it renders: master tune, cents from A4 =
        440 Hz. Every note follows it at once, held ones too, gliding there with a 50 ms time
        constant as bend does; with no voice sounding or releasing it is there at once, so that no
        note starts in a glide the player never heard. A value that is not finite changes nothing. */
    void setMasterTune(float cents) noexcept;

    /** Audio thread: starts note at velocity 0..1 on a MIDI channel with the live patch (nothing
        without one), at the pitch keyPitches gives it under master tune; a key keyPitches leaves
        out starts nothing. */
    void startVoice(int note, float velocity, int channel = 1);

    /** Audio thread: fast release of every sounding voice; forgets held and sustained keys. The
        pedal, bend, wheel and pressure keep their values. */
    void panic();

    /** Audio thread: writes numSamples samples of output to left and right. A call longer than the
        prepared block is rendered in prepared-size pieces. Before prepare, or without a live patch,
        the output is silence. */
    void render(float* left, float* right, int numSamples);

    /** True while any voice is sounding or still releasing. */
    bool hasActiveVoice() const noexcept;

    /** True when the latest render call found no voice sounding and only silence in the effects,
        and so only moved its clocks on instead of computing (the output is the same either way). */
    bool isResting() const noexcept { return resting; }

    /** What the current sound's voices read for a call: the knobs, the oscillator tables and the
        control pass's buffers as they stand. */
    VoiceBlock voiceBlock() const noexcept;

    /** Off: every call computes in full even when it could rest (for comparisons). */
    bool restWhenSilent = true;

    float sampleRate = 44100.0f;
    PatchHandOver patches;
    const Patch* livePatch = nullptr;      // owned by `patches`, or by the caller when liveSerial is 0
    uint64_t liveSerial = 0;               // its serial there; 0 for a patch owned elsewhere
    uint64_t liveSound = 0;                // the sound number of the latest patch taken from `patches`
    Knobs knobs;                           // the current sound's
    uint32_t sound = 0;                    // serial of the current sound, counted on by changeSound
    std::array<OutgoingSound, 2> outgoing; // the two replaced sounds, sound serial s at [s % 2]
    std::array<Voice, kNumVoices> voices;
    uint64_t noteCounter = 0;
    juce::Random random;                       // drift, noise seeds, sample-and-hold
    std::vector<int> heldKeys;                 // keys down (keyOf), oldest first; each key once
    std::array<uint32_t, kNumKeys> keySound{}; // the sound each key was struck in (see `sound`)
    std::vector<int> sustainedKeys;            // keys released under the pedal; may repeat
    bool sustainDown = false;
    float lastVelocity = 0.8f;
    float bendTarget = 0.0f, bend = 0.0f;         // −1 … +8191/8192
    float modWheelTarget = 0.0f, modWheel = 0.0f; // 0..1
    float pressureTarget = 0.0f, pressure = 0.0f; // 0..1 × aftertouchAmount
    float aftertouchAmount = 1.0f;
    /** The pitch of every key for the notes that start from now on (sounding notes keep the pitch
        they started with); the block processor writes it at block start. */
    KeyPitches keyPitches = KeyPitches::equalTemperament();
    Expression expression;
    /** What each MIDI channel last sent for expression per note, whatever the mode: a note that
        starts on a member channel begins where its channel stands. */
    struct ChannelExpression
    {
        float bend = 0.0f;     // −1 … +8191/8192
        float pressure = 0.0f; // 0..1 as received
        float timbre = 0.0f;   // controller 74, 0..1
    };
    std::array<ChannelExpression, 16> channels{};

    /** A key of heldKeys and sustainedKeys: the note and the channel it came on, 0 .. kNumKeys − 1;
        the note alone on channel 1. */
    static int keyOf(int channel, int note) noexcept;
    static int noteOfKey(int key) noexcept { return key & 127; }
    static int channelOfKey(int key) noexcept { return (key >> 7) + 1; }
    double lfoPhase = 0.0, vibPhase = 0.0; // the current sound's LFO and the shared vibrato
    float lfoRate = 0.5f;                  // Hz: the current sound's Rate knob, smoothed over 50 ms by the control pass
    float sampleHold = 0.0f;
    // The control pass's values, one per sample of a piece (min(maxBlockSize, kControlBufferSize), sized by prepare).
    std::vector<float> lfoBuf, vibBuf, pitchBuf, wheelVibBuf, pressureBuf;
    std::vector<float> voiceSumL, voiceSumR;
    int maxBlockSize = 512;
    double beatPosition = 0.0; // host position in quarter notes
    bool transportRunning = false;
    EffectsChain effects;

private:
    void renderPiece(float* left, float* right, int numSamples, bool atCallStart);
    void runControlPass(int numSamples, double beatsPerSecond);
    /** The LFO of a replaced sound over the call, into its own buffer. */
    void runOutgoingLfo(OutgoingSound& s, int numSamples, double beatsPerSecond, bool atCallStart);
    /** A synced LFO (syncBeats > 0) takes its phase from the host position while the transport runs. */
    void followHost(double& phase, float syncBeats) const noexcept;
    /** A call without a sounding voice whose effects hold only silence: moves every clock on by
        numSamples as running would, and returns true; the output is silence. */
    bool restIfSilent(int numSamples, double beatsPerSecond);
    /** At each piece: the Rate knob becomes the LFO rate's target (on the first piece after
        prepare, its value too). */
    void aimLfoRate() noexcept;
    /** True when the control pass's smoothing step would leave lfoRate as it is. */
    bool lfoRateSettled() const noexcept { return onePoleSettled(lfoRate, lfoRateTarget, lfoRateCoeff); }
    /** LFO phase step per sample for a rate in Hz, on the grid of GridPhase.h. */
    double lfoStep(double rateHz) const noexcept;
    /** True when bend, master tune, wheel and aftertouch no longer move toward their targets. */
    bool performanceSettled() const noexcept;
    /** Writes the pitch offset (bend and master tune), wheel vibrato depth and pressure as they
        stand to count control samples from from. */
    void writePerformance(int from, int count) noexcept;
    // handleMidi's jobs, one per kind of message (channel 1..16).
    void noteOn(int channel, int note, float velocity);
    /** A key comes up: it releases its voices, or waits for the pedal, or (mono) hands over. */
    void noteOff(int channel, int note);
    /** Mono: when releasedKey plays the sound's newest note and a key of the current sound is
        still held, the newest such key sounds again, legato, and this returns true. */
    bool handOverMono(int releasedKey);
    /** Modulation wheel, sustain pedal, timbre, all sound off and all notes off; value 0..127. */
    void handleController(int channel, int number, int value);
    /** Pitch bend −1 … +8191/8192: the channel's own on a member channel, else every note's. */
    void bendChannel(int channel, float bendValue);
    /** Polyphonic aftertouch 0..127: the key's own with pressure per key, else every note's. */
    void pressKey(int channel, int note, int value);
    /** Channel pressure 0..1: the channel's own on a member channel, else every note's. */
    void pressChannel(int channel, float value);
    /** The sustain pedal comes up: the keys it held that are not down any more are released. */
    void liftPedal();
    /** Normal release of every sounding voice playing key. */
    void releaseKey(int key);
    void appendSustained(int key);
    /** Keys are the same when their notes are and their channels are one key (Expression::oneKey). */
    bool sameKey(int a, int b) const noexcept;
    bool playsKey(const Voice& v, int key) const noexcept;
    void removeKey(std::vector<int>& list, int key) const noexcept;
    bool holdsKey(const std::vector<int>& list, int key) const noexcept;
    /** A note's own expression targets on a channel with its key's pressure, as things stand. */
    NoteExpression expressionFor(int channel, float keyPressure) const noexcept;
    /** Moves a sounding voice's targets to where its channel and key now stand. */
    void retarget(Voice& v) const noexcept;
    /** retarget for every sounding voice of a channel. */
    void retargetChannel(int channel) noexcept;
    int newestSoundingVoice() const;
    void resetAfterSafetyCheck();

    uint64_t lastTakenSerial = 0; // the newest patch taken from `patches`
    float lfoRateTarget = 0.5f, lfoRateCoeff = 1.0f;
    bool lfoRateReady = false; // false until the first piece after prepare has set lfoRate
    float bendCoeff = 0.0f, wheelCoeff = 0.0f, pressureCoeff = 0.0f, tuneCoeff = 0.0f;
    float tuneTarget = 0.0f, tune = 0.0f; // master tune as set and as smoothed, cents
    ExpressionSmoothing expressionSmoothing;
    float expressionAmount = 1.0f; // the aftertouch amount the voices' own pressure was last scaled by
    float zoneBendCents = 200.0f;  // the bend range of channels without a note of their own
    double vibStep = 0.0;          // vibrato phase step per sample (5.3 Hz)
    bool resting = false;
};
} // namespace tarvex
