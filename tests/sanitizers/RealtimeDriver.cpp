// Drives the processor through every mode it plays in, built with RealtimeSanitizer: processBlock
// is marked ALVERIQ_NONBLOCKING, so any allocation, free, lock or system call made inside a block,
// however deep, stops the program with a report and a failing exit code. Between blocks the
// message thread (and, for the state, a host thread) does whatever it does in a real session.
//
// Each scenario also checks that it played what it should (sound where notes were held, every
// sample finite and within the output stage's limits): a drive that silently played nothing would
// prove nothing. The program prints one line per scenario and exits non-zero on a failed check.
//
// `realtime_driver --host-allocates` is the opposite check, run by its own test: a host whose play
// head allocates while the processor asks it for the tempo must be reported, which shows that the
// mark and the sanitizer are really in force for the blocks above.
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kPreparedBlock = 512;
constexpr int kLargestBlock = 4 * kPreparedBlock;

/** A host's transport: 120 BPM, playing, the position moving on with every block. With
    `allocates`, reading it allocates, as a careless host might. */
class HostClock : public juce::AudioPlayHead
{
public:
    explicit HostClock(bool allocatesOnRead) : allocates(allocatesOnRead) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (allocates)
            scratch.push_back(ppq);
        PositionInfo info;
        info.setBpm(120.0);
        info.setPpqPosition(ppq);
        info.setIsPlaying(true);
        return info;
    }

    void advance(int samples) { ppq += samples * 2.0 / kRate; }

private:
    bool allocates;
    double ppq = 0.0;
    mutable std::vector<double> scratch;
};

/** One processor with a host around it: buffers made before the blocks, MIDI queued for the next
    block, and what the blocks played measured. */
class Session
{
public:
    explicit Session(bool hostAllocates = false) : clock(hostAllocates)
    {
        processor->setRateAndBufferSizeDetails(kRate, kPreparedBlock);
        processor->prepareToPlay(kRate, kPreparedBlock);
        processor->setPlayHead(&clock);
        midi.ensureSize(8192);
    }

    TarvexProcessor& operator*() { return *processor; }
    TarvexProcessor* operator->() { return processor.get(); }

    void add(const juce::MidiMessage& m, int position = 0) { midi.addEvent(m, position); }
    void add(std::initializer_list<std::uint8_t> bytes, int position = 0)
    {
        midi.addEvent(std::data(bytes), (int) bytes.size(), position);
    }
    void chord(std::initializer_list<int> notes, bool on)
    {
        for (int n : notes)
            add(on ? juce::MidiMessage::noteOn(1, n, (juce::uint8) 100) : juce::MidiMessage::noteOff(1, n));
    }

    /** Runs blocks of the given size and channel count; the queued MIDI goes with the first. */
    void run(int blocks, int size = kPreparedBlock, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, size);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            midi.clear();
            clock.advance(size);
            measure(buffer);
        }
    }

    /** The loudest sample since the last call; -1 when a sample was not a finite number or beyond
        the output stage's limit of 1. */
    float takePeak()
    {
        const float p = badSample ? -1.0f : peak;
        peak = 0.0f;
        badSample = false;
        return p;
    }

private:
    void measure(const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float a = std::abs(buffer.getSample(ch, i));
                badSample = badSample || ! (a <= 1.0f);
                peak = std::max(peak, a);
            }
    }

    HostClock clock;
    std::unique_ptr<TarvexProcessor> processor = std::make_unique<TarvexProcessor>();
    juce::MidiBuffer midi;
    float peak = 0.0f;
    bool badSample = false;
};

int presetWith(TarvexProcessor& p, const char* property, int after = 0)
{
    const auto& presets = p.library.presets;
    for (size_t i = (size_t) after; i < presets.size(); ++i)
        if (presets[i].data.hasProperty(property))
            return (int) i;
    return -1;
}

// Every scenario returns its own failure, or an empty string when it played as it should.
using Scenario = std::function<std::string(Session&)>;

std::string audible(Session& s, const char* what)
{
    const float peak = s.takePeak();
    if (peak < 0.0f)
        return std::string(what) + ": a sample was not finite or went beyond 1";
    if (peak < 1.0e-3f)
        return std::string(what) + ": silent";
    return {};
}

