#include "userdata/UserFileIo.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex
{
namespace
{
// Linux gives up on a path after 40 symbolic links (MAXSYMLINKS); so do we.
constexpr int kMaxLinkHops = 40;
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
    std::string temporary = folder.getChildFile("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    bool complete = ::fchmod(fd, mode) == 0 && writeAll(fd, data, size) && ::fsync(fd) == 0 && hasSize(fd, size);
    // Some file systems report a failed write-back only when the file is closed.
    complete = ::close(fd) == 0 && complete;
    if (! complete || ::rename(temporary.c_str(), nativePath(target)) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return syncFolder(folder);
}
} // namespace tarvex
