// Threads: any thread; every call takes the LV2 world's lock.
#pragma once

#include <lilv/lilv.h>

#include <functional>
#include <memory>
#include <string>

namespace vt::vsthost {

// A state lilv made, freed with it.
struct TLv2StateFree {
    void operator()(LilvState* state) const { lilv_state_free(state); }
};
using Lv2StatePtr = std::unique_ptr<LilvState, TLv2StateFree>;

// Tells whether a port symbol names one of the plug-in's control inputs.
using Lv2ControlInputCheck = std::function<bool(const char* symbol)>;

// Presets and saved states of LV2 plug-ins, read from Turtle and checked before anything is
// applied: the text parses, it is for this plug-in, and every port value it sets is a number
// for a control input the plug-in has. Null when any of that fails.
class TLv2Preset {
public:
    // The largest preset file read.
    static constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

    // From text (a chunk): relative paths in it have no base.
    static Lv2StatePtr fromText(const std::string& text, const std::string& pluginUri,
                                const Lv2ControlInputCheck& isControlInput);
    // From a preset bundle: a folder with manifest.ttl and the preset's own .ttl (this host's,
    // or one another host or a person wrote). The first preset there for this plug-in.
    static Lv2StatePtr fromBundle(const std::string& folder, const std::string& pluginUri,
                                  const Lv2ControlInputCheck& isControlInput);
    // Whether the state is for this plug-in (any, for an empty URI) and sets only numbers on its
    // control inputs.
    static bool check(const LilvState* state, const std::string& pluginUri,
                      const Lv2ControlInputCheck& isControlInput);
    // A port value of a state as a finite float: the atom number types presets use.
    static bool number(const void* value, uint32_t size, uint32_t type, float& out);

    // The prefix declarations of the names lilv writes a state as text with (it leaves them out):
    // with them in front the text is Turtle any reader takes.
    static std::string prefixes();

    // Writes the state as a preset bundle: `folder` (made when missing) with manifest.ttl and
    // NAME.ttl, NAME the folder's name without ".lv2", labelled NAME. False when it cannot.
    static bool save(LilvState* state, const std::string& folder);
};

}  // namespace vt::vsthost
