#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace vt::ui {

// Up/down buttons bound to an edit: steps a position through a range and shows it in the edit.
class TUpDown : public QWidget
{
    Q_OBJECT

public:
    explicit TUpDown(QWidget* parent = nullptr);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void setRange(int min, int max);
    int Increment() const { return FIncrement; }
    void setIncrement(int value) { FIncrement = value; }
    bool Wrap() const { return FWrap; }
    void setWrap(bool value) { FWrap = value; }

    // Clamped into Min..Max; an actual change is shown in the associated edit.
    int Position() const { return FPosition; }
    void setPosition(int value);

    // The edit that shows the position (its text is set on every change).
    QLineEdit* Associate() const { return FAssociate; }
    void setAssociate(QLineEdit* edit);

    // Typing into the associated edit: it takes digits, and a typed number becomes the position
    // (clamped into Min..Max) on Enter or when the edit loses the focus; the Up and Down keys in
    // the edit step as the buttons do. Call after setAssociate.
    void setTypable(bool value);
    // A number typed but not yet taken becomes the position now (the edit shows the result).
    void commitTyped();

    // One click of the buttons: up adds the increment, down subtracts it; past an end the
    // position wraps to the other end when Wrap is set, else it stops at the end.
    void stepUp();
    void stepDown();

signals:
    void changed(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPosition();

    QToolButton* FUp;
    QToolButton* FDown;
    QLineEdit* FAssociate = nullptr;
    int FMin = 0;
    int FMax = 100;
    int FIncrement = 1;
    int FPosition = 0;
    bool FWrap = false;
    bool FTypable = false;
};

}  // namespace vt::ui
