// TLedLadder rendered and read back as pixels: colours, geometry, lit cells, the overload cell,
// and the cheap synchronous cell pass of a position change.
#include "cmpLedLadder.h"

#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <vector>

// Readable colours in failure messages.
void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgb(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}

namespace {

// A palette colour as it lands on a 24-bit surface.
QColor onScreen(QPalette::ColorRole role, const QWidget& w)
{
    return QColor(w.palette().color(role).rgb());
}

const QColor Unlit(96, 96, 96);
const QColor Red(255, 0, 0);

// Counts the paint events a widget receives and the rectangles they cover.
class PaintSpy : public QObject
{
public:
    explicit PaintSpy(QWidget* w) { w->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(e)->rect());
        return false;
    }
};

// The main window's meter: horizontal, 35 cells, no border, spacing 0, range 0..100, 285 x 25.
std::unique_ptr<TLedLadder> makeMeter()
{
    auto l = std::make_unique<TLedLadder>();
    l->setOrientation(Qt::Horizontal);
    l->setLedCount(35);
    l->setBorderStyle(TLedLadder::bsNone);
    l->setSpacing(0);
    l->setMax(100);
    l->resize(285, 25);
    return l;
}

QImage render(TLedLadder& l)
{
    return l.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor pixel(const QImage& img, int x, int y)
{
    return QColor(img.pixel(x, y));
}

// What is on the display now for a top-level ladder, without painting it again.
QImage screenImage(TLedLadder& l)
{
    QScreen* screen = l.windowHandle()->screen();
    return screen->grabWindow(l.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Colour in the middle of horizontal cell i (8-pixel cells of the meter).
QColor meterCell(const QImage& img, int i)
{
    return pixel(img, 8 * i + 4, 12);
}

int countLitPrefix(const QImage& img, int cells)
{
    int lit = 0;
    while (lit < cells && meterCell(img, lit) != Unlit)
        ++lit;
    return lit;
}

} // namespace

TEST(LedLadder, ConstructorDefaults)
{
    TLedLadder l;
    EXPECT_EQ(l.Orientation(), Qt::Vertical);
    EXPECT_EQ(l.LedCount(), 10);
    EXPECT_EQ(l.BorderStyle(), TLedLadder::bsSingle);
    EXPECT_TRUE(l.Ctl3D());
    EXPECT_EQ(l.Spacing(), 2);
    EXPECT_EQ(l.Min(), 0);
    EXPECT_EQ(l.Max(), 10);
    EXPECT_EQ(l.Position(), 0);
    EXPECT_EQ(l.size(), QSize(30, 200));
    EXPECT_EQ(l.PaintCount(), 0);
    EXPECT_FALSE(l.Overload());
}

TEST(LedLadder, IntegerHlsConversion)
{
    struct Case { int h, l, s; QColor rgb; };
    const Case cases[] = {
        {88, 120, 240, QColor(0, 255, 51)},
        {79, 120, 240, QColor(6, 255, 0)},
        {40, 120, 240, QColor(255, 255, 0)},
        {10, 120, 240, QColor(255, 64, 0)},
        {82, 120, 240, QColor(0, 255, 13)},
        {0, 120, 240, QColor(255, 0, 0)},
        {160, 120, 240, QColor(0, 0, 255)},
        {0, 240, 0, QColor(255, 255, 255)},   // no saturation: grey from lightness
        {0, 60, 0, QColor(63, 63, 63)},
        {0, 180, 240, QColor(255, 128, 128)}, // lightness above the middle
        {400, 120, 240, QColor(0, 0, 255)},   // hue above the scale wraps to 160
        {-200, 120, 240, QColor(255, 255, 0)}, // hue below it wraps to 40
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hls " << c.h << "," << c.l << "," << c.s);
        EXPECT_EQ(TLedLadder::HlsToRgb(c.h, c.l, c.s), c.rgb);
    }
}

TEST(LedLadder, CheckColoursReadFromPixels)
{
    struct Case { int cells; int max; int position; int index; QColor rgb; };
    const Case cases[] = {
        {35, 100, 99, 0, QColor(0, 255, 51)},
        {35, 100, 99, 4, QColor(6, 255, 0)},
        {35, 100, 99, 21, QColor(255, 255, 0)},
        {35, 100, 99, 34, QColor(255, 64, 0)},
        {10, 10, 10, 0, QColor(0, 255, 13)},
        {10, 10, 10, 9, QColor(255, 64, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells, cell " << c.index);
        TLedLadder l;
        l.setOrientation(Qt::Horizontal);
        l.setLedCount(c.cells);
        l.setMax(c.max);
        l.setSpacing(0);
        l.resize(c.cells * 10, 20); // 10-pixel cells: frame at 0 and 9, fill 1..8
        l.setPosition(c.position);
        const QImage img = render(l);
        EXPECT_EQ(pixel(img, c.index * 10 + 5, 10), c.rgb);
        EXPECT_EQ(l.LedColor(c.index), c.rgb);
    }
}

TEST(LedLadder, LitCellsForMeterPositions)
{
    // Position / (Max / LedCount), rounded half to even; Min takes no part.
    struct Case { int position; int lit; };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {10, 4}, {30, 10}, {50, 18}, {70, 24},
                          {90, 32}, {98, 34}, {99, 35}, {100, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        auto l = makeMeter();
        l->setMin(40); // ignored by the cell pass
        l->setPosition(c.position);
        const QImage img = render(*l);
        EXPECT_EQ(countLitPrefix(img, 35), c.lit);
        for (int i = c.lit; i < 35; ++i)
            EXPECT_EQ(meterCell(img, i), Unlit) << "cell " << i;
        for (int i = 0; i < c.lit && i < 34; ++i)
            EXPECT_EQ(meterCell(img, i), l->LedColor(i)) << "cell " << i;
    }
}

TEST(LedLadder, HalvesRoundToEven)
{
    // 4 cells over 80: 20 per cell, so 10 -> 0.5 -> 0, 30 -> 1.5 -> 2, 50 -> 2.5 -> 2.
    struct Case { int position; int lit; };
    const Case cases[] = {{10, 0}, {30, 2}, {50, 2}, {70, 4}, {11, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        TLedLadder l;
        l.setLedCount(4);
        l.setMax(80);
        l.setPosition(c.position);
        EXPECT_EQ(l.LitCount(), c.lit);
    }
}

TEST(LedLadder, HorizontalMeterCellsAreEightPixelsWide)
{
    auto l = makeMeter();
    l->setPosition(99); // every cell lit, no overload
    const QImage img = render(*l);
    const QColor shadow = onScreen(QPalette::Dark, *l);
    const QColor highlight = onScreen(QPalette::Light, *l);
    const QColor background = onScreen(QPalette::Window, *l);
    ASSERT_NE(shadow, highlight);
    for (int i = 0; i < 35; ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        const int x = 8 * i;
        // Sunken frame: shadow on the left and top, highlight on the right and bottom.
        EXPECT_EQ(pixel(img, x, 12), shadow);
        EXPECT_EQ(pixel(img, x + 3, 1), shadow);
        EXPECT_EQ(pixel(img, x + 7, 12), highlight);
        EXPECT_EQ(pixel(img, x + 3, 23), highlight);
        EXPECT_EQ(pixel(img, x + 1, 2), l->LedColor(i));
        EXPECT_EQ(pixel(img, x + 6, 22), l->LedColor(i));
    }
    // Outside the cells: the top and bottom rows and the rightmost 5 pixels.
    for (int x = 280; x < 285; ++x)
        EXPECT_EQ(pixel(img, x, 12), background) << "x " << x;
    EXPECT_EQ(pixel(img, 100, 0), background);
    EXPECT_EQ(pixel(img, 100, 24), background);
}

TEST(LedLadder, VerticalCellsFromTheBottomWithSpacingAndBorder)
{
    TLedLadder l; // 30 x 200, 10 cells, spacing 2, border, 3D frame
    l.setPosition(3);
    const QImage img = render(l);
    const QColor background = onScreen(QPalette::Window, l);
    const QColor black(0, 0, 0);
    // Cell i spans rows 20 * (9 - i) .. +17; rows +18 and +19 are spacing.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        const int top = 20 * (9 - i);
        const QColor expected = i < 3 ? l.LedColor(i) : Unlit;
        EXPECT_EQ(pixel(img, 15, top + 1), expected);
        EXPECT_EQ(pixel(img, 15, top + 16), expected);
        EXPECT_EQ(pixel(img, 1, top + 8), onScreen(QPalette::Dark, l));
        EXPECT_EQ(pixel(img, 28, top + 8), onScreen(QPalette::Light, l));
        EXPECT_EQ(pixel(img, 15, top + 18), background);
        EXPECT_EQ(pixel(img, 15, top + 19), i == 0 ? black : background);
    }
    // The border runs around the whole control.
    EXPECT_EQ(pixel(img, 0, 100), black);
    EXPECT_EQ(pixel(img, 29, 100), black);
    EXPECT_EQ(pixel(img, 0, 0), black);
    EXPECT_EQ(pixel(img, 15, 199), black);
}

TEST(LedLadder, HorizontalSpacingComesOutOfEachCell)
{
    // 105 / 10 = 10 pixels per step: 8-pixel cells at 0, 10, 20, ... with 2-pixel gaps.
    TLedLadder l;
    l.setOrientation(Qt::Horizontal);
    l.setBorderStyle(TLedLadder::bsNone);
    l.resize(105, 20);
    l.setPosition(10); // Max 10: all lit
    const QImage img = render(l);
    const QColor background = onScreen(QPalette::Window, l);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        EXPECT_EQ(pixel(img, 10 * i, 10), onScreen(QPalette::Dark, l));
        EXPECT_EQ(pixel(img, 10 * i + 4, 10), l.LedColor(i));
        EXPECT_EQ(pixel(img, 10 * i + 7, 10), onScreen(QPalette::Light, l));
        EXPECT_EQ(pixel(img, 10 * i + 8, 10), background);
        EXPECT_EQ(pixel(img, 10 * i + 9, 10), background);
    }
    EXPECT_EQ(pixel(img, 102, 10), background);
}

TEST(LedLadder, FlatCellsWithoutCtl3D)
{
    auto l = makeMeter();
    l->setCtl3D(false);
    l->setPosition(99);
    const QImage img = render(*l);
    for (int i = 0; i < 35; ++i) {
        EXPECT_EQ(pixel(img, 8 * i, 1), l->LedColor(i)) << "cell " << i;
        EXPECT_EQ(pixel(img, 8 * i + 7, 23), l->LedColor(i)) << "cell " << i;
    }
}

TEST(LedLadder, OverloadHoldsUntilTheNextSixteenthPass)
{
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible ? "shown" : "hidden");
        auto l = makeMeter();
        if (visible) {
            l->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get()));
            QTest::qWait(50);
        }
        l->setPosition(100);
        ASSERT_TRUE(l->Overload());
        const int start = l->PaintCount();
        const int clearAt = (start / 16 + 1) * 16;

        // Alternate two positions below full scale: each change is one pass.
        int p = 50;
        while (l->PaintCount() + 1 < clearAt) {
            p = p == 50 ? 51 : 50;
            l->setPosition(p);
            ASSERT_TRUE(l->Overload()) << "pass " << l->PaintCount();
            if (visible) {
                ASSERT_EQ(meterCell(screenImage(*l), 34), Red) << "pass " << l->PaintCount();
            }
        }
        p = p == 50 ? 51 : 50;
        l->setPosition(p);
        EXPECT_EQ(l->PaintCount(), clearAt);
        EXPECT_FALSE(l->Overload());
        if (visible) {
            EXPECT_EQ(meterCell(screenImage(*l), 34), Unlit);
        }
    }
}

