// Kept apart from the JUCE code: Xlib's macros clash with JUCE's names.
#include <X11/Xlib.h>

#include <initializer_list>

// A bare X server (Xvfb, no window manager) has not named WM_PROTOCOLS yet. JUCE 7 looks the
// atom up once, without creating it, and then sets every new window's protocols through atom
// 0, which is a fatal X error. Naming it first avoids that; the connection stays open for
// the whole run, because a server with no clients left resets and forgets its atoms.
void nameWindowManagerAtoms()
{
    static Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE"})
        XInternAtom(display, name, False);
    XSync(display, False);
}
