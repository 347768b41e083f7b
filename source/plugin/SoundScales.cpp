// Each sound's scale: kept here as its files' texts, read into a key table and handed to the
// sound's engine.
#include "plugin/PluginProcessor.h"

tarvex::StoredScale TarvexProcessor::scaleOf(int sound) const
{
    const juce::ScopedLock lock(stateLock);
    return sound >= 0 && sound < (int) scales.size() ? scales[(size_t) sound] : tarvex::StoredScale{};
}

juce::String TarvexProcessor::setScale(int sound, const tarvex::StoredScale& scale)
{
    if (sound < 0 || sound >= (int) scales.size())
        return {};
    if (! scale.isEqualTemperament())
        if (const auto reading = scale.read(); ! reading.ok())
            return juce::String::fromUTF8(reading.error.c_str());
    const juce::ScopedLock lock(stateLock);
    setScaleLocked(sound, scale);
    return {};
}

void TarvexProcessor::setScaleLocked(int sound, const tarvex::StoredScale& scale)
{
    const auto reading = scale.read();
    scales[(size_t) sound] = reading.ok() ? scale : tarvex::StoredScale{};
    scaleTitles[(size_t) sound] = scales[(size_t) sound].title();
    setKeyPitches(sound, reading.pitches);
}
