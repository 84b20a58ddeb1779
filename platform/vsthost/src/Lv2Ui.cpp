/*
 * Finds and runs an embeddable LV2 UI for one plug-in. choose() picks the first X11 UI whose
 * required features are all offered and whose library is a local file. open() loads that library,
 * instantiates the UI in a parent window and then calls idle() once. idle() must be called
 * regularly afterwards: it pushes changed control values and waiting atom events into the UI, then
 * runs the UI's idle call. The UI reports back through writeFunction and resize; FSent and FKnown
 * are shared between idle() and writeFunction so that a value is not echoed back to the UI.
 */
#include "Lv2Ui.h"

#include "Lv2World.h"

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstring>
#include <set>

namespace vt::vsthost {

namespace {

// The one UI class embedded; UIs of every other class only feed the `why` text.
const char* const kX11Ui = LV2_UI__X11UI;

// The host features a UI may require here.
const std::set<std::string> kOffered = {LV2_UI__parent, LV2_UI__resize, LV2_UI__idleInterface, LV2_URID__map,
                                        LV2_URID__unmap, LV2_OPTIONS__options, LV2_UI__noUserResize,
                                        LV2_UI__fixedSize};

// A UI class as people name it.
std::string toolkitName(const std::string& uri)
{
    // Known toolkit classes get readable names; any other URI falls back to its part after '#', so
    // a URI ending in "#CocoaUI" gives "a CocoaUI", and a URI without '#' is used whole.
    if (uri == LV2_UI__GtkUI)
        return "a GTK 2 UI";
    if (uri == LV2_UI__Gtk3UI)
        return "a GTK 3 UI";
    if (uri == LV2_UI__Qt4UI)
        return "a Qt 4 UI";
    if (uri == LV2_UI__Qt5UI)
        return "a Qt 5 UI";
    if (uri.find("external-ui") != std::string::npos)
        return "a UI in a window of its own";
    const size_t hash = uri.rfind('#');
    return "a " + (hash == std::string::npos ? uri : uri.substr(hash + 1));
}

// The local path of a file URI; empty when the node is null or parsing gives no path.
std::string filePath(const LilvNode* uri)
{
    char* path = uri ? lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr) : nullptr;
    std::string text = path ? path : "";
    lilv_free(path);
    return text;
}

}  // namespace

std::optional<TLv2Ui::Choice> TLv2Ui::choose(const LilvPlugin* plugin, std::string& why)
{
    // Cleared first, so a plug-in with no UIs returns nothing and leaves `why` empty.
    why.clear();
    LilvWorld* world = TLv2World::get().world();
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    if (!uis)
        return std::nullopt;
    LilvNode* x11 = lilv_new_uri(world, kX11Ui);
    LilvNode* required = lilv_new_uri(world, LV2_CORE__requiredFeature);
    std::optional<Choice> chosen;
    std::string kinds, missing;
    LILV_FOREACH (uis, it, uis) {
        const LilvUI* ui = lilv_uis_get(uis, it);
        // A non-X11 UI is never chosen; its class names are added to `kinds` once each, tested by
        // substring.
        if (!lilv_ui_is_a(ui, x11)) {
            const LilvNodes* classes = lilv_ui_get_classes(ui);
            LILV_FOREACH (nodes, c, classes) {
                const std::string kind = toolkitName(lilv_node_as_uri(lilv_nodes_get(classes, c)));
                if (kinds.find(kind) == std::string::npos)
                    kinds += (kinds.empty() ? "" : ", ") + kind;
            }
            continue;
        }
        // Every feature it requires is one offered here.
        std::string lacking;
        // The UI's required features come from a world query on its URI with lv2:requiredFeature.
        if (LilvNodes* features = lilv_world_find_nodes(world, lilv_ui_get_uri(ui), required, nullptr)) {
            LILV_FOREACH (nodes, f, features) {
                const std::string feature = lilv_node_as_uri(lilv_nodes_get(features, f));
                // Only the first feature that is not offered is kept for the message.
                if (!kOffered.count(feature) && lacking.empty())
                    lacking = feature;
            }
            lilv_nodes_free(features);
        }
        if (!lacking.empty()) {
            // Overwritten by each rejected X11 UI, so the message names the last one's lacking
            // feature.
            missing = lacking;
            continue;
        }
        Choice choice;
        choice.uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        choice.binary = filePath(lilv_ui_get_binary_uri(ui));
        choice.bundle = filePath(lilv_ui_get_bundle_uri(ui));
        // A UI whose binary gives no local path is skipped and does not change `why`.
        if (choice.binary.empty())
            continue;
        chosen = choice;
        break;
    }
    lilv_node_free(required);
    lilv_node_free(x11);
    lilv_uis_free(uis);
    if (!chosen) {
        // A lacking feature takes precedence over unembeddable toolkits; with neither, `why` stays
        // empty.
        if (!missing.empty())
            why = "Its own UI needs a host feature Veltrane lacks (" + missing + "): the general view is shown";
        else if (!kinds.empty())
            why = "Its own UI cannot be embedded (" + kinds + "): the general view is shown";
    }
    return chosen;
}

// One slot per port; FKnown starts at zero, so the first idle() sends every readable value.
TLv2Ui::TLv2Ui(Choice choice, std::string pluginUri, Controls controls)
    : FChoice(std::move(choice)), FPluginUri(std::move(pluginUri)), FControls(std::move(controls)),
      FSent(FControls.portCount, 0.0f), FKnown(FControls.portCount, 0)
{
}

