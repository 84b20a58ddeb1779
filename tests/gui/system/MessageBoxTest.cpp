// The message box shown when no presenter replaces it: modal, with the given text, title and icon.
#include "SystemServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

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
        box->button(QMessageBox::Ok)->click();
    });
}

}  // namespace

TEST(ShowMessageTest, DefaultPresenterShowsAModalBox)
{
    ASSERT_FALSE(Platform::SetMessagePresenter({})) << "no presenter is installed by default";
    struct Case {
        Platform::MessageIcon icon;
        QMessageBox::Icon shown;
    };
    for (const Case c : {Case{Platform::MessageIcon::Error, QMessageBox::Critical},
                         Case{Platform::MessageIcon::Warning, QMessageBox::Warning},
                         Case{Platform::MessageIcon::Information, QMessageBox::Information}}) {
        SeenBox seen;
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
