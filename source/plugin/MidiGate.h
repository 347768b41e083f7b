#pragma once

#include "sound/MidiNumbers.h"

#include <cstdint>

namespace tarvex
{
/** The one check every MIDI event passes where it enters the processor, from the host and from the
    front panel alike: only channel messages with a status byte, exactly as many bytes as that
    status asks for and data bytes below 0x80 go on. Everything else is dropped before it can reach
    the router, the engines or the arpeggiator: system exclusive, meta events (status 0xFF in a
    host's buffer), the other system messages (nothing here plays them), running-status fragments,
    truncated messages and data bytes of 0x80 or more, which some plug-in wrappers pass on raw and
    which would otherwise index the 128-entry note and controller tables out of bounds.
    Reads the bytes only: no allocation, no lock. */
inline bool isPlayableMidi(const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 1)
        return false;
    const int status = data[0];
    if (status < midi::kStatusBit || status >= midi::kSystem)
        return false;

    // Program change and channel pressure carry one data byte, the others two.
    const int kind = status & midi::kStatusKindMask;
    const int length = kind == midi::kProgramChange || kind == midi::kChannelPressure ? 2 : 3;
    if (numBytes != length)
        return false;
    for (int i = 1; i < length; ++i)
        if (data[i] >= midi::kStatusBit)
            return false;
    return true;
}
} // namespace tarvex
