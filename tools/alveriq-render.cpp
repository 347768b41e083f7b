// alveriq-render: plays a Standard MIDI File (or a built-in demo phrase) through the real
// instrument processor, offline and as fast as the machine allows, and writes a WAV file.
#include "CommandLine.h"
#include "plugin/PluginProcessor.h"
#include "sound/Tempo.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>

namespace
{
// The defaults and ranges in this text are typed by hand: the defaults repeat the initial values
// in Options and the ranges repeat the limits in parseArguments, so a change in one place has to
// be made in the other.
constexpr const char* kUsage = R"(usage: alveriq-render [options] [FILE.mid]

Renders a Standard MIDI File (type 0 or 1) through ALVERIQ to a WAV file (24-bit stereo, or float).
Without a file, a built-in demo phrase is played.

options:
  -o FILE              output WAV file (default: alveriq-render.wav)
  --preset NAME|NUM    sound A: a preset name or a number like K2 (default: A1)
  --state FILE         restore a saved instrument state before rendering
  --layer off|layer|split
  --split NOTE         split point, MIDI note 24..96 (notes below it play sound B)
  --b NAME|NUM         sound B (switches layering on unless --layer says otherwise)
  --tempo BPM          run a playing host transport at this tempo (default: none, 120 BPM inside)
  --sample-rate HZ     default 48000
  --block N            samples per processing block, default 512
  --tail SECONDS       time rendered after the last event, default 3
  --float              32-bit float samples, exactly as rendered (to compare two builds)
  --seed N             seed of the oscillators' drift, the noise and the random arpeggio
                       (default 1: the same command writes the same file; vary N for another take)
  --list               print the presets with their numbers and banks
  --help               this text
)";

struct Options
{
    juce::String midiFile, output{"alveriq-render.wav"}, preset, state, layer, soundB;
    std::optional<int> split;
    std::optional<double> tempo;
    double sampleRate = 48000.0;
    int block = 512;
    double tail = 3.0;
    juce::int64 seed = 1;
    bool list = false, help = false, floatSamples = false;
};

/** What went wrong, as the one line the user sees, and the exit status: 2 for a command line
    that cannot work, 1 for a file that cannot be read or written. Empty when all is well. */
struct Failure
{
    juce::String message;
    int code = 0;

    // Success is judged by the message, not the code, so a Failure built with an empty message
    // would count as success. Being explicit, it works in an if but does not turn into a number by
    // accident.
    explicit operator bool() const { return message.isNotEmpty(); }
};

Failure usageError(const juce::String& message)
{
    return {message, tarvex::tools::kExitUsage};
}

Failure fileError(const juce::String& message)
{
    return {message, tarvex::tools::kExitFailed};
}

/** Reads the options; false when the command line has a mistake (args holds it). */
bool readOptions(tarvex::tools::CommandLine& args, Options& o)
{
    while (args.next())
    {
        if (args.isHelp())
            o.help = true;
        else if (args.is("--list"))
            o.list = true;
        else if (args.is("--float"))
            o.floatSamples = true;
        else if (args.is("-o", "--output"))
            o.output = args.value();
        else if (args.is("--preset"))
            o.preset = args.value();
        else if (args.is("--state"))
            o.state = args.value();
        else if (args.is("--b"))
            o.soundB = args.value();
        else if (args.is("--layer"))
        {
            o.layer = args.value();
            if (! args.failed() && o.layer != "off" && o.layer != "layer" && o.layer != "split")
                args.fail("--layer takes off, layer or split, got '" + o.layer + "'");
        }
        else if (args.is("--split"))
        {
            if (const auto split = args.number(24, 96))
                o.split = (int) *split;
        }
        else if (args.is("--tempo"))
            o.tempo = args.number(tarvex::tempo::kMinBpm, tarvex::tempo::kMaxBpm);
        else if (args.is("--sample-rate"))
            o.sampleRate = args.number(8000, 384000).value_or(o.sampleRate);
        else if (args.is("--block"))
            o.block = (int) args.number(1, 65536).value_or(o.block);
        else if (args.is("--tail"))
            o.tail = args.number(0, 600).value_or(o.tail);
        else if (args.is("--seed"))
        {
            const auto seed = args.number(0, 9007199254740992.0);
            if (seed && *seed != std::floor(*seed))
                args.fail("--seed needs a whole number, got '" + juce::String(*seed) + "'");
            o.seed = (juce::int64) seed.value_or((double) o.seed);
        }
        else if (args.isOption())
            args.failUnknown();
        else if (o.midiFile.isEmpty())
            o.midiFile = args.argument();
        else
            args.fail("only one MIDI file can be rendered, got '" + args.argument() + "' as well");
    }
    return ! args.failed();
}

