// First half of the audio block: the host's and the front panel's MIDI become one stream, whose
// malformed and system messages are dropped, MIDI learn, split learn, bank select and program
// change are captured, and notes are routed to sound A and sound B by layer mode, split point,
// transpose and sound B's octave.
#include "plugin/BlockProcessor.h"

#include "plugin/MidiGate.h"
#include "sound/MidiNumbers.h"
#include "userdata/MidiMap.h"

#include <algorithm>

namespace midi = tarvex::midi;

namespace
{
constexpr std::uint8_t kToA = 1;
constexpr std::uint8_t kToB = 2;
constexpr std::uint8_t kNowhere = 4; // struck, but transposed out of range: its note-off ends nothing

// A note-off of note on channel bits channelBits, release velocity 0.
struct NoteOff
{
    std::uint8_t bytes[3];

    NoteOff(int channelBits, std::uint8_t note) : bytes{(std::uint8_t)(midi::kNoteOff | channelBits), note, 0} {}
};
} // namespace

int BlockProcessor::routeSegment(EventCursor& c, int start, int numSamples, const BlockSettings& settings, bool mayPlay,
                                 int& end) noexcept
{
    midiA.clear();
    midiB.clear();
    end = numSamples;
    int routedHere = 0;

    // Merge in sample order without copying into the host's buffer (whose capacity is not ours):
    // at equal positions the host's events come first, as if the panel's were added after them.
    for (;;)
    {
        // Panel events outside the block are dropped; the host's keep whatever position it gave.
        while (c.panel != c.panelEnd && ((*c.panel).samplePosition < 0 || (*c.panel).samplePosition >= numSamples))
            ++c.panel;

        const bool haveHost = c.host != c.hostEnd;
        const bool havePanel = c.panel != c.panelEnd;
        if (! haveHost && ! havePanel)
            return -1;

        const bool takeHost = haveHost && (! havePanel || (*c.host).samplePosition <= (*c.panel).samplePosition);
        const auto event = takeHost ? *c.host : *c.panel;
        if (takeHost)
            ++c.host;
        else
            ++c.panel;

        if (! tarvex::isPlayableMidi(event.data, event.numBytes))
            continue;
        if (++c.routed > kMaxEventsPerBlock)
        {
            // The rest of a flood: the buffers on the way to the engines hold no more.
            c.host = c.hostEnd;
            c.panel = c.panelEnd;
            return -1;
        }

        const int program = routeEvent(event.data, event.numBytes, std::max(0, event.samplePosition - start), settings);
        if (program == -1 || program == kZonesChange)
            ++routedHere; // a zone change's controller is passed on too
        if (program == -1)
            continue;

        // The preset (or the zones) play from the change's sample; events already routed here keep
        // theirs, so the segment holds at least one sample when it has any. A change past the
        // block's end is taken at its last sample, as other events are.
        int at = juce::jlimit(start, numSamples - 1, event.samplePosition);
        if (at == start && routedHere > 0)
            ++at;
        if (! mayPlay || at >= numSamples)
        {
            // Zones change at once; a preset plays from the next block.
            if (program == kZonesChange)
                expression = nextExpression;
            else
                c.lateProgram = program;
            continue;
        }
        end = at;
        return program;
    }
}

int BlockProcessor::routeEvent(const std::uint8_t* data, int numBytes, int s, const BlockSettings& settings) noexcept
{
    const int status = data[0] & midi::kStatusKindMask;

    if (status == midi::kNoteOn && data[2] > 0)
    {
        if (! catchSplitKey(data[1]))
            routeNoteOn(data, s, settings);
        return -1;
    }
    if (status == midi::kNoteOff || status == midi::kNoteOn)
    {
        routeNoteOff(data, numBytes, s);
        return -1;
    }
    if (status == midi::kController)
        return routeController(data, numBytes, s);
    if (status == midi::kProgramChange)
        return presetAskedFor(data[1], settings);
    if (status == midi::kKeyPressure)
    {
        routeKeyPressure(data, numBytes, s);
        return -1;
    }

    passOn(data, numBytes, s);
    return -1;
}

void BlockProcessor::passOn(const std::uint8_t* data, int numBytes, int s, bool toBoth, const std::uint8_t* forA,
                            const std::uint8_t* forB) noexcept
{
    // Channel messages reach both sounds; with two MPE zones, those of a zone reach its sound only.
    // Channel mode messages (all notes off and the like) always reach both.
    const int channel = (data[0] & midi::kChannelMask) + 1;
    const int zone = expression.twoZones() && ! toBoth ? expression.zoneOf(channel) : 0;
    if (zone != 2)
        midiA.addEvent(forA != nullptr ? forA : data, numBytes, s);
    if (zone != 1)
        midiB.addEvent(forB != nullptr ? forB : data, numBytes, s);
}

