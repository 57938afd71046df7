/*
 * Keeps the bodies of a game scene and turns them into a view's display list. Submit makes the
 * scene's light manager current and calls SubmitCurrent, which writes the fog to the global
 * effect, sets the clip planes, culls the body container and hands over to SubmitBodies. The fog
 * and distance setters store their values, and ComputeFogFrame derives from them what a frame
 * uses. Initialize must have succeeded once before bodies can be enumerated, picked or submitted,
 * because it makes the container that these read.
 */
#include "client/mv/graphics/worldscenemanager.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

bool NearlyEqual(float a, float b)
{
    const float d = std::fabs(a - b);
    return d <= 1e-6f || d <= 1e-6f * std::max(std::fabs(a), std::fabs(b));
}

// Scene bodies whose engine body the caller's predicate accepts.
class PredAdapter : public SpatialPartitionAxisAlignedBSP::ObjPred {
public:
    explicit PredAdapter(gfxBodyPredicate* predicate) : m_predicate(predicate) {}
    bool operator()(const iSpatialObject& obj) override
    {
        MV_REQUIRE(obj.GetTypeTag() == Morvane::SpatialObjectType::SOSCENEBODY);
        // Repeats the contract above so that an object of another type never reaches the
        // static_cast, even if MV_REQUIRE lets execution go on.
        if (obj.GetTypeTag() != SOSCENEBODY)
            return false;
        SceneBody* body = static_cast<const SpatialObjectSceneBody&>(obj).GetSceneBody();
        if (!body)
            return false;
        // A null predicate accepts each scene body that gets this far.
        return !m_predicate || m_predicate->Accept(body->GetGfxBody());
    }

private:
    gfxBodyPredicate* m_predicate;
};

}  // namespace

void CumputeRelevanceFunc::operator()(iSpatialObject& obj)
{
    MV_REQUIRE(obj.GetTypeTag() == Morvane::SpatialObjectType::SOSCENEBODY);
    if (obj.GetTypeTag() != SOSCENEBODY || !m_view)
        return;
    if (SceneBody* body = static_cast<SpatialObjectSceneBody&>(obj).GetSceneBody())
        body->UpdateRelevance(*m_view);
}

// Does nothing while the scene has no view. SetView does not resize, so a view set after the reset
// keeps its own size until the next one.
void WorldSceneManager::DeviceObserver::OnResetDevice()
{
    gfxDevice* device = gfxDevice::Get();
    gfxView* view = m_manager ? m_manager->m_pView : nullptr;
    if (!view || !device)
        return;
    const D3DPRESENT_PARAMETERS& pp = device->GetPresentParameters();
    view->SetSize(int(pp.BackBufferWidth), int(pp.BackBufferHeight));
    // The view's quality settings (its G-buffer above all) follow the new size.
    if (VisualQuality* quality = VisualQuality::GetSingleton())
        quality->UpdateViewSettings(view);
}

WorldSceneManager::WorldSceneManager()
{
    ObserveDevice();
}

// Called by the constructor and again by each Submit. A scene made before the device, or one whose
// observer was cleared in OnDestroyDevice, so registers at its next submission; a non-null
// m_manager prevents registering twice.
void WorldSceneManager::ObserveDevice()
{
    gfxDevice* device = gfxDevice::Get();
    if (m_deviceObserver.m_manager || !device)
        return;
    device->AddObserver(&m_deviceObserver);
    m_deviceObserver.m_manager = this;
}

WorldSceneManager::~WorldSceneManager()
{
    // The observer goes first, so no device event can reach a scene that is half taken down. The
    // bodies then leave while the container and the light master still exist. Listeners still
    // registered get OnBodyRemoved from here, so they must be alive at this point.
    if (m_deviceObserver.m_manager)
        if (gfxDevice* device = gfxDevice::Get())
            device->RemoveObserver(&m_deviceObserver);
    m_deviceObserver.m_manager = nullptr;
    if (m_pBodyContainer)
        RemoveAllBodies();
    m_pBodyContainer.reset();
    ReleaseLightMaster();
}

