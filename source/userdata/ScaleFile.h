#pragma once

#include "engine/KeyPitches.h"

#include <string>
#include <string_view>

namespace tarvex
{
/** A Scala scale (.scl) and its optional keyboard mapping (.kbm), read from their texts into the
    pitch of every MIDI key, or refused with one line that says why.

    The scale: "!" lines are comments wherever they stand; the first other line is the description
    (it may be empty), the next holds the note count (0..1024), then one line per note, each either
    cents (a number with a ".", negative allowed) or a ratio ("n/d" or a bare integer n, both
    positive); whatever follows the value on its line is ignored, as are blank lines after the
    description. The last note is the period, whatever it is (2/1, 3/1, 1900.0 …). A count of 0 is
    the unison alone with a period of 1/1: every mapped key plays the reference frequency.

    The mapping: after its comments come the map size, the first and last MIDI notes to tune, the
    middle note (where mapping entry 0 lies), the reference note, its frequency in Hz and the degree
    that serves as the formal octave, then up to map-size entries (a degree, or "x" for a key left
    out; entries missing at the end are left out too). Keys outside first..last do not sound. Keys
    past the mapping repeat it, each repeat one formal octave higher; formal octave degree 0 means
    the scale's period. Map size 0 is the linear mapping: key middle + n plays degree n and the
    scale's period repeats (the formal octave degree is not used). A mapping entry past the scale's
    last note lies as many periods up as it wraps. The reference note must map onto a degree, even
    when it lies outside first..last, since it anchors every other key.

    Without a mapping: map size 0, keys 0..127, middle note 60, reference note 69 at 440 Hz, so a
    twelve-note scale of 100-cent steps gives equal temperament exactly.

    A key whose pitch falls outside 1 Hz..20 kHz does not sound; a scale where no key sounds is
    refused. Refused as well: a text over 64 KiB or holding a NUL byte, a count over 1024, a value
    that is not a number (a ratio's terms have at most 18 digits), a ratio that is not positive, a
    note beyond ±100000 cents, a missing line, more note or mapping lines than counted, a MIDI note
    outside 0..127, a frequency outside 1 Hz..20 kHz, a mapping entry over 99999, a formal octave
    degree beyond the scale's notes, an unmapped reference note.

    Pure: no files, no GUI; it allocates, so it runs off the audio thread. */
struct ScaleReading
{
    /** The pitch of every key; equal temperament when refused. */
    KeyPitches pitches = KeyPitches::equalTemperament();
    /** The scale's description line, blanks trimmed (may be empty). */
    std::string description;
    /** Why the texts were refused, one line such as "Scale refused: line 7 is not a ratio or cents";
        empty when they were read. */
    std::string error;

    bool ok() const noexcept { return error.empty(); }
};

constexpr size_t kMaxScaleTextBytes = 64 * 1024;
constexpr int kMaxScaleNotes = 1024;

/** Reads a scale and its mapping (an empty kbm = the default mapping above). */
ScaleReading readScale(std::string_view scl, std::string_view kbm = {});

} // namespace tarvex
