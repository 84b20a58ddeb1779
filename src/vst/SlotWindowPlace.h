// Where a plug-in window goes on the desktop: beside the main window, inside a screen.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vt::vst {

// Room left between the main window and a slot window beside it.
constexpr int SlotWindowGap = 8;

// The top-left corner of a new window of frame size `frame` beside the main window's frame
// `main`, top edges level: to the right where `available` has room for it, else to the left
// where it has, else on the side with more room; then kept inside `available`.
QPoint PlaceBeside(const QRect& main, const QSize& frame, const QRect& available);

// The top-left corner that keeps `frame` inside `available`, moved no further than it must be;
// a frame larger than the area has its top-left corner at the area's.
QPoint KeepInside(const QRect& frame, const QRect& available);

// Of the screens' available areas, the one that holds most of `frame`; for a frame off every
// screen, the one nearest to it. An empty list gives an empty rectangle.
QRect AvailableAreaFor(const QRect& frame, const QList<QRect>& areas);
// The same over the screens the desktop has now.
QRect AvailableAreaFor(const QRect& frame);

}  // namespace vt::vst
