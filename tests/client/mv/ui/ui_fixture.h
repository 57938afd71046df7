/*
 * Gives UI tests a manager without an application and a single ordered log to compare against.
 * Tests build events with Mouse and Key and pass them to the router through Queue; Probe widgets
 * and Recorder commands then append an entry for what reaches them and answer with results the
 * test chose. The recording effects stand in for device effects, so textures set while drawing can
 * be read back. Probes and recorders hold plain pointers to the log, so it has to outlive them.
 */
#pragma once
// Small widgets that record what reaches them, and a UI manager fixture
// over no application (the UI at 1280 x 960 pixels, scale 1).
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/input/uicursor.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "support/engine_device.h"
#include "support/ui_data_assets.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// "<name>:<what>" entries in order.
using Log = std::vector<std::string>;

// A command that logs its bare name, without the colon and event part a Probe adds, and returns a
// fixed result, so a test decides what the caller of the command sees.
class Recorder : public MappedCommand {
public:
    Recorder(Log* log, std::string name, int result) : m_log(log), m_name(std::move(name)), m_result(result) {}
    int Execute(UIEvent*) override
    {
        m_log->push_back(m_name);
        return m_result;
    }

private:
    // Not owned; the log must live as long as the command can still be executed.
    Log* m_log;
    std::string m_name;
    int m_result;
};

// A widget that turns each overridden handler into a log entry. Results that a test may want to
// vary are public fields; the others are fixed.
class Probe : public WidgetComposite {
public:
    Probe(Log* log, std::string name, const utlPoint& size = utlPoint(10, 10))
        : WidgetComposite(size, true), log(log), name(std::move(name))
    {
    }
    ~Probe() override
    {
        // Lets a test observe when the widget is destroyed. The callback runs before the members
        // go, so name and log are still usable in it.
        if (onDestroy)
            onDestroy();
    }
    // Logs and passes the result through, so a handler can be a single return statement. A probe
    // named a that gets a key press adds "a:KeyDown".
    int Note(const char* what, int result)
    {
        log->push_back(name + ":" + what);
        return result;
    }
    int OnKeyDown(KeyboardEvent*) override { return Note("KeyDown", keyDown); }
    int OnKeyboardEvent(KeyboardEvent*) override { return Note("Keyboard", 0); }
    int OnMouseDown(MouseEvent*) override { return Note("MouseDown", 0); }
    int OnMouseMove(MouseEvent*) override { return Note("MouseMove", 0); }
    int OnMouseClicked(MouseEvent*) override
    {
        // Runs before the entry is written, so anything the callback logs comes ahead of
        // "Clicked". Note still uses members afterwards, so the callback must not delete this
        // probe.
        if (onClick)
            onClick();
        return Note("Clicked", clicked);
    }
    int OnMouseEvent(MouseEvent*) override { return Note("Mouse", mouse); }
    int OnMove(MessageEvent*) override { return Note("Move", 1); }
    int OnSize(MessageEvent*) override { return Note("Size", 1); }
    // Only the on phase is told apart; any other phase is logged as plain "Enable".
    int OnEnable(MessageEvent* e) override { return Note(e->Phase == UIEvent::ePhaseOn ? "Enable(on)" : "Enable", 1); }
    int OnMouseEnter(MessageEvent*) override { return Note("Enter", 1); }
    int OnMouseExit(MessageEvent*) override { return Note("Exit", 1); }
    int OnMouseCaptureReceived(MessageEvent*) override { return Note("CaptureReceived", 1); }
    int OnMouseCaptureLost(MessageEvent*) override { return Note("CaptureLost", 1); }
    int OnKeyboardFocusReceived(MessageEvent*) override { return Note("FocusReceived", 1); }
    int OnKeyboardFocusLost(MessageEvent*) override { return Note("FocusLost", 1); }
    int OnDNDEnter(MessageEvent*) override { return Note("DNDEnter", 1); }
    int OnValueChanged(MessageEvent*) override { return Note("ValueChanged", 1); }
    int OnMessageEvent(MessageEvent*) override { return Note("Message", 0); }
    void OnBecameModal() override { Note("BecameModal", 0); }

    Log* log;
    std::string name;
    // The answers given by OnKeyDown, OnMouseClicked and OnMouseEvent. Set one before the event is
    // dispatched to change what the handler returns.
    int keyDown = 0;
    int clicked = 0;
    int mouse = 0;
    std::function<void()> onClick;
    std::function<void()> onDestroy;
};

// Message handlers answer 1, so they do not fall back to OnMessageEvent.
// A pickable, enabled probe of a size at an offset, hit where no child is.
inline Probe* Place(Probe* p, int x, int y, int w, int h)
{
    // The widget is fully configured here but not attached; the same pointer comes back so that
    // the call can be nested in whatever adds it to a parent.
    p->SetCaptureMouseInput(true);
    p->SetSize(utlPoint(w, h));
    p->SetAnchorOffset(utlPoint(x, y));
    p->Enable(true);
    p->SetPickable(true);
    return p;
}

