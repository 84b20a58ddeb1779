// The host library's plug-in list: every installed effect of both formats, found with the
// library's own probe. Any thread; each thread keeps its own last list.
#include "BassVst.h"
#include "PluginCatalog.h"

#include <vector>

namespace {

thread_local std::vector<vt::vsthost::TCatalogEntry> tlCatalog;

// The format the trials of the list open plug-ins at: the program's usual output stream.
constexpr vt::vsthost::TPluginInstance::StreamFormat kTrialFormat{48000, 2, true};

}  // namespace

extern "C" int BASS_VST_ScanPlugins(const char* folders)
{
    try {
        std::vector<std::string> searched = vt::vsthost::systemVstFolders();
        const std::string more = folders ? folders : "";
        for (size_t from = 0; from <= more.size();) {
            const size_t colon = std::min(more.find(':', from), more.size());
            if (colon > from)
                searched.push_back(more.substr(from, colon - from));
            from = colon + 1;
        }
        tlCatalog = vt::vsthost::scanPlugins(vt::vsthost::libraryProbe(), searched, kTrialFormat);
        return int(tlCatalog.size());
    } catch (...) {
        tlCatalog.clear();
        return -1;
    }
}

extern "C" BOOL BASS_VST_GetPluginEntry(int index, BASS_VST_PLUGIN_ENTRY* entry)
{
    if (!entry || index < 0 || size_t(index) >= tlCatalog.size())
        return FALSE;
    const vt::vsthost::TCatalogEntry& found = tlCatalog[size_t(index)];
    entry->file = found.plugin.c_str();
    entry->name = found.name.c_str();
    entry->vendor = found.vendor.c_str();
    entry->format = found.format.c_str();
    entry->location = found.location.c_str();
    entry->refusal = found.refusal;
    return TRUE;
}
