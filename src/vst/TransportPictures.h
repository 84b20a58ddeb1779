// Pictures of the plug-in window's transport bar (the image list ilTransport).
#pragma once

#include <QColor>
#include <QIcon>

namespace vt::vst {

// Image 0 stop (a square), 1 start (a triangle pointing right), 2 pause (two bars), drawn in
// their own colours where those are readable on `background`, else in black or white.
QIcon TransportPicture(int image, const QColor& background);

}  // namespace vt::vst
