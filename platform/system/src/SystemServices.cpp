// Small operating-system services on Linux, for the user interface thread.
#include "SystemServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <xcb/xcb.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif

namespace Platform {

// ---- version -------------------------------------------------------------------------------

namespace {
std::atomic<int> osMajor{10};
std::atomic<int> osMinor{0};
}  // namespace

TOsVersion GetOsVersion()
{
    return {osMajor.load(), osMinor.load()};
}

void SetOsVersionForTesting(int major, int minor)
{
    osMajor.store(major);
    osMinor.store(minor);
}

// ---- threads of the process ----------------------------------------------------------------

namespace {

// Calls fn(tid) for every thread of this process.
template <typename Fn>
void forEachThread(Fn fn)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0)
            fn(static_cast<pid_t>(tid));
    }
    closedir(dir);
}

uint64_t maskOfSet(const cpu_set_t& set)
{
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= uint64_t{1} << cpu;
    return mask;
}

cpu_set_t readStartupSet()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        CPU_ZERO(&set);
    return set;
}

// Taken while the process starts, before anything narrows it. The whole set is kept so that
// widening to "all processors" also restores processors beyond what a 64-bit mask can name.
const cpu_set_t startupSet = readStartupSet();
const uint64_t startupMask = maskOfSet(startupSet);

}  // namespace

void RaiseProcessPriority()
{
    // Linux keeps a nice value per thread; the main thread first so that threads started from
    // now on inherit it, then every thread already running.
    setpriority(PRIO_PROCESS, 0, -10);
    forEachThread([](pid_t tid) { setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10); });
}

uint64_t AllProcessorsMask()
{
    return startupMask;
}

int SetProcessAffinity(uint64_t mask)
{
    if (mask == 0)
        return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (mask == startupMask) {
        set = startupSet;
    } else {
        for (int cpu = 0; cpu < 64; ++cpu)
            if (mask & (uint64_t{1} << cpu))
                CPU_SET(cpu, &set);
    }

    const pid_t self = gettid();
    const int result = sched_setaffinity(0, sizeof set, &set) == 0 ? 1 : 0;
    forEachThread([&](pid_t tid) {
        if (tid != self)
            sched_setaffinity(tid, sizeof set, &set);
    });
    return result;
}

// ---- floating point ------------------------------------------------------------------------

void SetFpuControlWord()
{
#if defined(__x86_64__) || defined(__i386__)
    const unsigned short controlWord = 0x023F;
    asm volatile("fldcw %0" : : "m"(controlWord));
    // Exception masks are bits 7-12, rounding control bits 13-14 (00 = nearest). Flush-to-zero
    // and denormals-are-zero stay as they were.
    const unsigned int mxcsr = (_mm_getcsr() & ~0x6000u) | 0x1F80u;
    _mm_setcsr(mxcsr);
#endif
}

// ---- message box ---------------------------------------------------------------------------

namespace {
std::mutex presenterLock;
MessagePresenter presenter;
}  // namespace

MessagePresenter SetMessagePresenter(MessagePresenter next)
{
    std::lock_guard guard(presenterLock);
    MessagePresenter previous = std::move(presenter);
    presenter = std::move(next);
    return previous;
}

void ShowMessage(const QString& text, const QString& title, MessageIcon icon)
{
    MessagePresenter current;
    {
        std::lock_guard guard(presenterLock);
        current = presenter;
    }
    if (current) {
        current(text, title, icon);
        return;
    }
    // A message box needs a widget application; without one the text goes to the error stream.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        return;
    }
    // Widgets live on the user interface thread only; a call from elsewhere is shown from there
    // once that thread gets to it.
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [text, title, icon] { ShowMessage(text, title, icon); },
                                  Qt::QueuedConnection);
        return;
    }
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    switch (icon) {
    case MessageIcon::Error: boxIcon = QMessageBox::Critical; break;
    case MessageIcon::Warning: boxIcon = QMessageBox::Warning; break;
    case MessageIcon::Information: boxIcon = QMessageBox::Information; break;
    }
    QMessageBox box(boxIcon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

// ---- library files -------------------------------------------------------------------------

QString FileVersionText(const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isFile())
        return {};
    const QString name = QFileInfo(real).fileName();
    static const QRegularExpression versioned(QStringLiteral("\\.so\\.(\\d+(?:\\.\\d+)*)$"));
    const QRegularExpressionMatch match = versioned.match(name);
    if (!match.hasMatch())
        return {};

    // major.minor[.release]; a fourth part (a build number) is not shown.
    unsigned parts[3] = {0, 0, 0};
    const QStringList fields = match.captured(1).split(QLatin1Char('.'));
    for (int i = 0; i < fields.size(); ++i) {
        bool ok = false;
        const unsigned value = fields[i].toUInt(&ok);
        if (!ok || value > 0xFFFF)
            return {};
        if (i < 3)
            parts[i] = value;
    }
    if (parts[0] == 0 && parts[1] == 0)
        return {};
    QString text = QString::number(parts[0]) + QLatin1Char('.') + QString::number(parts[1]);
    if (parts[2] != 0)
        text += QLatin1Char('.') + QString::number(parts[2]);
    return text;
}

