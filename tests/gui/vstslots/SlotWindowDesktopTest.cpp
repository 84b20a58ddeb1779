// The plug-in window on the desktop: readable over any editor's colour, driven by keys, placed
// beside the main window and kept on the screen; the refusal reasons it shows; the File dialog's
// side bar.
#include "SlotFixture.h"

#include "ContrastInk.h"
#include "PluginArchitecture.h"
#include "SlotWindowPlace.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUrl>

#include <cmath>

namespace vt::test {
namespace {

using vt::vst::ContrastRatio;

// ---- window placement, as geometry --------------------------------------------------------

TEST(SlotWindowPlace, BesideTheMainWindowRightWhereThereIsRoomElseLeft)
{
    const QRect screen(0, 0, 1920, 1050);
    const QSize frame(468, 278);
    struct Case {
        const char* name;
        QRect main;
        QPoint place;
    };
    const Case cases[] = {
        {"room on the right", {626, 274, 307, 437}, {626 + 307 + 8, 274}},
        {"main at the right edge", {1600, 100, 307, 437}, {1600 - 8 - 468, 100}},
        {"main near the bottom: moved up", {100, 900, 307, 437}, {100 + 307 + 8, 1050 - 278}},
        {"no room either side: the wider side, kept inside", {450, 100, 1050, 437}, {0, 100}},
        {"no room either side, more on the right", {350, 100, 1150, 437}, {1920 - 468, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = vt::vst::PlaceBeside(c.main, frame, screen);
        EXPECT_EQ(at, c.place);
        EXPECT_TRUE(screen.contains(QRect(at, frame)));
    }
}

TEST(SlotWindowPlace, KeptInsideMovesNoFurtherThanItMust)
{
    const QRect area(0, 27, 1920, 1053); // a panel at the top
    struct Case {
        QRect frame;
        QPoint place;
    };
    const Case cases[] = {
        {{100, 100, 400, 300}, {100, 100}},     // inside: stays
        {{991, 353, 929, 838}, {991, 1080 - 838}}, // runs off the bottom: up
        {{1800, 500, 400, 300}, {1520, 500}},   // off the right
        {{-300, 10, 400, 300}, {0, 27}},        // off the left and under the panel
        {{5000, 3000, 400, 300}, {1520, 780}},  // off every edge
        {{100, 100, 2500, 1500}, {0, 27}},      // larger than the area: its top-left corner
    };
    for (const Case& c : cases)
        EXPECT_EQ(vt::vst::KeepInside(c.frame, area), c.place) << c.frame.x() << "," << c.frame.y();
}

TEST(SlotWindowPlace, TheScreenHoldingMostOfTheWindowElseTheNearest)
{
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_EQ(vt::vst::AvailableAreaFor(QRect(1800, 100, 400, 300), screens), screens[1]);
    EXPECT_EQ(vt::vst::AvailableAreaFor(QRect(1700, 100, 400, 300), screens), screens[0]);
    EXPECT_EQ(vt::vst::AvailableAreaFor(QRect(4000, 200, 400, 300), screens), screens[1]);
    EXPECT_EQ(vt::vst::AvailableAreaFor(QRect(-900, 2000, 400, 300), screens), screens[0]);
    EXPECT_TRUE(vt::vst::AvailableAreaFor(QRect(0, 0, 10, 10), {}).isEmpty());
}

// ---- ink colours --------------------------------------------------------------------------

TEST(ContrastInk, RatiosAndTheInkChosen)
{
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor("#0D0D0D"), QColor("#0A0A0A")), 1.017, 0.002);
    // Every grey, and the colours of real editors: the ink is readable.
    for (int grey = 0; grey < 256; grey += 5) {
        const QColor background(grey, grey, grey);
        EXPECT_GE(ContrastRatio(background, vt::vst::ContrastingInk(background)), 4.5) << grey;
    }
    for (const char* name : {"#0D0D0D", "#25272E", "#1B1C21", "#3070C0", "#C04040", "#808000", "#F0F0F0"}) {
        const QColor background(name);
        EXPECT_GE(ContrastRatio(background, vt::vst::ContrastingInk(background)), 4.5) << name;
        // A preferred colour is kept only where it is readable.
        const QColor green(20, 130, 40);
        const QColor ink = vt::vst::ContrastingInk(background, green);
        EXPECT_GE(ContrastRatio(background, ink), 4.5) << name;
        EXPECT_EQ(ink == green, ContrastRatio(background, green) >= 4.5) << name;
    }
}

// ---- the architecture of a plug-in file -----------------------------------------------------

TEST(PluginArchitecture, ToldFromTheFileHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto elf = [](uint8_t wide, uint8_t order, uint16_t machine) {
        QByteArray head(64, '\0');
        head[0] = 0x7f;
        head[1] = 'E';
        head[2] = 'L';
        head[3] = 'F';
        head[4] = char(wide);
        head[5] = char(order);
        head[order == 2 ? 19 : 18] = char(machine & 0xff);
        head[order == 2 ? 18 : 19] = char(machine >> 8);
        return head;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* architecture;
    };
    const Case cases[] = {
        {"i386.so", elf(1, 1, 3), "32-bit x86"},
        {"amd64.so", elf(2, 1, 62), "64-bit x86"},
        {"armhf.so", elf(1, 1, 40), "32-bit ARM"},
        {"arm64.so", elf(2, 1, 183), "64-bit ARM"},
        {"ppc64.so", elf(2, 2, 21), "64-bit PowerPC"},
        {"plugin.dll", QByteArray("MZ\x90\0\3\0\0\0", 8), "Windows"},
        {"plugin.dylib", QByteArray("\xcf\xfa\xed\xfe\x07\0\0\1", 8), "macOS"},
        {"text.so", QByteArray("not a library"), ""},
        {"short.so", QByteArray("\x7f" "EL"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(vt::vst::LibraryArchitecture(file.fileName()), QString(c.architecture));
        const bool foreign = *c.architecture && QString(c.architecture) != vt::vst::ProgramArchitecture();
        EXPECT_EQ(vt::vst::ForeignArchitecture(file.fileName()).isEmpty(), !foreign);
    }
    // This program and the Debian plug-ins it runs are of one machine.
    EXPECT_FALSE(vt::vst::ProgramArchitecture().isEmpty());
    EXPECT_EQ(vt::vst::LibraryArchitecture("/usr/lib/vst/ZamComp-vst.so"), vt::vst::ProgramArchitecture());
    EXPECT_TRUE(vt::vst::ForeignArchitecture("/usr/lib/vst/ZamComp-vst.so").isEmpty());
    EXPECT_TRUE(vt::vst::LibraryArchitecture("/nonexistent/x.so").isEmpty());
}

// ---- the window -----------------------------------------------------------------------------

using SlotDesktopTest = SlotTest;

// What the screen shows of a widget of the window.
QImage screenOf(QWidget* widget, QRect area = {})
{
    if (area.isNull())
        area = widget->rect();
    QWidget* window = widget->window();
    const QRect inWindow(widget->mapTo(window, area.topLeft()), area.size());
    return window->screen()->grabWindow(window->winId(), inWindow.x(), inWindow.y(), inWindow.width(),
                                        inWindow.height()).toImage();
}

// The contrast of what is drawn in an image: its most common colour is the background, the
// pixel furthest from it the ink (the core of a glyph or a picture).
double drawnContrast(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xffffff];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ContrastRatio(QColor(background), QColor(it.key())));
    return best;
}

// The top bar's texts, check boxes and transport pictures as the screen shows them, each at
// least 4.5 : 1 against the window's colour.
void expectReadableTopBar(TfrmVST* w)
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The captions of the check boxes, right of their boxes; the status label; the pictures.
    const struct {
        const char* what;
        QWidget* widget;
        QRect area;
    } parts[] = {
        {"status label", w->Label1, {}},
        {"check box 1 caption", w->CheckBox1, QRect(20, 0, w->CheckBox1->width() - 20, w->CheckBox1->height())},
        {"check box 2 caption", w->CheckBox2, QRect(20, 0, w->CheckBox2->width() - 20, w->CheckBox2->height())},
        // The picture and what is right around it (a pressed button's own panel included).
        {"start picture", w->btnPlay, QRect(w->btnPlay->rect().center() - QPoint(9, 9), QSize(18, 18))},
        {"stop picture", w->btnStop, QRect(w->btnStop->rect().center() - QPoint(9, 9), QSize(18, 18))},
    };
    for (const auto& part : parts) {
        const QImage image = screenOf(part.widget, part.area);
        EXPECT_GE(drawnContrast(image), vt::vst::MinTextContrast) << part.what;
    }
}

TEST_F(SlotDesktopTest, TopBarIsReadableOnDarkLightAndMidColours)
{
    makeRoutedForm();
    for (const char* colour : {"#0D0D0D", "#25272E", "#777777", "#808080", "#3070C0", "#F0F0F0", "#FFFFFF"}) {
        SCOPED_TRACE(colour);
        SlotRun[0].SlotColor = QColor(colour);
        TfrmVST* w = openSlot(0);
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->palette().color(QPalette::Window), QColor(colour));
        expectReadableTopBar(w);
        w->close();
        pump();
    }
}

