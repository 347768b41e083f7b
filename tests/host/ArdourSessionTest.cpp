// ALVERIQ in Debian's Ardour 7, run headless by ardour/alveriq-session.lua: a session with the plug-in
// from the build tree plays a phrase with the sustain pedal, the host sets Cutoff and chooses a
// program (in either order), the session is saved and a second Ardour process reopens it. This
// program prepares a private home for Ardour and the plug-in, runs both processes and checks every
// render.
#include "Figures.h"
#include "Report.h"
#include "sound/KnobTable.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace
{
constexpr double kRate = 48000.0;
constexpr float kHostCutoffHz = 300.0f;        // the host's edit, far below the program's own Cutoff
constexpr const char* kProgram = "Jump Stack"; // a bright saw stack: Cutoff is what shapes it
constexpr int kArdourTimeoutSeconds = 900;     // a few seconds each on an idle machine

/** The phrase of alveriq-session.lua, in seconds: windows where each part should be heard. */
struct Window
{
    const char* what;
    double start, end;
};
constexpr Window kBeforeTheFirstNote{"before the first note", 0.0, 0.45};
constexpr Window kSingleNote{"the single note", 0.6, 1.4};
constexpr Window kChordHeld{"the chord, keys down", 3.3, 3.7};
constexpr Window kChordOnThePedal{"the chord held by the pedal, keys up", 4.5, 5.9};
constexpr Window kChordAgain{"the chord again, no pedal", 8.3, 8.7};
constexpr Window kChordReleased{"the chord released without the pedal", 9.5, 10.9};
constexpr Window kSounding[] = {kSingleNote, kChordHeld, kChordOnThePedal, kChordAgain};

juce::File workFolder(const juce::String& format)
{
    return juce::File(ARDOUR_WORK_DIR).getChildFile(format);
}

/** Runs a program to its end with the given environment (on top of a clean one), returns its exit
    code and fills output with what it printed. `timeout` ends it when it hangs. */
int run(const juce::StringArray& command, const juce::StringPairArray& environment, juce::String& output)
{
    juce::StringArray args{
        "timeout", "-k", "30", juce::String(kArdourTimeoutSeconds), "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    for (const auto& key : environment.getAllKeys())
        args.add(key + "=" + environment[key]);
    args.addArray(command);

    juce::ChildProcess child;
    if (! child.start(args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        output = "could not start " + command.joinIntoString(" ");
        return -1;
    }
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60 * 1000);
    return (int) child.getExitCode();
}

/** Ardour's lines worth showing when a step fails: ours, and its errors, not its chatter. */
juce::String ourLines(const juce::String& output)
{
    juce::StringArray kept;
    for (const auto& line : juce::StringArray::fromLines(output))
        if (line.startsWith("step:") || line.startsWith("host-cutoff") || line.startsWith("FAILED") ||
            line.containsIgnoreCase("error") || line.containsIgnoreCase("fault") || line.contains("terminate"))
            kept.add(line);
    return kept.joinIntoString("\n");
}

/** "host-cutoff <when> <value>" lines: the value of the host's own Cutoff control at each step. */
std::map<juce::String, double> hostCutoffs(const juce::String& output)
{
    std::map<juce::String, double> values;
    for (const auto& line : juce::StringArray::fromLines(output))
        if (line.startsWith("host-cutoff "))
        {
            const auto fields = juce::StringArray::fromTokens(line, " ", "");
            if (fields.size() == 3)
                values[fields[1]] = fields[2].getDoubleValue();
        }
    return values;
}

/** A render: the two mono float files the script copied, as one stereo buffer (empty when missing). */
juce::AudioBuffer<float> readRender(const juce::File& folder, const juce::String& name)
{
    juce::WavAudioFormat wav;
    juce::AudioBuffer<float> audio;
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto file = folder.getChildFile(name + (channel == 0 ? "-L.wav" : "-R.wav"));
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
        if (reader == nullptr || reader->sampleRate != kRate || reader->numChannels != 1)
            return {};
        if (channel == 0)
            audio.setSize(2, (int) reader->lengthInSamples);
        if ((int) reader->lengthInSamples != audio.getNumSamples())
            return {};
        reader->read(audio.getArrayOfWritePointers() + channel, 1, 0, audio.getNumSamples());
    }
    return audio;
}

/** The value Ardour keeps for the plug-in's "Cutoff" control in a saved session: its own, beside the
    plug-in's state. */
std::optional<double> savedHostCutoff(const juce::File& sessionFile)
{
    const auto xml = juce::parseXML(sessionFile);
    if (xml == nullptr)
        return {};
    std::optional<double> value;
    std::function<void(const juce::XmlElement&)> visit = [&](const juce::XmlElement& e)
    {
        if (e.hasTagName("Controllable") && e.getStringAttribute("name") == "Cutoff")
            value = e.getDoubleAttribute("value");
        for (auto* child : e.getChildIterator())
            visit(*child);
    };
    visit(*xml);
    return value;
}

double levelDb(const juce::AudioBuffer<float>& audio, Window w)
{
    const int start = (int) (w.start * kRate), end = (int) (w.end * kRate);
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            sum += (double) audio.getSample(c, i) * audio.getSample(c, i);
    return 10.0 * std::log10(sum / (audio.getNumChannels() * (end - start)) + 1.0e-30);
}

double brightnessHz(const juce::AudioBuffer<float>& audio, Window w)
{
    return tarvex::report::centroidOf(
        tarvex::report::powerSpectrum(audio, (int) (w.start * kRate), (int) (w.end * kRate), 12), kRate);
}

/** Share of the power above 2 kHz, dB: where a filter's Cutoff shows first. */
double upperShareDb(const juce::AudioBuffer<float>& audio, Window w)
{
    const auto power = tarvex::report::powerSpectrum(audio, (int) (w.start * kRate), (int) (w.end * kRate), 12);
    const double binHz = kRate / (2.0 * (double) (power.size() - 1));
    double upper = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        total += power[k];
        upper += k * binHz >= 2000.0 ? power[k] : 0.0;
    }
    return 10.0 * std::log10((upper + 1.0e-30) / (total + 1.0e-30));
}

