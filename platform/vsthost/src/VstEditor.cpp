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

VstEditor::VstEditor(std::shared_ptr<PluginInstance> plugin) : plugin_(std::move(plugin)) {}

VstEditor::~VstEditor() { close(); }

bool VstEditor::displayAvailable()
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

int VstEditor::open(uintptr_t parent)
{
    if (!plugin_->hasEditor())
        return BASS_VST_ERROR_NOTAVAIL;
    if (!displayAvailable())
        return BASS_VST_ERROR_NODISPLAY;
    close();
    plugin_->openEditorView(parent);
    idleCalls_.store(0);

    // Editors redraw and deliver changes only while the host gives them idle time.
    idleTimer_ = std::make_unique<QTimer>();
    idleTimer_->setInterval(kEditorIdleMs);
    QObject::connect(idleTimer_.get(), &QTimer::timeout, [this] {
        // An exception must not reach Qt's event loop: a plug-in that throws here gets no
        // more idle time.
        try {
            if (plugin_->idleEditorView())
                idleCalls_.fetch_add(1);
        } catch (...) {
            idleTimer_->stop();
        }
    });
    idleTimer_->start();
    return BASS_VST_OK;
}

void VstEditor::close()
{
    if (idleTimer_) {
        if (idleTimer_->thread() == QThread::currentThread()) {
            idleTimer_.reset();
        } else {
            // Made on another thread: stop it there.
            QObject::disconnect(idleTimer_.get(), nullptr, nullptr, nullptr);
            idleTimer_.release()->deleteLater();
        }
    }
    plugin_->closeEditorView();
}

bool VstEditor::isOpen() const { return plugin_->editorViewOpen(); }

}  // namespace vt::vsthost
