#include "MemoriesTestKit.h"
#include "sound/KnobTable.h"
#include "userdata/UserFiles.h"
#include "userdata/UserMemories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using tarvex::UserMemories;

namespace
{
juce::var memoryNamed(const juce::String& name, int counter = 0)
{
    auto* p = new juce::DynamicObject();
    p->setProperty("counter", counter);
    return tarvex::makeMemory(name, "ref", 0, 0, p, {});
}

// One instance saving its five memories round after round. Each save re-reads the file under the lock,
// so right after it the instance sees the file as it was written: its own previous save must be there.
// Returns how many of its own saves it found lost.
int saveRounds(const juce::File& file, int firstSlot, int rounds)
{
    UserMemories memories;
    int lost = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        for (int k = 0; k < 5; ++k)
        {
            saveNow(memories, file, firstSlot + k, memoryNamed("saver", round));
            const int previousSlot = firstSlot + (k + 4) % 5;
            const int previousRound = k == 0 ? round - 1 : round;
            if (previousRound > 0 && (int) memories[previousSlot]["p"]["counter"] != previousRound)
                ++lost;
        }
    }
    return lost;
}

std::array<float, tarvex::kNumKnobs> defaultKnobValues()
{
    std::array<float, tarvex::kNumKnobs> v{};
    for (size_t j = 0; j < v.size(); ++j)
        v[j] = tarvex::knobDefs()[j].defaultValue;
    return v;
}
} // namespace

