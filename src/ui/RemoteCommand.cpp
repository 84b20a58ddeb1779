/*
 * Client side of the instance's bus interface: the bus name is found the same way the instance
 * takes it, then the instance's methods are called or its properties read through a
 * QDBusInterface. Answers become lines on out and an exit status, and failures go to err. A reply
 * carrying the instance's Refused error gives StatusRefused, while any other failed call, such as
 * a timeout, gives StatusNoInstance. The command line and a second start of the program both come
 * here.
 */
#include "RemoteCommand.h"

#include "ProgramBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

#include <ostream>

namespace vt::ui {

namespace {

// A command may wait for a message the instance shows (a device that failed to start).
constexpr int CallTimeoutMs = 120000;

// The recorded time as H:MM:SS.
std::string lengthText(double seconds)
{
    // Fractions are cut off and a negative time prints as zero. For example, 3725.9 s becomes
    // 3725, printed as "1:02:05".
    const long whole = seconds > 0 ? long(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// The state's exit status: routing, waiting, OFF.
int stateStatus(QDBusInterface& program)
{
    // Waiting is checked first. Otherwise StatusDone stands for routing and StatusRefused for OFF.
    if (program.property("Waiting").toBool())
        return StatusWaiting;
    return program.property("Routing").toBool() ? StatusDone : StatusRefused;
}

int printStatus(QDBusInterface& program, std::ostream& out)
{
    const int status = stateStatus(program);
    const char* state = status == StatusDone ? "routing" : status == StatusWaiting ? "waiting" : "off";
    out << "State: " << state << "\n"
        << "Input: " << program.property("InputDevice").toString().toStdString() << "\n"
        << "Output: " << program.property("OutputDevice").toString().toStdString() << "\n";
    if (program.property("Recording").toBool())
        out << "Recording: " << program.property("RecordingFile").toString().toStdString() << " ("
            << lengthText(program.property("RecordingSeconds").toDouble()) << ")\n";
    else
        out << "Recording: no\n";
    return status;
}

// A refusal or a failed call: its message, and the status.
int refused(const QDBusError& error, std::ostream& err)
{
    err << "veltrane: " << error.message().toStdString() << "\n";
    // Errors from the instance that Qt does not know, including Refused, have type Other. Errors
    // from the bus itself, such as no reply, have other types.
    return error.type() == QDBusError::Other ? StatusRefused : StatusNoInstance;
}

}  // namespace

int runRemoteCommand(const TCommandLine& options, std::ostream& out, std::ostream& err)
{
    const QString name = instanceBusName(options.settingsFile());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Checking the name first reports a missing instance at once instead of after the long call
    // timeout.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(name).value()) {
        err << "veltrane: no running instance\n";
        return StatusNoInstance;
    }
    QDBusInterface program(name, ProgramObjectPath, ProgramId, bus);
    // Two minutes, because the instance may wait for the user to close a message before it
    // answers.
    program.setTimeout(CallTimeoutMs);

    using Command = TCommandLine::Command;
    switch (options.command()) {
    case Command::Status:
        return printStatus(program, out);
    case Command::On: {
        const QDBusReply<bool> reply = program.call("On");
        if (!reply.isValid())
            return refused(reply.error(), err);
        if (!reply.value()) {
            err << "veltrane: routing did not start\n";
            return StatusRefused;
        }
        // The reply only says "routing or waiting", so the state is read again to tell the two
        // apart.
        return stateStatus(program) == StatusWaiting ? StatusWaiting : StatusDone;
    }
    case Command::Off: {
        const QDBusReply<void> reply = program.call("Off");
        return reply.isValid() ? StatusDone : refused(reply.error(), err);
    }
    case Command::Toggle: {
        // Read before the call: a Toggle that turns the route OFF answers false, and that is a
        // success. It counts as a failure only when the route was OFF and still is.
        const bool wasOn = stateStatus(program) != StatusRefused;
        const QDBusReply<bool> reply = program.call("Toggle");
        if (!reply.isValid())
            return refused(reply.error(), err);
        if (!wasOn && !reply.value()) {
            err << "veltrane: routing did not start\n";
            return StatusRefused;
        }
        return reply.value() && stateStatus(program) == StatusWaiting ? StatusWaiting : StatusDone;
    }
    case Command::Record: {
        const QDBusReply<QString> reply =
            program.call("StartRecording", QString::fromStdString(options.recordFile()));
        if (!reply.isValid())
            return refused(reply.error(), err);
        out << "Recording: " << reply.value().toStdString() << "\n";
        return StatusDone;
    }
    case Command::StopRecording: {
        const QDBusReply<void> reply = program.call("StopRecording");
        return reply.isValid() ? StatusDone : refused(reply.error(), err);
    }
    case Command::None:
        break;
    }
    return StatusDone;
}

bool raiseRunningInstance(const QString& busName)
{
    QDBusInterface program(busName, ProgramObjectPath, ProgramId, QDBusConnection::sessionBus());
    // True only for a normal reply. An error or the default call timeout gives false.
    return program.call("Raise").type() == QDBusMessage::ReplyMessage;
}

}  // namespace vt::ui
