// What a desktop session offers a program beside its display, for one test: a private session
// bus (dbus-daemon) and a tray host (trayer) on the X display. Each is started by its
// constructor and stopped by its PID in its destructor.
#pragma once

#include <sys/types.h>

#include <string>

namespace vt::test {

// A private session bus on a socket in a folder of its own; DBUS_SESSION_BUS_ADDRESS points
// at it until the bus is stopped (then it is as it was).
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }
    // Whether a client holds `name` on the bus now (asked with dbus-send).
    bool hasName(const std::string& name) const;

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string address_;
    bool hadAddress_ = false;
    std::string previousAddress_;
};

// A system tray on the X display ($DISPLAY): trayer, a panel of its own at the bottom of the
// screen that embeds the icons of the freedesktop.org system tray protocol. Ready once it owns
// the tray's selection.
class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // The tray's selection has an owner on the display now.
    static bool trayOwned();

private:
    pid_t pid_ = -1;
};

}  // namespace vt::test