std::string everyLayerModeAndOutputWidth(Session& s)
{
    for (int mode : {0, 1, 2})
        for (int channels : {1, 2})
        {
            s->setHostParam("layerMode", (float) mode);
            s.chord({36, 48, 60, 64, 67, 79, 84}, true);
            s.run(20, kPreparedBlock, channels);
            s.chord({36, 48, 60, 64, 67, 79, 84}, false);
            s.run(4, kPreparedBlock, channels);
            if (auto failure = audible(s, mode == 0 ? "sound A" : mode == 1 ? "layer" : "split"); ! failure.empty())
                return failure;
        }
    return {};
}

std::string blockSizesUpToAndBeyondThePreparedOne(Session& s)
{
    s->setHostParam("layerMode", 1.0f);
    for (int size : {1, 7, 64, 333, kPreparedBlock - 1, kPreparedBlock, kPreparedBlock + 1, kLargestBlock})
    {
        s.chord({55, 62}, true);
        s.run(6, size);
        s.chord({55, 62}, false);
        s.run(2, size);
    }
    return audible(s, "varying block sizes");
}

std::string arpeggiatorSwitchedMidNotes(Session& s)
{
    s->setHostParam("layerMode", 1.0f);
    s.chord({48, 52, 55, 60}, true);
    for (int round = 0; round < 8; ++round)
    {
        s->setHostParam("arpOn", round % 2 == 0 ? 1.0f : 0.0f);
        s.run(12);
    }
    s.chord({48, 52, 55, 60}, false);
    s.run(4);
    return audible(s, "arpeggiator");
}

std::string programAndBankChangesFromMidi(Session& s)
{
    s->setHostParam("pcOn", 1.0f);
    for (int bank : {0, 1})
        for (int program : {3, 17, 42, 127})
        {
            s.add(juce::MidiMessage::controllerEvent(1, 0, bank));
            s.add(juce::MidiMessage::controllerEvent(1, 32, 0));
            s.add(juce::MidiMessage::programChange(1, program));
            s.chord({60, 67}, true);
            s.run(4);
            s->timerCallback(); // the message thread loads the program
            s.run(4);
            s.chord({60, 67}, false);
            s.run(2);
        }
    return audible(s, "program changes");
}

std::string programChangesUnderHeldNotesOnBothSounds(Session& s)
{
    // The audio thread plays every change itself, combos among them; the timer only follows now
    // and then, so most blocks play a change the host parameters do not show yet.
    s->setHostParam("pcOn", 1.0f);
    s->setHostParam("layerMode", 1.0f);
    s.chord({43, 55, 62, 67}, true);
    s.add(juce::MidiMessage::controllerEvent(1, 64, 127));
    for (int change = 0; change < 24; ++change)
    {
        const int preset = (change * 37) % 160;
        s.add(juce::MidiMessage::controllerEvent(1, 0, preset / 128));
        s.add(juce::MidiMessage::programChange(1, preset % 128));
        s.chord({72 + change % 5}, true);
        s.run(3);
        s.chord({72 + change % 5}, false);
        if (change % 5 == 4)
            s->timerCallback();
    }
    s.add(juce::MidiMessage::controllerEvent(1, 64, 0));
    s.chord({43, 55, 62, 67}, false);
    s.run(4);
    return audible(s, "program changes under held notes");
}

std::string combosAndSoundBsTail(Session& s)
{
    const int combo = presetWith(*s, "combo");
    if (combo < 0)
        return "no combo preset in the library";
    s->loadPreset(combo);
    s->timerCallback();
    s.chord({48, 60, 72}, true);
    s.run(30);
    s.chord({48, 60, 72}, false);
    // Layering off mid-release: sound B rings out for six seconds on its own, then rests and
    // still takes the pedal and the wheel.
    s->setHostParam("layerMode", 0.0f);
    s.run((int) (7.0 * kRate / kPreparedBlock));
    s.add(juce::MidiMessage::controllerEvent(1, 64, 127));
    s.add(juce::MidiMessage::pitchWheel(1, 12000));
    s.run(1);
    s.add(juce::MidiMessage::controllerEvent(1, 64, 0));
    s.run(1);
    s->loadPresetB(combo + 1);
    s.chord({50, 62}, true);
    s.run(20);
    s.chord({50, 62}, false);
    s.run(4);
    return audible(s, "combo and B tail");
}