// Effects that only keep their textures, loaded by name: the UI's shared
// effects exist and textured draws can be read back from their items.
class RecordingEffect : public gfxUIEffectInstance {
public:
    explicit RecordingEffect(std::string name) : name(std::move(name)) {}
    const void* GetDeviceEffect() const override { return this; }
    // Returns null for a parameter that was never set, so a test can tell an untouched texture
    // from a set one, unless null itself was stored.
    effTextureImpl* GetTexture(const char* parameter) const override
    {
        auto it = textures.find(parameter);
        return it == textures.end() ? nullptr : it->second;
    }
    bool HasParameter(const char*) const override { return true; }
    int SetTexture(const char* parameter, effTextureImpl* texture) override
    {
        textures[parameter] = texture;
        return 0;
    }
    int SetVector(const char*, const float*) override { return 0; }
    // The copy has its own map: setting a texture on one instance later does not show in the
    // other. The caller receives a new object to own.
    gfxUIEffectInstance* Copy() const override { return new RecordingEffect(*this); }
    bool Equals(const gfxUIEffectInstance& other) const override
    {
        // The pointer form of the cast gives null for another effect class, which then compares as
        // unequal instead of throwing. Textures are compared by address, not by content.
        auto* o = dynamic_cast<const RecordingEffect*>(&other);
        return o && o->name == name && o->textures == textures;
    }
    int Begin() override { return 0; }
    int ApplyParameters() override { return 0; }
    void End() override {}

    std::string name;
    // Plain pointers without a reference, so a texture must still exist when a test reads it back
    // and uses it.
    std::map<std::string, effTextureImpl*> textures;
};

// Creating one installs it as the effect services for its lifetime. As a fixture member it exists
// before SetUp and outlasts TearDown.
class RecordingEffects : public gfxUIEffectServices {
public:
    RecordingEffects()
    {
        // Installing comes first so that the shared effects are loaded through this object's Load.
        Install(this);
        gfxUIWindow::InitializeSharedEffects();
    }
    ~RecordingEffects() override
    {
        // The reverse of construction: the shared effects are released while these services are
        // still installed.
        gfxUIWindow::ReleaseSharedEffects();
        Install(nullptr);
    }
    gfxUIEffectInstance* Load(const char* name) override
    {
        // Keeps repeated names and their order, so tests can count loads as well as look for one.
        loads.push_back(name);
        return new RecordingEffect(name);
    }
    int SetGlobalVector(const char*, const float*) override { return 0; }
    int SetGlobalInt(const char*, int) override { return 0; }
    std::vector<std::string> loads;
};

class UIManagerTest : public ::testing::Test {
protected:
    // Derived fixtures call this before using ui. A failed assertion here ends only this function,
    // but the test body is then skipped.
    void SetUp() override
    {
        ui = std::make_unique<UIManager>();
        ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
        ui->SetResolution(1280, 960);
        log.clear();
    }
    // Destroys the UI while the log still exists. Members go in reverse order of declaration, so
    // log would otherwise be gone before ui and its probes. An override must reset ui as well.
    void TearDown() override { ui.reset(); }
    Window* Root() const { return ui->GetRootWindow(); }
    UIEventRouter* Router() const { return ui->GetEventRouter(); }
    void Queue(UIEvent* e) { Router()->QueueEvent(e); }
    // Allocates an event with only code, position and button filled in; the other fields keep
    // their defaults. Nothing here deletes it.
    static MouseEvent* Mouse(int code, int x, int y, uint32_t button = MouseEvent::eButtonNone)
    {
        auto* m = new MouseEvent;
        m->EventCode = code;
        m->LocX = x;
        m->LocY = y;
        m->ButtonID = button;
        return m;
    }
    static KeyboardEvent* Key(int key, int code = KeyboardEvent::eKeyDown)
    {
        auto* k = new KeyboardEvent;
        k->KeyCode = key;
        k->EventCode = code;
        return k;
    }
    // Records what reaches the input mapper (its ".any" bindings).
    void RecordMapper()
    {
        // Both bindings log the same "mapper" entry, so the log shows that an event got this far
        // but not whether it came from mouse or keyboard.
        Router()->GetInputMapper()->AddMapping("default", "mouse.any", new Recorder(&log, "mapper", 0));
        Router()->GetInputMapper()->AddMapping("default", "keyboard.any", new Recorder(&log, "mapper", 0));
    }

    mvtest::ReportCapture reports;
    // Declared before ui, so the device exists before any UI is created and is destroyed after it.
    mvtest::EngineDevice device;
    mvtest::DataAssets assets;
    std::unique_ptr<UIManager> ui;
    Log log;
};

}  // namespace uitest