bool BlockProcessor::catchSplitKey(int key) noexcept
{
    if (! mailbox.splitLearnArmed.load())
        return false;
    // The key only tells where the split goes; it sounds on neither engine.
    mailbox.splitLearned.exchange(key);
    mailbox.splitLearnArmed.exchange(false);
    return true;
}

int BlockProcessor::routeController(const std::uint8_t* data, int numBytes, int s) noexcept
{
    const int channel = (data[0] & midi::kChannelMask) + 1;
    const int controller = data[1];
    const int value = data[2];

    if (controller == midi::kBankSelect)
    {
        mailbox.bankMsb.exchange(value);
        return -1;
    }
    if (controller == midi::kBankSelectFine)
        return -1;

    if (expression.mpe)
    {
        // Parameter numbers and their data set up zones and bend ranges, and a member channel's
        // controller 74 is its note's timbre: neither is learned or mapped.
        const bool parameterNumber = controller == midi::kDataEntry || controller == midi::kDataEntryFine ||
                                     (controller >= midi::kNonRegisteredFine && controller <= midi::kRegisteredCoarse);
        if (parameterNumber || (controller == midi::kTimbre && expression.isMemberChannel(channel)))
        {
            passOn(data, numBytes, s);
            return readConfiguration(channel, controller, value) ? kZonesChange : -1;
        }
    }

    if (! learnOrMap(controller, value))
        passOn(data, numBytes, s, controller >= midi::kAllSoundOff);
    return -1;
}

bool BlockProcessor::learnOrMap(int controller, int value) noexcept
{
    if (! tarvex::midimap::isLearnable(controller))
        return false;
    if (const int target = mailbox.learnTarget.load(); target >= 0)
    {
        mailbox.ccMap[(size_t) controller].exchange(target + 1);
        mailbox.learnTarget.exchange(-1);
        mailbox.learnDone.exchange(true);
        return true;
    }
    if (const int mapped = mailbox.ccMap[(size_t) controller].load(); mapped > 0)
    {
        const int tuningControl = tuningLearnTarget >= 0 ? mapped - 1 - tuningLearnTarget : -1;
        if (tuningControl >= 0 && tuningControl < (int) TuningSettings::kLearnIds.size())
            moveTranspose(tuningControl, value);
        else
            mailbox.ccPending[(size_t) controller].exchange(value); // the timer moves the parameter
        return true;
    }
    return false;
}

int BlockProcessor::presetAskedFor(int programNumber, const BlockSettings& settings) const noexcept
{
    // Bank × 128 + program; numbers beyond the library change nothing.
    const int program = mailbox.bankMsb.load() * 128 + programNumber;
    const bool playable = factory != nullptr && program < factory->size();
    return settings.programChangeOn && playable ? program : -1;
}

void BlockProcessor::routeKeyPressure(const std::uint8_t* data, int numBytes, int s) noexcept
{
    // A key's pressure reaches the notes it plays, transposed and shifted as they are.
    const int channelBits = data[0] & midi::kChannelMask;
    const int note = data[1];
    const std::uint8_t route = noteRoute[(size_t) channelBits][(size_t) note];
    const std::uint8_t forA[] = {data[0], (route & kToA) != 0 ? noteA[(size_t) channelBits][(size_t) note] : data[1],
                                 data[2]};
    const std::uint8_t forB[] = {data[0], (route & kToB) != 0 ? noteB[(size_t) channelBits][(size_t) note] : data[1],
                                 data[2]};
    passOn(data, numBytes, s, false, forA, forB);
}

void BlockProcessor::moveTranspose(int control, int value) noexcept
{
    changePacked<TuningSettings>(mailbox.tuning, [&](TuningSettings& t) { t.learnedControl(control, value); });
}

