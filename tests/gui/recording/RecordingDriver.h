// Drives the recording's dialogs as a user does: a timer acts on a modal dialog once it shows,
// while the code that opened it waits in the dialog's own event loop.
#pragma once

#include "AcmFormatChooser.h"
#include "AcmSavedialog.h"
#include "Main.h"
#include "MultiLineButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QToolButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace vt::test {

// Runs `act` on the first modal dialog of kind D that shows within `timeoutMs`; a dialog that
// never shows is a failure, and whatever modal dialog stands then is closed so the test ends.
template <class D>
void whenShown(std::function<void(D&)> act, int timeoutMs = 10000)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act, timeoutMs] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the dialog did not show";
            if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                other->reject();
        }
    });
    timer->start();
}

// In the save dialog: Select, the format nearest `record` in the chooser, OK.
inline void chooseFormat(TAcmSavedialog& dialog, const std::vector<uint8_t>& record)
{
    whenShown<vt::codecs::TAcmFormatChooser>([record](vt::codecs::TAcmFormatChooser& chooser) {
        EXPECT_TRUE(chooser.selectFormat(*reinterpret_cast<const WAVEFORMATEX*>(record.data())));
        chooser.accept();
    });
    QTest::mouseClick(dialog.button1, Qt::LeftButton);
}

// Types the name and presses the dialog's Save button.
inline void saveAs(TAcmSavedialog& dialog, const QString& path)
{
    dialog.fileNameBox()->setText(path);
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    save->click();
    // Saving closes the dialog at once; one that stays open (the name is a folder) would hold
    // the test.
    if (dialog.isVisible()) {
        ADD_FAILURE() << "the dialog did not take " << path.toStdString();
        dialog.reject();
    }
}

// Presses the record button; in the dialog `choose` acts first (ticks the float box, picks a
// format), then the file is saved as `path`.
inline void pressRecord(TMainForm& form, const QString& path,
                        std::function<void(TAcmSavedialog&)> choose = {})
{
    whenShown<TAcmSavedialog>([path, choose](TAcmSavedialog& dialog) {
        if (choose)
            choose(dialog);
        saveAs(dialog, path);
    });
    QTest::mouseClick(form.SpeedButton14, Qt::LeftButton);
}

inline void tickFloat(TAcmSavedialog& dialog)
{
    dialog.checkbox1->click();
}

}  // namespace vt::test
