#include "cmpLedLadder.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

const QColor UnlitColor(96, 96, 96);
const QColor OverloadColor(255, 0, 0);
const QColor BorderColor(0, 0, 0);

constexpr int HlsMax = 240;
constexpr int RgbMax = 255;

// One channel of the HLS conversion; only the low 16 bits count, read as unsigned.
int hueToRgb(int p, int q, int h)
{
    while (h > HlsMax)
        h -= HlsMax;
    while (h < 0)
        h += HlsMax;
    int result;
    if (h < HlsMax / 6)
        result = p + ((q - p) * h + HlsMax / 12) / (HlsMax / 6);
    else if (h < HlsMax / 2)
        result = q;
    else if (h < HlsMax * 2 / 3)
        result = p + ((q - p) * (HlsMax * 2 / 3 - h) + HlsMax / 12) / (HlsMax / 6);
    else
        result = p;
    return static_cast<std::uint16_t>(result);
}

} // namespace

TLedLadder::TLedLadder(QWidget* parent)
    : QWidget(parent)
{
    // Cells, border and background are all painted here; a position change paints only the
    // cells over what is already on the surface.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(30, 200);
    recomputeColors();
    FClock = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
}

void TLedLadder::setOrientation(Qt::Orientation value)
{
    if (value == FOrientation)
        return;
    FOrientation = value;
    update();
}

void TLedLadder::setLedCount(int value)
{
    value = std::max(value, 1);
    if (value == FLedCount)
        return;
    FLedCount = value;
    recomputeColors();
    update();
}

void TLedLadder::setBorderStyle(TBorderStyle value)
{
    if (value == FBorderStyle)
        return;
    FBorderStyle = value;
    update();
}

void TLedLadder::setCtl3D(bool value)
{
    if (value == FCtl3D)
        return;
    FCtl3D = value;
    update();
}

void TLedLadder::setSpacing(int value)
{
    if (value == FSpacing)
        return;
    FSpacing = value;
    update();
}

void TLedLadder::setMin(int value)
{
    if (value == FMin)
        return;
    FMin = value;
    update();
}

void TLedLadder::setMax(int value)
{
    if (value == FMax)
        return;
    FMax = value;
    update();
}

void TLedLadder::setPosition(int value)
{
    if (value == FPosition)
        return;
    FPosition = value;
    cellsNow();
}

void TLedLadder::cellsNow()
{
    // Draw the cells now, synchronously, and nothing else. A hidden ladder cannot paint; it
    // still counts the pass so the overload hold advances the same way.
    FCellsOnly = true;
    FCellPassRan = false;
    repaint(cellsBounds());
    FCellsOnly = false;
    if (!FCellPassRan)
        cellPass(nullptr);
}

void TLedLadder::setPeakHoldMs(int value)
{
    value = std::max(value, 0);
    if (value == FPeakHoldMs)
        return;
    FPeakHoldMs = value;
    if (value == 0) {
        FHeld = 0;
        if (FHoldTimer)
            FHoldTimer->stop();
        update();
        return;
    }
    if (!FHoldTimer) {
        FHoldTimer = new QTimer(this);
        FHoldTimer->setSingleShot(true);
        connect(FHoldTimer, &QTimer::timeout, this, &TLedLadder::cellsNow);
    }
}

void TLedLadder::setClock(TClock clock)
{
    FClock = std::move(clock);
}

// The held cell follows the level up at once, stays while the level is below it, and falls to
// the level once it has been held for PeakHoldMs; nothing lit drops it at once.
void TLedLadder::updateHold(int lit)
{
    if (FPeakHoldMs == 0)
        return;
    const int64_t now = FClock();
    if (lit == 0) {
        FHeld = 0;
    } else if (lit >= FHeld || now - FHeldSince >= FPeakHoldMs) {
        FHeld = lit;
        FHeldSince = now;
    }
    // A level that stays put brings no further pass: the timer brings the one that drops it.
    if (FHeld > lit)
        FHoldTimer->start(int(std::max<int64_t>(1, FHeldSince + FPeakHoldMs - now)));
    else
        FHoldTimer->stop();
}

int TLedLadder::LitCount() const
{
    // A range of 0 or below lights nothing (the meters always use 100).
    if (FMax <= 0)
        return 0;
    const double lit = FPosition / (static_cast<double>(FMax) / FLedCount);
    if (lit <= 0.0)
        return 0;
    if (lit >= FLedCount)
        return FLedCount;
    return vt::ui::RoundHalfEven(lit);
}

