#pragma once

#include <vector>

// The end-to-end tests' own line to the X server (TestDisplay.cpp keeps Xlib away from JUCE's names).

/** Names the window-manager atoms a bare X server lacks; call before JUCE opens its first window. */
void nameWindowManagerAtoms();

/** Lets X protocol errors pass with a line on the error output, as a host's toolkit does: Xlib's own
    handler ends the program, and JUCE sets none outside its own applications. A helper's window may
    go at any moment (the helper ending, its parent window destroyed) while the editor's side still
    names it in a request. */
void letXErrorsPass();

/** What a person does: click at a point of the screen, press and release a key. */
void clickAt(int x, int y);
void typeKey(const char* keysymName);

/** The screen's pixels in an area, as 0xRRGGBB, row by row; empty when the display cannot be read. */
std::vector<unsigned int> grabScreen(int x, int y, int width, int height);
