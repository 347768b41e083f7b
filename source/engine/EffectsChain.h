#pragma once

#include "engine/Biquad.h"
#include "engine/CallGlide.h"
#include "engine/Chorus.h"
#include "engine/Compressor.h"
#include "engine/Echo.h"
#include "engine/Equaliser.h"
#include "engine/RoomSwitcher.h"
#include "engine/Shimmer.h"

#include <array>
#include <vector>

namespace tarvex
{
struct Knobs;
struct Patch;

/** Everything one engine does after its voices are summed, in this order: drive, chorus (Chorus),
    ping-pong echo (Echo), the convolution "space" reverb (RoomSwitcher) with the octave shimmer
    loop (Shimmer), then the output stage: reverb return, four-band equaliser (Equaliser),
    look-ahead compressor with make-up and volume (Compressor), soft clip; and the safety reset.
    It owns the smoothing of every effect and output setting and hands each unit its settings'
    glides over the call (CallGlide).

    Threads: the constructor, prepare and the room calls (setSpace, freeRetiredRooms,
    backHeardRoom) belong to the message thread (prepare only while audio is stopped); beginBlock,
    smoothStep, restIfSilent and process to the audio thread, where they allocate, free and lock
    nothing. The rooms cross between the two through RoomSwitcher's mailbox alone. */
class EffectsChain
{
public:
    EffectsChain() = default;
    EffectsChain(const EffectsChain&) = delete;
    EffectsChain& operator=(const EffectsChain&) = delete;

    /** Message thread, audio stopped: sizes and clears the chorus, echo and shimmer lines, the sends
        and the look-ahead, sets the fixed filters, drops every room (the reverb passes the send
        through until a room arrives), then rebuilds the requested room for the new rate.
        Smoothers jump to their targets at the next beginBlock. A rate that isPlayableSampleRate
        refuses changes nothing and returns false. */
    bool prepare(double sampleRate, int maxBlock);

    /** Message thread: asks for room 0..2 (clamped); see RoomSwitcher::setSpace. */
    void setSpace(int space) { rooms.setSpace(space); }

    /** Message thread: frees the rooms the reverb has faded out (RoomSwitcher::freeRetiredRooms). */
    void freeRetiredRooms() { rooms.freeRetiredRooms(); }

    /** Message thread: backs the memory of a room that has heard sound (RoomSwitcher::backHeardRoom). */
    void backHeardRoom() { rooms.backHeardRoom(); }

    /** Audio thread, once per render call before the control pass: effect and output targets from
        the knob snapshot and the live patch (echo time from delaySync and bps, beats per second),
        and on the first call after prepare every smoothed value set to its target. */
    void beginBlock(const Knobs& knobs, const Patch& live, double beatsPerSecond);

    /** Audio thread, once per control-pass sample: each smoothed parameter moves one sample toward
        its target (50 ms; the volume 30 ms). process replays the same steps sample by sample for
        each effect setting (CallGlide), so that the effects glide with them. */
    void smoothStep()
    {
        for (size_t i = 0; i < kNumSettings; ++i)
            smoothed[i] += (targets[i] - smoothed[i]) * coefficients[i];
    }

    /** True when no smoothStep would move any smoothed value: each sits where its step leaves it. */
    bool smoothersSettled() const;

    /** Audio thread, after beginBlock, for a call in which no voice sounds, in place of the control
        pass's smoothing and process: when every line, filter, the room and the look-ahead hold
        exact zeros and no smoothed value would move, the output is silence whatever runs. Then the
        chain only moves its clocks and positions on by numSamples, exactly where running would
        have left them, and returns true (the caller writes the silence). Otherwise it changes
        nothing that matters and returns false: the caller runs the call as usual. */
    bool restIfSilent(int numSamples);

    /** Audio thread: renders the effects and output stages for numSamples (longer calls than
        maxBlock are split). voiceL/voiceR are the voice sums, left/right receive the output. Returns
        true when the output held a NaN, an infinity or a magnitude above 32: the block is then
        silent and the effect state cleared, and the caller resets its voices. */
    bool process(const float* voiceL, const float* voiceR, float* left, float* right, int numSamples);

    // Observers for tests, benchmarks and diagnostics.
    /** Message thread: the room whose response was last generated, −1 when none since prepare. */
    int loadedRoom() { return rooms.loadedRoom(); }
    /** How many room convolvers have been posted since construction. */
    int roomsPosted() const { return rooms.roomsPosted(); }
    /** Audio thread: length of the response the reverb is running, 0 while it passes the send
        through unchanged (before the first room arrives). */
    int activeResponseLength() const { return rooms.activeResponseLength(); }
    /** The delay of every sample through the chain, in samples: the compressor's look-ahead. */
    int latencySamples() const noexcept { return (int) compressor.lookaheadL.size(); }
    /** Audio thread: true when the latest call skipped the convolution because its input had been
        silent for longer than the room (its output was silence anyway). */
    bool isReverbIdle() const { return rooms.isIdle(); }

private:
    /** The settings that glide, by their place in the arrays of smoothed values: drive strength
        and its level compensation, chorus depth, echo level, echo time (seconds), echo feedback,
        reverb send, output volume (a factor) and shimmer amount. */
    enum Setting : size_t
    {
        kDrive,
        kDriveCompensation,
        kChorus,
        kEcho,
        kEchoTime,
        kFeedback,
        kReverb,
        kVolume,
        kShimmer,
        kNumSettings
    };
    using Settings = std::array<float, kNumSettings>;

    /** A setting's glide over this call, from where it stood as the call began. */
    CallGlide glideOf(Setting s) const noexcept { return {callStart[s], targets[s], coefficients[s]}; }
    void processChunk(const float* voiceL, const float* voiceR, float* left, float* right, int n);
    void effectsPass(const float* voiceL, const float* voiceR, float* left, float* right, int n);
    /** The echo's taps join the chorused mix in left/right, and the reverb send is taken from
        both (the echo at half level), the send level gliding across the call. */
    template <bool Gliding>
    void mixEchoAndSend(CallGlide& send, float* left, float* right, int n);
    void outputPass(float* left, float* right, int n);
    void clearAfterBlowUp();
    bool holdsOnlySilence() const;

    float sampleRate = 44100.0f;
    int maxBlockSize = 512;

    Chorus chorus;
    Echo echo;
    std::vector<float> echoL, echoR; // the echo's taps over a call
    Biquad returnFilter;             // the reverb return's high-pass

    bool isPrepared = false;
    std::vector<float> sendL, sendR; // the reverb sends, convolved in place into the return
    RoomSwitcher rooms;
    Shimmer shimmer;
    Equaliser equaliser;
    Compressor compressor;

    // The smoothed settings, their targets for this call and their smoothing coefficients (50 ms;
    // the volume 30 ms), each set by its Setting.
    static constexpr Settings kDefaults{0.0f, 1.0f, 0.0f, 0.0f, 0.375f, 0.35f, 0.0f, 0.67f, 0.0f};
    bool smoothersReady = false;
    Settings smoothed = kDefaults, targets = kDefaults, coefficients{};
    float eqOnTarget = 0.0f;
    float eqFreqTarget[4] = {100.0f, 400.0f, 2500.0f, 8000.0f};
    float eqGainTarget[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Where the effects' glides stand: the smoothed values as the call began, moved on sample by
    // sample as the effects run (after the call, the values the control pass reached).
    Settings callStart = kDefaults;
};
} // namespace tarvex