// The time is kept beside the message because the demo phrase's messages carry no timestamp of
// their own; render places events by seconds alone.
struct TimedEvent
{
    double seconds;
    juce::MidiMessage message;
};

/** Every track's events in one list, in time order, with times in seconds from the file's tempo map. */
Failure readMidiFile(const juce::File& file, std::vector<TimedEvent>& events)
{
    const auto failed = [&file](const juce::String& why)
    { return fileError("cannot read MIDI file '" + file.getFullPathName() + "': " + why); };

    if (! file.existsAsFile())
        return failed("no such file");
    juce::FileInputStream stream(file);
    if (! stream.openedOk())
        return failed(stream.getStatus().getErrorMessage());
    juce::MidiFile midi;
    if (! midi.readFrom(stream))
        return failed("not a Standard MIDI File");

    // Must run before the meta events are dropped, since the tempo changes it works from are meta
    // events themselves. Afterwards they have done their job and are not sent to the instrument.
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack(t))
            if (! holder->message.isMetaEvent())
                events.push_back({holder->message.getTimeStamp(), holder->message});

    // Tracks were appended one after another, so the list has to be merged by time. The stable
    // sort keeps file order among events at the same moment: a note-off written just before a new
    // note-on of the same key stays before it.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.seconds < b.seconds; });
    return {};
}

/** Eight seconds at 120 BPM: four chords in the left hand under a melody in the right, so that
    split and layer set-ups have something to play on both sides of middle C. */
std::vector<TimedEvent> demoPhrase()
{
    std::vector<TimedEvent> events;
    const auto note = [&events](double start, double length, int key, int velocity)
    {
        // Each note adds its on and off together, so the list is out of order until the sort at
        // the end; render walks it forwards once and takes the last entry as the end of the music.
        events.push_back({start, juce::MidiMessage::noteOn(1, key, (juce::uint8) velocity)});
        events.push_back({start + length, juce::MidiMessage::noteOff(1, key)});
    };

    const int chords[4][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}};
    // Chords start every 2 seconds and last 1.9, so a key shared by two chords is released before
    // it is struck again. The last chord ends at 6.0 + 1.9 = 7.9 seconds, which is the phrase's
    // final event.
    for (int bar = 0; bar < 4; ++bar)
        for (int key : chords[bar])
            note(bar * 2.0, 1.9, key, 84);

    // One entry per half second, with 0 standing for a rest. The 0.45 second length leaves a gap,
    // so the repeated 76s are heard as separate notes.
    const int melody[16] = {76, 74, 72, 74, 76, 76, 76, 0, 74, 74, 74, 0, 76, 79, 79, 0};
    for (int beat = 0; beat < 16; ++beat)
        if (melody[beat] > 0)
            note(beat * 0.5, 0.45, melody[beat], 100);

    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.seconds < b.seconds; });
    return events;
}

/** A host transport that plays from the start at a fixed tempo. */
class PlayingTransport : public juce::AudioPlayHead
{
public:
    PlayingTransport(double bpmToUse, double rate) : bpm(bpmToUse), sampleRate(rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeInSamples(samplePosition);
        info.setTimeInSeconds((double) samplePosition / sampleRate);
        // Position in quarter notes: at 48000 Hz and 120 BPM, sample 48000 is 1 second, or 1 * 120
        // / 60 = 2 quarter notes.
        info.setPpqPosition((double) samplePosition / sampleRate * bpm / 60.0);
        info.setIsPlaying(true);
        return info;
    }

