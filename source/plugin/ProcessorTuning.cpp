// The processor's tuning: transpose and master tune for the whole instrument, and each sound's
// pitch per key.
#include "plugin/PluginProcessor.h"

TuningSettings TarvexProcessor::tuningSettings() const noexcept
{
    return TuningSettings::unpack(block.mailbox.tuning.load());
}

void TarvexProcessor::changeTuning(const std::function<void(TuningSettings&)>& change)
{
    // A change made meanwhile elsewhere (a learned transpose button) is kept.
    changePacked<TuningSettings>(block.mailbox.tuning, change);
}

void TarvexProcessor::setKeyPitches(int sound, const tarvex::KeyPitches& pitches)
{
    if (sound == 0 || sound == 1)
        block.keyPitches[(size_t) sound].publish(pitches);
}
