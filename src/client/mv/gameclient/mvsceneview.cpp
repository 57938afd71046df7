/*
 * Shows bodies in a widget with a small scene of its own, apart from the game world, and exposes
 * that to Python. SetupSceneView has to come first: it makes the scene and its lights and links
 * scene and view, and the calls that add bodies report an error without it. The scene holds one
 * previewed body, which belongs to someone else, and bodies loaded by mesh name, which the widget
 * destroys itself. The Python functions at the end parse their arguments and pass them on to the
 * widget's methods.
 */
#include "client/mv/gameclient/mvsceneview.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>

#include <algorithm>
#include <utility>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/mvsceneview";

void Report(const char* function, const char* text, int line)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, text, kSource, line);
}

// Such a colour adds no light, so SetupSceneView leaves its light out. The Python call passes an
// alpha of 1 for each colour, so there black alone decides.
bool IsOpaqueBlack(const matColor& c) { return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f && c.a == 1.0f; }

// A light of the kind made by the master with its properties set through a
// binder that goes again; the light stays the master's.
template <class Set>
void MakeLight(LightMaster* master, uint32_t tag, Set set)
{
    LightProperties* binder = CreateLightWithProperties(tag, master);
    if (!binder)
        return;
    set(*binder);
    DeleteLightProperties(binder);
}

}  // namespace

MVSceneView::MVSceneView() : SceneView(utlPoint(0, 0), true) { ResizeToParent(true); }

MVSceneView::~MVSceneView()
{
    // The view is detached before the scene is deleted, or it would keep a pointer to a dead
    // environment. The view may also show a scene that is not this widget's; that one only loses
    // its link back.
    if (gfxView* view = GetView()) {
        gfxEnvironment* shown = view->GetEnvironment();
        if (m_environment && shown == m_environment)
            view->SetEnvironment(nullptr);
        // A scene that outlives the widget must not keep its view.
        if (auto* scene = dynamic_cast<WorldSceneManager*>(shown); scene && scene->GetView() == view)
            scene->SetView(nullptr);
    }
    if (m_environment) {
        // Bodies leave the scene while it still exists. The added ones are destroyed further down;
        // the previewed one is only taken out.
        m_environment->RemoveAllBodies();
        delete m_environment;
        m_environment = nullptr;
    }
    for (SceneBody* body : m_addedBodies)
        body->Destroy();
}

// Builds the container's BSP only when it is missing or out of date, so calling it on every render
// costs little while nothing changes. Without a scene it does nothing.
void MVSceneView::RefreshScene()
{
    BodyContainerAABSP* container = m_environment ? m_environment->GetBodyContainer() : nullptr;
    if (container && (!container->IsBSPConstructed() || container->GetBSP().IsBSPOutOfDate()))
        container->ConstructBSP(BodyContainerAABSP::BSP::ConstructionParams(), nullptr);
}

void MVSceneView::Render(Window* window, RenderContext& context)
{
    RefreshScene();
    SceneView::Render(window, context);
}

