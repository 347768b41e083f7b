#include "userdata/UserFileIo.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvex
{
namespace
{
// Linux gives up on a path after 40 symbolic links (MAXSYMLINKS); so do we.
constexpr int kMaxLinkHops = 40;
// The letters mkostemp puts in place of XXXXXX.
constexpr const char* kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTemporaryLetterCount = 6;
// A cleaner may take the lock of a temporary file in the moment between its creation and its
// writer's lock; the writer then starts again under another name.
constexpr int kTemporaryAttempts = 4;

struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int openedFd) : fd(openedFd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

const char* nativePath(const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}

// Writes all size bytes or reports why not: a full disk or a file-size limit shows up here as a short
// write followed by an error, which is exactly what must not pass unnoticed.
bool writeAll(int fd, const void* data, size_t size)
{
    auto* next = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        size -= (size_t) written;
    }
    return true;
}

bool hasSize(int fd, size_t size)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && (std::uintmax_t) info.st_size == (std::uintmax_t) size;
}

std::string temporaryPrefixFor(const juce::File& target)
{
    return "." + target.getFileName().toStdString() + ".";
}

enum class Lock
{
    taken,
    busy,        // another open file (a live writer, or a cleaner) holds it
    unsupported, // the file system keeps no such locks: nobody can take it
};

// An open-file-description lock over the whole file: it lasts while the open file does, even across
// copies of its descriptor, and the system releases it when its holder dies.
Lock lockWholeFile(int fd, short type)
{
    struct flock range
    {
    };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
        return Lock::taken;
    return errno == EAGAIN || errno == EACCES ? Lock::busy : Lock::unsupported;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates a temporary file beside target and locks it for as long as fd stays open, or returns -1.
int createLockedTemporary(const juce::File& target, std::string& path)
{
    const std::string pattern = target.getParentDirectory().getFullPathName().toStdString() + "/" +
                                temporaryPrefixFor(target) + std::string(kTemporaryLetterCount, 'X');
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt)
    {
        path = pattern;
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        const Lock lock = lockWholeFile(fd, F_WRLCK);
        struct stat opened, named;
        // Still ours under that name: a cleaner that got in first has removed it by now.
        if (lock != Lock::busy && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            sameFile(opened, named))
            return fd;
        ::close(fd);
    }
    return -1;
}

bool isTemporaryName(const std::string& name, const std::string& prefix)
{
    return name.size() == prefix.size() + kTemporaryLetterCount && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of(kTemporaryLetters, prefix.size()) == std::string::npos;
}

void removeIfStale(const std::string& path)
{
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || ! S_ISREG(named.st_mode))
        return;
    // Read-only, so that a temporary file of a read-only memory file can be removed too; a read lock
    // conflicts with the writer's lock all the same.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened;
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || ! sameFile(opened, named) ||
        lockWholeFile(file.fd, F_RDLCK) != Lock::taken)
        return;
    // No writer can rename or remove it while we hold its lock; what matters is that the name still
    // names the file whose lock we hold.
    if (::lstat(path.c_str(), &named) == 0 && sameFile(opened, named))
        ::unlink(path.c_str());
}

