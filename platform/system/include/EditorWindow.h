// The plug-in editor's own X11 window inside the panel it was embedded in.
#pragma once

namespace Platform {

// The first child X11 window of `parent`, or 0 when it has none (or no display opens).
unsigned long FirstChildWindow(unsigned long parent);

}  // namespace Platform
