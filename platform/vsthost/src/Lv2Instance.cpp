// Threads: process() and the worker's answers run on the playback thread, the worker's work on
// its own thread; the rest on the thread that loads and controls the plug-in.
#include "Lv2Instance.h"

#include "BassVst.h"
#include "ChannelMapping.h"
#include "Lv2Preset.h"
#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace vt::vsthost {

namespace {

// Hosts one LV2 effect through lilv behind the same interface as the other plug-in formats. load
// checks the stream format, then open looks the plug-in up in the shared world under its lock,
// reads and checks its ports and required features, makes every buffer, builds the options and
// feature list, instantiates, connects each port, restores the default state, lists the presets
// and activates. Control threads never touch the plug-in's ports: they store snapped values in the
// FRequested atomics, which runBlocks copies into FControls at the start of each playback call.
// Control outputs and latency come back through FPublished and FLatency. Atom events pass to and
// from an open UI through two lock-free rings, and presets, chunks and bundles all go through lilv
// states restored by restoreChecked.
constexpr int kMaxPorts = 4096;
constexpr int kMaxPluginChannels = 64;
// Smallest buffer given to any atom port. It is also the lower bound of the sequenceSize option
// passed to the plug-in.
constexpr size_t kMinAtomBytes = 8192;
// The size given to a UI that does not say how large it is.
constexpr int kDefaultUiWidth = 400;
constexpr int kDefaultUiHeight = 300;
// Upper bound on an atom port's buffer, whatever minimum size the plug-in declares: 1 << 22 is
// 4194304 bytes.
constexpr size_t kMaxAtomBytes = 1 << 22;
// The rings of atom events between a UI and its plug-in, and the largest event passed on.
constexpr size_t kToPluginRingBytes = 64 * 1024;
constexpr size_t kToUiRingBytes = 256 * 1024;
// Event bodies larger than this are dropped in both directions. collectUiEvents pushes only bodies
// up to this size, and deliverUiEvents and the UI's nextEvent pop with this capacity.
constexpr size_t kMaxEventBytes = 16 * 1024;
// The subject of the presets this host writes.
constexpr const char* kStateUri = "urn:veltrane:settings";

// Host features a plug-in may require: the ones handed over at instantiation, the ones lilv
// provides around state calls, and the properties that ask nothing of a host that runs every
// block in real time with separate input and output buffers.
const std::set<std::string>& supportedFeatures()
{
    // Allocated and never freed, so the set is still usable if a plug-in is loaded during static
    // destruction at exit.
    static const std::set<std::string>& features = *new std::set<std::string>{
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_WORKER__schedule,
        LV2_LOG__log,
        LV2_STATE__mapPath,
        LV2_STATE__makePath,
        LV2_STATE__freePath,
        LV2_STATE__loadDefaultState,
        LV2_STATE__threadSafeRestore,
        LV2_CORE__isLive,
        LV2_CORE__hardRTCapable,
        LV2_CORE__inPlaceBroken,
    };
    return features;
}

// Options the host gives every plug-in.
const std::set<std::string>& givenOptions()
{
    // Checked against each plug-in's required options. Every name here must have a matching entry
    // in the FOptions array built in open.
    static const std::set<std::string>& options = *new std::set<std::string>{
        LV2_BUF_SIZE__minBlockLength,
        LV2_BUF_SIZE__maxBlockLength,
        LV2_BUF_SIZE__sequenceSize,
        LV2_PARAMETERS__sampleRate,
    };
    return options;
}

// Unit symbols of the common units, where the world has no units vocabulary loaded.
std::string unitFallback(const std::string& uri)
{
    static const std::pair<const char*, const char*> units[] = {
        {"db", "dB"}, {"hz", "Hz"}, {"khz", "kHz"}, {"mhz", "MHz"}, {"ms", "ms"}, {"s", "s"},
        {"min", "min"}, {"pc", "%"}, {"cent", "ct"}, {"semitone12TET", "semi"}, {"bpm", "BPM"},
        {"degree", "deg"}, {"oct", "oct"}, {"frame", "frames"}, {"beat", "beats"}, {"bar", "bars"},
        {"m", "m"}, {"cm", "cm"}, {"mm", "mm"}, {"km", "km"}, {"coef", "*"}, {"midiNote", "note"},
    };
    // Only the fragment after the last '#' is matched: a URI ending in "#khz" gives "kHz". A URI
    // with no '#', or a fragment not in the table, gives an empty unit.
    const size_t hash = uri.rfind('#');
    if (hash == std::string::npos)
        return {};
    const std::string name = uri.substr(hash + 1);
    for (const auto& [key, symbol] : units)
        if (name == key)
            return symbol;
    return {};
}

// A 32-bit identifier of the URI (FNV-1a), stable across runs: the settings files' plug-in ID.
uint32_t uriId(const std::string& uri)
{
    // Each byte is XORed in, then multiplied by the FNV prime, and unsigned arithmetic wraps
    // modulo 2^32. The same URI therefore always gives the same ID, but two different URIs can
    // collide.
    uint32_t hash = 2166136261u;
    for (unsigned char c : uri) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// A null node reads as an empty string, so callers can pass lilv lookups that may fail straight
// in.
std::string nodeText(const LilvNode* node) { return node ? lilv_node_as_string(node) : ""; }

}  // namespace

// The error code and the load detail are reset first, so a successful load reports BASS_VST_OK
// with no detail. A rate or channel count of zero or less is refused before anything is looked up.
std::unique_ptr<TLv2Instance> TLv2Instance::load(const std::string& uri, const StreamFormat& format, int& error)
{
    error = BASS_VST_OK;
    setLastLoadDetail({});
    if (format.rate <= 0 || format.channels <= 0) {
        error = BASS_VST_ERROR_FORMAT;
        return nullptr;
    }
    std::unique_ptr<TLv2Instance> self(new TLv2Instance);
    self->FUri = uri;
    self->FFormat = format;
    // On failure the unique_ptr destroys the partial instance. The destructor returns early while
    // FInstance is still null.
    if (!self->open(error))
        return nullptr;
    return self;
}

bool TLv2Instance::open(int& error)
{
    TLv2World& w = TLv2World::get();
    // The world lock is held for the whole of open, including instantiation and the default-state
    // restore. Nothing called from here may take it again.
    std::lock_guard world(w.lock());
    FPlugin = w.plugin(FUri);
    if (!FPlugin) {
        error = BASS_VST_ERROR_FILEOPEN;
        setLastLoadDetail(FUri);
        return false;
    }

    // Only effects with audio in and out fit a processing chain.
    const LilvPluginClass* pluginClass = lilv_plugin_get_class(FPlugin);
    // Plug-ins whose class is exactly the instrument class get their own error code, so the caller
    // can tell them from broken plug-ins.
    if (pluginClass && lilv_node_equals(lilv_plugin_class_get_uri(pluginClass), w.nodes().instrument)) {
        error = BASS_VST_ERROR_INSTRUMENT;
        return false;
    }
    // The order matters. makeBuffers sizes everything from FPorts, FAudioIn and FAudioOut, which
    // readPorts fills, and the buffers must exist before ports are connected below.
    if (!readPorts(error) || !checkFeatures(error))
        return false;
    makeBuffers();
    FUiChoice = TLv2Ui::choose(FPlugin, FUiNote);

    // Features: URIDs, options, bounded blocks, the worker, the log.
    FSampleRate = float(FFormat.rate);
    // The option is the largest atom buffer, never below kMinAtomBytes. Atom ports of 8192 and
    // 32768 bytes give 32768.
    FSequenceSize = int32_t(kMinAtomBytes);
    for (const Port& port : FPorts)
        if (port.kind == PortKind::Atom)
            FSequenceSize = std::max(FSequenceSize, int32_t(port.atomBytes));
    const LV2_URID intType = w.map(LV2_ATOM__Int);
    FSequenceType = w.map(LV2_ATOM__Sequence);
    FEventTransfer = w.map(LV2_ATOM__eventTransfer);
    FChunkType = w.map(LV2_ATOM__Chunk);
    // Each option points at a member, so the plug-in reads the live values through this instance.
    // The zeroed last entry terminates the array.
    FOptions = {
        {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &FMinBlock},
        {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &FMaxBlock},
        {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), intType, &FSequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, w.map(LV2_PARAMETERS__sampleRate), sizeof(float), w.map(LV2_ATOM__Float), &FSampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    FLog.handle = this;
    FLog.printf = &TLv2Instance::logPrintf;
    FLog.vprintf = &TLv2Instance::logVPrintf;
    // FFeatures holds pointers into FFeatureStore and is passed to instantiate and to every state
    // restore and capture. FFeatureStore must not grow or be reassigned afterwards, or those
    // pointers dangle.
    FFeatureStore = {
        {LV2_URID__map, w.mapFeature()},
        {LV2_URID__unmap, w.unmapFeature()},
        {LV2_OPTIONS__options, FOptions.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_WORKER__schedule, FWorker.feature()},
        {LV2_LOG__log, &FLog},
    };
    for (const LV2_Feature& feature : FFeatureStore)
        FFeatures.push_back(&feature);
    // A null entry ends the feature list, as lilv expects.
    FFeatures.push_back(nullptr);

    FInstance = lilv_plugin_instantiate(FPlugin, double(FFormat.rate), FFeatures.data());
    if (!FInstance) {
        error = BASS_VST_ERROR_NOTPLUGIN;
        return false;
    }
    // The worker is started only when the plug-in offers the worker interface. Otherwise FWorker
    // is never started.
    if (lilv_plugin_has_extension_data(FPlugin, w.nodes().workerInterface)) {
        FWorker.start(lilv_instance_get_handle(FInstance), static_cast<const LV2_Worker_Interface*>(
                                                               lilv_instance_get_extension_data(FInstance, LV2_WORKER__interface)));
    }

    // Every port connected: audio and control to their buffers, atoms to theirs.
    size_t atom = 0;
    // The atom counter advances in port order, which matches the order in which makeBuffers filled
    // FAtomStore. Audio ports fall through to default here and are connected by the two loops
    // below. Ports of the Other kind, which readPorts only lets through when they are
    // connection-optional, stay unconnected.
    for (size_t i = 0; i < FPorts.size(); ++i) {
        Port& port = FPorts[i];
        void* buffer = nullptr;
        switch (port.kind) {
        case PortKind::Control:
            buffer = &FControls[i];
            break;
        case PortKind::Atom:
            buffer = FAtomStore[atom++].data();
            break;
        default:
            break;
        }
        if (buffer)
            lilv_instance_connect_port(FInstance, uint32_t(i), buffer);
    }
    for (size_t a = 0; a < FAudioIn.size(); ++a)
        lilv_instance_connect_port(FInstance, uint32_t(FAudioIn[a]), FInputPtrs[a]);
    for (size_t a = 0; a < FAudioOut.size(); ++a)
        lilv_instance_connect_port(FInstance, uint32_t(FAudioOut[a]), FOutputPtrs[a]);
    // CV ports share a silent scratch block at the end of the audio store.
    float* scratch = FAudioStore.data() + (FAudioIn.size() + FAudioOut.size()) * size_t(kMaxBlock);
    for (size_t i = 0; i < FPorts.size(); ++i)
        if (FPorts[i].kind == PortKind::CV)
            lilv_instance_connect_port(FInstance, uint32_t(i), scratch);

    // The plug-in's default state where it has one, then the presets it offers.
    if (LilvState* state = lilv_state_new_from_world(w.world(), w.mapFeature(), lilv_plugin_get_uri(FPlugin))) {
        restoreChecked(state, true);
        lilv_state_free(state);
    }
    readPresets();

    // Activation comes last. FActive tells the destructor whether it must deactivate.
    lilv_instance_activate(FInstance);
    FActive = true;
    return true;
}

bool TLv2Instance::readPorts(int& error)
{
    TLv2World& w = TLv2World::get();
    const TLv2World::Nodes& n = w.nodes();
    // A plug-in with more ports than kMaxPorts is treated as invalid rather than allocated for.
    const uint32_t count = lilv_plugin_get_num_ports(FPlugin);
    if (count > uint32_t(kMaxPorts)) {
        error = BASS_VST_ERROR_NOTPLUGIN;
        return false;
    }
    std::vector<float> mins(count), maxs(count), defs(count);
    // Ranges come in one call for all ports. Non-finite entries are replaced with fallbacks
    // further down.
    lilv_plugin_get_port_ranges_float(FPlugin, mins.data(), maxs.data(), defs.data());
    FPorts.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(FPlugin, i);
        Port& port = FPorts[i];
        port.symbol = nodeText(lilv_port_get_symbol(FPlugin, lp));
        LilvNode* name = lilv_port_get_name(FPlugin, lp);
        // The name falls back to the symbol when the plug-in gives none.
        port.name = name ? nodeText(name) : port.symbol;
        lilv_node_free(name);
        port.input = lilv_port_is_a(FPlugin, lp, n.inputPort);
        if (lilv_port_is_a(FPlugin, lp, n.audioPort))
            port.kind = PortKind::Audio;
        else if (lilv_port_is_a(FPlugin, lp, n.controlPort))
            port.kind = PortKind::Control;
        else if (lilv_port_is_a(FPlugin, lp, n.atomPort))
            port.kind = PortKind::Atom;
        else if (lilv_port_is_a(FPlugin, lp, n.cvPort))
            port.kind = PortKind::CV;
        // A port of no known kind is fatal unless it is marked connection-optional. The load
        // detail names its symbol.
        if (port.kind == PortKind::Other && !lilv_port_has_property(FPlugin, lp, n.connectionOptional)) {
            error = BASS_VST_ERROR_NOTPLUGIN;
            setLastLoadDetail("port " + port.symbol);
            return false;
        }
        if (port.kind == PortKind::Audio)
            (port.input ? FAudioIn : FAudioOut).push_back(int(i));
        if (port.kind == PortKind::Atom) {
            // The size is the larger of kMinAtomBytes and the declared minimum, then capped.
            // Declared 1000 gives 8192, declared 100000 gives 100000, declared 10000000 gives
            // 4194304, and a negative value counts as 0 and gives 8192.
            size_t bytes = kMinAtomBytes;
            if (LilvNodes* sizes = lilv_port_get_value(FPlugin, lp, n.minimumSize)) {
                if (lilv_nodes_size(sizes) > 0 && lilv_node_is_int(lilv_nodes_get_first(sizes)))
                    bytes = std::max<size_t>(bytes, size_t(std::max(0, lilv_node_as_int(lilv_nodes_get_first(sizes)))));
                lilv_nodes_free(sizes);
            }
            port.atomBytes = std::min(bytes, kMaxAtomBytes);
        }
        if (port.kind != PortKind::Control)
            continue;

        // A control port's range, kind and texts.
        port.toggled = lilv_port_has_property(FPlugin, lp, n.toggled);
        port.integer = lilv_port_has_property(FPlugin, lp, n.integer);
        port.enumeration = lilv_port_has_property(FPlugin, lp, n.enumeration);
        port.logarithmic = lilv_port_has_property(FPlugin, lp, n.logarithmic);
        // Ranges of sample-rate ports are fractions of the rate. A maximum of 0.5 at 48000 Hz
        // becomes 24000.
        const float scale = lilv_port_has_property(FPlugin, lp, n.sampleRate) ? float(FFormat.rate) : 1.0f;
        port.min = std::isfinite(mins[i]) ? mins[i] * scale : 0.0f;
        // A missing maximum becomes 1 for a toggle, otherwise min + 1. Reversed bounds are
        // swapped, and a missing default falls to the minimum, always clamped into range.
        port.max = std::isfinite(maxs[i]) ? maxs[i] * scale : (port.toggled ? 1.0f : port.min + 1.0f);
        if (port.max < port.min)
            std::swap(port.min, port.max);
        port.def = std::clamp(std::isfinite(defs[i]) ? defs[i] * scale : port.min, port.min, port.max);
        // The unit's symbol is taken from the world when it has one. Otherwise the unit URI's
        // fragment is looked up in unitFallback.
        if (LilvNodes* units = lilv_port_get_value(FPlugin, lp, n.unit)) {
            if (lilv_nodes_size(units) > 0) {
                const LilvNode* unit = lilv_nodes_get_first(units);
                if (LilvNode* symbol = lilv_world_get(w.world(), unit, n.unitSymbol, nullptr)) {
                    port.unit = nodeText(symbol);
                    lilv_node_free(symbol);
                } else if (lilv_node_is_uri(unit)) {
                    port.unit = unitFallback(nodeText(unit));
                }
            }
            lilv_nodes_free(units);
        }
        if (LilvScalePoints* points = lilv_port_get_scale_points(FPlugin, lp)) {
            LILV_FOREACH (scale_points, it, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, it);
                const LilvNode* value = lilv_scale_point_get_value(point);
                if (lilv_node_is_float(value) || lilv_node_is_int(value))
                    port.scalePoints.emplace_back(lilv_node_as_float(value), nodeText(lilv_scale_point_get_label(point)));
            }
            lilv_scale_points_free(points);
            // Scale points are sorted by value, then by label. snap and paramInfo rely on nothing
            // more than this list.
            std::sort(port.scalePoints.begin(), port.scalePoints.end());
        }
        // Only control inputs become parameters, numbered in port order. The first control output
        // marked reportsLatency becomes the latency port.
        if (port.input)
            FParams.push_back(int(i));
        else if (lilv_port_has_property(FPlugin, lp, n.reportsLatency) && FLatencyPort < 0)
            FLatencyPort = int(i);
    }
    // Both audio directions need at least one port and at most kMaxPluginChannels each.
    if (FAudioIn.empty() || FAudioOut.empty() || int(FAudioIn.size()) > kMaxPluginChannels
        || int(FAudioOut.size()) > kMaxPluginChannels) {
        error = BASS_VST_ERROR_CHANNELS;
        return false;
    }
    // If no output was marked, lilv's latency port is used, but only when its index is in range
    // and it is a control port.
    if (FLatencyPort < 0) {
        const uint32_t index = lilv_plugin_get_latency_port_index(FPlugin);
        if (lilv_plugin_has_latency(FPlugin) && index < count && FPorts[index].kind == PortKind::Control)
            FLatencyPort = int(index);
    }
    return true;
}

