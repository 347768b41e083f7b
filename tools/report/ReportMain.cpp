// alveriq-report: auditions every factory preset through the instrument, plays a fixed set of sound
// changes with a chord held across them, and writes the measured report (tables, spectrograms,
// contact sheet, recordings).

#include "Report.h"
#include "Spectrogram.h"
#include "Transitions.h"

#include "BinaryData.h"
#include "CommandLine.h"
#include "sound/FactorySounds.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>

using namespace tarvex::report;

namespace
{
// The first two codes come from the shared command line helper, and 3 is this tool's own. They are
// listed again at the end of the help text.
constexpr int kExitChecksFailed = tarvex::tools::kExitFailed, kExitUsage = tarvex::tools::kExitUsage, kExitOutput = 3;

// The defaults and ranges quoted here are plain text. They repeat the initial values in RunOptions
// and RenderOptions and the limits passed to wholeNumber in main, so a change to one needs a
// change to the other.
const char* kHelp =
    R"(Usage: alveriq-report [options]

Plays every factory preset through the instrument (one held note, a three-note chord and a short
phrase in the preset's register, velocity 100, 120 BPM), then its held note at velocity 40 and 127
and with the mod wheel and aftertouch moved, measures it; then holds a chord across a MIDI program
change between pairs of presets and measures the change; and writes:
  report.md, report.csv      loudness (EBU R128), peak, attack, release, centroid, correlation,
                             silent/clipped/non-finite blocks, role figures, nearest pairs,
                             touch: velocity 40 to 127 in dB and brightness, what the mod wheel
                             and aftertouch change, a summary by bank
  contact-sheet.png          all presets' spectrograms, a row per bank
  spectrograms/*.png         one page per preset
  wav/*.wav                  the recordings (24-bit, at the audition's rate)
  transitions.csv            the sound changes (a fixed set of pairs over every bank, at
                             blocks of 512 and 64): step and burst above 8 kHz at the change,
                             which sound the held notes and the new note have, the voices'
                             patches and knobs, stuck notes; a section of report.md too

Options:
  -o, --out DIR     output folder (default: report)
  --short           short audition (the automated check's length); no recordings
  --only LIST       comma-separated preset numbers or names (A1,K2,Warm Pad); the nine given
                    presets are always played too, for the loudness reference; the
                    sound changes are then played only with --pairs
  -j, --jobs N      presets (or sound changes) played at once (default 2)
  --rate HZ         sample rate of the audition, 8000 to 192000 (default 48000)
  --no-wav          do not write the recordings
  --no-images       do not draw spectrograms or the contact sheet
  --no-touch        do not measure velocity, mod wheel and aftertouch (faster)
  --no-transitions  do not play the sound changes
  --transitions-only  play only the sound changes (no audition)
  --pairs LIST      the sound changes to play instead of the fixed set: comma-separated
                    pairs of preset numbers or names, old>new (A1>C1,T3>K2)
  --check           exit with 1 when a preset fails a check (silence, non-finite output,
                    clipping, loudness outside its band, velocity response against its
                    role's rule, mod wheel or aftertouch not heard on a sustained sound)
                    or a sound change fails (a step or burst at the change, held notes or
                    the new note on the wrong sound, a held note cut, a stuck note)
  -h, --help        this text

Exit codes: 0 done, 1 checks failed (with --check), 2 bad arguments, 3 output not writable.
)";

// Returns the code it was given, so a caller can report and leave in one statement.
int fail(int code, const juce::String& message)
{
    std::cerr << "alveriq-report: " << message << std::endl;
    return code;
}

bool writeWav(const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file)
{
    // A FileOutputStream opens an existing file at its end, so without this a second run would add
    // its data after the old recording.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    // The format takes over the stream only when it hands back a writer. Until then the unique_ptr
    // keeps it, and frees it on the early return below.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

/** Plays and measures the presets, writes their pictures, recordings and report.csv, and gives
    the report's Markdown and the number of presets failing a check. Returns an exit code. */
int runAudition(const std::vector<int>& indices, RunOptions options, bool wav, bool images, const juce::File& out,
                const juce::String& commandLine, juce::String& md, int& failing)
{
    const auto spectrogramDir = out.getChildFile("spectrograms");
    const auto wavDir = out.getChildFile("wav");
    const auto& lib = factoryLibrary();
    // Both the pictures and the recordings are made from the audio, so it is kept if either is
    // wanted. The options are a copy, and the caller's stay as they were.
    options.keepAudio = wav || images;
    std::vector<Thumbnail> thumbnails;
    bool writeFailed = false;
    size_t done = 0;
    // Runs on the worker threads but under the lock of runAuditions, which is why the counter, the
    // thumbnails and the failure flag need no lock of their own. Presets arrive in the order they
    // finish, which with several jobs need not be the order of indices.
    auto onDone = [&](PresetResult& r)
    {
        ++done;
        std::fprintf(stderr, "[%3zu/%zu] %-3s %-24s %6.1f LUFS\n", done, indices.size(), r.number.toRawUTF8(),
                     r.name.toRawUTF8(), r.figures.loudness);
        const auto stem = fileStem(r);
        if (images)
        {
            const auto spectrogram = makeSpectrogram(r.audio, r.audition.sampleRate, 1000, 256);
            const auto title = r.number + "  " + r.name + "  (" + r.bankName + ")";
            // The character text can have several lines; the subtitle has room for the first, or
            // takes the whole text when there is no line break.
            const auto subtitle = juce::String(r.figures.loudness, 1) + " LUFS, LRA " +
                                  juce::String(r.figures.loudnessRange, 1) + " LU, " + roleName(r.audition.role) +
                                  ": " + r.character.upToFirstOccurrenceOf("\n", false, false);
            // With |= the right side is evaluated even after an earlier failure, so one file that
            // can't be written does not keep the others from being tried.
            writeFailed |= ! writePng(drawPresetSheet(title, subtitle, spectrogram, r.audition),
                                      spectrogramDir.getChildFile(stem + ".png"));
            // The flag stays false for now, because the checks need a reference taken from the
            // finished results. The index is kept to find the preset again afterwards.
            thumbnails.push_back({r.index, r.number + " " + r.name, juce::String(r.figures.loudness, 1) + " LUFS",
                                  false, drawSpectrogram(spectrogram, 236, 78)});
        }
        if (wav)
            writeFailed |= ! writeWav(r.audio, r.audition.sampleRate, wavDir.getChildFile(stem + ".wav"));
        // Drops the recording as soon as it has been used. Stereo float audio at 48 kHz takes 384
        // kB per second, which would add up over a whole library.
        r.audio = {};
    };
    auto results = runAuditions(indices, options, onDone);
    // Failed writes are reported here, after the presets have played, since the callback has no
    // way to stop the run.
    if (writeFailed)
        return fail(kExitOutput, "cannot write into " + out.getFullPathName());

    // Empty unless all nine given presets are among the results, which is why main adds them to a
    // selection made with --only.
    const auto reference = referenceLoudness(results);
    if (! reference)
        return fail(kExitOutput, "the nine given presets are not all in the library: no loudness reference");
    // Must come before the count and the thumbnail flags below: both read the problems it fills
    // in.
    applyChecks(results, *reference);
    const auto pairs = nearestPairs(results, 30);

    // Counts presets, not problems: one that misses three checks adds 1.
    failing = 0;
    for (const auto& r : results)
        failing += r.problems.isEmpty() ? 0 : 1;

    if (images)
    {
        // Matched by preset index, not by position, because the thumbnails were added in finishing
        // order.
        for (auto& t : thumbnails)
            for (const auto& r : results)
                if (r.index == t.index)
                    t.flagged = ! r.problems.isEmpty();
        std::vector<juce::String> bankNames;
        std::vector<juce::Colour> bankColours;
        for (const auto& b : lib.banks)
        {
            bankNames.push_back(b.name);
            // Puts an opaque alpha before the hex digits: "#3366cc" becomes "ff3366cc". The bank
            // colour has to contain the "#", since without it no digits are taken over.
            bankColours.push_back(juce::Colour::fromString("ff" + b.color.fromFirstOccurrenceOf("#", false, false)));
        }
        const auto title = "ALVERIQ factory library: " + juce::String((int) results.size()) + " presets, reference " +
                           juce::String(*reference, 1) + " LUFS (" + (options.shortAudition ? "short" : "full") +
                           " audition; red frame: failing a check)";
        if (! writePng(drawContactSheet(thumbnails, bankNames, bankColours, title),
                       out.getChildFile("contact-sheet.png")))
            return fail(kExitOutput, "cannot write " + out.getChildFile("contact-sheet.png").getFullPathName());
    }
    // The Markdown goes back to the caller, which may add the sound changes before writing it. The
    // CSV table is complete already and is written here.
    md = markdownReport(results, *reference, pairs, commandLine, options);
    if (! out.getChildFile("report.csv").replaceWithText(csvTable(results)))
        return fail(kExitOutput, "cannot write the tables into " + out.getFullPathName());

    // The summary goes to standard output and the progress lines to standard error, so the two can
    // be redirected separately.
    std::cout << results.size() << " presets, reference " << juce::String(*reference, 1) << " LUFS, " << failing
              << " failing a check" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Sets up JUCE's message manager and shuts it down at the end of main. It comes first so that
    // the JUCE objects below are destroyed before it.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile("report");
    // Loaded before the arguments are read, because --pairs is checked against these sounds during
    // parsing.
    const auto sounds = tarvex::FactorySounds::shared(BinaryData::presets_json, BinaryData::presets_jsonSize);
    RunOptions options;
    bool wav = true, images = true, check = false, audition = true, transitions = true;
    juce::String only, pairList;
    juce::StringArray command;
    // Rebuilds the command line for the report, with quotes around arguments that contain a space,
    // so --only "Warm Pad" still reads as one value.
    for (int i = 0; i < argc; ++i)
        command.add(juce::String(argv[i]).containsChar(' ') ? "\"" + juce::String(argv[i]) + "\""
                                                            : juce::String(argv[i]));

    tarvex::tools::CommandLine args("alveriq-report", argc, argv);
    while (args.next())
    {
        if (args.isHelp())
        {
            std::cout << kHelp;
            return tarvex::tools::kExitDone;
        }
        if (args.is("-o", "--out"))
        {
            const auto folder = args.value();
            if (! args.failed() && folder.isEmpty())
                args.fail(args.argument() + " needs a folder");
            // A relative folder is taken from the working directory, while getChildFile uses an
            // absolute path as it is. After a failed value the result does not matter, as main
            // returns before creating anything.
            out = juce::File::getCurrentWorkingDirectory().getChildFile(folder);
        }
        else if (args.is("--short"))
            options.shortAudition = true;
        else if (args.is("--only"))
        {
            only = args.value();
            if (! args.failed() && only.isEmpty())
                args.fail("--only needs a list of presets");
        }
        else if (args.is("-j", "--jobs"))
        {
            // When no number comes back, the default stays in place.
            if (const auto jobs = args.wholeNumber(1, 64))
                options.jobs = *jobs;
        }
        else if (args.is("--rate"))
        {
            if (const auto rate = args.wholeNumber(8000, 192000))
                options.render.sampleRate = *rate;
        }
        else if (args.is("--no-wav"))
            wav = false;
        else if (args.is("--no-images"))
            images = false;
        else if (args.is("--no-touch"))
            options.touch = false;
        else if (args.is("--no-transitions"))
            transitions = false;
        else if (args.is("--transitions-only"))
            audition = false;
        else if (args.is("--pairs"))
        {
            pairList = args.value();
            // Parsed here just to reject a list that yields no pairs before anything is played.
            // The pairs themselves are parsed again when the sound changes run.
            if (! args.failed() && (pairList.isEmpty() || parsePairs(*sounds, pairList).empty()))
                args.fail("--pairs needs a list of old>new presets, such as A1>C1");
        }
        else if (args.is("--check"))
            check = true;
        else
            args.fail("unknown argument " + args.argument());
    }
    // Errors recorded in the loop are acted on here, before any folder is created or preset
    // played.
    if (args.failed())
        return args.usageError();
    // Done after the loop, so --short turns the recordings off wherever it stands among the
    // arguments.
    if (options.shortAudition)
        wav = false;

    const auto& lib = factoryLibrary();
    if (lib.presets.empty())
        return fail(kExitOutput, "the embedded factory library has no presets");

    std::vector<int> indices;
    if (only.isEmpty())
        for (int i = 0; i < (int) lib.presets.size(); ++i)
            indices.push_back(i);
    else
    {
        // The quote character keeps a quoted name with a comma in it as one item.
        for (const auto& item : juce::StringArray::fromTokens(only, ",", "\""))
        {
            const int i = lib.indexOfNumberOrName(item);
            if (i < 0)
                return fail(kExitUsage, "no preset called " + item.trim().quoted() + " (see --help)");
            // A preset can be listed by number and again by name; it is played once.
            if (std::find(indices.begin(), indices.end(), i) == indices.end())
                indices.push_back(i);
        }
        // Adds the presets the loudness reference needs, unless they were listed already. A name
        // the library lacks is passed over here, and the missing reference then ends the audition
        // with an error.
        for (const auto& name : givenPresetNames())
            if (const int i = lib.indexOf(name);
                i >= 0 && std::find(indices.begin(), indices.end(), i) == indices.end())
                indices.push_back(i);
        // Back to library order, since the given presets were appended after the listed ones.
        std::sort(indices.begin(), indices.end());
    }

    // With --only A1 no sound changes are played; with --only A1 --pairs "A1>C1" they are, because
    // they were asked for by name.
    if (! only.isEmpty() && pairList.isEmpty())
        transitions = false; // a quick look at some presets
    // Without an audition there is nothing to draw or record, so the two subfolders are not
    // created either.
    if (! audition)
        wav = images = false;

    const auto spectrogramDir = out.getChildFile("spectrograms");
    const auto wavDir = out.getChildFile("wav");
    // The output folder is tried first, and a subfolder only if its files are wanted. A folder
    // that exists already counts as success, so a report can be written over an earlier one.
    if (! out.createDirectory() || (images && ! spectrogramDir.createDirectory()) ||
        (wav && ! wavDir.createDirectory()))
        return fail(kExitOutput, "cannot create the output folder " + out.getFullPathName());

    juce::String md;
    int failing = 0;
    if (audition)
    {
        // Fills md and failing. A nonzero code ends the program before the sound changes, and
        // report.md is then not written.
        const int code = runAudition(indices, options, wav, images, out, command.joinIntoString(" "), md, failing);
        if (code != 0)
            return code;
    }
    else
        md << "# Sound changes\n\nCommand: `" << command.joinIntoString(" ") << "`\n";

    int changesFailing = 0;
    if (transitions)
    {
        const auto pairs = pairList.isEmpty() ? transitionPairs(*sounds) : parsePairs(*sounds, pairList);
        TransitionOptions changeOptions;
        // The job count is the one setting carried over: --rate applies to the audition and does
        // not reach the sound changes.
        changeOptions.jobs = options.jobs;
        size_t played = 0;
        const auto changes =
            runTransitions(pairs, changeOptions,
                           [&](const TransitionResult& r)
                           {
                               std::fprintf(stderr, "[%3zu/%zu] %s > %s %s\n", ++played, pairs.size(),
                                            tarvex::pnum(r.pair.from).toRawUTF8(), tarvex::pnum(r.pair.to).toRawUTF8(),
                                            r.problems.isEmpty() ? "ok" : "fails");
                           });
        // As with the presets, a change with several problems counts once.
        for (const auto& r : changes)
            changesFailing += r.problems.isEmpty() ? 0 : 1;
        // Appended to what is there, either the audition's report or the short heading. It has to
        // follow runAudition, which assigns md and would overwrite this section.
        md << transitionsMarkdown(changes, changeOptions);
        if (! out.getChildFile("transitions.csv").replaceWithText(transitionsCsv(changes)))
            return fail(kExitOutput, "cannot write the tables into " + out.getFullPathName());
        std::cout << changes.size() << " sound changes, " << changesFailing << " failing" << std::endl;
    }
    // Written last, when both parts are in md. If an earlier step fails, a report.md from a
    // previous run stays as it was.
    if (! out.getChildFile("report.md").replaceWithText(md))
        return fail(kExitOutput, "cannot write the tables into " + out.getFullPathName());
    std::cout << "report: " << out.getChildFile("report.md").getFullPathName() << std::endl;
    // The sum is compared before && applies: 2 failing presets and 1 failing change give 3, so the
    // exit code is 1 with --check and 0 without it. A part that was skipped adds 0.
    return check && failing + changesFailing > 0 ? kExitChecksFailed : tarvex::tools::kExitDone;
}
