/*
 * Builds the process-wide LV2 world once. The constructor reads every installed bundle through
 * lilv, times that read, makes the vocabulary nodes the host queries with, and points the URID map
 * and unmap features back at this object. plugin() turns a URI text into a node, looks it up among
 * all plug-ins and frees the node again. map() and unmap() share FMapLock and one numbering in
 * which id n names FUris[n-1], so ids start at 1 and 0 means no URI.
 */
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

TLv2World& TLv2World::get()
{
    // The reference is bound to an object that is never deleted, so its destructor never runs at
    // exit. A function-local static is initialised once even when several threads call get()
    // together.
    static TLv2World& world = *new TLv2World;
    return world;
}

TLv2World::TLv2World()
{
    const auto start = std::chrono::steady_clock::now();
    FWorld = lilv_world_new();
    lilv_world_load_all(FWorld);
    // Only lilv_world_load_all is timed; making the nodes below is not counted in loadSeconds().
    FLoadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    auto uri = [this](const char* text) { return lilv_new_uri(FWorld, text); };
    FNodes.audioPort = uri(LV2_CORE__AudioPort);
    FNodes.controlPort = uri(LV2_CORE__ControlPort);
    FNodes.cvPort = uri(LV2_CORE__CVPort);
    FNodes.atomPort = uri(LV2_ATOM__AtomPort);
    FNodes.inputPort = uri(LV2_CORE__InputPort);
    FNodes.outputPort = uri(LV2_CORE__OutputPort);
    FNodes.connectionOptional = uri(LV2_CORE__connectionOptional);
    FNodes.toggled = uri(LV2_CORE__toggled);
    FNodes.integer = uri(LV2_CORE__integer);
    FNodes.enumeration = uri(LV2_CORE__enumeration);
    FNodes.logarithmic = uri(LV2_PORT_PROPS__logarithmic);
    FNodes.sampleRate = uri(LV2_CORE__sampleRate);
    FNodes.reportsLatency = uri(LV2_CORE__reportsLatency);
    FNodes.unit = uri(LV2_UNITS__unit);
    FNodes.unitSymbol = uri(LV2_UNITS__symbol);
    FNodes.minimumSize = uri(LV2_RESIZE_PORT__minimumSize);
    FNodes.preset = uri(LV2_PRESETS__Preset);
    FNodes.label = uri("http://www.w3.org/2000/01/rdf-schema#label");
    FNodes.instrument = uri(LV2_CORE__InstrumentPlugin);
    FNodes.requiredOption = uri(LV2_OPTIONS__requiredOption);
    FNodes.minorVersion = uri(LV2_CORE__minorVersion);
    FNodes.microVersion = uri(LV2_CORE__microVersion);
    FNodes.workerInterface = uri(LV2_WORKER__interface);

    FMapFeature.handle = this;
    // A lambda with no captures converts to the plain function pointer the LV2 struct holds, and
    // the handle carries this object back to map().
    FMapFeature.map = [](LV2_URID_Map_Handle handle, const char* text) {
        return static_cast<TLv2World*>(handle)->map(text);
    };
    FUnmapFeature.handle = this;
    FUnmapFeature.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        return static_cast<TLv2World*>(handle)->unmap(urid);
    };
}

const LilvPlugin* TLv2World::plugin(const std::string& uri)
{
    LilvNode* node = lilv_new_uri(FWorld, uri.c_str());
    if (!node)
        return nullptr;
    const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(FWorld), node);
    lilv_node_free(node);
    return found;
}

LV2_URID TLv2World::map(const char* uri)
{
    if (!uri)
        return 0;
    std::lock_guard guard(FMapLock);
    auto it = FIds.find(uri);
    if (it != FIds.end())
        return it->second;
    // A new URI gets the next number: the first mapped is 1, stored at FUris[0], the second 2 at
    // FUris[1]. The map's key is its own copy of the text.
    FUris.emplace_back(uri);
    const LV2_URID id = LV2_URID(FUris.size());
    FIds.emplace(FUris.back(), id);
    return id;
}

const char* TLv2World::unmap(LV2_URID urid)
{
    std::lock_guard guard(FMapLock);
    // Zero, and any number past the last one handed out, has no text. The returned pointer stays
    // valid because appending to a deque never moves its existing elements.
    if (urid == 0 || urid > FUris.size())
        return nullptr;
    return FUris[urid - 1].c_str();
}

}  // namespace vt::vsthost
