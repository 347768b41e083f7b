// alveriq-render run as a user runs it: WAV files of the requested rate and length with sound in
// them, and one clear line with a non-zero exit for every mistake a user can make.
#include "ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
tarvex::test::ToolRun runTool(const juce::StringArray& arguments)
{
    return tarvex::test::runProgram(ALVERIQ_RENDER_TOOL, arguments);
}

// The zero defaults are also what readWav returns for a file it cannot open, so such a file shows
// up as failed rate and length checks in the test.
struct Wav
{
    double sampleRate = 0;
    int channels = 0;
    juce::int64 length = 0;
    // Both span all channels: rms is taken over every sample of every channel, and peak is the
    // largest absolute sample value.
    float rms = 0, peak = 0;
};

Wav readWav(const juce::File& file)
{
    juce::WavAudioFormat format;
    // release() hands the stream over. The reader owns it on success, and the true flag has it
    // deleted when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    Wav wav{reader->sampleRate, (int) reader->numChannels, reader->lengthInSamples};
    // The whole file is held in memory and its length is narrowed to int, which suits the few
    // seconds rendered here.
    juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    double sum = 0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        wav.peak = std::max(wav.peak, audio.getMagnitude(ch, 0, audio.getNumSamples()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample(ch, i) * audio.getSample(ch, i);
    }
    // The divisor is samples times channels. Its floor of 1 makes an empty file give an rms of 0
    // instead of the NaN from 0/0.
    wav.rms = (float) std::sqrt(sum / juce::jmax<double>(1, (double) audio.getNumSamples() * audio.getNumChannels()));
    return wav;
}

/** A type 0 or 1 file: a four-note chord for `seconds` at 100 BPM (960 ticks per quarter). */
juce::File writeMidiFile(const juce::File& folder, int type, double seconds)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    juce::MidiMessageSequence tempo, notes;
    tempo.addEvent(juce::MidiMessage::tempoMetaEvent(600000), 0); // 100 BPM: 1600 ticks a second
    // A quarter note lasts 0.6 s at this tempo, and 960 / 0.6 = 1600; a 3 s chord therefore ends
    // at tick 4800.
    const double end = seconds * 1600.0;
    for (int key : {48, 55, 64, 67})
    {
        notes.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        notes.addEvent(juce::MidiMessage::noteOff(1, key), end);
    }
    // A type 0 file has a single track, so the tempo event must be merged in with the notes. Type
    // 1 keeps it in a track of its own, ahead of the notes.
    if (type == 0)
    {
        notes.addSequence(tempo, 0);
        notes.updateMatchedPairs();
        midi.addTrack(notes);
    }
    else
    {
        midi.addTrack(tempo);
        midi.addTrack(notes);
    }
    auto file = folder.getChildFile("chord" + juce::String(type) + ".mid");
    juce::FileOutputStream out(file);
    // A FileOutputStream on an existing file starts at its end, so old contents are cut off first.
    // The stream closes when the function returns, before the caller passes the file to the tool.
    out.truncate();
    midi.writeTo(out, type);
    return file;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // gtest builds a new fixture for each test, so each gets its own random folder name and
    // parallel runs do not share files.
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("alveriq-render-test-" + juce::String::toHexString(juce::Random().nextInt64()));
};
} // namespace

TEST_F(RenderTool, DemoPhraseBecomesAnAudibleWavOfTheRequestedRateAndLength)
{
    const auto shortTail = folder.getChildFile("short.wav");
    const auto longTail = folder.getChildFile("long.wav");

    // The two runs pick their sound in different ways, here by slot and below by name.
    const auto first =
        runTool({"--preset", "K2", "--sample-rate", "44100", "--tail", "1", "-o", shortTail.getFullPathName()});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto second =
        runTool({"--preset", "Warm Pad", "--sample-rate", "44100", "--tail", "2.5", "-o", longTail.getFullPathName()});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(first.output.contains("real time")) << first.output;

    const auto a = readWav(shortTail), b = readWav(longTail);
    EXPECT_EQ(a.sampleRate, 44100.0);
    EXPECT_EQ(a.channels, 2);
    // The phrase's last note ends 7.9 s in; the tail follows.
    EXPECT_GT(a.length, (juce::int64)(8.0 * 44100));
    // The expected length is about 7.9 + 1 = 8.9 s, or 392490 samples, between the bounds of
    // 352800 and 441000.
    EXPECT_LT(a.length, (juce::int64)(10.0 * 44100));
    // Subtracting cancels the phrase length, leaving only the tail difference: 2.5 - 1 = 1.5 s, or
    // 66150 samples, give or take one for rounding.
    EXPECT_NEAR((double) (b.length - a.length), 1.5 * 44100, 1.0);
    for (const auto& wav : {a, b})
    {
        EXPECT_GT(wav.rms, 0.01f); // about −40 dBFS: clearly more than noise
        EXPECT_LE(wav.peak, 1.0f);
    }
}

