// Finding a program's window on the X server, for tests that start the program as a process.
// Include it after gtest: Xlib defines None, a name gtest uses.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vt::test {

// The first mapped top-level window below `parent` whose _NET_WM_PID is `pid`, or 0.
inline Window findWindowOf(Display* display, Window parent, long pid)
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
                               &after, &data) == Success && data) {
            XWindowAttributes attributes;
            if (items == 1 && *reinterpret_cast<long*>(data) == pid &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace vt::test
