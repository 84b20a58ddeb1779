#pragma once

#include <string>

// The program's folder with a trailing '/', set by the main window at start-up (it is also the
// current directory). Relative paths of the program (the INI file, "VST", the host library)
// resolve against it. Empty until set, which makes them relative to the current directory.
extern std::string ExeFolder;

// The folder of the real executable with a trailing '/', through /proc/self/exe, so a start
// through a link (an installed bin/veltrane) finds the program folder the link points into.
// Empty when the link cannot be read.
std::string ExecutableFolder();
