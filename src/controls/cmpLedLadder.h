#pragma once

#include "RoundHalfEven.h"

#include <QColor>
#include <QObject>
#include <QRect>
#include <QVector>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <functional>

class QPainter;
class QTimer;

// LED ladder meter: a row or column of coloured cells that shows a level, with a red overload cell.
class TLedLadder : public QWidget
{
    Q_OBJECT

public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)

    explicit TLedLadder(QWidget* parent = nullptr);

    // Properties; every setter ignores a value equal to the current one.
    Qt::Orientation Orientation() const { return FOrientation; }
    void setOrientation(Qt::Orientation value);
    int LedCount() const { return FLedCount; }
    void setLedCount(int value); // below 1 is stored as 1
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void setBorderStyle(TBorderStyle value);
    bool Ctl3D() const { return FCtl3D; }
    void setCtl3D(bool value);
    int Spacing() const { return FSpacing; }
    void setSpacing(int value);
    int Min() const { return FMin; }
    void setMin(int value);
    int Max() const { return FMax; }
    void setMax(int value);
    int Position() const { return FPosition; }
    void setPosition(int value); // draws the cells at once, one cell pass

    // Peak hold: the highest cell lit stays lit for this long after the level fell below it,
    // then falls to the level; 0 (the default) holds nothing. A position that lights nothing
    // clears it at once, as it clears the overload cell.
    int PeakHoldMs() const { return FPeakHoldMs; }
    void setPeakHoldMs(int value); // below 0 is stored as 0
    int HeldCount() const { return FHeld; } // cells up to the held one (0: none held)
    // The hold's clock, in milliseconds; a steady clock unless a test gives its own.
    using TClock = std::function<int64_t()>;
    void setClock(TClock clock);

    // Read-only state, for the window's tests and diagnostics.
    int PaintCount() const { return FPaintCount; }
    bool Overload() const { return FOverload; }
    QColor LedColor(int index) const { return LedColors.value(index); }
    int LitCount() const; // cells the current position lights

    // Integer HLS to RGB on the 0..240 scale, as the cell colours are made.
    static QColor HlsToRgb(int hue, int lightness, int saturation);

    // The rectangle of cell i (right and bottom exclusive) before the 3D frame.
    QRect CellRect(int index) const;

    QSize sizeHint() const override { return QSize(30, 200); }

signals:
    void OnClick(QObject* Sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recomputeColors();
    QRect cellsBounds() const;
    void cellPass(QPainter* painter);
    void updateHold(int lit);
    void cellsNow(); // one cell pass, drawn at once

    Qt::Orientation FOrientation = Qt::Vertical;
    int FLedCount = 10;
    TBorderStyle FBorderStyle = bsSingle;
    bool FCtl3D = true;
    int FSpacing = 2;
    int FMin = 0;
    int FMax = 10;
    int FPosition = 0;

    QVector<QColor> LedColors;
    int FPaintCount = 0;
    bool FOverload = false;

    bool FCellsOnly = false; // the next paint is a position change's cell pass
    bool FCellPassRan = false;
    bool FPressed = false;

    int FPeakHoldMs = 0;
    int FHeld = 0;            // lit count the hold keeps
    int64_t FHeldSince = 0;   // when it was last reached
    TClock FClock;
    QTimer* FHoldTimer = nullptr; // lets the hold fall when no position change comes
};
