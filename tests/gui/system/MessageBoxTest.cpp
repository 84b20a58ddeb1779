// The message box shown when no presenter replaces it: modal, with the given text, title and icon.
#include "SystemServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct SeenBox {
    bool found = false;
    bool modal = false;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Waits for the modal message box, records what it shows and presses its button.
void answerNextBox(SeenBox* seen, int attempts = 200)
{
    // Polls every 10 ms, rearming itself up to 200 times, about two seconds; the timer fires
    // inside the modal box's own event loop while ShowMessage blocks.
    QTimer::singleShot(10, [seen, attempts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (attempts > 0)
                answerNextBox(seen, attempts - 1);
            return;
        }
        seen->found = true;
        seen->modal = box->isModal();
        seen->text = box->text();
        seen->title = box->windowTitle();
        seen->icon = box->icon();
        // Clicking Ok ends the modal loop, which lets the blocked ShowMessage return.
        box->button(QMessageBox::Ok)->click();
    });
}

}  // namespace

TEST(ShowMessageTest, DefaultPresenterShowsAModalBox)
{
    // Installs an empty presenter and returns whether one was set before, so ShowMessage falls
    // back to the real message box.
    ASSERT_FALSE(Platform::SetMessagePresenter({})) << "no presenter is installed by default";
    struct Case {
        Platform::MessageIcon icon;
        QMessageBox::Icon shown;
    };
    for (const Case c : {Case{Platform::MessageIcon::Error, QMessageBox::Critical},
                         Case{Platform::MessageIcon::Warning, QMessageBox::Warning},
                         Case{Platform::MessageIcon::Information, QMessageBox::Information}}) {
        SeenBox seen;
        // Armed before the call, because ShowMessage does not return until the box is answered.
        answerNextBox(&seen);
        const QString text = QStringLiteral("VST Plugin_1 cannot be loaded!\r\nMake sure you "
                                            "selected a valid 64 bit VST plugin.");
        Platform::ShowMessage(text, QStringLiteral("Veltrane"), c.icon);
        // ShowMessage returns only once the box was answered.
        ASSERT_TRUE(seen.found);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.title, QStringLiteral("Veltrane"));
        EXPECT_EQ(seen.icon, c.shown);
    }
}

TEST(ShowMessageTest, CallFromAnotherThreadIsShownOnTheInterfaceThread)
{
    ASSERT_FALSE(Platform::SetMessagePresenter({}));
    SeenBox seen;
    answerNextBox(&seen);
    std::thread([] {
        Platform::ShowMessage(QStringLiteral("from a worker"), QStringLiteral("Veltrane"),
                              Platform::MessageIcon::Warning);
    }).join();  // returns without waiting for the box

    QElapsedTimer timer;
    timer.start();
    while (!seen.found && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, QStringLiteral("from a worker"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
}
