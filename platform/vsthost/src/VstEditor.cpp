#include "VstEditor.h"

#include "PluginInstance.h"
#include "BassVst.h"

#include <QThread>
#include <QTimer>

#include <cstdlib>

// Xlib last: its macros (Bool, Status) clash with Qt's headers.
#include <X11/Xlib.h>

namespace vt::vsthost {

namespace {
constexpr int kEditorIdleMs = 40;
}

TVstEditor::TVstEditor(std::shared_ptr<TPluginInstance> plugin) : FPlugin(std::move(plugin)) {}

TVstEditor::~TVstEditor() { close(); }

bool TVstEditor::displayAvailable()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

int TVstEditor::open(uintptr_t parent)
{
    if (!FPlugin->hasEditor())
        return BASS_VST_ERROR_NOTAVAIL;
    if (!displayAvailable())
        return BASS_VST_ERROR_NODISPLAY;
    close();
    FPlugin->openEditorView(parent);

    // Editors redraw and deliver changes only while the host gives them idle time.
    FIdleTimer = std::make_unique<QTimer>();
    FIdleTimer->setInterval(kEditorIdleMs);
    QObject::connect(FIdleTimer.get(), &QTimer::timeout, [this] {
        // An exception must not reach Qt's event loop: a plug-in that throws here gets no
        // more idle time.
        try {
            FPlugin->idleEditorView();
        } catch (...) {
            FIdleTimer->stop();
        }
    });
    FIdleTimer->start();
    return BASS_VST_OK;
}

void TVstEditor::close()
{
    if (FIdleTimer) {
        if (FIdleTimer->thread() == QThread::currentThread()) {
            FIdleTimer.reset();
        } else {
            // Made on another thread: stop it there.
            QObject::disconnect(FIdleTimer.get(), nullptr, nullptr, nullptr);
            FIdleTimer.release()->deleteLater();
        }
    }
    FPlugin->closeEditorView();
}

bool TVstEditor::isOpen() const { return FPlugin->editorViewOpen(); }

}  // namespace vt::vsthost