std::string panelMidi(Session& s)
{
    s->setHostParam("layerMode", 1.0f);
    s.chord({57, 64}, true);
    for (int step = 0; step < 16; ++step)
    {
        s->uiBend(std::sin((float) step) * 0.9f);
        s->uiMod((float) step / 15.0f);
        s->uiSustain(step % 4 < 2);
        if (step == 10)
            s.chord({57, 64}, false);
        s.run(3);
    }
    const auto failure = audible(s, "panel MIDI");
    s->uiPanic();
    s.run(4);
    return failure;
}

std::string sysexAndMalformedMidi(Session& s)
{
    s->setHostParam("layerMode", 2.0f);
    for (int round = 0; round < 6; ++round)
    {
        s.add(juce::MidiMessage::createSysExMessage("\x7e\x7f\x06\x01", 4), 0);
        s.add({0x90, 60}, 1);         // note-on missing its velocity
        s.add({0x64, 0x40, 0x7f}, 2); // data bytes without a status
        s.add({0xF8}, 3);             // clock
        s.add({0xFF}, 4);             // reset
        s.add({0xB0, 0x07}, 5);       // controller without a value
        s.add({0x90, 0x80, 0x90}, 6); // data bytes with the top bit set
        s.add({0xE0, 0x00, 0x40, 0x12}, 7);
        s.chord({40, 65}, true);
        s.run(3);
        s.chord({40, 65}, false);
        s.run(1);
    }
    return audible(s, "sysex and malformed MIDI");
}

std::string manyPresetInstallsBetweenBlocks(Session& s)
{
    s->setHostParam("layerMode", 1.0f);
    s.chord({45, 57, 64}, true);
    s.run(4);
    // More installs than any fixed history holds, with no block in between, while notes sound.
    for (int i = 0; i < 70; ++i)
    {
        s->loadPreset(i);
        s->loadPresetB(i + 1);
    }
    s.run(8);
    // And one install per block, the timer running now and then.
    for (int i = 0; i < 70; ++i)
    {
        s->loadPreset(70 + i);
        if (i % 3 == 0)
            s.chord({45 + i % 12}, true);
        s.run(1);
        if (i % 10 == 0)
            s->timerCallback();
    }
    s->uiPanic();
    s.run(2);
    return audible(s, "preset installs");
}

std::string memoriesLoaded(Session& s)
{
    for (int slot = 0; slot < 3; ++slot)
    {
        s->loadPreset(10 * slot + 5);
        s->setHostParam("layerMode", (float) slot);
        s->saveSlot(slot);
    }
    for (int slot : {2, 0, 1, 2})
    {
        s->loadSlot(slot);
        s.chord({52, 59}, true);
        s.run(8);
        s.chord({52, 59}, false);
        s.run(2);
    }
    return audible(s, "memories");
}

std::string midiLearnAndTheLearnedController(Session& s)
{
    const float before = s->rawParam("cutoff");
    s->startLearn("cutoff");
    s.add(juce::MidiMessage::controllerEvent(1, 21, 0));
    s.run(1);
    s->timerCallback(); // writes the map file
    s.chord({60}, true);
    for (int value = 0; value <= 127; value += 9)
    {
        s.add(juce::MidiMessage::controllerEvent(1, 21, value));
        s.run(1);
        s->timerCallback();
    }
    s.chord({60}, false);
    s.run(2);
    if (s->rawParam("cutoff") == before)
        return "the learned controller never moved Cutoff";
    return audible(s, "MIDI learn");
}

