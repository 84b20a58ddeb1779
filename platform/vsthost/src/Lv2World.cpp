#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>

#include <chrono>

namespace vt::vsthost {

Lv2World& Lv2World::get()
{
    static Lv2World& world = *new Lv2World;
    return world;
}

Lv2World::Lv2World()
{
    const auto start = std::chrono::steady_clock::now();
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    loadSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    auto uri = [this](const char* text) { return lilv_new_uri(world_, text); };
    nodes_.audioPort = uri(LV2_CORE__AudioPort);
    nodes_.controlPort = uri(LV2_CORE__ControlPort);
    nodes_.cvPort = uri(LV2_CORE__CVPort);
    nodes_.atomPort = uri(LV2_ATOM__AtomPort);
    nodes_.inputPort = uri(LV2_CORE__InputPort);
    nodes_.outputPort = uri(LV2_CORE__OutputPort);
    nodes_.connectionOptional = uri(LV2_CORE__connectionOptional);
    nodes_.toggled = uri(LV2_CORE__toggled);
    nodes_.integer = uri(LV2_CORE__integer);
    nodes_.enumeration = uri(LV2_CORE__enumeration);
    nodes_.logarithmic = uri(LV2_PORT_PROPS__logarithmic);
    nodes_.sampleRate = uri(LV2_CORE__sampleRate);
    nodes_.reportsLatency = uri(LV2_CORE__reportsLatency);
    nodes_.unit = uri(LV2_UNITS__unit);
    nodes_.unitSymbol = uri(LV2_UNITS__symbol);
    nodes_.minimumSize = uri(LV2_RESIZE_PORT__minimumSize);
    nodes_.preset = uri(LV2_PRESETS__Preset);
    nodes_.label = uri("http://www.w3.org/2000/01/rdf-schema#label");
    nodes_.instrument = uri(LV2_CORE__InstrumentPlugin);
    nodes_.requiredOption = uri(LV2_OPTIONS__requiredOption);
    nodes_.minorVersion = uri(LV2_CORE__minorVersion);
    nodes_.microVersion = uri(LV2_CORE__microVersion);
    nodes_.workerInterface = uri(LV2_WORKER__interface);

    mapFeature_.handle = this;
    mapFeature_.map = [](LV2_URID_Map_Handle handle, const char* text) {
        return static_cast<Lv2World*>(handle)->map(text);
    };
    unmapFeature_.handle = this;
    unmapFeature_.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        return static_cast<Lv2World*>(handle)->unmap(urid);
    };
}

const LilvPlugin* Lv2World::plugin(const std::string& uri)
{
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    if (!node)
        return nullptr;
    const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return found;
}

LV2_URID Lv2World::map(const char* uri)
{
    if (!uri)
        return 0;
    std::lock_guard guard(mapLock_);
    auto it = ids_.find(uri);
    if (it != ids_.end())
        return it->second;
    uris_.emplace_back(uri);
    const LV2_URID id = LV2_URID(uris_.size());
    ids_.emplace(uris_.back(), id);
    return id;
}

const char* Lv2World::unmap(LV2_URID urid)
{
    std::lock_guard guard(mapLock_);
    if (urid == 0 || urid > uris_.size())
        return nullptr;
    return uris_[urid - 1].c_str();
}

}  // namespace vt::vsthost
