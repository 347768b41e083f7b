/*
 * Two jobs meet here: keeping memory slots in step with a shared JSON file, and building or
 * comparing the presets stored in them. Reading and saving both pass through takeSlotsFrom, which
 * parses the root and lays the pending slots on top. A save marks its slot pending first, then
 * merges inside the locked update, and clears the pending set only after a successful write. The
 * free functions keep no state and take the base preset, knob values and mono flag from the
 * caller.
 */
#include "userdata/UserMemories.h"

#include "sound/KnobTable.h"
#include "userdata/UserFiles.h"

#include <cmath>

namespace tarvex
{
namespace
{
// Copying a juce::var that holds an object only shares it, so a later setProperty would also alter
// the source. The round trip through JSON text yields separate objects.
juce::var deepCopy(const juce::var& v)
{
    if (v.isObject() || v.isArray())
        return juce::JSON::parse(juce::JSON::toString(v, true));
    return v;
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
            // Skipping keeps positions: with a null at index 2, the element at index 3 still lands
            // in slot 3.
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
    takeSlotsFrom(readJsonFile(file));
}

void UserMemories::takeSlotsFrom(const juce::var& root)
{
    current = parseSlots(root, library);
    for (size_t i = 0; i < unsaved.size(); ++i)
        if (! unsaved[i].isVoid())
            current[i] = unsaved[i];
}

FileSave UserMemories::save(const juce::File& file, int i, const juce::var& memory)
{
    if (i < 0 || i >= kNumSlots)
        return {};

    // Must come before the update: the callback receives the new memory only through this array,
    // and so does the reload after a failure.
    unsaved[(size_t) i] = memory;
    // Re-read under the lock so that memories another instance saved meanwhile are written back.
    const auto isMemoryList = [](const juce::var& root) { return root.isArray(); };
    const auto withThisMemory = [this](const juce::var& onDisk)
    {
        takeSlotsFrom(onDisk);
        juce::Array<juce::var> all;
        // Empty slots are added too, as void, so each memory keeps its index in the file.
        for (const auto& slot : current)
            all.add(slot);
        return juce::var(all);
    };
    const FileSave save = updateSharedJsonFile(file, isMemoryList, withThisMemory);
    // Every pending slot was part of the list just written, not just slot i, so all can be
    // cleared.
    if (save.written)
        unsaved.fill(juce::var());
    else
        reload(file); // the save may have stopped before reading: still show the memory it keeps
    return save;
}

const juce::var& UserMemories::operator[](int i) const
{
    static const juce::var none;
    return i >= 0 && i < kNumSlots ? current[(size_t) i] : none;
}

bool UserMemories::hasUnsaved() const
{
    for (const auto& slot : unsaved)
        if (! slot.isVoid())
            return true;
    return false;
}

juce::var presetWithKnobs(const juce::var& base, const float* knobValues, bool mono)
{
    juce::var preset = deepCopy(base);
    auto* root = preset.getDynamicObject();
    if (root == nullptr)
        return preset;

    const auto& knobs = knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
    {
        const auto parts = juce::StringArray::fromTokens(knobs[j].path, ".", "");
        // An empty path gives no tokens, so that knob is left out of the preset.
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
        // The tolerance is absolute up to 1 and relative above: b = 0.5 allows 0.0001, b = 200
        // allows 0.02.
        if (std::abs(b - knobValues[j]) > juce::jmax(std::abs(b), 1.0f) * 0.0001f)
            return true;
    }
    return false;
}

juce::String editedRef(const juce::String& ref, bool edited)
{
    // An unedited sound returns ref as it is, so a mark already in it is not removed.
    if (! edited || ref.contains("edited") || ref.contains("editado"))
        return ref;
    return ref + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 edited"));
}

juce::var makeMemory(const juce::String& name, const juce::String& ref, int bank, int src, const juce::var& preset,
                     const juce::var& live)
{
    auto* memory = new juce::DynamicObject();
    memory->setProperty("name", name);
    memory->setProperty("ref", ref);
    memory->setProperty("bank", bank);
    memory->setProperty("src", src);
    // An object passed as preset is shared with the new memory, not copied.
    memory->setProperty("p", preset);
    if (live.getDynamicObject() != nullptr)
        memory->setProperty("live", live);
    return memory;
}
} // namespace tarvex
