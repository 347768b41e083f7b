/*
 * Asks the ALSA sequencer for its ports, keeps the ones that a driver offers as readable hardware,
 * and enables each in the audio device manager when it first appears. The constructor scans once;
 * after that, an inotify watch on /dev/snd starts a timer whose expiry scans again. Every scan is
 * compared with the list the previous one left, so that list decides what counts as newly plugged
 * in.
 */
#include "HardwareMidiInputs.h"

#include <alsa/asoundlib.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvex
{
namespace
{
// The kernel's sequencer ports right now; nothing when there is no sequencer.
std::vector<SequencerPort> sequencerPorts()
{
    std::vector<SequencerPort> ports;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) != 0)
        return ports;

    // Both records are allocated on this function's stack, so they need no free and must not
    // outlive the call.
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Each query moves on to the next higher number, so -1 starts before the first client; the
    // port record is reset the same way for every client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) == 0)
    {
        const int clientId = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, clientId);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) == 0)
            ports.push_back({clientId, snd_seq_port_info_get_port(port),
                             snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT,
                             snd_seq_port_info_get_type(port), snd_seq_port_info_get_capability(port)});
    }
    snd_seq_close(seq);
    return ports;
}

// A new device's sequencer ports follow its device node by a moment.
constexpr int kSettleMs = 400;
} // namespace

bool isHardwareMidiInput(const SequencerPort& port)
{
    // Both bits are required: a port that has only one of them fails the comparison with the full
    // mask.
    constexpr unsigned int readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    return port.kernelClient && (port.type & SND_SEQ_PORT_TYPE_HARDWARE) != 0 &&
           (port.capability & readable) == readable && (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
}

juce::StringArray hardwareMidiInputIdentifiers(const std::vector<SequencerPort>& ports)
{
    juce::StringArray identifiers;
    for (const auto& port : ports)
        if (isHardwareMidiInput(port))
            identifiers.add(juce::String(port.client) + "-" + juce::String(port.port));
    return identifiers;
}

HardwareMidiInputs::HardwareMidiInputs(juce::AudioDeviceManager& devices) : deviceManager(devices)
{
    // Non-blocking, because deviceFolderChanged reads until nothing is left and would otherwise
    // stall the message loop.
    watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd >= 0 && ::inotify_add_watch(watchFd, "/dev/snd", IN_CREATE | IN_DELETE) < 0)
    {
        ::close(watchFd);
        // With -1 the registration and the destructor's clean-up are skipped; the scan at start
        // still runs.
        watchFd = -1;
    }
    if (watchFd >= 0)
        juce::LinuxEventLoop::registerFdCallback(watchFd, [this](int) { deviceFolderChanged(); });
    rescan();
}

HardwareMidiInputs::~HardwareMidiInputs()
{
    stopTimer();
    if (watchFd >= 0)
    {
        // Unregistered before closing, so the loop never polls a closed descriptor.
        juce::LinuxEventLoop::unregisterFdCallback(watchFd);
        ::close(watchFd);
    }
}

void HardwareMidiInputs::deviceFolderChanged()
{
    alignas(inotify_event) char buffer[4096];
    bool midiDevice = false;
    for (ssize_t n; (n = ::read(watchFd, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && juce::String(event->name).startsWith("midi"))
                midiDevice = true;
            // Events vary in size: the header is followed by len bytes of name, padding included.
            at += (ssize_t) (sizeof(inotify_event) + event->len);
        }
    // Starting a running timer begins the wait anew, so a burst of events ends in one scan.
    // Removals count too, since a scan must see a device missing before its return is new.
    if (midiDevice)
        startTimer(kSettleMs);
}

void HardwareMidiInputs::timerCallback()
{
    stopTimer();
    rescan();
}

void HardwareMidiInputs::rescan()
{
    const auto now = hardwareMidiInputIdentifiers(sequencerPorts());
    // Only a device that was not there before is switched on: one switched off in the Options
    // window stays off while it stays plugged in.
    for (const auto& identifier : now)
        if (! present.contains(identifier))
            deviceManager.setMidiInputDeviceEnabled(identifier, true);
    present = now;
}

} // namespace tarvex
