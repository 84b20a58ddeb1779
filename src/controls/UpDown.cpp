/*
 * TUpDown keeps a position clamped into Min..Max and mirrors it as text in an associated line
 * edit. Two auto-repeating buttons step it, and in typable mode a typed number is committed on
 * editingFinished while an event filter turns Up and Down keys in the edit into steps. Every
 * change goes through setPosition, which clamps, ignores repeats, refreshes the edit and then
 * emits changed.
 */
#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <algorithm>

namespace vt::ui {

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), FUp(new QToolButton(this)), FDown(new QToolButton(this))
{
    FUp->setObjectName("up");
    FDown->setObjectName("down");
    FUp->setArrowType(Qt::UpArrow);
    FDown->setArrowType(Qt::DownArrow);
    FUp->setAutoRepeat(true);
    FDown->setAutoRepeat(true);
    // The buttons take no focus, so clicking them leaves the focus in the associated edit.
    FUp->setFocusPolicy(Qt::NoFocus);
    FDown->setFocusPolicy(Qt::NoFocus);
    connect(FUp, &QToolButton::clicked, this, &TUpDown::stepUp);
    connect(FDown, &QToolButton::clicked, this, &TUpDown::stepDown);
}

void TUpDown::setRange(int min, int max)
{
    FMin = min;
    // A max below min collapses the range to min; re-setting the position pulls it inside, e.g.
    // position 50 with range 0..10 becomes 10.
    FMax = std::max(min, max);
    setPosition(FPosition);
}

void TUpDown::setPosition(int value)
{
    value = std::clamp(value, FMin, FMax);
    if (value == FPosition)
        return;
    FPosition = value;
    showPosition();
    emit changed(FPosition);
}

void TUpDown::setAssociate(QLineEdit* edit)
{
    FAssociate = edit;
    showPosition();
}

void TUpDown::setTypable(bool value)
{
    // Without an associate nothing changes, FTypable included, so the call must come after
    // setAssociate.
    if (!FAssociate || value == FTypable)
        return;
    FTypable = value;
    FAssociate->setReadOnly(!value);
    if (value) {
        // The pattern also accepts an empty text or a lone minus; toLong rejects both, and
        // commitTyped then restores the position.
        FAssociate->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), FAssociate));
        connect(FAssociate, &QLineEdit::editingFinished, this, &TUpDown::commitTyped);
        FAssociate->installEventFilter(this);
    } else {
        disconnect(FAssociate, &QLineEdit::editingFinished, this, &TUpDown::commitTyped);
        FAssociate->removeEventFilter(this);
    }
}

void TUpDown::commitTyped()
{
    if (!FAssociate)
        return;
    bool number = false;
    const long typed = FAssociate->text().toLong(&number);
    if (number)
        setPosition(int(std::clamp<long>(typed, FMin, FMax)));
    // What stays in the edit is the position, also when the number was out of range or the
    // edit was emptied.
    showPosition();
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (FTypable && watched == FAssociate && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // A typed number first, then the step from it.
            commitTyped();
            if (key == Qt::Key_Up)
                stepUp();
            else
                stepDown();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::stepUp()
{
    const long next = long(FPosition) + FIncrement;
    // Example: position 99, increment 5, max 100 gives 104, which becomes 0 with Wrap and 100
    // without.
    setPosition(next > FMax ? (FWrap ? FMin : FMax) : int(next));
}

void TUpDown::stepDown()
{
    const long next = long(FPosition) - FIncrement;
    setPosition(next < FMin ? (FWrap ? FMax : FMin) : int(next));
}

void TUpDown::resizeEvent(QResizeEvent*)
{
    // An odd height gives the extra pixel to the down button: height 21 splits into 10 and 11.
    const int half = height() / 2;
    FUp->setGeometry(0, 0, width(), half);
    FDown->setGeometry(0, half, width(), height() - half);
}

void TUpDown::showPosition()
{
    if (FAssociate && FAssociate->text() != QString::number(FPosition))
        FAssociate->setText(QString::number(FPosition));
}

}  // namespace vt::ui