bool TLv2Instance::checkFeatures(int& error)
{
    TLv2World& w = TLv2World::get();
    bool ok = true;
    std::string missing;
    // The loops run to the end so each list is freed. Only the first unsupported feature or option
    // is recorded as the load detail.
    if (LilvNodes* required = lilv_plugin_get_required_features(FPlugin)) {
        LILV_FOREACH (nodes, it, required) {
            const std::string feature = nodeText(lilv_nodes_get(required, it));
            if (!supportedFeatures().count(feature) && ok) {
                ok = false;
                missing = feature;
            }
        }
        lilv_nodes_free(required);
    }
    if (LilvNodes* options = lilv_world_find_nodes(w.world(), lilv_plugin_get_uri(FPlugin), w.nodes().requiredOption, nullptr)) {
        LILV_FOREACH (nodes, it, options) {
            const std::string option = nodeText(lilv_nodes_get(options, it));
            if (!givenOptions().count(option) && ok) {
                ok = false;
                missing = option;
            }
        }
        lilv_nodes_free(options);
    }
    if (!ok) {
        error = BASS_VST_ERROR_FEATURE;
        setLastLoadDetail(missing);
    }
    return ok;
}

void TLv2Instance::makeBuffers()
{
    // Requested and published values exist for every port, not only controls, so both can be
    // indexed by port number directly.
    const size_t count = FPorts.size();
    FRequested = std::make_unique<std::atomic<float>[]>(count);
    FPublished = std::make_unique<std::atomic<float>[]>(count);
    FControls.assign(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        FControls[i] = FPorts[i].def;
        FRequested[i].store(FPorts[i].def);
        FPublished[i].store(FPorts[i].def);
    }
    // One block per audio port, and one silent block for CV ports.
    FAudioStore.assign((FAudioIn.size() + FAudioOut.size() + 1) * size_t(kMaxBlock), 0.0f);
    for (size_t a = 0; a < FAudioIn.size(); ++a)
        FInputPtrs.push_back(FAudioStore.data() + a * size_t(kMaxBlock));
    for (size_t a = 0; a < FAudioOut.size(); ++a)
        FOutputPtrs.push_back(FAudioStore.data() + (FAudioIn.size() + a) * size_t(kMaxBlock));
    // FAtomSlot maps a port index to its buffer in FAtomStore, or -1 for ports that are not atom
    // ports.
    FAtomSlot.assign(count, -1);
    for (size_t i = 0; i < count; ++i) {
        if (FPorts[i].kind == PortKind::Atom) {
            FAtomSlot[i] = int(FAtomStore.size());
            // The buffer's element count is the byte size over 8, rounded up: 8193 bytes give 1025
            // elements.
            FAtomStore.emplace_back((FPorts[i].atomBytes + 7) / 8, 0);
        }
    }
    // The rings and the event scratch exist only when there is an atom port. Every user checks
    // FToPlugin or FToUi for null before touching them.
    if (!FAtomStore.empty()) {
        FToPlugin = std::make_unique<TLv2EventRing>(kToPluginRingBytes);
        FToUi = std::make_unique<TLv2EventRing>(kToUiRingBytes);
        FEventScratch.assign((sizeof(LV2_Atom_Event) + kMaxEventBytes + 7) / 8, 0);
    }
}

