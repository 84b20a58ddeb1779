// The program on the session bus: its reverse-DNS name, and the interface a running instance
// offers there, through which a second start, the command line and scripts drive it.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <string>

class TMainForm;

namespace vt::ui {

// The program's name: its bus name and interface, and the id of its desktop entry and
// metainfo (the desktop asks that the three are one).
inline constexpr char ProgramId[] = "org.veltrane.Veltrane";
inline constexpr char ProgramObjectPath[] = "/org/veltrane/Veltrane";

// The name one instance holds on the bus: the program's name for the default settings file;
// for a settings file named with --config, the program's name and ".c" with the hash of its
// absolute path, so that two copies with their own files run side by side, each driven on its
// own.
QString instanceBusName(const std::string& settingsFile);

// The running instance's interface (org.veltrane.Veltrane at /org/veltrane/Veltrane): methods
// for ON, OFF, toggle, start and stop recording and raising the window; the state as
// properties. Refusals come back as the error org.veltrane.Veltrane.Error.Refused with the
// reason.
class TProgramBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.veltrane.Veltrane")
    Q_PROPERTY(bool Routing READ routing)
    Q_PROPERTY(bool Waiting READ waiting)
    Q_PROPERTY(bool Recording READ recording)
    Q_PROPERTY(QString InputDevice READ inputDevice)
    Q_PROPERTY(QString OutputDevice READ outputDevice)
    Q_PROPERTY(QString RecordingFile READ recordingFile)
    Q_PROPERTY(double RecordingSeconds READ recordingSeconds)
    Q_PROPERTY(double DelayMs READ delayMs)
    Q_PROPERTY(uint DropOuts READ dropOuts)

public:
    TProgramBus(TMainForm& form, const QString& busName, QObject* parent = nullptr);
    ~TProgramBus() override;

    // Another instance holds busName on the session bus.
    static bool instanceRunning(const QString& busName);
    // Exports the interface and takes the instance's name. False when there is no session bus
    // or another instance took the name first (the interface is then withdrawn).
    bool registerOnBus();

    // The state.
    bool routing() const;
    bool waiting() const;
    bool recording() const;
    QString inputDevice() const;
    QString outputDevice() const;
    QString recordingFile() const;
    double recordingSeconds() const;
    // The route's delay from input to output (0 while OFF or not measured yet) and its
    // drop-outs since ON.
    double delayMs() const;
    uint dropOuts() const;

public Q_SLOTS:
    // ON; true when the program routes (or waits for its devices) afterwards.
    bool On();
    void Off();
    // OFF when routing or waiting, else ON; true when the program routes or waits afterwards.
    bool Toggle();
    // Records into file without the dialog (an empty file: the dialog's next name in the
    // folder it opens in); the file's name as it records.
    QString StartRecording(const QString& file);
    void StopRecording();
    // Shows the window, raised and active.
    void Raise();

private:
    // A call from the bus is answered once its command has run on a later turn of the event
    // loop: a command may show a message and wait for the user, which must not happen inside
    // the bus's delivery. The command gives the answer's value, or sets `refused`. Called in the
    // process itself, the command runs at once and its value is returned.
    QVariant answerLater(std::function<QVariant(QString& refused)> command);

    TMainForm& FForm;
    QString FBusName;
    bool FRegistered = false;
};

}  // namespace vt::ui
