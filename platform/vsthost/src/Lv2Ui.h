// Threads: every member runs on the thread that opened the editor (the user interface thread).
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt::vsthost {

// The user interface of one LV2 plug-in, embedded in a native X11 window: an X11 UI given the
// parent window, sized as it asks through the resize feature, kept alive by its idle interface.
// It reaches the plug-in only through what its owner hands over: control values (the requested
// values the playback thread picks up at each block, and the values it published after its
// last block) and atom events (rings the playback thread drains and fills), never the playback
// thread's buffers; the owner's window timer drives idle().
class TLv2Ui {
public:
    // A UI that can live in an X11 window.
    struct Choice {
        std::string uri;
        std::string binary;  // the UI's library
        std::string bundle;  // its bundle folder, ending in '/'
    };

    // What the UI reaches of the plug-in: a control port's value now (false: not a control
    // port), and a value the UI sets on a control input.
    struct Controls {
        std::function<bool(uint32_t port, float& value)> read;
        std::function<void(uint32_t port, float value)> write;
        uint32_t portCount = 0;
        // Atom events (the atom, its body after it): one the UI sends to an event input, and
        // the next one the plug-in's event outputs gave (false: none waiting).
        uint32_t eventTransfer = 0;  // the event protocol's mapped URI
        std::function<void(uint32_t port, const LV2_Atom* atom)> sendEvent;
        std::function<bool(uint32_t& port, std::vector<uint8_t>& atom)> nextEvent;
    };

    // The plug-in's UI that can embed, if one can; otherwise `why` says why its UIs cannot
    // (empty when it has none). Call with the LV2 world's lock held.
    static std::optional<Choice> choose(const LilvPlugin* plugin, std::string& why);

    TLv2Ui(Choice choice, std::string pluginUri, Controls controls);
    // Frees the UI (its library stays loaded: UI toolkits leave threads and handlers behind).
    ~TLv2Ui();
    TLv2Ui(const TLv2Ui&) = delete;
    TLv2Ui& operator=(const TLv2Ui&) = delete;

    // Instantiates the UI in the X11 window `parent`; false when it cannot be loaded or refuses.
    bool open(uintptr_t parent);
    // Hands the UI the control values that changed since its last call, then runs its idle
    // call; false when the UI asked to be closed.
    bool idle();

    // The size the UI asked for; 0 until it did.
    int width() const { return FWidth; }
    int height() const { return FHeight; }
    // The UI's own X11 window.
    uintptr_t widget() const { return FWidget; }

private:
    static void writeFunction(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);
    static int resize(void* handle, int width, int height);

    Choice FChoice;
    std::string FPluginUri;
    Controls FControls;
    const void* FDescriptor = nullptr;  // LV2UI_Descriptor
    void* FHandle = nullptr;            // LV2UI_Handle
    const void* FIdleInterface = nullptr;
    uintptr_t FWidget = 0;
    int FWidth = 0, FHeight = 0;
    std::vector<float> FSent;        // by port: the value the UI last got or set
    std::vector<char> FKnown;        // by port: whether FSent holds one
    std::vector<uint8_t> FEvent;     // the event being handed to the UI
};

}  // namespace vt::vsthost