TEST(LedLadder, OverloadCellDrawnRedEvenWhenUnlitAndClearedByZeroCells)
{
    auto l = makeMeter();
    l->setPosition(100);
    l->setPosition(50);
    // The grab is one more pass; still inside the hold unless it lands on a multiple of 16.
    ASSERT_NE((l->PaintCount() + 1) % 16, 0);
    QImage img = render(*l);
    EXPECT_EQ(meterCell(img, 34), Red);
    EXPECT_EQ(meterCell(img, 33), Unlit);
    EXPECT_EQ(meterCell(img, 17), l->LedColor(17));

    l->setPosition(1); // lights no cell: the red cell goes at once
    EXPECT_FALSE(l->Overload());
    img = render(*l);
    EXPECT_EQ(meterCell(img, 34), Unlit);
    EXPECT_EQ(countLitPrefix(img, 35), 0);
}

TEST(LedLadder, FullScaleThresholdIsOneHundredWhateverMax)
{
    struct Case { int max; int position; bool overload; };
    const Case cases[] = {{10, 10, false}, {10, 99, false}, {200, 100, true}, {200, 150, true}, {200, 99, false}};
    for (const Case& c : cases) {
        TLedLadder l;
        l.setMax(c.max);
        l.setPosition(c.position);
        EXPECT_EQ(l.Overload(), c.overload) << "max " << c.max << " position " << c.position;
    }
}