TLv2Ui::~TLv2Ui()
{
    // cleanup runs only after a successful instantiate; the library itself is never closed.
    if (FHandle && FDescriptor) {
        const auto* descriptor = static_cast<const LV2UI_Descriptor*>(FDescriptor);
        if (descriptor->cleanup)
            descriptor->cleanup(FHandle);
    }
}

bool TLv2Ui::open(uintptr_t parent)
{
    // Kept loaded: UI libraries leave toolkit state behind that unmapping would break.
    void* library = dlopen(FChoice.binary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library)
        return false;
    // A library without the entry point leaves `descriptor` null and fails below.
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
    const LV2UI_Descriptor* descriptor = nullptr;
    // Descriptors are indexed until the function returns null; with no URI match the loop ends
    // with `descriptor` null.
    for (uint32_t i = 0; entry && (descriptor = entry(i)) != nullptr; ++i) {
        if (descriptor->URI && FChoice.uri == descriptor->URI)
            break;
    }
    if (!descriptor || !descriptor->instantiate)
        return false;
    FDescriptor = descriptor;

    TLv2World& world = TLv2World::get();
    LV2UI_Resize resizeFeature{this, &TLv2Ui::resize};
    // A list holding only its terminating zero entry: no options are passed.
    LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature resizeEntry{LV2_UI__resize, &resizeFeature};
    // Carries no data; offering it tells the UI that the host calls its idle function.
    const LV2_Feature idleEntry{LV2_UI__idleInterface, nullptr};
    const LV2_Feature mapEntry{LV2_URID__map, world.mapFeature()};
    const LV2_Feature unmapEntry{LV2_URID__unmap, world.unmapFeature()};
    const LV2_Feature optionsEntry{LV2_OPTIONS__options, options};
    const LV2_Feature* features[] = {&parentFeature, &resizeEntry, &idleEntry, &mapEntry,
                                     &unmapEntry, &optionsEntry, nullptr};
    LV2UI_Widget widget = nullptr;
    // writeFunction receives `this` as its controller, which is how the static callbacks reach
    // this object.
    FHandle = descriptor->instantiate(descriptor, FPluginUri.c_str(), FChoice.bundle.c_str(), &TLv2Ui::writeFunction,
                                      this, &widget, features);
    if (!FHandle)
        return false;
    FWidget = reinterpret_cast<uintptr_t>(widget);
    if (descriptor->extension_data)
        FIdleInterface = descriptor->extension_data(LV2_UI__idleInterface);
    // The UI starts with the values the plug-in has now.
    idle();
    return true;
}

bool TLv2Ui::idle()
{
    if (!FHandle)
        return false;
    const auto* descriptor = static_cast<const LV2UI_Descriptor*>(FDescriptor);
    // No values are read at all when the UI has no port_event.
    for (uint32_t port = 0; port < FControls.portCount && descriptor->port_event; ++port) {
        float value = 0.0f;
        if (!FControls.read(port, value))
            continue;
        // Compared bitwise, so a NaN that has not changed is not sent again on each call, while 0
        // and -0 count as different.
        if (FKnown[port] && std::memcmp(&FSent[port], &value, sizeof value) == 0)
            continue;
        FSent[port] = value;
        FKnown[port] = 1;
        descriptor->port_event(FHandle, port, sizeof value, 0, &value);
    }
    // The plug-in's events, as many as wait.
    uint32_t eventPort = 0;
    // FEvent is reused for every event; each one waiting is handed over, tagged with the event
    // transfer protocol.
    while (descriptor->port_event && FControls.nextEvent && FControls.nextEvent(eventPort, FEvent))
        descriptor->port_event(FHandle, eventPort, uint32_t(FEvent.size()), FControls.eventTransfer, FEvent.data());
    if (FIdleInterface)
        return static_cast<const LV2UI_Idle_Interface*>(FIdleInterface)->idle(FHandle) == 0;
    return true;
}

void TLv2Ui::writeFunction(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    auto* self = static_cast<TLv2Ui*>(controller);
    // The bound check keeps FSent and FKnown in range.
    if (!buffer || port >= self->FControls.portCount)
        return;
    // An atom event for an event input.
    if (protocol != 0) {
        // Only the event transfer protocol is forwarded, and only when the atom's body fits in the
        // buffer: an 8-byte header with size 16 needs `size` of at least 24.
        if (protocol == self->FControls.eventTransfer && size >= sizeof(LV2_Atom) && self->FControls.sendEvent) {
            const auto* atom = static_cast<const LV2_Atom*>(buffer);
            if (sizeof(LV2_Atom) + atom->size <= size)
                self->FControls.sendEvent(port, atom);
        }
        return;
    }
    if (size != sizeof(float))
        return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    // Recorded as already sent, so the next idle() does not hand the UI back the value it just
    // set.
    self->FSent[port] = value;
    self->FKnown[port] = 1;
    self->FControls.write(port, value);
}

int TLv2Ui::resize(void* handle, int width, int height)
{
    auto* self = static_cast<TLv2Ui*>(handle);
    // Non-positive sizes are refused with a nonzero result and leave the stored size unchanged.
    if (width <= 0 || height <= 0)
        return 1;
    self->FWidth = width;
    self->FHeight = height;
    return 0;
}

}  // namespace vt::vsthost
