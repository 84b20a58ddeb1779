// Reading one pixel of a real X11 window, as the plug-in window does to pick up an editor's
// background colour.
#include "SystemServices.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// A window whose left half and right half have their own colours.
class TwoColourWindow : public QWidget {
public:
    TwoColourWindow(QColor left, QColor right) : FLeft(left), FRight(right)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(120, 80);
    }
    void setColours(QColor left, QColor right)
    {
        FLeft = left;
        FRight = right;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(0, 0, width() / 2, height(), FLeft);
        painter.fillRect(width() / 2, 0, width() - width() / 2, height(), FRight);
    }

private:
    QColor FLeft, FRight;
};

// Polls for up to two seconds until the pixel reads `expected` (drawing reaches the server
// asynchronously); returns the last colour read.
QColor pixelWhenReady(const QWidget& window, int x, int y, const QColor& expected)
{
    QColor colour;
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents();
        colour = QColor();
        if (Platform::ReadWindowPixel(window.winId(), x, y, &colour) && colour == expected)
            break;
        QTest::qWait(20);
    } while (timer.elapsed() < 2000);
    return colour;
}

}  // namespace

TEST(ReadWindowPixelTest, ReadsTheColourTheWindowWasFilledWith)
{
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY and QT_QPA_PLATFORM=xcb)";
    const QColor colours[] = {QColor(0x12, 0x34, 0x56), QColor(255, 0, 0), QColor(0, 255, 0),
                              QColor(0, 0, 255), QColor(255, 255, 255), QColor(0, 0, 0),
                              QColor(1, 128, 254)};
    TwoColourWindow window(colours[0], colours[0]);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QColor& colour : colours) {
        window.setColours(colour, Qt::gray);
        EXPECT_EQ(pixelWhenReady(window, 3, 3, colour), colour) << colour.name().toStdString();
    }
}

TEST(ReadWindowPixelTest, CoordinatesAreThoseOfTheWindow)
{
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY and QT_QPA_PLATFORM=xcb)";
    const QColor left(200, 10, 10), right(10, 10, 200);
    TwoColourWindow window(left, right);
    window.move(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(pixelWhenReady(window, 0, 0, left), left);
    EXPECT_EQ(pixelWhenReady(window, 3, 3, left), left);
    EXPECT_EQ(pixelWhenReady(window, window.width() - 1, window.height() - 1, right), right);
    EXPECT_EQ(pixelWhenReady(window, window.width() / 2, 40, right), right);
}

TEST(ReadWindowPixelTest, ReadsANativeChildWindowLikeAnEmbeddedEditor)
{
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY and QT_QPA_PLATFORM=xcb)";
    // The host window is one colour, the editor inside it at an offset another; reading the
    // editor's pixel (3, 3) gives the editor's colour, not the host's.
    QWidget host;
    host.resize(300, 200);
    host.setAutoFillBackground(true);
    QPalette hostPalette = host.palette();
    hostPalette.setColor(QPalette::Window, QColor(30, 160, 30));
    host.setPalette(hostPalette);

    auto* editor = new TwoColourWindow(QColor(90, 60, 30), QColor(90, 60, 30));
    editor->setParent(&host);
    editor->setAttribute(Qt::WA_NativeWindow);
    editor->setGeometry(40, 50, 100, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_NE(editor->winId(), host.winId());

    EXPECT_EQ(pixelWhenReady(*editor, 3, 3, QColor(90, 60, 30)), QColor(90, 60, 30));
    EXPECT_EQ(pixelWhenReady(host, 3, 3, QColor(30, 160, 30)), QColor(30, 160, 30));
}

TEST(ReadWindowPixelTest, FailsForPointsOutsideHiddenWindowsAndUnknownWindows)
{
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY and QT_QPA_PLATFORM=xcb)";
    TwoColourWindow window(Qt::red, Qt::red);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(pixelWhenReady(window, 3, 3, Qt::red), QColor(Qt::red));

    const QColor untouched(1, 2, 3);
    struct Point {
        int x, y;
    };
    for (const Point p : {Point{-1, 3}, Point{3, -1}, Point{window.width(), 3},
                          Point{3, window.height()}, Point{100000, 100000}}) {
        QColor colour = untouched;
        EXPECT_FALSE(Platform::ReadWindowPixel(window.winId(), p.x, p.y, &colour))
            << p.x << "," << p.y;
        EXPECT_EQ(colour, untouched);
    }
    QColor colour = untouched;
    EXPECT_FALSE(Platform::ReadWindowPixel(window.winId(), 3, 3, nullptr));
    EXPECT_FALSE(Platform::ReadWindowPixel(0, 3, 3, &colour));
    // An id no client owns: the server answers with an error, which must not end the process.
    EXPECT_FALSE(Platform::ReadWindowPixel(0x7FFFFFF0ul, 3, 3, &colour));
    EXPECT_EQ(colour, untouched);

    // A hidden window has no contents to read.
    window.hide();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_FALSE(Platform::ReadWindowPixel(window.winId(), 3, 3, &colour));

    // Still usable after those errors.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(pixelWhenReady(window, 3, 3, Qt::red), QColor(Qt::red));
}
