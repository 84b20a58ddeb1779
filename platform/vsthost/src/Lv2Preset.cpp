#include "Lv2Preset.h"

#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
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

// The prefixes lilv writes states with: it leaves their declarations out of a state as text.
const std::pair<const char*, const char*> kStatePrefixes[] = {
    {"atom", "http://lv2plug.in/ns/ext/atom#"},
    {"lv2", "http://lv2plug.in/ns/lv2core#"},
    {"pset", "http://lv2plug.in/ns/ext/presets#"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"rdfs", "http://www.w3.org/2000/01/rdf-schema#"},
    {"state", "http://lv2plug.in/ns/ext/state#"},
    {"xsd", "http://www.w3.org/2001/XMLSchema#"},
};

// Whether the whole text is Turtle, strictly read, that describes a preset (a subject that is a
// pset:Preset). lilv keeps what it read before an error, so a file cut short or damaged in the
// middle would otherwise apply its first half; and its reader of text fails on a null subject
// (lilv 0.24) when no preset is described.
bool presetTurtle(const std::string& text)
{
    struct Seen {
        SerdEnv* env = serd_env_new(nullptr);
        bool preset = false;
    } seen;
    if (!seen.env)
        return false;
    for (const auto& [name, uri] : kStatePrefixes)
        serd_env_set_prefix_from_strings(seen.env, reinterpret_cast<const uint8_t*>(name),
                                         reinterpret_cast<const uint8_t*>(uri));
    auto prefix = [](void* handle, const SerdNode* name, const SerdNode* uri) {
        return serd_env_set_prefix(static_cast<Seen*>(handle)->env, name, uri);
    };
    auto statement = [](void* handle, SerdStatementFlags, const SerdNode*, const SerdNode*, const SerdNode* predicate,
                        const SerdNode* object, const SerdNode*, const SerdNode*) {
        auto* s = static_cast<Seen*>(handle);
        SerdNode p = serd_env_expand_node(s->env, predicate);
        SerdNode o = serd_env_expand_node(s->env, object);
        auto is = [](const SerdNode& node, const char* uri) {
            return node.buf && std::strcmp(reinterpret_cast<const char*>(node.buf), uri) == 0;
        };
        if (is(p, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type") && is(o, LV2_PRESETS__Preset))
            s->preset = true;
        serd_node_free(&p);
        serd_node_free(&o);
        return SERD_SUCCESS;
    };
    SerdReader* reader = serd_reader_new(SERD_TURTLE, &seen, nullptr, nullptr, prefix, statement, nullptr);
    bool ok = false;
    if (reader) {
        serd_reader_set_strict(reader, true);
        serd_reader_set_error_sink(reader, [](void*, const SerdError*) { return SERD_SUCCESS; }, nullptr);
        ok = serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.c_str())) == SERD_SUCCESS;
        serd_reader_free(reader);
    }
    serd_env_free(seen.env);
    return ok && seen.preset;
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

std::string Lv2Preset::prefixes()
{
    std::string text;
    for (const auto& [name, uri] : kStatePrefixes)
        text += std::string("@prefix ") + name + ": <" + uri + "> .\n";
    return text + "\n";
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
    if (text.empty() || text.size() > kMaxFileBytes || text.find('\0') != std::string::npos || !presetTurtle(text))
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
        if (text.find('\0') != std::string::npos || !presetTurtle(text))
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