// May be called again to change the lighting: the scene is made once and keeps its bodies, while
// the lights are replaced each time.
void MVSceneView::SetupSceneView(const matVector3& dir1, const matColor& colour1, const matVector3& dir2,
                                 const matColor& colour2, const matColor& colourTop, const matColor& colourBottom)
{
    static const char kFunction[] = "Morvane::MVSceneView::SetupSceneView";
    gfxView* view = GetView();
    if (!view)
        return;
    // Before the first setup both sides are null and the test passes. A view already showing some
    // other environment is refused, so the world's display is not taken over.
    if (view->GetEnvironment() != m_environment) {
        Report(kFunction, "Tried to setup a sceneview used for world display as a preview window", __LINE__);
        return;
    }
    if (!m_environment) {
        m_environment = new WorldSceneManager;
        m_environment->Initialize();
        m_environment->SetViewDistanceLimiting(false);
    }
    LightMaster* master = m_environment->GetLightMaster();
    if (!master) {
        Report(kFunction, "Failed to assign light to MVSceneView for Previewing", __LINE__);
        return;
    }
    // Without this, each new setup would add its lights to the earlier ones.
    master->DestroyAllLights();
    const matVector3 zero(0, 0, 0);
    const std::pair<matVector3, matColor> directional[] = {{dir1, colour1}, {dir2, colour2}};
    for (const std::pair<matVector3, matColor>& one : directional) {
        // A zero vector has no direction to normalise, and a black light adds nothing.
        if (one.first == zero || IsOpaqueBlack(one.second))
            continue;
        MakeLight(master, LightImplDirectional::kTag, [&one](LightProperties& light) {
            matVector3 unit = one.first;
            light.SetProperty("Color", one.second);
            light.SetProperty("Direction", unit.Normalize());
        });
    }
    // One colour other than black is enough; both are then set, as a single light carries the
    // pair.
    if (!IsOpaqueBlack(colourTop) || !IsOpaqueBlack(colourBottom))
        MakeLight(master, LightImplHemispheric::kTag, [&](LightProperties& light) {
            light.SetProperty("ColorTop", colourTop);
            light.SetProperty("ColorBottom", colourBottom);
        });
    // Scene and view point at each other from here on; the destructor undoes both links.
    view->SetEnvironment(m_environment);
    m_environment->SetView(view);
}

// Replaces the previewed body, or just removes it when given null. The caller keeps ownership, so
// a body must be cleared from here before it is destroyed.
void MVSceneView::SetPreviewBody(SceneBody* body)
{
    static const char kFunction[] = "Morvane::MVSceneView::SetPreviewBody";
    if (!m_environment) {
        Report(kFunction, "MVSceneView doesn't have a valid environment", __LINE__);
        return;
    }
    // Another scene's partition data would be overwritten, and that scene's
    // later removal would work on this one's.
    if (body && body != m_previewBody && body->GetWorld() && body->GetWorld() != m_environment) {
        Report(kFunction, "MVSceneView can't preview a body shown in another world", __LINE__);
        return;
    }
    // The old body goes before the new one is added. The same body passed again is taken out and
    // put back, so it is never in the scene twice.
    if (m_previewBody)
        m_environment->RemoveBody(m_previewBody);
    if (body) {
        m_environment->AddBody(body);
        RefreshScene();
        if (AnimationBlender* blender = body->GetAnimationBlender(true)) {
            // The current pose at once, not at the next frame's update.
            blender->SetForceUpdate(true);
            blender->UpdateFrame();
            // Forcing was needed for this one update only; later frames update as usual.
            blender->SetForceUpdate(false);
        }
    }
    m_previewBody = body;
}

// Loads a mesh by name and shows it beside whatever is there already. Repeated names give separate
// bodies, and they stay until ClearBodies or the widget's end.
void MVSceneView::AddBody(const char* meshName)
{
    static const char kFunction[] = "Morvane::MVSceneView::AddBody";
    if (!m_environment) {
        Report(kFunction, "MVSceneView doesn't have a valid environment", __LINE__);
        return;
    }
    auto* body = new gfxBody;
    gfxBodyContext context(false, false);
    // The name is tested first, so a null or empty one never reaches assId. On failure the gfxBody
    // has no other owner yet and is deleted here.
    if (!meshName || !*meshName || body->BindAsset(&context, assId(meshName)) < 0) {
        delete body;
        Report(kFunction, "Unable to load given meshName into SceneView", __LINE__);
        return;
    }
    auto* scene = new SceneBody;
    scene->Acquire();
    scene->SetGfxBody(body);
    // Recorded so that ClearBodies and the destructor can call Destroy on it; taking it out of the
    // scene does not do that.
    m_addedBodies.push_back(scene);
    m_environment->AddBody(scene);
    RefreshScene();
}

