/*
 * A read-only combo box that signals its owner just before opening, carries a Tag, and widens its
 * open list.
 */
#include "DropDownList.h"

#include <QAbstractItemView>

namespace vt::ui {

TDropDownList::TDropDownList(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
}

void TDropDownList::setDroppedWidth(int value)
{
    FDroppedWidth = value;
    view()->setMinimumWidth(value);
}

void TDropDownList::showPopup()
{
    emit dropDown(this);
    QComboBox::showPopup();
}

}  // namespace vt::ui