std::string stateRestoredFromAnotherThread(Session& s)
{
    juce::MemoryBlock layered, plain;
    s->loadPreset(presetWith(*s, "combo"));
    s->getStateInformation(layered);
    s->loadPreset(12);
    s->setHostParam("layerMode", 0.0f);
    s->getStateInformation(plain);

    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            for (int round = 0; round < 40; ++round)
            {
                const auto& blob = round % 2 == 0 ? layered : plain;
                s->setStateInformation(blob.getData(), (int) blob.getSize());
                juce::MemoryBlock copy;
                s->getStateInformation(copy);
            }
            done = true;
        });
    int note = 48;
    while (! done)
    {
        s.chord({note}, true);
        s.run(1);
        s.chord({note}, false);
        note = note == 72 ? 48 : note + 1;
        s->timerCallback();
    }
    host.join();
    s.chord({60, 64}, true);
    s.run(8);
    return audible(s, "state restores");
}

std::string monoOnAndOff(Session& s)
{
    s->setHostParam("layerMode", 1.0f);
    for (int round = 0; round < 6; ++round)
    {
        s.chord({50, 53, 57}, true);
        s.run(2);
        s->toggleMono(); // ends the notes sounding (a panic), as switching the panel's Mono does
        s.run(1);
        s.chord({50, 53, 57}, true);
        s.add(juce::MidiMessage::noteOn(1, 62 + round, (juce::uint8) 90), 100);
        s.run(6);
        s.chord({50, 53, 57, 62 + round}, false);
        s.run(1);
    }
    return audible(s, "mono");
}

/** An RPN as controllers send it: the parameter number, then the value's coarse byte. */
void addRpn(Session& s, int channel, int number, int value)
{
    s.add(juce::MidiMessage::controllerEvent(channel, 101, 0));
    s.add(juce::MidiMessage::controllerEvent(channel, 100, number));
    s.add(juce::MidiMessage::controllerEvent(channel, 6, value));
}

std::string mpeZonesAndExpressionPerNote(Session& s)
{
    // A controller configures its zones and bend ranges, then plays every member channel with
    // bends, pressure and timbre of its own; the zones change and MPE is switched while notes
    // sound; the keys' pressure of polyphonic aftertouch in between.
    s->setHostParam("layerMode", 1.0f);
    s->changeExpression([](ExpressionSettings& x) { x.mpe = true; });
    for (int round = 0; round < 6; ++round)
    {
        const bool twoZones = round % 2 == 1;
        addRpn(s, 1, 6, twoZones ? 7 : 15);
        addRpn(s, 16, 6, twoZones ? 7 : 0);
        addRpn(s, 2, 0, 24 + 12 * round);
        addRpn(s, 1, 0, 2 + round);
        for (int channel = 2; channel <= 15; ++channel)
        {
            s.add(juce::MidiMessage::pitchWheel(channel, 8192 + 300 * channel), 10);
            s.add(juce::MidiMessage::noteOn(channel, 40 + 3 * channel, (juce::uint8) 100), 10);
        }
        for (int step = 0; step < 12; ++step)
        {
            for (int channel = 2; channel <= 15; ++channel)
            {
                s.add(juce::MidiMessage::pitchWheel(channel, (8192 + 700 * step * channel) % 16384), step * 20);
                s.add(juce::MidiMessage::channelPressureChange(channel, (step * 11 + channel) % 128), step * 20 + 1);
                s.add(juce::MidiMessage::controllerEvent(channel, 74, (step * 13 + channel) % 128), step * 20 + 2);
                s.add(juce::MidiMessage::aftertouchChange(channel, 40 + 3 * channel, step * 9), step * 20 + 3);
            }
            s.add(juce::MidiMessage::pitchWheel(1, 8192 + 500 * step), 400);
            s.add(juce::MidiMessage::controllerEvent(1, 64, step % 4 < 2 ? 127 : 0), 401);
            s.run(1);
            if (step == 6)
                s->changeExpression([&](ExpressionSettings& x) { x.pressurePerKey = ! x.pressurePerKey; });
        }
        if (round == 3)
            s->changeExpression([](ExpressionSettings& x) { x.mpe = false; });
        if (round == 4)
            s->changeExpression([](ExpressionSettings& x) { x.mpe = true; });
        for (int channel = 2; channel <= 15; ++channel)
            s.add(juce::MidiMessage::noteOff(channel, 40 + 3 * channel));
        s.run(2);
    }
    s.chord({60, 64}, true);
    s.run(8);
    return audible(s, "MPE");
}