// Removes the bodies loaded by AddBody but keeps the preview.
void MVSceneView::ClearBodies()
{
    if (!m_environment)
        return;
    // The previewed body is taken out by itself before the scene is emptied and added again
    // afterwards, so it survives the clearing.
    if (m_previewBody)
        m_environment->RemoveBody(m_previewBody);
    m_environment->RemoveAllBodies();
    // Destroyed only after the scene has let go of them, so it never holds a destroyed body.
    for (SceneBody* body : m_addedBodies)
        body->Destroy();
    m_addedBodies.clear();
    if (m_previewBody)
        m_environment->AddBody(m_previewBody);
    RefreshScene();
}

// Frames the previewed body's head in an orthographic view. The offset is added to the head's
// position; where no head point or bone transform is found, the camera stays where it is and only
// the projection changes.
void MVSceneView::UpdateCameraToHead(const matVector3& offset)
{
    gfxView* view = GetView();
    if (!m_previewBody || !view)
        return;
    gfxBody* body = m_previewBody->GetGfxBody();
    MV_CHECK_TEXT("MV_REQUIRE", body != nullptr, "pGfxBody");
    if (!body)
        return;
    matVector3 position = view->GetCamera().GetPosition();
    const phyCPDefinitionImpl* head =
        ConnectionPointUtil::FindConnectionPoint(&body->GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT,
                                                 ConnectionPointUtil::CPUSAGE_SOCKET, ConnectionPointUtil::CPNAME_HEAD);
    if (head) {
        // The bone transforms are brought up to date first, or the head would be read from an
        // earlier pose.
        body->GetSkeleton().UpdateBoneTransforms();
        matTransform bone;
        // The connection point is given relative to its bone, so the bone's transform has to be
        // applied to it.
        if (body->GetBoneTransform(head->m_boneIndex, bone) >= 0)
            position = bone.TransformPoint(head->m_position) + offset;
    }
    // Half the visible width, growing with the body's x scale so that a larger body fills the same
    // share. At scale 1 the view spans 0.25 units; in a 400 by 200 widget a is 0.5 and the height
    // spans 0.125.
    const float w = 0.125f * body->GetTransform().GetScale().x;
    // A widget not yet laid out may have no width; the ratio is then 0 instead of a division by
    // zero.
    const float a = view->GetWidth() > 0 ? float(view->GetHeight()) / float(view->GetWidth()) : 0.0f;
    SetOrthogonalProjection(-w, w, -w * a, w * a);
    view->GetCamera().SetPosition(position);
}

void MVSceneView::SetOrthogonalProjection(float left, float right, float bottom, float top)
{
    gfxView* view = GetView();
    if (!view)
        return;
    view->SetOrthoExtents(left, right, bottom, top);
    view->SetProjectionType(gfxView::kOrthographic);
}

namespace {

// A null result makes the wrappers return null, which Python takes as an exception being raised.
MVSceneView* Self(PyObject* self) { return PyWidgetSelf<MVSceneView>(self); }

PyObject* PySetupSceneView(PyObject* self, PyObject* args)
{
    // Filled from one tuple of six triples: first direction and colour, second direction and
    // colour, then the top and bottom colours.
    float v[18] = {};
    if (!PyArg_ParseTuple(args, "((fff)(fff)(fff)(fff)(fff)(fff)):SetupSceneView", &v[0], &v[1], &v[2], &v[3], &v[4],
                          &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16],
                          &v[17]))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    view->SetupSceneView(matVector3(v[0], v[1], v[2]), matColor(v[3], v[4], v[5], 1.0f),
                         matVector3(v[6], v[7], v[8]), matColor(v[9], v[10], v[11], 1.0f),
                         matColor(v[12], v[13], v[14], 1.0f), matColor(v[15], v[16], v[17], 1.0f));
    Py_RETURN_NONE;
}

