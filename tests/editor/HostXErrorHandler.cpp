#include <X11/Xlib.h>

namespace editor_test
{
void installHostXErrorHandler(); // declared for the tests in EditorTestSupport.h

namespace
{
    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

// A plug-in's window lives in a host that handles X errors; Xlib's default
// handler ends the process. Without a window manager some atoms JUCE asks for
// do not exist yet, so X reports errors that a desktop never shows.
void installHostXErrorHandler()
{
    static const auto previous = XSetErrorHandler (ignoreXError);
    (void) previous;
}
} // namespace editor_test
