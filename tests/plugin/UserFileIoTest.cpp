/*
 * Checks how single files are read and written when the path holds something awkward: nothing, too
 * much, a FIFO, a folder, or links that chain, dangle or loop. Reading is judged by the status and
 * byte count that come back, writing by what the file system shows afterwards. Each test works
 * inside its own TempConfigHome, and the two helpers call POSIX directly to make links and read
 * permission bits.
 */
#include "userdata/UserFileIo.h"
#include "MemoriesTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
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

// Follows links and masks off the file type, leaving only the permission bits. A failed stat gives
// 0.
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
    // Returns a maker that remembers n, so that one table row can stand for each file size.
    const auto text = [](size_t n)
    { return [n](const juce::File& f) { f.replaceWithText(juce::String::repeatedString("x", (int) n)); }; };
    const Case cases[] = {
        {"nothing", [](const juce::File&) {}, FileBytes::Status::missing, 0},
        {"empty file", text(0), FileBytes::Status::read, 0},
        {"file at the limit", text(kLimit), FileBytes::Status::read, kLimit},
        {"file one byte over", text(kLimit + 1), FileBytes::Status::refused, 0},
        {"FIFO", [](const juce::File& f) { ::mkfifo(f.getFullPathName().toRawUTF8(), 0600); },
         FileBytes::Status::refused, 0},
        {"folder", [](const juce::File& f) { f.createDirectory(); }, FileBytes::Status::refused, 0},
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
        // A new home for each case, so nothing made for one row is still at the path for the next.
        TempConfigHome home;
        ASSERT_TRUE(home.dataFolder().createDirectory());
        const juce::File path = home.memoryFile();
        c.make(path);
        // Must return at once for the FIFO: nobody writes to it here, so an ordinary blocking open
        // would hang the test.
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
