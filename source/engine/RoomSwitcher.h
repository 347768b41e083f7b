#pragma once

#include "engine/SpaceConvolver.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex
{
/** The convolution "space" reverb of the effects chain: the room playing, and the switch to
    another one with a 50 ms crossfade. The sends are convolved in place into the reverb return;
    before the first room arrives they pass through unchanged.

    Threads: prepare, setSpace, freeRetiredRooms, backHeardRoom and loadedRoom belong to the
    message thread (prepare only while audio is stopped); exchangeRooms, process, rest and clear
    to the audio thread, where they allocate, free and lock nothing. setSpace makes the room's
    convolver (its response and partition spectra come from the process's RoomCache, built once
    for every instance) and posts it in a one-slot mailbox; the audio thread only tries the
    mailbox's spin lock, takes the convolver over with a 50 ms crossfade from the previous one,
    and leaves the previous one in the mailbox for the message thread to free (freeRetiredRooms,
    setSpace or prepare). (juce::dsp::Convolution is not used: with JUCE 7's FFTW backend every
    FFT it runs allocates.) */
class RoomSwitcher
{
public:
    RoomSwitcher() = default;
    RoomSwitcher(const RoomSwitcher&) = delete;
    RoomSwitcher& operator=(const RoomSwitcher&) = delete;

    /** Message thread, audio stopped: drops every room under its lock, a posted one included (the
        sends pass through until a room arrives), sizes the crossfade for calls of up to maxBlock
        samples, then posts the requested room for the new rate. */
    void prepare(double sampleRate, int maxBlock);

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

    /** Audio thread: hands a room whose fade has ended back to the mailbox and takes over a newly
        posted one, each only when the mailbox's spin lock is free (else at a later call). */
    void exchangeRooms();

    /** Audio thread, after exchangeRooms: convolves numSamples (up to maxBlock) of the sends in
        place into the reverb return, crossfading from the room before while a switch runs. Once
        the sends have been silent for longer than the room rings, the convolution is skipped (the
        return is silence then; isIdle). */
    void process(float* sendL, float* sendR, int numSamples);

    /** True when no crossfade runs and the room playing, if any, has heard silence for longer
        than it rings: silence in, silence out. */
    bool isSilent() const noexcept;

    /** Audio thread: moves on by numSamples of silent sends as process would, without computing.
        Only valid while isSilent(). */
    void rest(int numSamples);

    /** Audio thread: clears the state of the rooms playing and fading (safety reset). */
    void clear();

    /** Audio thread: true when the latest call skipped the convolution because its input had been
        silent for longer than the room (its output was silence anyway). */
    bool isIdle() const noexcept { return idle; }

    /** Message thread: the room whose response was last generated, −1 when none since prepare. */
    int loadedRoom();
    /** How many room convolvers have been posted since construction. */
    int roomsPosted() const { return roomsPostedCount.load(); }
    /** Audio thread: length of the response playing, 0 while the sends pass through unchanged
        (before the first room arrives). */
    int activeResponseLength() const { return convolution ? convolution->responseLength() : 0; }

private:
    void takePostedRoom();
    void retireFaded();

    float sampleRate = 0.0f;
    bool isPrepared = false;
    int loadedSpace = -1;
    std::atomic<int> requestedSpace{1};
    std::mutex spaceLock;
    std::atomic<int> roomsPostedCount{0};

    std::unique_ptr<SpaceConvolver> convolution; // the room playing; none: the sends pass through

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
    bool idle = false;
};
} // namespace tarvex
