// The memory file as another program (or a person with an editor) may have left it: read, and
// every memory in it loaded and played.
#include "FuzzKit.h"
#include "userdata/PluginState.h"
#include "userdata/UserFiles.h"
#include "userdata/UserMemories.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& library = factoryLibrary();
    const auto slots = tarvex::UserMemories::parseSlots(tarvex::parseJsonBytes(data, size), &library);

    juce::Array<juce::var> all;
    int filled = 0;
    for (const auto& slot : slots)
    {
        all.add(slot);
        if (slot.getDynamicObject() == nullptr)
            continue;
        ++filled;
        // What loading a memory reads besides the preset, then the sound itself.
        const int source = tarvex::presetIndexFor(library, slot["name"].toString(), slot["src"]);
        FUZZ_CHECK(source >= 0);
        const juce::var merged = tarvex::mergePreset(library.def, slot["p"]);
        playSound(tarvex::makePatch(merged), knobsOf(merged));
    }

    // Writing the memories back gives a file that reads as the same memories.
    const std::string text = juce::JSON::toString(all, false).toStdString();
    const auto again = tarvex::UserMemories::parseSlots(tarvex::parseJsonBytes(text.data(), text.size()), &library);
    int filledAgain = 0;
    for (const auto& slot : again)
        filledAgain += slot.getDynamicObject() != nullptr ? 1 : 0;
    FUZZ_CHECK(filledAgain == filled);
    return 0;
}
