#pragma once

#include "userdata/ScaleFile.h"

#include <juce_core/juce_core.h>

namespace tarvex
{
/** A sound's scale as the saved state and the memories keep it: the texts of its scale and
    keyboard mapping files and the scale file's name, so that a project or a memory plays in tune
    again without the files. No scale text is equal temperament.

    Stored as an object {"name", "scl", "kbm"}, written only for a sound that has a scale: a state
    or memory without one plays in equal temperament. */
struct StoredScale
{
    juce::String name; // the scale file's name, shown when the scale has no description
    juce::String scl;  // the scale file's text; empty for equal temperament
    juce::String kbm;  // the keyboard mapping's text; empty for the default mapping

    bool isEqualTemperament() const noexcept { return scl.isEmpty(); }

    /** The texts read (readScale). */
    ScaleReading read() const;

    /** What the panel shows: the scale's description, else its file name; empty for equal temperament. */
    juce::String title() const;

    /** The object to store, or void for equal temperament. */
    juce::var toVar() const;

    /** A stored scale read back: anything but an object whose texts are strings of at most 64 KiB
        that still read as a scale is equal temperament; the name is cut to 200 characters. */
    static StoredScale fromVar(const juce::var& stored);

    bool operator==(const StoredScale&) const = default;
};

/** What a player's scale files gave: the scale, or the one line that says why not. */
struct ScaleFromFiles
{
    StoredScale scale;
    juce::String error; // empty when the scale was read
};

/** Reads a scale file and, unless kbm is juce::File(), its keyboard mapping: a file that is missing,
    not a regular file, unreadable or over 64 KiB is refused without being read whole, like texts
    that do not read as a scale. */
ScaleFromFiles readScaleFiles(const juce::File& scl, const juce::File& kbm);
} // namespace tarvex