// A real dark editor (dpf-plugins-vst's 3BandEQ: #0D0D0D with #0A0A0A text): the window takes its
// colour and the top bar stays readable, also while the plug-in runs (the pause picture).
TEST_F(SlotDesktopTest, TopBarIsReadableOverARealDarkEditor)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(1, "/usr/lib/vst/3BandEQ-vst.so");
    ASSERT_TRUE(w && SlotRunning(1));
    ASSERT_TRUE(runUntil([] { return SlotRun[1].SlotColor.isValid(); }, 3000));
    EXPECT_LT(vt::vst::RelativeLuminance(SlotRun[1].SlotColor), 0.05) << "the editor is dark";
    EXPECT_EQ(w->btnPlay->toolTip(), "Pause");
    expectReadableTopBar(w);
}

// The general view from the keyboard alone: the arrow keys choose a program (heard at once) and a
// parameter (the slider then moves it); a click on a parameter leaves its value as it was.
TEST_F(SlotDesktopTest, GeneralViewDrivenByKeys)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(w && SlotRunning(0));
    ASSERT_TRUE(w->GroupBox1->isVisible());
    const DWORD vst = SlotChain().handle(0);
    const double unity = heardDb();

    // Programs: Down twice is "2. Cut 12 dB", and the sound follows.
    w->activateWindow();
    w->ListBox2->setFocus();
    ASSERT_EQ(w->ListBox2->currentRow(), 0);
    QTest::keyClick(w->ListBox2, Qt::Key_Down);
    QTest::keyClick(w->ListBox2, Qt::Key_Down);
    EXPECT_EQ(w->ListBox2->currentRow(), 2);
    EXPECT_EQ(BASS_VST_GetProgram(vst), 2);
    EXPECT_EQ(w->lblValue->text(), "-12.0 dB") << "the program's value of the selected parameter";
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);
    // Back up with Home; Enter on the current program chooses it again.
    QTest::keyClick(w->ListBox2, Qt::Key_Home);
    EXPECT_EQ(BASS_VST_GetProgram(vst), 0);
    BASS_VST_SetProgram(vst, 3);
    QTest::keyClick(w->ListBox2, Qt::Key_Return);
    EXPECT_EQ(BASS_VST_GetProgram(vst), 0);

    // Parameters: Down chooses "1. Width"; the slider keys move Width, not Gain.
    const float gain = BASS_VST_GetParam(vst, 0);
    BASS_VST_SetParam(vst, 1, 0.5f);
    w->ListBox1->setFocus();
    QTest::keyClick(w->ListBox1, Qt::Key_Down);
    EXPECT_EQ(w->ListBox1->currentRow(), 1);
    EXPECT_EQ(w->tbvalue->Position(), 500);
    w->tbvalue->setFocus();
    QTest::keyClick(w->tbvalue, Qt::Key_Up);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, 1), 0.51f) << "Up raises the value";
    QTest::keyClick(w->tbvalue, Qt::Key_PageDown);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, 1), 0.41f);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, 0), gain) << "the other parameter is untouched";

    // A click on a parameter whose value is off the slider's grid: the value stays exact.
    BASS_VST_SetParam(vst, 0, 1.0f / 3.0f);
    const QRect first = w->ListBox1->visualItemRect(w->ListBox1->item(0));
    QTest::mouseClick(w->ListBox1->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(w->ListBox1->currentRow(), 0);
    EXPECT_EQ(w->tbvalue->Position(), 667);
    EXPECT_EQ(BASS_VST_GetParam(vst, 0), 1.0f / 3.0f);
    EXPECT_TRUE(shown.empty());
}

