#pragma once

#include "sound/Library.h"

#include <juce_core/juce_core.h>

namespace tarvex
{
/** Which sound sound A is, as the panel, the saved state and the memories name it, with the merged
    preset its knobs were set from. Plain data: whoever holds one says which lock guards it. */
struct SoundIdentity
{
    int presetIdx = 0;                    // the factory preset it is, or is based on: the host's program
    int memIdx = -1;                      // the memory it is, −1 for a factory preset
    juce::String curNum, curName, curRef; // "A1" or "M3", its name and reference as shown
    int curBank = 0;
    juce::var baseVar; // the merged preset: what "edited" compares the knobs against
};

/** Factory preset i (a valid index) as it stands in the library; baseVar left void. */
SoundIdentity presetIdentity(const Library& library, int i);

/** "M1" .. "M10" for memory 0..9. */
juce::String memoryNumber(int i);

/** Memory i as stored in memory (an object made by makeMemory): a memory of a preset the library no
    longer knows keeps its name, and "src" only decides the program number and bank shown; baseVar
    left void. */
SoundIdentity memoryIdentity(const Library& library, int i, const juce::var& memory);
} // namespace tarvex
