// TMyTrackBar driven by real input events: wheel steps, the double-click reset, keys, groove
// clicks and drags with their change notifications, the position tooltip and the thumb size.
#include "MyTrackBar.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A track bar that can tell where its thumb is drawn.
class TestBar : public TMyTrackBar
{
public:
    using TMyTrackBar::TMyTrackBar;
    // Builds the same style option the bar paints with and asks the style for the handle's
    // rectangle, so the tests press, drag and measure where the thumb really is on this style and
    // screen.
    QRect thumbRect() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
    // Same query for the groove; the groove-click test aims 3 pixels inside either end of this
    // rectangle.
    QRect grooveRect() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    }
};

// What the handlers saw: OnChange with the position at that moment, and the detail codes.
struct Recorder
{
    // Holds the value of Position() read inside the OnChange handler, so it shows where the bar
    // stood when the signal ran, not what a setter was asked for.
    std::vector<int> changes;
    std::vector<int> details;
    // Senders of both signals in arrival order, so a test can check every notification against the
    // bar itself.
    std::vector<QObject*> senders;

    // Both lambdas capture the recorder and the bar by reference. In Fixture the recorder is
    // declared after host, so it is destroyed first and the bar is destroyed just after it.
    explicit Recorder(TMyTrackBar& bar)
    {
        QObject::connect(&bar, &TMyTrackBar::OnChange, [this, &bar](QObject* s) {
            changes.push_back(bar.Position());
            senders.push_back(s);
        });
        QObject::connect(&bar, &TMyTrackBar::OnChangeDetail, [this, &bar](QObject* s, qint16 code) {
            details.push_back(code);
            senders.push_back(s);
        });
    }
    // Empties all three lists together, so a test that reuses one bar sees only the notifications
    // of its next action.
    void clear()
    {
        changes.clear();
        details.clear();
        senders.clear();
    }
};

// A shown host window with one bar placed at (10, 10). Tests hard-code points such as x 5 or 145
// and y 12, which lie inside the 153 by 25 horizontal bar.
struct Fixture
{
    QWidget host;
    TestBar* bar;
    std::unique_ptr<Recorder> rec;

    // Arguments after position are line size, page size, tag and orientation. Most tests keep page
    // 10 and tag 1.
    Fixture(int min, int max, int position, int line = 1, int page = 10, int tag = 1,
            Qt::Orientation orientation = Qt::Horizontal)
    {
        bar = new TestBar(&host);
        // The vertical bar is taller than wide (38 by 172), so its groove runs top to bottom.
        if (orientation == Qt::Vertical) {
            bar->setOrientation(Qt::Vertical);
            bar->setGeometry(10, 10, 38, 172);
        } else {
            bar->setGeometry(10, 10, 153, 25);
        }
        // The range is set before the position, so the start is clamped against the final range.
        // Set first, a start of -15 would be clamped to Min 0 of the default 0..10 range and stay
        // 0 after the range changed.
        bar->setMin(min);
        bar->setMax(max);
        bar->setLineSize(line);
        bar->setPageSize(page);
        bar->setPosition(position);
        // Tag 0 turns off the double-click reset, as TagZeroIgnoresDoubleClicksEntirely and the
        // last DoubleClickGoesToTheMiddle case show.
        bar->setTag(tag);
        host.resize(200, 200);
        host.show();
        // ADD_FAILURE records the failure and lets construction go on, because fatal assertions
        // cannot be used in a constructor.
        if (!QTest::qWaitForWindowExposed(&host))
            ADD_FAILURE() << "track bar window not exposed";
        // Connected last, so the OnChange signals caused by the setters above are not recorded.
        rec = std::make_unique<Recorder>(*bar);
    }
};

