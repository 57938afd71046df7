/*
 * Shows a 3D view inside a widget, in one of two ways. A buffered view renders to a texture that
 * Render draws into the widget's rectangle; a direct view is attached to the engine window of the
 * parent's window, and Render does nothing for it. Load builds the view from XML, so m_view can be
 * null until then. Another widget may take over an engine window's view, so a detach here first
 * checks that the view held is this one. The script functions at the end adjust the camera,
 * projection, clear colour and render timing.
 */
#include "client/mv/ui/widgets/sceneview.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

const char kSource[] = "sceneview";

int Failed(int line, const char* text)
{
    corReportErrorOrAbort(kSource, line, corLevelError, text);
    return -1;
}

// A decimal float child's text; false when missing or not a number.
bool ReadFloat(const TiXmlNode* node, float& out)
{
    const char* text = UIChildText(node);
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // Only the start has to be a number: 1.5m gives 1.5. On failure out is untouched, and Load
    // relies on that to keep its earlier values.
    if (end == text)
        return false;
    out = value;
    return true;
}

}  // namespace

SceneView::SceneView(const utlPoint& size, bool visible) : Widget(size, visible) { ResizeToParent(true); }

SceneView::~SceneView()
{
    // Detaching comes before the delete, or the window would keep a pointer to a freed view. The
    // comparison spares a view that another widget has put there since.
    if (gfxUIWindow* host = HostWindow(); host && host->GetView() == m_view)
        host->DetachView();
    delete m_view;
}

gfxUIWindow* SceneView::HostWindow() const
{
    // The window is found through the parent, so a widget without a parent, or whose parent is in
    // no window, has no host.
    Widget* parent = GetParent();
    Window* window = parent ? parent->GetWindow() : nullptr;
    return window ? window->GetEngineWindow() : nullptr;
}

gfxBufferedView* SceneView::GetBufferedView() const
{
    // The cast is valid only while m_buffered matches the type behind m_view; Load sets the two
    // together.
    return m_buffered ? static_cast<gfxBufferedView*>(m_view) : nullptr;
}

int SceneView::Load(const TiXmlNode* node)
{
    if (Widget::Load(node) < 0)
        return Failed(90, "parent load failed");
    bool buffered = m_buffered;
    uint32_t clearColour = 0xFFFF00FFu;
    float fov = 1.0471976f, nearPlane = 0.1f, farPlane = 10000.0f;
    matTransform camera;
    gfxEnvironment* scene = nullptr;
    // On a later load the old view's settings and scene are carried over, so XML naming only
    // nearPlane leaves the camera and colour as they were. Anything not copied here starts at the
    // new view's own defaults.
    if (m_view) {
        clearColour = m_view->GetClearColour();
        fov = m_view->GetFieldOfView();
        nearPlane = m_view->GetNearPlane();
        farPlane = m_view->GetFarPlane();
        camera = m_view->GetCamera();
        scene = m_view->GetEnvironment();
    }
    // The values are gathered in locals first, so a bad colour, orientation or position returns -1
    // with the old view still in place. A bad number for a plane or the field of view is skipped
    // instead.
    for (const TiXmlNode* child = node ? node->FirstChild() : nullptr; child; child = child->NextSibling()) {
        const std::string name = child->Value();
        if (name == "buffered") {
            int32_t value = 0;
            if (UIParseInt(UIChildText(child), value))
                buffered = value != 0;
        } else if (name == "clearColor") {
            if (ReadUIColor(child, clearColour) < 0)
                return Failed(130, "failed to load clear color");
        } else if (name == "fieldOfView") {
            ReadFloat(child, fov);
        } else if (name == "nearPlane") {
            ReadFloat(child, nearPlane);
        } else if (name == "farPlane") {
            ReadFloat(child, farPlane);
        } else if (name == "cameraOrientation") {
            float angles[3];
            if (ReadUIAngles(child, angles) < 0)
                return Failed(164, "failed to load camera orientation");
            camera.SetYawPitchRoll(angles[0], angles[1], angles[2]);
        } else if (name == "cameraPosition") {
            float p[3];
            if (ReadUIVector3(child, p) < 0)
                return Failed(172, "failed to load camera position");
            camera.SetPosition(matVector3(p[0], p[1], p[2]));
        }
    }
    gfxUIWindow* host = HostWindow();
    const bool attached = host && m_view && host->GetView() == m_view;
    if (attached)
        host->DetachView();
    delete m_view;
    m_buffered = buffered;
    if (buffered)
        m_view = new gfxBufferedView(true);
    else
        m_view = new View(this);
    m_view->SetSize(GetSize().x, GetSize().y);
    m_view->SetEnvironment(scene);
    m_view->ClearBackground();
    m_view->SetClearColour(clearColour);
    m_view->SetFieldOfView(fov);
    m_view->SetNearPlane(nearPlane);
    m_view->SetFarPlane(farPlane);
    m_view->GetCamera() = camera;
    // A direct view draws into the UI's target at its window's place.
    if (!buffered)
        m_view->SetRenderFlags(gfxView::kClearDepth | gfxView::kClearColour | gfxView::kKeepTargets);
    // A buffered view follows the widget's visibility by being enabled or not; a direct one is
    // attached if the old view was, or if the widget is visible.
    if (buffered)
        static_cast<gfxBufferedView*>(m_view)->SetEnabled(IsVisible());
    else if (host && (attached || IsVisible()))
        host->AttachView(m_view);
    Invalidate(false);
    return 0;
}

