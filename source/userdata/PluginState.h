#pragma once

#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "userdata/StoredScale.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace tarvex
{
/** What a host saves with its project: the current sound's identity, its base preset, the knob values
    of the moment, the layer settings with sound B and the editor size. Stored as one line of UTF-8
    JSON with the keys in the order of the fields below, after "version" 1. */
struct PluginState
{
    int presetIdx = 0; // library preset the sound is based on
    int memIdx = -1;   // memory the sound came from, −1 for the library
    juce::String num, name, ref;
    int bank = 0;
    juce::var base;                         // the merged base preset; a state without an object here is no state
    std::array<float, kNumKnobs> values{};  // plain knob values in knob-table order
    std::array<bool, kNumKnobs> hasValue{}; // read back: the blob carried a usable value
    bool mono = false;
    juce::var live; // "b" and the six layer settings, or void when not restored
    bool bFromCombo = false;
    juce::var expression;       // the expression settings' object, or void when not restored
    juce::var tuning;           // transpose and master tune's object, or void when not restored
    StoredScale scaleA, scaleB; // each sound's scale; equal temperament is not written
    int uiW = 0, uiH = 0;
    std::optional<bool> bypass; // the host's bypass switch where the instrument has one (VST3); else not written
};

/** The state as its one-line JSON text: no line break and no NUL (JSON escapes both). */
juce::String stateToText(const PluginState& state);

/** Library index of a stored sound: the preset called name (old names included), else the stored
    index clamped to the library (0 when the library is empty). */
int presetIndexFor(const Library& library, const juce::String& name, const juce::var& storedIndex);

/** Reads a blob back. A negative size means up to the first NUL; null or empty data, bytes that are
    not UTF-8 or are nested absurdly deep, and anything but an object with an object "base" give
    nothing. Old preset names are migrated; the preset index falls back to the stored "presetIdx";
    "num" is recomputed unless "memIdx" names a memory; knob values that are missing, null or not
    finite are marked absent, "live", "expression" and "tuning" are kept only when they are objects,
    "bypass" only when present, and "scaleA" and "scaleB" read as StoredScale::fromVar (missing:
    equal temperament). */
std::optional<PluginState> readState(const void* data, int sizeInBytes, const Library& library);
} // namespace tarvex
