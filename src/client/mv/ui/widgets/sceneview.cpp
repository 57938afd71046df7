#include "client/mv/ui/widgets/sceneview.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "ostrel2/core/corErrorHandler.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "ostrel2/math/matTransform.h"
#include <algorithm>

#include <tinyxml.h>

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
    if (end == text)
        return false;
    out = value;
    return true;
}

}  // namespace

SceneView::SceneView(const utlPoint& size, bool visible) : Widget(size, visible) { ResizeToParent(true); }

SceneView::~SceneView()
{
    if (gfxUIWindow* host = HostWindow(); host && host->GetView() == m_view)
        host->DetachView();
    delete m_view;
}

gfxUIWindow* SceneView::HostWindow() const
{
    Widget* parent = GetParent();
    Window* window = parent ? parent->GetWindow() : nullptr;
    return window ? window->GetEngineWindow() : nullptr;
}

int SceneView::Load(const TiXmlNode* node)
{
    if (Widget::Load(node) < 0)
        return Failed(__LINE__, "parent load failed");
    uint32_t clearColour = 0xFFFF00FFu;
    float fov = 1.0471976f, nearPlane = 0.1f, farPlane = 10000.0f;
    matTransform camera;
    gfxEnvironment* scene = nullptr;
    if (m_view) {
        clearColour = m_view->GetClearColour();
        fov = m_view->GetFieldOfView();
        nearPlane = m_view->GetNearPlane();
        farPlane = m_view->GetFarPlane();
        camera = m_view->GetCamera();
        scene = m_view->GetEnvironment();
    }
    for (const TiXmlNode* child = node ? node->FirstChild() : nullptr; child; child = child->NextSibling()) {
        const std::string name = child->Value();
        if (name == "clearColor") {
            if (ReadUIColor(child, clearColour) < 0)
                return Failed(__LINE__, "failed to load clear color");
        } else if (name == "fieldOfView") {
            ReadFloat(child, fov);
        } else if (name == "nearPlane") {
            ReadFloat(child, nearPlane);
        } else if (name == "farPlane") {
            ReadFloat(child, farPlane);
        }
    }
    gfxUIWindow* host = HostWindow();
    const bool attached = host && m_view && host->GetView() == m_view;
    if (attached)
        host->DetachView();
    delete m_view;
    m_view = new View(this);
    m_view->SetSize(GetSize().x, GetSize().y);
    m_view->SetEnvironment(scene);
    m_view->ClearBackground();
    m_view->SetClearColour(clearColour);
    m_view->SetFieldOfView(fov);
    m_view->SetNearPlane(nearPlane);
    m_view->SetFarPlane(farPlane);
    m_view->GetCamera() = camera;
    if (attached || (host && IsVisible()))
        host->AttachView(m_view);
    return 0;
}

void SceneView::SetParent(Widget* parent)
{
    if (m_view && IsVisible()) {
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
    if (gfxUIWindow* host = HostWindow(); host && m_view) {
        if (visible)
            host->AttachView(m_view);
        else if (host->GetView() == m_view)
            host->DetachView();
    }
    Widget::SetVisible(visible);
}

void SceneView::Render(Window*, RenderContext&) {}

PyObject* SceneView::CreatePyUIObject()
{
    return ::CreatePyUIObject("SceneView", static_cast<Widget*>(this), WidgetMethodChain(), nullptr, nullptr);
}

Widget* CreateSceneView() { return new SceneView(utlPoint(0, 0), true); }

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
        const matVector3 local((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        int pixel[2] = {0, 0};
        if (!m_view->WorldToScreen(matVector3::TransformCoord(local, world), pixel))
            continue;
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
