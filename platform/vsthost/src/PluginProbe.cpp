/*
 * Tells whether a VST 2 file loads by loading it in a separate helper process. check() looks the
 * file's stamp up in a cache and runs the helper only on a miss. run() spawns the helper with the
 * file and stream format as arguments, reads what it prints on a pipe, kills it past the timeout,
 * and turns its exit status and text into a trial. Loads and reported refusals are cached as
 * loading, together with what the helper saw. Crashes are cached as crashing, while time-outs and
 * failed starts are not cached, so they are tried again.
 */
#include "PluginProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BassVst.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace vt::vsthost {

namespace {

// A pipe whose ends close with it; only its reading end never blocks.
struct TPipe {
    int read = -1;
    int write = -1;
    TPipe()
    {
        int fds[2];
        // O_CLOEXEC keeps both ends out of any other program this process starts. If the pipe
        // cannot be made, both ends stay -1, which run() checks through read.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
            ::fcntl(read, F_SETFL, O_NONBLOCK);
        }
    }
    ~TPipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    // Setting -1 keeps the destructor from closing the end a second time.
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
};

// Starts the helper with its standard output on `answer` and no other descriptor of ours.
// posix_spawn, not fork: the child of a process with threads may run nothing but exec, and
// posix_spawn does exactly that. Signals start at their defaults, none blocked.
pid_t spawnHelper(const std::vector<std::string>& arguments, int answer)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The copy that dup2 puts on standard output does not carry close-on-exec, so the helper can
    // write to the pipe. Every descriptor above standard error is then closed in the child.
    posix_spawn_file_actions_adddup2(&actions, answer, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // argv[0] is the helper's path and is used as given, with no PATH search. Any nonzero return
    // leaves pid at -1.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Everything the pipe holds now, without waiting.
void drain(int fd, std::string& into)
{
    char buffer[256];
    ssize_t n;
    // Reading stops at end of file, at an empty pipe (the non-blocking end fails with EAGAIN) or
    // at an error. Whatever is left is picked up by the next call.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        into.append(buffer, size_t(n));
}

}  // namespace

TPluginProbe::TPluginProbe(std::string helperPath, std::chrono::milliseconds timeout)
    : FHelperPath(std::move(helperPath)), FTimeout(timeout)
{
}

TPluginProbe::Outcome TPluginProbe::check(const std::string& path, const TVstInstance::StreamFormat& format)
{
    Outcome outcome;
    const std::optional<TPluginFileStamp> file = TPluginFileStamp::of(path);
    // A file that cannot be stamped is neither looked up nor probed; the default outcome goes
    // back.
    if (!file)
        return outcome;
    // A cached verdict answers without running the helper. A refusal was stored as Loads, so it
    // comes back as Trial::Loads with seen->refusal set, which the catalog tests.
    if (const std::optional<TProbeCache::Verdict> known = FCache.find(*file)) {
        outcome.safe = *known == TProbeCache::Verdict::Loads;
        outcome.trial = outcome.safe ? Trial::Loads : Trial::Crashed;
        outcome.seen = FCache.description(*file);
        return outcome;
    }
    outcome.probed = true;
    TProbeCache::Description seen;
    outcome.trial = run(path, format, &seen);
    switch (outcome.trial) {
    case Trial::Loads:
    case Trial::Refused:
        outcome.seen = seen;
        FCache.store(*file, TProbeCache::Verdict::Loads, seen);
        break;
    case Trial::Crashed:
        FCache.store(*file, TProbeCache::Verdict::Crashes);
        outcome.safe = false;
        break;
    // A hang is not stored, so the file is tried again on the next scan.
    case Trial::TimedOut:
        outcome.safe = false;
        break;
    case Trial::NotRun:
        break;
    }
    return outcome;
}

std::optional<bool> TPluginProbe::known(const std::string& path)
{
    const std::optional<TPluginFileStamp> file = TPluginFileStamp::of(path);
    if (!file)
        return std::nullopt;
    const std::optional<TProbeCache::Verdict> verdict = FCache.find(*file);
    if (!verdict)
        return std::nullopt;
    return *verdict == TProbeCache::Verdict::Loads;
}

TPluginProbe::Trial TPluginProbe::run(const std::string& path, const TVstInstance::StreamFormat& format,
                                    TProbeCache::Description* seen) const
{
    TPipe answer;
    if (answer.read < 0 || ::access(FHelperPath.c_str(), X_OK) != 0)
        return Trial::NotRun;
    const pid_t pid = spawnHelper({FHelperPath, path, std::to_string(format.rate),
                                   std::to_string(format.channels), format.isFloat ? "float" : "int16"},
                                  answer.write);
    // This process's copy of the write end is closed at once, so once the helper ends, reads see
    // end of file rather than a pipe still held open here.
    answer.closeWrite();
    if (pid < 0)
        return Trial::NotRun;

    // Wait for the helper to end, reading its answer meanwhile; past the deadline it is killed.
    const auto deadline = std::chrono::steady_clock::now() + FTimeout;
    std::string said;
    int status = 0;
    bool timedOut = false;
    for (;;) {
        // WNOHANG returns 0 while the helper still runs. An error other than EINTR ends the loop
        // with status still 0.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            timedOut = true;
            break;
        }
        pollfd ready{answer.read, POLLIN, 0};
        ::poll(&ready, 1, 10);
        drain(answer.read, said);
    }
    // Takes what the helper wrote just before it ended.
    drain(answer.read, said);

    if (timedOut)
        return Trial::TimedOut;
    // A signal, or any nonzero exit code, counts as a crash, and check() caches it as one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Trial::Crashed;
    // "loads\tNAME\tMAKER" or "refused CODE".
    TProbeCache::Description description;
    Trial trial = Trial::Crashed;
    if (said.rfind("loads", 0) == 0) {
        trial = Trial::Loads;
        // Skips "loads" and the tab after it. For "loads\tComp\tAcme\n" the name is "Comp" and the
        // vendor "Acme". A bare "loads" gives empty texts.
        std::istringstream fields(said.substr(std::min(said.size(), size_t(6))));
        std::getline(fields, description.name, '\t');
        std::getline(fields, description.vendor);
        if (!description.vendor.empty() && description.vendor.back() == '\n')
            description.vendor.pop_back();
    } else if (said.rfind("refused", 0) == 0) {
        trial = Trial::Refused;
        // The code follows "refused" and its space, so "refused 3" gives 3. A missing or
        // unreadable code (atoi's 0) becomes BASS_VST_ERROR_NOTPLUGIN, so a refusal is never 0,
        // which the catalog would read as loadable.
        description.refusal = std::atoi(said.c_str() + 7);
        if (description.refusal == 0)
            description.refusal = BASS_VST_ERROR_NOTPLUGIN;
    } else {
        return Trial::Crashed;  // it ended before it could answer
    }
    if (seen)
        *seen = description;
    return trial;
}

}  // namespace vt::vsthost
