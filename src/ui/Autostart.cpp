/*
 * Keeps the desktop session's autostart entry in step with a flag. set builds the path from the
 * XDG config folder and the text from the executable's path. It rewrites the file only when its
 * bytes differ from the new text, and it removes the file when the flag is off.
 */
#include "Autostart.h"

#include "ExeFolder.h"
#include "ProgramBus.h"
#include "SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vt::ui::Autostart {

namespace {

// An argument of Exec= in a desktop entry: quoted, with ", `, $ and \ escaped inside.
QString quotedArgument(const QString& argument)
{
    // Each of the four special characters gets one backslash before it: a$b becomes "a\$b".
    QString quoted;
    for (const QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return '"' + quoted + '"';
}

}  // namespace

QString entryPath()
{
    return QString::fromStdString(TSettingsLocation::configHome()) + "autostart/" + ProgramId +
           ".desktop";
}

QString entryText(const QString& program)
{
    // In the desktop entry's format, a backslash inside the quotes is written twice more.
    QString exec = quotedArgument(program);
    // Doubles every backslash, including those quotedArgument added, and every % so that no part
    // of the path is read as a field code.
    exec.replace("\\", "\\\\");
    exec.replace("%", "%%");
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Veltrane\n"
           "Comment=Starts the audio router in the tray\n"
           "Exec=" + exec + " --minimized\n"
           "Icon=veltrane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool set(bool on)
{
    const QString path = entryPath();
    // Turning off succeeds when there is no entry to remove.
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);

    const QString text = entryText(QString::fromStdString(ExecutableFolder()) + "veltrane");
    QFile existing(path);
    // An entry equal to the new text is kept as it is.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text.toUtf8())
        return true;
    existing.close();
    // The autostart folder may be missing; mkpath makes it together with its parents.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure.
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

}  // namespace vt::ui::Autostart
