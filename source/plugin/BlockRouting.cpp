// First half of the audio block: the host's and the front panel's MIDI become one stream, whose
// malformed and system messages are dropped, MIDI learn, split learn, bank select and program
// change are captured, and notes are routed to sound A and sound B by layer mode, split point and
// sound B's octave.
#include "plugin/BlockProcessor.h"

#include "plugin/MidiGate.h"
#include "userdata/MidiMap.h"

namespace
{
constexpr std::uint8_t kToA = 1;
constexpr std::uint8_t kToB = 2;
} // namespace

void BlockProcessor::routeBlock(const juce::MidiBuffer& hostMidi, int numSamples,
                                const BlockSettings& settings) noexcept
{
    midiA.clear();
    midiB.clear();

    // Merge in sample order without copying into the host's buffer (whose capacity is not ours):
    // at equal positions the host's events come first, as if the panel's were added after them.
    auto host = hostMidi.cbegin();
    auto panel = uiMidi.cbegin();
    const auto hostEnd = hostMidi.cend();
    const auto panelEnd = uiMidi.cend();
    int routed = 0;

    for (;;)
    {
        // Panel events outside the block are dropped; the host's keep whatever position it gave.
        while (panel != panelEnd && ((*panel).samplePosition < 0 || (*panel).samplePosition >= numSamples))
            ++panel;

        const bool haveHost = host != hostEnd;
        const bool havePanel = panel != panelEnd;
        if (! haveHost && ! havePanel)
            break;

        const bool takeHost = haveHost && (! havePanel || (*host).samplePosition <= (*panel).samplePosition);
        const auto event = takeHost ? *host : *panel;
        if (takeHost)
            ++host;
        else
            ++panel;

        if (! tarvex::isPlayableMidi(event.data, event.numBytes))
            continue;
        if (++routed > kMaxEventsPerBlock)
            break; // the rest of a flood: the buffers on the way to the engines hold no more
        routeEvent(event.data, event.numBytes, event.samplePosition, settings);
    }
}

void BlockProcessor::routeEvent(const std::uint8_t* data, int numBytes, int s, const BlockSettings& settings) noexcept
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
            return;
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
        return;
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
        return;
    }

    if (status == 0xB0)
    {
        const int controller = data[1];
        const int value = data[2];

        if (controller == 0)
        {
            mailbox.bankMsb.exchange(value);
            return;
        }
        if (controller == 32)
            return;

        if (tarvex::midimap::isLearnable(controller))
        {
            const int target = mailbox.learnTarget.load();
            if (target >= 0)
            {
                mailbox.ccMap[(size_t) controller].exchange(target + 1);
                mailbox.learnTarget.exchange(-1);
                mailbox.learnDone.exchange(true);
                return;
            }
            if (mailbox.ccMap[(size_t) controller].load() > 0)
            {
                // The timer moves the parameter on the message thread.
                mailbox.ccPending[(size_t) controller].exchange(value);
                return;
            }
        }
        passToBoth();
        return;
    }

    if (status == 0xC0)
    {
        if (settings.programChangeOn)
            mailbox.pendingProgram.exchange(mailbox.bankMsb.load() * 128 + data[1]);
        return;
    }

    passToBoth();
}
