/*
 * Checks how a MIDI controller map gets from JSON text to a table of bindings and back to disk.
 * The table is indexed by controller number and holds a one-based position in the id list, with 0
 * for unbound. Parsing cases work on text in memory, while the file cases each use a temporary
 * configuration folder, so no test depends on another.
 */
#include "MemoriesTestKit.h"
#include "userdata/MidiMap.h"
#include "userdata/UserFiles.h"

#include <gtest/gtest.h>

namespace midimap = tarvex::midimap;

namespace
{
// Order matters: the numbers expected below are positions in this list, so "cutoff" is stored as 1
// and "atAmt" as 5.
const midimap::LearnIds kIds{"cutoff", "res", "vol", "bVol", "atAmt"};

midimap::Bindings parseText(const char* text)
{
    return midimap::parse(tarvex::parseJsonBytes(text, strlen(text)), kIds);
}
} // namespace

TEST(MidiMapFile, OnlyPerformanceControllersCanBeLearned)
{
    for (int cc = 0; cc < 128; ++cc)
    {
        const bool reserved = cc == 0 || cc == 1 || cc == 32 || cc == 64 || cc >= 120;
        EXPECT_EQ(midimap::isLearnable(cc), ! reserved) << cc;
    }
    EXPECT_FALSE(midimap::isLearnable(-1));
    EXPECT_FALSE(midimap::isLearnable(128));
}

TEST(MidiMapFile, ReadingDropsReservedControllersAndUnknownIds)
{
    // Besides reserved numbers, this mixes in a key that is no number, an unknown id, an empty id,
    // a value that is not text, and keys outside 0 to 127.
    const auto map = parseText(R"({"1": "cutoff", "64": "res", "0": "cutoff", "32": "res", "120": "cutoff",
        "127": "res", "74": "cutoff", "07": "bVol", "x": "cutoff", "75": "layerMode", "76": "",
        "119": "atAmt", "2": "vol", "3": 4, "300": "res", "-5": "res"})");
    midimap::Bindings expected{};
    expected[74] = 1;  // cutoff
    expected[7] = 4;   // bVol: "07" reads as 7
    expected[119] = 5; // atAmt
    expected[2] = 3;   // vol
    EXPECT_EQ(map, expected);
}

TEST(MidiMapFile, UnreadableFilesGiveAnEmptyMap)
{
    for (const char* text : {"", "[]", "[{\"74\": \"cutoff\"}]", "{\"74\": ", "not json", "null"})
        EXPECT_EQ(parseText(text), midimap::Bindings{}) << text;

    TempConfigHome home;
    EXPECT_EQ(midimap::read(home.midiFile(), kIds), midimap::Bindings{});
    // A folder now stands at the file's path, so the path exists but cannot be read as a file.
    ASSERT_TRUE(home.midiFile().createDirectory());
    EXPECT_EQ(midimap::read(home.midiFile(), kIds), midimap::Bindings{});
}

TEST(MidiMapFile, WritesAscendingNumericKeysAndReadsThemBack)
{
    TempConfigHome home;
    midimap::Bindings map{};
    map[100] = 2;
    map[7] = 4;
    map[74] = 1;
    map[20] = 1;  // two controllers on one target
    map[21] = 99; // points outside the ids: left out
    ASSERT_TRUE(midimap::update(home.midiFile(), kIds, [&](auto& onDisk) { onDisk = map; }).written);

    const juce::String text = home.midiFile().loadFileAsString();
    EXPECT_TRUE(everyLineEndsInCrLf(text)) << text.replace("\r", "<CR>");
    // The quotes keep "7" from matching inside "74". Sorted as text, "100" would come first.
    const int at7 = text.indexOf("\"7\""), at20 = text.indexOf("\"20\""), at74 = text.indexOf("\"74\""),
              at100 = text.indexOf("\"100\"");
    EXPECT_TRUE(at7 >= 0 && at7 < at20 && at20 < at74 && at74 < at100) << text;
    EXPECT_FALSE(text.contains("\"21\""));

    // Controller 21 was never written, so it reads back as unbound.
    map[21] = 0;
    EXPECT_EQ(midimap::read(home.midiFile(), kIds), map);
}

TEST(MidiMapFile, EmptyMapIsTheEmptyObject)
{
    TempConfigHome home;
    ASSERT_TRUE(midimap::update(home.midiFile(), kIds, [](auto& onDisk) { onDisk = {}; }).written);
    const juce::var root = juce::JSON::parse(home.midiFile().loadFileAsString());
    ASSERT_NE(root.getDynamicObject(), nullptr);
    EXPECT_EQ(root.getDynamicObject()->getProperties().size(), 0);
}

TEST(MidiMapFile, TargetIndexCancelsOnUnknownOrEmptyIds)
{
    // Indexes here are zero-based, with -1 for no match: "vol" gives 2, though a binding stores it
    // as 3.
    EXPECT_EQ(midimap::targetIndex(kIds, "vol"), 2);
    EXPECT_EQ(midimap::targetIndex(kIds, "bVol"), 3);
    EXPECT_EQ(midimap::targetIndex(kIds, "layerMode"), -1);
    EXPECT_EQ(midimap::targetIndex(kIds, ""), -1);
    EXPECT_EQ(midimap::targetIndex(kIds, "Cutoff"), -1);
}
