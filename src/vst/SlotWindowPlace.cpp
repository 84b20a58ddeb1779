// Where a plug-in window goes on the desktop: beside the main window, inside a screen.
#include "SlotWindowPlace.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace vt::vst {

namespace {

// Squared distance between two rectangles (0 when they touch or overlap).
qint64 distance2(const QRect& a, const QRect& b)
{
    const qint64 dx = std::max<qint64>({0, qint64(b.left()) - a.right(), qint64(a.left()) - b.right()});
    const qint64 dy = std::max<qint64>({0, qint64(b.top()) - a.bottom(), qint64(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

}  // namespace

QPoint PlaceBeside(const QRect& main, const QSize& frame, const QRect& available)
{
    const int rightX = main.right() + 1 + SlotWindowGap;
    const int leftX = main.left() - SlotWindowGap - frame.width();
    const int roomRight = available.right() + 1 - rightX;
    const int roomLeft = main.left() - SlotWindowGap - available.left();
    int x;
    if (roomRight >= frame.width())
        x = rightX;
    else if (roomLeft >= frame.width())
        x = leftX;
    else
        x = roomRight >= roomLeft ? rightX : leftX;
    return KeepInside(QRect(QPoint(x, main.top()), frame), available);
}

QPoint KeepInside(const QRect& frame, const QRect& available)
{
    int x = frame.left();
    int y = frame.top();
    // The right and bottom edges first, so that a frame too large for the area ends at its
    // top-left corner.
    x = std::min(x, available.right() + 1 - frame.width());
    y = std::min(y, available.bottom() + 1 - frame.height());
    x = std::max(x, available.left());
    y = std::max(y, available.top());
    return {x, y};
}

QRect AvailableAreaFor(const QRect& frame, const QList<QRect>& areas)
{
    QRect best;
    qint64 bestShared = 0;
    for (const QRect& area : areas) {
        const QRect shared = area.intersected(frame);
        const qint64 size = shared.isEmpty() ? 0 : qint64(shared.width()) * shared.height();
        if (size > bestShared) {
            bestShared = size;
            best = area;
        }
    }
    if (bestShared > 0)
        return best;
    qint64 nearest = std::numeric_limits<qint64>::max();
    for (const QRect& area : areas) {
        const qint64 d = distance2(area, frame);
        if (d < nearest) {
            nearest = d;
            best = area;
        }
    }
    return best;
}

QRect AvailableAreaFor(const QRect& frame)
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return AvailableAreaFor(frame, areas);
}

}  // namespace vt::vst
