// The main window as built: every control's name, kind, place, caption and start state.
#include "MainWindowFixture.h"

#include "DropDownList.h"
#include "MultiLineButton.h"
#include "MyTrackBar.h"
#include "UpDown.h"
#include "cmpLedLadder.h"

#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// One row per control of the first test. The name is looked up on the form. The kind is matched
// with QObject::inherits, so a subclass of the named class also passes. The caption is compared
// through CaptionOf.
struct ControlCase {
    const char* name;
    const char* kind; // class name the widget inherits
    QRect geometry;   // width/height 0: only the place is checked
    // Rows that write {} leave the caption as a null QString, and the test then skips the caption
    // check. An empty but non-null string would instead require an empty caption.
    QString caption;
};

// Each row is found by name, so the order of rows does not matter. A row such as Label10 {183, 16,
// 0, 0} pins only the top-left corner.
const ControlCase kControls[] = {
    {"ckActive", "QPushButton", {14, 10, 52, 25}, "ON/OFF"},
    {"CheckBox1", "QCheckBox", {76, 15, 97, 17}, "Change Phase"},
    {"Label10", "QLabel", {183, 16, 0, 0}, "Buffer(ms)"},
    {"Edit1", "QLineEdit", {242, 12, 33, 22}, "75"},
    {"rbDS", "QRadioButton", {16, 44, 0, 0}, "Safe buffer"},
    {"rbWASAPI", "QRadioButton", {104, 44, 0, 0}, "Low lag"},
    {"rbWASAPIbl", "QRadioButton", {176, 44, 0, 0}, "No buffer"},
    {"LedLadder1", "TLedLadder", {14, 70, 285, 25}, {}},
    {"LedLadder2", "TLedLadder", {14, 98, 285, 25}, {}},
    {"Label9", "QLabel", {14, 134, 0, 0}, "Freq.: "},
    {"ComboBox3", "QComboBox", {58, 128, 64, 22}, "44100"},
    {"CheckBox2", "QCheckBox", {140, 131, 160, 17}, "Use 32-bit float sample data"},
    {"Label1", "QLabel", {14, 162, 0, 0}, "Input: "},
    {"ComboBox1", "QComboBox", {58, 158, 193, 22}, {}},
    {"SpeedButton1", "QToolButton", {264, 157, 28, 24}, {}},
    {"Label4", "QLabel", {14, 186, 0, 0}, "Input Level: "},
    {"MyTrackBar1", "TMyTrackBar", {78, 182, 153, 25}, {}},
    {"Label2", "QLabel", {14, 216, 0, 0}, "Output: "},
    {"ComboBox2", "QComboBox", {58, 212, 193, 22}, {}},
    {"SpeedButton2", "QToolButton", {264, 211, 28, 24}, {}},
    {"Label5", "QLabel", {14, 248, 0, 0}, "Volume: "},
    {"MyTrackBar2", "TMyTrackBar", {78, 244, 153, 25}, {}},
    {"Label6", "QLabel", {14, 276, 0, 0}, "Balance:"},
    {"MyTrackBar3", "TMyTrackBar", {78, 272, 153, 25}, {}},
    {"Label3", "QLabel", {14, 310, 0, 0}, "Bass:"},
    {"tbBass", "TMyTrackBar", {78, 306, 153, 25}, {}},
    {"Label7", "QLabel", {14, 338, 0, 0}, "Middle:"},
    {"tbMiddle", "TMyTrackBar", {78, 334, 153, 25}, {}},
    {"Label8", "QLabel", {14, 366, 0, 0}, "Treble:"},
    {"tbTreble", "TMyTrackBar", {78, 362, 153, 25}, {}},
    {"Button1", "QPushButton", {244, 286, 48, 37}, {}},
    {"SpeedButton14", "QToolButton", {252, 347, 32, 32}, {}},
    {"Label11", "QLabel", {68, 396, 172, 26}, {}},
};

// Gives the visible text of the four widget kinds that carry one. QAbstractButton covers push,
// check, radio and tool buttons alike. A combo box gives its current item's text, so ComboBox3's
// "44100" is whatever item is current. Any other kind yields a null QString.
QString CaptionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return {};
}

// For every table row, finds the widget by name and checks its kind, parent, position, size when
// given, and caption when given.
TEST_F(MainWindowTest, EveryControlOfTheTableIsThereWithPlaceAndCaption)
{
    TMainForm& f = makeForm();
    for (const ControlCase& c : kControls) {
        // Labels every failure in this pass with the row's name, so a mismatch points at its
        // control.
        SCOPED_TRACE(c.name);
        // findChild searches all descendants, so the next checks also require the widget to sit
        // directly on the form.
        auto* w = f.findChild<QWidget*>(c.name);
        // ASSERT returns from the whole test, so the rows after a missing control are not checked.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        EXPECT_EQ(w->parentWidget(), &f);
        // pos() is relative to the parent, which was just shown to be the form, so these are form
        // coordinates.
        EXPECT_EQ(w->pos(), c.geometry.topLeft());
        if (c.geometry.width() > 0) {
            EXPECT_EQ(w->size(), c.geometry.size());
        }
        if (!c.caption.isNull()) {
            EXPECT_EQ(CaptionOf(w), c.caption);
        }
    }
}

