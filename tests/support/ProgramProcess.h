// The program started as a process of its own, for tests that run it as a user would: its
// windows found on the X server, closed as a window manager closes them, and its end awaited.
// Include it after gtest: Xlib defines None, a name gtest uses.
#pragma once

#include "X11Windows.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

class TProgramProcess {
public:
    explicit TProgramProcess(Display* display) : FDisplay(display) {}
    // A program still running is killed.
    ~TProgramProcess() { kill(); }
    TProgramProcess(const TProgramProcess&) = delete;
    TProgramProcess& operator=(const TProgramProcess&) = delete;

    // Starts `exe` with `args` and returns at once; `prepare` runs in the new process before the
    // program does (its environment, its folder).
    void start(const std::string& exe, const std::vector<std::string>& args,
               const std::function<void()>& prepare = {})
    {
        kill();
        FPid = fork();
        if (FPid == 0) {
            if (prepare)
                prepare();
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }

    // True while the program runs (one that ended is reaped here).
    bool running()
    {
        if (FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == FPid)
            FPid = -1;
        return FPid > 0;
    }

    // A mapped top-level window of the program whose title starts with `title`, or 0.
    Window window(const std::string& title = {}) const
    {
        return FPid > 0 ? findWindowOf(FDisplay, DefaultRootWindow(FDisplay), FPid, title) : 0;
    }

    // Waits for such a window; 0 (a failure of the test) when the program ended first or none
    // came within `within`.
    Window waitForWindow(const std::string& title = {}, std::chrono::seconds within = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            if (FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                ADD_FAILURE() << "the program ended before showing its window " << title;
                return 0;
            }
            if (const Window found = window(title))
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no window " << title << " within " << within.count() << " s";
        return 0;
    }

    // The window manager's close request to one window.
    void closeWindow(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(FDisplay, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(FDisplay, window, False, NoEventMask, &event);
        XFlush(FDisplay);
    }

    // Waits for the program to end: its exit status, or -1 (a failure of the test when it is
    // still running after `within`).
    int waitForExit(std::chrono::seconds within = std::chrono::seconds(30))
    {
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (FPid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (FPid > 0)
            ADD_FAILURE() << "the program did not end within " << within.count() << " s";
        return -1;
    }

    // Ends a program still running.
    void kill()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }

private:
    Display* FDisplay;
    pid_t FPid = -1;
};

}  // namespace vt::test
