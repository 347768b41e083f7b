#pragma once

// Runs a command-line tool as a user runs it, for the tests of the tools.

#include <juce_core/juce_core.h>

namespace tarvex::test
{
/** What a tool run gave: its exit code (−1 when it could not start) and its standard output and
    standard error as one text. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

/** Runs the program at `path` with the arguments and waits for it, for a minute at most. */
inline ToolRun runProgram(const char* path, const juce::StringArray& arguments)
{
    juce::StringArray command{path};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (! process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    ToolRun run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}
} // namespace tarvex::test
