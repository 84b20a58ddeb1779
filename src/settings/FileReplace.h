#pragma once

#include <optional>
#include <string>
#include <string_view>

// Why a file could not be replaced: the step, as the system's file errors name it ("Cannot create
// file" or "Cannot write file"), and the errno of the call that failed.
struct TFileReplaceFailure {
    const char* What;
    int Errno;
};

// Writes `bytes` as the whole file at `path`, so that a write failing half way (a full disk)
// leaves the old file in place rather than a cut or empty one: the bytes go to a new file beside
// it, which is synced and renamed over it, and then the folder is synced. A link at the path is
// followed, so it keeps naming the file it names. The file keeps the old one's permissions; a new
// one has the umask's. Returns the failure, or nothing when the file is in place.
std::optional<TFileReplaceFailure> ReplaceFile(const std::string& path, std::string_view bytes);
