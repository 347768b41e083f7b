// The key tables the engines play their notes by, handed to the audio thread.
#include "plugin/PluginProcessor.h"

void TarvexProcessor::setKeyPitches(int sound, const tarvex::KeyPitches& pitches)
{
    if (sound < 0 || sound >= (int) block.keyPitches.size())
        return;
    // The hand-over takes one writer at a time: the state restore and the message thread both get here.
    const juce::ScopedLock lock(stateLock);
    block.keyPitches[(size_t) sound].publish(pitches);
}
