#include "engine/RoomCache.h"

#include "sound/SpaceImpulse.h"

namespace tarvex
{
RoomCache& RoomCache::get()
{
    static RoomCache cache;
    return cache;
}

std::shared_ptr<const PartitionedResponse> RoomCache::room(int space, float sampleRate)
{
    const auto key = std::make_pair(clampSpace(space), sampleRate);
    const std::lock_guard<std::mutex> hold(mutex);
    // Rooms that nothing holds any more leave the map (their memory went with their last holder).
    std::erase_if(rooms, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = rooms.find(key); found != rooms.end())
        if (auto shared = found->second.lock())
            return shared;

    auto made = std::make_shared<const PartitionedResponse>(makeSpaceImpulse(key.first, key.second));
    rooms[key] = made;
    ++built;
    return made;
}

int RoomCache::roomsBuilt()
{
    const std::lock_guard<std::mutex> hold(mutex);
    return built;
}
} // namespace tarvex
