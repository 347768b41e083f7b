/*
 * Turns a library preset or a stored memory into a SoundIdentity; a memory keeps its own name and
 * reference.
 */
#include "userdata/SoundIdentity.h"

#include "userdata/PluginState.h"

namespace tarvex
{
SoundIdentity presetIdentity(const Library& library, int i)
{
    const auto& preset = library.presets[(size_t) i];
    return {i, -1, pnum(i), preset.name, preset.ref, preset.bank, {}};
}

juce::String memoryNumber(int i)
{
    return "M" + juce::String(i + 1);
}

SoundIdentity memoryIdentity(const Library& library, int i, const juce::var& memory)
{
    const int presetIdx = presetIndexFor(library, memory["name"].toString(), memory["src"]);
    // An index at or past the end of the presets gives bank 0 rather than a read outside the list.
    const int bank = presetIdx < (int) library.presets.size() ? library.presets[(size_t) presetIdx].bank : 0;
    return {presetIdx, i, memoryNumber(i), memory["name"].toString(), memory["ref"].toString(), bank, {}};
}
} // namespace tarvex
