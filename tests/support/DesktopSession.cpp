/*
 * Starts helper programs for a test session and stops them again. spawnQuietly forks and execs
 * with output sent to a log. waitFor polls a readiness check while watching that the child has not
 * exited. stopProcess sends SIGTERM, then SIGKILL after about 2 s. SessionBus runs a private
 * dbus-daemon on a socket in a fresh temporary folder and swaps DBUS_SESSION_BUS_ADDRESS for the
 * bus's lifetime. TrayHost runs trayer and treats ownership of the X tray selection as readiness.
 */
#include "DesktopSession.h"

#include "PulseServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

namespace vt::test {

namespace {

using namespace std::chrono_literals;

// Starts a program with its output into `log` (no shell).
pid_t spawnQuietly(const std::vector<std::string>& args, const std::string& log)
{
    // argv points into args, which lives until execvp replaces the child.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // If the log cannot be opened, the child keeps the parent's outputs.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // -1 when fork fails; an exec failure shows only as the child exiting with 127.
    return pid;
}

void stopProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 100 polls of 20 ms give the process about 2 s to end on SIGTERM.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Polls `ready` for up to `limit`; false if the process ended or the time ran out.
template <typename Ready>
bool waitFor(pid_t pid, Ready ready, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        // A child that has exited ends the wait at once instead of running out the limit.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

SessionBus::SessionBus()
{
    // mkdtemp fills in the X's in place, so pattern then holds the created path.
    char pattern[] = "/tmp/vt-bus-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("SessionBus: cannot make a folder");
    dir_ = pattern;
    const std::string socket = dir_ + "/bus";
    address_ = "unix:path=" + socket;
    pid_ = spawnQuietly({"dbus-daemon", "--session", "--address=" + address_, "--nofork", "--nopidfile"},
                        dir_ + "/bus.log");
    // The socket file appearing is taken as the daemon listening.
    if (pid_ < 0 || !waitFor(pid_, [&] { return std::filesystem::exists(socket); }, 10s))
        throw std::runtime_error("SessionBus: dbus-daemon did not start");
    // The old address is saved only once the bus is up, so the destructor restores it or unsets
    // the variable.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadAddress_ = true;
        previousAddress_ = previous;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus()
{
    stopProcess(pid_);
    if (hadAddress_)
        setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ignored;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

bool SessionBus::hasName(const std::string& name) const
{
    const ProcessResult result = runProcess(
        {"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    // Ready only when dbus-send succeeds and its reply text contains "boolean true".
    return result.status == 0 && result.output.find("boolean true") != std::string::npos;
}

TrayHost::TrayHost()
{
    // With another owner already present, the readiness check below would pass at once without
    // trayer.
    if (trayOwned())
        throw std::runtime_error("TrayHost: the display has a tray already");
    pid_ = spawnQuietly({"trayer", "--edge", "bottom", "--expand", "false", "--widthtype", "request",
                         "--heighttype", "pixel", "--height", "32", "--transparent", "false"},
                        "/dev/null");
    // A throwing constructor runs no destructor, so the child is stopped here.
    if (pid_ < 0 || !waitFor(pid_, [] { return trayOwned(); }, 15s)) {
        stopProcess(pid_);
        throw std::runtime_error("TrayHost: trayer did not take the tray");
    }
}

TrayHost::~TrayHost()
{
    stopProcess(pid_);
    // The selection goes with the process; wait until the display knows.
    for (int i = 0; i < 100 && trayOwned(); ++i)
        std::this_thread::sleep_for(20ms);
}

bool TrayHost::trayOwned()
{
    // A fresh connection on $DISPLAY for each call; no display reads as not owned.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The selection is per screen, e.g. _NET_SYSTEM_TRAY_S0 on screen 0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    // An owner of 0 (None) means nobody holds the selection.
    const bool owned = XGetSelectionOwner(display, selection) != 0;
    XCloseDisplay(display);
    return owned;
}

}  // namespace vt::test
