// Finding a program's window on the X server, for tests that start the program as a process.
// Include it after gtest: Xlib defines None, a name gtest uses.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace vt::test {

// A connection to the test's X server, or null when there is none. Another process's windows
// can vanish between listing them and reading them, which is an X error; Xlib's default handler
// would end the test program for it, so errors only make the reading fail.
inline Display* openTestDisplay()
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return XOpenDisplay(nullptr);
}

// The first mapped top-level window below `parent` whose _NET_WM_PID is `pid` and whose title
// starts with `titlePrefix`, or 0.
inline Window findWindowOf(Display* display, Window parent, long pid, const std::string& titlePrefix = {})
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!pidAtom || !XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) != Success || !data)
            continue;
        const bool ours = items == 1 && *reinterpret_cast<long*>(data) == pid;
        XFree(data);
        XWindowAttributes attributes;
        if (!ours || !XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (titlePrefix.empty())
            found = children[i];
        else if (XFetchName(display, children[i], &name) && name)
            found = std::string(name).rfind(titlePrefix, 0) == 0 ? children[i] : 0;
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace vt::test
