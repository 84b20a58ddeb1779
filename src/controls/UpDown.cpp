#include "UpDown.h"

#include <QLineEdit>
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
    FUp->setFocusPolicy(Qt::NoFocus);
    FDown->setFocusPolicy(Qt::NoFocus);
    connect(FUp, &QToolButton::clicked, this, &TUpDown::stepUp);
    connect(FDown, &QToolButton::clicked, this, &TUpDown::stepDown);
}

void TUpDown::setRange(int min, int max)
{
    FMin = min;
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

void TUpDown::stepUp()
{
    const long next = long(FPosition) + FIncrement;
    setPosition(next > FMax ? (FWrap ? FMin : FMax) : int(next));
}

void TUpDown::stepDown()
{
    const long next = long(FPosition) - FIncrement;
    setPosition(next < FMin ? (FWrap ? FMax : FMin) : int(next));
}

void TUpDown::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    FUp->setGeometry(0, 0, width(), half);
    FDown->setGeometry(0, half, width(), height() - half);
}

void TUpDown::showPosition()
{
    if (FAssociate)
        FAssociate->setText(QString::number(FPosition));
}

}  // namespace vt::ui
