// What the player's memory and MIDI-map files go through inside a running instrument: failing disks,
// files broken by hand, things that are not files, and several instances at once.
#include "MemoriesTestKit.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// What a folder holds apart from the lock files that saves take turns on (they stay by design).
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        if (! f.getFileName().endsWith(".lock"))
            names.add(f.getFileName());
    names.sort(false);
    return names;
}

// The dated names unreadable files were moved to: "<name>.unreadable-YYYYMMDD-HHMMSS".
juce::Array<juce::File> keptAsideIn(const juce::File& folder, const juce::String& name)
{
    juce::Array<juce::File> kept;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, name + ".unreadable-*"))
    {
        const juce::String stamp = f.getFileName().fromFirstOccurrenceOf(".unreadable-", false, false);
        if (stamp.length() == 15 && stamp[8] == '-' && stamp.removeCharacters("-").containsOnly("0123456789"))
            kept.add(f);
    }
    return kept;
}

bool isFifo(const juce::File& file)
{
    struct stat info;
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO(info.st_mode);
}

void learn(TarvexProcessor& proc, const juce::String& id, int controller)
{
    proc.startLearn(id);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, 10), 0);
    proc.processBlock(buffer, midi);
    proc.timerCallback();
    proc.finishSaves();
}

// Below the size of a single saved memory.
constexpr rlim_t kSizeLimit = 1024;

// A file-size limit as a full disk would act: writes past it fail with EFBIG instead of killing us.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

// Every file descriptor taken, as in a host that loaded too many plug-ins.
class NoFreeDescriptors
{
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &previous);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limited = previous;
        limited.rlim_cur = (rlim_t) lowestFree;
        ::setrlimit(RLIMIT_NOFILE, &limited);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &previous); }

private:
    rlimit previous{};
};

// Constructs a processor while FIFOs stand at its file paths. Should construction block on one, a
// watchdog opens their other ends after ten seconds so that the test ends (and fails) rather than hangs.
std::unique_ptr<TarvexProcessor> constructBeside(const std::vector<juce::File>& fifos, bool& hadToRelease)
{
    std::atomic<bool> constructed{false}, released{false};
    std::thread watchdog(
        [&]
        {
            for (int waited = 0; waited < 10000 && ! constructed; waited += 10)
                juce::Thread::sleep(10);
            while (! constructed)
            {
                released = true;
                for (const auto& fifo : fifos)
                    if (const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                        ::close(fd);
                juce::Thread::sleep(10);
            }
        });
    auto proc = std::make_unique<TarvexProcessor>();
    constructed = true;
    watchdog.join();
    hadToRelease = released;
    return proc;
}
} // namespace