/** What every render must be: finite, within full scale, silent before the phrase, sounding where
    its notes are, and the chord still sounding on the pedal after the keys went up. */
void expectPlayable(const juce::AudioBuffer<float>& audio, const juce::String& name)
{
    SCOPED_TRACE(name.toStdString());
    ASSERT_GE(audio.getNumSamples(), (int) (kChordReleased.end * kRate)) << "render missing or short";

    int nonFinite = 0;
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = audio.getSample(c, i);
            nonFinite += std::isfinite(x) ? 0 : 1;
            peak = std::isfinite(x) ? std::max(peak, std::abs(x)) : peak;
        }
    EXPECT_EQ(nonFinite, 0) << "samples that are not numbers";
    EXPECT_LE(peak, 1.0f) << "samples beyond full scale";

    // Not digital silence: an LV2 plug-in is not reset between renders, and the last one's reverb
    // tail may still whisper (about -90 dBFS) at the start of the next.
    EXPECT_LT(levelDb(audio, kBeforeTheFirstNote), -60.0) << kBeforeTheFirstNote.what;
    for (const auto& w : kSounding)
        EXPECT_GT(levelDb(audio, w), -40.0) << w.what << " is not heard";

    // The sounds sustain near full level while a key is down (sustain 0.85 and more): on the pedal the
    // chord must stay within a few dB of that, and well above the same chord's release without it.
    const double held = levelDb(audio, kChordHeld), onPedal = levelDb(audio, kChordOnThePedal);
    EXPECT_GT(onPedal, held - 6.0) << "the pedal does not hold the chord";
    EXPECT_GT(onPedal, levelDb(audio, kChordReleased) + 20.0) << "the chord rings as long without the pedal";
}