// Only a direct view is a window's 3D view: a buffered one renders in the
// automatic pass and is drawn as a texture, and handing it to the window
// would take the window's view from whoever showed it there.
void SceneView::SetParent(Widget* parent)
{
    // This runs before Widget::SetParent because HostWindow reads the current parent, which must
    // still be the old one. A hidden widget's view is not attached to the new window; SetVisible
    // does that when the widget is shown.
    if (m_view && !m_buffered && IsVisible()) {
        if (gfxUIWindow* old = HostWindow(); old && old->GetView() == m_view)
            old->DetachView();
        Window* window = parent ? parent->GetWindow() : nullptr;
        if (gfxUIWindow* next = window ? window->GetEngineWindow() : nullptr)
            next->AttachView(m_view);
    }
    Widget::SetParent(parent);
}

void SceneView::SetVisible(bool visible)
{
    // Showing a direct view puts it on the window in place of whatever was there; hiding detaches
    // it only if it is still the one held, so hiding this widget cannot remove another's view.
    if (gfxBufferedView* buffered = GetBufferedView()) {
        buffered->SetEnabled(visible);
        buffered->SetCurrentInterval(0);
    } else if (gfxUIWindow* host = HostWindow(); host && m_view) {
        if (visible)
            host->AttachView(m_view);
        else if (host->GetView() == m_view)
            host->DetachView();
    }
    Widget::SetVisible(visible);
}

void SceneView::SetSize(const utlPoint& size)
{
    Widget::SetSize(size);
    if (gfxBufferedView* buffered = GetBufferedView())
        buffered->SetSize(GetSize().x, GetSize().y);
}

void SceneView::Render(Window* window, RenderContext& context)
{
    gfxBufferedView* buffered = GetBufferedView();
    if (!buffered || !IsVisible())
        return;
    if (!NeedsRedraw()) {
        TouchDrawItems();
        return;
    }
    DrawView(DrawRectFor(window, context), buffered, UIColorProduct(GetDrawColor(), context.tint), GetEffect());
    SetNeedsRedraw(false);
}

PyObject* SceneView::CreatePyUIObject()
{
    return ::CreatePyUIObject("SceneView", static_cast<Widget*>(this), SceneViewMethodChain(), nullptr, nullptr);
}

// Starts at zero size and leaves the sizing to the ResizeToParent request in the constructor. The
// view itself comes with Load.
Widget* CreateSceneView() { return new SceneView(utlPoint(0, 0), true); }

