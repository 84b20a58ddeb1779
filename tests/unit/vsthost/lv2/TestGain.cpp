// LV2 plug-ins of the tests' own, in one binary: a stereo gain whose port is in dB, the same
// gain declaring a host feature no host has, one that crashes in its first block, and the gain
// again with a UI of ours that shows no window but lets the test play the user (see
// manifest.ttl).
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

namespace {

struct Gain {
    const float* gain = nullptr;
    const float* in[2] = {};
    float* out[2] = {};
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new (std::nothrow) Gain;
}

void connect(LV2_Handle handle, uint32_t port, void* data)
{
    auto* g = static_cast<Gain*>(handle);
    switch (port) {
    case 0: g->gain = static_cast<const float*>(data); break;
    case 1: g->in[0] = static_cast<const float*>(data); break;
    case 2: g->in[1] = static_cast<const float*>(data); break;
    case 3: g->out[0] = static_cast<float*>(data); break;
    case 4: g->out[1] = static_cast<float*>(data); break;
    default: break;
    }
}

void run(LV2_Handle handle, uint32_t frames)
{
    auto* g = static_cast<Gain*>(handle);
    const float factor = std::pow(10.0f, *g->gain / 20.0f);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            g->out[c][i] = g->in[c][i] * factor;
}

void crash(LV2_Handle, uint32_t) { __builtin_trap(); }

void cleanup(LV2_Handle handle) { delete static_cast<Gain*>(handle); }

const LV2_Descriptor kGain = {"urn:veltrane:test:gain", instantiate, connect, nullptr, run, nullptr, cleanup, nullptr};
const LV2_Descriptor kNeedsFeature = {"urn:veltrane:test:needs-feature", instantiate, connect, nullptr, run, nullptr,
                                      cleanup, nullptr};
// The gain with event ports: every event in is sent back out, as plug-ins notify their UIs.
struct EchoGain {
    Gain gain;
    const LV2_Atom_Sequence* events = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
};

LV2_Handle echoInstantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new (std::nothrow) EchoGain;
}

void echoConnect(LV2_Handle handle, uint32_t port, void* data)
{
    auto* e = static_cast<EchoGain*>(handle);
    if (port == 5)
        e->events = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == 6)
        e->notify = static_cast<LV2_Atom_Sequence*>(data);
    else
        connect(&e->gain, port, data);
}

void echoRun(LV2_Handle handle, uint32_t frames)
{
    auto* e = static_cast<EchoGain*>(handle);
    run(&e->gain, frames);
    const uint32_t capacity = e->notify->atom.size;
    const LV2_URID sequenceType = e->events->atom.type;
    e->notify->atom.type = sequenceType;
    e->notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
    e->notify->body.unit = 0;
    e->notify->body.pad = 0;
    LV2_ATOM_SEQUENCE_FOREACH (e->events, event)
        lv2_atom_sequence_append_event(e->notify, capacity, event);
}

void echoCleanup(LV2_Handle handle) { delete static_cast<EchoGain*>(handle); }

const LV2_Descriptor kGainUi = {"urn:veltrane:test:gain-ui", echoInstantiate, echoConnect, nullptr, echoRun, nullptr,
                                echoCleanup, nullptr};
const LV2_Descriptor kCrashRun = {"urn:veltrane:test:crash-run", instantiate, connect, nullptr, crash, nullptr,
                                  cleanup, nullptr};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    switch (index) {
    case 0: return &kGain;
    case 1: return &kNeedsFeature;
    case 2: return &kCrashRun;
    case 3: return &kGainUi;
    default: return nullptr;
    }
}

// The UI: it takes the parent window as its own widget and remembers what the host told it;
// the test turns its knob through vt_test_ui_turn_gain() and reads what it was told through
// vt_test_ui_seen_gain().
namespace {

struct TestUi {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    float seenGain = -1000.0f;
    int idles = 0;
    LV2_URID intType = 0, eventTransfer = 0;
    int seenNumber = -1;  // the last atom:Int the notify port brought
};
TestUi* openUi = nullptr;

LV2UI_Handle uiInstantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                           LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* ui = new (std::nothrow) TestUi;
    if (!ui)
        return nullptr;
    ui->write = write;
    ui->controller = controller;
    for (int i = 0; features && features[i]; ++i) {
        const std::string uri = features[i]->URI;
        if (uri == LV2_UI__parent)
            *widget = features[i]->data;
        if (uri == LV2_URID__map) {
            auto* map = static_cast<LV2_URID_Map*>(features[i]->data);
            ui->intType = map->map(map->handle, LV2_ATOM__Int);
            ui->eventTransfer = map->map(map->handle, LV2_ATOM__eventTransfer);
        }
        if (uri == LV2_UI__resize) {
            auto* resize = static_cast<LV2UI_Resize*>(features[i]->data);
            resize->ui_resize(resize->handle, 321, 123);
        }
    }
    openUi = ui;
    return ui;
}

void uiCleanup(LV2UI_Handle handle)
{
    if (openUi == handle)
        openUi = nullptr;
    delete static_cast<TestUi*>(handle);
}

void uiPortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    auto* ui = static_cast<TestUi*>(handle);
    if (port == 0 && size == sizeof(float) && protocol == 0)
        ui->seenGain = *static_cast<const float*>(buffer);
    if (port == 6 && protocol == ui->eventTransfer && protocol != 0) {
        const auto* atom = static_cast<const LV2_Atom_Int*>(buffer);
        if (atom->atom.type == ui->intType && size >= sizeof *atom)
            ui->seenNumber = atom->body;
    }
}

int uiIdle(LV2UI_Handle handle)
{
    ++static_cast<TestUi*>(handle)->idles;
    return 0;
}

const void* uiExtensionData(const char* uri)
{
    static const LV2UI_Idle_Interface idle = {uiIdle};
    return std::string(uri) == LV2_UI__idleInterface ? &idle : nullptr;
}

const LV2UI_Descriptor kUi = {"urn:veltrane:test:gain-ui#x11", uiInstantiate, uiCleanup, uiPortEvent,
                              uiExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &kUi : nullptr;
}

// What the open UI was last told of the gain port (-1000 before anything), and its idle calls.
extern "C" LV2_SYMBOL_EXPORT float vt_test_ui_seen_gain() { return openUi ? openUi->seenGain : -1000.0f; }
extern "C" LV2_SYMBOL_EXPORT int vt_test_ui_idles() { return openUi ? openUi->idles : -1; }
// The user turns the open UI's gain knob; false when no UI is open.
extern "C" LV2_SYMBOL_EXPORT bool vt_test_ui_turn_gain(float db)
{
    if (!openUi)
        return false;
    openUi->write(openUi->controller, 0, sizeof db, 0, &db);
    return true;
}

// The open UI sends an atom:Int to the plug-in's event input; the number it last got back from
// the notify port (-1 before any).
extern "C" LV2_SYMBOL_EXPORT bool vt_test_ui_send_number(int number)
{
    if (!openUi)
        return false;
    const LV2_Atom_Int atom{{sizeof(int32_t), openUi->intType}, number};
    openUi->write(openUi->controller, 5, sizeof atom, openUi->eventTransfer, &atom);
    return true;
}
extern "C" LV2_SYMBOL_EXPORT int vt_test_ui_seen_number() { return openUi ? openUi->seenNumber : -2; }
