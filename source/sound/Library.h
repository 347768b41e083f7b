#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tarvex
{
/** A preset overlaid on a base (the library default): the result starts as a deep copy of base;
    each group object of the overlay ("filter", "fx", …) is merged key by key into the base's group
    of the same name, one level deep; every other value (arrays such as "layers", objects the base
    lacks such as "combo", plain values) replaces whole. The result shares nothing with either input. */
juce::var mergePreset(const juce::var& base, const juce::var& overlay);

/** One factory preset: its name and one-line description, its bank and the preset object itself
    (shared with the parsed document). */
struct PresetInfo
{
    juce::String name;
    juce::String ref;
    int bank = 0;
    juce::var data;
};

struct BankInfo
{
    juce::String name;
    juce::String color; // "#rrggbb", the bank's colour on the panel
};

/** The factory library: the default preset, the old-name table and every preset flattened in
    bank order, so that a preset's position in `presets` is its global index. Filled once from the
    embedded document and read-only afterwards. */
class Library
{
public:
    /** Replaces the contents with those of a library document. A text that does not parse to a
        JSON object leaves the library empty; missing names and colours become empty texts. */
    void load(const juce::String& jsonText);

    /** Global index of the preset called name (exact, case-sensitive), else of the preset an old
        name stands for (one step, never chained), else −1. The empty name is never found. */
    int indexOf(const juce::String& name) const;

    /** Global index of a preset given by its display number ("K2", any case) or, failing that,
        by name as indexOf finds it; −1 when it is neither. For command lines. */
    int indexOfNumberOrName(const juce::String& text) const;

    /** Gives a stored preset that carries an old name its current name and description; nothing
        else in it changes. Presets with current or unknown names are left alone. */
    void migrateNames(juce::var& preset) const;

    juce::var def;
    std::vector<PresetInfo> presets;
    std::vector<BankInfo> banks;
    juce::var aliases;
};

/** Display number of a global preset index, eight presets to a bank: 0 → "A1", 81 → "K2", 159 → "T8". */
juce::String pnum(int index);

/** The inverse of pnum: "A1" → 0, "k2" → 81; −1 for anything that is not a letter and a digit 1..8
    (the index may lie past the library's end). */
int indexFromPnum(const juce::String& number);
} // namespace tarvex
