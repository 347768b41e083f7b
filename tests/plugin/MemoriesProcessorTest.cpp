/*
 * Checks that sounds saved to memory slots reach the memory file and come back through the
 * processor. Each test first makes a temporary configuration home, so the processors built after
 * it read and write a file of their own. A save is followed by finishSaves before the file is
 * examined, because the tests compare what is on disk as well as what the processor holds. Slot
 * indices count from 0, while the displayed numbers count from 1, so slot 4 shows as M5.
 */
#include "MemoriesTestKit.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// The middle dot is two UTF-8 bytes, so the literal goes through CharPointer_UTF8; a plain char
// pointer would have JUCE take each byte as a character.
const juce::String kEditedSuffix = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 edited"));

// Gives the value in the parameter's own units, such as 48 for splitNote, not the 0 to 1 range
// hosts use.
float value(TarvexProcessor& p, const char* id)
{
    return p.rawParam(id);
}

// Parses the file afresh on each call, so it shows what was written and not the processor's own
// slots.
juce::var fileSlots(const TempConfigHome& home)
{
    return juce::JSON::parse(home.memoryFile().loadFileAsString());
}
} // namespace

TEST(MemoriesProcessor, MemoryFromTheMixedFileLoadsAndEmptyOrOutOfRangeLoadsChangeNothing)
{
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    ASSERT_TRUE(home.memoryFile().replaceWithText(R"([null, {"name": "Warm Pad", "p": {}}])"));
    TarvexProcessor proc;
    EXPECT_TRUE(proc.slots[0].isVoid());
    EXPECT_TRUE(proc.slots[1].isObject());

    proc.loadSlot(1);
    EXPECT_EQ(proc.memIdx, 1);
    EXPECT_EQ(proc.curNum, "M2");
    EXPECT_EQ(proc.presetIdx, proc.library.indexOf("Warm Pad"));
    // An empty "p" means every value from the library default, not from the Warm Pad preset.
    for (const auto& knob : tarvex::knobDefs())
        if (knob.path[0] != 0)
        {
            // The default is clamped because a parameter cannot hold a value outside its range.
            // The tolerance grows with the range: 0.001 for a maximum of 1 or less, 0.1 for a
            // maximum of 100.
            EXPECT_NEAR(value(proc, knob.id),
                        juce::jlimit(knob.min, knob.max, tarvex::knobValueFromPatch(knob, proc.library.def)),
                        1.0e-3f * juce::jmax(1.0f, knob.max))
                << knob.id;
        }

    // Slot 0 is null in the file, 3 and 10 lie past its two entries, and -1 lies before the first.
    for (int i : {0, 3, 10, -1})
    {
        proc.loadSlot(i);
        EXPECT_EQ(proc.memIdx, 1) << i;
        EXPECT_EQ(proc.curNum, "M2") << i;
    }
}

TEST(MemoriesProcessor, SavingMarksAnEditOnceAndKeepsTheHostProgram)
{
    TempConfigHome home;
    TarvexProcessor proc;
    proc.loadPreset(5);
    const juce::String ref = proc.curRef;

    proc.setHostParam("cutoff", value(proc, "cutoff") * 0.5f);
    proc.saveSlot(4);
    proc.finishSaves();
    EXPECT_EQ(proc.curNum, "M5");
    EXPECT_EQ(proc.memIdx, 4);
    EXPECT_EQ(proc.presetIdx, 5);
    EXPECT_EQ(proc.getCurrentProgram(), 5);
    EXPECT_EQ(proc.curRef, ref + kEditedSuffix);
    EXPECT_EQ(fileSlots(home)[4]["ref"].toString(), ref + kEditedSuffix);
    EXPECT_EQ((int) fileSlots(home)[4]["src"], 5);

    // A second edit of a sound already marked must not append the suffix again.
    proc.setHostParam("res", 0.99f);
    proc.saveSlot(4);
    proc.finishSaves();
    EXPECT_EQ(fileSlots(home)[4]["ref"].toString(), ref + kEditedSuffix);

    // Saving without a change adds nothing either, and the stored values come back on load.
    proc.loadPreset(0);
    proc.loadSlot(4);
    EXPECT_NEAR(value(proc, "res"), 0.99f, 1.0e-4f);
    EXPECT_EQ(proc.curRef, ref + kEditedSuffix);
}