TEST_F(MainWindowTest, WindowIsFixedSizeMinimiseOnlyWithTitleAndFont)
{
    TMainForm& f = makeForm();
    EXPECT_EQ(f.windowTitle(), "Veltrane 2.1");
    // Equal size, minimum and maximum pin the window at 307 by 437.
    EXPECT_EQ(f.size(), QSize(307, 437));
    EXPECT_EQ(f.minimumSize(), QSize(307, 437));
    EXPECT_EQ(f.maximumSize(), QSize(307, 437));
    EXPECT_EQ(f.pos(), QPoint(626, 274));
    const Qt::WindowFlags flags = f.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f.font().pointSize(), 8);
    const QString family = QFontInfo(f.font()).family();
    // QFontInfo reports the family actually matched, so both the requested face and its usual
    // Linux substitute are accepted.
    EXPECT_TRUE(family == "Arial" || family == "Liberation Sans") << family.toStdString();
    EXPECT_TRUE(f.ckActive->font().bold());
    // ckActive is the ON/OFF toggle: a checkable push button that starts unchecked.
    EXPECT_TRUE(f.ckActive->isCheckable());
    EXPECT_FALSE(f.ckActive->isChecked());
}

TEST_F(MainWindowTest, TrackBarsHaveTheirRangesStepsAndStartValues)
{
    TMainForm& f = makeForm();
    struct Bar {
        TMyTrackBar* bar;
        // Each row holds min, max, line step, page step and start position. For example,
        // MyTrackBar3 spans -100 to 100, moves 2 per line and 20 per page, and starts centred at
        // 0.
        int min, max, line, page, position;
    } bars[] = {{f.MyTrackBar1, 0, 100, 1, 10, 50},   {f.MyTrackBar2, 0, 100, 1, 10, 100},
                {f.MyTrackBar3, -100, 100, 2, 20, 0}, {f.tbBass, -15, 15, 1, 5, 0},
                {f.tbMiddle, -15, 15, 1, 5, 0},       {f.tbTreble, -15, 15, 1, 5, 0}};
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.bar->objectName().toStdString());
        EXPECT_EQ(b.bar->Min(), b.min);
        EXPECT_EQ(b.bar->Max(), b.max);
        EXPECT_EQ(b.bar->LineSize(), b.line);
        EXPECT_EQ(b.bar->PageSize(), b.page);
        EXPECT_EQ(b.bar->Position(), b.position);
        EXPECT_EQ(b.bar->Tag(), 1);
        EXPECT_EQ(b.bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(b.bar->tickPosition(), QSlider::NoTicks);
        EXPECT_TRUE(b.bar->Tooltips());
        EXPECT_FALSE(b.bar->Selection());
        // Every one of the six bars starts disabled, whatever its range.
        EXPECT_FALSE(b.bar->isEnabled());
    }
}