std::string transposeMasterTuneAndKeyPitches(Session& s)
{
    // Chords held on both sounds while transpose moves (from the page and from a learned button),
    // master tune glides, notes are pushed off the keyboard, and each sound takes new key pitches.
    s->setHostParam("layerMode", 1.0f);
    s->startLearn("transposeUp");
    s.add(juce::MidiMessage::controllerEvent(1, 22, 0));
    s.run(1);
    tarvex::KeyPitches quarterTones = tarvex::KeyPitches::equalTemperament();
    for (size_t key = 0; key < quarterTones.semitones.size(); ++key)
        quarterTones.semitones[key] = ((float) key - 69.0f) / 2.0f;
    quarterTones.semitones[61] = std::nanf("");
    for (int round = 0; round < 12; ++round)
    {
        s->changeTuning(
            [round](TuningSettings& t)
            {
                t.setTranspose(round % 2 == 0 ? 12 : -12);
                t.setA4Hz(415.0 + 4.5 * round);
            });
        s->setKeyPitches(round % 2, round % 3 == 0 ? tarvex::KeyPitches::equalTemperament() : quarterTones);
        s.chord({0, 5, 61, 64, 120, 127}, true);
        s.add(juce::MidiMessage::aftertouchChange(1, 64, 90), 40);
        s.add(juce::MidiMessage::controllerEvent(1, 22, round % 2 == 0 ? 127 : 0), 80);
        s.add(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 100), 81);
        s.run(3);
        s.chord({0, 5, 61, 64, 67, 120, 127}, false);
        s.run(1);
    }
    s.chord({60, 64}, true);
    s.run(8);
    if (s->tuningSettings().transpose == 0)
        return "transpose never moved";
    return audible(s, "transpose and master tune");
}

int driveEveryMode()
{
    const std::pair<const char*, Scenario> scenarios[] = {
        {"every layer mode, one and two output channels", everyLayerModeAndOutputWidth},
        {"block sizes up to the prepared one and beyond", blockSizesUpToAndBeyondThePreparedOne},
        {"arpeggiator switched on and off mid-notes", arpeggiatorSwitchedMidNotes},
        {"program and bank changes from MIDI", programAndBankChangesFromMidi},
        {"program changes every few blocks under notes held on both sounds", programChangesUnderHeldNotesOnBothSounds},
        {"combos and sound B's tail", combosAndSoundBsTail},
        {"panel bend, wheel, pedal and panic", panelMidi},
        {"sysex and malformed MIDI", sysexAndMalformedMidi},
        {"210 preset installs, 140 of them with no block between", manyPresetInstallsBetweenBlocks},
        {"memories saved and loaded", memoriesLoaded},
        {"MIDI learn and the learned controller", midiLearnAndTheLearnedController},
        {"state restored from a host thread while blocks run", stateRestoredFromAnotherThread},
        {"mono on and off", monoOnAndOff},
        {"MPE zones, bend ranges and every member channel's bend, pressure and timbre", mpeZonesAndExpressionPerNote},
        {"transpose, master tune and key pitches under held notes", transposeMasterTuneAndKeyPitches},
    };
    int failed = 0;
    for (const auto& [name, scenario] : scenarios)
    {
        Session session;
        const std::string failure = scenario(session);
        std::printf("%s %s%s%s\n", failure.empty() ? "ok  " : "FAIL", name, failure.empty() ? "" : ": ",
                    failure.c_str());
        failed += failure.empty() ? 0 : 1;
    }
    const int count = (int) std::size(scenarios);
    std::printf("%d passed, %d failed\n", count - failed, failed);
    return failed == 0 ? 0 : 1;
}

int hostThatAllocates()
{
    Session session(true);
    session.chord({60}, true);
    session.run(2);
    std::printf("no report: the realtime sanitizer is not in force\n");
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc > 1 && std::string(argv[1]) == "--host-allocates")
        return hostThatAllocates();
    return driveEveryMode();
}
