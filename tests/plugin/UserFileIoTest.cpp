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
// The target is stored as given, without being resolved or checked, so a link can dangle or point
// at itself. A relative target counts from the folder that holds the link. Returns 0 on success.
int symlinkAt(const char* target, const juce::File& link)
{
    return ::symlink(target, link.getFullPathName().toRawUTF8());
}

mode_t permissionsOf(const juce::File& file)
{
    struct stat info;
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}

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
    // Resolved from the root folder, this target would lead outside it.
    ASSERT_EQ(symlinkAt("../store/real.json", folder.getChildFile("store/second")), 0); // relative to its own folder
    ASSERT_EQ(symlinkAt("loop", folder.getChildFile("loop")), 0);

    EXPECT_EQ(tarvex::writeTargetOf(folder.getChildFile("plain.json")), folder.getChildFile("plain.json"));
    // The end of the chain may not exist yet: the write creates it.
    EXPECT_EQ(tarvex::writeTargetOf(folder.getChildFile("first")), folder.getChildFile("store/real.json"));
    // A loop has no end to write to, which is reported as an empty File; the write through it
    // below has to fail.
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

// A player who made the file private keeps it private; a new file gets the usual rw-r--r--.
TEST(UserFileIo, ReplacingKeepsThePermissionBits)
{
    TempConfigHome home;
    const juce::File file = home.root.getChildFile("memory.json");
    ASSERT_TRUE(tarvex::writeFileDurably(file, "one", 3));
    EXPECT_EQ(permissionsOf(file), 0644u);
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0600), 0);
    // The private mode has to survive the replacement, not fall back to that of a new file.
    ASSERT_TRUE(tarvex::writeFileDurably(file, "two", 3));
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(file.loadFileAsString(), "two");
}
