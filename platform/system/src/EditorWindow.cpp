/*
 * Each call opens a display connection of its own, takes the first child the server lists, and
 * closes it again.
 */
#include "EditorWindow.h"

#include <X11/Xlib.h>

namespace Platform {

unsigned long FirstChildWindow(unsigned long parent)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    unsigned long child = 0;
    // A failed query or an empty list leaves 0.
    if (XQueryTree(display, parent, &root, &up, &children, &count) && count > 0)
        child = children[0];
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return child;
}

}  // namespace Platform