    // Moved on by render before each block. It stays at 0 while the rooms are being loaded, so the
    // song position does not run ahead of the file.
    juce::int64 samplePosition = 0;

private:
    double bpm, sampleRate;
};

void listPresets(const tarvex::Library& library)
{
    for (size_t i = 0; i < library.presets.size(); ++i)
    {
        const auto& p = library.presets[i];
        // A bank index outside the list prints as an empty name instead of reading past the end.
        const auto bank =
            p.bank >= 0 && p.bank < (int) library.banks.size() ? library.banks[(size_t) p.bank].name : juce::String();
        std::cout << tarvex::pnum((int) i).paddedRight(' ', 4) << p.name.paddedRight(' ', 24) << bank << "\n";
    }
}

/** Loading a sound posts its room to the engine; the reverb takes the room over at its next block
    with a crossfade of this long from the plain send (EffectsChain). */
constexpr double kRoomCrossfadeSeconds = 0.05;

/** Runs silent blocks until every room that will sound is in use and faded in, so that the
    rendering does not start dry: sound A's, and sound B's when B plays from the start (layered,
    split or in an MPE zone). A sound B at rest never takes its room, and is not waited for. The
    number of blocks depends only on the block size and the rate, never on timing, so the clocks
    that run through them (the LFOs, the echo's) stand at the same place in every run. */
void waitForRooms(TarvexProcessor& processor, double sampleRate, int blockSize)
{
    juce::AudioBuffer<float> silence(2, blockSize);
    juce::MidiBuffer none;
    auto& block = processor.block;
    const auto inUse = [&block]
    {
        return block.engineA.effects.activeResponseLength() > 0 &&
               (! block.bPlayedLast || block.engineB.effects.activeResponseLength() > 0);
    };

    constexpr int kMaxBlocks = 400; // a room that never arrives ends the wait rather than hang
    int blocks = 0;
    do
    {
        processor.processBlock(silence, none);
    } while (! inUse() && ++blocks < kMaxBlocks);

    const auto fadeBlocks = (int) std::ceil(kRoomCrossfadeSeconds * sampleRate / blockSize);
    for (int i = 0; i < fadeBlocks; ++i)
        processor.processBlock(silence, none);
}

