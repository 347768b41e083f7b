#include "engine/PatchHandOver.h"

#include <algorithm>

namespace tarvex
{
void PatchHandOver::publish(PatchPtr patch, PatchRole role)
{
    const std::scoped_lock lock(mutex);
    if (role == PatchRole::newSound)
        ++latestSound;
    auto entry = std::make_unique<PublishedPatch>(PublishedPatch{std::move(patch), nextSerial++, latestSound});
    const PublishedPatch* newest = entry.get();
    published.push_back(std::move(entry));

    // Still in the slot: the audio thread never took it and, the slot now holding the newest, never will.
    const PublishedPatch* untaken = pending.exchange(newest, std::memory_order_acq_rel);
    published.erase(std::remove_if(published.begin(), published.end(),
                                   [untaken](const auto& e) { return untaken != nullptr && e.get() == untaken; }),
                    published.end());
    releaseUnusedLocked();
}

const PublishedPatch* PatchHandOver::take() noexcept
{
    return pending.exchange(nullptr, std::memory_order_acq_rel);
}

void PatchHandOver::reportOldestInUse(uint64_t serial) noexcept
{
    oldestInUse.store(serial, std::memory_order_release);
}

void PatchHandOver::releaseUnused()
{
    const std::scoped_lock lock(mutex);
    releaseUnusedLocked();
}

void PatchHandOver::releaseUnusedLocked()
{
    // A patch taken after the report has a serial at least that of the live patch the report
    // counted, so an entry below the report is out of the audio thread's reach for good. The one
    // waiting in the slot is always the newest and so never below it.
    const uint64_t oldest = oldestInUse.load(std::memory_order_acquire);
    const PublishedPatch* waiting = pending.load(std::memory_order_acquire);
    published.erase(std::remove_if(published.begin(), published.end(),
                                   [&](const auto& e) { return e->serial < oldest && e.get() != waiting; }),
                    published.end());
}

PatchPtr PatchHandOver::latest() const
{
    const std::scoped_lock lock(mutex);
    return published.empty() ? nullptr : published.back()->patch;
}

size_t PatchHandOver::size() const
{
    const std::scoped_lock lock(mutex);
    return published.size();
}
} // namespace tarvex
