#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>

// Small operating-system services: version, priority, affinity, floating-point mode, message
// boxes, library files, window pixels and starting other programs. All of them are called from
// the user interface thread.
namespace Platform {

// Operating-system version as major.minor. This platform reports 10.0, so every output mode
// exists; tests set another version to cover the older path.
struct TOsVersion {
    int major;
    int minor;
};
TOsVersion GetOsVersion();
void SetOsVersionForTesting(int major, int minor);

// Raises the priority of every thread of the process to nice -10 (threads started later inherit
// it). Failure (no permission) is ignored.
void RaiseProcessPriority();

// The processors the process was allowed to run on when it started (captured once, before
// main), as a bit mask; processors beyond the 64th are not represented in it, but passing this
// mask to SetProcessAffinity restores them too.
uint64_t AllProcessorsMask();

// Applies the processor mask to every thread of the process (/proc/self/task), so threads a
// plug-in started meanwhile follow too. Failures for other threads are ignored. Returns nonzero
// when the calling thread took the mask, 0 otherwise (an empty mask is refused).
int SetProcessAffinity(uint64_t mask);

// Sets the calling thread's floating-point mode: x87 control word 0x023F (all exceptions masked,
// 53-bit precision, round to nearest) and, for SSE, all exceptions masked with round to nearest.
void SetFpuControlWord();

// Modal message box titled `title`; tests replace the presenter to read what was shown. Called
// from another thread than the user interface's, the box is shown from there without waiting.
enum class MessageIcon { Error, Warning, Information };
void ShowMessage(const QString& text, const QString& title, MessageIcon icon);
using MessagePresenter =
    std::function<void(const QString& text, const QString& title, MessageIcon icon)>;
// Installs `presenter` and returns the previous one; an empty presenter means a QMessageBox.
MessagePresenter SetMessagePresenter(MessagePresenter presenter);

// Version in the library's real file name after resolving links: "libx.so.1.2" gives "1.2",
// "libx.so.1.2.3" gives "1.2.3", "libx.so.1.2.0" gives "1.2", "libx.so.4" gives "4.0". A name
// with no version, a major and minor both 0, or a part that is not a number below 65536 gives "".
QString FileVersionText(const QString& path);

// True while the file (links resolved) is still mapped into the process (/proc/self/maps).
bool IsLibraryLoaded(const QString& path);

// Reads the colour of pixel (x, y) of an X11 window through a 1x1 grab. False when the window
// does not exist, is not viewable, or the point lies outside it.
bool ReadWindowPixel(unsigned long x11Window, int x, int y, QColor* colour);

// Starts a program detached with the arguments as they stand, never through a shell.
bool StartProgram(const QString& program, const QStringList& arguments);

// Opens a URL (web page or local file) with the desktop's handler.
bool OpenUrl(const QUrl& url);

}  // namespace Platform
