#include "Lv2Preset.h"

#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <serd/serd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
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

// Whether a name has a scheme: lilv drops names it cannot resolve.
bool absoluteUri(const std::string& uri)
{
    const size_t colon = uri.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Whether `text` is UTF-8 as Turtle must be: no overlong forms (C0 80 would be a zero), no
// surrogates, nothing past U+10FFFF. The Turtle reader decodes such bytes, and the triples written
// back then held escapes that lilv's reader refuses (an escaped zero in a name): lilv kept what it
// had read before the error and followed a null node in it.
bool validUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned lead = byte(i);
        size_t length = 1;
        unsigned code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = lead <= 0xEF ? 3 : 0;
            code = lead & 0x0F;
        } else if (lead >= 0xC2) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0x80) {
            length = 0;  // a continuation byte first, or C0/C1 (always overlong)
        }
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The text as plain triples with absolute names (N-Triples), when the whole text is Turtle,
// strictly read with only the prefixes it declares, and describes a preset: a subject that is a
// pset:Preset and applies to a plug-in named by an absolute URI. lilv keeps what it read before
// an error, so a file cut short or damaged in the middle would otherwise apply its first half;
// and its reader of text follows a null node (lilv 0.24) on some texts it reads differently from
// the Turtle rules (prefixes declared again, relative names, no preset). What lilv gets is only
// the triples this reading saw.
std::optional<std::string> canonicalPreset(const std::string& text, const std::string& base = {})
{
    const SerdNode baseNode = serd_node_from_string(SERD_URI, reinterpret_cast<const uint8_t*>(base.c_str()));
    struct Seen {
        SerdEnv* env;
        SerdEnv* plain;  // no prefixes: the writer's
        SerdWriter* writer = nullptr;
        std::string out;
        std::set<std::string> presets;
        std::set<std::string> applying;
        bool lost = false;  // a name that is not absolute
    } seen{serd_env_new(base.empty() ? nullptr : &baseNode), serd_env_new(nullptr), nullptr, {}, {}, {}, false};
    if (!seen.env || !seen.plain) {
        serd_env_free(seen.env);
        serd_env_free(seen.plain);
        return std::nullopt;
    }
    seen.writer = serd_writer_new(
        SERD_NTRIPLES, SerdStyle(SERD_STYLE_ASCII), seen.plain, nullptr,
        [](const void* buffer, size_t length, void* stream) {
            static_cast<std::string*>(stream)->append(static_cast<const char*>(buffer), length);
            return length;
        },
        &seen.out);
    auto prefix = [](void* handle, const SerdNode* name, const SerdNode* uri) {
        return serd_env_set_prefix(static_cast<Seen*>(handle)->env, name, uri);
    };
    auto statement = [](void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode* datatype,
                        const SerdNode* language) {
        auto* s = static_cast<Seen*>(handle);
        // Each name absolute: a URI resolved against the base, a prefixed name expanded.
        auto absolute = [s](const SerdNode* node, SerdNode& into) {
            if (node->type != SERD_URI && node->type != SERD_CURIE) {
                into = *node;
                return true;
            }
            into = serd_env_expand_node(s->env, node);
            const std::string text = into.buf ? std::string(reinterpret_cast<const char*>(into.buf), into.n_bytes) : "";
            return absoluteUri(text);
        };
        auto owned = [](const SerdNode* node, SerdNode& made) {
            return (node->type == SERD_URI || node->type == SERD_CURIE) && made.buf != node->buf;
        };
        SerdNode sn{}, pn{}, on{}, dn{};
        bool ok = absolute(subject, sn) && absolute(predicate, pn) && absolute(object, on);
        if (ok && datatype && datatype->buf)
            ok = absolute(datatype, dn);
        if (ok) {
            auto text = [](const SerdNode& node) { return std::string(reinterpret_cast<const char*>(node.buf), node.n_bytes); };
            const std::string subjectName = (subject->type == SERD_BLANK ? "_:" : "") + text(sn);
            if (text(pn) == "http://www.w3.org/1999/02/22-rdf-syntax-ns#type" && object->type != SERD_LITERAL
                && text(on) == LV2_PRESETS__Preset)
                s->presets.insert(subjectName);
            else if (text(pn) == LV2_CORE__appliesTo && object->type != SERD_BLANK && object->type != SERD_LITERAL)
                s->applying.insert(subjectName);
            serd_writer_write_statement(s->writer, 0, nullptr, &sn, &pn, &on, datatype && datatype->buf ? &dn : nullptr,
                                        language && language->buf ? language : nullptr);
        } else {
            s->lost = true;
        }
        for (auto [node, made] : {std::pair{subject, &sn}, {predicate, &pn}, {object, &on}, {datatype, &dn}})
            if (node && owned(node, *made) && made->buf)
                serd_node_free(made);
        return SERD_SUCCESS;
    };
    SerdReader* reader = serd_reader_new(SERD_TURTLE, &seen, nullptr, nullptr, prefix, statement, nullptr);
    bool ok = false;
    if (reader && seen.writer) {
        serd_reader_set_strict(reader, true);
        serd_reader_set_error_sink(reader, [](void*, const SerdError*) { return SERD_SUCCESS; }, nullptr);
        ok = serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.c_str())) == SERD_SUCCESS;
        serd_writer_finish(seen.writer);
    }
    serd_reader_free(reader);
    serd_writer_free(seen.writer);
    serd_env_free(seen.env);
    serd_env_free(seen.plain);
    if (!ok || seen.lost)
        return std::nullopt;
    for (const std::string& preset : seen.presets)
        if (seen.applying.count(preset))
            return seen.out;
    return std::nullopt;
}

}  // namespace

