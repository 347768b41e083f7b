#pragma once

#include "sound/Library.h"
#include "userdata/SharedJsonFile.h"
#include "userdata/StoredScale.h"

#include <juce_core/juce_core.h>

#include <array>

namespace tarvex
{
/** The player's ten memories, M1 to M10, kept in "memory.json" in the user data folder and shared by
    every instance on the machine.

    The file is the truth: `reload` re-reads it before every use so that saves made by other
    instances are seen. A save stages the memory here (`stage`) and has `write` re-read, change and
    write the file under the shared-file lock (updateSharedJsonFile), so that instances saving at the
    same moment all keep their sounds and a file that cannot be read is kept aside rather than
    overwritten; `finish` takes the outcome in. A staged memory shows as a normal memory across
    re-reads until a write has put it on disk; one whose write failed stays, is written again with
    the next save, and `hasUnsaved` tells the panel that a saved sound is not on disk while no write
    is trying again.

    Threads. `write` is static and touches no instance, so that it can run on a writer thread while
    the owner goes on; everything else belongs to the owner's thread (the message thread). */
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
        not on disk yet back over what was read. */
    void reload(const juce::File& file);

    /** Makes memory (an object) memory i (0..9) from now on, kept here until a write puts it on disk.
        Returns false, changing nothing, for any other i. */
    bool stage(int i, const juce::var& memory);

    /** What the next write must carry: every memory not on disk yet (staged, or whose write failed),
        void in the other places. Until that write's `finish` they count as being written, not as
        unsaved. */
    Slots takeForWrite();

    /** The outcome of a write: whether the file now holds what it carried, where a file that could not
        be read was kept, and the ten memories written. */
    struct Written
    {
        FileSave save;
        Slots slots;
    };

    /** Any thread: under the shared-file lock, lays carried (a `takeForWrite` result) over the memories
        file holds now and writes all ten; library, when given, migrates old preset names. */
    static Written write(const juce::File& file, const Slots& carried, const Library* library);

    /** Takes in the outcome of write(carried): the memories it put on disk are no longer kept here,
        those it could not write are unsaved until a later write, and memories staged since stay as
        they are. */
    void finish(const Slots& carried, const Written& outcome);

    const Slots& slots() const { return current; }
    const juce::var& operator[](int i) const;

    /** True while a saved memory could not be written to the file and no write is trying again. */
    bool hasUnsaved() const;

private:
    void showStagedOverFile();

    const Library* library;
    Slots fromFile;                       // as last read or written
    Slots staged;                         // memories not on disk yet; void where the file has the memory
    std::array<bool, kNumSlots> failed{}; // the last write of staged[i] failed
    std::array<int, kNumSlots> writing{}; // writes under way that carry memory i
    Slots current;                        // fromFile with staged laid over it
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

/** A memory object with its keys in file order; live and expression (the expression settings) are
    added only when they are objects, and the scales of sound A and of sound B (StoredScale) as
    "scaleA" and "scaleB" only for a sound that has one. */
juce::var makeMemory(const juce::String& name, const juce::String& ref, int bank, int src, const juce::var& preset,
                     const juce::var& live, const juce::var& expression = {}, const StoredScale& scaleA = {},
                     const StoredScale& scaleB = {});
} // namespace tarvex