void TLv2Instance::readPresets()
{
    TLv2World& w = TLv2World::get();
    LilvNodes* related = lilv_plugin_get_related(FPlugin, w.nodes().preset);
    if (!related)
        return;
    LILV_FOREACH (nodes, it, related) {
        const LilvNode* preset = lilv_nodes_get(related, it);
        // Each preset resource is loaded into the world so that its label can be read here and its
        // state built later by setProgram.
        lilv_world_load_resource(w.world(), preset);
        std::string label;
        if (LilvNode* text = lilv_world_get(w.world(), preset, w.nodes().label, nullptr)) {
            label = nodeText(text);
            lilv_node_free(text);
        }
        // Without a label, the part after the last '/', '#' or ':' is used: ".../presets#Warm"
        // gives "Warm". If none of those occurs, npos + 1 wraps to 0 and the whole URI is kept.
        if (label.empty()) {
            label = nodeText(preset);
            label = label.substr(label.find_last_of("/#:") + 1);
        }
        FPresets.emplace_back(nodeText(preset), label);
    }
    lilv_nodes_free(related);
    // Program numbers are positions in this sorted list. The stable sort keeps lilv's order among
    // equal labels.
    std::stable_sort(FPresets.begin(), FPresets.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
}

TLv2Instance::~TLv2Instance()
{
    // The UI goes first, while the plug-in it controls still exists. The worker is stopped before
    // the instance it calls into is freed.
    FUi.reset();
    if (!FInstance)
        return;
    if (FActive)
        lilv_instance_deactivate(FInstance);
    FWorker.stop();
    lilv_instance_free(FInstance);
}

// ---- audio

void TLv2Instance::process(void* buffer, uint32_t bytes)
{
    processUnlessHeld(buffer, bytes, FFormat, [this](auto* samples, int frames) {
        // Work the plug-in schedules from its run goes to the worker's thread. (A run that
        // throws leaves the mark, but its plug-in is bypassed from then on and runs no more.)
        FWorker.enterRun();
        runBlocks(samples, frames);
        FWorker.leaveRun();
    });
}

void TLv2Instance::deliverUiEvents()
{
    // Each popped body is written just after an LV2_Atom_Event header in the scratch buffer, so
    // the pair forms one event ready to append.
    auto* event = reinterpret_cast<LV2_Atom_Event*>(FEventScratch.data());
    TLv2EventRing::Header header{};
    while (FToPlugin->pop(header, event + 1, kMaxEventBytes)) {
        // Events for unknown ports, for ports that are not atom ports, or for output ports are
        // dropped.
        if (header.port >= FAtomSlot.size() || FAtomSlot[header.port] < 0 || !FPorts[header.port].input)
            continue;
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(FAtomStore[size_t(FAtomSlot[header.port])].data());
        event->time.frames = 0;
        event->body.size = header.size;
        event->body.type = header.type;
        // The event is put at frame 0 of the input sequence. The capacity given is the port's
        // buffer minus the sequence's atom header. An event that does not fit is not appended.
        lv2_atom_sequence_append_event(sequence, uint32_t(FPorts[header.port].atomBytes - sizeof(LV2_Atom)), event);
    }
}

void TLv2Instance::collectUiEvents()
{
    for (size_t i = 0; i < FPorts.size(); ++i) {
        // Only atom outputs are read. Their buffers hold whatever the plug-in wrote during the run
        // just made.
        if (FAtomSlot[i] < 0 || FPorts[i].input)
            continue;
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(FAtomStore[size_t(FAtomSlot[i])].data());
        // Only what the plug-in wrote as a sequence within the buffer.
        if (sequence->atom.type != FSequenceType || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body) ||
            sequence->atom.size > FPorts[i].atomBytes - sizeof(LV2_Atom))
            continue;
        // Bodies over kMaxEventBytes are skipped. When the ring to the UI is full, push fails and
        // the event is lost.
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event) {
            if (event->body.size <= kMaxEventBytes)
                FToUi->push(uint32_t(i), event->body.type, event->body.size, LV2_ATOM_BODY_CONST(&event->body));
        }
    }
}