// Without this the rename may still be only in memory when the power goes, and the folder comes back
// with the old file (or, on some file systems, with an empty one).
bool syncFolder(const juce::File& folder)
{
    const Descriptor dir(::open(nativePath(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return false;
    // A file system that cannot flush folders says EINVAL; there is nothing more to do on it.
    return ::fsync(dir.fd) == 0 || errno == EINVAL;
}
} // namespace

FileBytes readFileBounded(const juce::File& file, size_t maxBytes)
{
    FileBytes result;
    const auto kindOf = [maxBytes](const struct stat& info)
    {
        if (! S_ISREG(info.st_mode))
            return FileBytes::Status::notAFile;
        return (std::uintmax_t) info.st_size > maxBytes ? FileBytes::Status::tooLarge : FileBytes::Status::read;
    };
    // Nothing at the path, a link to nothing, or a regular file standing where a folder on the way
    // should be: there is nothing to read.
    const auto statusAfterFailure = []
    { return errno == ENOENT || errno == ENOTDIR ? FileBytes::Status::missing : FileBytes::Status::failed; };

    struct stat info;
    if (::stat(nativePath(file), &info) != 0)
    {
        result.status = statusAfterFailure();
        return result;
    }
    result.status = kindOf(info);
    if (result.status != FileBytes::Status::read)
        return result;

    // O_NONBLOCK makes opening a FIFO swapped in since return at once instead of waiting for a writer.
    const Descriptor in(::open(nativePath(file), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.fd < 0)
    {
        result.status = statusAfterFailure();
        return result;
    }
    result.status = ::fstat(in.fd, &info) == 0 ? kindOf(info) : FileBytes::Status::failed;
    if (result.status != FileBytes::Status::read)
        return result;

    // Read to the end rather than st_size bytes: a file that grows meanwhile is still held to the limit.
    juce::MemoryBlock bytes;
    // Small enough for the stack of any thread a host constructs plug-ins on.
    char chunk[16384];
    for (;;)
    {
        const ssize_t got = ::read(in.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            result.status = FileBytes::Status::failed;
            return result;
        }
        if (got == 0)
            break;
        if (bytes.getSize() + (size_t) got > maxBytes)
        {
            result.status = FileBytes::Status::tooLarge;
            return result;
        }
        bytes.append(chunk, (size_t) got);
    }
    result.bytes = std::move(bytes);
    return result;
}

juce::File writeTargetOf(const juce::File& path)
{
    juce::File current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop)
    {
        struct stat info;
        if (::lstat(nativePath(current), &info) != 0 || ! S_ISLNK(info.st_mode))
            return current;

        char link[PATH_MAX];
        const ssize_t length = ::readlink(nativePath(current), link, sizeof link);
        if (length < 0 || (size_t) length >= sizeof link)
            return {};
        // A relative link is relative to the real folder that holds it, whatever links led there.
        char folder[PATH_MAX];
        if (::realpath(nativePath(current.getParentDirectory()), folder) == nullptr)
            return {};
        current = juce::File(juce::String::fromUTF8(folder)).getChildFile(juce::String::fromUTF8(link, (int) length));
    }
    return {};
}

bool writeFileDurably(const juce::File& file, const void* data, size_t size)
{
    const juce::File target = writeTargetOf(file);
    if (target == juce::File())
        return false;
    const juce::File folder = target.getParentDirectory();

    struct stat old;
    const mode_t mode = ::stat(nativePath(target), &old) == 0 ? (old.st_mode & 07777) : 0644;

    // Hidden and unique, so that no reader mistakes it for the file and two writers never share one.
    std::string temporary;
    const int fd = createLockedTemporary(target, temporary);
    if (fd < 0)
        return false;

    bool complete = ::fchmod(fd, mode) == 0 && writeAll(fd, data, size) && ::fsync(fd) == 0 && hasSize(fd, size);
    // Some file systems report a failed write-back only when the file is closed. Closing a copy of the
    // descriptor reports it while fd keeps the temporary file locked until it is renamed.
    const int copy = ::dup(fd);
    complete = copy >= 0 && ::close(copy) == 0 && complete;
    if (! complete || ::rename(temporary.c_str(), nativePath(target)) != 0)
    {
        ::unlink(temporary.c_str());
        ::close(fd);
        return false;
    }
    ::close(fd);
    return syncFolder(folder);
}

void removeStaleTemporaries(const juce::File& file)
{
    const std::string prefix = temporaryPrefixFor(file);
    const std::string folder = file.getParentDirectory().getFullPathName().toStdString();
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            if (isTemporaryName(entry->d_name, prefix))
                found.push_back(folder + "/" + entry->d_name);
        ::closedir(dir);
    }
    for (const auto& path : found)
        removeIfStale(path);
}
} // namespace tarvex