void BlockProcessor::routeNoteOn(const std::uint8_t* data, int s, const BlockSettings& settings) noexcept
{
    const int channelBits = data[0] & midi::kChannelMask;
    const int note = data[1];

    // With two MPE zones each plays its own sound; any other note goes where the layer mode says.
    std::uint8_t route = kToA;
    const int zone = expression.twoZones() ? expression.zoneOf(channelBits + 1) : 0;
    if (zone != 0)
        route = zone == 1 ? kToA : kToB;
    else if (settings.layerMode == tarvex::kLayerBoth)
        route = kToA | kToB;
    else if (settings.layerMode == tarvex::kLayerSplit)
        route = note < settings.splitNote ? kToB : kToA;
    // A key struck again before its note-off (two sources, overlapping host notes) may now go
    // elsewhere: its note-off still goes to every sound an earlier strike reached.
    auto& routed = noteRoute[(size_t) channelBits][(size_t) note];
    auto& aNoteOf = noteA[(size_t) channelBits][(size_t) note];
    auto& bNoteOf = noteB[(size_t) channelBits][(size_t) note];
    const std::uint8_t before = routed;

    // The split chose by the physical key; the arpeggiator and the engines get the note that sounds.
    const int sounding = note + TuningSettings::unpack(mailbox.tuning.load(std::memory_order_relaxed)).transpose;
    if (sounding < 0 || sounding > 127)
    {
        routed = before | kNowhere;
        return;
    }
    routed = before | route;

    // Only one note per key and sound is remembered: one still sounding at another pitch (transpose
    // or the octave shift moved) ends here, as a key struck again ends its earlier note.
    if (route & kToA)
    {
        const auto aNote = (std::uint8_t) sounding;
        if ((before & kToA) != 0 && aNoteOf != aNote)
            midiA.addEvent(NoteOff(channelBits, aNoteOf).bytes, 3, s);
        aNoteOf = aNote;
        const std::uint8_t on[] = {data[0], aNote, data[2]};
        midiA.addEvent(on, 3, s);
    }
    if (route & kToB)
    {
        const auto bNote = (std::uint8_t) juce::jlimit(0, 127, sounding + settings.bShiftSemitones);
        if ((before & kToB) != 0 && bNoteOf != bNote)
            midiB.addEvent(NoteOff(channelBits, bNoteOf).bytes, 3, s);
        bNoteOf = bNote;
        const std::uint8_t on[] = {(std::uint8_t)(midi::kNoteOn | channelBits), bNote, data[2]};
        midiB.addEvent(on, 3, s);
    }
}

void BlockProcessor::routeNoteOff(const std::uint8_t* data, int numBytes, int s) noexcept
{
    const int channelBits = data[0] & midi::kChannelMask;
    const int note = data[1];

    // The note-off of a note struck on this channel ends what that strike started. Without one,
    // and off an MPE member channel (whose notes are their channel's own), it ends the key struck on
    // any other channel, as a keyboard on which the channel does not count: the engines end it
    // wherever their own rules say.
    const auto end = [&](int fromChannel, std::uint8_t route)
    {
        // The notes A and B actually play, even when transpose or "bOct" changed while the key was down.
        if (route & kToA)
        {
            const std::uint8_t aNote = noteA[(size_t) fromChannel][(size_t) note];
            if (fromChannel == channelBits && aNote == note)
                midiA.addEvent(data, numBytes, s);
            else
                midiA.addEvent(NoteOff(fromChannel, aNote).bytes, 3, s);
        }
        if (route & kToB)
            midiB.addEvent(NoteOff(fromChannel, noteB[(size_t) fromChannel][(size_t) note]).bytes, 3, s);
        noteRoute[(size_t) fromChannel][(size_t) note] = 0;
    };

    if (const std::uint8_t route = noteRoute[(size_t) channelBits][(size_t) note]; route != 0)
    {
        end(channelBits, route);
        return;
    }
    bool ended = false;
    if (! expression.isMemberChannel(channelBits + 1))
        for (int other = 0; other < 16; ++other)
            if (const std::uint8_t route = noteRoute[(size_t) other][(size_t) note];
                route != 0 && ! expression.isMemberChannel(other + 1))
            {
                end(other, route);
                ended = true;
            }
    if (! ended)
        midiA.addEvent(data, numBytes, s); // never started here (or swallowed by split learn): A may still hold it
}

bool BlockProcessor::readConfiguration(int channel, int controller, int value) noexcept
{
    juce::MidiRPNMessage rpn;
    if (! parameterNumbers.parseControllerMessage(channel, controller, value, rpn) || rpn.isNRPN)
        return false;
    // A value sent with its fine byte first carries the coarse one in its upper seven bits:
    // channels for a configuration message, semitones for a bend range (its cents are not used).
    const int coarse = rpn.is14BitValue ? rpn.value >> 7 : rpn.value;
    const auto change = [&](ExpressionSettings& x)
    {
        if (rpn.parameterNumber == midi::kZoneConfiguration)
            return x.configureZone(rpn.channel, coarse);
        if (rpn.parameterNumber == midi::kPitchBendRange)
            return x.setBendRange(rpn.channel, coarse);
        return false;
    };
    nextExpression = expression;
    if (! change(nextExpression))
        return false;
    // Onto the settings as they now stand, so that a change the page made meanwhile stays.
    std::uint64_t seen = mailbox.expression.load();
    for (;;)
    {
        ExpressionSettings stored = ExpressionSettings::unpack(seen);
        change(stored);
        if (mailbox.expression.compare_exchange_weak(seen, stored.pack()))
            return true;
    }
}
