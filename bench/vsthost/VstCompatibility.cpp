// Plug-in compatibility table: loads every VST 2 plug-in under a folder (default /usr/lib/vst),
// runs one second of a stereo tone through it, unloads it, and prints one line per file and
// a total. Each plug-in runs in a child process, so one that crashes or hangs is reported as
// such and the survey goes on.
#include "VstInstance.h"

using vt::vsthost::TVstInstance;

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The survey runs kRate / kBlockFrames = 44100 / 882 = 50 blocks, exactly one second of sound.
constexpr int kRate = 44100;
constexpr int kBlockFrames = 882;  // 20 ms, the audio library's period
// A child that has neither exited nor been reaped this many seconds after its fork is killed and
// reported as hung.
constexpr int kTimeoutSeconds = 60;

// The text returned here becomes the detail of a "refused" line, and main counts refusals grouped
// by this text.
const char* errorName(int code)
{
    switch (code) {
    case BASS_VST_ERROR_FILEOPEN: return "cannot be loaded";
    case BASS_VST_ERROR_NOTPLUGIN: return "not a plug-in";
    case BASS_VST_ERROR_INSTRUMENT: return "instrument";
    case BASS_VST_ERROR_CHANNELS: return "no audio in or out";
    default: return "other";
    }
}

// Any line of the process's own memory map that contains the path as a substring counts as still
// mapped.
bool mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// In the child: the whole life of one plug-in. Writes one result line to fd.
int survey(const std::string& path, int fd)
{
    // Plug-ins talk on stdout and stderr; keep the table readable.
    int devnull = open("/dev/null", O_WRONLY);
    // The result goes through the pipe fd, not stdout, so silencing descriptors 1 and 2 here loses
    // nothing of the table.
    dup2(devnull, 1);
    dup2(devnull, 2);

    char line[512];
    int error = 0;
    auto instance = TVstInstance::load(path, {kRate, 2, true}, error);
    if (!instance) {
        // Every result is written as "status|detail"; runChild splits it at the first bar.
        std::snprintf(line, sizeof line, "refused|%s", errorName(error));
        (void)!write(fd, line, std::strlen(line));
        return 0;
    }
    const vt::vsthost::TPluginInfo info = instance->info();

    // One second of a 440 Hz tone at -12 dBFS, in 20 ms blocks.
    std::vector<float> block(size_t(kBlockFrames) * 2);
    double peak = 0.0;
    bool finite = true;
    long frame = 0;
    for (int b = 0; b < kRate / kBlockFrames; ++b) {
        for (int f = 0; f < kBlockFrames; ++f, ++frame) {
            // frame keeps counting across blocks, so the tone stays continuous over block borders;
            // 0.25 is 20·log10(0.25) ≈ -12 dBFS.
            const float v = 0.25f * float(std::sin(2.0 * M_PI * 440.0 * double(frame) / kRate));
            block[size_t(f) * 2] = v;
            block[size_t(f) * 2 + 1] = v;
        }
        instance->process(block.data(), uint32_t(block.size() * sizeof(float)));
        // The plug-in processes in place, so the block now holds its output; non-finite samples
        // are left out of the peak and only clear the flag.
        for (float v : block) {
            if (!std::isfinite(v))
                finite = false;
            else
                peak = std::max(peak, double(std::fabs(v)));
        }
    }
    // The instance is freed before the map is read, so "unmapped" reports whether unloading
    // actually released the library file.
    instance.reset();
    const bool gone = !mapped(path);
    // A peak of 0 prints -200 dB instead of log10(0); a peak of 0.25 prints -12.0 dB.
    std::snprintf(line, sizeof line, "loaded|%d/%d|%s|%.1f dB|%s|%s", info.inputs, info.outputs,
                  info.effectName.c_str(), peak > 0 ? 20.0 * std::log10(peak) : -200.0,
                  finite ? "finite" : "NOT FINITE", gone ? "unmapped" : "STILL MAPPED");
    (void)!write(fd, line, std::strlen(line));
    return 0;
}

struct Result {
    std::string status;  // loaded, refused, crashed, hung
    std::string detail;
};

Result runChild(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {"crashed", "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        // Each side closes the pipe end it does not use, so the parent's reads hit end of file
        // once the child is gone.
        close(fds[0]);
        // _exit skips exit handlers and the stdio buffers copied from the parent, so nothing is
        // flushed twice.
        _exit(survey(path, fds[1]));
    }
    close(fds[1]);
    std::string out;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    // A non-blocking read returns at once when the pipe is empty, letting the loop poll both the
    // child and the deadline every 20 ms.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        // With WNOHANG, waitpid returns 0 while the child still runs.
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(fds[0]);
            return {"hung", "killed after " + std::to_string(kTimeoutSeconds) + " s"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last drain collects what the child wrote just before it exited.
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    if (WIFSIGNALED(status))
        return {"crashed", std::string("signal ") + strsignal(WTERMSIG(status))};
    // A child that exits normally but writes nothing is counted as crashed, with its exit code.
    if (out.empty())
        return {"crashed", "exit " + std::to_string(WEXITSTATUS(status)) + " without a result"};
    // Output without a bar becomes the status, with an empty detail.
    const size_t bar = out.find('|');
    return {out.substr(0, bar), bar == std::string::npos ? "" : out.substr(bar + 1)};
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path root = argc > 1 ? argv[1] : "/usr/lib/vst";

    // LSP greets on first run unless its settings name this version; give it a private home.
    char home[] = "/tmp/vt-vstcompat-XXXXXX";
    // Children inherit this HOME; if mkdtemp fails, the real HOME stays.
    if (mkdtemp(home)) {
        fs::create_directories(fs::path(home) / ".config/lsp-plugins");
        std::ofstream(fs::path(home) / ".config/lsp-plugins/lsp-plugins.cfg")
            << "lsp_plugins_version = \"1.2.5\"\n";
        setenv("HOME", home, 1);
    }

    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".so")
            files.push_back(e.path().string());
    // Sorting fixes the order of the table whatever order the directory walk returns.
    std::sort(files.begin(), files.end());

    std::map<std::string, int> totals;
    std::map<std::string, int> reasons;
    int problems = 0;
    for (const std::string& file : files) {
        const Result r = runChild(file);
        std::printf("%-8s %-60s %s\n", r.status.c_str(), fs::relative(file, root).c_str(),
                    r.detail.c_str());
        std::fflush(stdout);
        ++totals[r.status];
        if (r.status == "refused")
            ++reasons[r.detail];
        // A plug-in that loaded but gave non-finite output or stayed mapped still counts as
        // loaded, and is also counted here.
        if (r.status == "loaded" && (r.detail.find("NOT FINITE") != std::string::npos
                                     || r.detail.find("STILL MAPPED") != std::string::npos))
            ++problems;
    }

    // operator[] on a status that never occurred inserts it with 0, so missing statuses print 0.
    std::printf("TOTAL %zu files: %d loaded and ran, %d refused", files.size(), totals["loaded"],
                totals["refused"]);
    if (!reasons.empty()) {
        std::printf(" (");
        bool first = true;
        for (const auto& [why, n] : reasons) {
            std::printf("%s%d %s", first ? "" : ", ", n, why.c_str());
            first = false;
        }
        std::printf(")");
    }
    std::printf(", %d crashed, %d hung; %d loaded with non-finite output or left mapped\n",
                totals["crashed"], totals["hung"], problems);
    fs::remove_all(home);
    // The exit status is 0 whatever the table shows.
    return 0;
}