template <typename Sample> void TLv2Instance::runBlocks(Sample* data, int frames)
{
    // Control inputs are taken once per call, so a change made during a call waits for the next
    // one. Long calls are split into pieces of at most kMaxBlock frames: 600 frames with a block
    // limit of 256 run as 256, 256 and 88.
    const int channels = FFormat.channels;
    const int total = frames;
    for (int index : FParams)
        FControls[size_t(index)] = FRequested[size_t(index)].load(std::memory_order_relaxed);
    while (frames > 0) {
        const int n = std::min(frames, kMaxBlock);
        readStreamInputs(data, n, channels, FInputPtrs.data(), int(FInputPtrs.size()));
        // Event inputs: an empty sequence; event outputs: their whole capacity to fill.
        size_t atom = 0;
        for (const Port& port : FPorts) {
            if (port.kind != PortKind::Atom)
                continue;
            // The atom counter follows port order, like FAtomStore, so each port finds its own
            // buffer.
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(FAtomStore[atom++].data());
            if (port.input) {
                sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
                sequence->atom.type = FSequenceType;
                sequence->body.unit = 0;
                sequence->body.pad = 0;
            } else {
                // For an output, the host writes the buffer's free capacity as a Chunk's size, and
                // the plug-in replaces it with the sequence it writes.
                sequence->atom.size = uint32_t(port.atomBytes - sizeof(LV2_Atom));
                sequence->atom.type = FChunkType;
            }
        }
        // What the UI sent, at the start of the first piece.
        if (FToPlugin && frames == total)
            deliverUiEvents();
        lilv_instance_run(FInstance, uint32_t(n));
        // Worker responses are delivered after every piece, right after the run that may have
        // scheduled them.
        FWorker.deliverResponses();
        if (FToUi && FUiListening.load(std::memory_order_relaxed))
            collectUiEvents();
        writeStreamOutputs(data, n, channels, FOutputPtrs.data(), int(FOutputPtrs.size()));
        data += size_t(n) * channels;
        frames -= n;
    }
    // Control outputs for the UI (meters and the like).
    for (size_t i = 0; i < FPorts.size(); ++i)
        if (FPorts[i].kind == PortKind::Control && !FPorts[i].input)
            FPublished[i].store(FControls[i], std::memory_order_relaxed);
    if (FLatencyPort >= 0) {
        const float frames = FControls[size_t(FLatencyPort)];
        // The latency is rounded and clamped to 0..16777216 frames, and NaN or infinity gives 0. A
        // value of 255.6 gives 256.
        FLatency.store(std::isfinite(frames) ? std::clamp(int(std::lrint(frames)), 0, 1 << 24) : 0,
                       std::memory_order_relaxed);
    }
}

