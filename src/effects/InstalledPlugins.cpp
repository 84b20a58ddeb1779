/*
 * Lists the installed plug-ins through the host library's optional scan entries, giving an empty
 * list when the library is unbound or lacks them. The folders are joined with colons and scanned
 * once. Each entry is then copied into owned strings, with null fields becoming empty.
 */
#include "InstalledPlugins.h"

#include "Dynamic_Bassvst.h"

namespace vt::effects {

std::vector<TInstalledPlugin> ListInstalledPlugins(const std::vector<std::string>& vstFolders)
{
    std::vector<TInstalledPlugin> plugins;
    if (!BassVstLibraryLoaded() || !BASS_VST_ScanPlugins || !BASS_VST_GetPluginEntry)
        return plugins;
    std::string folders;
    for (const std::string& folder : vstFolders)
        folders += (folders.empty() ? "" : ":") + folder;
    const int count = BASS_VST_ScanPlugins(folders.c_str());
    for (int i = 0; i < count; ++i) {
        BASS_VST_PLUGIN_ENTRY entry{};
        // Stops at the first entry the library will not give, keeping the ones already read.
        if (!BASS_VST_GetPluginEntry(i, &entry))
            break;
        TInstalledPlugin plugin;
        plugin.File = entry.file ? entry.file : "";
        plugin.Name = entry.name ? entry.name : "";
        plugin.Vendor = entry.vendor ? entry.vendor : "";
        plugin.Format = entry.format ? entry.format : "";
        plugin.Location = entry.location ? entry.location : "";
        // Marks a plug-in whose refusal code is the probe error.
        plugin.Refused = entry.refusal == BASS_VST_ERROR_PROBE;
        plugins.push_back(std::move(plugin));
    }
    return plugins;
}

}  // namespace vt::effects
