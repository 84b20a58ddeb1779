/*
 * Builds the plug-in list. VST 2 files are found on disk below the given folders, made unique by
 * canonical path, and each sent through the probe; its outcome decides whether the entry is kept,
 * refused or dropped. LV2 effects are read from the shared world under its lock and are refused
 * only when the probe's cache records a crash. Both kinds land in one vector, ordered by
 * case-folded name with format and plug-in string breaking ties. systemVstFolders() takes the
 * folders to search from VST_PATH or from a fixed list, keeping only existing directories.
 */
#include "PluginCatalog.h"

#include "BassVst.h"
#include "Lv2World.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <cctype>
#include <set>
#include <tuple>

namespace vt::vsthost {

namespace fs = std::filesystem;

namespace {

// How deep below a VST folder plug-in files are looked for (packs keep theirs in a sub-folder).
constexpr int kFolderDepth = 2;

// Every regular file ending in ".so" in `folder` and below it, at most kFolderDepth levels.
void findPluginFiles(const fs::path& folder, std::vector<fs::path>& files)
{
    std::error_code ec;
    // skip_permission_denied steps over unreadable folders instead of failing. Any other error, at
    // construction or while stepping, ends the walk with the files found so far.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Entries directly in the folder have depth 0. A directory at depth 1 is entered, but one
        // at depth 2 is not. So files in the folder, in a sub-folder, and in a sub-folder of that
        // are found, and nothing deeper.
        if (it.depth() >= kFolderDepth)
            it.disable_recursion_pending();
        std::error_code typeError;
        // The extension test comes first, so only ".so" names cost a status query. is_regular_file
        // follows symlinks, and an error there counts as not regular.
        if (it->path().extension() == ".so" && it->is_regular_file(typeError))
            files.push_back(it->path());
    }
}

std::string nodeText(LilvNode* node)
{
    // Copies the text of a node lilv handed over, then frees that node. A null node gives an empty
    // text.
    std::string text = node ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return text;
}

// The VST 2 effects in the folders, each file once.
void addVstPlugins(TPluginProbe& probe, const std::vector<std::string>& folders,
                   const TPluginInstance::StreamFormat& format, std::vector<TCatalogEntry>& entries)
{
    std::vector<fs::path> files;
    for (const std::string& folder : folders)
        findPluginFiles(folder, files);
    std::set<fs::path> seen;
    for (const fs::path& file : files) {
        std::error_code ec;
        // Two folders or links that lead to the same file give one canonical path, so each file is
        // probed and listed once. A path that cannot be resolved is skipped.
        const fs::path real = fs::canonical(file, ec);
        if (ec || !seen.insert(real).second)
            continue;
        const TPluginProbe::Outcome outcome = probe.check(real.string(), format);
        TCatalogEntry entry;
        entry.plugin = real.string();
        entry.format = "VST 2";
        entry.location = real.parent_path().string();
        entry.name = real.stem().string();
        // An outcome marked not safe keeps the entry but refuses it. A safe outcome with nothing
        // seen keeps the entry loadable under its file name and no vendor.
        if (!outcome.safe) {
            entry.refusal = BASS_VST_ERROR_PROBE;
        } else if (outcome.seen) {
            if (outcome.seen->refusal != 0)
                continue;  // refused cleanly: an instrument, or not a plug-in at all
            if (!outcome.seen->name.empty())
                entry.name = outcome.seen->name;
            entry.vendor = outcome.seen->vendor;
        }
        entries.push_back(std::move(entry));
    }
}

// The LV2 effects the world knows.
void addLv2Plugins(TPluginProbe& probe, std::vector<TCatalogEntry>& entries)
{
    TLv2World& world = TLv2World::get();
    std::vector<TCatalogEntry> found;
    {
        std::lock_guard guard(world.lock());
        const TLv2World::Nodes& nodes = world.nodes();
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world.world());
        LILV_FOREACH (plugins, it, plugins) {
            const LilvPlugin* plugin = lilv_plugins_get(plugins, it);
            const LilvPluginClass* pluginClass = lilv_plugin_get_class(plugin);
            if (pluginClass && lilv_node_equals(lilv_plugin_class_get_uri(pluginClass), nodes.instrument))
                continue;
            // An effect needs at least one audio input port and at least one audio output port. A
            // plug-in lacking either is left out.
            if (lilv_plugin_get_num_ports_of_class(plugin, nodes.audioPort, nodes.inputPort, nullptr) == 0 ||
                lilv_plugin_get_num_ports_of_class(plugin, nodes.audioPort, nodes.outputPort, nullptr) == 0)
                continue;
            TCatalogEntry entry;
            entry.plugin = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
            entry.name = nodeText(lilv_plugin_get_name(plugin));
            entry.vendor = nodeText(lilv_plugin_get_author_name(plugin));
            entry.format = "LV2";
            // lilv_file_uri_parse returns an allocated local path for a file URI, which lilv_free
            // releases. A trailing slash is dropped, so "/x/y.lv2/" becomes "/x/y.lv2", while a
            // lone "/" stays.
            if (char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr)) {
                entry.location = fs::path(bundle).lexically_normal().string();
                if (entry.location.size() > 1 && entry.location.back() == '/')
                    entry.location.pop_back();
                lilv_free(bundle);
            }
            if (entry.name.empty())
                entry.name = entry.plugin;
            found.push_back(std::move(entry));
        }
    }
    // A trial that crashed before marks it; one not tried yet is tried when it is first loaded.
    for (TCatalogEntry& entry : found) {
        // This runs after the world's lock is released. known() gives nothing for a plug-in never
        // tried, and value_or(true) treats that as loadable. Only a stored crash verdict (false)
        // refuses the entry.
        if (!probe.known(entry.plugin).value_or(true))
            entry.refusal = BASS_VST_ERROR_PROBE;
        entries.push_back(std::move(entry));
    }
}

}  // namespace

