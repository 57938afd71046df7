#pragma once
// The composite that owns an engine drawing window: the widgets inside draw
// into its lists, and it rebuilds them only when something inside changed.
// Windows nest; their engine windows follow the widget tree's order.
#include "client/mv/ui/base/widgetcomposite.h"
#include "lumarc/graphics/gfxUIWindow.h"

// The engine window of a UI window: sizes are given in UI units.
class LumarcWindow : public gfxUIWindow {
public:
    // In UI units; the window holds pixels.
    void SetSize(int width, int height) override;
};

class Window : public WidgetComposite {
public:
    Window(const utlPoint& position, const utlPoint& size, bool visible);
    ~Window() override;

    int Load(const TiXmlNode* node) override;
    void SetParent(Widget* parent) override;
    // Shows or hides the engine window with everything in it; the lists stay.
    void SetVisible(bool visible) override;
    Window* GetWindow() override { return this; }
    void Render(Window* enclosing, RenderContext& context) override;
    void Relayout() override;
    void Update(uint32_t elapsedMilliseconds) override;

    PyObject* CreatePyUIObject() override;

    virtual PyObject* GetAttribute(const char* name) { return WidgetComposite::GetAttribute(name); }
    virtual void DrawStats(RenderContext& context);
    // The module is the package, a dot and the name; its class of that name
    // is instantiated and given the attribute "window". 0 or -1.
    virtual int LoadScript(const std::string& package, const std::string& name);

    PyObject* GetScriptInstance() const { return m_scriptInstance; }
    // Each holds one reference; the window joins the update set again.
    void SetUpdateCallback(PyObject* callable);
    void SetResolutionCallback(PyObject* callable);

    // From Invalidate of a widget inside: rebuild at the next render.
    void RequestRedraw();
    void SetStatsOverlay(bool on);
    bool GetStatsOverlay() const { return m_statsOverlay; }
    // Brings this window and every window enclosing it in front of their siblings.
    void MakeTopmost();

    LumarcWindow* GetEngineWindow() const { return m_engine; }
    bool IsDirty() const { return m_dirty; }
    // How often its lists were rebuilt (for the statistics and tests).
    int GetBuildCount() const { return m_builds; }
    bool NeedsAttaching() const { return m_needsAttaching; }

private:
    void UpdateEngineVisibility();

    LumarcWindow* m_engine;
    bool m_needsAttaching = false;
    bool m_statsOverlay = false;
    bool m_dirty = true;
    int m_builds = 0;
    PyObject* m_scriptInstance = nullptr;
    PyObject* m_updateCallback = nullptr;
    PyObject* m_resolutionCallback = nullptr;
};
