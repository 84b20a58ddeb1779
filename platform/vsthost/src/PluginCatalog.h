// Threads: any one thread at a time per call; the probe and the LV2 world take their own locks.
#pragma once

#include "PluginInstance.h"
#include "PluginProbe.h"

#include <string>
#include <vector>

namespace vt::vsthost {

// One installed effect plug-in, as the plug-in list shows it.
struct TCatalogEntry {
    std::string plugin;    // what a slot loads: the file's path, or the LV2 plug-in's URI
    std::string name;
    std::string vendor;
    std::string format;    // "VST 2" or "LV2"
    std::string location;  // the folder that holds the file, or the LV2 bundle's folder
    int refusal = 0;       // 0: loadable as far as is known; BASS_VST_ERROR_PROBE: crashed or hung in its trial
};

// Plug-in catalog: every installed effect of both formats. VST 2 files come from the given
// folders (searched two levels deep), each tried once in the probe's helper (the verdict and
// what the trial saw are cached); files the loader refuses cleanly (instruments, libraries that
// are not plug-ins) are no effects and are left out, files that crashed or hung are kept as
// refused. LV2 effects come from the LV2 world (plug-ins with audio in and out, no instruments),
// refused when a trial of theirs crashed before. Sorted by name.
std::vector<TCatalogEntry> scanPlugins(TPluginProbe& probe, const std::vector<std::string>& vstFolders,
                                      const TPluginInstance::StreamFormat& format);

// The system's VST 2 folders: those $VST_PATH names (apart by ':'), else ~/.vst, ~/.lxvst,
// /usr/local/lib/vst, /usr/local/lib/lxvst, /usr/lib/vst and /usr/lib/lxvst; only those that exist.
std::vector<std::string> systemVstFolders();

}  // namespace vt::vsthost