std::vector<TCatalogEntry> scanPlugins(TPluginProbe& probe, const std::vector<std::string>& vstFolders,
                                      const TPluginInstance::StreamFormat& format)
{
    std::vector<TCatalogEntry> entries;
    addVstPlugins(probe, vstFolders, format, entries);
    addLv2Plugins(probe, entries);
    // Folded names compare first, so "alpha" sorts before "Beta". For "delay" as LV2 and "Delay"
    // as VST 2, the names tie and "LV2" < "VST 2" decides. stable_sort keeps scan order on full
    // ties, and the key is rebuilt on every comparison.
    auto key = [](const TCatalogEntry& entry) {
        std::string folded = entry.name;
        std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
        return std::make_tuple(folded, entry.format, entry.plugin);
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const TCatalogEntry& a, const TCatalogEntry& b) { return key(a) < key(b); });
    return entries;
}

std::vector<std::string> systemVstFolders()
{
    std::vector<std::string> candidates;
    // A set but empty VST_PATH falls through to the fixed list. The list is split on ':' and empty
    // pieces are dropped: "/a::/b:" gives "/a" and "/b". A find that returns npos is clamped to
    // the size, so the last piece is taken.
    if (const char* path = std::getenv("VST_PATH"); path && *path) {
        std::string list = path;
        for (size_t from = 0; from <= list.size();) {
            const size_t colon = std::min(list.find(':', from), list.size());
            if (colon > from)
                candidates.push_back(list.substr(from, colon - from));
            from = colon + 1;
        }
    } else {
        const char* home = std::getenv("HOME");
        if (home && *home) {
            candidates.push_back(std::string(home) + "/.vst");
            candidates.push_back(std::string(home) + "/.lxvst");
        }
        for (const char* folder : {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"})
            candidates.push_back(folder);
    }
    std::vector<std::string> folders;
    for (const std::string& folder : candidates) {
        std::error_code ec;
        // Folders that do not exist, or whose check fails, are dropped without a message.
        if (fs::is_directory(folder, ec))
            folders.push_back(folder);
    }
    return folders;
}

}  // namespace vt::vsthost