// A long value text ("-17.424000 dB" from a DPF plug-in) stays on one line, whole or drawn
// smaller, and the hint has all of it.
TEST_F(SlotDesktopTest, ValueTextStaysOnOneLine)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(1, "/usr/lib/vst/3BandEQ-vst.so");
    ASSERT_TRUE(w && SlotRunning(1));
    w->btnUiClick();
    ASSERT_TRUE(w->GroupBox1->isVisible());
    const DWORD vst = SlotChain().handle(1);
    for (float value : {0.0f, 0.1234f, 0.5f, 1.0f}) {
        for (int row = 0; row < w->ListBox1->count(); ++row) {
            BASS_VST_SetParam(vst, row, value);
            w->ListBox1->setCurrentRow(row);
            const QString text = w->lblValue->text();
            SCOPED_TRACE(w->lblValue->toolTip().toStdString());
            EXPECT_FALSE(w->lblValue->wordWrap());
            EXPECT_FALSE(text.contains('\n'));
            EXPECT_LE(QFontMetrics(w->lblValue->font()).horizontalAdvance(text), w->lblValue->width());
            EXPECT_GE(w->lblValue->font().pixelSize(), 8);
            EXPECT_FALSE(w->lblValue->toolTip().isEmpty());
        }
    }
}

// A new window opens beside the main window, never over its buttons: to the right where the
// screen has room, else to the left.
TEST_F(SlotDesktopTest, NewWindowsOpenBesideTheMainWindow)
{
    TMainForm& f = makeRoutedForm();
    const QRect available = f.screen()->availableGeometry();
    for (const QPoint mainAt : {QPoint(626, 274), QPoint(available.right() - 320, 200)}) {
        SCOPED_TRACE(mainAt.x());
        f.move(mainAt);
        pump();
        TfrmVST* w = openSlot(2);
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QRect main = f.frameGeometry();
        const QRect slot = w->frameGeometry();
        EXPECT_FALSE(slot.intersects(main)) << "over the main window";
        EXPECT_TRUE(available.contains(slot));
        const bool right = main.right() + 1 + vt::vst::SlotWindowGap + slot.width() <= available.right() + 1;
        EXPECT_EQ(slot.left() > main.right(), right);
        EXPECT_EQ(slot.top(), main.top());
        w->close();
        pump();
        EffectSlot[2].SlotWindowPosValid = false; // opened as new the next time
    }
}

