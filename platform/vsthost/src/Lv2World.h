// Threads: any thread; the world is used under its lock, the URID map under its own.
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vt::vsthost {

// The LV2 world of the process: every installed plug-in bundle read once (lilv) on first use,
// the URI-to-number map every plug-in shares, and the vocabulary the host asks the world about.
// Made on first use and never destroyed: plug-ins may be unloaded from other libraries' exit code.
class TLv2World {
public:
    static TLv2World& get();

    // The world and the lock every lilv call holds (lilv is not thread-safe).
    LilvWorld* world() const { return FWorld; }
    std::recursive_mutex& lock() { return FLock; }
    // The plug-in with this URI, or null; call with the lock held.
    const LilvPlugin* plugin(const std::string& uri);
    // How long reading the installed bundles took, in seconds.
    double loadSeconds() const { return FLoadSeconds; }

    // URID map and unmap, as the features plug-ins get.
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid);
    LV2_URID_Map* mapFeature() { return &FMapFeature; }
    LV2_URID_Unmap* unmapFeature() { return &FUnmapFeature; }

    // Nodes of the vocabulary, made once.
    struct Nodes {
        LilvNode* audioPort;
        LilvNode* controlPort;
        LilvNode* cvPort;
        LilvNode* atomPort;
        LilvNode* inputPort;
        LilvNode* outputPort;
        LilvNode* connectionOptional;
        LilvNode* toggled;
        LilvNode* integer;
        LilvNode* enumeration;
        LilvNode* logarithmic;
        LilvNode* sampleRate;
        LilvNode* reportsLatency;
        LilvNode* unit;
        LilvNode* unitSymbol;
        LilvNode* minimumSize;
        LilvNode* preset;
        LilvNode* label;
        LilvNode* instrument;
        LilvNode* requiredOption;
        LilvNode* minorVersion;
        LilvNode* microVersion;
        LilvNode* workerInterface;
    };
    const Nodes& nodes() const { return FNodes; }

private:
    TLv2World();

    LilvWorld* FWorld = nullptr;
    std::recursive_mutex FLock;
    double FLoadSeconds = 0.0;
    Nodes FNodes{};

    std::mutex FMapLock;
    std::unordered_map<std::string, LV2_URID> FIds;
    std::deque<std::string> FUris;  // by id - 1; a deque keeps each text where it is
    LV2_URID_Map FMapFeature{};
    LV2_URID_Unmap FUnmapFeature{};
};

}  // namespace vt::vsthost
