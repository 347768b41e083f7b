#pragma once

#include "engine/Biquad.h"
#include "engine/CallGlide.h"
#include "engine/Chorus.h"
#include "engine/Compressor.h"
#include "engine/Echo.h"
#include "engine/Equaliser.h"
#include "engine/QuietCount.h"
#include "engine/Shimmer.h"
#include "engine/SpaceConvolver.h"
#include "engine/ZeroedMemory.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex
{
struct Knobs;
struct Patch;

/** Everything one engine does after its voices are summed: drive, chorus, ping-pong echo, the
    convolution "space" reverb with its generated rooms and the octave shimmer loop, then the output
    stage (reverb return, four-band equaliser, look-ahead compressor with make-up and volume, soft
    clip) and the safety reset. It also owns the smoothing of every effect and output parameter.

    Threads: the constructor, prepare and setSpace belong to the message thread (prepare only while
    audio is stopped); beginBlock, smoothStep and process to the audio thread, where they allocate,
    free and lock nothing. setSpace makes the room's convolver (its response and partition spectra
    come from the process's RoomCache, built once for every instance) and posts it in a one-slot
    mailbox; the audio thread only tries the mailbox's spin lock,
    takes the convolver over with a 50 ms crossfade from the previous one, and leaves the previous
    one in the mailbox for the message thread to free (freeRetiredRooms, setSpace or prepare).
    (juce::dsp::Convolution is not used: with JUCE 7's FFTW backend every FFT it runs allocates.) */
class EffectsChain
{
public:
    EffectsChain() = default;
    EffectsChain(const EffectsChain&) = delete;
    EffectsChain& operator=(const EffectsChain&) = delete;

    /** Message thread, audio stopped: sizes and clears the chorus, echo and shimmer lines, the sends
        and the look-ahead, sets the fixed filters, drops every room under spaceLock (the reverb
        passes the send through until a room arrives), then rebuilds the requested room for the
        new rate. Smoothers jump to their targets at the next beginBlock. A rate that
        isPlayableSampleRate refuses changes nothing and returns false. */
    bool prepare(double sampleRate, int maxBlock);

    /** Message thread: asks for room 0..2 (clamped). The request is remembered for later prepares;
        when prepared and the room differs from the loaded one, a convolver of that room at the
        current rate (generated and partitioned unless another engine already holds it) is posted
        to the audio thread. */
    void setSpace(int space);

    /** Message thread: frees the rooms the audio thread has faded out, which wait in the mailbox
        until then (the processor's timer calls it, so that a room left behind by a change of sound
        costs no memory for longer than a tick). */
    void freeRetiredRooms();

    /** Message thread: once the room posted last has heard sound on the audio thread, backs all its
        memory at once (SpaceConvolver::populate), so that the audio thread meets no page fault at
        each new page of its history after the first few (the processor's timer calls it). A room
        that never hears sound, such as sound B's while it rests, keeps costing no memory. */
    void backHeardRoom();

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
    int loadedRoom();
    /** How many room convolvers have been posted since construction. */
    int roomsPosted() const { return roomsPostedCount.load(); }
    /** Audio thread: length of the response the reverb is running, 0 while it passes the send
        through unchanged (before the first room arrives). */
    int activeResponseLength() const { return convolution ? convolution->responseLength() : 0; }
    /** The delay of every sample through the chain, in samples: the compressor's look-ahead. */
    int latencySamples() const noexcept { return (int) compressor.lookaheadL.size(); }
    /** Audio thread: true when the latest call skipped the convolution because its input had been
        silent for longer than the room (its output was silence anyway). */
    bool isReverbIdle() const { return reverbIdle; }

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
    template <bool Gliding> void mixEchoAndSend(CallGlide& send, float* left, float* right, int n);
    void runSpace(int n);
    void takePostedRoom();
    void retireFaded();
    void outputPass(float* left, float* right, int n);
    void clearAfterBlowUp();
    bool holdsOnlySilence() const;

    float sampleRate = 44100.0f;
    int maxBlockSize = 512;

    Chorus chorus;
    Echo echo;
    std::vector<float> echoL, echoR; // the echo's taps over a call
    Biquad returnFilter;             // the reverb return's high-pass

    // Space reverb: the sends are convolved in place into the return.
    std::vector<float> sendL, sendR;
    std::unique_ptr<SpaceConvolver> convolution; // the running room; none: the send passes through
    bool isPrepared = false;
    int loadedSpace = -1;
    std::atomic<int> requestedSpace{1};
    std::mutex spaceLock;
    std::atomic<int> roomsPostedCount{0};

    // Crossfade from the previous room (or the plain send) to a newly arrived one (audio thread).
    std::unique_ptr<SpaceConvolver> fadingRoom; // kept after its fade until the mailbox has room
    int fadeLeft = 0, fadeLength = 1;
    std::vector<float> fadeL, fadeR;

    // The mailbox between setSpace and the audio thread. Rooms are numbered as they are posted:
    // the audio thread reports the number of the room it plays once that room hears sound.
    juce::SpinLock roomPostLock;
    std::unique_ptr<SpaceConvolver> postedRoom;
    int postedSerial = 0;                   // under roomPostLock: postedRoom's number
    int playingSerial = 0;                  // audio thread: the number of `convolution`
    std::atomic<int> heardSerial{0};        // audio thread to message thread: the last room heard
    SpaceConvolver* newestRoom = nullptr;   // message thread: the room posted last, until it is replaced
    int newestSerial = 0, backedSerial = 0; // message thread: its number, the last room backed
    std::array<std::unique_ptr<SpaceConvolver>, 4> retiredRooms;
    std::atomic<bool> roomPosted{false};

    static constexpr long long kSilentForever = 1ll << 60;
    long long silentSamples = kSilentForever; // consecutive silent send samples
    bool reverbIdle = false;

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
