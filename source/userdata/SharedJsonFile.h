#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tarvex
{
/** The outcome of changing a shared file. */
struct FileSave
{
    bool written = false; // the new content is durably in place
    juce::File keptAside; // where an unreadable file that stood at the path now is; none when there was none
};

/** Changes a JSON file that every instance on the machine shares (the memories, the MIDI map), so
    that no instance loses what another wrote and no player loses a file they edited by hand.

    Under an exclusive lock the file is read again, change is given what it holds (void when it is
    missing or cannot be read) and returns the new content, which writeJsonFile puts in place
    durably. The lock is a file beside the shared one, "." + name + ".lock", readable only by its
    owner, held with open-file-description locks (a turnstile, so that instances take turns) that also
    separate two instances living in one process and are released by the system when a process
    dies; a save waits at most three seconds for it, then writes regardless, since a stuck instance
    must not cost the player a sound.

    Only a regular file is ever replaced or moved. A regular file at the path that cannot be read
    (not JSON, invalid bytes, larger than the read limit) or whose content `readable` rejects is
    never overwritten: it is renamed to name + ".unreadable-YYYYMMDD-HHMMSS" beside the new file
    first, and renamed back when the write then fails. An empty file holds nothing to keep. The save
    fails, moving and writing nothing, when the path (or the end of its symbolic links) is a folder,
    FIFO, device or socket, when a link leads to a file that cannot be read (it lives where the player
    put it and may be something else's: a link is written through only to a missing, empty or
    readable file), and when the system does not let us read the file at all (no permission, no free
    descriptor, an I/O error). The folder is created when missing; temporary files that earlier saves
    left when their program died are removed (removeStaleTemporaries).

    Safe to call from several threads; change runs under the lock and must not call this again. */
FileSave updateSharedJsonFile(const juce::File& file, const std::function<bool(const juce::var&)>& readable,
                              const std::function<juce::var(const juce::var& onDisk)>& change);
} // namespace tarvex