/** The host's two edits, in the order the session makes them. */
struct SessionCase
{
    const char* format;
    bool programFirst; // the player's order: a program from the host's list, then a turn of Cutoff
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.format << (c.programFirst ? ", program then Cutoff" : ", Cutoff then program");
}

class ArdourSession : public testing::TestWithParam<SessionCase>
{
};

// Ardour builds the session, renders, takes the host's edits, renders, saves; a second Ardour
// reopens it and renders. What the user heard before saving is what the reopened session plays.
TEST_P(ArdourSession, PlaysSavesAndReopensWithTheSameSound)
{
    const juce::String format = GetParam().format;
    const bool programFirst = GetParam().programFirst;
    const auto root = workFolder(format + (programFirst ? "-program-first" : "-cutoff-first"));
    root.deleteRecursively();
    const auto home = root.getChildFile("home"), session = root.getChildFile("session"),
               renders = root.getChildFile("renders");
    ASSERT_TRUE(renders.createDirectory());

    // Ardour, its plug-in cache and the plug-in's own files live in this folder only; plug-ins come
    // from the build tree only.
    juce::StringPairArray environment;
    environment.set("HOME", home.getFullPathName());
    environment.set("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName());
    environment.set("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName());
    environment.set("XDG_CACHE_HOME", home.getChildFile(".cache").getFullPathName());
    environment.set("VST3_PATH", ALVERIQ_VST3_FOLDER);
    environment.set("LV2_PATH", ALVERIQ_LV2_FOLDER);

    const auto& library = tarvex::report::factoryLibrary();
    const int program = library.indexOf(kProgram);
    ASSERT_GE(program, 0);
    const auto& cutoffKnob = tarvex::knobDefs()[0];
    ASSERT_STREQ(cutoffKnob.id, "cutoff");
    const auto cutoffRange = tarvex::makeRange(cutoffKnob);
    const float programCutoff = tarvex::knobValueFromPatch(
        cutoffKnob, tarvex::mergePreset(library.def, library.presets[(size_t) program].data));
    // VST3 hosts see parameters normalised, LV2 hosts as the plug-in's own values.
    const auto hostValue = [&](float hz) { return format == "VST3" ? (double) cutoffRange.convertTo0to1(hz) : hz; };

    juce::String output;
    if (format == "VST3")
    {
        // Ardour finds VST3 plug-ins through the cache its scanner writes; a Lua session does not scan.
        // It keeps a cache only when the file, stamped in whole seconds, is newer than the module, so
        // a scan within the second the module was built (a test run straight after the build) would
        // be thrown away.
        const auto module =
            juce::File(ALVERIQ_VST3_FOLDER).getChildFile("ALVERIQ.vst3/Contents/x86_64-linux/ALVERIQ.so");
        const auto scannable = module.getLastModificationTime() + juce::RelativeTime::seconds(1.0);
        for (int waited = 0; waited < 40 && juce::Time::getCurrentTime() <= scannable; ++waited)
            juce::Thread::sleep(50);
        auto scannerEnvironment = environment;
        scannerEnvironment.set("LD_LIBRARY_PATH", "/usr/lib/ardour7");
        const int scanned =
            run({ARDOUR_VST3_SCANNER, juce::String(ALVERIQ_VST3_FOLDER) + "/ALVERIQ.vst3"}, scannerEnvironment, output);
        ASSERT_EQ(scanned, 0) << "Ardour's VST3 scanner failed:\n" << output;
    }

    const int created = run({ARDOUR_LUA, ALVERIQ_SESSION_SCRIPT, "create", format, session.getFullPathName(),
                             renders.getFullPathName(), juce::String(hostValue(kHostCutoffHz), 9),
                             tarvex::pnum(program) + " " + library.presets[(size_t) program].name,
                             programFirst ? "program-then-cutoff" : "cutoff-then-program"},
                            environment, output);
    ASSERT_TRUE(created == 0 && output.contains("step: done"))
        << "Ardour (creating the session) exited with " << created << ":\n"
        << ourLines(output);
    const auto hostValues = hostCutoffs(output);

    const int reopened = run(
        {ARDOUR_LUA, ALVERIQ_SESSION_SCRIPT, "reopen", format, session.getFullPathName(), renders.getFullPathName()},
        environment, output);
    ASSERT_TRUE(reopened == 0 && output.contains("step: done"))
        << "Ardour (reopening the session) exited with " << reopened << ":\n"
        << ourLines(output);
    const auto reopenedValues = hostCutoffs(output);

    const juce::String between = programFirst ? "program" : "cutoff";
    const auto first = readRender(renders, "default"), middle = readRender(renders, between),
               edited = readRender(renders, "edited"), again = readRender(renders, "reopened");
    expectPlayable(first, "default");
    expectPlayable(middle, between);
    expectPlayable(edited, "edited");
    expectPlayable(again, "reopened");
    if (testing::Test::HasFatalFailure())
        return;

    // The host's choices were heard, in the settled tone on the pedal (once the filter envelope has
    // closed): its 300 Hz darkens whatever played, the program's own far higher Cutoff brightens it.
    const double firstShare = upperShareDb(first, kChordOnThePedal),
                 middleShare = upperShareDb(middle, kChordOnThePedal),
                 editedShare = upperShareDb(edited, kChordOnThePedal);
    if (programFirst)
    {
        // Over the first sound (700 Hz) the program is brighter by about a quarter.
        EXPECT_GT(brightnessHz(middle, kChordOnThePedal), 1.15 * brightnessHz(first, kChordOnThePedal))
            << "the program chosen from the host was not heard";
        EXPECT_LT(editedShare, middleShare - 10.0) << "the Cutoff turned after the program was not heard";
    }
    else
    {
        EXPECT_LT(middleShare, firstShare - 10.0) << "the Cutoff set from the host was not heard";
        EXPECT_GT(editedShare, middleShare + 10.0) << "the program chosen from the host was not heard";
    }

    // Reopened, the session sounds as it did before saving. Oscillators start at random phases and
    // drift, so levels and spectra wander a little from render to render; a wrong Cutoff moves the
    // brightness by tens of per cent.
    for (const auto& w : kSounding)
    {
        SCOPED_TRACE(w.what);
        EXPECT_NEAR(levelDb(again, w), levelDb(edited, w), 1.5) << "level, dB";
        const double before = brightnessHz(edited, w), after = brightnessHz(again, w);
        EXPECT_NEAR(after / before, 1.0, 0.15)
            << "brightness " << before << " Hz before saving, " << after << " Hz reopened";
    }

    // VST3: the host's own Cutoff follows the program it chose, and the session keeps the last edit
    // and shows it again reopened (LV2 hosts are not told; JUCE 7's LV2 parameters are properties
    // Ardour does not read back).
    if (format == "VST3")
    {
        ASSERT_TRUE(hostValues.count("program") == 1);
        EXPECT_NEAR(hostValues.at("program"), hostValue(programCutoff), 1.0e-3) << "host's Cutoff after the program";
        const double last = hostValue(programFirst ? kHostCutoffHz : programCutoff);
        const auto saved = savedHostCutoff(session.getChildFile("alveriq.ardour"));
        ASSERT_TRUE(saved.has_value()) << "no Cutoff control in the saved session";
        EXPECT_NEAR(*saved, last, 1.0e-3) << "the host's Cutoff as the session saved it";
        ASSERT_TRUE(reopenedValues.count("reopened") == 1);
        EXPECT_NEAR(reopenedValues.at("reopened"), last, 1.0e-3) << "the host's Cutoff reopened";
    }
}

std::string caseName(const testing::TestParamInfo<SessionCase>& c)
{
    return std::string(c.param.format) + (c.param.programFirst ? "_ProgramThenCutoff" : "_CutoffThenProgram");
}

INSTANTIATE_TEST_SUITE_P(BothFormatsBothOrders, ArdourSession,
                         testing::Values(SessionCase{"VST3", false}, SessionCase{"VST3", true},
                                         SessionCase{"LV2", false}, SessionCase{"LV2", true}),
                         caseName);
} // namespace