TEST(MemoriesFile, ReadsOnlyObjectsAmongTheFirstTenElements)
{
    tarvex::Library library;
    library.load(kTinyLibrary);

    struct Case
    {
        const char* text;
        std::vector<int> filled; // memories that hold an object
    };
    const Case cases[] = {
        {R"([null, {"name": "Warm Pad", "p": {}}])", {1}},
        {R"({"0": {"name": "Warm Pad"}})", {}},
        {"this is not JSON", {}},
        {"", {}},
        {R"([1, "text", [], {"name": "a"}, true])", {3}},
        {R"([{},{},{},{},{},{},{},{},{},{},{},{}])", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases)
    {
        const auto slots = UserMemories::parseSlots(tarvex::parseJsonBytes(c.text, strlen(c.text)), &library);
        for (int i = 0; i < UserMemories::kNumSlots; ++i)
        {
            const bool expected = std::find(c.filled.begin(), c.filled.end(), i) != c.filled.end();
            EXPECT_EQ(slots[(size_t) i].getDynamicObject() != nullptr, expected) << c.text << " memory " << i;
        }
    }
}

TEST(MemoriesFile, MigratesOldPresetNamesWhenRead)
{
    tarvex::Library library;
    library.load(kTinyLibrary);
    const char* text = R"([{"name": "Old Pad", "ref": "old ref", "p": {}}, {"name": "Unknown", "ref": "kept"}])";
    const auto slots = UserMemories::parseSlots(tarvex::parseJsonBytes(text, strlen(text)), &library);
    EXPECT_EQ(slots[0]["name"].toString(), "Warm Pad");
    EXPECT_EQ(slots[0]["ref"].toString(), "pad ref");
    EXPECT_EQ(slots[1]["name"].toString(), "Unknown");
    EXPECT_EQ(slots[1]["ref"].toString(), "kept");
}

TEST(MemoriesFile, InstancesReadingTheSameFileGetMemoriesOfTheirOwn)
{
    // Instances made one after another read the same bytes, and the second one's parse may be a copy
    // of the first's: each must still hold objects of its own, migrated, and follow a changed file.
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    ASSERT_TRUE(home.memoryFile().replaceWithText(R"([{"name": "Old Pad", "ref": "old ref", "p": {"gain": 1}}])"));
    tarvex::Library library;
    library.load(kTinyLibrary);
    UserMemories first(&library), second(&library);
    first.reload(home.memoryFile());
    first[0].getDynamicObject()->setProperty("name", "changed here");
    first[0]["p"].getDynamicObject()->setProperty("gain", 2);
    second.reload(home.memoryFile());
    EXPECT_EQ(second[0]["name"].toString(), "Warm Pad");
    EXPECT_EQ((int) second[0]["p"]["gain"], 1);

    ASSERT_TRUE(home.memoryFile().replaceWithText(R"([null, {"name": "Another"}])"));
    second.reload(home.memoryFile());
    EXPECT_TRUE(second[0].isVoid());
    EXPECT_EQ(second[1]["name"].toString(), "Another");
}

TEST(MemoriesFile, SaveWritesTenEntriesAsMultiLineJsonWithoutLeftovers)
{
    TempConfigHome home;
    // What a save killed half-way through leaves: its temporary file, which nobody writes any more.
    ASSERT_TRUE(home.dataFolder().createDirectory());
    ASSERT_TRUE(home.dataFolder().getChildFile(".memory.json.k1lLed").replaceWithText("[null, {\"name\": \"ha"));
    UserMemories memories;
    ASSERT_TRUE(saveNow(memories, home.memoryFile(), 2, memoryNamed("Third")).written);

    const juce::String text = home.memoryFile().loadFileAsString();
    EXPECT_TRUE(everyLineEndsInCrLf(text)) << text.replace("\r", "<CR>").substring(0, 60);
    EXPECT_FALSE(text.startsWithChar((juce::juce_wchar) 0xfeff));
    const juce::var root = juce::JSON::parse(text);
    ASSERT_TRUE(root.isArray());
    ASSERT_EQ(root.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(root[i].isVoid(), i != 2) << i;
    EXPECT_EQ(root[2]["name"].toString(), "Third");

    // The temporary files, the one that carried the text and the one left by the killed save, are gone:
    // only the memory file and the lock that saves take turns on remain, the lock readable by its
    // owner alone so that nobody else can hold it.
    juce::StringArray names;
    for (const auto& f : home.dataFolder().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(f.getFileName());
    names.sort(false);
    EXPECT_EQ(names, juce::StringArray({".memory.json.lock", "memory.json"})) << names.joinIntoString(", ");
    struct stat lock;
    ASSERT_EQ(::stat(home.dataFolder().getChildFile(".memory.json.lock").getFullPathName().toRawUTF8(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
}

TEST(MemoriesFile, SaveKeepsMemoriesAnotherInstanceSavedMeanwhile)
{
    TempConfigHome home;
    UserMemories first, second;
    first.reload(home.memoryFile());
    second.reload(home.memoryFile());
    ASSERT_TRUE(saveNow(first, home.memoryFile(), 0, memoryNamed("From first")).written);
    ASSERT_TRUE(saveNow(second, home.memoryFile(), 1, memoryNamed("From second")).written);

    UserMemories reader;
    reader.reload(home.memoryFile());
    EXPECT_EQ(reader[0]["name"].toString(), "From first");
    EXPECT_EQ(reader[1]["name"].toString(), "From second");
}

// Two instances saving at the same moment, many times over: without the lock around re-read, change
// and write, one instance's write regularly replaces a file that misses the other's latest memory.
TEST(MemoriesFile, ConcurrentSavesFromTwoInstancesAllSurvive)
{
    TempConfigHome home;
    const juce::File file = home.memoryFile();
    constexpr int kRounds = 60;

    int lostA = 0, lostB = 0;
    std::thread a([&] { lostA = saveRounds(file, 0, kRounds); });
    std::thread b([&] { lostB = saveRounds(file, 5, kRounds); });
    a.join();
    b.join();
    EXPECT_EQ(lostA + lostB, 0);

    UserMemories reader;
    reader.reload(file);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ((int) reader[i]["p"]["counter"], kRounds) << "memory " << i << " lost its last save";
}

// Runs as a separate program from the test below; CTest leaves the ChildProcess suite out.
TEST(ChildProcess, MemoryWriter)
{
    const char* job = std::getenv("ALVERIQ_MEMORY_WRITER");
    if (job == nullptr)
        GTEST_SKIP() << "only runs as a child of ConcurrentSavesFromTwoProcessesAllSurvive";
    const auto parts = juce::StringArray::fromTokens(job, ",", "");
    const int firstSlot = parts[0].getIntValue(), rounds = parts[1].getIntValue();
    // Both writers start together, whatever their start-up times.
    while (juce::Time::currentTimeMillis() < parts[2].getLargeIntValue())
        juce::Thread::sleep(1);
    EXPECT_EQ(saveRounds(UserMemories::defaultFile(), firstSlot, rounds), 0);
}

// Two programs (say the standalone and a plug-in in a host) saving at the same moment.
TEST(MemoriesFile, ConcurrentSavesFromTwoProcessesAllSurvive)
{
    TempConfigHome home;
    constexpr int kRounds = 100;
    const juce::String startAt(juce::Time::currentTimeMillis() + 1500);
    const juce::String self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess children[2];
    for (int c = 0; c < 2; ++c)
    {
        const juce::StringArray command{"/usr/bin/env", "XDG_CONFIG_HOME=" + home.root.getFullPathName(),
                                        "ALVERIQ_MEMORY_WRITER=" + juce::String(c * 5) + "," + juce::String(kRounds) +
                                            "," + startAt,
                                        self, "--gtest_filter=ChildProcess.MemoryWriter"};
        ASSERT_TRUE(children[c].start(command, 0));
    }
    for (auto& child : children)
    {
        ASSERT_TRUE(child.waitForProcessToFinish(120000));
        EXPECT_EQ(child.getExitCode(), 0u);
    }

    UserMemories reader;
    reader.reload(home.memoryFile());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ((int) reader[i]["p"]["counter"], kRounds) << "memory " << i << " lost its last save";
}

// We run as root, where permission bits do not stop a write; a regular file standing where the data
// folder's parent should be makes the folder impossible to create, which fails the write the same way.
TEST(MemoriesFile, FailedWriteKeepsTheMemoryUntilALaterSaveWritesIt)
{
    TempConfigHome home;
    const juce::File blocker = home.root.getChildFile("blocked");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    const juce::File file = blocker.getChildFile("Tarvexia").getChildFile("memory.json");

    UserMemories memories;
    EXPECT_FALSE(saveNow(memories, file, 3, memoryNamed("Unsaved")).written);
    EXPECT_TRUE(memories.hasUnsaved());
    memories.reload(file);
    EXPECT_EQ(memories[3]["name"].toString(), "Unsaved");

    ASSERT_TRUE(blocker.deleteFile());
    EXPECT_TRUE(saveNow(memories, file, 4, memoryNamed("Later")).written);
    EXPECT_FALSE(memories.hasUnsaved());

    UserMemories reader;
    reader.reload(file);
    EXPECT_EQ(reader[3]["name"].toString(), "Unsaved");
    EXPECT_EQ(reader[4]["name"].toString(), "Later");
}

TEST(MemoriesFile, OutOfRangeSaveChangesNothing)
{
    TempConfigHome home;
    UserMemories memories;
    EXPECT_FALSE(saveNow(memories, home.memoryFile(), -1, memoryNamed("x")).written);
    EXPECT_FALSE(saveNow(memories, home.memoryFile(), 10, memoryNamed("x")).written);
    EXPECT_FALSE(home.memoryFile().exists());
    EXPECT_FALSE(memories.hasUnsaved());
}

TEST(MemoryContents, KnobValuesGoIntoACopyOfTheBaseAtTheirPaths)
{
    const juce::var base = juce::JSON::parse(R"({"filter": 5, "fx": {"drive": 0.5, "keep": 1}, "mono": false})");
    auto values = defaultKnobValues();
    values[0] = 1234.0f; // cutoff → filter.cutoff
    values[13] = 0.25f;  // drive → fx.drive
    values[18] = 0.3f;   // vol has no path

    const juce::var p = tarvex::presetWithKnobs(base, values.data(), true);
    EXPECT_FLOAT_EQ((float) p["filter"]["cutoff"], 1234.0f); // a group stored as a number becomes an object
    EXPECT_FLOAT_EQ((float) p["fx"]["drive"], 0.25f);
    EXPECT_EQ((int) p["fx"]["keep"], 1);
    EXPECT_FALSE(p.hasProperty("vol"));
    EXPECT_TRUE((bool) p["mono"]);
    // The base is not touched.
    EXPECT_FLOAT_EQ((float) base["fx"]["drive"], 0.5f);
    EXPECT_FALSE((bool) base["mono"]);

    EXPECT_TRUE(tarvex::presetWithKnobs(juce::var(), values.data(), true).isVoid());
}

TEST(MemoryContents, EditedFollowsTheRelativeTolerance)
{
    const juce::var base = juce::JSON::parse(R"({"filter": {"cutoff": 2000, "res": 0.15}, "mono": false})");
    struct Case
    {
        int knob;
        float value;
        bool mono;
        bool edited;
    };
    const Case cases[] = {
        {0, 2000.1f, false, false},                              // within 2000 × 0.0001
        {0, 2000.3f, false, true},  {1, 0.15005f, false, false}, // below 1 the tolerance is 0.0001 absolute
        {1, 0.1502f, false, true},  {18, 0.1f, false, false},    // volume never counts
        {0, 2000.0f, true, true},                                // mono differs
    };
    for (const auto& c : cases)
    {
        auto values = defaultKnobValues();
        values[0] = 2000.0f;
        values[1] = 0.15f;
        values[(size_t) c.knob] = c.value;
        EXPECT_EQ(tarvex::isEdited(base, values.data(), c.mono), c.edited) << c.knob << " " << c.value;
    }
}

TEST(MemoryContents, EditedSuffixIsAddedOnce)
{
    const juce::String suffix = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 edited"));
    EXPECT_EQ(tarvex::editedRef("Pad", true), "Pad" + suffix);
    EXPECT_EQ(tarvex::editedRef("Pad" + suffix, true), "Pad" + suffix);
    EXPECT_EQ(tarvex::editedRef("Pad editado", true), "Pad editado");
    EXPECT_EQ(tarvex::editedRef("Pad", false), "Pad");
}

// JUCE 7 reads no XDG variable for the application data folder; ours follows XDG_CONFIG_HOME when it
// is an absolute path and falls back to ~/.config otherwise.
TEST(MemoriesFile, DataFolderFollowsXdgConfigHome)
{
    TempConfigHome home;
    EXPECT_EQ(UserMemories::defaultFile(), home.root.getChildFile("Tarvexia/memory.json"));

    const juce::File fallback = juce::File("~/.config/Tarvexia/memory.json");
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ(UserMemories::defaultFile(), fallback);
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(UserMemories::defaultFile(), fallback);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserMemories::defaultFile(), fallback);
}
