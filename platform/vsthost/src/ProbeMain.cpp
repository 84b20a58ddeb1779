// veltrane-vstprobe PLUGIN RATE CHANNELS int16|float
// The host library's trial of a plug-in (a VST 2 file or an LV2 URI), in a process of its own:
// opens the plug-in as the library does, asks for its description, runs a few blocks of
// silence, closes and unloads it, then answers on standard output "loads" with the plug-in's
// name and maker ("loads\tNAME\tMAKER"), or "refused CODE" when the loader refused it (or the
// plug-in threw while it was loaded). A crash or a hang gives no answer.
// The plug-in's own prints go to standard error, so they cannot be taken for the answer.
#include "BassVst.h"
#include "PluginInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vt::vsthost::TPluginInstance;

namespace {

void answer(int fd, const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

// A plug-in's text as one field of the answer: no tabs, no line ends.
std::string oneLine(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const int answerFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (answerFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;

    TPluginInstance::StreamFormat format;
    format.rate = std::atoi(argv[2]);
    format.channels = std::atoi(argv[3]);
    format.isFloat = std::strcmp(argv[4], "float") == 0;

    // A plug-in's exception is no crash: the library catches it at each of its calls and fails
    // that call, so it is caught here the same way.
    int error = 0;
    std::unique_ptr<TPluginInstance> instance;
    try {
        instance = vt::vsthost::loadPlugin(argv[1], format, error);
    } catch (...) {
        error = BASS_VST_ERROR_PLUGIN;
    }
    if (!instance) {
        answer(answerFd, "refused " + std::to_string(error) + "\n");
        ::_exit(0);
    }
    std::string described;
    try {
        const vt::vsthost::TPluginInfo info = instance->info();
        described = "\t" + oneLine(info.effectName.empty() ? info.productName : info.effectName) + "\t" +
                    oneLine(info.vendorName);
        // A few blocks, as the playback thread would hand them over.
        const int frames = 512;
        std::vector<char> block(size_t(frames) * size_t(format.channels) * (format.isFloat ? 4 : 2), 0);
        for (int i = 0; i < 4; ++i)
            instance->process(block.data(), uint32_t(block.size()));
    } catch (...) {
    }
    instance.reset();
    answer(answerFd, "loads" + described + "\n");
    // Straight out: what the plug-in left for the process's exit is not part of the trial.
    ::_exit(0);
}