TEST_F(MainWindowTest, OtherControlsStartAsDesigned)
{
    TMainForm& f = makeForm();
    EXPECT_FALSE(f.Edit1->isReadOnly()) << "a buffer length can be typed";
    EXPECT_EQ(f.Edit1->maxLength(), 3);
    // The up-down runs from 30 to 200 in steps of 5, without wrapping, and starts at 75. That
    // matches Edit1's text "75", whose maxLength of 3 fits 200.
    EXPECT_EQ(f.UpDown1->Min(), 30);
    EXPECT_EQ(f.UpDown1->Max(), 200);
    EXPECT_EQ(f.UpDown1->Increment(), 5);
    EXPECT_FALSE(f.UpDown1->Wrap());
    EXPECT_EQ(f.UpDown1->Position(), 75);
    // The layout turns the first mode on; the preferences then turn on the mode's button.
    const QRadioButton* modeButton[] = {nullptr, f.rbDS, f.rbWASAPI, f.rbWASAPIbl};
    // Guards the array index before the next line dereferences the chosen button.
    ASSERT_TRUE(State().OutputApiMode >= 1 && State().OutputApiMode <= 3);
    EXPECT_TRUE(modeButton[State().OutputApiMode]->isChecked());
    EXPECT_EQ(f.rbDS->property("Tag").toInt(), 1);
    EXPECT_EQ(f.rbWASAPI->property("Tag").toInt(), 2);
    EXPECT_EQ(f.rbWASAPIbl->property("Tag").toInt(), 3);
    EXPECT_EQ(f.ComboBox3->count(), 5);
    EXPECT_EQ(f.ComboBox3->itemText(0), "22050");
    EXPECT_EQ(f.ComboBox3->itemText(4), "96000");
    // Of the five rates from 22050 to 96000, index 2 is the "44100" that the control table expects
    // as the caption.
    EXPECT_EQ(f.ComboBox3->currentIndex(), 2);
    EXPECT_EQ(f.ComboBox1->property("Tag").toInt(), -1);
    EXPECT_EQ(f.ComboBox1->maxVisibleItems(), 16);
    EXPECT_FALSE(f.ComboBox1->isEditable());
    for (TLedLadder* l : {f.LedLadder1, f.LedLadder2}) {
        EXPECT_EQ(l->Orientation(), Qt::Horizontal);
        EXPECT_EQ(l->LedCount(), 35);
        EXPECT_EQ(l->BorderStyle(), TLedLadder::bsNone);
        EXPECT_EQ(l->Spacing(), 0);
        EXPECT_EQ(l->Max(), 100);
        EXPECT_EQ(l->Position(), 0);
    }
    EXPECT_EQ(f.SpeedButton1->toolTip(), "Input Mixer");
    EXPECT_EQ(f.SpeedButton2->toolTip(), "Output Mixer");
    EXPECT_EQ(f.SpeedButton14->toolTip(), "Start Recording to Disk");
    EXPECT_TRUE(f.SpeedButton14->isCheckable());
    EXPECT_FALSE(f.SpeedButton14->icon().isNull());
    EXPECT_FALSE(f.SpeedButton1->icon().isNull());
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_EQ(f.Button1->Caption(), "VST Plugins");
    // Caption() keeps the one-line text, while the button's text() holds the form broken at the
    // space.
    EXPECT_EQ(f.Button1->text(), "VST\nPlugins"); // wrapped onto two lines
    // Only the first line of the two-line label is pinned; the second is left free.
    EXPECT_EQ(f.Label11->text().split('\n').value(0), "Veltrane 2.1 x86_64");
    EXPECT_EQ(f.Label11->text().split('\n').size(), 2);
    EXPECT_EQ(f.Label11->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(f.Label11->font().bold());
    EXPECT_EQ(f.Timer1->interval(), 55);
    EXPECT_TRUE(f.Timer1->isActive());
    // ASSERT, so the loop below never indexes past a shorter action list.
    ASSERT_EQ(f.BassVST1->actions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        QAction* item = f.BassVST1->actions()[i];
        EXPECT_EQ(item->objectName(), QString("Effect_%1").arg(i + 1));
        EXPECT_EQ(item->text(), QString("Effect_%1").arg(i + 1));
        EXPECT_EQ(item->property("Tag").toInt(), i);
    }
    EXPECT_TRUE(f.InputMenu1->actions().isEmpty());
    // Every slot timer exists, ticks every 50 ms and starts stopped. The check on entry 3 below
    // needs at least four slots.
    for (QTimer* t : f.SlotSettingsTimers) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->interval(), 50);
        EXPECT_FALSE(t->isActive());
    }
    EXPECT_EQ(f.SlotSettingsTimers[3]->property("Tag").toInt(), 3);
}

// Both checks run after showing, once the window is exposed. The up-down ends up at x 275, which
// is Edit1's x of 242 plus its width of 33. With y 11 and height 25 against Edit1's 12 and 22, it
// reaches one pixel above the edit and two below.
TEST_F(MainWindowTest, ShowingLinesTheUpDownUpWithTheEdit)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_EQ(f.UpDown1->height(), 25);
    EXPECT_EQ(f.UpDown1->y(), 11);
    EXPECT_EQ(f.UpDown1->x(), 275);
}

// Each case sets the reported OS major version before building the form. Majors 10 and 6 enable
// both low-lag buttons and choose WASAPI. Major 5 disables them, puts a hint on MyTrackBar1 and
// chooses DirectSound.
TEST_F(MainWindowTest, StartUpFollowsTheSystemVersion)
{
    struct Case {
        int major;
        bool wasapiEnabled;
        QString hint;
        int mode;
    } cases[] = {{10, true, "", vt::engine::OutputModeWasapi},
                 {6, true, "", vt::engine::OutputModeWasapi},
                 {5, false, "Right Click -> Select Input Src", vt::engine::OutputModeDirectSound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        Platform::SetOsVersionForTesting(c.major, 1);
        TMainForm& f = makeForm();
        EXPECT_EQ(f.rbWASAPI->isEnabled(), c.wasapiEnabled);
        EXPECT_EQ(f.rbWASAPIbl->isEnabled(), c.wasapiEnabled);
        EXPECT_EQ(f.MyTrackBar1->toolTip(), c.hint);
        EXPECT_EQ(State().OutputApiMode, c.mode);
        // Releases the fixture's form, so the next case builds a new one under its own version.
        form.reset();
    }
}

// Without a sound server both device lists stay empty, with no current item (-1).
TEST_F(MainWindowTest, NoSoundServerLeavesTheDeviceListsEmpty)
{
    TMainForm& f = makeForm();
    EXPECT_EQ(f.ComboBox1->count(), 0);
    EXPECT_EQ(f.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(f.ComboBox2->count(), 0);
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
}

} // namespace
