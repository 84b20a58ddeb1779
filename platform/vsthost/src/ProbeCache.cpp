#include "ProbeCache.h"

#include "Lv2World.h"
#include "PluginInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vt::vsthost {

namespace {

// A cache file larger than this is not ours: it is left unread (and replaced at the next store).
constexpr std::uintmax_t kMaxCacheFileBytes = 4 * 1024 * 1024;

const char* verdictWord(TProbeCache::Verdict verdict)
{
    return verdict == TProbeCache::Verdict::Loads ? "loads" : "crashes";
}

// A text as one field of a line: no tabs, no line ends.
std::string oneField(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return text;
}

}  // namespace

std::optional<TPluginFileStamp> TPluginFileStamp::of(const std::string& path)
{
    // An LV2 plug-in: its URI, with the size and time of the binary the world names for it.
    if (isPluginUri(path)) {
        std::string binary;
        {
            TLv2World& world = TLv2World::get();
            std::lock_guard guard(world.lock());
            const LilvPlugin* plugin = world.plugin(path);
            if (!plugin)
                return std::nullopt;
            char* file = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
            if (file)
                binary = file;
            lilv_free(file);
        }
        std::optional<TPluginFileStamp> stamp = of(binary);
        if (stamp)
            stamp->path = path;
        return stamp;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    TPluginFileStamp stamp;
    stamp.path = ec ? path : real.string();
    stamp.size = uint64_t(status.st_size);
    stamp.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return stamp;
}

void TProbeCache::setFolder(const std::string& folder)
{
    std::lock_guard guard(FLock);
    if (folder.empty()) {
        FFile.clear();
        return;
    }
    FFile = (std::filesystem::path(folder) / kFileName).string();
    readFile();
}

std::optional<TProbeCache::Verdict> TProbeCache::find(const TPluginFileStamp& file)
{
    std::lock_guard guard(FLock);
    const TEntry* entry = entryOf(file);
    if (!entry)
        return std::nullopt;
    return entry->verdict;
}

std::optional<TProbeCache::Description> TProbeCache::description(const TPluginFileStamp& file)
{
    std::lock_guard guard(FLock);
    const TEntry* entry = entryOf(file);
    if (!entry)
        return std::nullopt;
    return entry->seen;
}

const TProbeCache::TEntry* TProbeCache::entryOf(const TPluginFileStamp& file) const
{
    const auto it = FEntries.find(file.path);
    if (it == FEntries.end() || it->second.size != file.size || it->second.modifiedNs != file.modifiedNs)
        return nullptr;
    return &it->second;
}

void TProbeCache::store(const TPluginFileStamp& file, Verdict verdict, const std::optional<Description>& seen)
{
    std::lock_guard guard(FLock);
    FEntries[file.path] = TEntry{file.size, file.modifiedNs, verdict, seen};
    if (!FFile.empty())
        writeFile();
}

// One line per file: verdict, size, modification time in nanoseconds, then the path, and where
// the trial described the plug-in, a tab and the refusal code, name and maker apart by tabs.
// Lines that do not read so are skipped; entries already in memory stay.
void TProbeCache::readFile()
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FFile, ec) || std::filesystem::file_size(FFile, ec) > kMaxCacheFileBytes)
        return;
    std::ifstream in(FFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        TEntry entry;
        if (!(fields >> word >> entry.size >> entry.modifiedNs) || (word != "loads" && word != "crashes"))
            continue;
        entry.verdict = word == "loads" ? Verdict::Loads : Verdict::Crashes;
        fields.get();  // the one space before the path
        std::string path;
        std::getline(fields, path);
        if (const size_t tab = path.find('\t'); tab != std::string::npos) {
            std::istringstream seen(path.substr(tab + 1));
            path.resize(tab);
            Description description;
            std::string code;
            std::getline(seen, code, '\t');
            std::getline(seen, description.name, '\t');
            std::getline(seen, description.vendor);
            char* end = nullptr;
            description.refusal = int(std::strtol(code.c_str(), &end, 10));
            if (!code.empty() && *end == '\0')
                entry.seen = description;
        }
        // A file's real path, or an LV2 plug-in's URI.
        if (path.empty() || (path[0] != '/' && !isPluginUri(path)))
            continue;
        FEntries.emplace(path, entry);
    }
}

// Written whole under a unique name beside the file, then renamed over it: a reader meets the
// old file or the new one. A folder that cannot be written keeps the verdicts in memory.
void TProbeCache::writeFile() const
{
    std::string temporary = FFile + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return;
    std::string text;
    for (const auto& [path, entry] : FEntries) {
        if (path.find_first_of("\n\t") != std::string::npos)
            continue;  // a line of its own could not hold it
        text += std::string(verdictWord(entry.verdict)) + ' ' + std::to_string(entry.size) + ' ' +
                std::to_string(entry.modifiedNs) + ' ' + path;
        if (entry.seen)
            text += '\t' + std::to_string(entry.seen->refusal) + '\t' + oneField(entry.seen->name) + '\t' +
                    oneField(entry.seen->vendor);
        text += '\n';
    }
    bool written = ::fchmod(fd, 0644) == 0;
    for (size_t at = 0; written && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        written = n > 0;
        at += written ? size_t(n) : 0;
    }
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), FFile.c_str()) != 0)
        ::unlink(temporary.c_str());
}

}  // namespace vt::vsthost