// ---- log

int TLv2Instance::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Forwards to logVPrintf so both LV2 log entry points share the same thread check and prefix.
    const int n = logVPrintf(handle, type, format, args);
    va_end(args);
    return n;
}

int TLv2Instance::logVPrintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
{
    auto* self = static_cast<TLv2Instance*>(handle);
    // Nothing is written from the playback thread: standard error takes a lock.
    if (self->FInProcess.load(std::memory_order_relaxed)
        && self->FAudioThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return 0;
    std::fprintf(stderr, "[%s] ", self->FUri.c_str());
    return std::vfprintf(stderr, format, args);
}

// ---- description

TPluginInfo TLv2Instance::info() const
{
    TLv2World& w = TLv2World::get();
    // Name, author and version are read from the world, so its lock is held while building the
    // description.
    std::lock_guard world(w.lock());
    TPluginInfo info;
    info.uniqueId = uriId(FUri);
    if (LilvNode* name = lilv_plugin_get_name(FPlugin)) {
        info.effectName = nodeText(name);
        lilv_node_free(name);
    }
    info.productName = info.effectName;
    if (LilvNode* author = lilv_plugin_get_author_name(FPlugin)) {
        info.vendorName = nodeText(author);
        lilv_node_free(author);
    }
    auto number = [&](const LilvNode* predicate) {
        int value = 0;
        if (LilvNodes* nodes = lilv_plugin_get_value(FPlugin, predicate)) {
            if (lilv_nodes_size(nodes) > 0 && lilv_node_is_int(lilv_nodes_get_first(nodes)))
                value = lilv_node_as_int(lilv_nodes_get_first(nodes));
            lilv_nodes_free(nodes);
        }
        return std::max(0, value);
    };
    // The version is minor × 1000 + micro: 2 and 5 give 2005. A missing or non-integer value
    // counts as 0, and negatives are raised to 0.
    info.effectVersion = uint32_t(number(w.nodes().minorVersion) * 1000 + number(w.nodes().microVersion));
    info.effectVstVersion = 0;
    info.hostVstVersion = 2400;
    info.inputs = int(FAudioIn.size());
    info.outputs = int(FAudioOut.size());
    info.initialDelay = FLatency.load();
    info.category = 1;
    // The editor size is whatever the last UI opened or idled reported, or the defaults it was
    // given.
    info.hasEditor = hasEditor();
    info.editorWidth = FUiWidth;
    info.editorHeight = FUiHeight;
    info.programs = programCount();
    info.params = paramCount();
    return info;
}

// ---- editor

void TLv2Instance::openEditorView(uintptr_t parent)
{
    // Any open UI is closed first, so at most one exists. A plug-in without a chosen UI gets
    // nothing opened.
    closeEditorView();
    if (!FUiChoice)
        return;
    TLv2Ui::Controls controls;
    controls.portCount = uint32_t(FPorts.size());
    // The UI sees the values requested for control inputs and those published for outputs;
    // what it sets is requested like any parameter change.
    controls.read = [this](uint32_t port, float& value) {
        if (port >= FPorts.size() || FPorts[port].kind != PortKind::Control)
            return false;
        // The UI reads requested values for inputs, so it sees its own writes at once, and the
        // published values for outputs.
        value = FPorts[port].input ? FRequested[port].load() : FPublished[port].load(std::memory_order_relaxed);
        return true;
    };
    controls.write = [this](uint32_t port, float value) {
        if (port < FPorts.size() && FPorts[port].kind == PortKind::Control && FPorts[port].input)
            FRequested[port].store(snap(FPorts[port], value));
    };
    controls.eventTransfer = FEventTransfer;
    // The atom body lies right after its header, so atom + 1 is the start of the body. When the
    // ring is full, the event is dropped.
    controls.sendEvent = [this](uint32_t port, const LV2_Atom* atom) {
        if (FToPlugin && port < FPorts.size() && FPorts[port].kind == PortKind::Atom && FPorts[port].input)
            FToPlugin->push(port, atom->type, atom->size, atom + 1);
    };
    controls.nextEvent = [this](uint32_t& port, std::vector<uint8_t>& atom) {
        TLv2EventRing::Header header{};
        // The vector is made large enough for the largest event, then trimmed to the header plus
        // the popped body's actual size.
        atom.resize(sizeof(LV2_Atom) + kMaxEventBytes);
        if (!FToUi || !FToUi->pop(header, atom.data() + sizeof(LV2_Atom), kMaxEventBytes))
            return false;
        port = header.port;
        const LV2_Atom head{header.size, header.type};
        std::memcpy(atom.data(), &head, sizeof head);
        atom.resize(sizeof(LV2_Atom) + header.size);
        return true;
    };
    auto ui = std::make_unique<TLv2Ui>(*FUiChoice, FUri, std::move(controls));
    // If the UI fails to open, FUi stays empty, since closeEditorView already ran, and the stored
    // size is left unchanged.
    if (!ui->open(parent))
        return;
    // A UI that does not say its size gets a usual one.
    FUiWidth = ui->width() > 0 ? ui->width() : kDefaultUiWidth;
    FUiHeight = ui->height() > 0 ? ui->height() : kDefaultUiHeight;
    FUi = std::move(ui);
    // Events from now on (what an earlier UI left unread goes).
    if (FToUi) {
        std::vector<uint8_t> stale(kMaxEventBytes);
        TLv2EventRing::Header header{};
        // The ring is drained before listening is switched on, so the new UI starts without events
        // meant for an earlier one.
        while (FToUi->pop(header, stale.data(), stale.size())) {
        }
    }
    FUiListening.store(true);
}

bool TLv2Instance::idleEditorView()
{
    if (!FUi)
        return false;
    const bool keep = FUi->idle();
    // The size is updated only while the UI reports positive dimensions. A zero from idle keeps
    // the last known size.
    if (FUi->width() > 0 && FUi->height() > 0) {
        FUiWidth = FUi->width();
        FUiHeight = FUi->height();
    }
    return keep;
}

void TLv2Instance::closeEditorView()
{
    // Listening stops before the UI is destroyed, so the playback thread stops filling the ring
    // for a UI that is going away.
    FUiListening.store(false);
    FUi.reset();
}

// ---- reset

void TLv2Instance::resume()
{
    // A deactivate and activate cycle resets the plug-in's internal state. holdWhile wraps the
    // cycle.
    holdWhile([this] {
        lilv_instance_deactivate(FInstance);
        lilv_instance_activate(FInstance);
    });
}

// ---- parameters

float TLv2Instance::snap(const Port& port, float value) const
{
    // Every value is clamped first. A toggle goes to the nearer end: with a range of 0..1, 0.4
    // gives 0 and 0.5 gives 1.
    value = std::clamp(value, port.min, port.max);
    if (port.toggled)
        return value >= 0.5f * (port.min + port.max) ? port.max : port.min;
    // An enumeration takes the nearest scale point. The strict < keeps the lower point on a tie,
    // since the points are sorted by value.
    if (port.enumeration && !port.scalePoints.empty()) {
        float best = port.scalePoints.front().first;
        for (const auto& [point, label] : port.scalePoints)
            if (std::fabs(point - value) < std::fabs(best - value))
                best = point;
        return best;
    }
    if (port.integer)
        return std::clamp(std::round(value), std::ceil(port.min), std::floor(port.max));
    return value;
}

float TLv2Instance::toNormal(const Port& port, float value) const
{
    // A range with no width maps everything to 0.
    if (port.max <= port.min)
        return 0.0f;
    value = std::clamp(value, port.min, port.max);
    // The logarithmic map needs a positive minimum, otherwise the map is linear. With a range of
    // 20..20000, a value of 632.5 gives log(31.6)/log(1000) ≈ 0.5.
    if (port.logarithmic && port.min > 0.0f)
        return std::log(value / port.min) / std::log(port.max / port.min);
    return (value - port.min) / (port.max - port.min);
}

float TLv2Instance::fromNormal(const Port& port, float normal) const
{
    normal = std::clamp(normal, 0.0f, 1.0f);
    float value;
    // The inverse of toNormal: 0.5 on a 20..20000 logarithmic range gives 20 × √1000 ≈ 632.5. The
    // result is then snapped, so a round trip can move to the nearest allowed value.
    if (port.logarithmic && port.min > 0.0f)
        value = port.min * std::pow(port.max / port.min, normal);
    else
        value = port.min + normal * (port.max - port.min);
    return snap(port, value);
}

float TLv2Instance::portValue(int index) const
{
    // A parameter index is a position in FParams, not a port index.
    if (index < 0 || index >= paramCount())
        return 0.0f;
    return FRequested[size_t(FParams[size_t(index)])].load();
}

bool TLv2Instance::setPortValue(int index, float value)
{
    if (index < 0 || index >= paramCount() || !std::isfinite(value))
        return false;
    const int port = FParams[size_t(index)];
    // Values are snapped before storing, so FRequested only ever holds values valid for the port.
    FRequested[size_t(port)].store(snap(FPorts[size_t(port)], value));
    return true;
}

std::string TLv2Instance::paramSymbol(int index) const
{
    return index >= 0 && index < paramCount() ? FPorts[size_t(FParams[size_t(index)])].symbol : std::string();
}

float TLv2Instance::param(int index)
{
    if (index < 0 || index >= paramCount())
        return 0.0f;
    // This normalises the requested value, which may be newer than the value the plug-in last ran
    // with.
    return toNormal(FPorts[size_t(FParams[size_t(index)])], portValue(index));
}

bool TLv2Instance::setParam(int index, float value)
{
    if (index < 0 || index >= paramCount() || !std::isfinite(value))
        return false;
    const int port = FParams[size_t(index)];
    FRequested[size_t(port)].store(fromNormal(FPorts[size_t(port)], value));
    return true;
}

bool TLv2Instance::paramInfo(int index, TParamInfo& info)
{
    if (index < 0 || index >= paramCount())
        return false;
    const Port& port = FPorts[size_t(FParams[size_t(index)])];
    const float value = portValue(index);
    info.name = port.name;
    info.unit = port.unit;
    info.defaultValue = toNormal(port, port.def);
    // A scale point's label where the value is one, else the number as the port's kind says.
    for (const auto& [point, label] : port.scalePoints) {
        // The match tolerance is relative, 1e-4 × |point|, for points of magnitude 1 and more, and
        // absolute, 1e-4, below that.
        if (std::fabs(point - value) <= 1e-4f * std::max(1.0f, std::fabs(point))) {
            info.display = label;
            return true;
        }
    }
    char text[32];
    // A toggle reads "on" above its minimum. Values of magnitude 100 or more get one decimal, as
    // 1234.56 gives "1234.6", and smaller ones three significant digits, as 0.12345 gives "0.123".
    if (port.toggled)
        std::snprintf(text, sizeof text, "%s", value > port.min ? "on" : "off");
    else if (port.integer || port.enumeration)
        std::snprintf(text, sizeof text, "%d", int(std::lrint(value)));
    else if (std::fabs(value) >= 100.0f)
        std::snprintf(text, sizeof text, "%.1f", double(value));
    else
        std::snprintf(text, sizeof text, "%.3g", double(value));
    info.display = text;
    return true;
}

// ---- programs

int TLv2Instance::portOfSymbol(const char* symbol) const
{
    if (!symbol)
        return -1;
    // A linear search by symbol. The first port with that symbol wins.
    for (size_t i = 0; i < FPorts.size(); ++i)
        if (FPorts[i].symbol == symbol)
            return int(i);
    return -1;
}

bool TLv2Instance::isControlInput(const char* symbol) const
{
    const int port = portOfSymbol(symbol);
    return port >= 0 && FPorts[size_t(port)].kind == PortKind::Control && FPorts[size_t(port)].input;
}

bool TLv2Instance::restoreChecked(LilvState* state, bool anyPlugin)
{
    // Every port value first: a port the plug-in has as a control input, a number.
    if (!TLv2Preset::check(state, anyPlugin ? std::string() : FUri,
                          [this](const char* symbol) { return isControlInput(symbol); }))
        return false;
    auto setValue = [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
        auto* self = static_cast<TLv2Instance*>(user);
        const int port = self->portOfSymbol(symbol);
        float number = 0.0f;
        // Port values land in FRequested, snapped, and take effect at the next run. Unknown
        // symbols and non-numeric values are ignored.
        if (port >= 0 && TLv2Preset::number(value, size, type, number))
            self->FRequested[size_t(port)].store(self->snap(self->FPorts[size_t(port)], number));
    };
    // Locks are taken as FControl then FStateLock, the same order captureState uses. Callers that
    // hold the world lock, such as open and setProgram, take it before both, as captureState does.
    std::lock_guard lock(FControl);
    std::lock_guard FState(FStateLock);
    lilv_state_restore(state, FInstance, setValue, this, 0, FFeatures.data());
    return true;
}

bool TLv2Instance::setProgram(int program)
{
    if (program < 0 || program >= programCount())
        return false;
    TLv2World& w = TLv2World::get();
    std::lock_guard world(w.lock());
    LilvNode* uri = lilv_new_uri(w.world(), FPresets[size_t(program)].first.c_str());
    LilvState* state = lilv_state_new_from_world(w.world(), w.mapFeature(), uri);
    lilv_node_free(uri);
    if (!state)
        return false;
    // A preset written for another plug-in is applied all the same: it was offered for this one.
    const bool ok = restoreChecked(state, true);
    lilv_state_free(state);
    // The current program changes only if the preset was restored.
    if (ok)
        FProgram = program;
    return ok;
}

bool TLv2Instance::programName(int program, std::string& name)
{
    // A plug-in without presets still has its one current state, program 0.
    if (program < 0 || program >= std::max(1, programCount()))
        return false;
    name = programCount() > 0 ? FPresets[size_t(program)].second : std::string("Default");
    return true;
}

bool TLv2Instance::programParams(int program, std::vector<float>& values)
{
    if (program < 0 || program >= std::max(1, programCount()))
        return false;
    // The current normalised values are the starting point, and they are also the answer for the
    // current program or when there are no presets.
    values.resize(size_t(paramCount()));
    for (int i = 0; i < paramCount(); ++i)
        values[size_t(i)] = param(i);
    if (programCount() == 0 || program == FProgram)
        return true;
    // Another preset's values, read from the preset without applying it.
    TLv2World& w = TLv2World::get();
    std::lock_guard world(w.lock());
    LilvNode* uri = lilv_new_uri(w.world(), FPresets[size_t(program)].first.c_str());
    LilvState* state = lilv_state_new_from_world(w.world(), w.mapFeature(), uri);
    lilv_node_free(uri);
    if (!state)
        return false;
    struct Read {
        TLv2Instance* self;
        std::vector<float>* values;
    } read{this, &values};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
            auto* r = static_cast<Read*>(user);
            const int port = r->self->portOfSymbol(symbol);
            // The preset's port is mapped to its parameter position. Ports that are not
            // parameters, including unknown symbols (port -1), are skipped, and their entries keep
            // the current values.
            const auto at = std::find(r->self->FParams.begin(), r->self->FParams.end(), port);
            float number = 0.0f;
            if (at != r->self->FParams.end() && TLv2Preset::number(value, size, type, number))
                (*r->values)[size_t(at - r->self->FParams.begin())] =
                    r->self->toNormal(r->self->FPorts[size_t(port)], number);
        },
        &read);
    lilv_state_free(state);
    return true;
}

