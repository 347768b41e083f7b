#pragma once

#include "engine/PartitionedResponse.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvex
{
/** The generated rooms of the whole process, partitioned and transformed once per room and sample
    rate and shared by every engine of every instance: a second instance, or sound B with the room
    of sound A, costs no generation, no transforms and no spectra of its own. (The partitioning
    follows from the response alone, so room and rate name it.)

    The cache holds its rooms weakly: a room lives while a convolver holds it and is freed with the
    last one, on the thread that frees that convolver (never the audio thread, see RoomSwitcher),
    so that rooms no instance plays cost no memory. A room asked for again after that is built
    again, as it would be by an instance on its own.

    Message thread (or whichever thread prepares an engine); never the audio thread. The mutex is
    held through a build, so that instances prepared at once on several threads build each room
    once: the later ones wait for it and share it. */
class RoomCache
{
public:
    static RoomCache& get();

    /** Room space (clamped to 0..2) at sampleRate: the one in use if any instance holds it, else
        newly generated (makeSpaceImpulse) and partitioned. */
    std::shared_ptr<const PartitionedResponse> room(int space, float sampleRate);

    /** How many rooms have been generated since the process started. */
    int roomsBuilt();

private:
    RoomCache() = default;

    std::mutex mutex;
    std::map<std::pair<int, float>, std::weak_ptr<const PartitionedResponse>> rooms;
    int built = 0;
};
} // namespace tarvex
