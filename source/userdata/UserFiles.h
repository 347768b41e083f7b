#pragma once

#include "userdata/UntrustedJson.h"

#include <juce_core/juce_core.h>

namespace tarvex
{
/** The folder that holds the memories and the MIDI map, shared by every instance on the machine.
    On Linux `$XDG_CONFIG_HOME/Tarvexia` (an unset, empty or relative variable means `~/.config`);
    elsewhere `<user application data directory>/Application Support/Tarvexia`. Looked up on every
    call, so a changed environment takes effect at the next read or write. */
juce::File userDataFolder();

/** Parses JSON bytes with `juce::JSON::parse`, refusing what that parser must not see: bytes that are
    not UTF-8 and texts nested deeper than kMaxJsonDepth give void. A leading UTF-8 byte-order mark
    is skipped and the text ends at the first NUL byte. Never reads outside data[0..size). */
juce::var parseJsonBytes(const void* data, size_t size);

/** A JSON value as an int the way `(int) var` reads it (numbers truncate, text is read as a leading
    number, true is 1, anything else 0), but saturated to the int range instead of overflowing. */
int jsonInt(const juce::var& value);

/** Reads a JSON file through parseJsonBytes and readFileBounded: a missing file, anything that is not
    a regular file, a file over kMaxUserFileBytes or unreadable bytes give void, without blocking. */
juce::var readJsonFile(const juce::File& file);

/** Writes value as JUCE's multi-line JSON (UTF-8, no byte-order mark, every line ending in CR LF)
    through writeFileDurably. The folder must exist: a link is never followed into a folder that
    this would have to create. Returns whether the new text is durably in place; on failure the old
    file is untouched. */
bool writeJsonFile(const juce::File& file, const juce::var& value);
} // namespace tarvex