Failure render(const Options& o)
{
    auto processor = std::make_unique<TarvexProcessor>();

    if (o.list)
    {
        listPresets(processor->library);
        return {};
    }

    // Everything the user named is checked before any audio work starts.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::vector<TimedEvent> events;
    if (o.midiFile.isEmpty())
        events = demoPhrase();
    else if (auto failure = readMidiFile(cwd.getChildFile(o.midiFile), events))
        return failure;

    const int presetA = o.preset.isNotEmpty() ? processor->library.indexOfNumberOrName(o.preset) : -1;
    const int presetB = o.soundB.isNotEmpty() ? processor->library.indexOfNumberOrName(o.soundB) : -1;
    for (const auto& [given, index] : {std::pair{o.preset, presetA}, std::pair{o.soundB, presetB}})
        if (given.isNotEmpty() && index < 0)
            return usageError("unknown preset '" + given + "' (--list shows them)");

    juce::MemoryBlock stateBlob;
    if (o.state.isNotEmpty())
    {
        const auto stateFile = cwd.getChildFile(o.state);
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData(stateBlob))
            return fileError("cannot read state file '" + stateFile.getFullPathName() + "'");
    }

    const auto outputFile = cwd.getChildFile(o.output);
    const auto cannotWrite = [&outputFile](const juce::String& why)
    { return fileError("cannot write '" + outputFile.getFullPathName() + "': " + why); };
    if (outputFile.isDirectory())
        return cannotWrite("it is a folder");

    // Written beside the target and moved over it at the end, so a failed run leaves no half file.
    juce::TemporaryFile temporary(outputFile);
    auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
    if (! stream->openedOk())
        return cannotWrite(stream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), o.sampleRate, 2, o.floatSamples ? 32 : 24, {}, 0));
    if (writer == nullptr)
        return cannotWrite("the WAV writer refused " + juce::String(o.sampleRate) + " Hz");
    stream.release(); // the writer owns it now

    // The state first, then the explicit choices on top of it.
    if (stateBlob.getSize() > 0)
        processor->setStateInformation(stateBlob.getData(), (int) stateBlob.getSize());
    if (presetA >= 0)
        processor->loadPreset(presetA);
    if (presetB >= 0)
        processor->loadPresetB(presetB);
    if (o.layer.isNotEmpty())
        processor->setHostParam("layerMode", o.layer == "off"     ? tarvex::kLayerOff
                                             : o.layer == "layer" ? tarvex::kLayerBoth
                                                                  : tarvex::kLayerSplit);
    if (o.split)
        processor->setHostParam("splitNote", (float) *o.split);

    std::optional<PlayingTransport> transport;
    if (o.tempo)
    {
        transport.emplace(*o.tempo, o.sampleRate);
        processor->setPlayHead(&*transport);
    }

    processor->setRateAndBufferSizeDetails(o.sampleRate, o.block);
    processor->prepareToPlay(o.sampleRate, o.block);
    // Seeded before the first block: the warm-up draws sample-and-hold values, and the value held
    // when the first note starts must come from the seed as well.
    processor->seedRandomness(o.seed);
    waitForRooms(*processor, o.sampleRate, o.block);

    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    const auto totalSamples = (juce::int64) std::ceil((lastEvent + o.tail) * o.sampleRate);
    // The message thread's periodic work (mapped controllers, program changes) runs every 33 ms of
    // rendered time, as it would alongside a live host.
    const auto timerPeriod = (juce::int64)(0.033 * o.sampleRate);

    juce::AudioBuffer<float> buffer(2, o.block);
    juce::MidiBuffer midi;
    size_t next = 0;
    juce::int64 nextTimer = timerPeriod;

    const auto started = std::chrono::steady_clock::now();
    const auto cpuStarted = std::clock();
    for (juce::int64 pos = 0; pos < totalSamples; pos += o.block)
    {
        const int n = (int) std::min<juce::int64>(o.block, totalSamples - pos);
        midi.clear();
        while (next < events.size() && (juce::int64) std::llround(events[next].seconds * o.sampleRate) < pos + n)
        {
            const auto at = (juce::int64) std::llround(events[next].seconds * o.sampleRate);
            midi.addEvent(events[next].message, (int) juce::jlimit<juce::int64>(0, n - 1, at - pos));
            ++next;
        }

        if (transport)
            transport->samplePosition = pos;
        buffer.setSize(2, n, false, false, true);
        processor->processBlock(buffer, midi);
        writer->writeFromAudioSampleBuffer(buffer, 0, n);

        if (pos + n >= nextTimer)
        {
            processor->timerCallback();
            nextTimer += timerPeriod;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = (double) (std::clock() - cpuStarted) / CLOCKS_PER_SEC;

    writer.reset();
    if (! temporary.overwriteTargetFileWithTemporary())
        return cannotWrite("the finished file could not replace it");

    const double seconds = (double) totalSamples / o.sampleRate;
    // CPU time as well as the clock: on a busy machine only the former says what rendering costs.
    std::cout << "wrote " << outputFile.getFullPathName() << ": " << juce::String(seconds, 2) << " s at "
              << o.sampleRate << " Hz in " << juce::String(elapsed, 2) << " s ("
              << juce::String(seconds / juce::jmax(elapsed, 1e-9), 1) << "x real time; " << juce::String(cpu, 2)
              << " s of CPU, " << juce::String(seconds / juce::jmax(cpu, 1e-9), 1) << "x real time per core)\n";
    return {};
}
} // namespace

int main(int argc, char* argv[])
{
    tarvex::tools::CommandLine args("alveriq-render", argc, argv);
    Options options;
    if (! readOptions(args, options))
        return args.usageError();
    if (options.help)
    {
        std::cout << kUsage;
        return tarvex::tools::kExitDone;
    }
    // The processor starts timers and background loaders, which need JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI juceSystem;
    const auto failure = render(options);
    return failure ? args.error(failure.code, failure.message) : tarvex::tools::kExitDone;
}
