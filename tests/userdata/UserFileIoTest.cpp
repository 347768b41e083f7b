#include "userdata/UserFileIo.h"
#include "MemoriesTestKit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using tarvex::FileBytes;

namespace
{
int symlinkAt(const char* target, const juce::File& link)
{
    return ::symlink(target, link.getFullPathName().toRawUTF8());
}

mode_t permissionsOf(const juce::File& file)
{
    struct stat info;
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A live save's temporary file as its writer holds it: open, with a lock over the whole file.
class LockedByAWriter
{
public:
    explicit LockedByAWriter(const juce::File& file)
        : fd(::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC))
    {
        struct flock range
        {
        };
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &range) == 0;
    }
    ~LockedByAWriter()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool held = false;

private:
    int fd = -1;
};
} // namespace

TEST(UserFileIo, ReadsOnlyRegularFilesWithinTheLimit)
{
    constexpr size_t kLimit = 16;
    struct Case
    {
        const char* name;
        std::function<void(const juce::File& path)> make;
        FileBytes::Status status;
        size_t size;
    };
    const auto text = [](size_t n)
    { return [n](const juce::File& f) { f.replaceWithText(juce::String::repeatedString("x", (int) n)); }; };
    const Case cases[] = {
        {"nothing", [](const juce::File&) {}, FileBytes::Status::missing, 0},
        {"empty file", text(0), FileBytes::Status::read, 0},
        {"file at the limit", text(kLimit), FileBytes::Status::read, kLimit},
        {"file one byte over", text(kLimit + 1), FileBytes::Status::tooLarge, 0},
        {"FIFO", [](const juce::File& f) { makeFifo(f); }, FileBytes::Status::notAFile, 0},
        {"folder", [](const juce::File& f) { f.createDirectory(); }, FileBytes::Status::notAFile, 0},
        {"link to a FIFO",
         [](const juce::File& f)
         {
             makeFifo(f.getSiblingFile("pipe"));
             symlinkAt("pipe", f);
         },
         FileBytes::Status::notAFile, 0},
        {"link to a file",
         [](const juce::File& f)
         {
             f.getSiblingFile("real").replaceWithText("abc");
             symlinkAt("real", f);
         },
         FileBytes::Status::read, 3},
        {"link to nothing", [](const juce::File& f) { symlinkAt("absent", f); }, FileBytes::Status::missing, 0},
        {"link loop", [](const juce::File& f) { symlinkAt(f.getFileName().toRawUTF8(), f); }, FileBytes::Status::failed,
         0},
    };
    for (const auto& c : cases)
    {
        TempConfigHome home;
        ASSERT_TRUE(home.dataFolder().createDirectory());
        const juce::File path = home.memoryFile();
        c.make(path);
        const FileBytes found = tarvex::readFileBounded(path, kLimit);
        EXPECT_EQ(found.status, c.status) << c.name;
        EXPECT_EQ(found.bytes.getSize(), c.size) << c.name;
    }

    // A regular file standing where a folder on the way should be: nothing can be at the path.
    TempConfigHome home;
    ASSERT_TRUE(home.root.getChildFile("file").replaceWithText("x"));
    EXPECT_EQ(tarvex::readFileBounded(home.root.getChildFile("file/memory.json")).status, FileBytes::Status::missing);
}

TEST(UserFileIo, WritesLandAtTheEndOfAChainOfLinks)
{
    TempConfigHome home;
    const juce::File folder = home.root;
    ASSERT_TRUE(folder.getChildFile("store").createDirectory());
    ASSERT_EQ(symlinkAt("store/second", folder.getChildFile("first")), 0);
    ASSERT_EQ(symlinkAt("../store/real.json", folder.getChildFile("store/second")), 0); // relative to its own folder
    ASSERT_EQ(symlinkAt("loop", folder.getChildFile("loop")), 0);

    EXPECT_EQ(tarvex::writeTargetOf(folder.getChildFile("plain.json")), folder.getChildFile("plain.json"));
    // The end of the chain may not exist yet: the write creates it.
    EXPECT_EQ(tarvex::writeTargetOf(folder.getChildFile("first")), folder.getChildFile("store/real.json"));
    EXPECT_EQ(tarvex::writeTargetOf(folder.getChildFile("loop")), juce::File());

    ASSERT_TRUE(tarvex::writeFileDurably(folder.getChildFile("first"), "new", 3));
    EXPECT_TRUE(folder.getChildFile("first").isSymbolicLink());
    EXPECT_EQ(folder.getChildFile("store/real.json").loadFileAsString(), "new");
    EXPECT_FALSE(tarvex::writeFileDurably(folder.getChildFile("loop"), "new", 3));
}

