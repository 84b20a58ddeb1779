#include "Lv2Preset.h"

#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <serd/serd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vt::vsthost {

namespace fs = std::filesystem;

namespace {

// Whether the whole text is Turtle, strictly read. lilv keeps what it read before an error, so
// a file cut short or damaged in the middle would otherwise apply its first half.
bool wholeTurtle(const std::string& text)
{
    SerdReader* reader = serd_reader_new(SERD_TURTLE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!reader)
        return false;
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, [](void*, const SerdError*) { return SERD_SUCCESS; }, nullptr);
    const SerdStatus status = serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.c_str()));
    serd_reader_free(reader);
    return status == SERD_SUCCESS;
}

}  // namespace

bool Lv2Preset::number(const void* value, uint32_t size, uint32_t type, float& out)
{
    Lv2World& w = Lv2World::get();
    if (!value)
        return false;
    if (type == w.map(LV2_ATOM__Float) && size == sizeof(float)) {
        std::memcpy(&out, value, sizeof out);
    } else if (type == w.map(LV2_ATOM__Double) && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        out = float(d);
    } else if ((type == w.map(LV2_ATOM__Int) || type == w.map(LV2_ATOM__Bool)) && size == sizeof(int32_t)) {
        int32_t i;
        std::memcpy(&i, value, sizeof i);
        out = float(i);
    } else if (type == w.map(LV2_ATOM__Long) && size == sizeof(int64_t)) {
        int64_t l;
        std::memcpy(&l, value, sizeof l);
        out = float(l);
    } else {
        return false;
    }
    return std::isfinite(out);
}

bool Lv2Preset::check(const LilvState* state, const std::string& pluginUri, const Lv2ControlInputCheck& isControlInput)
{
    const LilvNode* appliesTo = lilv_state_get_plugin_uri(state);
    if (!pluginUri.empty() && (!appliesTo || !lilv_node_is_uri(appliesTo) || pluginUri != lilv_node_as_uri(appliesTo)))
        return false;
    struct Check {
        const Lv2ControlInputCheck* isControlInput;
        bool ok = true;
    } check{&isControlInput};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
            auto* c = static_cast<Check*>(user);
            float n = 0.0f;
            if (!symbol || !(*c->isControlInput)(symbol) || !number(value, size, type, n))
                c->ok = false;
        },
        &check);
    return check.ok;
}

Lv2StatePtr Lv2Preset::fromText(const std::string& text, const std::string& pluginUri,
                                const Lv2ControlInputCheck& isControlInput)
{
    // The parser reads up to the first zero: text with one inside is not what it seems.
    if (text.empty() || text.size() > kMaxFileBytes || text.find('\0') != std::string::npos || !wholeTurtle(text))
        return nullptr;
    Lv2World& w = Lv2World::get();
    std::lock_guard world(w.lock());
    Lv2StatePtr state(lilv_state_new_from_string(w.world(), w.mapFeature(), text.c_str()));
    if (!state || !check(state.get(), pluginUri, isControlInput))
        return nullptr;
    return state;
}

Lv2StatePtr Lv2Preset::fromBundle(const std::string& folder, const std::string& pluginUri,
                                  const Lv2ControlInputCheck& isControlInput)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return nullptr;
    // Each Turtle file but the manifest, in name order, until one holds a preset for the plug-in.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == ".ttl" && path.filename() != "manifest.ttl" && fs::is_regular_file(path, ec))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    Lv2World& w = Lv2World::get();
    for (const fs::path& file : files) {
        if (fs::file_size(file, ec) > kMaxFileBytes || ec)
            continue;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        const std::string text = read.str();
        if (text.find('\0') != std::string::npos || !wholeTurtle(text))
            continue;
        std::lock_guard world(w.lock());
        // The file's own URI as the subject (what this host and lilv write), so paths in it
        // resolve against the bundle; else the first preset the text describes.
        Lv2StatePtr state(lilv_state_new_from_file(w.world(), w.mapFeature(), nullptr, file.c_str()));
        if (state && check(state.get(), pluginUri, isControlInput))
            return state;
        if (Lv2StatePtr described = fromText(text, pluginUri, isControlInput))
            return described;
    }
    return nullptr;
}

bool Lv2Preset::save(LilvState* state, const std::string& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return false;
    std::string name = fs::path(folder).filename().string();
    if (name.empty())
        name = fs::path(folder).parent_path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lv2") == 0)
        name.resize(name.size() - 4);
    if (name.empty())
        name = "settings";
    Lv2World& w = Lv2World::get();
    std::lock_guard world(w.lock());
    lilv_state_set_label(state, name.c_str());
    return lilv_state_save(w.world(), w.mapFeature(), w.unmapFeature(), state, nullptr, folder.c_str(),
                           (name + ".ttl").c_str()) == 0;
}

}  // namespace vt::vsthost
