// veltrane-vstprobe PLUGIN RATE CHANNELS int16|float
// The host library's trial of a plug-in, in a process of its own: opens the plug-in as the
// library does, asks for its description, closes and unloads it, then answers on standard
// output "loads", or "refused CODE" when the loader refused it (or the plug-in threw while it
// was loaded). A crash or a hang gives no answer.
// The plug-in's own prints go to standard error, so they cannot be taken for the answer.
#include "VstInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using vt::vsthost::VstInstance;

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const int answerFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (answerFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;

    VstInstance::StreamFormat format;
    format.rate = std::atoi(argv[2]);
    format.channels = std::atoi(argv[3]);
    format.isFloat = std::strcmp(argv[4], "float") == 0;

    // A plug-in's exception is no crash: the library catches it at each of its calls and fails
    // that call, so it is caught here the same way.
    int error = 0;
    std::unique_ptr<VstInstance> instance;
    try {
        instance = VstInstance::load(argv[1], format, error);
    } catch (...) {
        error = BASS_VST_ERROR_PLUGIN;
    }
    if (!instance) {
        answer(answerFd, "refused " + std::to_string(error) + "\n");
        ::_exit(0);
    }
    try {
        instance->info();
    } catch (...) {
    }
    instance.reset();
    answer(answerFd, "loads\n");
    // Straight out: what the plug-in left for the process's exit is not part of the trial.
    ::_exit(0);
}
