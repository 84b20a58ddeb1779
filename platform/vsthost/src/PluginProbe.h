// Plug-in probe: the first load of a plug-in file is tried in a short-lived process of its own
// (the helper program beside the host library), so a plug-in that crashes or hangs while it is
// opened takes only that process down. What the trial showed is cached by file (TProbeCache).
// Runs on the thread that loads plug-ins; it waits for the trial, never longer than the timeout.
#pragma once

#include <chrono>
#include <string>

#include "ProbeCache.h"
#include "VstInstance.h"

namespace vt::vsthost {

class TPluginProbe {
public:
    // The helper's file name, beside the host library in the program folder.
    static constexpr const char* kHelperName = "veltrane-vstprobe";
    // Long enough for the slowest plug-in here to open on a busy machine; a hang costs this once
    // per attempt.
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    // How one trial ended.
    enum class Trial {
        Loads,     // opened, described and closed
        Refused,   // the loader refused it cleanly, as it would in the program
        Crashed,   // the trial process died (a signal, or an exit before its answer)
        TimedOut,  // no answer within the timeout: killed
        NotRun     // the helper could not be started
    };

    // What check() decided and how.
    struct Outcome {
        bool safe = true;      // the plug-in may be loaded into this process
        bool probed = false;   // a trial ran (false: the cache answered, or nothing to try)
        Trial trial = Trial::NotRun;
        // What the trial saw of a plug-in that loaded or was refused cleanly (its name and maker,
        // or the loader's error code), from this trial or the cache; none after a crash or hang.
        std::optional<TProbeCache::Description> seen;
    };

    TPluginProbe(std::string helperPath, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Keeps the verdicts in this folder from now on (empty: in memory only).
    void setCacheFolder(const std::string& folder) { FCache.setFolder(folder); }

    // Whether the plug-in at path may be loaded here: the cached verdict for this very file,
    // else a trial at the stream's format, whose verdict is cached. A file that is missing is
    // left to the loader to refuse; a trial that times out is not cached (a busy machine can
    // make a good plug-in slow) and a helper that cannot start lets the plug-in load as before.
    Outcome check(const std::string& path, const TVstInstance::StreamFormat& format);

    // The cached verdict for the plug-in as it is now (true: it may be loaded), without a trial;
    // none when it was not tried yet or is missing.
    std::optional<bool> known(const std::string& path);

    // One trial, uncached; `seen` (when given) receives what the helper said of the plug-in.
    Trial run(const std::string& path, const TVstInstance::StreamFormat& format,
              TProbeCache::Description* seen = nullptr) const;

private:
    std::string FHelperPath;
    std::chrono::milliseconds FTimeout;
    TProbeCache FCache;
};

// The host library's own probe (its helper beside the library); defined by the library.
TPluginProbe& libraryProbe();

}  // namespace vt::vsthost
