// A main window routing the private server's sine to its first null sink, with the plug-in host
// library of this build, for the effect slot tests.
#pragma once

#include "../mainwindow/MainWindowFixture.h"

#include "Dynamic_Bassvst.h"
#include "EffectSlotState.h"
#include "EffectSlots.h"
#include "ExeFolder.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "VSTForm.h"
#include "EditorWindow.h"
#include "EventLoopWait.h"
#include "DropDownList.h"
#include "MyTrackBar.h"
#include "UpDown.h"
#include "cmpLedLadder.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace vt::test {

inline std::string slotBinDir()
{
    const char* dir = std::getenv("VELTRANE_BIN_DIR");
    return dir ? std::string(dir) : std::string(".");
}
inline std::string gainPath() { return slotBinDir() + "/VST/VeltraneGain.so"; }

class SlotTest : public MainWindowTest {
protected:
    SlotTest() { keepPulseServer_ = true; }

    void SetUp() override
    {
        ResetEffectSlots();
        ResetSlotRun();
        server = std::make_unique<PulseServer>();
        MainWindowTest::SetUp();
    }

    void TearDown() override
    {
        if (form)
            form->close();
        MainWindowTest::TearDown();
        for (TSlotRun& run : SlotRun)
            delete run.SlotWindow;
        ResetSlotRun();
        ResetEffectSlots();
        server.reset();
    }

    // Builds the window and routes the sine.
    TMainForm& makeRoutedForm(bool on = true)
    {
        TMainForm& f = makeForm();
        // The host library of this build (the program folder here is the tests' folder).
        EXPECT_TRUE(LoadBassVstLibrary(slotBinDir() + "/bass_vst.so"));
        f.show();
        f.SetComboItemIndex(f.ComboBox1, f.ComboBox1->findText("Monitor of VtTone"));
        f.SetComboItemIndex(f.ComboBox2, f.ComboBox2->findText("VtSink0"));
        if (on) {
            setOn(true);
            // Past the fade-in and the sink's first buffer.
            runUntil([] { return false; }, 1500);
        }
        return f;
    }

    void setOn(bool on)
    {
        if (form->ckActive->isChecked() != on)
            QTest::mouseClick(form->ckActive, Qt::LeftButton);
        ASSERT_EQ(form->ckActive->isChecked(), on) << (shown.empty() ? "" : shown.back().text.toStdString());
    }

    QAction* item(int slot) const { return SlotHost.MenuItems[slot]; }

    // Opens the slot's window from the menu.
    TfrmVST* openSlot(int slot)
    {
        item(slot)->trigger();
        return SlotRun[slot].SlotWindow;
    }

    // Opens the slot, names the plug-in and presses Start.
    TfrmVST* startSlot(int slot, const std::string& path, int priority = 2)
    {
        TfrmVST* w = openSlot(slot);
        if (!w)
            return nullptr;
        w->PluginEdit->setText(QString::fromStdString(path));
        w->UpDown1->setPosition(priority);
        QTest::mouseClick(w->btnPlay, Qt::LeftButton);
        pump();
        return w;
    }

    // Level of the routed sine at the sink's monitor, after the change has reached it: the
    // median of 100 ms slices, so a drop-out of a busy machine in one slice is passed over.
    double heardDb(double seconds = 0.6)
    {
        runUntil([] { return false; }, 600);
        const StereoSignal signal = recordSource(server->monitorName(0), 48000, seconds);
        std::vector<double> levels;
        for (double t = 0; t + 0.1 <= signal.seconds(); t += 0.1)
            levels.push_back(rmsDb(signal.slice(t, t + 0.1)).left);
        if (levels.empty())
            return -200.0;
        std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
        return levels[levels.size() / 2];
    }

    // Median left meter position over about a second.
    int meteredLevel()
    {
        std::vector<int> seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            seen.push_back(form->LedLadder1->Position());
        }
        std::sort(seen.begin(), seen.end());
        return seen[seen.size() / 2];
    }

    template <class F> static bool runUntil(F done, int ms) { return vt::test::runUntil(done, ms); }

    // Selects the named parameter in the general view; -1 when the plug-in has none.
    static int selectParam(TfrmVST* w, const QString& name)
    {
        for (int i = 0; i < w->ListBox1->count(); ++i) {
            if (w->ListBox1->item(i)->text() == QString("%1. %2").arg(i).arg(name)) {
                w->ListBox1->setCurrentRow(i);
                w->ListBox1Click();
                return i;
            }
        }
        return -1;
    }

    std::unique_ptr<PulseServer> server;
};

}  // namespace vt::test
