// Plug-in probe cache: what a trial load of each plug-in file showed, kept by the file's path,
// size and modification time, in memory and (when a folder is given) in a file that outlives
// the process. Any thread; one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vt::vsthost {

// A plug-in file as it is now: its real path, size and modification time.
struct TPluginFileStamp {
    std::string path;
    uint64_t size = 0;
    int64_t modifiedNs = 0;

    // The stamp of the file at path; none when it is missing or not a regular file. For an LV2
    // plug-in's URI: the URI, with its binary's size and time (none when no bundle has it).
    static std::optional<TPluginFileStamp> of(const std::string& path);
};

class TProbeCache {
public:
    // What a trial load showed: the file opens and closes (or is refused cleanly, as the
    // loader would refuse it here too), or it took its process down.
    enum class Verdict { Loads, Crashes };

    // What the trial saw of the plug-in: its name and maker when it loaded, the loader's error
    // code when it was refused cleanly (0: it loaded). Empty for a verdict stored without one.
    struct Description {
        int refusal = 0;
        std::string name;
        std::string vendor;
    };

    // The cache file's name in its folder.
    static constexpr const char* kFileName = "vstprobe.cache";

    // Without a folder the verdicts live as long as the process.
    TProbeCache() = default;

    // Keeps the verdicts in kFileName in `folder` from now on (reading what it holds); an
    // empty folder keeps them in memory only.
    void setFolder(const std::string& folder);

    // The verdict for this very file (same path, size and time), if one was stored.
    std::optional<Verdict> find(const TPluginFileStamp& file);
    // What the trial saw of this very file, if its verdict came with a description.
    std::optional<Description> description(const TPluginFileStamp& file);
    // Stores a verdict (with what the trial saw, when it saw it) in memory and, when a folder is
    // set, in its file.
    void store(const TPluginFileStamp& file, Verdict verdict, const std::optional<Description>& seen = std::nullopt);

private:
    void readFile();
    void writeFile() const;

    struct TEntry {
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        Verdict verdict = Verdict::Loads;
        std::optional<Description> seen;
    };

    // The entry of this very file (same path, size and time), or null; FLock is held.
    const TEntry* entryOf(const TPluginFileStamp& file) const;

    std::mutex FLock;
    std::string FFile;                      // empty: memory only
    std::map<std::string, TEntry> FEntries;  // by real path
};

}  // namespace vt::vsthost
