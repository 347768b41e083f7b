#pragma once

#include "userdata/UserMemories.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// A private configuration folder for one test: XDG_CONFIG_HOME points into a fresh temporary folder
// while the object lives, so tests never see each other's (or the player's) memories and MIDI maps.
class TempConfigHome
{
public:
    TempConfigHome()
    {
        if (const char* previous = std::getenv("XDG_CONFIG_HOME"))
            saved = previous, hadPrevious = true;
        root.createDirectory();
        point(root);
    }

    ~TempConfigHome()
    {
        if (hadPrevious)
            setenv("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        root.deleteRecursively();
    }

    // Moves XDG_CONFIG_HOME (used to put a regular file where the folder would have to be created).
    void point(const juce::File& folder) { setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1); }

    juce::File dataFolder() const { return root.getChildFile("Tarvexia"); }
    juce::File memoryFile() const { return dataFolder().getChildFile("memory.json"); }
    juce::File midiFile() const { return dataFolder().getChildFile("midi.json"); }

    const juce::File root = makeFolder();

private:
    // Made in one step, so that test programs running side by side never pick the same folder.
    static juce::File makeFolder()
    {
        std::string path = juce::File::getSpecialLocation(juce::File::tempDirectory)
                               .getChildFile("alveriq-config-XXXXXX")
                               .getFullPathName()
                               .toStdString();
        return mkdtemp(path.data()) != nullptr ? juce::File(path) : juce::File();
    }

    juce::String saved;
    bool hadPrevious = false;
};

// What a save does, on one thread: stage the memory, write what is not on disk, take the outcome in.
inline tarvex::FileSave saveNow(tarvex::UserMemories& memories, const juce::File& file, int i, const juce::var& memory)
{
    if (! memories.stage(i, memory))
        return {};
    const auto carried = memories.takeForWrite();
    const auto outcome = tarvex::UserMemories::write(file, carried, nullptr);
    memories.finish(carried, outcome);
    return outcome.save;
}

// Text whose every line ends in CR LF: no CR or LF is left once the CR LF pairs are taken out, so a
// doubled CR (CR CR LF) or a bare LF is caught as well as a missing break.
inline bool everyLineEndsInCrLf(const juce::String& text)
{
    return text.contains("\r\n") && ! text.replace("\r\n", "").containsAnyOf("\r\n");
}

// Another instance in the middle of a save: it holds both bytes of the file's lock (the turnstile's
// gate and the lock itself) until released, as a stopped instance or a hung network folder would.
class HeldFileLock
{
public:
    HeldFileLock(const juce::File& folder, const juce::String& fileName)
    {
        folder.createDirectory();
        fd = ::open(folder.getChildFile("." + fileName + ".lock").getFullPathName().toRawUTF8(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held = fd >= 0;
        for (off_t byte : {0, 1})
        {
            struct flock range
            {
            };
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = byte;
            range.l_len = 1;
            held = held && ::fcntl(fd, F_OFD_SETLK, &range) == 0;
        }
    }
    ~HeldFileLock() { release(); }

    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool held = false;

private:
    int fd = -1;
};

// Something that is not a regular file, made at path: false when this system does not let us make it
// (a device node needs root, in a container that allows it).
using MakeNode = std::function<bool(const juce::File& path)>;

inline bool makeFifo(const juce::File& path)
{
    return ::mkfifo(path.getFullPathName().toRawUTF8(), 0600) == 0;
}

// A scratch character device with the numbers of /dev/null, made in the test's own folder.
inline bool makeDevice(const juce::File& path)
{
    return ::mknod(path.getFullPathName().toRawUTF8(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

inline bool makeSocket(const juce::File& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.getFullPathName().toStdString();
    if (fd < 0 || name.size() >= sizeof address.sun_path)
        return false;
    name.copy(address.sun_path, name.size());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the socket's name stays in the folder
    return bound;
}

inline bool makeFolder(const juce::File& path)
{
    return path.createDirectory().wasOk();
}

// Tells whether anything opened the node watched since the watch began.
class OpenWatch
{
public:
    explicit OpenWatch(const juce::File& node) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching = fd >= 0 && ::inotify_add_watch(fd, node.getFullPathName().toRawUTF8(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool opened() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(fd, events, sizeof events) > 0;
    }

    bool watching = false;

private:
    int fd = -1;
};

// A small library document: two presets, one old name.
inline const char* kTinyLibrary = R"({"def": {"filter": {"cutoff": 2000, "res": 0.15}, "mono": false},
  "aliases": {"Old Pad": "Warm Pad"},
  "banks": [{"name": "Keys", "color": "#123456", "presets": [
      {"name": "First", "ref": "first ref", "filter": {"cutoff": 900}},
      {"name": "Warm Pad", "ref": "pad ref", "filter": {"cutoff": 1500}}]}]})";