TEST(LedLadder, PositionChangePaintsCellsAtOnceAndOnlyThem)
{
    auto l = makeMeter();
    l->setBorderStyle(TLedLadder::bsSingle);
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get()));
    QTest::qWait(100);

    PaintSpy spy(l.get());
    const int before = l->PaintCount();
    l->setPosition(50); // no event loop between this and the reads below
    EXPECT_EQ(l->PaintCount(), before + 1);
    ASSERT_EQ(spy.rects.size(), 1u);
    // The cells' area only: the border rows and the uncovered right end are not painted.
    EXPECT_GE(spy.rects[0].top(), 1);
    EXPECT_LE(spy.rects[0].bottom(), 23);
    EXPECT_LE(spy.rects[0].right(), 279);

    // The display already shows the new cells.
    const QImage shown = screenImage(*l);
    ASSERT_EQ(shown.size(), QSize(285, 25));
    EXPECT_EQ(countLitPrefix(shown, 35), 18);
    EXPECT_EQ(pixel(shown, 0, 0), QColor(0, 0, 0)); // border from the earlier full paint

    // Nothing was left queued for later: no further paint, no further pass.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.rects.size(), 1u);
    EXPECT_EQ(l->PaintCount(), before + 1);
}

TEST(LedLadder, UnchangedPositionDrawsNothing)
{
    auto l = makeMeter();
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get()));
    l->setPosition(70);
    QCoreApplication::processEvents();
    PaintSpy spy(l.get());
    const int before = l->PaintCount();
    l->setPosition(70);
    QTest::qWait(30);
    EXPECT_EQ(l->PaintCount(), before);
    EXPECT_TRUE(spy.rects.empty());
}

