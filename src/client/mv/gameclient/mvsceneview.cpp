#include "client/mv/gameclient/mvsceneview.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/widgetmethods.h"

namespace Morvane {

MVSceneView::MVSceneView() : SceneView(utlPoint(0, 0), true) { ResizeToParent(true); }

MVSceneView::~MVSceneView()
{
    if (gfxView* view = GetView()) {
        gfxEnvironment* shown = view->GetEnvironment();
        if (m_environment && shown == m_environment)
            view->SetEnvironment(nullptr);
        // A scene that outlives the widget must not keep its view.
        if (auto* scene = dynamic_cast<WorldSceneManager*>(shown); scene && scene->GetView() == view)
            scene->SetView(nullptr);
    }
    if (m_environment) {
        m_environment->RemoveAllBodies();
        delete m_environment;
        m_environment = nullptr;
    }
}

void MVSceneView::RefreshScene()
{
    BodyContainerAABSP* container = m_environment ? m_environment->GetBodyContainer() : nullptr;
    if (container && !container->IsBSPConstructed())
        container->ConstructBSP(BodyContainerAABSP::BSP::ConstructionParams(), nullptr);
}

void MVSceneView::Render(Window* window, RenderContext& context)
{
    RefreshScene();
    SceneView::Render(window, context);
}

PyObject* MVSceneView::CreatePyUIObject()
{
    return ::CreatePyUIObject("MVSceneView", static_cast<Widget*>(this), WidgetMethodChain(), nullptr, nullptr);
}

Widget* CreateMVSceneView() { return new MVSceneView; }

}  // namespace Morvane
