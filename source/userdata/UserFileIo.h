#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tarvex
{
/** Largest user file we read. Ten memories take about 30 KB and a full MIDI map about 3 KB; a file
    far beyond that is not ours, and reading it whole could exhaust the host's memory. */
constexpr size_t kMaxUserFileBytes = 4u << 20;

/** What a bounded read found at a path. */
struct FileBytes
{
    enum class Status
    {
        missing,  // nothing at the path (or a symbolic link to nothing)
        read,     // a regular file within the limit: bytes holds all of it
        tooLarge, // a regular file beyond the limit
        notAFile, // a folder, FIFO, device or socket: never opened
        failed,   // the system would not let us look (no permission, no free descriptor, an I/O error)
    };
    Status status = Status::missing;
    juce::MemoryBlock bytes;
};

/** Reads a whole regular file of at most maxBytes. Symbolic links are followed. What is not a regular
    file is never opened: opening a device can act on it (a watchdog arms, a tape rewinds) and opening
    a FIFO can stall the caller. The type is checked again on the open descriptor, which is opened
    without blocking, so that a FIFO or device swapped in meanwhile is refused as well. */
FileBytes readFileBounded(const juce::File& file, size_t maxBytes = kMaxUserFileBytes);

/** The file a write to path lands on: path itself, or the end of its chain of symbolic links, so that
    a player who keeps the file elsewhere and links it here keeps the link. A link to nothing gives
    the missing file it names. A loop, or a chain longer than the system allows, gives no file. */
juce::File writeTargetOf(const juce::File& path);

/** Replaces the content of file with size bytes so that a crash, a full disk or a file-size limit
    leaves either the old content or the new one, never a mixture: the bytes go to a temporary file
    beside the target through a checked write loop, are flushed to the device and their size checked,
    then the temporary file is renamed over the target and the folder flushed so that the rename
    itself survives a power cut. A symbolic link at file is kept and the file it points to replaced
    (writeTargetOf). An existing file keeps its permission bits; a new one gets rw-r--r--. The folder
    must exist. Returns true only when the new content is durably in place; on false the old file is
    unchanged, except after a failed flush of the folder, when the new content is in place but might
    not survive a power cut.

    The temporary file is "." + name + "." and six letters or digits, and its writer holds an
    open-file-description lock on it from the moment it exists until it has been renamed or removed,
    so that removeStaleTemporaries can tell it from one a crash left behind. */
bool writeFileDurably(const juce::File& file, const void* data, size_t size);

/** Removes the temporary files that writes of file left when their program died half-way: regular
    files named as writeFileDurably names them, beside file, that no writer holds locked any more.
    The lock, not an age, tells: it is released by the system when the writer dies, whatever machine
    or process it ran in, and is held for as long as a live writer takes, however slow its disk. A
    file is only removed while this call holds its lock, so a writer never loses the file it writes. */
void removeStaleTemporaries(const juce::File& file);
} // namespace tarvex
