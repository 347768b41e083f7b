// A preset as a memory or a state carries it: merged over the library default, compiled and played.
#include "FuzzKit.h"
#include "userdata/UserFiles.h"
#include "userdata/UserMemories.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& library = factoryLibrary();
    const juce::var merged = tarvex::mergePreset(library.def, tarvex::parseJsonBytes(data, size));
    const auto patch = tarvex::makePatch(merged);
    FUZZ_CHECK(patch != nullptr);
    playSound(patch, knobsOf(merged));

    // A sound's own knob values never count as an edit, and saving them keeps them.
    std::array<float, tarvex::kNumKnobs> values{};
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
        values[j] = tarvex::knobValueFromPatch(knobs[j], merged);
    const bool mono = (bool) merged.getProperty("mono", false);
    FUZZ_CHECK(! tarvex::isEdited(merged, values.data(), mono));
    FUZZ_CHECK(! tarvex::isEdited(tarvex::presetWithKnobs(merged, values.data(), mono), values.data(), mono));
    return 0;
}