bool TLv2Instance::setProgramParams(int program, const float* values, int count)
{
    // Presets are read-only: only the current state takes values.
    if (program < 0 || program >= std::max(1, programCount()) || program != FProgram || count < 0
        || (count > 0 && !values))
        return false;
    // Values past paramCount are ignored, and non-finite ones leave their parameter as it was.
    for (int i = 0; i < std::min(count, paramCount()); ++i)
        if (std::isfinite(values[i]))
            setParam(i, values[i]);
    return true;
}

// ---- state

LilvState* TLv2Instance::captureState(const char* folder)
{
    TLv2World& w = TLv2World::get();
    std::lock_guard world(w.lock());
    std::lock_guard lock(FControl);
    // Port values as the control threads set them last.
    std::vector<float> values(FPorts.size());
    for (size_t i = 0; i < FPorts.size(); ++i)
        values[i] = FRequested[i].load();
    struct Get {
        TLv2Instance* self;
        std::vector<float>* values;
        LV2_URID floatType;
    } get{this, &values, w.map(LV2_ATOM__Float)};
    auto getValue = [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
        auto* g = static_cast<Get*>(user);
        if (!g->self->isControlInput(symbol))
            return nullptr;
        *size = sizeof(float);
        *type = g->floatType;
        // The returned pointer is into the local values vector, which lives until
        // lilv_state_new_from_instance has returned.
        return &(*g->values)[size_t(g->self->portOfSymbol(symbol))];
    };
    std::lock_guard state(FStateLock);
    // The same folder serves as scratch and save directory. It is null for a chunk and the bundle
    // folder for saveBundle.
    return lilv_state_new_from_instance(FPlugin, FInstance, w.mapFeature(), nullptr, nullptr, folder, folder,
                                        getValue, &get, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, FFeatures.data());
}