// A large editor at a low stored position, an editor larger than the screen, and a stored
// position off every screen all end inside the screen's available area.
TEST_F(SlotDesktopTest, LargeEditorsAndOffScreenPlacesEndInsideTheScreen)
{
    TMainForm& f = makeRoutedForm();
    const QRect available = f.screen()->availableGeometry();

    // 929 x 783 opened at y = 353 of a 1080-line screen: moved up.
    EffectSlot[0].SlotWindowPos = QPoint(900, 353);
    EffectSlot[0].SlotWindowPosValid = true;
    TfrmVST* w = openSlot(0);
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->FitToEditor(929, 783);
    pump();
    EXPECT_EQ(w->size(), QSize(929, 783 + 55));
    EXPECT_TRUE(available.contains(w->frameGeometry()));
    EXPECT_EQ(w->frameGeometry().left(), 900) << "moved only as far as it must";

    // Larger than the screen: sized to fit; the rest scrolls.
    w->FitToEditor(2600, 1500);
    pump();
    EXPECT_TRUE(available.contains(w->frameGeometry()));
    auto* scroll = w->findChild<QScrollArea*>("ClientScroll");
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->widget()->size(), QSize(2600, 1555));
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(w->Panel2->size(), QSize(2600, 1500));
    w->close();
    pump();

    // A stored place off every screen (a second screen that is gone).
    for (const QPoint stored : {QPoint(5000, 3000), QPoint(-2000, 400), QPoint(300, -900)}) {
        SCOPED_TRACE(stored.x());
        EffectSlot[3].SlotWindowPos = stored;
        EffectSlot[3].SlotWindowPosValid = true;
        TfrmVST* again = openSlot(3);
        ASSERT_TRUE(again);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
        EXPECT_TRUE(available.contains(again->frameGeometry()));
        again->close();
        pump();
    }
}

// The File dialog's side bar lists each folder once, and names the program's own folder so it
// is not taken for the system's "vst".
TEST_F(SlotDesktopTest, FileDialogSideBarListsEachFolderOnce)
{
    QFileDialog dialog;
    TfrmVST::preparePluginDialog(dialog);
    auto* sideBar = dialog.findChild<QAbstractItemView*>("sidebar");
    ASSERT_TRUE(sideBar);
    QAbstractItemModel* model = sideBar->model();
    ASSERT_EQ(model->rowCount(), TfrmVST::pluginSideBarFolders().size());
    QStringList folders;
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        folders << QFileInfo(model->data(index, Qt::UserRole + 1).toUrl().toLocalFile()).canonicalFilePath();
        names << model->data(index, Qt::DisplayRole).toString();
    }
    EXPECT_EQ(folders.removeDuplicates(), 0) << folders.join(", ").toStdString();
    EXPECT_EQ(names.removeDuplicates(), 0) << names.join(", ").toStdString();
    EXPECT_EQ(names.value(0), "Veltrane plug-ins");
    EXPECT_TRUE(names.contains("/usr/lib/vst")) << names.join(", ").toStdString();
}

}  // namespace
}  // namespace vt::test
