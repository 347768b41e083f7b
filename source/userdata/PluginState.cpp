/*
 * Converts a plugin state to one-line JSON text and back. Writing leaves out scales, settings and
 * a bypass switch that carry nothing. Reading parses the bytes, rejects a tree without a base
 * object, migrates old names in that tree and only then resolves the preset against the library.
 * The resolved index in turn decides the bank and, for a library sound, the number shown, so those
 * steps must keep their order.
 */
#include "userdata/PluginState.h"

#include "userdata/UserFiles.h"

#include <cmath>
#include <cstring>

namespace tarvex
{
juce::String stateToText(const PluginState& state)
{
    // JUCE counts references to dynamic objects: blob keeps values alive once it is set there, and
    // the var made for toString keeps blob alive.
    auto* values = new juce::DynamicObject();
    const auto& knobs = knobDefs();
    for (size_t j = 0; j < knobs.size() && j < state.values.size(); ++j)
        values->setProperty(knobs[j].id, (double) state.values[j]);
    values->setProperty("mono", state.mono);

    auto* blob = new juce::DynamicObject();
    blob->setProperty("version", 1);
    blob->setProperty("presetIdx", state.presetIdx);
    blob->setProperty("memIdx", state.memIdx);
    blob->setProperty("num", state.num);
    blob->setProperty("name", state.name);
    blob->setProperty("ref", state.ref);
    blob->setProperty("bank", state.bank);
    blob->setProperty("base", state.base);
    blob->setProperty("values", values);
    // Written even when void; readState then finds no object under the key and leaves live void.
    blob->setProperty("live", state.live);
    blob->setProperty("bFromCombo", state.bFromCombo);
    if (state.expression.getDynamicObject() != nullptr)
        blob->setProperty("expression", state.expression);
    if (state.tuning.getDynamicObject() != nullptr)
        blob->setProperty("tuning", state.tuning);
    if (! state.scaleA.isEqualTemperament())
        blob->setProperty("scaleA", state.scaleA.toVar());
    if (! state.scaleB.isEqualTemperament())
        blob->setProperty("scaleB", state.scaleB.toVar());
    blob->setProperty("uiW", state.uiW);
    blob->setProperty("uiH", state.uiH);
    if (state.bypass)
        blob->setProperty("bypass", *state.bypass);
    return juce::JSON::toString(juce::var(blob), true);
}

int presetIndexFor(const Library& library, const juce::String& name, const juce::var& storedIndex)
{
    const int found = library.indexOf(name);
    if (found >= 0)
        return found;
    // With 10 presets a stored 42 becomes 9 and a stored −3 becomes 0.
    const int count = (int) library.presets.size();
    return count > 0 ? juce::jlimit(0, count - 1, jsonInt(storedIndex)) : 0;
}

std::optional<PluginState> readState(const void* data, int sizeInBytes, const Library& library)
{
    if (data == nullptr || sizeInBytes == 0)
        return std::nullopt;
    // A negative size obliges the caller to pass NUL-terminated data.
    const size_t size = sizeInBytes < 0 ? std::strlen(static_cast<const char*>(data)) : (size_t) sizeInBytes;

    juce::var s = parseJsonBytes(data, size);
    if (s.getDynamicObject() == nullptr || s["base"].getDynamicObject() == nullptr)
        return std::nullopt;
    library.migrateNames(s);

    PluginState state;
    state.presetIdx = presetIndexFor(library, s["name"].toString(), s["presetIdx"]);
    // Any stored memory number is taken as it is; a missing one reads as 0, as the format always did.
    state.memIdx = jsonInt(s["memIdx"]);
    state.num = state.memIdx < 0 ? pnum(state.presetIdx) : s["num"].toString();
    state.name = s["name"].toString();
    state.ref = s["ref"].toString();
    // An empty library still yields index 0, so without this check presets[0] would be read past
    // the end; the bank then stays 0.
    if (state.presetIdx >= 0 && state.presetIdx < (int) library.presets.size())
        state.bank = library.presets[(size_t) state.presetIdx].bank;
    state.base = s["base"];

    const juce::var& values = s["values"];
    const auto& knobs = knobDefs();
    for (size_t j = 0; j < knobs.size() && j < state.values.size(); ++j)
    {
        const juce::var& v = values[knobs[j].id];
        if (v.isVoid() || v.isUndefined())
            continue;
        // An out-of-range number (1e999 parses as infinity) would pin a knob to a range end: skip it.
        const double number = (double) v;
        // The limit lies just under the largest float, about 3.4e38, so the cast below cannot
        // overflow.
        if (! std::isfinite(number) || std::abs(number) > 3.0e38)
            continue;
        state.values[j] = (float) number;
        state.hasValue[j] = true;
    }
    state.mono = (bool) values["mono"];

    // Without a live object bFromCombo stays false, whatever the blob says.
    if (s["live"].getDynamicObject() != nullptr)
    {
        state.live = s["live"];
        state.bFromCombo = (bool) s["bFromCombo"];
    }
    if (s["expression"].getDynamicObject() != nullptr)
        state.expression = s["expression"];
    if (s["tuning"].getDynamicObject() != nullptr)
        state.tuning = s["tuning"];
    state.scaleA = StoredScale::fromVar(s["scaleA"]);
    state.scaleB = StoredScale::fromVar(s["scaleB"]);
    state.uiW = jsonInt(s["uiW"]);
    state.uiH = jsonInt(s["uiH"]);
    // Asks for the key itself, since a missing one read as bool would pass for a stored false.
    if (s.getDynamicObject()->hasProperty("bypass"))
        state.bypass = (bool) s["bypass"];
    return state;
}
} // namespace tarvex