bool TLv2Instance::chunk(bool, std::vector<char>& data, int* error)
{
    data.clear();
    auto refuse = [error] {
        if (error)
            *error = BASS_VST_ERROR_PLUGIN;
        return false;
    };
    // The capture takes and releases the world lock on its own, before this function takes the
    // lock for serialising.
    Lv2StatePtr state(captureState(nullptr));
    if (!state)
        return refuse();
    TLv2World& w = TLv2World::get();
    std::lock_guard world(w.lock());
    char* text = lilv_state_to_string(w.world(), w.mapFeature(), w.unmapFeature(), state.get(), kStateUri, nullptr);
    if (!text)
        return refuse();
    // Self-contained Turtle: the declarations of the prefixes lilv uses, then the state.
    const std::string prefixes = TLv2Preset::prefixes();
    const size_t size = prefixes.size() + std::strlen(text);
    // Prefixes and state must fit kMaxChunkBytes together. Otherwise data stays empty, the error
    // is set and false is returned, after the lilv text is freed.
    if (size <= size_t(kMaxChunkBytes)) {
        data.assign(prefixes.begin(), prefixes.end());
        data.insert(data.end(), text, text + std::strlen(text));
    }
    lilv_free(text);
    return size <= size_t(kMaxChunkBytes) ? true : refuse();
}

