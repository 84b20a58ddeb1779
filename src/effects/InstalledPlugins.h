// The installed effect plug-ins of both formats, as the plug-in list shows them. No Qt.
#pragma once

#include <string>
#include <vector>

namespace vt::effects {

// One installed effect plug-in.
struct TInstalledPlugin {
    std::string File;      // what a slot's path takes: a file's path, or an LV2 plug-in's URI
    std::string Name;
    std::string Vendor;    // empty when not known
    std::string Format;    // "VST 2" or "LV2"
    std::string Location;  // the folder that holds it
    bool Refused = false;  // it crashed or hung when it was tried: the slot would refuse it
};

// Asks the host library for every installed effect: VST 2 files in the system's folders and in
// `vstFolders` (each tried once in a process of its own, the verdicts cached), and the installed
// LV2 effects. Empty when the library is not bound or does not offer the list. Any thread (slow
// the first time, when new files are tried): the list belongs to the calling thread.
std::vector<TInstalledPlugin> ListInstalledPlugins(const std::vector<std::string>& vstFolders);

}  // namespace vt::effects
