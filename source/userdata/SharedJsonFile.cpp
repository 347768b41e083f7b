#include "userdata/SharedJsonFile.h"

#include "userdata/UserFileIo.h"
#include "userdata/UserFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex
{
namespace
{
constexpr int kLockWaitMs = 3000;
constexpr int kLockPollMs = 5;

// The file locks separate descriptors even within one process, but on network file systems they may
// fall back to per-process record locks; instances in one host then still take turns through this.
std::mutex& processWideSaveMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The lock file lives in the player's own folder and only they may open it: nobody else can hold it
// and stall their saves. Two byte locks of that file (open-file-description locks, which also
// separate two descriptors of one process) make a turnstile: a save first takes the gate, then the
// lock, and lets the gate go. An instance that saves again at once meets the gate held by the one
// waiting for the lock, so instances take turns instead of the quickest one starving the others.
class FolderLock
{
public:
    FolderLock(const juce::File& lockFile, int waitMs)
    {
        // Something other than a file at the lock's name is not opened (a device could act on it): the
        // save goes ahead without the lock, as after a wait that ran out.
        const char* path = lockFile.getFullPathName().toRawUTF8();
        struct stat info;
        if (::lstat(path, &info) == 0 && ! S_ISREG(info.st_mode))
            return;
        fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0)
            return;
        if (::fstat(fd, &info) != 0 || ! S_ISREG(info.st_mode))
        {
            ::close(fd);
            fd = -1;
            return;
        }
        const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs;
        if (! take(kGate, giveUpAt))
            return;
        take(kLock, giveUpAt);
        setByteLock(kGate, F_UNLCK);
    }

    // Closing the descriptor releases the lock; the file stays for the next save.
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }

    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    static constexpr off_t kGate = 0, kLock = 1;

    bool setByteLock(off_t byte, short type)
    {
        struct flock range
        {
        };
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = byte;
        range.l_len = 1;
        return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
    }

    bool take(off_t byte, juce::uint32 giveUpAt)
    {
        while (! setByteLock(byte, F_WRLCK))
        {
            if ((errno != EAGAIN && errno != EACCES && errno != EINTR) ||
                juce::Time::getMillisecondCounter() >= giveUpAt)
                return false;
            juce::Thread::sleep(kLockPollMs);
        }
        return true;
    }

    int fd = -1;
};

bool isThere(const juce::File& file)
{
    struct stat info;
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
}

// A regular file itself, not a link to one.
bool isRegularFile(const juce::File& file)
{
    struct stat info;
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

// A free dated name beside file, in local time so that the player recognises when it happened.
juce::File asideNameFor(const juce::File& file)
{
    const juce::String stem =
        file.getFileName() + ".unreadable-" + juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");
    juce::File aside = file.getSiblingFile(stem);
    for (int n = 2; isThere(aside); ++n)
        aside = file.getSiblingFile(stem + "-" + juce::String(n));
    return aside;
}

bool renameFile(const juce::File& from, const juce::File& to)
{
    return ::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

FileSave updateSharedJsonFile(const juce::File& file, const std::function<bool(const juce::var&)>& readable,
                              const std::function<juce::var(const juce::var& onDisk)>& change)
{
    FileSave save;
    const juce::File folder = file.getParentDirectory();
    if (! folder.createDirectory().wasOk())
        return save;

    const std::lock_guard<std::mutex> inProcess(processWideSaveMutex());
    const FolderLock acrossProcesses(folder.getChildFile("." + file.getFileName() + ".lock"), kLockWaitMs);

    // Through a symbolic link to where the file really is, so that the link stays.
    const juce::File target = writeTargetOf(file);
    if (target == juce::File())
        return save;
    removeStaleTemporaries(target);

    // What could not be looked at may hold anything, and only a regular file is ever replaced or
    // moved: a folder, FIFO, device or socket (at the path or at the end of its links) stays as it is.
    const FileBytes found = readFileBounded(target);
    if (found.status == FileBytes::Status::failed || found.status == FileBytes::Status::notAFile)
        return save;
    juce::var onDisk;
    bool unreadable = found.status == FileBytes::Status::tooLarge;
    if (found.status == FileBytes::Status::read && found.bytes.getSize() > 0)
    {
        onDisk = parseJsonBytes(found.bytes.getData(), found.bytes.getSize());
        unreadable = ! readable(onDisk);
        if (unreadable)
            onDisk = juce::var();
    }

    if (unreadable)
    {
        // A file a link leads to lives where the player put it, maybe as something that is not ours at
        // all: it is neither moved nor overwritten. Only a file standing at our own name is kept aside.
        if (target != file || ! isRegularFile(target))
            return save;
        const juce::File aside = asideNameFor(target);
        if (! renameFile(target, aside))
            return save;
        save.keptAside = aside;
    }

    save.written = writeJsonFile(target, change(onDisk));
    if (! save.written && save.keptAside != juce::File() && renameFile(save.keptAside, target))
        save.keptAside = juce::File();
    return save;
}
} // namespace tarvex
