// The desktop session's autostart entry of the program (XDG autostart): it starts the program
// minimized when the user logs in.
#pragma once

#include <QString>

namespace vt::ui::Autostart {

// $XDG_CONFIG_HOME/autostart/org.veltrane.Veltrane.desktop
QString entryPath();
// The entry for the executable at `program`: it starts it with --minimized.
QString entryText(const QString& program);
// Writes the entry for this executable (when it differs from the one there) or removes it.
// False when the file could not be written or removed.
bool set(bool on);

}  // namespace vt::ui::Autostart
