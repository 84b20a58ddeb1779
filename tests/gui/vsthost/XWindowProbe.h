// Reading what plug-in editors put into a parent X window: its child windows and a pixel of
// the first one. A connection of its own, apart from Qt's.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <vector>

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vt::test {

class XWindowProbe {
public:
    XWindowProbe()
    {
        display_ = XOpenDisplay(nullptr);
        // Reading a window that is not mapped yet is an X error; it only means "not drawn yet".
        oldHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XWindowProbe()
    {
        if (display_)
            XCloseDisplay(display_);
        XSetErrorHandler(oldHandler_);
    }
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool ok() const { return display_ != nullptr; }

    static void pump(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<Window> children(Window parent)
    {
        XSync(display_, False);
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, parent, &root, &up, &list, &count)) {
            out.assign(list, list + count);
            if (list)
                XFree(list);
        }
        return out;
    }

    // Polls for up to 5 s until pixel (3,3) of the parent's first child differs from
    // `background`; the pixel read last goes to `pixel`.
    bool childDraws(Window parent, unsigned long background, unsigned long& pixel)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            pump(100);
            auto kids = children(parent);
            if (kids.empty())
                continue;
            XImage* image = XGetImage(display_, kids.front(), 3, 3, 1, 1, AllPlanes, ZPixmap);
            if (!image)
                continue;
            pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
            if (pixel != background)
                return true;
        }
        return false;
    }

    // Polls for up to 3 s until the parent has no child window left.
    bool childrenGone(Window parent)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000) {
            if (children(parent).empty())
                return true;
            pump(50);
        }
        return false;
    }

private:
    Display* display_ = nullptr;
    XErrorHandler oldHandler_ = nullptr;
};

}  // namespace vt::test