TEST(LedLadder, HiddenLadderStillCountsPasses)
{
    // A meter that is not on screen keeps the same overload hold as a visible one.
    auto l = makeMeter();
    l->setPosition(100);
    EXPECT_EQ(l->PaintCount(), 1);
    EXPECT_TRUE(l->Overload());
    l->setPosition(10);
    EXPECT_EQ(l->PaintCount(), 2);
}

TEST(LedLadder, SettersIgnoreUnchangedValuesAndRepaintOnChange)
{
    struct Case { const char* name; std::function<void(TLedLadder&)> same; std::function<void(TLedLadder&)> change; };
    const std::vector<Case> cases = {
        {"Orientation", [](TLedLadder& l) { l.setOrientation(Qt::Vertical); }, [](TLedLadder& l) { l.setOrientation(Qt::Horizontal); }},
        {"LedCount", [](TLedLadder& l) { l.setLedCount(10); }, [](TLedLadder& l) { l.setLedCount(12); }},
        {"BorderStyle", [](TLedLadder& l) { l.setBorderStyle(TLedLadder::bsSingle); }, [](TLedLadder& l) { l.setBorderStyle(TLedLadder::bsNone); }},
        {"Ctl3D", [](TLedLadder& l) { l.setCtl3D(true); }, [](TLedLadder& l) { l.setCtl3D(false); }},
        {"Spacing", [](TLedLadder& l) { l.setSpacing(2); }, [](TLedLadder& l) { l.setSpacing(0); }},
        {"Min", [](TLedLadder& l) { l.setMin(0); }, [](TLedLadder& l) { l.setMin(5); }},
        {"Max", [](TLedLadder& l) { l.setMax(10); }, [](TLedLadder& l) { l.setMax(100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLedLadder l;
        l.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&l));
        QCoreApplication::processEvents();
        PaintSpy spy(&l);
        const int before = l.PaintCount();
        c.same(l);
        QTest::qWait(20);
        EXPECT_TRUE(spy.rects.empty());
        EXPECT_EQ(l.PaintCount(), before);
        c.change(l);
        QTRY_VERIFY_WITH_TIMEOUT(!spy.rects.empty(), 1000);
        EXPECT_EQ(spy.rects.back(), l.rect()); // a full repaint
    }
}

TEST(LedLadder, LedCountBelowOneStoredAsOne)
{
    for (int count : {0, -1, -1000}) {
        TLedLadder l;
        l.setLedCount(count);
        EXPECT_EQ(l.LedCount(), 1) << count;
        // One cell over the whole height, coloured by hue 90 - 80 = 10.
        EXPECT_EQ(l.LedColor(0), TLedLadder::HlsToRgb(10, 120, 240));
        l.setPosition(10);
        const QImage img = render(l);
        EXPECT_EQ(pixel(img, 15, 100), QColor(255, 64, 0));
    }
}

TEST(LedLadder, LedCountChangeRecomputesColours)
{
    TLedLadder l;
    l.setLedCount(35);
    EXPECT_EQ(l.LedColor(0), QColor(0, 255, 51));
    EXPECT_EQ(l.LedColor(34), QColor(255, 64, 0));
    l.setLedCount(10);
    EXPECT_EQ(l.LedColor(0), QColor(0, 255, 13));
    EXPECT_EQ(l.LedColor(9), QColor(255, 64, 0));
}

TEST(LedLadder, NonPositiveMaxLightsNothing)
{
    for (int max : {0, -10}) {
        TLedLadder l;
        l.setMax(max);
        l.setPosition(5);
        EXPECT_EQ(l.LitCount(), 0) << max;
        const QImage img = render(l);
        EXPECT_EQ(pixel(img, 15, 190), Unlit);
    }
}

TEST(LedLadder, ClickRunsOnClick)
{
    TLedLadder l;
    l.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l));
    QSignalSpy clicks(&l, &TLedLadder::OnClick);
    QTest::mouseClick(&l, Qt::LeftButton, {}, QPoint(15, 100));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].value<QObject*>(), &l);
    QTest::mouseClick(&l, Qt::RightButton, {}, QPoint(15, 100));
    EXPECT_EQ(clicks.size(), 1);
}

