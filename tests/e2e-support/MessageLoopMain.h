#pragma once

namespace tarvex::test
{
/** The main of an end-to-end test program: GoogleTest's tests run on a thread of their own while
    the main thread runs JUCE's message loop, as a host's would (tests reach it through onUi).
    With needsDisplay, a run without DISPLAY fails at once with a line saying so, and the bare X
    server's window-manager atoms are named before JUCE opens a window, and X errors pass as in a
    host (see letXErrorsPass). Returns the exit code. */
int runTestsBesideTheMessageLoop(int argc, char** argv, const char* programName, bool needsDisplay);
} // namespace tarvex::test
