// Which MIDI inputs the standalone opens by itself: keyboards and controllers plugged into the
// computer, never the system's or other programs' virtual ports.

#include "standalone/HardwareMidiInputs.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

namespace
{
using tarvex::SequencerPort;

// READ says that data can be read from the port, and SUBS_READ that other clients may subscribe to
// it.
constexpr unsigned int kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

TEST(HardwareMidiInputs, OnlyHardwarePortsThatSendAreOpenedByThemselves)
{
    struct Case
    {
        const char* what;
        SequencerPort port;
        bool opened;
    };
    // The keyboard is the only row to be accepted, and the others each lack something it has. The
    // third field is true for clients 0, 14 and 24 and false for 128 and 129, which stand for
    // programs. Client 129 has the hardware type and can be read, so that field alone must rule it
    // out. Midi Through passes on the field and the capabilities, and fails for want of the
    // hardware type.
    const Case cases[] = {
        {"a USB keyboard",
         {24, 0, true, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT,
          kReadable | kWritable | SND_SEQ_PORT_CAP_DUPLEX},
         true},
        {"Midi Through",
         {14, 0, true, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT,
          kReadable | kWritable},
         false},
        {"another program's output",
         {128, 0, false, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION, kReadable},
         false},
        {"a program calling its port hardware",
         {129, 0, false, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, kReadable},
         false},
        {"a sound module's input only",
         {24, 1, true, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, kWritable},
         false},
        {"the system's announcements", {0, 1, true, 0, kReadable | SND_SEQ_PORT_CAP_NO_EXPORT}, false},
        {"a hidden hardware port",
         {24, 2, true, SND_SEQ_PORT_TYPE_HARDWARE, kReadable | SND_SEQ_PORT_CAP_NO_EXPORT},
         false},
    };
    std::vector<SequencerPort> all;
    for (const auto& c : cases)
    {
        EXPECT_EQ(tarvex::isHardwareMidiInput(c.port), c.opened) << c.what;
        // The whole table goes through the list function too. Ports 24-1 and 24-2 share a client
        // with the keyboard and must still be left out, so the choice is made per port.
        all.push_back(c.port);
    }
    // Named as JUCE's MidiInput names ALSA ports.
    EXPECT_EQ(tarvex::hardwareMidiInputIdentifiers(all), juce::StringArray("24-0"));
}
} // namespace
