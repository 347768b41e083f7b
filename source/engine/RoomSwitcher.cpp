#include "engine/RoomSwitcher.h"

#include "engine/QuietCount.h"
#include "engine/RoomCache.h"
#include "sound/SpaceImpulse.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvex
{
void RoomSwitcher::prepare(double rate, int maxBlock)
{
    sampleRate = (float) rate;
    {
        // Rooms built for the old rate are dropped, a posted one included; audio is stopped.
        const std::lock_guard<std::mutex> lock(spaceLock);
        {
            const juce::SpinLock::ScopedLockType hold(roomPostLock);
            postedRoom.reset();
            roomPosted.store(false);
            for (auto& room : retiredRooms)
                room.reset();
        }
        convolution.reset();
        fadingRoom.reset();
        newestRoom = nullptr;
        playingSerial = 0;
        fadeLeft = 0;
        fadeLength = std::max(1, (int) std::lround(0.05 * rate));
        fadeL.assign((size_t) maxBlock, 0.0f);
        fadeR.assign((size_t) maxBlock, 0.0f);
        isPrepared = true;
        loadedSpace = -1;
    }
    silentSamples = kSilentForever; // no room holds any input
    idle = false;
    setSpace(requestedSpace.load());
}

void RoomSwitcher::setSpace(int space)
{
    const int index = clampSpace(space);
    requestedSpace.exchange(index);
    const std::lock_guard<std::mutex> lock(spaceLock);
    if (! (sampleRate > 0.0f && isPrepared && index != loadedSpace))
        return;

    auto room = std::make_unique<SpaceConvolver>(RoomCache::get().room(index, sampleRate));
    newestRoom = room.get();
    newestSerial = roomsPostedCount.load() + 1;
    std::array<std::unique_ptr<SpaceConvolver>, 5> finished;
    {
        const juce::SpinLock::ScopedLockType hold(roomPostLock);
        std::swap(postedRoom, room);
        postedSerial = newestSerial;
        roomPosted.store(true, std::memory_order_release);
        for (size_t i = 0; i < retiredRooms.size(); ++i)
            finished[i] = std::move(retiredRooms[i]);
    }
    // A room the audio thread had not yet taken, and rooms it has faded out, are freed here, on
    // the message thread, after the spin lock is released.
    finished.back() = std::move(room);
    roomsPostedCount.fetch_add(1);
    loadedSpace = index;
}

void RoomSwitcher::freeRetiredRooms()
{
    std::array<std::unique_ptr<SpaceConvolver>, 4> finished;
    {
        const juce::SpinLock::ScopedLockType hold(roomPostLock);
        std::swap(finished, retiredRooms);
    }
    // Freed here, after the spin lock is released.
}

void RoomSwitcher::backHeardRoom()
{
    const std::lock_guard<std::mutex> lock(spaceLock);
    if (newestRoom == nullptr || backedSerial == newestSerial || heardSerial.load() != newestSerial)
        return;
    newestRoom->populate();
    backedSerial = newestSerial;
}

int RoomSwitcher::loadedRoom()
{
    const std::lock_guard<std::mutex> lock(spaceLock);
    return loadedSpace;
}

void RoomSwitcher::exchangeRooms()
{
    retireFaded();
    takePostedRoom();
}

void RoomSwitcher::takePostedRoom()
{
    if (! roomPosted.load(std::memory_order_acquire))
        return;
    const juce::SpinLock::ScopedTryLockType hold(roomPostLock);
    if (! hold.isLocked() || ! roomPosted.load(std::memory_order_relaxed))
        return;
    // An outgoing room (a fade still running is cut short) goes back to the mailbox first.
    if (fadingRoom != nullptr)
    {
        auto free = std::find(retiredRooms.begin(), retiredRooms.end(), nullptr);
        if (free == retiredRooms.end())
            return; // the message thread has not emptied the mailbox yet; try again next call
        *free = std::move(fadingRoom);
    }
    fadingRoom = std::move(convolution);
    convolution = std::move(postedRoom);
    playingSerial = postedSerial;
    roomPosted.store(false, std::memory_order_relaxed);
    fadeLeft = fadeLength;
}

void RoomSwitcher::retireFaded()
{
    if (fadingRoom == nullptr || fadeLeft > 0)
        return;
    const juce::SpinLock::ScopedTryLockType hold(roomPostLock);
    if (! hold.isLocked())
        return;
    auto free = std::find(retiredRooms.begin(), retiredRooms.end(), nullptr);
    if (free != retiredRooms.end())
        *free = std::move(fadingRoom);
}

void RoomSwitcher::process(float* sendL, float* sendR, int n)
{
    const bool silent = spanIsZero(sendL, n) && spanIsZero(sendR, n);
    silentSamples = silent ? silentSamples + n : 0;
    if (! silent && heardSerial.load(std::memory_order_relaxed) != playingSerial)
        heardSerial.store(playingSerial, std::memory_order_relaxed); // the message thread backs it

    // Once the send has been silent for longer than the room (and its partitions), every buffer
    // of the convolver is zero and its output too: it only keeps its place in the stream.
    idle = silent && convolution != nullptr && fadeLeft == 0 && silentSamples - n >= convolution->quietAfter();
    if (idle)
    {
        convolution->skipSilence(n);
        return; // the sends are zeros, and so is the return
    }

    if (fadeLeft > 0)
    {
        // The outgoing room (or the plain send, before the first room) fades out over 50 ms.
        std::copy(sendL, sendL + n, fadeL.begin());
        std::copy(sendR, sendR + n, fadeR.begin());
        if (fadingRoom != nullptr)
            fadingRoom->process(fadeL.data(), fadeR.data(), fadeL.data(), fadeR.data(), n);
    }
    if (convolution != nullptr)
        convolution->process(sendL, sendR, sendL, sendR, n);
    if (fadeLeft > 0)
    {
        const float step = 1.0f / (float) fadeLength;
        for (int k = 0; k < n; ++k)
        {
            const float outgoing = fadeLeft > 0 ? (float) fadeLeft * step : 0.0f;
            sendL[k] += (fadeL[(size_t) k] - sendL[k]) * outgoing;
            sendR[k] += (fadeR[(size_t) k] - sendR[k]) * outgoing;
            if (fadeLeft > 0)
                --fadeLeft;
        }
    }
}

bool RoomSwitcher::isSilent() const noexcept
{
    return fadeLeft == 0 && (convolution == nullptr || silentSamples >= convolution->quietAfter());
}

void RoomSwitcher::rest(int numSamples)
{
    silentSamples += numSamples;
    idle = convolution != nullptr;
    if (convolution != nullptr)
        convolution->skipSilence(numSamples);
}

void RoomSwitcher::clear()
{
    if (convolution != nullptr)
        convolution->reset();
    if (fadingRoom != nullptr)
        fadingRoom->reset();
}
} // namespace tarvex