void WorldSceneManager::ReleaseLightMaster()
{
    gfxLightManagerBase* master = m_pLightMaster;
    // Cleared before the destruction, so GetLightMaster no longer hands out the dying manager and
    // a second call returns at once.
    m_pLightMaster = nullptr;
    if (!master)
        return;
    // The factory goes with the device; what it made is then deleted here,
    // as the game's policy would.
    if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
        factory->DestroyLightManager(master);
    else
        delete master;
}

int WorldSceneManager::Initialize()
{
    ReleaseLightMaster();
    gfxLightManagerFactory* factory = gfxLightManagerFactory::Get();
    gfxLightManagerBase* manager = factory ? factory->CreateLightManager() : nullptr;
    // The tag is what makes the static_cast below valid. A manager of another kind goes back to
    // the factory that made it, and the scene is left without a light master.
    if (!manager || manager->GetTag() != LightMaster::kTag) {
        if (manager)
            factory->DestroyLightManager(manager);
        return -1;
    }
    m_pLightMaster = static_cast<LightMaster*>(manager);
    // The bodies' spatial objects live in the old container's tree.
    if (m_pBodyContainer)
        RemoveAllBodies();
    m_pBodyContainer = std::make_unique<BodyContainerAABSP>();
    // Each device has its own phase manager; a mapper registered already
    // is kept, so a second call changes nothing.
    GraphicsUtil::RegisterGamePhaseMappers();
    return 0;
}

void WorldSceneManager::SetView(gfxView* view)
{
    // Setting the same view again must not read its far plane: a submission may have lowered it
    // to, say, 300, and that would then replace the saved, unlimited distance.
    if (view == m_pView)
        return;
    m_pView = view;
    if (view)
        m_savedFarDistance = view->GetFarPlane();
}

void WorldSceneManager::SetFarDistance(float distance)
{
    m_savedFarDistance = distance;
    // With limiting on, only the saved value changes here; the view gets the limited distance from
    // ComputeFogFrame at the next submission.
    if (!m_viewDistanceLimiting && m_pView)
        m_pView->SetFarPlane(distance);
}

void WorldSceneManager::SetViewDistanceLimiting(bool on)
{
    m_viewDistanceLimiting = on;
    if (!on && m_pView)
        m_pView->SetFarPlane(m_savedFarDistance);
}

void WorldSceneManager::SetFog(int enabled, float start, float end)
{
    m_fogEnabled = enabled;
    m_fogStart = start;
    m_fogEnd = end;
}

void WorldSceneManager::SetFogColor(const matColor& colour)
{
    m_fogColour[0] = colour.r;
    m_fogColour[1] = colour.g;
    m_fogColour[2] = colour.b;
    m_fogColour[3] = colour.a;
}

matColor WorldSceneManager::GetFogColor() const
{
    return matColor(m_fogColour[0], m_fogColour[1], m_fogColour[2], m_fogColour[3]);
}

// Works on copies, so the stored settings survive and each frame starts from them afresh. Take a
// saved distance of 1000, terrain at 400 and a quality scale of 0.5: the far distance goes from
// 1000 to 400, stays 400 in the clamp, and becomes 100 + 300 * 0.5 = 250 before the fog is fitted
// to it.
WorldSceneManager::FogFrame WorldSceneManager::ComputeFogFrame() const
{
    FogFrame f;
    f.farDistance = m_savedFarDistance;
    f.start = m_fogStart;
    f.end = m_fogEnd;
    f.enabled = m_fogEnabled;
    // Written as a negated "less than" so that an equal or reversed pair, and also a NaN, turns
    // the fog off for this frame.
    if (f.enabled && !(f.start < f.end))
        f.enabled = 0;
    if (!m_viewDistanceLimiting)
        return f;
    if (m_terrain && m_terrain->GetFarDistance() < f.farDistance)
        f.farDistance = m_terrain->GetFarDistance();
    // The clamp has to come before the scaling, which takes 100 as its lower end: a terrain
    // distance of 60 becomes 100 and is then left there by the scale.
    f.farDistance = std::clamp(f.farDistance, 100.0f, 500.0f);
    if (const VisualQuality* q = VisualQuality::GetSingleton()) {
        const float scale = q->GetViewDistanceScale() * q->GetViewDistance();
        if (scale < 1.0f)
            f.farDistance = 100.0f + (f.farDistance - 100.0f) * scale;
    }
    if (f.enabled) {
        // The nearer of fog end and far distance wins, and both end up equal, so the fog is
        // complete where the clipping starts.
        if (f.end < f.farDistance) {
            f.farDistance = f.end;
        } else {
            // Moves the start by as much as the end, which keeps the fog band's width until the
            // start reaches 0. Fog from 200 to 400 with a far distance of 250 becomes 50 to 250;
            // fog from 50 to 400 becomes 0 to 250.
            f.start = std::max(0.0f, f.start - (f.end - f.farDistance));
            f.end = f.farDistance;
        }
        f.density = GraphicsUtil::ComputeFogDensityBasedOnDist(f.start, f.end);
    }
    return f;
}

