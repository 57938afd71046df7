/*
 * Implements a composite that records its children into an engine window of its own and can be
 * driven by a Python script. Load runs the base load, then imports the script class, creates an
 * instance and calls its Init. Rendering is cached: a redraw request marks the window and its
 * enclosing windows dirty, and the next Render records the children again. The parent links of
 * widgets and engine windows are kept in step, with attachment put off until an enclosing window
 * exists. The script instance and callbacks are owned references, released by the destructor.
 */
#include "client/mv/ui/base/window.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/uimanager.h"
#include "lumarc/graphics/gfxStatsMonitor.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kSource[] = "src/client/mv/ui/base/window";

// Releases an owned reference and clears the caller's pointer, so a second call does nothing. Once
// the interpreter is gone the pointer is only cleared, since a decref could run Python code.
void Drop(PyObject*& object)
{
    if (object && Py_IsInitialized())
        Py_DECREF(object);
    object = nullptr;
}

}  // namespace

// Takes unscaled sizes and gives the engine base class scaled ones, so callers must not scale
// beforehand. Without a manager the size passes through unchanged.
void LumarcWindow::SetSize(int width, int height)
{
    UIManager* ui = UIManager::GetInstance();
    const utlPoint pixels = ui ? ui->ScaleSize(utlPoint(width, height)) : utlPoint(width, height);
    gfxUIWindow::SetSize(pixels.x, pixels.y);
}

// The engine window is created here and deleted in the destructor. It has no engine parent until
// SetParent or a later Render attaches it.
Window::Window(const utlPoint& position, const utlPoint& size, bool visible)
    : WidgetComposite(size, visible), m_engine(new LumarcWindow)
{
    SetAnchorOffset(position);
}

Window::~Window()
{
    // A root deleted by any path but the manager's UnInit (a script's delete,
    // say) must not stay the manager's root.
    if (UIManager* ui = UIManager::GetInstance())
        ui->ForgetRootWindow(this);
    // Children first while the engine window still exists for their lists.
    while (!GetChildren().empty()) {
        // The child is taken out before it is deleted, which also shortens the list so that the
        // loop ends.
        Widget* child = GetChildren().front();
        RemoveChild(child);
        delete child;
    }
    // While this is still a window: their lists are in its engine window.
    ReleaseDependents();
    if (m_engine) {
        // Both directions are unlinked before the delete, so neither the engine parent nor an
        // engine child keeps a pointer to the dead window.
        if (gfxUIWindow* parent = m_engine->GetParent())
            gfxUIWindow::RemoveChild(parent, m_engine);
        while (!m_engine->GetChildren().empty())
            gfxUIWindow::RemoveChild(m_engine, m_engine->GetChildren().back());
        m_drawLists.clear();
        delete m_engine;
        m_engine = nullptr;
    }
    Drop(m_updateCallback);
    Drop(m_resolutionCallback);
    Drop(m_scriptInstance);
}

namespace {

// Only a plain name reaches the import: dots or other text would name
// modules outside the package.
bool IsScriptName(const std::string& name)
{
    // Menu_2 passes, while 2Menu, a.b and an empty name do not. The casts matter because isalpha
    // and isalnum are undefined for negative values, which a plain char can hold.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// Returns -1 so that callers can report and fail in one statement; they pass their own __LINE__,
// so the report points at the step that failed.
int ScriptFailed(int line, const std::string& text)
{
    corReportErrorOrAbort(kSource, line, corLevelError, text.c_str());
    return -1;
}

}  // namespace

int Window::Load(const TiXmlNode* node)
{
    if (WidgetComposite::Load(node) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "parent load failed");
        return -1;
    }
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element)
        return 0;
    UIManager* ui = UIManager::GetInstance();
    const char* script = element->Attribute("script");
    // A window without a script attribute, or with no script package set, is complete at this
    // point and counts as loaded.
    if (!ui || ui->GetScriptPackage().empty() || !script)
        return 0;
    if (LoadScript(ui->GetScriptPackage(), script) < 0)
        return ScriptFailed(__LINE__, "LoadPythonScript failed");
    // Runs after LoadScript has set the instance's window attribute, so Init can already use it.
    // The return value is dropped; only an exception fails the load.
    PyObject* result = PyObject_CallMethod(m_scriptInstance, "Init", nullptr);
    if (!result) {
        PyErr_Print();
        return ScriptFailed(__LINE__, "Init() call on script failed");
    }
    Py_DECREF(result);
    return 0;
}

