// First half of the audio block: the host's and the front panel's MIDI become one stream, whose
// malformed and system messages are dropped, MIDI learn, split learn, bank select and program
// change are captured, and notes are routed to sound A and sound B by layer mode, split point and
// sound B's octave.
#include "plugin/BlockProcessor.h"

#include "plugin/MidiGate.h"
#include "userdata/MidiMap.h"

#include <algorithm>

namespace
{
constexpr std::uint8_t kToA = 1;
constexpr std::uint8_t kToB = 2;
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
        if (program < 0)
        {
            ++routedHere;
            continue;
        }

        // The preset plays from the change's sample; events already routed here keep theirs, so the
        // segment holds at least one sample when it has any. A change past the block's end is taken
        // at its last sample, as other events are.
        int at = juce::jlimit(start, numSamples - 1, event.samplePosition);
        if (at == start && routedHere > 0)
            ++at;
        if (! mayPlay || at >= numSamples)
        {
            c.lateProgram = program;
            continue;
        }
        end = at;
        return program;
    }
}

int BlockProcessor::routeEvent(const std::uint8_t* data, int numBytes, int s, const BlockSettings& settings) noexcept
{
    const int status = data[0] & 0xF0;
    const int channelBits = data[0] & 0x0F;

    const auto passToBoth = [&]
    {
        midiA.addEvent(data, numBytes, s);
        midiB.addEvent(data, numBytes, s);
    };

    if (status == 0x90 && data[2] > 0)
    {
        const int note = data[1];

        if (mailbox.splitLearnArmed.load())
        {
            // The key only tells where the split goes; it sounds on neither engine.
            mailbox.splitLearned.exchange(note);
            mailbox.splitLearnArmed.exchange(false);
            return -1;
        }

        std::uint8_t route = kToA;
        if (settings.layerMode == 1)
            route = kToA | kToB;
        else if (settings.layerMode == 2)
            route = note < settings.splitNote ? kToB : kToA;
        // A key struck again before its note-off (two sources, overlapping host notes) may now go
        // elsewhere: its note-off still goes to every sound an earlier strike reached.
        const std::uint8_t before = noteRoute[(size_t) note];
        noteRoute[(size_t) note] = before | route;

        if (route & kToA)
            midiA.addEvent(data, numBytes, s);
        if (route & kToB)
        {
            const auto bNote = (std::uint8_t) juce::jlimit(0, 127, note + settings.bShiftSemitones);
            // Only one B note per key is remembered: one still sounding at another pitch (the
            // octave shift moved) ends here, as a key struck again ends its earlier note.
            if ((before & kToB) != 0 && noteB[(size_t) note] != bNote)
            {
                const std::uint8_t off[] = {(std::uint8_t)(0x80 | channelBits), noteB[(size_t) note], 0};
                midiB.addEvent(off, 3, s);
            }
            noteB[(size_t) note] = bNote;
            const std::uint8_t on[] = {(std::uint8_t)(0x90 | channelBits), bNote, data[2]};
            midiB.addEvent(on, 3, s);
        }
        return -1;
    }

    if (status == 0x80 || status == 0x90)
    {
        const int note = data[1];
        auto route = noteRoute[(size_t) note];
        if (route != 0)
            noteRoute[(size_t) note] = 0;
        else
            route = kToA; // never started here (or swallowed by split learn): A may still hold it

        if (route & kToA)
            midiA.addEvent(data, numBytes, s);
        if (route & kToB)
        {
            // The note B actually plays, even when "bOct" changed while the key was down.
            const std::uint8_t off[] = {(std::uint8_t)(0x80 | channelBits), noteB[(size_t) note], 0};
            midiB.addEvent(off, 3, s);
        }
        return -1;
    }

    if (status == 0xB0)
    {
        const int controller = data[1];
        const int value = data[2];

        if (controller == 0)
        {
            mailbox.bankMsb.exchange(value);
            return -1;
        }
        if (controller == 32)
            return -1;

        if (tarvex::midimap::isLearnable(controller))
        {
            const int target = mailbox.learnTarget.load();
            if (target >= 0)
            {
                mailbox.ccMap[(size_t) controller].exchange(target + 1);
                mailbox.learnTarget.exchange(-1);
                mailbox.learnDone.exchange(true);
                return -1;
            }
            if (mailbox.ccMap[(size_t) controller].load() > 0)
            {
                // The timer moves the parameter on the message thread.
                mailbox.ccPending[(size_t) controller].exchange(value);
                return -1;
            }
        }
        passToBoth();
        return -1;
    }

    if (status == 0xC0)
    {
        // Bank × 128 + program; numbers beyond the library change nothing.
        const int program = mailbox.bankMsb.load() * 128 + data[1];
        const bool playable = factory != nullptr && program < factory->size();
        return settings.programChangeOn && playable ? program : -1;
    }

    passToBoth();
    return -1;
}