TEST(MemoriesProcessor, LiveValuesAreStoredOnlyWhileLayering)
{
    TempConfigHome home;
    TarvexProcessor proc;
    proc.saveSlot(0); // layering off
    proc.finishSaves();
    EXPECT_FALSE(fileSlots(home)[0].hasProperty("live"));

    proc.loadPresetB(3); // switches layering on
    proc.setHostParam("layerMode", 2.0f);
    proc.setHostParam("splitNote", 48.0f);
    proc.setHostParam("bOct", -1.0f);
    proc.saveSlot(1);
    proc.finishSaves();
    const juce::var live = fileSlots(home)[1]["live"];
    ASSERT_TRUE(live.isObject());
    // Sound B is stored by preset name, not by its index 3.
    EXPECT_EQ(live["b"].toString(), proc.library.presets[3].name);
    EXPECT_EQ((int) live["layerMode"], 2);
    EXPECT_EQ((int) live["splitNote"], 48);

    // Loading the memory without live values plays sound A alone; the other brings the split back.
    proc.loadSlot(0);
    EXPECT_EQ(juce::roundToInt(value(proc, "layerMode")), 0);
    // Moves sound B off preset 3, so finding 3 again below proves the memory restored it.
    proc.setPresetBInternal(7);
    proc.loadSlot(1);
    EXPECT_EQ(juce::roundToInt(value(proc, "layerMode")), 2);
    EXPECT_EQ(juce::roundToInt(value(proc, "splitNote")), 48);
    EXPECT_EQ(juce::roundToInt(value(proc, "bOct")), -1);
    EXPECT_EQ(proc.presetBIdx, 3);
}

TEST(MemoriesProcessor, TwoInstancesSavingInTurnKeepEachOthersMemories)
{
    TempConfigHome home;
    TarvexProcessor first, second;
    // Both instances exist before the first save, so neither started with the other's memories.
    // The first fills slots 0, 2 and 4, the second 1, 3 and 5; writing out only its own list would
    // erase its neighbour's.
    for (int round = 0; round < 3; ++round)
    {
        first.loadPreset(10 + round);
        first.saveSlot(2 * round);
        first.finishSaves();
        second.loadPreset(20 + round);
        second.saveSlot(2 * round + 1);
        second.finishSaves();
    }
    // Built after the last save, so its slots can only come from the file.
    TarvexProcessor reader;
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_EQ(reader.slots[(size_t) (2 * round)]["name"].toString(),
                  reader.library.presets[(size_t) (10 + round)].name);
        EXPECT_EQ(reader.slots[(size_t) (2 * round + 1)]["name"].toString(),
                  reader.library.presets[(size_t) (20 + round)].name);
    }
}

// As root, permission bits do not stop writes: a regular file standing where the configuration
// folder should be makes the data folder impossible to create, which fails the write the same way.
TEST(MemoriesProcessor, UnwritableFolderKeepsTheSoundAndReportsItUntilALaterSaveWritesBoth)
{
    TempConfigHome home;
    const juce::File blocker = home.root.getChildFile("config");
    ASSERT_TRUE(blocker.replaceWithText("in the way"));
    home.point(blocker);

    TarvexProcessor proc;
    proc.loadPreset(12);
    proc.saveSlot(6);
    proc.finishSaves();
    EXPECT_TRUE(proc.hasUnsavedMemory());
    // No file could be written, so the reload must keep the unsaved slot instead of emptying it.
    proc.reloadSlots(); // as the editor does when it opens
    EXPECT_EQ(proc.slots[6]["name"].toString(), proc.library.presets[12].name);
    proc.loadPreset(0);
    proc.loadSlot(6);
    EXPECT_EQ(proc.curNum, "M7");
    EXPECT_EQ(proc.presetIdx, 12);

    // With the blocker gone the folder can be created, and saving slot 7 must also write the slot
    // 6 left over from the failed save.
    ASSERT_TRUE(blocker.deleteFile());
    proc.loadPreset(13);
    proc.saveSlot(7);
    proc.finishSaves();
    EXPECT_FALSE(proc.hasUnsavedMemory());
    const juce::var onDisk = juce::JSON::parse(blocker.getChildFile("Tarvexia/memory.json").loadFileAsString());
    EXPECT_EQ(onDisk[6]["name"].toString(), proc.library.presets[12].name);
    EXPECT_EQ(onDisk[7]["name"].toString(), proc.library.presets[13].name);
}
