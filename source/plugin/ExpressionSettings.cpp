/*
 * Keeps the per-key pressure switch and the two MPE zones, and converts them between plain fields,
 * one packed word that a single atomic can hand between threads, a juce::var, and the view an
 * engine needs. New channel counts, from a MIDI configuration message or a var, pass through a
 * JUCE zone layout, which shrinks one zone when the other needs its channels. Edits made by MIDI
 * messages report whether anything changed, and the block routing acts on that.
 */
#include "plugin/ExpressionSettings.h"

#include <cmath>

namespace
{
constexpr int kMaxBend = 96;

// Bits of the packed word: per-key pressure, MPE, then each zone's channels (4 bits) and ranges
// (7 bits each).
constexpr int kLowerShift = 2, kUpperShift = 20;

// A zone takes 18 bits: 3 channels with bends of 48 and 2 give 3 + 48 * 16 + 2 * 2048 = 4867.
std::uint64_t packZone(const ExpressionSettings::Zone& z)
{
    return (std::uint64_t)(z.channels & 0xF) | (std::uint64_t)(z.noteBend & 0x7F) << 4 |
           (std::uint64_t)(z.managerBend & 0x7F) << 11;
}

// The masks also drop the upper zone's bits, still present when the lower zone is read. Seven bits
// can hold 127, so the bends are limited again.
ExpressionSettings::Zone unpackZone(std::uint64_t bits)
{
    ExpressionSettings::Zone z;
    z.channels = (int) (bits & 0xF);
    z.noteBend = std::min((int) (bits >> 4 & 0x7F), kMaxBend);
    z.managerBend = std::min((int) (bits >> 11 & 0x7F), kMaxBend);
    return z;
}

juce::var zoneVar(const ExpressionSettings::Zone& z)
{
    // The var shares ownership of this reference-counted object, so nothing deletes it by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty("channels", z.channels);
    object->setProperty("bend", z.noteBend);
    object->setProperty("managerBend", z.managerBend);
    return juce::var(object);
}

// A number within lo..hi, or `current` for anything else (text, null, not finite).
int boundedNumber(const juce::var& v, int lo, int hi, int current)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return current;
    const double d = (double) v;
    // Limited while still a double, so that a huge number becomes hi instead of overflowing the
    // integer.
    return std::isfinite(d) ? (int) std::lround(juce::jlimit((double) lo, (double) hi, d)) : current;
}

ExpressionSettings::Zone zoneFrom(const juce::var& v, ExpressionSettings::Zone z)
{
    if (v.getDynamicObject() == nullptr)
        return z;
    // A missing key reads as a void var, which leaves that field as it was.
    z.channels = boundedNumber(v["channels"], 0, 15, z.channels);
    z.noteBend = boundedNumber(v["bend"], 0, kMaxBend, z.noteBend);
    z.managerBend = boundedNumber(v["managerBend"], 0, kMaxBend, z.managerBend);
    return z;
}

// Bit n stands for channel n + 1: three members give 0x000E (channels 2 to 4) in the lower zone,
// 0x7000 (13 to 15) in the upper.
std::uint16_t memberMask(const ExpressionSettings::Zone& z, bool upper)
{
    std::uint16_t mask = 0;
    for (int i = 0; i < z.channels; ++i)
        mask |= (std::uint16_t)(1u << (upper ? 14 - i : 1 + i)); // channels 15 down, or 2 up
    return mask;
}
} // namespace

// Manager channels count as part of their zone. With 5 lower and 4 upper members, channels 1 to 6
// give 1, 12 to 16 give 2, and 7 to 11 give 0.
int ExpressionSettings::zoneOf(int channel) const noexcept
{
    if (! mpe)
        return 0;
    // The lower zone first: with fifteen members it reaches channel 16, which no upper zone then has.
    if (lower.channels > 0 && (channel == 1 || (channel >= 2 && channel <= 1 + lower.channels)))
        return 1;
    if (upper.channels > 0 && (channel == 16 || (channel <= 15 && channel >= 16 - upper.channels)))
        return 2;
    return 0;
}

bool ExpressionSettings::isMemberChannel(int channel) const noexcept
{
    // The range is tested first because a shift by a negative count is undefined.
    return mpe && channel >= 1 && channel <= 16 &&
           (((memberMask(lower, false) | memberMask(upper, true)) >> (channel - 1)) & 1u) != 0;
}

tarvex::Expression ExpressionSettings::forEngine(bool soundB) const noexcept
{
    tarvex::Expression e;
    e.pressurePerKey = pressurePerKey || mpe;
    if (! mpe || (lower.channels == 0 && upper.channels == 0))
        return e;
    // With two zones sound A takes the lower and B the upper; with one, both sounds take that one.
    const bool playsUpper = twoZones() ? soundB : lower.channels == 0;
    const Zone& zone = playsUpper ? upper : lower;
    e.memberChannels = memberMask(zone, playsUpper);
    e.managerChannel = playsUpper ? 16 : 1;
    e.noteBendSemitones = (float) zone.noteBend;
    e.zoneBendSemitones = (float) zone.managerBend;
    return e;
}