// Sends a wheel event with only an angle delta at the widget's centre. The accepted flag after
// delivery tells whether the bar took the step or left it to the window around it.
bool sendWheel(QWidget* w, QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase)
{
    // Integer division: a 153 by 25 bar gets (76, 12).
    const QPointF pos(w->width() / 2, w->height() / 2);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

// Delivers only the double-click event, with no press or release before it, so the reset handler
// is tested on its own. The button is both the trigger and the held button.
void sendDoubleClick(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(QEvent::MouseButtonDblClick, pos, w->mapToGlobal(pos), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Two clicks as the window system delivers them, so the toolkit makes the double-click itself.
void userDoubleClick(QWidget* w, QPoint pos)
{
    // The QWindow overload takes window coordinates, so the point is mapped from the bar to its
    // top-level window first. processEvents then runs anything the clicks posted before the test
    // reads the bar.
    QWindow* window = w->window()->windowHandle();
    const QPoint at = w->mapTo(w->window(), pos);
    QTest::mouseDClick(window, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

using Codes = std::vector<int>;

} // namespace

// The default thumb length follows the screen's logical DPI as floor(dpi / 96 * 20): 96 gives 20,
// 120 gives 25, 110 gives floor(22.9) = 22.
TEST(MyTrackBar, Defaults)
{
    TMyTrackBar bar;
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 10);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.LineSize(), 1);
    EXPECT_EQ(bar.PageSize(), 2);
    EXPECT_EQ(bar.Tag(), 0);
    EXPECT_FALSE(bar.Tooltips());
    EXPECT_FALSE(bar.Selection());
    EXPECT_EQ(bar.Orientation(), Qt::Horizontal);
    EXPECT_EQ(bar.tickPosition(), QSlider::NoTicks);
    const double dpi = bar.screen()->logicalDotsPerInch();
    EXPECT_EQ(bar.ThumbLength(), static_cast<int>(std::floor(dpi / 96.0 * 20.0)));
    // Tag is also readable as a Qt property through the meta-object, with the same value as Tag().
    EXPECT_EQ(bar.property("Tag").toInt(), 0);
}

// Each event moves exactly one line step whatever its size: a delta of 240 and one of -15 both
// move by 1. A step past an end is cut off, so 99 plus 2 gives 100.
TEST(MyTrackBar, WheelMovesOneLineStepPerEvent)
{
    // Turned away from the user the wheel raises the value, as everywhere on the desktop: a
    // horizontal bar moves right, the vertical bar of the plug-in window (Min at the top) up.
    struct Case {
        const char* name;
        int min, max, line, start;
        QPoint angle;
        int position;
        // The OnChange positions expected; empty means the position did not change.
        Codes changes;
        Qt::Orientation orientation = Qt::Horizontal;
    };
    const Case cases[] = {
        {"volume at 100, away from the user", 0, 100, 1, 100, {0, 120}, 100, {}},
        {"volume at 100, towards the user", 0, 100, 1, 100, {0, -120}, 99, {99}},
        {"balance away from the user", -100, 100, 2, 0, {0, 120}, 2, {2}},
        {"balance towards the user", -100, 100, 2, 0, {0, -120}, -2, {-2}},
        {"fast wheel, delta 240", 0, 100, 1, 50, {0, 240}, 51, {51}},
        {"fine wheel, delta -15", 0, 100, 1, 50, {0, -15}, 49, {49}},
        {"at the bottom, towards the user", -15, 15, 1, -15, {0, -120}, -15, {}},
        {"step clamped at the top", -100, 100, 2, 99, {0, 120}, 100, {100}},
        {"vertical, away from the user: thumb up", 0, 1000, 10, 500, {0, 120}, 490, {490}, Qt::Vertical},
        {"vertical, towards the user: thumb down", 0, 1000, 10, 500, {0, -120}, 510, {510}, Qt::Vertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.min, c.max, c.start, c.line, 10, 1, c.orientation);
        // The wheel turns toward or away from the user give delta -120 or +120 in the cases. At
        // the top of the volume range (100) a step away leaves 100, and no OnChange runs.
        EXPECT_TRUE(sendWheel(f.bar, c.angle)); // consumed: not passed to the window around it
        EXPECT_EQ(f.bar->Position(), c.position);
        EXPECT_EQ(f.rec->changes, c.changes);
        // Exactly one TB_ENDTRACK per event, with no step code, and it is sent even when the value
        // stayed put at an end.
        EXPECT_EQ(f.rec->details, Codes{TB_ENDTRACK});
    }
}

TEST(MyTrackBar, SidewaysWheelIsNotTheBars)
{
    // A horizontal delta, a zero delta and the zero-delta begin and end phases of a gesture are
    // all refused and leave 50.
    Fixture f(0, 100, 50);
    EXPECT_FALSE(sendWheel(f.bar, {120, 0})); // left to the window around it
    EXPECT_EQ(f.bar->Position(), 50);
    EXPECT_TRUE(f.rec->details.empty());

    // An event without a step, and the begin and end markers of a touchpad gesture, carry no
    // step either.
    EXPECT_FALSE(sendWheel(f.bar, {0, 0}));
    // Gesture markers with Qt::ScrollBegin and Qt::ScrollEnd carry no angle, so they must not
    // count as a step.
    EXPECT_FALSE(sendWheel(f.bar, {0, 0}, Qt::ScrollBegin));
    EXPECT_FALSE(sendWheel(f.bar, {0, 0}, Qt::ScrollEnd));
    EXPECT_EQ(f.bar->Position(), 50);
    EXPECT_TRUE(f.rec->details.empty());
}

// Expected middles round halves to the even neighbour: 7.5 to 8, 6.5 to 6, 0.5 to 0, -0.5 to 0. A
// middle below Min is clamped up, as 15 becomes 20 for 20..30.
TEST(MyTrackBar, DoubleClickGoesToTheMiddle)
{
    struct Case {
        int min, max, start, tag;
        int position;
        Codes changes;
        Codes details;
    };
    const Case cases[] = {
        {0, 15, 0, 1, 8, {8}, {TB_ENDTRACK}},       // 7.5 -> 8
        {1, 15, 1, 1, 8, {8}, {TB_ENDTRACK}},       // Max / 2 = 7.5 -> 8
        {1, 13, 13, 1, 6, {6}, {TB_ENDTRACK}},      // Max / 2 = 6.5 -> 6, not 7
        {-3, 4, 4, 1, 0, {0}, {TB_ENDTRACK}},       // 0.5 -> 0, not 1
        {-5, 4, 4, 1, 0, {0}, {TB_ENDTRACK}},       // -0.5 -> 0, not -1
        {0, 100, 10, 1, 50, {50}, {TB_ENDTRACK}},   // input level, volume
        {-100, 100, 40, 1, 0, {0}, {TB_ENDTRACK}},  // balance
        {-15, 15, -7, 1, 0, {0}, {TB_ENDTRACK}},    // tone bands
        {0, 1000, 20, 10, 500, {500}, {TB_ENDTRACK}}, // plug-in parameter
        {0, 100, 50, 1, 50, {}, {TB_ENDTRACK}},     // already in the middle: detail only
        {20, 30, 30, 1, 20, {20}, {TB_ENDTRACK}},   // Max / 2 = 15 is clamped to Min
        {0, 100, 10, 0, 10, {}, {}},                // Tag 0: dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " from " << c.start << " tag " << c.tag);
        Fixture f(c.min, c.max, c.start, 1, 10, c.tag);
        // Far from the thumb, in the groove, where a press would page.
        const QRect thumb = f.bar->thumbRect();
        // Clicks the end of the groove far from the thumb: x 145 when the thumb's centre lies left
        // of 76, half the 153-pixel width, and x 5 otherwise. y 12 is the middle of the 25-pixel
        // height.
        const QPoint at(thumb.center().x() < 76 ? 145 : 5, 12);
        sendDoubleClick(f.bar, at);
        EXPECT_EQ(f.bar->Position(), c.position);
        EXPECT_EQ(f.rec->changes, c.changes);
        EXPECT_EQ(f.rec->details, c.details);
    }
}

TEST(MyTrackBar, UserDoubleClickOnTheThumbEndsInTheMiddle)
{
    // From 80 on 0..100 the reset lands on 50. The first press of the pair grabs the thumb, so the
    // check that the slider is no longer down shows the drag did not outlive the double-click.
    Fixture f(0, 100, 80);
    f.bar->setPageSize(10);
    const QPoint thumb = f.bar->thumbRect().center();
    userDoubleClick(f.bar, thumb);
    EXPECT_EQ(f.bar->Position(), 50);
    ASSERT_FALSE(f.rec->details.empty());
    EXPECT_EQ(f.rec->details.back(), TB_ENDTRACK);
    EXPECT_FALSE(f.bar->isSliderDown());
}

TEST(MyTrackBar, TagZeroIgnoresDoubleClicksEntirely)
{
    // Tag 0. The first click at x 145 pages once from 10 by the page size of 10, giving 20 with
    // TB_PAGEDOWN then TB_ENDTRACK.
    Fixture f(0, 100, 10, 1, 10, 0);
    userDoubleClick(f.bar, QPoint(145, 12));
    // The first click of the pair pages once; the double-click is neither a reset nor a press.
    EXPECT_EQ(f.bar->Position(), 20);
    EXPECT_EQ(f.rec->details, (Codes{TB_PAGEDOWN, TB_ENDTRACK}));
}

// Runs on one bar: 150 clamps to 100 with one OnChange; 120 at 100 clamps to the same value and
// sends nothing; -5 clamps to 0.
TEST(MyTrackBar, SetPositionClampsAndReportsOnlyChanges)
{
    struct Case { int set; int position; Codes changes; };
    // One bar, each case starting where the previous one left it.
    const Case cases[] = {
        {50, 50, {}}, {60, 60, {60}}, {150, 100, {100}}, {100, 100, {}}, {120, 100, {}},
        {-5, 0, {0}}, {0, 0, {}},
    };
    Fixture f(0, 100, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        f.rec->clear();
        f.bar->setPosition(c.set);
        EXPECT_EQ(f.bar->Position(), c.position);
        EXPECT_EQ(f.rec->changes, c.changes);
        EXPECT_TRUE(f.rec->details.empty()); // code never sends a scroll notification
    }
}

TEST(MyTrackBar, RangeChangeThatMovesThePositionReportsIt)
{
    // Lowering Max to 50 pulls the position from 80 down to 50 and reports it once. Lowering Min
    // leaves 50 inside the range, so nothing is reported.
    Fixture f(0, 100, 80);
    f.bar->setMax(50);
    EXPECT_EQ(f.bar->Position(), 50);
    EXPECT_EQ(f.rec->changes, Codes{50});
    f.rec->clear();
    f.bar->setMin(-50);
    EXPECT_TRUE(f.rec->changes.empty());
}

TEST(MyTrackBar, KeysFollowTheDesktop)
{
    // Up, Right and Page Up raise the value, Down, Left and Page Down lower it, Home and End go
    // to the lowest and highest value. On the vertical bar (Min at the top, the top is the
    // highest value) raising means a smaller position.
    struct Case { Qt::Orientation orientation; Qt::Key key; int position; int code; };
    const Case cases[] = {
        {Qt::Horizontal, Qt::Key_Right, 42, TB_LINEDOWN},    {Qt::Horizontal, Qt::Key_Up, 42, TB_LINEDOWN},
        {Qt::Horizontal, Qt::Key_Left, 38, TB_LINEUP},       {Qt::Horizontal, Qt::Key_Down, 38, TB_LINEUP},
        {Qt::Horizontal, Qt::Key_PageUp, 50, TB_PAGEDOWN},   {Qt::Horizontal, Qt::Key_PageDown, 30, TB_PAGEUP},
        {Qt::Horizontal, Qt::Key_Home, -100, TB_TOP},        {Qt::Horizontal, Qt::Key_End, 100, TB_BOTTOM},
        {Qt::Vertical, Qt::Key_Up, 38, TB_LINEUP},           {Qt::Vertical, Qt::Key_Right, 38, TB_LINEUP},
        {Qt::Vertical, Qt::Key_Down, 42, TB_LINEDOWN},       {Qt::Vertical, Qt::Key_Left, 42, TB_LINEDOWN},
        {Qt::Vertical, Qt::Key_PageUp, 30, TB_PAGEUP},       {Qt::Vertical, Qt::Key_PageDown, 50, TB_PAGEDOWN},
        {Qt::Vertical, Qt::Key_Home, 100, TB_BOTTOM},        {Qt::Vertical, Qt::Key_End, -100, TB_TOP},
    };
    for (const Case& c : cases) {
        // QTest::toString returns an array allocated with new[]; unique_ptr<char[]> releases it
        // with delete[].
        const std::unique_ptr<char[]> keyName(QTest::toString(c.key)); // the caller frees it
        SCOPED_TRACE(keyName.get());
        SCOPED_TRACE(c.orientation == Qt::Vertical ? "vertical" : "horizontal");
        Fixture f(-100, 100, 40, 2, 10, 1, c.orientation);
        QTest::keyClick(f.bar, c.key);
        EXPECT_EQ(f.bar->Position(), c.position);
        EXPECT_EQ(f.rec->details, (Codes{c.code, TB_ENDTRACK}));
        // Every notification runs OnChange, and the first already sees the new position.
        EXPECT_EQ(f.rec->changes, (Codes{c.position, c.position}));
    }
}

TEST(MyTrackBar, NotificationsRunOnChangeEvenWithoutAMove)
{
    // End at the top leaves 100 unchanged, yet both notifications still run OnChange, giving {100,
    // 100}.
    Fixture f(0, 100, 100);
    QTest::keyClick(f.bar, Qt::Key_End);
    EXPECT_EQ(f.bar->Position(), 100);
    EXPECT_EQ(f.rec->changes, (Codes{100, 100}));
    EXPECT_EQ(f.rec->details, (Codes{TB_BOTTOM, TB_ENDTRACK}));
}

// Each click lands 3 pixels inside one end of the groove, on the thumb's centre line across the
// groove, and moves one page of 10 from 50 toward the click.
TEST(MyTrackBar, GrooveClicksPageTowardsTheClick)
{
    struct Case { Qt::Orientation orientation; int start; bool towardsEnd; int position; int code; };
    const Case cases[] = {
        {Qt::Horizontal, 50, true, 60, TB_PAGEDOWN},
        {Qt::Horizontal, 50, false, 40, TB_PAGEUP},
        {Qt::Vertical, 50, true, 60, TB_PAGEDOWN}, // Min at the top: below the thumb adds
        {Qt::Vertical, 50, false, 40, TB_PAGEUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.orientation == Qt::Vertical ? "vertical " : "horizontal ")
                                        << (c.towardsEnd ? "after the thumb" : "before the thumb"));
        Fixture f(0, 100, c.start, 1, 10, 1, c.orientation);
        const QRect thumb = f.bar->thumbRect();
        const QRect groove = f.bar->grooveRect();
        QPoint at;
        // Horizontal: same y as the thumb, x near the left or right end. Vertical: same x, y near
        // the top or bottom.
        if (c.orientation == Qt::Horizontal)
            at = QPoint(c.towardsEnd ? groove.right() - 3 : groove.left() + 3, thumb.center().y());
        else
            at = QPoint(thumb.center().x(), c.towardsEnd ? groove.bottom() - 3 : groove.top() + 3);
        QTest::mouseClick(f.bar, Qt::LeftButton, {}, at);
        EXPECT_EQ(f.bar->Position(), c.position);
        EXPECT_EQ(f.rec->details, (Codes{c.code, TB_ENDTRACK}));
        EXPECT_EQ(f.rec->changes, (Codes{c.position, c.position}));
    }
}

TEST(MyTrackBar, VerticalBarHasMinAtTheTop)
{
    // Compares the thumb's centre at Min and at Max: Min must be above Max and lie in the upper
    // half of the bar.
    Fixture f(0, 1000, 0, 10, 100, 10, Qt::Vertical);
    const int topAtMin = f.bar->thumbRect().center().y();
    f.bar->setPosition(1000);
    const int topAtMax = f.bar->thumbRect().center().y();
    EXPECT_LT(topAtMin, topAtMax);
    EXPECT_LT(topAtMin, f.bar->height() / 2);
}

TEST(MyTrackBar, UserDragEndsWithOnChange)
{
    Fixture f(0, 100, 20);
    const QPoint start = f.bar->thumbRect().center();
    // Presses on the thumb and moves right in 10-pixel steps up to 60 pixels. Every detail code
    // during the drag must be TB_THUMBTRACK.
    QTest::mousePress(f.bar, Qt::LeftButton, {}, start);
    for (int dx = 10; dx <= 60; dx += 10)
        QTest::mouseMove(f.bar, start + QPoint(dx, 0));
    const int dragged = f.bar->Position();
    // Starting at 20, the check only asks that the drag carried the value past 40.
    EXPECT_GT(dragged, 40);
    ASSERT_FALSE(f.rec->details.empty());
    for (int code : f.rec->details)
        EXPECT_EQ(code, TB_THUMBTRACK);
    const size_t tracked = f.rec->details.size();

    // Release at the last drag point: the position stays as dragged and exactly TB_THUMBPOSITION
    // then TB_ENDTRACK follow.
    QTest::mouseRelease(f.bar, Qt::LeftButton, {}, start + QPoint(60, 0));
    EXPECT_EQ(f.bar->Position(), dragged);
    ASSERT_EQ(f.rec->details.size(), tracked + 2);
    EXPECT_EQ(f.rec->details[tracked], TB_THUMBPOSITION);
    EXPECT_EQ(f.rec->details[tracked + 1], TB_ENDTRACK);
    // One OnChange per notification, the last one at the final position.
    EXPECT_EQ(f.rec->changes.size(), f.rec->details.size());
    EXPECT_EQ(f.rec->changes.back(), dragged);
    // Every recorded sender, from either signal, is the bar.
    for (QObject* s : f.rec->senders)
        EXPECT_EQ(s, f.bar);
}

TEST(MyTrackBar, PositionTooltipWhileDragging)
{
    // With tooltips on, the tooltip shows the current position as a plain number during the drag;
    // with them off none appears.
    for (bool tooltips : {true, false}) {
        SCOPED_TRACE(tooltips ? "Tooltips on" : "Tooltips off");
        Fixture f(0, 100, 20);
        f.bar->setTooltips(tooltips);
        const QPoint start = f.bar->thumbRect().center();
        QTest::mousePress(f.bar, Qt::LeftButton, {}, start);
        QTest::mouseMove(f.bar, start + QPoint(30, 0));
        if (tooltips) {
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), QString::number(f.bar->Position()));
        } else {
            EXPECT_FALSE(QToolTip::isVisible());
        }
        QTest::mouseRelease(f.bar, Qt::LeftButton, {}, start + QPoint(30, 0));
        // QTRY polls up to 2 s, because the tooltip can hide after a delay rather than at once.
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 2000);
    }
}

