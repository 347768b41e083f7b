#pragma once

#include <cstdint>

namespace tarvex
{
/** The numbers of the MIDI messages the instrument reads and writes: status kinds, controllers and
    registered parameters. A status kind is the upper nibble of a channel message's status byte
    (channel 1..16 adds 0..15). Constants only. */
namespace midi
{
/** Set in every status byte, clear in every data byte. */
constexpr std::uint8_t kStatusBit = 0x80;

// Status kinds; kSystem and above are system messages.
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kKeyPressure = 0xA0; // polyphonic aftertouch
constexpr std::uint8_t kController = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kSystem = 0xF0;
constexpr std::uint8_t kStatusKindMask = 0xF0;
constexpr std::uint8_t kChannelMask = 0x0F;

// Controllers.
constexpr int kBankSelect = 0;
constexpr int kModWheel = 1;
constexpr int kDataEntry = 6;
constexpr int kBankSelectFine = 32;
constexpr int kDataEntryFine = 38;
constexpr int kSustainPedal = 64;
constexpr int kTimbre = 74; // a member channel's third dimension of expression
// 98..101 select a parameter: non-registered fine and coarse, then registered fine and coarse.
constexpr int kNonRegisteredFine = 98;
constexpr int kRegisteredCoarse = 101;
constexpr int kAllSoundOff = 120; // the first of the channel mode messages 120..127
constexpr int kAllNotesOff = 123;

/** A sustain pedal value at or above this holds the keys. */
constexpr int kPedalDown = 64;
constexpr int kMaxValue = 127;

// Registered parameters.
constexpr int kPitchBendRange = 0;
constexpr int kZoneConfiguration = 6; // the expression-per-note layout message

/** A pitch wheel at rest; the 14-bit wheel runs 0..16383. */
constexpr int kPitchWheelCentre = 8192;
} // namespace midi
} // namespace tarvex