bool IsLibraryLoaded(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A file that still exists is matched by device and inode as well as by name; one deleted
    // since it was mapped is matched by name only (the kernel appends " (deleted)").
    QString wanted = QFileInfo(path).canonicalFilePath();
    struct stat info {};
    const bool haveInode = !wanted.isEmpty() && stat(wanted.toLocal8Bit().constData(), &info) == 0;
    if (wanted.isEmpty()) {
        const QFileInfo missing(path);
        const QString folder = QFileInfo(missing.absolutePath()).canonicalFilePath();
        wanted = folder.isEmpty() ? missing.absoluteFilePath()
                                  : folder + QLatin1Char('/') + missing.fileName();
    }
    const QByteArray wantedBytes = wanted.toLocal8Bit();

    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    bool found = false;
    char* line = nullptr;
    size_t size = 0;
    while (!found && getline(&line, &size, maps) >= 0) {
        unsigned long start, end, offset, inode;
        unsigned devMajor, devMinor;
        char perms[8];
        int nameAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu %n", &start, &end, perms, &offset,
                        &devMajor, &devMinor, &inode, &nameAt) < 7 || nameAt == 0)
            continue;
        QByteArray name(line + nameAt);
        while (name.endsWith('\n'))
            name.chop(1);
        if (name.endsWith(" (deleted)"))
            name.chop(int(sizeof(" (deleted)")) - 1);
        if (name == wantedBytes)
            found = true;
        else if (haveInode && inode != 0 && inode == info.st_ino
                 && makedev(devMajor, devMinor) == info.st_dev)
            found = true;
    }
    std::free(line);
    std::fclose(maps);
    return found;
}

// ---- window pixel --------------------------------------------------------------------------

namespace {

// Scales the bits of `pixel` under `mask` to 0..255.
int channel(uint32_t pixel, uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask & (1u << shift)))
        ++shift;
    const uint32_t max = mask >> shift;
    const uint32_t value = (pixel & mask) >> shift;
    return static_cast<int>((value * 255 + max / 2) / max);
}

const xcb_visualtype_t* findVisual(xcb_connection_t* connection, xcb_visualid_t id)
{
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == id)
                    return visuals.data;
    return nullptr;
}

bool grabPixel(xcb_connection_t* connection, xcb_window_t window, int x, int y, QColor* colour)
{
    // Every request is checked through its reply, so a bad window only gives false.
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error);
    std::free(error);
    if (!geometry)
        return false;
    const bool inside = x >= 0 && y >= 0 && x < geometry->width && y < geometry->height;
    std::free(geometry);
    if (!inside)
        return false;

    error = nullptr;
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), &error);
    std::free(error);
    if (!attributes)
        return false;
    const xcb_visualid_t visualId = attributes->visual;
    std::free(attributes);
    const xcb_visualtype_t* visual = findVisual(connection, visualId);
    if (!visual || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR
                    && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        return false;

    error = nullptr;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1,
                      1, ~0u),
        &error);
    std::free(error);
    if (!image)
        return false;
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    // One pixel in Z format: 1 to 4 bytes in the server's byte order.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int bytes = std::min(length, image->depth > 16 ? 4 : image->depth > 8 ? 2 : 1);
    uint32_t pixel = 0;
    for (int i = 0; i < bytes; ++i) {
        const int at = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? i : bytes - 1 - i;
        pixel |= uint32_t(data[at]) << (8 * i);
    }
    std::free(image);
    if (bytes <= 0)
        return false;
    *colour = QColor(channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                     channel(pixel, visual->blue_mask));
    return true;
}

}  // namespace

bool ReadWindowPixel(unsigned long x11Window, int x, int y, QColor* colour)
{
    if (!colour || x11Window == 0)
        return false;
    // The toolkit's own connection keeps our request behind the drawing it has queued.
#if __has_include(<QtGui/qguiapplication_platform.h>) && QT_CONFIG(xcb)
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
            if (xcb_connection_t* connection = x11->connection())
                return grabPixel(connection, xcb_window_t(x11Window), x, y, colour);
#endif
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool ok = false;
    if (!xcb_connection_has_error(connection))
        ok = grabPixel(connection, xcb_window_t(x11Window), x, y, colour);
    xcb_disconnect(connection);
    return ok;
}

// ---- other programs ------------------------------------------------------------------------

bool StartProgram(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, arguments);
}

bool OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

}  // namespace Platform
