// The command line's side of the session bus: a command given to the running instance, its
// answer printed and turned into the exit status.
#pragma once

#include "CommandLine.h"

#include <QString>

#include <iosfwd>

namespace vt::ui {

// The exit statuses of the commands.
enum TRemoteStatus {
    StatusDone = 0,       // done; --status: routing
    StatusRefused = 1,    // the instance refused (the reason is printed); --status: OFF
    StatusNoInstance = 2, // no running instance (or a wrong command line)
    StatusWaiting = 3,    // waiting for a device or the server
};

// Gives the command to the running instance of the options' settings file and prints what it
// says. StatusNoInstance (after saying so) when none answers on the session bus.
int runRemoteCommand(const TCommandLine& options, std::ostream& out, std::ostream& err);
// Asks the running instance that holds busName to show its window; false when none answered.
bool raiseRunningInstance(const QString& busName);

}  // namespace vt::ui