// Opening a device can act on it (a watchdog arms, a tape rewinds, a serial line hangs up) and opening
// a FIFO can wait for a writer: what is not a regular file is looked at, never opened, whether it
// stands at the path or at the end of a link.
TEST(UserFileIo, NeverOpensWhatIsNotARegularFile)
{
    struct Case
    {
        const char* name;
        MakeNode make;
        bool throughLink;
    };
    const Case cases[] = {
        {"FIFO", makeFifo, false},          {"link to a FIFO", makeFifo, true},
        {"device node", makeDevice, false}, {"link to a device node", makeDevice, true},
        {"socket", makeSocket, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempConfigHome home;
        ASSERT_TRUE(home.dataFolder().createDirectory());
        const juce::File node = c.throughLink ? home.root.getChildFile("node") : home.memoryFile();
        if (! c.make(node))
            continue; // a device node needs root, in a container that allows it
        if (c.throughLink)
        {
            ASSERT_EQ(symlinkAt(node.getFullPathName().toRawUTF8(), home.memoryFile()), 0);
        }
        const OpenWatch watch(node);
        ASSERT_TRUE(watch.watching);

        EXPECT_EQ(tarvex::readFileBounded(home.memoryFile()).status, FileBytes::Status::notAFile);
        EXPECT_FALSE(watch.opened());
    }
}

// A crash between creating a temporary file and renaming it leaves the file behind. The next save
// removes it, but nothing else: not a file a live save is writing (it holds the file's lock, in
// whichever process or instance it runs), not other names, not what is not a regular file.
TEST(UserFileIo, StaleTemporaryFilesAreRemovedAndNothingElse)
{
    struct Case
    {
        const char* name;
        MakeNode make;
        bool locked; // by a live writer
        bool removed;
    };
    const auto regular = [](const juce::File& f) { return f.replaceWithText("half a memory"); };
    const auto linkToRegular = [](const juce::File& f)
    { return f.getSiblingFile("kept.json").replaceWithText("kept") && symlinkAt("kept.json", f) == 0; };
    const Case cases[] = {
        {".memory.json.Ab3xZ9", regular, false, true},   {".memory.json.000000", regular, false, true},
        {".memory.json.Qw12Er", regular, true, false},   // a live save's
        {".memory.json.Ab3xZ", regular, false, false},   // five letters
        {".memory.json.Ab3xZ99", regular, false, false}, // seven
        {".memory.json.Ab3-Z9", regular, false, false},  {".memory.json.lock", regular, false, false},
        {".midi.json.Ab3xZ9", regular, false, false}, // another file's
        {"memory.json.Ab3xZ9", regular, false, false},   {".memory.json.Link01", linkToRegular, false, false},
        {".memory.json.Fifo01", makeFifo, false, false}, {".memory.json.Dir001", makeFolder, false, false},
    };
    TempConfigHome home;
    const juce::File folder = home.dataFolder();
    ASSERT_TRUE(folder.createDirectory());
    std::vector<std::unique_ptr<LockedByAWriter>> writers;
    for (const auto& c : cases)
    {
        ASSERT_TRUE(c.make(folder.getChildFile(c.name))) << c.name;
        if (c.locked)
        {
            writers.push_back(std::make_unique<LockedByAWriter>(folder.getChildFile(c.name)));
            ASSERT_TRUE(writers.back()->held) << c.name;
        }
    }

    tarvex::removeStaleTemporaries(home.memoryFile());
    for (const auto& c : cases)
    {
        struct stat info;
        const bool there = ::lstat(folder.getChildFile(c.name).getFullPathName().toRawUTF8(), &info) == 0;
        EXPECT_EQ(there, ! c.removed) << c.name;
    }
    EXPECT_EQ(folder.getChildFile("kept.json").loadFileAsString(), "kept");
}

// A save's own temporary file is locked from the moment it exists: a save running beside others that
// clean up never loses the file it is writing.
TEST(UserFileIo, CleaningBesideALiveSaveNeverTakesItsFile)
{
    TempConfigHome home;
    const juce::File file = home.root.getChildFile("memory.json");
    std::atomic<bool> writing{true};
    std::thread cleaner(
        [&]
        {
            while (writing)
                tarvex::removeStaleTemporaries(file);
        });
    int failed = 0;
    for (int round = 0; round < 300; ++round)
    {
        const std::string text = "round " + std::to_string(round);
        failed += tarvex::writeFileDurably(file, text.data(), text.size()) ? 0 : 1;
    }
    writing = false;
    cleaner.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(file.loadFileAsString(), "round 299");
}

// A player who made the file private keeps it private; a new file gets the usual rw-r--r--.
TEST(UserFileIo, ReplacingKeepsThePermissionBits)
{
    TempConfigHome home;
    const juce::File file = home.root.getChildFile("memory.json");
    ASSERT_TRUE(tarvex::writeFileDurably(file, "one", 3));
    EXPECT_EQ(permissionsOf(file), 0644u);
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(tarvex::writeFileDurably(file, "two", 3));
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(file.loadFileAsString(), "two");
}
