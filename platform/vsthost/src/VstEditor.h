// Threads: every member runs on the thread that opened the editor (the user interface thread);
// close() and the destructor may also run on another control thread.
#pragma once

#include <cstdint>
#include <memory>

class QTimer;

namespace vt::vsthost {

class TPluginInstance;

// The editor of one plug-in, embedded in a native X11 parent window and kept alive by idle
// calls from a timer on the thread that opened it. The plug-in outlives its editor: the editor
// holds a share of it.
class TVstEditor {
public:
    explicit TVstEditor(std::shared_ptr<TPluginInstance> plugin);
    // Closes the editor if it is open.
    ~TVstEditor();
    TVstEditor(const TVstEditor&) = delete;
    TVstEditor& operator=(const TVstEditor&) = delete;

    // Opens the editor in the X11 window `parent` (closing an open one first). Returns a
    // BASS_VST_ERROR_* code, BASS_VST_OK on success.
    int open(uintptr_t parent);
    void close();
    bool isOpen() const;

    // True when an X display is set and a connection to it opens.
    static bool displayAvailable();

private:
    std::shared_ptr<TPluginInstance> FPlugin;
    std::unique_ptr<QTimer> FIdleTimer;
};

}  // namespace vt::vsthost
