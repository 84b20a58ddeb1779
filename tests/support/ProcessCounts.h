// What the process holds now: open file descriptors (/proc/self/fd), threads (/proc/self/task)
// and resident memory, with the descriptors' targets and the threads' names for a message.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vt::test {

struct ProcessCounts {
    int fds = 0;
    int threads = 0;
    long rssKb = 0;
    std::string described;  // one line per descriptor and thread

    static ProcessCounts now(bool describe = false)
    {
        namespace fs = std::filesystem;
        ProcessCounts counts;
        std::ostringstream text;
        std::error_code ec;
        // The listing's own descriptor is in every count alike.
        for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
            ++counts.fds;
            if (describe)
                text << "fd " << it->path().filename().string() << " -> "
                     << fs::read_symlink(it->path(), ec).string() << "\n";
        }
        for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
            ++counts.threads;
            if (describe) {
                std::string name;
                std::getline(std::ifstream(it->path() / "comm"), name);
                text << "thread " << it->path().filename().string() << " " << name << "\n";
            }
        }
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                counts.rssKb = std::stol(line.substr(6));
        counts.described = text.str();
        return counts;
    }
};

}  // namespace vt::test