QColor TLedLadder::HlsToRgb(int hue, int lightness, int saturation)
{
    if (saturation == 0) {
        const int grey = lightness * RgbMax / HlsMax;
        return QColor(grey, grey, grey);
    }
    const int m2 = lightness <= HlsMax / 2
        ? (lightness * (HlsMax + saturation) + HlsMax / 2) / HlsMax
        : lightness + saturation - (lightness * saturation + HlsMax / 2) / HlsMax;
    const int m1 = 2 * lightness - m2;
    const auto channel = [&](int h) {
        return std::clamp((hueToRgb(m1, m2, h) * RgbMax + HlsMax / 2) / HlsMax, 0, 255);
    };
    return QColor(channel(hue + HlsMax / 3), channel(hue), channel(hue - HlsMax / 3));
}

void TLedLadder::recomputeColors()
{
    // Green at the low end through yellow to orange-red at the top.
    LedColors.resize(FLedCount);
    for (int i = 0; i < FLedCount; ++i) {
        const int hue = vt::ui::RoundHalfEven(90.0 - (80.0 / FLedCount) * (i + 1));
        LedColors[i] = HlsToRgb(hue, 120, 240);
    }
}

QRect TLedLadder::CellRect(int index) const
{
    int left, top, right, bottom;
    if (FOrientation == Qt::Vertical) {
        const int h = height() / FLedCount;
        left = 1;
        right = width() - 1;
        top = h * (FLedCount - 1 - index);
        bottom = top + h - FSpacing;
    } else {
        const int w = width() / FLedCount - FSpacing;
        top = 1;
        bottom = height() - 1;
        left = index * (w + FSpacing);
        right = left + w;
    }
    // QRect's right and bottom are inclusive.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRect TLedLadder::cellsBounds() const
{
    QRect bounds;
    for (int i = 0; i < FLedCount; ++i) {
        const QRect cell = CellRect(i);
        if (cell.isValid())
            bounds |= cell;
    }
    return bounds;
}

void TLedLadder::cellPass(QPainter* painter)
{
    FCellPassRan = true;

    // Lit cells, from the position alone.
    const int lit = LitCount();
    // Count the pass.
    ++FPaintCount;
    // Full scale sets the overload cell.
    if (FPosition >= 100)
        FOverload = true;
    // Every 16th pass re-reads it, so the red cell holds up to 15 passes.
    if (FPaintCount % 16 == 0)
        FOverload = FPosition >= 100;
    // Nothing lit clears it at once.
    if (lit == 0)
        FOverload = false;
    updateHold(lit);

    if (!painter)
        return;

    const QColor shadow = palette().color(QPalette::Dark);
    const QColor highlight = palette().color(QPalette::Light);
    for (int i = 0; i < FLedCount; ++i) {
        // The cell's colour; the red last cell shows even when unlit.
        QColor color;
        if (FOverload && i == FLedCount - 1)
            color = OverloadColor;
        else if (i < lit || i == FHeld - 1)
            color = LedColors[i];
        else
            color = UnlitColor;

        // Its rectangle.
        QRect cell = CellRect(i);
        if (!cell.isValid())
            continue;

        // Sunken one-pixel frame.
        if (FCtl3D) {
            painter->setPen(shadow);
            painter->drawLine(cell.topLeft(), cell.topRight());
            painter->drawLine(cell.topLeft(), cell.bottomLeft());
            painter->setPen(highlight);
            painter->drawLine(cell.bottomLeft(), cell.bottomRight());
            painter->drawLine(cell.topRight(), cell.bottomRight());
            cell.adjust(1, 1, -1, -1);
        }

        // Fill.
        if (cell.isValid())
            painter->fillRect(cell, color);
    }
}

void TLedLadder::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A position change paints only the cells; if other parts of the ladder were waiting for a
    // paint too, the merged paint covers them, so it is a full one.
    const bool cellsOnly = FCellsOnly && cellsBounds().contains(event->rect());
    if (!cellsOnly) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        if (FBorderStyle == bsSingle) {
            painter.setPen(BorderColor);
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }
    cellPass(&painter);
}

void TLedLadder::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        FPressed = true;
    QWidget::mousePressEvent(event);
}

void TLedLadder::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        FPressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        emit OnClick(this);
}

void TLedLadder::changeEvent(QEvent* event)
{
    // The 3D frame follows the palette.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
