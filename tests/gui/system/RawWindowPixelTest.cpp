// Reading a pixel of a window another client made, from a process with no toolkit application.
#include "SystemServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

namespace {

// A plain X11 window with a solid background, made and owned by a connection of the test.
class SolidWindow {
public:
    SolidWindow(uint32_t rgb, int width, int height)
    {
        FConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FConnection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        if (screen->root_depth < 24)
            return;
        FWindow = xcb_generate_id(FConnection);
        // The default visual is TrueColor 8-8-8 at depth 24 on the test server.
        const uint32_t values[] = {rgb};
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 10, 10,
                          uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(FConnection, FWindow);
        waitForServer();
    }
    ~SolidWindow()
    {
        if (FWindow)
            xcb_destroy_window(FConnection, FWindow);
        xcb_disconnect(FConnection);
    }
    bool valid() const { return FWindow != 0; }
    xcb_window_t id() const { return FWindow; }

private:
    void waitForServer()
    {
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FWindow = 0;
};

}  // namespace

TEST(RawWindowPixelTest, ReadsAWindowOfAnotherConnection)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    SolidWindow window(0x00A0B0C0, 50, 40);
    ASSERT_TRUE(window.valid());

    // The background is painted once the server has mapped the window; allow it a moment.
    QColor colour;
    for (int i = 0; i < 100; ++i) {
        if (Platform::ReadWindowPixel(window.id(), 3, 3, &colour) && colour == QColor(0xA0, 0xB0, 0xC0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(colour, QColor(0xA0, 0xB0, 0xC0));
    EXPECT_TRUE(Platform::ReadWindowPixel(window.id(), 49, 39, &colour));
    EXPECT_EQ(colour, QColor(0xA0, 0xB0, 0xC0));
    EXPECT_FALSE(Platform::ReadWindowPixel(window.id(), 50, 39, &colour));
    EXPECT_FALSE(Platform::ReadWindowPixel(0x7FFFFFF0ul, 3, 3, &colour));
}
