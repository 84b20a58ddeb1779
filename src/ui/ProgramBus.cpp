// The running instance's interface on the session bus, on the user interface thread.
#include "ProgramBus.h"

#include "Main.h"

#include "DropDownList.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

#include <filesystem>

namespace vt::ui {

// The path is made absolute and normalised lexically before hashing, so "./a/../s.ini" and "s.ini"
// from the same folder give one name. Symbolic links are not resolved, so two links to one file
// give two names. Only the first 16 hex digits of the SHA-1 are used.
QString instanceBusName(const std::string& settingsFile)
{
    if (settingsFile.empty())
        return ProgramId;
    const std::string path = std::filesystem::absolute(settingsFile).lexically_normal().string();
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha1);
    return QString(ProgramId) + ".c" + QString::fromLatin1(hash.toHex().left(16));
}

TProgramBus::TProgramBus(TMainForm& form, const QString& busName, QObject* parent)
    : QObject(parent), FForm(form), FBusName(busName)
{
}

// Undoes only a registration that fully succeeded: first the name, then the exported object.
TProgramBus::~TProgramBus()
{
    if (!FRegistered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(FBusName);
    bus.unregisterObject(ProgramObjectPath);
}

bool TProgramBus::instanceRunning(const QString& busName)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(busName).value();
}

bool TProgramBus::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object is exported before the name is taken, so the name never points to a path with no
    // interface. If the name is already held, the export is withdrawn, leaving nothing behind.
    if (!bus.registerObject(ProgramObjectPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return false;
    if (!bus.registerService(FBusName)) {
        bus.unregisterObject(ProgramObjectPath);
        return false;
    }
    // Set only after both steps succeed, which is what lets the destructor skip an instance that
    // never registered.
    FRegistered = true;
    return true;
}

bool TProgramBus::routing() const
{
    return FForm.isRouting();
}

bool TProgramBus::waiting() const
{
    return FForm.isWaiting();
}

bool TProgramBus::recording() const
{
    return FForm.isRecording();
}

QString TProgramBus::inputDevice() const
{
    return FForm.ComboBox1->currentText();
}

QString TProgramBus::outputDevice() const
{
    return FForm.ComboBox2->currentText();
}

QString TProgramBus::recordingFile() const
{
    return FForm.recordingFile();
}

double TProgramBus::recordingSeconds() const
{
    return FForm.recordingSeconds();
}

double TProgramBus::delayMs() const
{
    // Before the route has a measurement, the delay reads as 0 rather than an unmeasured value.
    const vt::engine::TRouteStatus status = FForm.routeStatus();
    return status.Known ? status.DelayMs : 0.0;
}

uint TProgramBus::dropOuts() const
{
    return FForm.routeStatus().DropOuts;
}

// From the bus this returns false right away and Qt ignores that value; the real answer is the
// delayed reply that answerLater sends.
bool TProgramBus::On()
{
    return answerLater([this](QString&) {
        FForm.turnOn();
        return QVariant(FForm.isRouting() || FForm.isWaiting());
    }).toBool();
}

void TProgramBus::Off()
{
    answerLater([this](QString&) {
        FForm.turnOff();
        return QVariant();
    });
}

bool TProgramBus::Toggle()
{
    return answerLater([this](QString&) {
        if (FForm.isRouting() || FForm.isWaiting())
            FForm.turnOff();
        else
            FForm.turnOn();
        return QVariant(FForm.isRouting() || FForm.isWaiting());
    }).toBool();
}

QString TProgramBus::StartRecording(const QString& file)
{
    // A non-empty reason from startRecordingTo turns the answer into the Refused error instead of
    // the file name.
    return answerLater([this, file](QString& refused) {
        refused = FForm.startRecordingTo(file);
        return QVariant(FForm.recordingFile());
    }).toString();
}

void TProgramBus::StopRecording()
{
    answerLater([this](QString& refused) {
        refused = FForm.stopRecordingFromOutside();
        return QVariant();
    });
}

void TProgramBus::Raise()
{
    FForm.showFromOutside();
}

// message() and connection() are only valid while the call is being delivered, so both are copied
// into the lambda. Because the timer uses this as its context, the command is dropped if the
// object is destroyed first. The reply is the error when refused is set, the value when it is
// valid, and an empty reply for void methods.
QVariant TProgramBus::answerLater(std::function<QVariant(QString& refused)> command)
{
    // Called in the process itself: at once.
    if (!calledFromDBus()) {
        QString refused;
        return command(refused);
    }
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    QTimer::singleShot(0, this, [call, bus, command]() mutable {
        QString refused;
        const QVariant value = command(refused);
        if (!refused.isEmpty())
            bus.send(call.createErrorReply(QString(ProgramId) + ".Error.Refused", refused));
        else if (value.isValid())
            bus.send(call.createReply(value));
        else
            bus.send(call.createReply());
    });
    // Ignored for bus calls, since their reply is marked delayed.
    return {};
}

}  // namespace vt::ui