// The scene body of the entity body registered for an id, or null.
SceneBody* EntitySceneBody(unsigned long long id)
{
    EntityManager* entities = EntityManager::Get();
    // A missing manager, an unknown id and a body that is not an EntityBody all end as null.
    auto* body = entities ? dynamic_cast<EntityBody*>(entities->FindEntityBody(id)) : nullptr;
    return body ? body->GetSceneBody() : nullptr;
}

PyObject* PySetPreviewEntity(PyObject* self, PyObject* args)
{
    unsigned long long id = 0;
    if (!PyArg_ParseTuple(args, "L:SetPreviewEntity", &id))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    // An id without a scene body gives null here, which clears the current preview.
    view->SetPreviewBody(EntitySceneBody(id));
    Py_RETURN_NONE;
}

PyObject* PyClearPreviewEntity(PyObject* self, PyObject* args)
{
    unsigned long long id = 0;
    if (!PyArg_ParseTuple(args, "L:ClearPreviewEntity", &id))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    // Id 0 clears whatever is shown. Any other id clears only its own preview, so a late call for
    // an earlier entity leaves a newer one alone. The test for a current preview keeps an unknown
    // id, whose scene body is null, from matching an empty one.
    if (id == 0 || (view->GetPreviewBody() && EntitySceneBody(id) == view->GetPreviewBody()))
        view->SetPreviewBody(nullptr);
    Py_RETURN_NONE;
}

PyObject* PyAddBody(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:AddBody", &name))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    view->AddBody(name);
    Py_RETURN_NONE;
}

PyObject* PyClearBodies(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ClearBodies"))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    view->ClearBodies();
    Py_RETURN_NONE;
}

PyObject* PyUpdateCameraToHead(PyObject* self, PyObject* args)
{
    float x = 0, y = 0, z = 0;
    if (!PyArg_ParseTuple(args, "(fff):UpdateCameraToHead", &x, &y, &z))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    view->UpdateCameraToHead(matVector3(x, y, z));
    Py_RETURN_NONE;
}

PyObject* PySetOrthogonalProjection(PyObject* self, PyObject* args)
{
    float l = 0, r = 0, b = 0, t = 0;
    if (!PyArg_ParseTuple(args, "ffff:SetOrthogonalProjection", &l, &r, &b, &t))
        return nullptr;
    MVSceneView* view = Self(self);
    if (!view)
        return nullptr;
    view->SetOrthogonalProjection(l, r, b, t);
    Py_RETURN_NONE;
}

// The null entry at the end marks the table's end and must stay last.
PyMethodDef g_mvSceneViewMethods[] = {
    {"SetupSceneView", PySetupSceneView, METH_VARARGS, nullptr},
    {"SetPreviewEntity", PySetPreviewEntity, METH_VARARGS, nullptr},
    {"ClearPreviewEntity", PyClearPreviewEntity, METH_VARARGS, nullptr},
    {"AddBody", PyAddBody, METH_VARARGS, nullptr},
    {"ClearBodies", PyClearBodies, METH_VARARGS, nullptr},
    {"UpdateCameraToHead", PyUpdateCameraToHead, METH_VARARGS, nullptr},
    {"SetOrthogonalProjection", PySetOrthogonalProjection, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* MVSceneViewMethodChain()
{
    // Links these methods to SceneView's chain, so scripts can call both sets on the widget.
    // Static because callers keep only the pointer.
    static const PyUIMethodChain chain{g_mvSceneViewMethods, SceneViewMethodChain()};
    return &chain;
}

}  // namespace

PyObject* MVSceneView::CreatePyUIObject()
{
    // The leading :: picks the free function; without it the name would find this member, which
    // takes no arguments.
    return ::CreatePyUIObject("MVSceneView", static_cast<Widget*>(this), MVSceneViewMethodChain(), nullptr, nullptr);
}

Widget* CreateMVSceneView() { return new MVSceneView; }

}  // namespace Morvane
