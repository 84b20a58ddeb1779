// Pictures of the plug-in window's transport bar (the image list ilTransport).
#pragma once

#include <QIcon>

namespace vt::vst {

// Image 0 stop (a square), 1 start (a triangle pointing right), 2 pause (two bars).
QIcon TransportPicture(int image);

}  // namespace vt::vst
