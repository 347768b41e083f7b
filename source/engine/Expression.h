#pragma once

#include <cstdint>

namespace tarvex
{
/** How the engine takes expression per note, set by the block processor for each stretch it
    renders (Engine::setExpression). The default plays as an engine without it.

    pressurePerKey: polyphonic aftertouch moves only the voices of its key, each with its own
    smoothed pressure (NoteExpression); off, it moves every voice as channel pressure does.

    MPE: the member channels of the zone the engine plays each carry one note's own expression: the
    channel's pitch bend (±noteBendSemitones), channel pressure and controller 74 (timbre) act on
    the notes of that channel only. Every other channel (the zone's manager, channels outside the
    zone) acts on every note, as without MPE, its bend spanning ±zoneBendSemitones; a note's own
    bend adds to it. Without member channels the engine plays as without MPE. */
struct Expression
{
    bool pressurePerKey = false;
    std::uint16_t memberChannels = 0; // bit c − 1: channel c is a member channel
    int managerChannel = 0;           // the zone's manager channel (1 or 16), 0 without MPE
    float noteBendSemitones = 48.0f;  // a member channel's bend range
    float zoneBendSemitones = 2.0f;   // the range of every other channel's bend

    bool operator==(const Expression&) const = default;

    bool isMember(int channel) const noexcept
    {
        return channel >= 1 && channel <= 16 && ((memberChannels >> (channel - 1)) & 1u) != 0;
    }

    /** Whether the same note on these two channels is one key: on a member channel a note is its
        channel's own; all other channels are one keyboard, on which the channel does not count. */
    bool oneKey(int channelA, int channelB) const noexcept
    {
        return channelA == channelB || (! isMember(channelA) && ! isMember(channelB));
    }
};
} // namespace tarvex
