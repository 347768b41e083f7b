#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace tarvex
{

/** One port of the ALSA sequencer, as far as choosing inputs goes. */
struct SequencerPort
{
    int client = 0, port = 0;
    bool kernelClient = false;   // a driver's port rather than a program's
    unsigned int type = 0;       // SND_SEQ_PORT_TYPE_* bits
    unsigned int capability = 0; // SND_SEQ_PORT_CAP_* bits
};

/** A keyboard or controller plugged into the computer: a driver's hardware port that others may
    read from. The system's "Midi Through" (a driver's software port) and other programs' outputs
    are not: opening them by default can loop or double notes. */
bool isHardwareMidiInput(const SequencerPort& port);

/** The identifiers JUCE's MidiInput gives those ports ("client-port"). */
juce::StringArray hardwareMidiInputIdentifiers(const std::vector<SequencerPort>& ports);

/** Opens the hardware MIDI inputs in the standalone by itself: at start and whenever one is
    plugged in. Virtual ports are left to the Options window, and a device switched off there stays
    off until it is plugged in again. Plugging is noticed through the kernel creating a
    midiC<card>D<device> node in /dev/snd (inotify, read by the message loop): the sequencer is
    only asked when that happens, not polled. Message thread only. */
class HardwareMidiInputs : private juce::Timer
{
public:
    explicit HardwareMidiInputs(juce::AudioDeviceManager& devices);
    ~HardwareMidiInputs() override;

private:
    void rescan();
    void timerCallback() override;
    void deviceFolderChanged();

    juce::AudioDeviceManager& deviceManager;
    juce::StringArray present; // hardware inputs at the last look
    int watchFd = -1;

    JUCE_DECLARE_NON_COPYABLE(HardwareMidiInputs)
};

} // namespace tarvex