bool TLv2Preset::number(const void* value, uint32_t size, uint32_t type, float& out)
{
    TLv2World& w = TLv2World::get();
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

std::string TLv2Preset::prefixes()
{
    std::string text;
    for (const auto& [name, uri] : kStatePrefixes)
        text += std::string("@prefix ") + name + ": <" + uri + "> .\n";
    return text + "\n";
}

bool TLv2Preset::check(const LilvState* state, const std::string& pluginUri, const Lv2ControlInputCheck& isControlInput)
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

Lv2StatePtr TLv2Preset::fromText(const std::string& text, const std::string& pluginUri,
                                const Lv2ControlInputCheck& isControlInput)
{
    // The parser reads up to the first zero: text with one inside is not what it seems.
    if (text.empty() || text.size() > kMaxFileBytes || text.find('\0') != std::string::npos || !validUtf8(text))
        return nullptr;
    const std::optional<std::string> triples = canonicalPreset(text);
    if (!triples)
        return nullptr;
    TLv2World& w = TLv2World::get();
    std::lock_guard world(w.lock());
    Lv2StatePtr state(lilv_state_new_from_string(w.world(), w.mapFeature(), triples->c_str()));
    if (!state || !check(state.get(), pluginUri, isControlInput))
        return nullptr;
    return state;
}

Lv2StatePtr TLv2Preset::fromBundle(const std::string& folder, const std::string& pluginUri,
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
    TLv2World& w = TLv2World::get();
    for (const fs::path& file : files) {
        if (fs::file_size(file, ec) > kMaxFileBytes || ec)
            continue;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        const std::string text = read.str();
        if (text.find('\0') != std::string::npos || !validUtf8(text) ||
            !canonicalPreset(text, "file://" + fs::absolute(file).string()))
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

bool TLv2Preset::save(LilvState* state, const std::string& folder)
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
    TLv2World& w = TLv2World::get();
    std::lock_guard world(w.lock());
    lilv_state_set_label(state, name.c_str());
    return lilv_state_save(w.world(), w.mapFeature(), w.unmapFeature(), state, nullptr, folder.c_str(),
                           (name + ".ttl").c_str()) == 0;
}

}  // namespace vt::vsthost
