#pragma once

#include "sound/Library.h"
#include "userdata/SharedJsonFile.h"

#include <juce_core/juce_core.h>

#include <array>

namespace tarvex
{
/** The player's ten memories, M1 to M10, kept in "memory.json" in the user data folder and shared by
    every instance on the machine.

    The file is the truth: `reload` re-reads it before every use so that saves made by other
    instances are seen. A save re-reads, changes and writes the file under the shared-file lock
    (updateSharedJsonFile), so that instances saving at the same moment all keep their sounds, and a
    file that cannot be read is kept aside rather than overwritten. A memory whose write failed is
    kept here, shown as a normal memory across re-reads and written again with the next save, until a
    write succeeds; `hasUnsaved` tells the panel that a saved sound is not on disk yet. Not
    thread-safe: the owner serialises calls (the processor holds its state lock). */
class UserMemories
{
public:
    static constexpr int kNumSlots = 10;
    using Slots = std::array<juce::var, kNumSlots>;

    /** "memory.json" in userDataFolder(). */
    static juce::File defaultFile();

    /** Memories from a parsed file: any array is accepted, only its first ten elements count and an
        element that is not an object leaves its memory empty; any other root gives ten empty
        memories. With a library, memories stored under an old preset name get the current name. */
    static Slots parseSlots(const juce::var& root, const Library* library);

    explicit UserMemories(const Library* namesFrom = nullptr) : library(namesFrom) {}

    /** Re-reads every memory from file (missing or unreadable: all empty), then lays the memories
        whose write failed back over what was read. */
    void reload(const juce::File& file);

    /** Stores memory (an object) in slot i (0..9) and writes all ten to file, under the lock. Says
        whether the file now holds it (on failure the memory is kept as unsaved) and where a file that
        could not be read was kept. Slots outside 0..9 change nothing and write nothing. */
    FileSave save(const juce::File& file, int i, const juce::var& memory);

    const Slots& slots() const { return current; }
    const juce::var& operator[](int i) const;

    /** True while a saved memory could not be written to the file. */
    bool hasUnsaved() const;

private:
    // The memories of a parsed file with the unsaved ones laid over them.
    void takeSlotsFrom(const juce::var& root);

    const Library* library;
    Slots current;
    Slots unsaved; // memories whose last write failed; void when on disk
};

/** A copy of base (an independent deep copy) with the knob values of the moment (33 values in
    knob-table order) written at each knob's dotted preset path and "mono" set. A missing group on
    the way is created; a base that is not an object gets neither. */
juce::var presetWithKnobs(const juce::var& base, const float* knobValues, bool mono);

/** Whether the knob values or mono differ from what base gives them: a knob differs when
    |b − v| > max(|b|, 1) × 0.0001 in single precision. Volume (no preset path) never counts. The
    panel's "edited" mark and the saved memory's reference line follow this one rule. */
bool isEdited(const juce::var& base, const float* knobValues, bool mono);

/** ref with " · edited" appended, once: an already marked line ("edited"/"editado") stays as it is. */
juce::String editedRef(const juce::String& ref, bool edited);

/** A memory object with its keys in file order; live is added only when it is an object. */
juce::var makeMemory(const juce::String& name, const juce::String& ref, int bank, int src, const juce::var& preset,
                     const juce::var& live);
} // namespace tarvex