// Run in a child process with a forced screen resolution (see ThumbLengthFollowsTheScreen).
TEST(MyTrackBar, DISABLED_ThumbProbe)
{
    // Logical thumb length times the device pixel ratio gives device pixels, compared with the
    // count the parent passed. An unset variable reads as 0.
    TMyTrackBar bar;
    const double devicePixels = bar.ThumbLength() * bar.screen()->devicePixelRatio();
    // Qt's fractional scaling may land between pixels; never a whole pixel off.
    EXPECT_NEAR(devicePixels, qEnvironmentVariableIntValue("VT_EXPECT_THUMB_PIXELS"), 0.99);
}

// Each DPI runs twice, with Qt's high-DPI scaling on and off. PassThrough keeps a fractional
// factor, such as 1.25 at 120 dpi, instead of rounding it.
TEST(MyTrackBar, ThumbLengthFollowsTheScreen)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs the X11 platform, which honours a forced resolution";
    // floor(dpi / 96 * 20) device pixels, whether Qt scales the window or not.
    struct Case { int dpi; int pixels; };
    // floor(dpi / 96 * 20): 96 gives 20, 120 gives 25, 144 gives 30, 110 gives floor(22.92) = 22.
    const Case cases[] = {{96, 20}, {120, 25}, {144, 30}, {110, 22}};
    for (const Case& c : cases) {
        for (const char* scaling : {"1", "0"}) {
            SCOPED_TRACE(testing::Message() << c.dpi << " dpi, scaling " << scaling);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_FONT_DPI", QString::number(c.dpi));
            env.insert("QT_ENABLE_HIGHDPI_SCALING", scaling);
            env.insert("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
            env.insert("VT_EXPECT_THUMB_PIXELS", QString::number(c.pixels));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // Reruns this same binary filtered to the disabled probe; the extra flag makes gtest
            // run it despite the DISABLED_ prefix.
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=MyTrackBar.DISABLED_ThumbProbe", "--gtest_also_run_disabled_tests"});
            ASSERT_TRUE(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            EXPECT_EQ(child.exitCode(), 0) << output.constData();
            // Exit code 0 alone would also follow if the filter matched no test. The passed line
            // shows the probe really ran.
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        }
    }
}

// The bar is made 40 pixels tall, so even a length of 30 fits, and the handle's height across the
// groove must equal the length set.
TEST(MyTrackBar, ThumbLengthSetsTheThumbAcrossTheGroove)
{
    for (int length : {19, 20, 30}) {
        SCOPED_TRACE(length);
        Fixture f(0, 100, 50);
        f.bar->resize(153, 40);
        f.bar->setThumbLength(length);
        EXPECT_EQ(f.bar->ThumbLength(), length);
        EXPECT_EQ(f.bar->thumbRect().height(), length);
    }
}

TEST(MyTrackBar, DisabledBarTakesNoInputAndLooksDisabled)
{
    Fixture f(0, 100, 50);
    // A grab before and after disabling must differ, so the disabled state is actually drawn.
    const QImage enabled = f.bar->grab().toImage();
    f.bar->setEnabled(false);
    const QImage disabled = f.bar->grab().toImage();
    EXPECT_NE(enabled, disabled);

    // Wheel, double-click, the End key and a groove click each leave 50 and send no notification.
    sendWheel(f.bar, {0, -120});
    sendDoubleClick(f.bar, QPoint(5, 12));
    QTest::keyClick(f.bar, Qt::Key_End);
    QTest::mouseClick(f.bar, Qt::LeftButton, {}, QPoint(145, 12));
    EXPECT_EQ(f.bar->Position(), 50);
    EXPECT_TRUE(f.rec->changes.empty());
    EXPECT_TRUE(f.rec->details.empty());
}