// Listeners are held as plain pointers and not checked for duplicates. One added twice is told
// twice and needs two calls of RemoveListener, which erases the first match only.
void WorldSceneManager::AddListener(Listener* listener) { m_listeners.push_back(listener); }

void WorldSceneManager::RemoveListener(Listener* listener)
{
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

void WorldSceneManager::AddBody(SceneBody* pBody)
{
    MV_REQUIRE(pBody != NULL);
    MV_REQUIRE(!m_bEnumeratingBodies);
    // Changing the list being enumerated would invalidate the walk.
    if (!pBody || m_bEnumeratingBodies)
        return;
    if (m_pBodyContainer)
        m_pBodyContainer->AddBody(pBody);
    pBody->SetInWorld(this);
    // Walks a copy, so a listener may add or remove listeners while being told. One removed during
    // the round is still called from the copy and must stay alive until the round ends.
    for (Listener* l : std::vector<Listener*>(m_listeners))
        l->OnBodyAdded(pBody);
}

bool WorldSceneManager::RemoveBody(SceneBody* pBody)
{
    MV_REQUIRE(pBody != NULL);
    MV_REQUIRE(!m_bEnumeratingBodies);
    if (!pBody || m_bEnumeratingBodies)
        return false;
    // Held for the whole call: leaving the world may drop the last other holder.
    pBody->Acquire();
    // Without a container, the body's own world pointer tells whether it was in this scene.
    const bool had = m_pBodyContainer ? m_pBodyContainer->RemoveBody(pBody) : pBody->GetWorld() == this;
    if (had && pBody->GetWorld())
        pBody->SetInWorld(nullptr);
    for (Listener* l : std::vector<Listener*>(m_listeners))
        l->OnBodyRemoved(pBody);
    pBody->Release();
    return had;
}

void WorldSceneManager::EnumerateBodies(Callback* callback)
{
    if (!callback)
        return;
    MV_REQUIRE(m_pBodyContainer);
    if (!m_pBodyContainer)
        return;
    // AddBody and RemoveBody refuse while the flag is set, so RemoveAllBodies called from the
    // callback takes nothing out.
    std::vector<SceneBody*> all;
    m_pBodyContainer->GetAllBodies(all);
    m_bEnumeratingBodies = true;
    for (SceneBody* b : all)
        if (!(*callback)(b))
            break;
    m_bEnumeratingBodies = false;
}

void WorldSceneManager::RemoveAllBodies()
{
    if (!m_pBodyContainer)
        return;
    // A copy is needed because RemoveBody changes the container during the loop.
    std::vector<SceneBody*> all;
    m_pBodyContainer->GetAllBodies(all);
    for (SceneBody* b : all)
        RemoveBody(b);
}

void WorldSceneManager::DestroyAllBodies()
{
    if (!m_pBodyContainer)
        return;
    std::vector<SceneBody*> all;
    m_pBodyContainer->GetAllBodies(all);
    for (SceneBody* b : all) {
        // RemoveBody gives up its own hold before returning, so without this one the body could be
        // gone before Destroy is called.
        b->Acquire();
        RemoveBody(b);
        b->Destroy();
        b->Release();
    }
}

int WorldSceneManager::Submit(gfxDisplayList& list)
{
    MV_REQUIRE(m_pView == list.GetView());
    ObserveDevice();
    gfxView* view = list.GetView();
    if (!view || !m_pBodyContainer)
        return 0;
    // This scene's lights for the submission; the current manager comes back
    // however it ends.
    gfxLightManagerBase* previous = gfxLightManagerBase::GetCurrent();
    if (m_pLightMaster) {
        gfxLightManagerBase::MakeCurrent(m_pLightMaster);
        m_pLightMaster->AdvanceFrameNumber();
    }
    const int r = SubmitCurrent(list, view);
    if (m_pLightMaster)
        gfxLightManagerBase::MakeCurrent(previous);
    // Only negative results reach the caller as failures. A positive one stops SubmitBodies early,
    // yet comes back as 0.
    return r < 0 ? r : 0;
}

// The order matters: fog and clip planes are settled before the cull, which works on the view, and
// the cull comes before the bodies are submitted.
int WorldSceneManager::SubmitCurrent(gfxDisplayList& list, gfxView* view)
{
    GraphicsUtil::SetViewRenderModeStates(*view);
    if (m_pLightMaster)
        m_pLightMaster->UpdateFrameLightTriage(view);
    LightTriage::ResetGlobalLightParameters();

    const FogFrame fog = ComputeFogFrame();
    effGlobalEffect* global = effGlobalEffect::Get();
    // Without a global effect the fog parameters are skipped, but the clip planes and the cull
    // still follow.
    ID3DXEffect* fx = global && global->GetDeviceEffect() ? global->GetDeviceEffect()->GetEffect() : nullptr;
    if (fx) {
        if (D3DXHANDLE h = global->GetParameterHandle("gFogEnable"))
            fx->SetInt(h, fog.enabled);
        if (D3DXHANDLE h = global->GetParameterHandle("gFogDensity"))
            global->SetFloat(h, fog.density);
        if (D3DXHANDLE h = global->GetParameterHandle("gFogStartDist"))
            global->SetFloat(h, fog.start);
        if (D3DXHANDLE h = global->GetParameterHandle("gFogColor"))
            global->SetVector(m_fogColour, h);
        // In D3DX, parameter changes made while a pass is active reach the device only through
        // CommitChanges.
        fx->CommitChanges();
    }
    if (!NearlyEqual(view->GetFarPlane(), fog.farDistance))
        view->SetFarPlane(fog.farDistance);
    if (!NearlyEqual(view->GetNearPlane(), 0.2f))
        view->SetNearPlane(0.2f);

    // Advanced before the cull, so that the visibility stamps of this submission match
    // GetFrameCounter afterwards.
    ++m_frameCounter;
    m_pBodyContainer->SetCurrentFrame(m_frameCounter);
    if (m_foliage)
        m_foliage->Update(view);
    BodyContainerAABSP* container = m_pBodyContainer.get();
    GraphicsUtil::DistanceCullObjs distance(container, view);
    // Only bodies the distance cull keeps are queried.
    GraphicsUtil::PerformDynamicOcclusionTesting occlusion(container);
    GraphicsUtil::Pred_AND distanceThenOcclusion(&distance, &occlusion);
    const VisualQuality* quality = VisualQuality::GetSingleton();
    // Occlusion testing needs a quality object, hardware support and a container that does not
    // forbid it. If one is lacking, the distance test culls alone.
    const bool testOcclusion = quality && quality->IsOcclusionQuerySupported() &&
                               !container->GetFlag(BodyContainerAABSP::kFlag_DisableOcclusion);
    container->SetStatisticsEnabled(true);
    CumputeRelevanceFunc relevance(view);
    container->CullForView(view, testOcclusion ? static_cast<GraphicsUtil::ObjPred*>(&distanceThenOcclusion) : &distance,
                           &relevance);
    m_statBodies = int(container->GetNumBodies());
    m_statVisible = int(container->GetNumVisibleBodies());
    // Bodies tested less those found hidden: 120 tested and 45 occluded give 75.
    m_statOcclusionVisible = int(occlusion.m_tested - occlusion.m_occluded);
    m_statOccluded = int(occlusion.m_occluded);
    m_statQueries = int(occlusion.m_submitted);
    // No second cull: the one just made used the predicates above, which the Cull in SubmitBodies
    // is not given.
    return SubmitBodies(list, false, false);
}

int WorldSceneManager::SubmitBodies(gfxDisplayList& list, bool recull, bool recordStatistics)
{
    if (!m_pBodyContainer)
        return 0;
    // For callers whose list belongs to another view than the one culled last.
    if (recull) {
        m_pBodyContainer->SetStatisticsEnabled(recordStatistics);
        m_pBodyContainer->Cull(list.GetView());
    }
    // Bodies, foliage, lights and terrain go in this order, and the first nonzero result ends the
    // submission, leaving the later parts out.
    if (const int r = m_pBodyContainer->Submit(list))
        return r;
    if (m_foliage)
        if (const int r = m_foliage->Submit(&list))
            return r;
    if (m_pLightMaster)
        if (const int r = m_pLightMaster->SubmitLights(list, m_pBodyContainer.get()))
            return r;
    return m_terrain ? m_terrain->Submit(&list) : 0;
}

void WorldSceneManager::NotifyBodyReplaced(SceneBody* body, gfxBody* newBody)
{
    if (!body || !body->GetWorld())
        return;
    // Must run before the swap, since the old engine body is read from the scene body itself.
    gfxBody* oldBody = body->GetGfxBody();
    for (Listener* l : std::vector<Listener*>(m_listeners))
        l->OnBodyReplaced(body, oldBody, newBody);
}

gfxBody* WorldSceneManager::SpecialPickFirstBody(gfxPickRecord& query, bool useMask, int mask,
                                                 gfxBodyPredicate* predicate)
{
    if (!m_pBodyContainer || !m_pBodyContainer->IsBSPConstructed())
        return nullptr;
    PredAdapter adapter(predicate);
    if (!m_pBodyContainer->Pick(query, useMask ? mask : 255, &adapter))
        return nullptr;
    // The record can name a hit that is no gfxBody; the tag is checked before the cast, and such a
    // hit gives null.
    return query.hitBody && query.hitBody->GetTypeTag() == gfxBody::kTag ? static_cast<gfxBody*>(query.hitBody)
                                                                          : nullptr;
}

int WorldSceneManager::IntersectRay(int flags, gfxPickRecord& record, void* extra)
{
    // The cast from void* is unchecked, so extra must be null or have been converted from a
    // gfxBodyPredicate pointer. The flags serve as the pick mask.
    return PickFirstBody(flags, record, static_cast<gfxBodyPredicate*>(extra)) ? 1 : 0;
}

void WorldSceneManager::PreloadArea(const matVector3& position)
{
    gfxDevice* device = gfxDevice::Get();
    if (!m_pView || !device)
        return;
    const float fov = m_pView->GetFieldOfView();
    // A copy, unlike the reference taken in the loop, which changes the view's own camera.
    const matTransform camera = m_pView->GetCamera();
    // A quarter turn in radians, matching the step between the four directions.
    m_pView->SetFieldOfView(1.5707964f);
    device->BeginScene();
    const matVector3 directions[4] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}};
    const int origin[2] = {0, 0};
    for (const matVector3& d : directions) {
        matQuaternion turn;
        matQuaternionFromDirection(d, matVector3(0, 1, 0), turn);
        matTransform& cam = m_pView->GetCamera();
        cam.SetOrientation(turn);
        cam.SetPosition(position);
        // A failed build skips the rendering of that direction only, while a failed render ends
        // the loop. Either way EndScene and the restoring below still run.
        if (m_pView->BuildDisplayList() == 0 && m_pView->Render(origin, 0) != 0)
            break;
    }
    device->EndScene();
    m_pView->SetFieldOfView(fov);
    m_pView->GetCamera() = camera;
}

} // namespace Morvane
