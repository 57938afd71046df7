/*
 * Owns the scene's lights and decides which of them reach a view or a lit object. Each managed
 * light has one LightData record, filed in one of three maps: enabled local lights, which also sit
 * in a BSP, enabled global lights, and disabled ones. UpdateFrameLightTriage sums the global
 * lights and prepares the view's planes; UpdateTriage and SubmitLights reuse those planes, so it
 * has to run before them. Records observe their light, so moving it refreshes its culling key and
 * switching it on or off refiles it. The rest registers the light kinds and provides the engine's
 * creation policy.
 */
#include "client/mv/graphics/lightmaster.h"

#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/visualquality.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <array>

namespace Morvane {

namespace {

constexpr uint32_t kLIPT = LightKindTag('L', 'I', 'P', 'T');
constexpr uint32_t kLIDL = LightKindTag('L', 'I', 'D', 'L');
constexpr uint32_t kLIHS = LightKindTag('L', 'I', 'H', 'S');
// Has to equal LightImplSpot::kTag: the registry files the spot under this value, while
// IsSpotLight compares it with what the light itself reports.
constexpr uint32_t kLISP = LightKindTag('L', 'I', 'S', 'P');
constexpr uint32_t kLIPL = LightKindTag('L', 'I', 'P', 'L');

// The render mode a view wants of its lights: deferred lighting (1) for a
// deferred-lighting view (5), legacy (0) for every other.
constexpr int kViewDeferredLighting = 5;
constexpr int kViewShadowMap = 1;
// The radius of the frame triage's reference sphere round the origin.
constexpr float kFrameBoundsRadius = 50.0f;

int WantedMode(const gfxView* view)
{
    return view && view->GetRenderMode() == kViewDeferredLighting ? kLightRenderDeferred : kLightRenderLegacy;
}

bool HasMode(const Light* light, int mode)
{
    // A light without an initialized implementation belongs to no mode and so is neither summed
    // nor drawn.
    if (!light || !light->IsInitialized())
        return false;
    const int m = light->GetRenderMode();
    return m == mode || m == kLightRenderAll;
}

using BSP = SpatialPartitionAxisAlignedBSP;

// The planes as the sphere test reads them, four floats a row.
using PlaneRows = std::vector<std::array<float, 4>>;

// The rows are handed on as a plain float[4] array, which only works while std::array adds no
// padding.
static_assert(sizeof(std::array<float, 4>) == 4 * sizeof(float));

// Callers treat -1 as wholly outside and keep every other answer, so a light that straddles a
// plane stays in.
int ClassifyAgainst(const PlaneRows& rows, const SpatialKey& key)
{
    return phyIntersectTest::ClassifySphere(reinterpret_cast<const float(*)[4]>(rows.data()), int(rows.size()),
                                            key.centre, key.radius);
}

class DontAcceptEmptyNodes : public BSP::NodePred {
public:
    bool operator()(const BSP::NodeData& node) override { return !node.GetObjects().empty(); }
};

class PushSpacialObject : public BSP::ObjFunc {
public:
    explicit PushSpacialObject(std::vector<SpatialObjectLight*>& out) : m_out(out) {}
    // The cast is unchecked: this functor has to be paired with a predicate that lets only SOLIGHT
    // objects through, as both AcceptLightByRenderMode and LightSupportsLegacyMode do.
    void operator()(iSpatialObject& object) override { m_out.push_back(static_cast<SpatialObjectLight*>(&object)); }

private:
    std::vector<SpatialObjectLight*>& m_out;
};

class AcceptLightByRenderMode : public BSP::ObjPred {
public:
    explicit AcceptLightByRenderMode(int mode) : m_mode(mode) {}
    bool operator()(const iSpatialObject& object) override
    {
        // The type tag is tested first, because the cast on its right is valid for light objects
        // only.
        return object.GetTypeTag() == SOLIGHT && HasMode(static_cast<const SpatialObjectLight&>(object).GetLight(), m_mode);
    }

private:
    int m_mode;
};

class LightSupportsLegacyMode : public BSP::ObjPred {
public:
    bool operator()(const iSpatialObject& object) override
    {
        if (object.GetTypeTag() != SOLIGHT)
            return false;
        const Light* light = static_cast<const SpatialObjectLight&>(object).GetLight();
        return light && light->IsInitialized() && light->SupportsLegacyMode();
    }
};

class ClipSpatialObjectToSubspace : public BSP::ObjPred {
public:
    explicit ClipSpatialObjectToSubspace(const PlaneRows* subspace) : m_subspace(subspace) { MV_REQUIRE(m_subspace); }
    bool operator()(const iSpatialObject& object) override
    {
        // Without planes nothing is clipped and each object is accepted.
        return !m_subspace || ClassifyAgainst(*m_subspace, object.GetKey()) != -1;
    }

private:
    const PlaneRows* m_subspace;
};

// Both must accept, the first asked first. The scene's own conjunction
// takes scene bodies only.
class LightPredAnd : public BSP::ObjPred {
public:
    // Both predicates are borrowed and must outlive this object; the callers keep them on the same
    // stack frame.
    LightPredAnd(BSP::ObjPred* first, BSP::ObjPred* second) : m_first(first), m_second(second) {}
    bool operator()(const iSpatialObject& object) override { return (*m_first)(object) && (*m_second)(object); }

private:
    BSP::ObjPred* m_first;
    BSP::ObjPred* m_second;
};

class SubmitVisibleLights : public BSP::ObjFunc {
public:
    SubmitVisibleLights(gfxDisplayList& list, BodyContainerAABSP* container, LightMaster& master,
                        const PlaneRows& planes, int leaf)
        : m_list(list), m_container(container), m_master(master), m_planes(planes), m_leaf(leaf)
    {
    }
    void operator()(iSpatialObject& object) override
    {
        MV_REQUIRE(object.GetTypeTag() == SpatialObjectType::SOLIGHT);
        if (object.GetTypeTag() != SOLIGHT)
            return;
        // The sphere test runs before the occlusion query, so lights outside the planes cost no
        // map lookup.
        if (ClassifyAgainst(m_planes, object.GetKey()) == -1)
            return;
        Light* light = static_cast<SpatialObjectLight&>(object).GetLight();
        // Occlusion is asked only when the scene's container is a BSP. The light's record carries
        // state from earlier queries, which is why it is looked up instead of built here.
        if (m_container) {
            LightMaster::LightData* data = m_master.FindLightData(light);
            if (data && m_container->IsOccluded(data->GetVisibilityRecord(), m_leaf))
                return;
        }
        if (light)
            light->SubmitGeometry(m_list);
    }

private:
    gfxDisplayList& m_list;
    BodyContainerAABSP* m_container;
    LightMaster& m_master;
    const PlaneRows& m_planes;
    int m_leaf;
};

class TriageCombinedLightsFunctor : public LightCombiner::Functor {
public:
    explicit TriageCombinedLightsFunctor(LightTriage& triage) : m_triage(triage) {}
    void operator()(Light* combined) override
    {
        // The sum of a kind is kept as a light of its own and can be switched off; a disabled one
        // adds nothing to the triage.
        if (combined && combined->GetEnabled())
            m_triage.TriageLight(combined);
    }

private:
    LightTriage& m_triage;
};

class LightFinder : public LightMaster::Callback {
public:
    explicit LightFinder(int64_t id) : m_id(id) {}
    bool operator()(LightMaster*, Light* light) override
    {
        // True asks EnumerateLights to go on and false ends the walk, so the first match is the
        // result; without a match it stays null.
        if (light->GetID() != m_id)
            return true;
        m_result = light;
        return false;
    }
    Light* m_result = nullptr;

private:
    int64_t m_id;
};

// Gathers matching lights without touching the maps, so that the caller can destroy them after the
// walk, when no map iterator is in use any more.
class LightCollection : public LightMaster::Callback {
public:
    explicit LightCollection(uint32_t tag) : m_tag(tag) {}
    bool operator()(LightMaster*, Light* light) override
    {
        if (light->IsInitialized() && light->GetLightTypeTag() == m_tag)
            m_lights.push_back(light);
        return true;
    }
    std::vector<Light*> m_lights;

private:
    uint32_t m_tag;
};

// Gives the registry a plain function pointer per kind, each making a default-constructed
// implementation.
template <class Kind>
LightImpl* MakeImpl()
{
    return new Kind;
}

template <class Props>
LightImplProps* MakeProps()
{
    return new Props;
}

} // namespace

// ---- the spatial object and the light's record ---------------------------------------

SpatialObjectLight::SpatialObjectLight(Light* light) : m_light(light)
{
    UpdateKey();
}

SpatialKey& SpatialObjectLight::BuildKey(SpatialKey& out)
{
    // A global light, or no light at all, keeps the default key; global lights are never put into
    // the BSP by OnEnable.
    out = SpatialKey();
    if (!m_light || m_light->IsGlobal())
        return out;
    phyBoundingBox world = m_light->GetCullingShape();
    // The culling shape is in the light's space and is transformed as a copy. The box corners feed
    // the visibility record, while centre and radius feed the sphere test against the planes.
    world.TransformUniform(m_light->GetWorldTransform());
    out.min = world.GetMin();
    out.max = world.GetMax();
    out.centre = world.GetCentre();
    out.radius = world.GetRadius();
    return out;
}

LightMaster::LightData::LightData(Light* light, LightMaster* master) : m_solt(light), m_master(master)
{
    // The key was computed by the member's constructor, so the record starts from the light's real
    // box before any world-state message can arrive.
    UpdateVisibilityRecord();
    if (light)
        light->RegisterObserver(this);
}

LightMaster::LightData::~LightData()
{
    // Both the light and the partition are still used here, so a record has to be deleted before
    // either of them. DeleteLight and the master's destructor keep that order.
    if (Light* light = m_solt.GetLight())
        light->UnregisterObserver(this);
    if (iSpatialPartition* partition = m_solt.GetSpatialPartition())
        partition->RemoveObject(&m_solt);
}

void LightMaster::LightData::UpdateVisibilityRecord()
{
    const SpatialKey& key = m_solt.GetKey();
    // An unmoved box keeps its record. Any change of a corner restarts the occlusion search, since
    // the last leaf found for the old box may not hold the new one.
    if (m_visibility.a == key.min && m_visibility.b == key.max)
        return;
    m_visibility.a = key.min;
    m_visibility.b = key.max;
    m_visibility.needsStart = true;
    m_visibility.lastLeaf = -1;
}

void LightMaster::LightData::OnUpdateWorldState(const Light::UpdateFlags& flags)
{
    MV_CHECK_TEXT("MV_REQUIRE", flags.m_light == m_solt.GetLight(), "flags.m_light == m_solt.GetLight()");
    if (flags.m_light != m_solt.GetLight())
        return;
    // Only these three changes can move or resize the box; other updates leave key and record
    // alone.
    if (!flags.m_bodyTransformChanged && !flags.m_localTransformChanged && !flags.m_cullingShapeChanged)
        return;
    // The key comes first, as the visibility record is copied from it.
    m_solt.UpdateKey();
    UpdateVisibilityRecord();
}

void LightMaster::LightData::OnStateChange(const Light::StateChangeInfo& info)
{
    MV_CHECK_TEXT("MV_REQUIRE", info.m_light == m_solt.GetLight(), "flags.m_light == m_solt.GetLight()");
    // Only switching on or off matters here, because it decides which of the master's maps the
    // light belongs in.
    if (info.m_light != m_solt.GetLight() || info.m_change != Light::kEnabledChanged)
        return;
    if (m_master)
        m_master->OnEnable(this, info.m_light->GetEnabled());
}

// ---- the device observer -----------------------------------------------------------

LightMaster::DeviceObserver::~DeviceObserver()
{
    Shutdown();
}

void LightMaster::DeviceObserver::Initialize(LightMaster* master)
{
    MV_CHECK_TEXT("MV_REQUIRE", master, "lm");
    m_master = master;
    m_device = gfxDevice::Get();
    if (m_device)
        m_device->AddObserver(this);
}

void LightMaster::DeviceObserver::Shutdown()
{
    // A device already gone took its observer list with it.
    if (m_device && gfxDevice::Get() == m_device)
        m_device->RemoveObserver(this);
    // Clearing the device makes a second call harmless: the master shuts the observer down itself,
    // and the observer's destructor does so again.
    m_device = nullptr;
    m_master = nullptr;
}

// ---- kinds ------------------------------------------------------------------------

void RegisterLightKinds()
{
    // The point light stands for all five kinds, so further masters register nothing again. A kind
    // added below is covered by the same test.
    if (LightTypeRegistry::IsRegistered(kLIPT))
        return;
    LightTypeRegistry::Register(MakeImpl<LightImplPoint>, kLIPT, MakeProps<LightImplPropsPoint>);
    LightTypeRegistry::Register(MakeImpl<LightImplDirectional>, kLIDL, MakeProps<LightImplPropsDirectional>);
    LightTypeRegistry::Register(MakeImpl<LightImplHemispheric>, kLIHS, MakeProps<LightImplPropsHemispheric>);
    LightTypeRegistry::Register(MakeImpl<LightImplSpot>, kLISP, MakeProps<LightImplPropsSpot>);
    LightTypeRegistry::Register(MakeImpl<LightImplPlane>, kLIPL, MakeProps<LightImplPropsPlane>);
    // Each kind also gets the shape it is drawn over: lights without a place share the global
    // volume, while point, spot and plane lights use a sphere, a cone and a box.
    LightVolume::RegisterGeometryCallback(&GetGlobalVolume(), kLIHS);
    LightVolume::RegisterGeometryCallback(&GetGlobalVolume(), kLIDL);
    LightVolume::RegisterGeometryCallback(&GetSphereVolume(), kLIPT);
    LightVolume::RegisterGeometryCallback(&GetConeVolume(), kLISP);
    LightVolume::RegisterGeometryCallback(&GetBoxVolume(), kLIPL);
}

// ---- the master -------------------------------------------------------------------

LightMaster::LightMaster() : m_combiner(this)
{
    // The kinds have to be known before any light can be made, as CreateLight answers null for an
    // unregistered tag.
    RegisterLightKinds();
    InitializeLightSpatialPartition();
    m_deviceObserver.Initialize(this);
    if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
        m_frameTriageBase = factory->CreateLightTriage();
    if (m_frameTriageBase) {
        // The triage is given the addresses of two members. The bounds are filled in below, and
        // the transform is overwritten with the camera in UpdateFrameLightTriage.
        m_frameTriageBase->SetOwner(&m_frameTransform, &m_frameBounds);
        // Another factory may supply a triage of a different type. The typed pointer is set only
        // when the tag proves the cast, and otherwise stays null, which makes
        // UpdateFrameLightTriage stop early.
        if (m_frameTriageBase->GetTag() == LightTriage::kTag)
            m_pFrameLightTriage = static_cast<LightTriage*>(m_frameTriageBase);
    }
    m_frameBounds.SetSphere(matVector3(0.0f, 0.0f, 0.0f), kFrameBoundsRadius);
}

LightMaster::~LightMaster()
{
    // Goes first, because removing a local light still reaches into the partition deleted on the
    // next line.
    DestroyAllLights();
    delete m_lightSpatialPartition;
    m_lightSpatialPartition = nullptr;
    m_deviceObserver.Shutdown();
    if (m_frameTriageBase) {
        // Without the factory (it goes with the device) the triage is
        // deleted here, as every policy makes its triages with new.
        if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
            factory->DestroyLightTriage(m_frameTriageBase);
        else
            delete m_frameTriageBase;
        m_frameTriageBase = nullptr;
        m_pFrameLightTriage = nullptr;
    }
}

void LightMaster::InitializeLightSpatialPartition()
{
    MV_CHECK_TEXT("MV_REQUIRE", m_lightSpatialPartition == nullptr, "m_lightSpatialPartition == NULL");
    if (!m_lightSpatialPartition)
        m_lightSpatialPartition = new SpatialPartitionAxisAlignedBSP;
}

void LightMaster::RegisterObserver(Observer* observer)
{
    MV_CHECK_TEXT("MV_REQUIRE", observer, "obs");
    if (observer)
        m_observers.push_back(observer);
}

void LightMaster::UnregisterObserver(Observer* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

Light* LightMaster::CreateLight(uint32_t tag)
{
    LightImpl* impl = LightTypeRegistry::CreateImpl(tag);
    if (!impl)
        return nullptr;
    auto* light = new Light;
    light->SetImpl(impl);
    // Filing the light comes before the announcement, so observers hear OnLightManaged first and
    // can already find the light when OnLightCreated arrives.
    ManageLight(light);
    // A copy: an observer may register or leave while it is told.
    for (Observer* o : std::vector<Observer*>(m_observers))
        o->OnLightCreated(this, light);
    return light;
}

void LightMaster::NotifyDestroyed(Light* light)
{
    // Walks a copy of the list, so an observer that leaves during the round may still be called
    // and must stay alive until the round ends.
    for (Observer* o : std::vector<Observer*>(m_observers))
        o->OnLightDestroyed(this, light);
}

void LightMaster::DeleteLight(Light* light)
{
    // The order matters: the record lets go of the light while it still exists, the body is
    // detached next, and observers then get a pointer that is still valid but no longer found in
    // the maps. Only then is the light deleted. A light that was never managed passes through as
    // well, since the answer is ignored.
    UnmanageLight(light);
    if (light->IsAttached())
        light->DetachFromBody();
    NotifyDestroyed(light);
    delete light;
}

bool LightMaster::DestroyLight(Light* light)
{
    MV_REQUIRE(light);
    if (!light)
        return false;
    // A combined light destroyed from outside leaves its kind's sums too.
    m_combiner.Forget(light);
    DeleteLight(light);
    return true;
}

void LightMaster::ManageLight(Light* light)
{
    MV_REQUIRE(light);
    // A light already filed in any of the three maps is left as it is, so it never gets a second
    // record.
    if (!light || FindLightData(light))
        return;
    auto* data = new LightData(light, this);
    // Reuses the switching code to choose the first map: a disabled light goes straight to the
    // inactive ones, an enabled one to the partition or the global map.
    OnEnable(data, light->GetEnabled());
    for (Observer* o : std::vector<Observer*>(m_observers))
        o->OnLightManaged(this, light);
}

bool LightMaster::UnmanageLight(Light* light)
{
    LightMap* maps[] = {&m_partitionLights, &m_inactiveLights, &m_globalLights};
    for (LightMap* map : maps) {
        auto it = map->find(light);
        if (it == map->end())
            continue;
        LightData* data = it->second;
        // Only lights of the first map can be in the BSP. They are taken out before the record,
        // which contains the spatial object, is deleted.
        if (map == &m_partitionLights && data->GetSpatialObject()->GetSpatialPartition() == m_lightSpatialPartition)
            m_lightSpatialPartition->RemoveObject(data->GetSpatialObject());
        map->erase(it);
        delete data;
        for (Observer* o : std::vector<Observer*>(m_observers))
            o->OnLightUnmanaged(this, light);
        // A light is in one map at most, so the search ends with the first hit. For an unknown
        // light the answer is false and no observer is told.
        return true;
    }
    return false;
}

LightMaster::LightData* LightMaster::FindLightData(Light* light) const
{
    // Null is never stored, so asking for it simply finds nothing.
    for (const LightMap* map : {&m_partitionLights, &m_inactiveLights, &m_globalLights}) {
        auto it = map->find(light);
        if (it != map->end())
            return it->second;
    }
    return nullptr;
}

void LightMaster::OnEnable(LightData* ldata, bool val)
{
    // The light is reached through its record, so a null record and a record without a light end
    // in the same early return.
    Light* light = ldata ? ldata->GetSpatialObject()->GetLight() : nullptr;
    MV_CHECK_TEXT("MV_REQUIRE", light && light->GetEnabled() == val,
                  "ldata && ldata->GetSpatialObject()->GetLight()->GetEnabled() == val");
    if (!light)
        return;
    SpatialObjectLight* solt = ldata->GetSpatialObject();
    if (val) {
        m_inactiveLights.erase(light);
        if (!light->IsGlobal()) {
            // emplace reports false when the light is already filed, which together with the
            // second test keeps an object from entering the BSP twice.
            if (m_partitionLights.emplace(light, ldata).second && !solt->IsInSpatialPartition())
                m_lightSpatialPartition->AddObject(solt);
        } else {
            m_globalLights.emplace(light, ldata);
        }
        return;
    }
    // Looks in the maps instead of asking IsGlobal, so the light is found where it was filed when
    // it was enabled. The record itself is kept and only changes its map.
    auto it = m_partitionLights.find(light);
    if (it != m_partitionLights.end()) {
        if (solt->GetSpatialPartition() == m_lightSpatialPartition)
            m_lightSpatialPartition->RemoveObject(solt);
        m_partitionLights.erase(it);
    } else {
        m_globalLights.erase(light);
    }
    MV_INVARIANT(m_inactiveLights.find(ldata->GetSpatialObject()->GetLight()) == m_inactiveLights.end());
    m_inactiveLights.emplace(light, ldata);
}

bool LightMaster::EnumerateLights(Callback* cb)
{
    MV_REQUIRE(cb);
    if (!cb)
        return false;
    // Disabled lights are visited too, after the global and the local ones. The callback must not
    // create, destroy or switch lights, because that would change the map being walked. The answer
    // is false when the callback stops the walk or is null.
    for (const LightMap* map : {&m_globalLights, &m_partitionLights, &m_inactiveLights})
        for (const auto& [light, data] : *map)
            if (!(*cb)(this, light))
                return false;
    return true;
}

Light* LightMaster::FindLightByID(int64_t id)
{
    LightFinder finder(id);
    EnumerateLights(&finder);
    return finder.m_result;
}

void LightMaster::DestroyLightsByTag(uint32_t tag)
{
    LightCollection collection(tag);
    // Collected first and destroyed afterwards, as each DestroyLight erases an entry from a map
    // that EnumerateLights would still be walking.
    EnumerateLights(&collection);
    for (Light* light : collection.m_lights)
        DestroyLight(light);
}

void LightMaster::DestroyAllLights()
{
    // The combined lights go first, through their own owner; the loop then takes what is left.
    m_combiner.DestroyAll();
    for (LightMap* map : {&m_partitionLights, &m_inactiveLights, &m_globalLights})
        while (!map->empty())
            DestroyLight(map->begin()->first);
}

// ---- the frame work ----------------------------------------------------------------

SpatialPartitionAxisAlignedBSP::ConstructionParams LightMaster::LightPartitionParams()
{
    BSP::ConstructionParams p;
    p.heuristic = BSP::kH_FavorSpaceDividing;
    p.maxObjects = 3;
    p.maxNodeSize = matVector3(100.0f, 100.0f, 100.0f);
    p.minNodeSize = matVector3(5.0f, 5.0f, 5.0f);
    p.maxDepth = 16;
    return p;
}

float LightMaster::ChooseLightDistance()
{
    const VisualQuality* quality = VisualQuality::GetSingleton();
    // Without a quality object, 90 falls past all the cases below and the answer is 50. Otherwise
    // 0 gives 30, 1 and 2 give 50, 3 to 5 give 100, and any other value depends on whether
    // deferred lighting is active.
    const int factor = quality ? quality->GetShaderLOD() : 90;
    if (factor == 0)
        return 30.0f;
    if (factor == 1 || factor == 2)
        return 50.0f;
    if (factor >= 3 && factor <= 5)
        return 100.0f;
    return quality && quality->IsDeferredLightingActive() ? 100.0f : 50.0f;
}

void LightMaster::ValidateSpatialPartition()
{
    if (!m_lightSpatialPartition)
        return;
    BSP& bsp = *m_lightSpatialPartition;
    const bool built = bsp.IsBSPConstructed();
    const bool marked = bsp.IsBSPOutOfDate();
    // Compares counts, not contents: two lights added and two removed give 0. The tree is kept
    // while the difference lies within MAX_DELTA either way, and rebuilt at once when it was never
    // built or is marked out of date.
    const int delta = m_objectCountAtLastBuild - bsp.GetNumObjects();
    if (built && !marked && delta >= -MAX_DELTA && delta <= MAX_DELTA)
        return;
    // Only a rebuild caused by the count alone is logged; first builds and marked trees pass
    // silently.
    if (built && !marked && ShouldLog(LEVEL_INFO, kLightLogChannel))
        LogMessage("Rebuilding Light BSP: More than MAX_DELTA lights were added/removed", LEVEL_INFO, __FILE__,
                   __LINE__, "Morvane::LightMaster::ValidateSpatialPartition");
    bsp.ConstructBSP(LightPartitionParams(), nullptr);
    m_objectCountAtLastBuild = bsp.GetNumObjects();
    ++m_rebuilds;
}

void LightMaster::UpdateFrameLightTriage(gfxView* pView)
{
    MV_INVARIANT(m_lightSpatialPartition);
    MV_REQUIRE(m_pFrameLightTriage && m_pFrameLightTriage->GetTag() == LightTriage::kTag);
    MV_REQUIRE(pView);
    if (!pView || !m_lightSpatialPartition)
        return;
    pView->UpdateFrustum();
    // The camera is copied before the stamp test, so a later view in the same frame still moves
    // the frame transform, while the planes and collected lights stay those of the first.
    m_frameTransform = pView->GetCamera();
    if (!m_pFrameLightTriage || m_pFrameLightTriage->GetFrameStamp() == m_frameNumber)
        return;
    // Stamped before the work, so the rest runs once until m_frameNumber changes.
    m_pFrameLightTriage->SetFrameStamp(m_frameNumber);
    ValidateSpatialPartition();
    const int mode = WantedMode(pView);

    // The sums start from nothing each time; lights left over from the previous frame would
    // otherwise be counted again.
    m_combiner.ResetAll();
    // A copy of the set: the combiner's first light of a kind makes the
    // kind's combined light, a new global light.
    m_globalScratch.clear();
    for (const auto& entry : m_globalLights)
        m_globalScratch.push_back(entry.first);
    for (Light* light : m_globalScratch)
        if (HasMode(light, mode))
            m_combiner.AddLight(light);

    m_frustumPlanes.clear();
    for (const D3DXPLANE& p : pView->GetWorldPlanes())
        m_frustumPlanes.push_back({p.a, p.b, p.c, p.d});
    // The first plane pulled in to the light distance; the view's near
    // plane, behind the camera's eye, stays as it is.
    m_lightDistance = ChooseLightDistance();
    if (!m_frustumPlanes.empty()) {
        BSP::Plane& first = m_frustumPlanes.front();
        const matVector3 eye = m_frameTransform.GetPosition();
        // A point's signed distance from the plane is dot + d, positive on the kept side. Setting
        // d to the limit minus dot puts the eye exactly that far inside. With plane (0, 0, -1,
        // 1000), the eye at the origin and a limit of 50, d becomes 50 and lights up to z = 50
        // remain. If the eye is only 30 from the plane, the limit drops to 30 and d keeps its
        // value, so the plane is never pushed outwards.
        const float dot = first.a * eye.x + first.b * eye.y + first.c * eye.z;
        const float distance = dot + first.d;
        if (distance < m_lightDistance)
            m_lightDistance = distance;
        first.d = m_lightDistance - dot;
    }
    // The same planes in the layout the sphere test reads. They have to be copied after the first
    // plane was moved, or the two lists would disagree.
    m_planeRows.clear();
    for (const BSP::Plane& p : m_frustumPlanes)
        m_planeRows.push_back({p.a, p.b, p.c, p.d});

    m_collectedLights.clear();
    BSP& bsp = *m_lightSpatialPartition;
    if (bsp.IsBSPConstructed()) {
        // The nodes give a coarse choice by volume, the predicate then drops lights of other
        // modes, and the sphere test below removes those whose node touches the view but which lie
        // outside themselves.
        m_nodeList.clear();
        DontAcceptEmptyNodes nonEmpty;
        bsp.GatherNodesInVolume(0, m_frustumPlanes, m_nodeList, &nonEmpty);
        AcceptLightByRenderMode byMode(mode);
        PushSpacialObject push(m_collectedLights);
        bsp.ForEachObjectInNodes(0, m_nodeList, push, &byMode, nullptr);
        ClipSpatialObjectToSubspace clip(&m_planeRows);
        m_collectedLights.erase(std::remove_if(m_collectedLights.begin(), m_collectedLights.end(),
                                               [&clip](SpatialObjectLight* o) { return !clip(*o); }),
                                m_collectedLights.end());
    }
    AddLightsToTriage(*m_pFrameLightTriage, mode);
}

void LightMaster::UpdateTriage(gfxLightTriageBase* pTriageBase)
{
    MV_INVARIANT(m_lightSpatialPartition);
    MV_REQUIRE(pTriageBase && pTriageBase->GetTag() == LightTriage::kTag);
    // The frame's own triage is refused here, since UpdateFrameLightTriage fills it with other
    // rules.
    if (!pTriageBase || pTriageBase->GetTag() != LightTriage::kTag || pTriageBase == m_frameTriageBase ||
        !m_lightSpatialPartition)
        return;
    auto* triage = static_cast<LightTriage*>(pTriageBase);
    if (triage->GetFrameStamp() == m_frameNumber)
        return;
    triage->SetFrameStamp(m_frameNumber);
    // The list is a member shared with the frame triage and other calls, so it has to be emptied
    // even when no local light is looked up below.
    m_collectedLights.clear();

    const phyBoundingBox* bounds = triage->GetOwnerBounds();
    matTransform* transform = triage->GetOwnerTransform();
    if (bounds && transform && !bounds->IsEmpty()) {
        // Transformed as a copy; the owner's bounds stay in its own space.
        phyBoundingBox world = *bounds;
        world.Transform(*transform);
        float d = 0.0f;
        if (!m_frustumPlanes.empty()) {
            const BSP::Plane& p = m_frustumPlanes.front();
            const matVector3& c = world.GetCentre();
            d = p.a * c.x + p.b * c.y + p.c * c.z + p.d;
        }
        // Tests the object's sphere against the plane pulled in to the light distance. A centre 5
        // behind it with radius 8 passes, as -5 > -8; with radius 4 it fails. An object beyond it
        // gets no local lights, but still receives the global ones at the end.
        if (d > -world.GetRadius()) {
            ValidateSpatialPartition();
            BSP& bsp = *m_lightSpatialPartition;
            LightSupportsLegacyMode legacy;
            AcceptLightByRenderMode byMode(kLightRenderLegacy);
            // The cheap order does not matter for the result: a light has to support legacy
            // drawing and also be set to a mode that includes it.
            LightPredAnd pred(&legacy, &byMode);
            m_nodeList.clear();
            DontAcceptEmptyNodes nonEmpty;
            if (bsp.IsBSPConstructed())
                bsp.GatherNodesOnSegment(world.GetMin(), world.GetMax(), m_nodeList, &nonEmpty);
            PushSpacialObject push(m_collectedLights);
            if (m_frustumPlanes.empty()) {
                bsp.ForEachObjectInNodes(0, m_nodeList, push, &pred, nullptr);
            } else {
                // When a frame has left planes behind, lights outside them are dropped first,
                // before their mode is looked at.
                ClipSpatialObjectToSubspace clip(&m_planeRows);
                LightPredAnd clipped(&clip, &pred);
                bsp.ForEachObjectInNodes(0, m_nodeList, push, &clipped, nullptr);
            }
        }
    }
    AddLightsToTriage(*triage, kLightRenderLegacy);
}

void LightMaster::AddLightsToTriage(LightTriage& triage, int mode)
{
    // With nothing to offer, an already empty triage is left untouched and one that still holds
    // lights is cleared.
    if (m_collectedLights.empty() && m_globalLights.empty()) {
        if (triage.GetNumTriagedLights() != 0)
            triage.RemoveAllLights();
        return;
    }
    triage.BeginTriage();
    TriageCombinedLightsFunctor functor(triage);
    // Uses the sums made by the last UpdateFrameLightTriage; they are not formed again for each
    // object.
    m_combiner.ForEach(functor);
    // Global lights of a kind that is not summed reach the triage by
    // themselves.
    for (const auto& [light, data] : m_globalLights)
        if (light->IsInitialized() && !LightCombiner::IsCombinedKind(light->GetLightTypeTag()) &&
            light->GetEnabled() && HasMode(light, mode))
            triage.TriageLight(light);
    // The list was already filtered by mode, and the partition holds enabled lights only, so
    // neither is tested again here.
    for (SpatialObjectLight* obj : m_collectedLights) {
        MV_REQUIRE(obj->GetTypeTag() == SpatialObjectType::SOLIGHT);
        if (obj->GetTypeTag() == SOLIGHT && obj->GetLight())
            triage.TriageLight(obj->GetLight());
    }
    triage.EndTriage();
}

int LightMaster::SubmitLights(gfxDisplayList& list, BodyContainer* container)
{
    gfxView* view = list.GetView();
    // Shadow-map views draw no lights, and a list without a view has no mode to choose by.
    if (!view || view->GetRenderMode() == kViewShadowMap || !m_lightSpatialPartition)
        return 0;
    ValidateSpatialPartition();
    const int mode = WantedMode(view);
    m_globalScratch.clear();
    // Global lights have no bounds to test, so each one that fits the mode is submitted without
    // culling, ahead of the local ones.
    for (const auto& entry : m_globalLights)
        m_globalScratch.push_back(entry.first);
    for (Light* light : m_globalScratch)
        if (HasMode(light, mode))
            light->SubmitGeometry(list);

    m_nodeList.clear();
    // A null container or one of another type gives null here, which turns the occlusion test off
    // in SubmitVisibleLights.
    auto* aabsp = dynamic_cast<BodyContainerAABSP*>(container);
    // Stays -1 unless the scene's tree is built and uses its visibility sets; only then is the
    // leaf round the camera looked up.
    int leaf = -1;
    if (aabsp && aabsp->IsBSPConstructed() && aabsp->GetFlag(BodyContainerAABSP::kFlag_UsePVS))
        leaf = aabsp->GetLeafIndexAtPos(view->GetCamera().GetPosition());
    // Tests against the planes left by UpdateFrameLightTriage, not planes of this view, so both
    // the node search and the sphere test share that call's light distance.
    SubmitVisibleLights submit(list, aabsp, *this, m_planeRows, leaf);
    BSP& bsp = *m_lightSpatialPartition;
    if (bsp.IsBSPConstructed()) {
        DontAcceptEmptyNodes nonEmpty;
        bsp.GatherNodesInVolume(0, m_frustumPlanes, m_nodeList, &nonEmpty);
        AcceptLightByRenderMode byMode(mode);
        bsp.ForEachObjectInNodes(0, m_nodeList, submit, &byMode, nullptr);
    }
    return 0;
}

// ---- the policy and the free helpers ------------------------------------------------

MyLightCreationPolicy& MyLightCreationPolicy::Instance()
{
    // Made at the first call and shared by all later ones.
    static MyLightCreationPolicy policy;
    return policy;
}

gfxLightManagerBase* MyLightCreationPolicy::CreateLightManager()
{
    return new LightMaster;
}

void MyLightCreationPolicy::DestroyLightManager(gfxLightManagerBase* manager)
{
    // Deleted through the base pointer, so the base class needs a virtual destructor for the
    // LightMaster part to be torn down.
    delete manager;
}

gfxLightTriageBase* MyLightCreationPolicy::CreateLightTriage()
{
    return new LightTriage;
}

void MyLightCreationPolicy::DestroyLightTriage(gfxLightTriageBase* triage)
{
    // Pairs with the new in CreateLightTriage. The master's destructor relies on that pairing when
    // the factory is already gone and it deletes the triage itself.
    delete triage;
}

Light* CreateLight(LightMaster* master, uint32_t tag)
{
    return master ? master->CreateLight(tag) : nullptr;
}

bool DestroyLight(LightMaster* master, Light* light)
{
    // Null arguments answer false here and never reach the master's own requirement check.
    return master && light ? master->DestroyLight(light) : false;
}

namespace {

bool IsKind(const Light* light, uint32_t tag)
{
    // Null and lights without an initialized implementation are of no kind, so all five tests
    // below answer false for them.
    return light && light->IsInitialized() && light->GetLightTypeTag() == tag;
}

} // namespace

bool IsPlaneLight(const Light* light)
{
    return IsKind(light, kLIPL);
}

bool IsSpotLight(const Light* light)
{
    return IsKind(light, kLISP);
}

bool IsPointLight(const Light* light)
{
    return IsKind(light, kLIPT);
}

bool IsDirectionalLight(const Light* light)
{
    return IsKind(light, kLIDL);
}

bool IsHemisphericLight(const Light* light)
{
    return IsKind(light, kLIHS);
}

} // namespace Morvane
