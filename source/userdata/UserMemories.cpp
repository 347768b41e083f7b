/*
 * Keeps ten memories in layers: what the file held, what was staged since, and a merged view for
 * readers, rebuilt whenever either layer changes. A save runs stage, takeForWrite, write and
 * finish in that order; write works only on its arguments and returns its result, which finish
 * merges into the instance. Reloads in one process share a mutex-guarded parse of the last bytes
 * read. The free functions build memory objects and compare knob values with a base preset.
 */
#include "userdata/UserMemories.h"

#include "sound/KnobTable.h"
#include "userdata/UserFileIo.h"
#include "userdata/UserFiles.h"

#include <cmath>
#include <mutex>

namespace tarvex
{
namespace
{
/** The memories file as this process last parsed it. Instances made one after another (a host
    loading a project) read the same bytes; a deep copy of what was parsed (var::clone copies every
    object and array) costs a fraction of parsing again, and the copies stay independent. */
struct LastParse
{
    std::mutex lock;
    juce::MemoryBlock bytes;
    juce::var root;
};

LastParse& lastParse()
{
    static LastParse last;
    return last;
}

/** The file's bytes parsed, or a copy of the parse of the same bytes made before. */
juce::var parseMemoriesFile(const juce::File& file)
{
    const FileBytes found = readFileBounded(file);
    if (found.status != FileBytes::Status::read)
        return {};
    LastParse& last = lastParse();
    {
        const std::scoped_lock hold(last.lock);
        if (found.bytes == last.bytes)
            return last.root.clone();
    }
    // Parsing happens outside the lock, so two threads may both parse the same new bytes; the
    // later store wins. Bytes and root are replaced under one lock, so a match on the bytes always
    // finds their own root.
    const juce::var root = parseJsonBytes(found.bytes.getData(), found.bytes.getSize());
    const std::scoped_lock hold(last.lock);
    last.bytes = found.bytes;
    // The caller's slots refer to the objects inside the returned root, and name migration is
    // handed those slots, so the cache keeps a copy of its own.
    last.root = root.clone();
    return root;
}
} // namespace

juce::File UserMemories::defaultFile()
{
    return userDataFolder().getChildFile("memory.json");
}

UserMemories::Slots UserMemories::parseSlots(const juce::var& root, const Library* library)
{
    Slots slots;
    if (const auto* list = root.getArray())
    {
        for (int i = 0; i < juce::jmin(list->size(), kNumSlots); ++i)
        {
            const juce::var& element = list->getReference(i);
            if (element.getDynamicObject() == nullptr)
                continue;
            slots[(size_t) i] = element;
            if (library != nullptr)
                library->migrateNames(slots[(size_t) i]);
        }
    }
    return slots;
}

void UserMemories::reload(const juce::File& file)
{
    fromFile = parseSlots(parseMemoriesFile(file), library);
    showStagedOverFile();
}

void UserMemories::showStagedOverFile()
{
    current = fromFile;
    for (size_t i = 0; i < staged.size(); ++i)
        if (! staged[i].isVoid())
            current[i] = staged[i];
}

bool UserMemories::stage(int i, const juce::var& memory)
{
    if (i < 0 || i >= kNumSlots)
        return false;
    staged[(size_t) i] = memory;
    // The new memory has not been tried yet, so an earlier failure in this slot no longer counts
    // as unsaved.
    failed[(size_t) i] = false;
    showStagedOverFile();
    return true;
}

UserMemories::Slots UserMemories::takeForWrite()
{
    // Each carried slot is counted up here and down in finish, which therefore must get this same
    // result exactly once, whatever the write's outcome; a count left above zero would keep
    // hasUnsaved from reporting the slot.
    for (size_t i = 0; i < staged.size(); ++i)
        if (! staged[i].isVoid())
            ++writing[i];
    return staged;
}

UserMemories::Written UserMemories::write(const juce::File& file, const Slots& carried, const Library* library)
{
    Written outcome;
    const auto isMemoryList = [](const juce::var& root) { return root.isArray(); };
    // Re-read under the lock so that memories another instance saved meanwhile are written back.
    const auto withTheseMemories = [&](const juce::var& onDisk)
    {
        // Filled as a side effect of the update, so finish reads the slots only when the save was
        // written.
        outcome.slots = parseSlots(onDisk, library);
        juce::Array<juce::var> all;
        for (size_t i = 0; i < outcome.slots.size(); ++i)
        {
            if (! carried[i].isVoid())
                outcome.slots[i] = carried[i];
            // Empty slots go in as void too, so position i in the array stays memory i.
            all.add(outcome.slots[i]);
        }
        return juce::var(all);
    };
    outcome.save = updateSharedJsonFile(file, isMemoryList, withTheseMemories);
    return outcome;
}

void UserMemories::finish(const Slots& carried, const Written& outcome)
{
    for (size_t i = 0; i < carried.size(); ++i)
    {
        if (carried[i].isVoid())
            continue;
        --writing[i];
        // A memory staged again since the write began waits for its own write.
        if (staged[i].getDynamicObject() != carried[i].getDynamicObject())
            continue;
        failed[i] = ! outcome.save.written;
        if (outcome.save.written)
            staged[i] = juce::var();
    }
    if (outcome.save.written)
        fromFile = outcome.slots;
    showStagedOverFile();
}

const juce::var& UserMemories::operator[](int i) const
{
    static const juce::var none;
    return i >= 0 && i < kNumSlots ? current[(size_t) i] : none;
}

bool UserMemories::hasUnsaved() const
{
    for (size_t i = 0; i < failed.size(); ++i)
        if (failed[i] && writing[i] == 0)
            return true;
    return false;
}

juce::var presetWithKnobs(const juce::var& base, const float* knobValues, bool mono)
{
    juce::var preset = base.clone();
    auto* root = preset.getDynamicObject();
    if (root == nullptr)
        return preset;

    const auto& knobs = knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
    {
        const auto parts = juce::StringArray::fromTokens(knobs[j].path, ".", "");
        // A knob without a preset path gives no tokens and is left out; for a path like a.b.c the
        // loop below steps through a and b, and c receives the value.
        if (parts.isEmpty())
            continue;
        auto* node = root;
        for (int k = 0; k < parts.size() - 1; ++k)
        {
            // A group the base lacks, or holds as something other than an object, is made afresh.
            const juce::Identifier name(parts[k]);
            if (node->getProperty(name).getDynamicObject() == nullptr)
                node->setProperty(name, new juce::DynamicObject());
            node = node->getProperty(name).getDynamicObject();
        }
        node->setProperty(juce::Identifier(parts[parts.size() - 1]), (double) knobValues[j]);
    }
    root->setProperty("mono", mono);
    return preset;
}

bool isEdited(const juce::var& base, const float* knobValues, bool mono)
{
    if ((bool) base.getProperty("mono", false) != mono)
        return true;
    const auto& knobs = knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
    {
        if (knobs[j].path[0] == 0)
            continue;
        const float b = knobValueFromPatch(knobs[j], base);
        // The tolerance is relative above 1 and fixed below: for a base of 200 it is 0.02, so
        // 200.01 is unedited and 200.03 edited; for 0.5 it is 0.0001.
        if (std::abs(b - knobValues[j]) > juce::jmax(std::abs(b), 1.0f) * 0.0001f)
            return true;
    }
    return false;
}

juce::String editedRef(const juce::String& ref, bool edited)
{
    if (! edited || ref.contains("edited") || ref.contains("editado"))
        return ref;
    return ref + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 edited"));
}

juce::var makeMemory(const juce::String& name, const juce::String& ref, int bank, int src, const juce::var& preset,
                     const juce::var& live, const juce::var& expression, const StoredScale& scaleA,
                     const StoredScale& scaleB)
{
    auto* memory = new juce::DynamicObject();
    memory->setProperty("name", name);
    memory->setProperty("ref", ref);
    memory->setProperty("bank", bank);
    memory->setProperty("src", src);
    // Stored by reference count, not copied: the memory shares the caller's preset object.
    memory->setProperty("p", preset);
    if (live.getDynamicObject() != nullptr)
        memory->setProperty("live", live);
    if (expression.getDynamicObject() != nullptr)
        memory->setProperty("expression", expression);
    if (! scaleA.isEqualTemperament())
        memory->setProperty("scaleA", scaleA.toVar());
    if (! scaleB.isEqualTemperament())
        memory->setProperty("scaleB", scaleB.toVar());
    return memory;
}
} // namespace tarvex