TEST_F(RenderTool, MidiFilesOfTypeZeroAndOneLastAsLongAsTheirNotesPlusTheTail)
{
    for (int type : {0, 1})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto midi = writeMidiFile(folder, type, 3.0);
        const auto wavFile = folder.getChildFile("type" + juce::String(type) + ".wav");
        // The split at key 60 falls inside the chord, with 48 and 55 below it and 64 and 67 above.
        // No sample rate is given, so the 48000 expected below is the tool's default.
        const auto run = runTool({midi.getFullPathName(), "--preset", "A1", "--layer", "split", "--split", "60", "--b",
                                  "Analog Bass", "--tempo", "100", "--block", "300", "--tail", "0.5", "-o",
                                  wavFile.getFullPathName()});
        ASSERT_EQ(run.exitCode, 0) << run.output;

        const auto wav = readWav(wavFile);
        EXPECT_EQ(wav.sampleRate, 48000.0);
        // 3 s of notes plus 0.5 s of tail make 168000 samples.
        EXPECT_NEAR((double) wav.length, 3.5 * 48000, 1.0);
        EXPECT_GT(wav.rms, 0.01f);
    }
}

TEST_F(RenderTool, TheSameCommandWritesTheSameFileAndASeedGivesAnotherTake)
{
    // Returns the file's bytes, header included, so anything in it that varied between runs would
    // break the comparisons. The exit code needs EXPECT because ASSERT cannot be used in a lambda
    // that returns a value.
    const auto render = [this](const juce::String& preset, const juce::String& name, const juce::StringArray& extra)
    {
        const auto file = folder.getChildFile(name);
        juce::StringArray arguments{"--preset", preset, "--tail", "0.5", "-o", file.getFullPathName()};
        arguments.addArray(extra);
        const auto run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes;
    };

    // Randomness reaches the samples through drifting unison oscillators and noise, and through a
    // sample-and-hold LFO on the pitch (whose value held at the first note is drawn before it).
    for (const juce::String preset : {"Warm Pad", "Robot Bleeps"})
    {
        SCOPED_TRACE(preset);
        const auto first = render(preset, "first.wav", {}), again = render(preset, "again.wav", {});
        const auto seeded = render(preset, "seeded.wav", {"--seed", "2"}),
                   seededAgain = render(preset, "seeded-again.wav", {"--seed", "2"});
        // Two empty blocks would compare equal, so this makes sure there is real content behind
        // the comparisons.
        ASSERT_GT(first.getSize(), 100000u);
        EXPECT_TRUE(first == again) << "two runs of one command differ";
        EXPECT_TRUE(seeded == seededAgain) << "two runs with --seed 2 differ";
        EXPECT_FALSE(first == seeded) << "--seed changes nothing";
    }
}

TEST_F(RenderTool, ListsTheWholeLibraryWithNumbersAndBanks)
{
    const auto run = runTool({"--list"});
    ASSERT_EQ(run.exitCode, 0);
    // Without trimEnd the final line break would count as one more, empty line.
    const auto lines = juce::StringArray::fromLines(run.output.trimEnd());
    ASSERT_EQ(lines.size(), 160);
    // Indexes start at 0. Counting eight slots to a letter from A1, K2 lands at 10 * 8 + 1 = 81
    // and T8 at 19 * 8 + 7 = 159, the last line.
    EXPECT_TRUE(lines[81].startsWith("K2")) << lines[81];
    EXPECT_TRUE(lines[81].contains("Arp 86")) << lines[81];
    EXPECT_TRUE(lines[81].contains("Arpeggios")) << lines[81];
    EXPECT_TRUE(lines[159].startsWith("T8")) << lines[159];
}

TEST_F(RenderTool, MistakesGiveOneLineAndANonZeroExitAndNoFile)
{
    const auto out = folder.getChildFile("out.wav").getFullPathName();
    const auto textFile = folder.getChildFile("notes.mid");
    // The name ends in .mid, so only the contents can give the file away.
    textFile.replaceWithText("these are not MIDI bytes");

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        // Text the error line must contain, so that the message points at the actual mistake.
        const char* mentions;
    };
    const Case cases[] = {
        {"missing MIDI file", {folder.getChildFile("nowhere.mid").getFullPathName(), "-o", out}, "nowhere.mid"},
        {"unreadable MIDI file", {textFile.getFullPathName(), "-o", out}, "not a Standard MIDI File"},
        {"unknown preset", {"--preset", "No Such Sound", "-o", out}, "No Such Sound"},
        {"unknown sound B", {"--b", "Z9", "-o", out}, "Z9"},
        {"missing state file",
         {"--state", folder.getChildFile("none.state").getFullPathName(), "-o", out},
         "none.state"},
        {"unwritable output", {"-o", folder.getChildFile("no/such/folder/out.wav").getFullPathName()}, "cannot write"},
        {"output is a folder", {"-o", folder.getFullPathName()}, "cannot write"},
        {"unknown option", {"--loud", "-o", out}, "--loud"},
        {"bad layer", {"--layer", "both", "-o", out}, "--layer"},
        {"split out of range", {"--split", "200", "-o", out}, "--split"},
        {"missing value", {"-o"}, "-o"},
        {"seed not a number", {"--seed", "tomorrow", "-o", out}, "--seed"},
        {"seed not whole", {"--seed", "1.5", "-o", out}, "--seed"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = runTool(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        const auto lines = juce::StringArray::fromLines(run.output.trimEnd());
        // A wrong line count ends the whole test, skipping the remaining cases, while the EXPECT
        // checks let the loop go on.
        ASSERT_EQ(lines.size(), 1) << run.output;
        EXPECT_TRUE(lines[0].startsWith("alveriq-render: ")) << lines[0];
        EXPECT_TRUE(lines[0].contains(c.mentions)) << lines[0];
        // The cases share this path and nothing deletes it between them, so a file left by one
        // case also fails those after it.
        EXPECT_FALSE(juce::File(out).exists());
    }
}
