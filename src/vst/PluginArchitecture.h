// What machine a plug-in library was built for, told from its file's header.
#pragma once

#include <QString>

namespace vt::vst {

// The machine a library file is built for, in words ("64-bit x86", "32-bit x86", "64-bit ARM",
// "Windows", "macOS"...); empty when the file cannot be read or is no library file known here.
QString LibraryArchitecture(const QString& path);
// The machine this program runs as ("64-bit x86" here), read from its own executable.
QString ProgramArchitecture();
// The architecture of `path` when it is a library built for another machine than this
// program's; empty when it is for this machine or cannot be told.
QString ForeignArchitecture(const QString& path);

}  // namespace vt::vst