int Window::LoadScript(const std::string& package, const std::string& name)
{
    // Module and class share one name: package ui and script Menu import ui.Menu and create its
    // class Menu.
    const std::string module = package + "." + name;
    if (!IsScriptName(name) || !Py_IsInitialized())
        return ScriptFailed(__LINE__, "Failed to load script [" + module + "]");
    PyObject* imported = PyImport_ImportModule(module.c_str());
    if (!imported) {
        PyErr_Print();
        return ScriptFailed(__LINE__, "Failed to load script [" + module + "]");
    }
    PyObject* cls = PyObject_GetAttrString(imported, name.c_str());
    // The class has its own reference, so the module's can go before the null test and neither
    // path leaks it.
    Py_DECREF(imported);
    if (!cls) {
        PyErr_Print();
        return ScriptFailed(__LINE__, "Failed to find the [" + name + "] class in script [" + module + "]");
    }
    PyObject* instance = PyObject_CallNoArgs(cls);
    Py_DECREF(cls);
    if (!instance) {
        PyErr_Print();
        return ScriptFailed(__LINE__, "Failed to create class [" + name + "] from script [" + module + "]");
    }
    // The old instance goes only once a new one exists, so failures up to here keep the previous
    // script. From here on the member owns the instance, even if setting the attribute fails.
    Drop(m_scriptInstance);
    m_scriptInstance = instance;
    PyObject* self = GetPyUIObject();
    if (!self || PyObject_SetAttrString(instance, "window", self) != 0) {
        // PyErr_Print may be called only with an error set, and a null script object need not have
        // set one.
        if (PyErr_Occurred())
            PyErr_Print();
        return ScriptFailed(__LINE__, "Failed to insert 'window' attribute from script [" + name + "]");
    }
    return 0;
}

PyObject* Window::CreatePyUIObject()
{
    // The cast fixes the type PyWidgetPointer will cast back to. The leading :: selects the free
    // function, which this member would otherwise hide.
    return ::CreatePyUIObject("Window", static_cast<Widget*>(this), WindowMethodChain(),
                              new PyAttributeFunctor<Window>(this, &Window::GetAttribute), nullptr);
}

void Window::SetUpdateCallback(PyObject* callable)
{
    // The new reference is taken before the old one is dropped, so setting the same callable again
    // can't free it in between.
    Py_XINCREF(callable);
    Drop(m_updateCallback);
    m_updateCallback = callable;
    // Keeps membership in step with the callback: a null callable leaves the window out of the
    // set.
    UpdateSet().erase(this);
    if (m_updateCallback)
        UpdateSet().insert(this);
}

void Window::SetResolutionCallback(PyObject* callable)
{
    Py_XINCREF(callable);
    Drop(m_resolutionCallback);
    m_resolutionCallback = callable;
}

void Window::SetParent(Widget* parent)
{
    // Detaches only if the engine window really hangs under the old enclosing window, since its
    // attachment may still be pending.
    if (Widget* old = GetParent())
        if (Window* w = old->GetWindow(); w && m_engine && m_engine->GetParent() == w->GetEngineWindow())
            gfxUIWindow::RemoveChild(w->GetEngineWindow(), m_engine);
    if (parent) {
        Window* w = parent->GetWindow();
        if (w && m_engine) {
            gfxUIWindow::SetParent(m_engine, w->GetEngineWindow());
            m_needsAttaching = false;
        } else {
            // The parent is not inside a window yet, so Render attaches the engine window once
            // there is an enclosing one.
            m_needsAttaching = true;
        }
    } else {
        m_needsAttaching = false;
    }
    // The widget base's steps, with the lists freed in the windows involved.
    Widget::SetParent(parent);
}

// The engine window holds this window's lists and hides its subtree with
// it, so nothing inside needs rebuilding when only the window's own
// visibility changes.
void Window::SetVisible(bool visible)
{
    // Without this, a repeated SetVisible(true) would restart the animations.
    if (visible == IsVisible())
        return;
    SetVisibleFlag(visible);
    OnVisibilityChanged(this, visible);
    UpdateEngineVisibility();
    if (visible && GetAutoRestartAnims()) {
        RestartDefaultWidgetAnim(true);
        RestartDefaultBitmapAnim(true);
    }
}

// Recurses through the enclosing windows and stops marking at the first hidden one. The engine
// visibility is refreshed in either case.
void Window::RequestRedraw()
{
    if (IsVisible()) {
        m_dirty = true;
        FreeDrawLists();
        if (Widget* parent = GetParent())
            if (Window* w = parent->GetWindow())
                w->RequestRedraw();
    }
    UpdateEngineVisibility();
}

void Window::UpdateEngineVisibility()
{
    if (!m_engine)
        return;
    // The engine window is shown only if this window and all its ancestors are visible, so a
    // hidden composite between two windows hides the inner one too.
    bool shown = true;
    for (Widget* w = this; w; w = w->GetParent())
        if (!w->IsVisible()) {
            shown = false;
            break;
        }
    if (shown != m_engine->IsVisible())
        m_engine->SetVisible(shown);
}

void Window::SetStatsOverlay(bool on)
{
    m_statsOverlay = on;
    Widget::Invalidate(false);
}