intptr_t TLv2Instance::setChunk(bool, const void* data, uint32_t length)
{
    // Null, empty or oversized data is refused. The result is 1 on success and -1 on any failure.
    if (!data || length == 0 || length > kMaxChunkBytes)
        return -1;
    Lv2StatePtr state = TLv2Preset::fromText(std::string(static_cast<const char*>(data), length), FUri,
                                            [this](const char* symbol) { return isControlInput(symbol); });
    // Unlike presets, a chunk must name this plug-in, so restoreChecked is called with anyPlugin
    // false.
    return state && restoreChecked(state.get(), false) ? 1 : -1;
}

bool TLv2Instance::saveBundle(const std::string& folder)
{
    // Capturing with the bundle folder lets any files the plug-in writes for its state go into the
    // bundle.
    Lv2StatePtr state(captureState(folder.c_str()));
    return state && TLv2Preset::save(state.get(), folder);
}

bool TLv2Instance::loadBundle(const std::string& folder)
{
    Lv2StatePtr state = TLv2Preset::fromBundle(folder, FUri, [this](const char* symbol) { return isControlInput(symbol); });
    // The bundle is checked against this plug-in's URI and its control inputs, both when read and
    // again when restored.
    return state && restoreChecked(state.get(), false);
}

}  // namespace vt::vsthost
