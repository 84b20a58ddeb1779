#pragma once

#include <QComboBox>

namespace vt::ui {

// Drop-down list without typing that tells its owner just before the list opens and carries
// a Tag.
class TDropDownList : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE setTag)

public:
    explicit TDropDownList(QWidget* parent = nullptr);

    int Tag() const { return FTag; }
    void setTag(int value) { FTag = value; }

    // Width of the open list (at least the box's own width).
    int DroppedWidth() const { return FDroppedWidth; }
    void setDroppedWidth(int value);

    void showPopup() override;

signals:
    // The list is about to open.
    void dropDown(QComboBox* sender);

private:
    int FTag = 0;
    int FDroppedWidth = 0;
};

}  // namespace vt::ui
