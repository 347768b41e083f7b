// The test's own line to the X server, kept apart from the JUCE code: Xlib's macros clash
// with JUCE's names.
#include "TestDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

namespace
{
// The connection stays open for the whole run: a server with no clients left resets and
// forgets its atoms.
Display* display()
{
    static Display* const connection = XOpenDisplay(nullptr);
    return connection;
}
} // namespace

// A bare X server (Xvfb, no window manager) has not named WM_PROTOCOLS yet. JUCE 7 looks the
// atom up once, without creating it, and then sets every new window's protocols through atom
// 0, which is a fatal X error. Naming it first avoids that.
void nameWindowManagerAtoms()
{
    if (display() == nullptr)
        return;
    for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE"})
        XInternAtom(display(), name, False);
    XSync(display(), False);
}

void letXErrorsPass()
{
    XSetErrorHandler(
        [](Display*, XErrorEvent* error)
        {
            std::fprintf(stderr, "X error %d of request %d.%d on 0x%lx, let pass\n", (int) error->error_code,
                         (int) error->request_code, (int) error->minor_code, error->resourceid);
            return 0;
        });
}

void clickAt(int x, int y)
{
    if (display() == nullptr)
        return;
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XSync(display(), False);
}

void typeKey(const char* keysymName)
{
    if (display() == nullptr)
        return;
    const KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    XSync(display(), False);
}

// Much quicker than a screenshot program, so that a test can watch a window as it comes up.
std::vector<unsigned int> grabScreen(int x, int y, int width, int height)
{
    std::vector<unsigned int> pixels;
    if (display() == nullptr)
        return pixels;
    XImage* image = XGetImage(display(), DefaultRootWindow(display()), x, y, (unsigned) width, (unsigned) height,
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve((size_t) width * (size_t) height);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back((unsigned int) XGetPixel(image, column, row) & 0xffffffu);
    XDestroyImage(image);
    return pixels;
}