// A save that cannot reach the disk says so: the file keeps every old byte, no temporary or kept-aside
// file is left, and the memory stays in the instrument marked unsaved ("memUnsaved").
TEST(UserFilesProcessor, FailedSaveLeavesTheOldFileAndKeepsTheMemoryUnsaved)
{
    struct Case
    {
        const char* name;
        bool corruptOldFile; // the old file is one a save would otherwise keep aside
        std::function<std::shared_ptr<void>(TempConfigHome&)> fail;
    };
    const Case cases[] = {
        {"file-size limit", false, [](TempConfigHome&) { return std::make_shared<FileSizeLimit>(kSizeLimit); }},
        {"file-size limit over a corrupt file", true,
         [](TempConfigHome&) { return std::make_shared<FileSizeLimit>(kSizeLimit); }},
        {"no free file descriptor", false, [](TempConfigHome&) { return std::make_shared<NoFreeDescriptors>(); }},
        {"read-only folder", false,
         [](TempConfigHome& home) -> std::shared_ptr<void>
         {
             home.dataFolder().setReadOnly(true);
             return std::shared_ptr<void>(nullptr, [&home](void*) { home.dataFolder().setReadOnly(false); });
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Permission bits do not stop root.
        if (juce::String(c.name) == "read-only folder" && ::geteuid() == 0)
            continue;
        TempConfigHome home;
        TarvexProcessor proc;
        if (c.corruptOldFile)
        {
            ASSERT_TRUE(home.dataFolder().createDirectory());
            ASSERT_TRUE(home.memoryFile().replaceWithText("[{\"name\": \"stray comma\"},, null]" +
                                                          juce::String::repeatedString(" ", 2000)));
        }
        else
        {
            for (int i = 0; i < 3; ++i)
            {
                proc.loadPreset(10 + i);
                proc.saveSlot(i);
            }
            proc.finishSaves();
            ASSERT_FALSE(proc.hasUnsavedMemory());
        }
        const juce::MemoryBlock before = bytesOf(home.memoryFile());
        ASSERT_GT(before.getSize(), kSizeLimit); // what is on disk is never cut to the limit
        const juce::StringArray namesBefore = namesIn(home.dataFolder());

        proc.loadPreset(40);
        {
            const auto failure = c.fail(home);
            proc.saveSlot(5);
            proc.finishSaves();
        }
        EXPECT_TRUE(proc.hasUnsavedMemory());
        EXPECT_TRUE((bool) proc.getStateForUI()["memUnsaved"]);
        EXPECT_TRUE(bytesOf(home.memoryFile()) == before);
        EXPECT_EQ(namesIn(home.dataFolder()), namesBefore);
        proc.reloadSlots();
        EXPECT_EQ(proc.slots[5]["name"].toString(), proc.library.presets[40].name);

        // Once the disk takes it again, the next save writes the unsaved memory as well.
        proc.loadPreset(41);
        proc.saveSlot(6);
        proc.finishSaves();
        EXPECT_FALSE(proc.hasUnsavedMemory());
        TarvexProcessor reader;
        EXPECT_EQ(reader.slots[5]["name"].toString(), proc.library.presets[40].name);
        EXPECT_EQ(reader.slots[6]["name"].toString(), proc.library.presets[41].name);
    }
}

// A memory or MIDI-map file the player broke by hand is moved to a dated name before the first write,
// byte for byte, and the panel is told once; the new file is sound and later saves keep nothing aside.
TEST(UserFilesProcessor, UnreadableFileIsKeptAsideOnTheFirstWrite)
{
    struct Case
    {
        const char* name;
        bool midiMap; // else the memories
        const char* content;
    };
    const Case cases[] = {
        {"memories with a stray comma", false, "[{\"name\": \"My Pad\", \"p\": {}},, null]"},
        {"memories cut short", false, "[{\"name\": \"My Pad\", \"p\": {"},
        {"memories with an invalid byte", false, "[{\"name\": \"My \xff Pad\", \"p\": {}}]"},
        {"memories as an object", false, "{\"0\": {\"name\": \"My Pad\"}}"},
        {"MIDI map with a stray comma", true, "{\"74\": \"cutoff\",, \"75\": \"res\"}"},
        {"MIDI map as a list", true, "[\"cutoff\"]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempConfigHome home;
        const juce::File file = c.midiMap ? home.midiFile() : home.memoryFile();
        ASSERT_TRUE(home.dataFolder().createDirectory());
        ASSERT_TRUE(file.replaceWithData(c.content, strlen(c.content)));
        const juce::MemoryBlock old = bytesOf(file);

        TarvexProcessor proc;
        proc.prepareToPlay(48000.0, 256);
        const auto save = [&](int round)
        {
            if (c.midiMap)
                learn(proc, "res", 20 + round);
            else
            {
                proc.saveSlot(round);
                proc.finishSaves();
            }
        };
        save(0);

        const auto kept = keptAsideIn(home.dataFolder(), file.getFileName());
        EXPECT_EQ(kept.size(), 1);
        if (kept.size() == 1)
        {
            EXPECT_TRUE(bytesOf(kept[0]) == old);
        }
        const juce::var written = juce::JSON::parse(file.loadFileAsString());
        if (c.midiMap)
            EXPECT_EQ(written["20"].toString(), "res");
        else
            EXPECT_EQ(written[0]["name"].toString(), proc.library.presets[0].name);
        EXPECT_EQ((int) proc.getStateForUI()["keptAside"], 1);

        save(1);
        EXPECT_EQ(keptAsideIn(home.dataFolder(), file.getFileName()).size(), 1);
        EXPECT_EQ((int) proc.getStateForUI()["keptAside"], 1);
    }
}

// Reading must not wait on what stands at the path: a FIFO would block an ordinary open until some
// program writes to it, and with it the host that is loading the plug-in.
TEST(UserFilesProcessor, FifoOrHugeFileAtTheUserPathsNeitherBlocksNorLoads)
{
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    const std::vector<juce::File> fifos{home.memoryFile(), home.midiFile()};
    for (const auto& fifo : fifos)
        ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    bool hadToRelease = false;
    {
        const auto proc = constructBeside(fifos, hadToRelease);
        EXPECT_FALSE(hadToRelease);
        for (const auto& slot : proc->slots)
            EXPECT_TRUE(slot.isVoid());
        for (const auto& entry : proc->block.mailbox.ccMap)
            EXPECT_EQ(entry.load(), 0);
    }
    for (const auto& fifo : fifos)
        EXPECT_TRUE(isFifo(fifo));

    // A valid memory file grown far beyond anything we write is not read at all.
    ASSERT_TRUE(home.memoryFile().deleteFile());
    ASSERT_TRUE(home.memoryFile().replaceWithText("[{\"name\": \"Warm Pad\", \"p\": {}}]" +
                                                  juce::String::repeatedString(" ", 5 << 20)));
    const juce::MemoryBlock huge = bytesOf(home.memoryFile());
    const auto owner = constructBeside({home.midiFile()}, hadToRelease);
    auto& proc = *owner;
    EXPECT_FALSE(hadToRelease);
    for (const auto& slot : proc.slots)
        EXPECT_TRUE(slot.isVoid());
    EXPECT_TRUE(bytesOf(home.memoryFile()) == huge);

    // Neither is overwritten by a save: the huge file is kept aside, the FIFO is not a file to move
    // or replace, so the map's save fails and leaves it where it is.
    proc.prepareToPlay(48000.0, 256);
    proc.saveSlot(0);
    proc.finishSaves();
    learn(proc, "cutoff", 74);
    const auto keptMemories = keptAsideIn(home.dataFolder(), "memory.json");
    ASSERT_EQ(keptMemories.size(), 1);
    EXPECT_TRUE(bytesOf(keptMemories[0]) == huge);
    EXPECT_TRUE(keptAsideIn(home.dataFolder(), "midi.json").isEmpty());
    EXPECT_TRUE(isFifo(home.midiFile()));
    EXPECT_EQ(proc.block.mailbox.ccMap[74].load(), 1); // still played by this instance
    EXPECT_EQ((int) proc.getStateForUI()["keptAside"], 1);
}

// Each instance writes its learn into what the file holds now, and plays by what the others learned.
TEST(UserFilesProcessor, TwoInstancesLearningDifferentControllersBothEndUpInTheMap)
{
    TempConfigHome home;
    TarvexProcessor first, second;
    first.prepareToPlay(48000.0, 256);
    second.prepareToPlay(48000.0, 256);
    learn(first, "cutoff", 20);
    learn(second, "res", 21);
    learn(first, "vol", 22);

    const juce::var map = juce::JSON::parse(home.midiFile().loadFileAsString());
    EXPECT_EQ(map["20"].toString(), "cutoff");
    EXPECT_EQ(map["21"].toString(), "res");
    EXPECT_EQ(map["22"].toString(), "vol");
    // Learn targets count from 1: cutoff, then res.
    EXPECT_EQ(first.block.mailbox.ccMap[21].load(), 1 + 1);
    EXPECT_EQ(second.block.mailbox.ccMap[20].load(), 1 + 0);

    // Clearing forgets the shared map, whoever learned the bindings.
    second.clearLearn();
    second.finishSaves();
    const juce::var cleared = juce::JSON::parse(home.midiFile().loadFileAsString());
    ASSERT_NE(cleared.getDynamicObject(), nullptr);
    EXPECT_EQ(cleared.getDynamicObject()->getProperties().size(), 0);
}

// A player who keeps the memory file elsewhere and links it into the data folder keeps the link.
TEST(UserFilesProcessor, SymbolicallyLinkedMemoryFileIsWrittenThroughTheLink)
{
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    const juce::File kept = home.root.getChildFile("dotfiles/memory.json");
    ASSERT_TRUE(kept.getParentDirectory().createDirectory());
    ASSERT_TRUE(kept.replaceWithText("[]"));
    ASSERT_EQ(::symlink("../dotfiles/memory.json", home.memoryFile().getFullPathName().toRawUTF8()), 0);

    TarvexProcessor proc;
    proc.loadPreset(12);
    proc.saveSlot(2);
    proc.finishSaves();
    EXPECT_FALSE(proc.hasUnsavedMemory());
    EXPECT_TRUE(home.memoryFile().isSymbolicLink());
    EXPECT_EQ(juce::JSON::parse(kept.loadFileAsString())[2]["name"].toString(), proc.library.presets[12].name);
}

namespace
{
struct NodeIdentity
{
    bool there = false;
    mode_t mode = 0;
    dev_t rdev = 0;
    ino_t inode = 0;
    bool operator==(const NodeIdentity&) const = default;
};

NodeIdentity identityOf(const juce::File& path)
{
    struct stat info;
    if (::lstat(path.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return {true, info.st_mode, info.st_rdev, info.st_ino};
}

// Every name a save could have moved something to, anywhere under folder.
juce::StringArray keptAsideUnder(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*.unreadable-*"))
        names.add(f.getFullPathName());
    return names;
}

void saveMemoryOrMap(TarvexProcessor& proc, bool midiMap)
{
    if (midiMap)
        learn(proc, "cutoff", 74);
    else
    {
        proc.saveSlot(0);
        proc.finishSaves();
    }
}
} // namespace

// Only a regular file is ever kept aside or replaced. Something else at the path, or at the end of a
// link there, makes the save fail and say so, moving nothing: as root, a memory file linked to
// /dev/null once had the device renamed to "null.unreadable-…" and a JSON file put in its place.
TEST(UserFilesProcessor, SavingOverWhatIsNotARegularFileFailsAndMovesNothing)
{
    struct Node
    {
        const char* name;
        MakeNode make;
    };
    const Node nodes[] = {
        {"device node", makeDevice}, {"FIFO", makeFifo}, {"folder", makeFolder}, {"socket", makeSocket}};
    for (const auto& node : nodes)
        for (const bool throughLink : {true, false})
            for (const bool midiMap : {false, true})
            {
                SCOPED_TRACE(juce::String(throughLink ? "link to a " : "") + node.name + " as " +
                             (midiMap ? "midi.json" : "memory.json"));
                TempConfigHome home;
                ASSERT_TRUE(home.dataFolder().createDirectory());
                const juce::File file = midiMap ? home.midiFile() : home.memoryFile();
                const juce::File scratch = throughLink ? home.root.getChildFile("scratch/node") : file;
                ASSERT_TRUE(scratch.getParentDirectory().createDirectory());
                if (! node.make(scratch))
                    continue; // a device node needs root, in a container that allows it
                if (throughLink)
                {
                    ASSERT_EQ(::symlink(scratch.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
                }
                const NodeIdentity before = identityOf(scratch);

                TarvexProcessor proc;
                proc.prepareToPlay(48000.0, 256);
                saveMemoryOrMap(proc, midiMap);

                EXPECT_TRUE(identityOf(scratch) == before);
                if (throughLink)
                {
                    EXPECT_EQ(file.getLinkedTarget(), scratch);
                }
                EXPECT_EQ(keptAsideUnder(home.root), juce::StringArray());
                const juce::var state = proc.getStateForUI();
                EXPECT_EQ((int) state["keptAside"], 0);
                if (midiMap)
                    EXPECT_EQ(proc.block.mailbox.ccMap[74].load(), 1); // still played here
                else
                {
                    EXPECT_TRUE((bool) state["memUnsaved"]);
                    EXPECT_TRUE(proc.slots[0].isObject()) << "the sound is kept in the instrument";
                }
            }
}

// The lock's own name is a path too: something other than a file there is neither opened nor
// moved, and the save goes ahead without the lock, as after a wait for it that ran out.
TEST(UserFilesProcessor, ALockNameTakenByWhatIsNotAFileIsLeftAlone)
{
    const std::pair<const char*, MakeNode> nodes[] = {{"device node", makeDevice}, {"FIFO", makeFifo}};
    for (const auto& [name, make] : nodes)
    {
        SCOPED_TRACE(name);
        TempConfigHome home;
        ASSERT_TRUE(home.dataFolder().createDirectory());
        const juce::File lock = home.dataFolder().getChildFile(".memory.json.lock");
        if (! make(lock))
            continue; // a device node needs root, in a container that allows it
        const NodeIdentity before = identityOf(lock);
        const OpenWatch watch(lock);
        ASSERT_TRUE(watch.watching);

        TarvexProcessor proc;
        proc.saveSlot(0);
        proc.finishSaves();
        EXPECT_FALSE(proc.hasUnsavedMemory());
        EXPECT_TRUE(identityOf(lock) == before);
        EXPECT_FALSE(watch.opened());
    }
}

// The rest of the paths that are not what they seem. The data folder may be a link to the player's
// own folder elsewhere, and memory.json a link to a file still to be made there: both are followed.
// Anything that would make us create folders elsewhere, or move or overwrite a file that a link leads
// to and that is not a memory file (it may be anybody's), makes the save fail and leaves it all alone.
TEST(UserFilesProcessor, PathsThatAreNotWhatTheySeem)
{
    struct Case
    {
        const char* name;
        std::function<void(TempConfigHome&)> make;
        const char* writtenAt; // under the temporary root; nullptr when the save must fail
        std::function<void(TempConfigHome&)> unchanged;
    };
    const auto link = [](const juce::File& at, const juce::String& to)
    { ASSERT_EQ(::symlink(to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); };
    const auto inStore = [link](const char* content)
    {
        return [link, content](TempConfigHome& home)
        {
            ASSERT_TRUE(home.root.getChildFile("store").createDirectory());
            if (content != nullptr)
            {
                ASSERT_TRUE(home.root.getChildFile("store/memory.json").replaceWithText(content));
            }
            ASSERT_TRUE(home.dataFolder().createDirectory());
            link(home.memoryFile(), "../store/memory.json");
        };
    };
    const auto storeHolds = [](const char* content)
    {
        return [content](TempConfigHome& home)
        { EXPECT_EQ(home.root.getChildFile("store/memory.json").loadFileAsString(), content); };
    };
    const auto nothing = [](TempConfigHome&) {};
    const Case cases[] = {
        {"data folder linked to a folder elsewhere",
         [link](TempConfigHome& home)
         {
             ASSERT_TRUE(home.root.getChildFile("elsewhere").createDirectory());
             link(home.dataFolder(), "elsewhere");
         },
         "elsewhere/memory.json", [](TempConfigHome& home) { EXPECT_TRUE(home.dataFolder().isSymbolicLink()); }},
        {"data folder is a file", [](TempConfigHome& home) { ASSERT_TRUE(home.dataFolder().replaceWithText("x")); },
         nullptr, [](TempConfigHome& home) { EXPECT_EQ(home.dataFolder().loadFileAsString(), "x"); }},
        {"data folder linked to nothing", [link](TempConfigHome& home) { link(home.dataFolder(), "absent"); }, nullptr,
         [](TempConfigHome& home) { EXPECT_FALSE(home.root.getChildFile("absent").exists()); }},
        {"data folder linked to a FIFO",
         [link](TempConfigHome& home)
         {
             ASSERT_TRUE(makeFifo(home.root.getChildFile("pipe")));
             link(home.dataFolder(), "pipe");
         },
         nullptr, [](TempConfigHome& home) { EXPECT_TRUE(isFifo(home.root.getChildFile("pipe"))); }},
        {"memory file linked to a file still to be made", inStore(nullptr), "store/memory.json", nothing},
        {"memory file linked to an empty file", inStore(""), "store/memory.json", nothing},
        {"memory file linked into a folder that is missing",
         [link](TempConfigHome& home)
         {
             ASSERT_TRUE(home.dataFolder().createDirectory());
             link(home.memoryFile(), "../missing/memory.json");
         },
         nullptr, [](TempConfigHome& home) { EXPECT_FALSE(home.root.getChildFile("missing").exists()); }},
        {"memory file linked to a broken memory file", inStore("[{\"name\": ,,"), nullptr,
         storeHolds("[{\"name\": ,,")},
        {"memory file linked to somebody's notes", inStore("buy milk"), nullptr, storeHolds("buy milk")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempConfigHome home;
        c.make(home);
        TarvexProcessor proc;
        proc.loadPreset(12);
        proc.saveSlot(3);
        proc.finishSaves();

        EXPECT_EQ(proc.hasUnsavedMemory(), c.writtenAt == nullptr);
        if (c.writtenAt != nullptr)
        {
            EXPECT_EQ(juce::JSON::parse(home.root.getChildFile(c.writtenAt).loadFileAsString())[3]["name"].toString(),
                      proc.library.presets[12].name);
        }
        EXPECT_EQ(keptAsideUnder(home.root), juce::StringArray());
        c.unchanged(home);
    }
}

// Neither a memory save nor a learned controller waits on the calling (message) thread for the
// file's lock, which another instance may hold for as long as it is stopped or its network folder
// hangs: the sound is the memory at once and the outcome comes in once the write is done. A call
// that waited would have written the file before returning, since it waits at most three seconds
// for the lock and then writes regardless.
TEST(UserFilesProcessor, SavingNeverWaitsForALockHeldElsewhere)
{
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    ASSERT_TRUE(home.memoryFile().replaceWithText("[{\"name\": ,,")); // broken by hand: to be kept aside
    TarvexProcessor proc;
    proc.prepareToPlay(48000.0, 256);
    HeldFileLock memoriesLock(home.dataFolder(), "memory.json"), mapLock(home.dataFolder(), "midi.json");
    ASSERT_TRUE(memoriesLock.held && mapLock.held);

    proc.loadPreset(12);
    proc.saveSlot(3);
    proc.startLearn("res");
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 75, 10), 0);
    proc.processBlock(buffer, midi);
    proc.timerCallback();

    EXPECT_EQ(proc.memIdx, 3);
    EXPECT_EQ(proc.curNum, "M4");
    EXPECT_FALSE((bool) proc.getStateForUI()["edited"]);
    EXPECT_EQ(proc.block.mailbox.ccMap[75].load(), 2);
    EXPECT_TRUE(home.memoryFile().loadFileAsString() == "[{\"name\": ,,") << "the save waited for the lock";
    EXPECT_FALSE(home.midiFile().exists()) << "the learned controller's save waited for the lock";
    EXPECT_EQ((int) proc.getStateForUI()["keptAside"], 0); // not known yet

    memoriesLock.release();
    mapLock.release();
    proc.finishSaves();
    EXPECT_EQ(juce::JSON::parse(home.memoryFile().loadFileAsString())[3]["name"].toString(),
              proc.library.presets[12].name);
    EXPECT_EQ(juce::JSON::parse(home.midiFile().loadFileAsString())["75"].toString(), "res");
    EXPECT_EQ((int) proc.getStateForUI()["keptAside"], 1);
    EXPECT_FALSE(proc.hasUnsavedMemory());
}

// Saves queue in order behind a held lock; a sound chosen meanwhile stays what plays, and memories
// being written load as saved.
TEST(UserFilesProcessor, SavesQueueInOrderAndASoundChosenMeanwhileWins)
{
    TempConfigHome home;
    TarvexProcessor proc;
    HeldFileLock held(home.dataFolder(), "memory.json");
    ASSERT_TRUE(held.held);
    proc.loadPreset(12);
    proc.saveSlot(0);
    proc.loadPreset(13);
    proc.saveSlot(1);
    proc.loadPreset(14);
    proc.loadSlot(0); // not on disk yet
    EXPECT_EQ(proc.curName, proc.library.presets[12].name);
    proc.loadPreset(20);

    held.release();
    proc.finishSaves();
    EXPECT_EQ(proc.memIdx, -1);
    EXPECT_EQ(proc.presetIdx, 20);
    const juce::var onDisk = juce::JSON::parse(home.memoryFile().loadFileAsString());
    EXPECT_EQ(onDisk[0]["name"].toString(), proc.library.presets[12].name);
    EXPECT_EQ(onDisk[1]["name"].toString(), proc.library.presets[13].name);
}

// A host may destroy the instrument on a thread of its own right after a save, while the save still
// waits for the lock: the destruction waits for the save, which reaches the disk.
TEST(UserFilesProcessor, DestroyedOnAHostThreadWhileASaveWaitsTheSaveStillLands)
{
    TempConfigHome home;
    auto proc = std::make_unique<TarvexProcessor>();
    const juce::String name = proc->library.presets[30].name;
    HeldFileLock held(home.dataFolder(), "memory.json");
    ASSERT_TRUE(held.held);
    proc->loadPreset(30);
    proc->saveSlot(6);
    proc->startLearn("cutoff");
    proc->clearLearn();

    std::thread host([&] { proc.reset(); });
    juce::Thread::sleep(20); // usually lets the destruction begin while the lock is still held
    held.release();
    host.join();

    tarvex::UserMemories reader;
    reader.reload(home.memoryFile());
    EXPECT_EQ(reader[6]["name"].toString(), name);
    EXPECT_TRUE(home.midiFile().existsAsFile());
}