// Gives the smallest upright rectangle, as left, top, right, bottom, around the projected corners
// of the body's bounds. Corners that WorldToScreen rejects are left out, so a partly projected
// body gets a rectangle around the rest. With none left the result is false and the rectangle all
// zero.
bool SceneView::GetBodyScreenRect(gfxBodyBase* body, int rect[4]) const
{
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    if (!m_view || !body)
        return false;
    const phyBoundingBox& box = body->GetBounds();
    const matVector3& lo = box.GetMin();
    const matVector3& hi = box.GetMax();
    const matMatrix4x4& world = body->GetTransform().GetMatrix();
    bool any = false;
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 of the corner number choose high or low x, y and z: corner 5 is high x,
        // low y, high z.
        const matVector3 local((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        int pixel[2] = {0, 0};
        if (!m_view->WorldToScreen(matVector3::TransformCoord(local, world), pixel))
            continue;
        // The first accepted corner seeds both ends; starting from the zeros would stretch the
        // rectangle to the origin. Corners at (10, 40) and (30, 20) give 10, 20, 30, 40.
        if (!any) {
            rect[0] = rect[2] = pixel[0];
            rect[1] = rect[3] = pixel[1];
            any = true;
            continue;
        }
        rect[0] = std::min(rect[0], pixel[0]);
        rect[1] = std::min(rect[1], pixel[1]);
        rect[2] = std::max(rect[2], pixel[0]);
        rect[3] = std::max(rect[3], pixel[1]);
    }
    return any;
}

namespace {

// The view of the scene view behind a script object: null with TypeError
// for another object, and null without an error before the widget's Load.
gfxView* ViewOf(PyObject* self, bool& failed)
{
    SceneView* widget = PyWidgetSelf<SceneView>(self);
    // Tells the two nulls apart: callers return the pending error when failed is set, and
    // otherwise treat a missing view as nothing to do.
    failed = widget == nullptr;
    return widget ? widget->GetView() : nullptr;
}

PyObject* PySetCameraPos(PyObject* self, PyObject* args)
{
    float x = 0, y = 0, z = 0;
    if (!PyArg_ParseTuple(args, "(fff):SetCameraPos", &x, &y, &z))
        return nullptr;
    bool failed = false;
    gfxView* view = ViewOf(self, failed);
    if (failed)
        return nullptr;
    // Before Load the position is dropped and the script still gets None, so a script has to set
    // the camera after loading.
    if (view)
        view->GetCamera().SetPosition(matVector3(x, y, z));
    Py_RETURN_NONE;
}

PyObject* PyGetCameraDir(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetCameraDir"))
        return nullptr;
    bool failed = false;
    gfxView* view = ViewOf(self, failed);
    if (failed)
        return nullptr;
    if (!view)
        Py_RETURN_NONE;
    // The rotation alone, whatever the camera's scale and position.
    matTransform rotation;
    rotation.SetOrientation(view->GetCamera().GetOrientation());
    float yaw = 0, pitch = 0, roll = 0;
    matMatrixToYawPitchRoll(rotation.GetMatrix(), yaw, pitch, roll);
    return Py_BuildValue("(fff)", yaw, pitch, roll);
}

PyObject* PySetOrthogonal(PyObject* self, PyObject* args)
{
    unsigned char on = 0;
    if (!PyArg_ParseTuple(args, "b:SetOrthogonal", &on))
        return nullptr;
    bool failed = false;
    gfxView* view = ViewOf(self, failed);
    if (failed)
        return nullptr;
    if (view)
        view->SetProjectionType(on ? gfxView::kOrthographic : gfxView::kPerspective);
    Py_RETURN_NONE;
}

PyObject* PySetClearColor(PyObject* self, PyObject* args)
{
    int r = 0, g = 0, b = 0, a = 0;
    if (!PyArg_ParseTuple(args, "(iiii):SetClearColor", &r, &g, &b, &a))
        return nullptr;
    bool failed = false;
    gfxView* view = ViewOf(self, failed);
    if (failed)
        return nullptr;
    if (view) {
        // Script order is red, green, blue, alpha, while the view takes alpha in the top byte:
        // (255, 128, 0, 255) becomes 0xFFFF8000. Masking wraps rather than clamps, so 256 counts
        // as 0.
        view->SetClearColour((uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) |
                             uint32_t(b & 0xFF));
        view->ClearBackground();
    }
    Py_RETURN_NONE;
}

// The buffered view behind a script object, or null (a direct view, none yet).
gfxBufferedView* BufferedOf(gfxView* view)
{
    return view && view->GetTypeTag() == gfxBufferedView::kTypeTag ? static_cast<gfxBufferedView*>(view) : nullptr;
}

PyObject* PyRenderStaticImage(PyObject* self, PyObject* args)
{
    int on = 0;
    if (!PyArg_ParseTuple(args, "i:pyRenderStaticImage", &on))
        return nullptr;
    bool failed = false;
    gfxView* view = ViewOf(self, failed);
    if (failed)
        return nullptr;
    // -1 as unsigned: rendered once, then never again.
    if (gfxBufferedView* buffered = BufferedOf(view))
        buffered->SetRenderInterval(on ? 0xFFFFFFFFu : 1000u);
    Py_RETURN_NONE;
}

PyObject* PyEnableStaticRender(PyObject* self, PyObject* args)
{
    int on = 0;
    if (!PyArg_ParseTuple(args, "i:EnableStaticRender", &on))
        return nullptr;
    bool failed = false;
    gfxView* view = ViewOf(self, failed);
    if (failed)
        return nullptr;
    // The engine's list of such views is the automatic pass.
    if (gfxBufferedView* buffered = BufferedOf(view))
        buffered->SetAutoRender(on != 0);
    Py_RETURN_NONE;
}

PyMethodDef g_sceneViewMethods[] = {
    {"SetCameraPos", PySetCameraPos, METH_VARARGS, nullptr},
    {"GetCameraDir", PyGetCameraDir, METH_VARARGS, nullptr},
    {"SetOrthogonal", PySetOrthogonal, METH_VARARGS, nullptr},
    {"SetClearColor", PySetClearColor, METH_VARARGS, nullptr},
    {"RenderStaticImage", PyRenderStaticImage, METH_VARARGS, nullptr},
    {"EnableStaticRender", PyEnableStaticRender, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const PyUIMethodChain* SceneViewMethodChain()
{
    // A static local keeps the chain's address valid after the call returns; the second entry
    // links on the methods WidgetMethodChain() supplies.
    static const PyUIMethodChain chain{g_sceneViewMethods, WidgetMethodChain()};
    return &chain;
}