// The peak hold, on a clock the test moves: each step sets the time and a position and says
// which cell count the hold keeps after it (positions of the 35-cell meter: 80 lights 28 cells,
// 70 lights 24, 50 lights 18, 40 lights 14, 41 lights 14, 10 lights 4, 1 lights none).
struct HoldStep {
    int64_t ms;
    int position;
    int held;
};

struct HoldCase {
    const char* name;
    std::vector<HoldStep> steps;
};

TEST(LedLadder, PeakHoldKeepsTheHighestCellForItsTimeThenFalls)
{
    const HoldCase cases[] = {
        {"held until 1.5 s after the peak, then down to the level",
         {{0, 80, 28}, {100, 40, 28}, {1499, 41, 28}, {1500, 40, 14}}},
        {"a higher level takes the hold at once and starts its time again",
         {{0, 50, 18}, {1000, 70, 24}, {2000, 10, 24}, {2499, 41, 24}, {2500, 40, 14}}},
        {"the same level again starts its time again",
         {{0, 80, 28}, {1000, 40, 28}, {1200, 80, 28}, {2000, 40, 28}, {2700, 41, 14}}},
        {"a level that lights nothing drops the hold at once",
         {{0, 80, 28}, {100, 1, 0}, {200, 40, 14}}},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = makeMeter();
        int64_t now = 0;
        l->setClock([&now] { return now; });
        l->setPeakHoldMs(1500);
        for (const HoldStep& step : c.steps) {
            now = step.ms;
            l->setPosition(step.position);
            EXPECT_EQ(l->HeldCount(), step.held) << "at " << step.ms << " ms";
        }
    }
}

TEST(LedLadder, HeldCellIsDrawnInItsColourAboveTheLevel)
{
    auto l = makeMeter();
    int64_t now = 0;
    l->setClock([&now] { return now; });
    l->setPeakHoldMs(1500);
    l->setPosition(80);
    now = 500;
    l->setPosition(40);
    QImage img = render(*l);
    EXPECT_EQ(countLitPrefix(img, 35), 14);
    for (int i = 14; i < 27; ++i)
        EXPECT_EQ(meterCell(img, i), Unlit) << "cell " << i;
    EXPECT_EQ(meterCell(img, 27), l->LedColor(27));
    EXPECT_EQ(meterCell(img, 28), Unlit);

    now = 1500;
    l->setPosition(41);
    img = render(*l);
    EXPECT_EQ(meterCell(img, 27), Unlit);
    EXPECT_EQ(countLitPrefix(img, 35), 14);
}

TEST(LedLadder, WithoutPeakHoldNothingIsHeld)
{
    auto l = makeMeter();
    EXPECT_EQ(l->PeakHoldMs(), 0);
    l->setPosition(80);
    l->setPosition(40);
    EXPECT_EQ(l->HeldCount(), 0);
    EXPECT_EQ(meterCell(render(*l), 27), Unlit);

    // Turned off while holding: the held cell goes.
    l->setPeakHoldMs(1500);
    l->setPosition(80);
    l->setPosition(40);
    ASSERT_EQ(l->HeldCount(), 28);
    l->setPeakHoldMs(0);
    EXPECT_EQ(l->HeldCount(), 0);
    EXPECT_EQ(meterCell(render(*l), 27), Unlit);
}

TEST(LedLadder, HoldFallsEvenWhenThePositionStaysPut)
{
    // A steady level brings no further position change; the hold still falls, on the ladder's
    // own timer (real time: only that it falls is checked, not how soon).
    auto l = makeMeter();
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get()));
    l->setPeakHoldMs(200);
    l->setPosition(80);
    l->setPosition(40);
    ASSERT_EQ(l->HeldCount(), 28);
    EXPECT_TRUE(QTest::qWaitFor([&] { return l->HeldCount() == 14; }, 10000));
    EXPECT_EQ(l->Position(), 40);
    EXPECT_EQ(meterCell(screenImage(*l), 27), Unlit);
}
