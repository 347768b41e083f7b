// The plug-in state blob as a host hands it back: any bytes at all, read, restored and played.
#include "FuzzKit.h"
#include "userdata/PluginState.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& library = factoryLibrary();
    const auto state = tarvex::readState(data, (int) std::min<size_t>(size, 1 << 20), library);
    if (! state)
        return 0;

    FUZZ_CHECK(state->presetIdx >= 0 && (library.presets.empty() || state->presetIdx < (int) library.presets.size()));
    // What restoring does: the base merged and compiled, the knob values the blob carries on top.
    const juce::var merged = tarvex::mergePreset(library.def, state->base);
    tarvex::Knobs knobs = knobsOf(merged);
    const auto& defs = tarvex::knobDefs();
    for (size_t j = 0; j < defs.size(); ++j)
        if (state->hasValue[j])
            knobs.*tarvex::kKnobFields[j] = juce::jlimit(defs[j].min, defs[j].max, state->values[j]);
    knobs.mono = state->mono;
    playSound(tarvex::makePatch(merged), knobs);

    // A state we write is always one we can read back, and reads back the same.
    const std::string text = tarvex::stateToText(*state).toStdString();
    FUZZ_CHECK(text.find('\n') == std::string::npos && text.find('\0') == std::string::npos);
    const auto again = tarvex::readState(text.data(), (int) text.size(), library);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->presetIdx == state->presetIdx && again->memIdx == state->memIdx);
    for (size_t j = 0; j < state->values.size(); ++j)
        FUZZ_CHECK(! state->hasValue[j] || again->values[j] == state->values[j]);
    return 0;
}
