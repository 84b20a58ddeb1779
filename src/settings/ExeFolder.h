#pragma once

#include <string>

// The program's folder with a trailing '/', set by the main window at start-up (it is also the
// current directory). Relative paths of the program (the INI file, "VST", the host library)
// resolve against it. Empty until set, which makes them relative to the current directory.
extern std::string ExeFolder;