juce::MPEZoneLayout ExpressionSettings::layout() const noexcept
{
    return juce::MPEZoneLayout(
        juce::MPEZone(juce::MPEZone::Type::lower, lower.channels, lower.noteBend, lower.managerBend),
        juce::MPEZone(juce::MPEZone::Type::upper, upper.channels, upper.noteBend, upper.managerBend));
}

void ExpressionSettings::take(const juce::MPEZoneLayout& zones) noexcept
{
    // A zone that gave up every channel reads as fewer than none.
    const auto fromZone = [](const juce::MPEZone& z)
    {
        return Zone{juce::jlimit(0, 15, z.numMemberChannels), juce::jlimit(0, kMaxBend, z.perNotePitchbendRange),
                    juce::jlimit(0, kMaxBend, z.masterPitchbendRange)};
    };
    lower = fromZone(zones.getLowerZone());
    upper = fromZone(zones.getUpperZone());
}

// Called without ranges, the JUCE setters put this zone's bends back to 48 and 2 semitones. They
// also take channels from the other zone: 10 lower members set against 7 upper ones leave the
// upper zone 4. A repeated message that alters nothing returns false.
bool ExpressionSettings::configureZone(int managerChannel, int members) noexcept
{
    if ((managerChannel != 1 && managerChannel != 16) || members < 0 || members > 15)
        return false;
    const ExpressionSettings before = *this;
    auto zones = layout();
    if (managerChannel == 1)
        zones.setLowerZone(members);
    else
        zones.setUpperZone(members);
    take(zones);
    return ! (*this == before);
}

bool ExpressionSettings::setBendRange(int channel, int semitones) noexcept
{
    semitones = juce::jlimit(0, kMaxBend, semitones);
    const ExpressionSettings before = *this;
    const auto zones = layout();
    // A member channel sets the note bend of its whole zone. An empty zone has no manager, so
    // channel 16 under a lower zone of 15 members falls through to that zone's note bend.
    if (channel == 1 && lower.channels > 0)
        lower.managerBend = semitones;
    else if (channel == 16 && upper.channels > 0)
        upper.managerBend = semitones;
    else if (zones.getLowerZone().isUsingChannelAsMemberChannel(channel) && lower.channels > 0)
        lower.noteBend = semitones;
    else if (zones.getUpperZone().isUsingChannelAsMemberChannel(channel) && upper.channels > 0)
        upper.noteBend = semitones;
    return ! (*this == before);
}

void ExpressionSettings::setZones(int lowerChannels, int upperChannels) noexcept
{
    auto zones = layout();
    // The ranges are passed along because the setter's defaults would replace them. The upper zone
    // is set last and so wins an overlap: 10 and 8 become 6 and 8.
    zones.setLowerZone(juce::jlimit(0, 15, lowerChannels), lower.noteBend, lower.managerBend);
    zones.setUpperZone(juce::jlimit(0, 15, upperChannels), upper.noteBend, upper.managerBend);
    take(zones);
}

std::uint64_t ExpressionSettings::pack() const noexcept
{
    // The lower zone fills bits 2 to 19 and the upper 20 to 37, hence the 64-bit word.
    return (pressurePerKey ? 1u : 0u) | (mpe ? 2u : 0u) | packZone(lower) << kLowerShift |
           packZone(upper) << kUpperShift;
}

ExpressionSettings ExpressionSettings::unpack(std::uint64_t word) noexcept
{
    ExpressionSettings s;
    s.pressurePerKey = (word & 1u) != 0;
    s.mpe = (word & 2u) != 0;
    s.lower = unpackZone(word >> kLowerShift);
    s.upper = unpackZone(word >> kUpperShift);
    return s;
}

juce::var ExpressionSettings::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("polyAt", pressurePerKey);
    object->setProperty("mpe", mpe);
    object->setProperty("lower", zoneVar(lower));
    object->setProperty("upper", zoneVar(upper));
    return juce::var(object);
}

ExpressionSettings ExpressionSettings::fromVar(const juce::var& object, ExpressionSettings current)
{
    if (object.getDynamicObject() == nullptr)
        return current;
    if (const juce::var& polyAt = object["polyAt"]; polyAt.isBool())
        current.pressurePerKey = (bool) polyAt;
    if (const juce::var& mpe = object["mpe"]; mpe.isBool())
        current.mpe = (bool) mpe;
    const Zone lower = zoneFrom(object["lower"], current.lower), upper = zoneFrom(object["upper"], current.upper);
    // Bends go in first, as setZones reads them from the settings it changes; the channel counts
    // are left for it to settle.
    current.lower.noteBend = lower.noteBend;
    current.lower.managerBend = lower.managerBend;
    current.upper.noteBend = upper.noteBend;
    current.upper.managerBend = upper.managerBend;
    // Zones that would overlap give way as the page's would.
    current.setZones(lower.channels, upper.channels);
    return current;
}
