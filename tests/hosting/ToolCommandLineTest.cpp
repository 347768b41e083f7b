// The command-line tools read their arguments alike: --help prints the usage and exits with 0,
// and every mistake on the command line is one line "<tool>: <what is wrong> (see --help)" with
// exit code 2, before any work is done.
#include "ToolProcess.h"

#include <gtest/gtest.h>

namespace
{
using tarvex::test::runProgram;

// The name is what the program must print of itself in its usage and errors; the path, a macro
// defined outside the sources, is what gets started.
struct Tool
{
    const char* name;
    const char* path;
};
const Tool kRender{"alveriq-render", ALVERIQ_RENDER_TOOL};
const Tool kReport{"alveriq-report", ALVERIQ_REPORT_TOOL};
const Tool kFftWisdom{"alveriq-fft-wisdom", ALVERIQ_FFT_WISDOM_TOOL};

TEST(ToolCommandLine, HelpPrintsTheUsageAndExitsWithZero)
{
    for (const auto& tool : {kRender, kReport, kFftWisdom})
        for (const char* help : {"--help", "-h"})
        {
            SCOPED_TRACE(juce::String(tool.name) + " " + help);
            const auto run = runProgram(tool.path, {help});
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(run.output.containsIgnoreCase(juce::String("usage: ") + tool.name)) << run.output;
        }
}

TEST(ToolCommandLine, AMistakeIsOneLineNamingItWithExitTwo)
{
    struct Case
    {
        Tool tool;
        juce::StringArray arguments;
        // Looked for anywhere in the line, so a row may give just the part that matters: "--loud"
        // alone leaves the rest of the report tool's wording free.
        const char* mentions;
    };
    // Several numbers lie just outside their range (401 for 20 to 400, 7999 for 8000 to 192000),
    // while 2x and 44100.5 show that trailing text and fractions are refused as well. An empty
    // list starts the tool with no arguments at all.
    const Case cases[] = {
        {kRender, {"--loud"}, "unknown option --loud"},
        {kRender, {"--tempo", "401"}, "--tempo needs a number from 20 to 400, got '401'"},
        {kRender, {"--block"}, "--block needs a value"},
        {kRender, {"--layer", "both"}, "--layer takes off, layer or split"},
        {kRender, {"a.mid", "b.mid"}, "only one MIDI file"},
        {kReport, {"--loud"}, "--loud"},
        {kReport, {"-j", "0"}, "-j needs a number from 1 to 64, got '0'"},
        {kReport, {"--jobs", "2x"}, "--jobs needs a number from 1 to 64"},
        {kReport, {"--rate", "7999"}, "--rate needs a number from 8000 to 192000"},
        {kReport, {"--rate", "44100.5"}, "--rate needs a number"},
        {kReport, {"-o"}, "-o needs a value"},
        {kReport, {"--only"}, "--only needs a value"},
        {kReport, {"--pairs", "A1"}, "--pairs needs a list of old>new presets"},
        {kFftWisdom, {}, "give one output file"},
        {kFftWisdom, {"a.inc", "b.inc"}, "give one output file"},
        {kFftWisdom, {"--fast"}, "unknown option --fast"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.tool.name) + " " + c.arguments.joinIntoString(" "));
        const auto run = runProgram(c.tool.path, c.arguments);
        // A program that could not start gives −1 here, so it cannot pass for one that refused its
        // arguments.
        EXPECT_EQ(run.exitCode, 2);
        // Without the trim the final newline would count as a second, empty line.
        const auto lines = juce::StringArray::fromLines(run.output.trimEnd());
        // Silence fails here too, since empty output splits into no lines.
        ASSERT_EQ(lines.size(), 1) << run.output;
        EXPECT_TRUE(lines[0].startsWith(juce::String(c.tool.name) + ": ")) << lines[0];
        EXPECT_TRUE(lines[0].contains(c.mentions)) << lines[0];
        EXPECT_TRUE(lines[0].endsWith(" (see --help)")) << lines[0];
    }
}
} // namespace
