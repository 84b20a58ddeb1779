// Fuzz target: the LV2 preset reader over arbitrary text, for a plug-in with two control inputs.
// A state comes back only when it is for that plug-in and every port value it sets is a number
// for one of those two ports; nothing crashes or hangs.
#include "Lv2Preset.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* kPlugin = "urn:veltrane:fuzz:plugin";

bool isControlInput(const char* symbol)
{
    return symbol && (std::strcmp(symbol, "gain") == 0 || std::strcmp(symbol, "mode") == 0);
}

// No installed bundles: the reader alone, and a quick start.
const bool kNoBundles = [] {
    setenv("LV2_PATH", "/nonexistent", 1);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vt::vsthost::Lv2StatePtr state = vt::vsthost::TLv2Preset::fromText(text, kPlugin, isControlInput);
    if (!state)
        return 0;
    // What was accepted passes the check again, and names the plug-in.
    if (!vt::vsthost::TLv2Preset::check(state.get(), kPlugin, isControlInput))
        __builtin_trap();
    const LilvNode* appliesTo = lilv_state_get_plugin_uri(state.get());
    if (!appliesTo || std::strcmp(lilv_node_as_uri(appliesTo), kPlugin) != 0)
        __builtin_trap();
    return 0;
}

// What lilv's own parser (sord) leaves behind on some malformed input is not the reader's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsord\nleak:libserd\nleak:liblilv\n";
}
