#include "FileReplace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new file beside `target` under a name no one else has, created without following a link
// (O_EXCL) with 0666 less the umask; removed when dropped unless released after its rename.
class TTempFile {
public:
    explicit TTempFile(const std::string& target)
    {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ".%d.%x%x.tmp", int(::getpid()), counter.fetch_add(1),
                          unsigned(std::random_device{}()));
            FPath = target + suffix;
            FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (FFd >= 0 || errno != EEXIST) return;
        }
    }
    ~TTempFile() { discard(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int fd() const { return FFd; }
    const std::string& path() const { return FPath; }
    // Closes now so that a failing close (delayed write errors) can be reported.
    int close() { const int rc = ::close(FFd); FFd = -1; return rc; }
    // The file was renamed into place: nothing to remove.
    void release() { FPath.clear(); }
    void discard()
    {
        if (FFd >= 0) close();
        if (!FPath.empty()) ::unlink(FPath.c_str());
        FPath.clear();
    }

private:
    std::string FPath;
    int FFd = -1;
};

}  // namespace

std::optional<TFileReplaceFailure> ReplaceFile(const std::string& path, std::string_view bytes)
{
    std::string target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    TTempFile temp(target);
    if (temp.fd() < 0) return TFileReplaceFailure{"Cannot create file", errno};
    auto fail = [&](const char* what, int err) {
        temp.discard();
        return TFileReplaceFailure{what, err};
    };
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)
        && ::fchmod(temp.fd(), old.st_mode & 07777) != 0)
        return fail("Cannot create file", errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Cannot write file", errno);
        }
        done += size_t(n);
    }
    if (::fsync(temp.fd()) != 0 || temp.close() != 0) return fail("Cannot write file", errno);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return fail("Cannot create file", errno);
    temp.release();

    // The rename is durable only once the folder itself is on disk.
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
        const int err = errno;
        ::close(dir);
        if (!synced) return TFileReplaceFailure{"Cannot write file", err};
    }
    return std::nullopt;
}