void Window::Render(Window*, RenderContext& context)
{
    if (!m_engine)
        return;
    UIManager* ui = UIManager::GetInstance();
    const int32_t d = context.depth;
    m_engine->SetDepthBase(d);
    // A clean window skips the recording and keeps its lists. The overlay forces a rebuild each
    // time, because its counters change.
    if ((m_dirty || m_statsOverlay) && ui) {
        Widget* parent = GetParent();
        Window* enclosing = parent ? parent->GetWindow() : nullptr;
        if (m_needsAttaching && enclosing) {
            gfxUIWindow::SetParent(m_engine, enclosing->GetEngineWindow());
            m_needsAttaching = false;
        }
        const utlRect r = GetScreenRect();
        utlPoint position(0, 0);
        if (parent && enclosing) {
            const utlRect er = enclosing->GetScreenRect();
            // The engine position is relative to the enclosing window: left edges of 150 and 100
            // give 50. Without an enclosing window it stays (0, 0).
            position = utlPoint(r.left - er.left, r.top - er.top);
        }
        ui->SetWindowPosition(position, m_engine);
        m_engine->SetSize(r.right - r.left, r.bottom - r.top);
        FreeDrawLists();
        if (m_engine->BeginList(false) != 0)
            corReportErrorOrAbort(kSource, __LINE__, corLevelError, "LumarcWindow::BeginList() failed");
        // Children count depth from 1 inside this window; the caller's depth was set as the engine
        // window's base.
        RenderContext inner(context.x, context.y, 1, context.tint);
        RenderChildren(this, inner);
        DrawStats(inner);
        if (m_engine->EndList() != 0)
            corReportErrorOrAbort(kSource, __LINE__, corLevelError, "LumarcWindow::EndList() failed");
        m_dirty = false;
        ++m_builds;
    }
    // Done for cached windows too, so what follows starts beyond this window's depths: a base of
    // 10 and a maximum of 5 give 15.
    context.depth = d + m_engine->GetMaxDepth();
}

// The overlay draws with the UI font "Default"; without it, nothing.
void Window::DrawStats(RenderContext& context)
{
    UIManager* ui = UIManager::GetInstance();
    if (!m_statsOverlay || !m_engine || !ui)
        return;
    const gfxFont* font = ui->GetFont("Default");
    if (!font)
        return;
    const gfxStatsMonitor* monitor = gfxStatsMonitor::GetInstance();
    auto total = [monitor](int counter) { return monitor ? monitor->GetCounter(gfxStatsMonitor::kGroups, counter) : 0; };
    const struct {
        const char* format;
        int counter;
    } lines[] = {
        {"Triangles %d", gfxStatsMonitor::eTriangles},
        {"Draw Calls %d", gfxStatsMonitor::eDrawCalls},
        {"Texture Changes %d", gfxStatsMonitor::eTextureChanges},
        {"Texture Working Set [MB] %d", gfxStatsMonitor::eTextureWorkingSetMB},
    };
    int32_t y = 2;
    for (const auto& line : lines) {
        char text[64];
        // The longest label takes 25 characters and an int at most 11, so 64 bytes suffice.
        std::snprintf(text, sizeof text, line.format, int(total(line.counter)));
        const std::u16string wide(text, text + std::strlen(text));
        DrawText(utlPoint(context.x + 2, context.y + y), *font, wide, -1, nullptr, 0.0f, 0xFF00FF00u,
                 gfxUIWindow::GetDefaultEffect());
        // The lines start 2, 18, 34 and 50 below the window's top.
        y += 16;
    }
}

void Window::Relayout()
{
    // The script runs before the base layout, which therefore sees any changes it makes. An
    // exception is printed and does not stop the layout.
    if (m_resolutionCallback) {
        PyObject* result = PyObject_CallNoArgs(m_resolutionCallback);
        if (result)
            Py_DECREF(result);
        else
            PyErr_Print();
    }
    WidgetComposite::Relayout();
}

void Window::Update(uint32_t elapsedMilliseconds)
{
    if (!m_updateCallback)
        return;
    // The parentheses in the format build a one-element argument tuple. A failing callback is
    // printed and stays registered.
    PyObject* result = PyObject_CallFunction(m_updateCallback, "(I)", unsigned(elapsedMilliseconds));
    if (result)
        Py_DECREF(result);
    else
        PyErr_Print();
}

void Window::MakeTopmost()
{
    Window* w = this;
    while (w) {
        // Attaches the engine window again to the parent it already has, and the loop repeats this
        // for each enclosing window up to the root.
        if (gfxUIWindow* parent = w->m_engine ? w->m_engine->GetParent() : nullptr)
            gfxUIWindow::SetParent(w->m_engine, parent);
        Widget* parent = w->GetParent();
        if (!parent)
            break;
        // The qualified calls bypass Window::SetParent, which would detach the engine window that
        // was just attached again.
        w->Widget::SetParent(nullptr);
        w->Widget::SetParent(parent);
        w = parent->GetWindow();
    }
}
