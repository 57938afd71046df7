// The game's light master: lights made by kind tag and filed in exactly one
// of the partition, global and inactive sets, kept current in the light
// partition as they move, found, destroyed and told to observers; the kind
// registry filled once; construction and destruction through the factory.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightproperties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::Light;
using Morvane::LightMaster;
using Morvane::LightTypeRegistry;
using namespace lighttest;

using LightMasterTest = LightMasterFixture;

// Each light is filed by its enabled flag and its shape at that moment;
// disabling takes a partition light's spatial object out of the partition.
TEST_F(LightMasterTest, LightsAreFiledByEnabledFlagAndShape)
{
    struct Row {
        const char* what;
        uint32_t tag;
        const char* enabled; // the set while enabled
        bool inPartition;
    } rows[] = {
        {"point", kLIPT, "partition", true},
        {"spot", kLISP, "partition", true},
        {"plane", kLIPL, "partition", true},
        {"directional", kLIDL, "global", false},
        {"hemispheric", kLIHS, "global", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Light* light = master->CreateLight(r.tag);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(SetOf(light), r.enabled);
        EXPECT_EQ(InPartition(light), r.inPartition);
        light->SetEnabled(false);
        EXPECT_EQ(SetOf(light), "inactive");
        EXPECT_FALSE(InPartition(light));
        light->SetEnabled(true);
        EXPECT_EQ(SetOf(light), r.enabled);
        EXPECT_EQ(InPartition(light), r.inPartition);
        if (!r.inPartition) {
            EXPECT_FLOAT_EQ(master->FindLightData(light)->GetSpatialObject()->GetKey().radius, -1.0f)
                << "a global light's key is the empty one";
        }
    }
    EXPECT_EQ(master->GetLightSpatialPartition()->GetNumObjects(), 3);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

// The set is decided when the enabled flag changes: a partition light whose
// shape becomes empty stays where it is until it is disabled and enabled.
TEST_F(LightMasterTest, ALightKeepsItsSetUntilItsEnabledFlagChanges)
{
    Light* light = Point(matVector3(3, 0, 0), 5.0f);
    ASSERT_EQ(SetOf(light), "partition");
    light->SetCullingSphere(matVector3(0, 0, 0), Light::InfiniteRadius);
    ASSERT_TRUE(light->IsGlobal());
    EXPECT_EQ(SetOf(light), "partition");
    light->SetEnabled(false);
    light->SetEnabled(true);
    EXPECT_EQ(SetOf(light), "global");
    EXPECT_FALSE(InPartition(light));
}

// Managing a managed light and unmanaging an unmanaged one change nothing;
// destroying an unmanaged light still detaches, tells and deletes it.
TEST_F(LightMasterTest, ManagingTwiceAndUnmanagedLightsChangeNothingButDestroyStillDeletes)
{
    std::vector<std::string> log;
    MasterLog watcher(&log, "m");
    master->RegisterObserver(&watcher);
    Light* light = Point(matVector3(0, 0, 0), 4.0f, 7);
    log.clear();
    master->ManageLight(light);
    EXPECT_EQ(log, std::vector<std::string>{}) << "nobody is told";
    EXPECT_EQ(SetOf(light), "partition");

    EXPECT_TRUE(master->UnmanageLight(light));
    EXPECT_EQ(SetOf(light), "none");
    EXPECT_FALSE(InPartition(light));
    EXPECT_FALSE(master->UnmanageLight(light));
    EXPECT_EQ(log, (std::vector<std::string>{"m unmanaged 7"}));

    ParentBody parent;
    ASSERT_GE(light->AttachToBody(&parent, 7), 0);
    std::vector<std::string> lightLog;
    Recorder gone(&lightLog, "");
    light->RegisterObserver(&gone);
    log.clear();
    EXPECT_TRUE(master->DestroyLight(light));
    EXPECT_EQ(lightLog, (std::vector<std::string>{"detach", "destroy"}));
    EXPECT_EQ(log, (std::vector<std::string>{"m destroyed 7"}));
    master->UnregisterObserver(&watcher);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

// An unregistered tag makes nothing and tells nobody; observers are told in
// registration order, every occurrence of one removed at once.
TEST_F(LightMasterTest, ObserversAreToldInRegistrationOrder)
{
    std::vector<std::string> log;
    MasterLog a(&log, "a"), b(&log, "b");
    master->RegisterObserver(&a);
    master->RegisterObserver(&b);
    EXPECT_EQ(master->CreateLight(Morvane::LightKindTag('N', 'O', 'N', 'E')), nullptr);
    EXPECT_EQ(log, std::vector<std::string>{});
    Light* light = master->CreateLight(kLIDL);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a managed 0", "b managed 0", "a created 0", "b created 0"}));
    log.clear();
    master->RegisterObserver(&a);
    master->UnregisterObserver(&a);
    EXPECT_EQ(master->GetObservers(), std::vector<LightMaster::Observer*>{&b});
    master->DestroyLight(light);
    EXPECT_EQ(log, (std::vector<std::string>{"b unmanaged 0", "b destroyed 0"}));
    master->RegisterObserver(nullptr);
    EXPECT_EQ(master->GetObservers(), std::vector<LightMaster::Observer*>{&b}) << "a null observer is refused";
    EXPECT_EQ(Contracts(), std::vector<std::string>{"MV_REQUIRE(obs) Morvane::LightMaster::RegisterObserver"});
    master->UnregisterObserver(&b);
}

// Lookup by id meets the global set first, then the partition set, then the
// inactive set; lookup by kind destroys exactly that kind.
TEST_F(LightMasterTest, LightsAreFoundByIdInSetOrderAndDestroyedByKind)
{
    Light* inactive = Point(matVector3(1, 0, 0), 2.0f, 5);
    inactive->SetEnabled(false);
    Light* local = Point(matVector3(0, 0, 0), 2.0f, 5);
    EXPECT_EQ(master->FindLightByID(5), local);
    Light* global = Directional(matColor(1, 1, 1, 1), matVector3(0, 0, 1), 5);
    EXPECT_EQ(master->FindLightByID(5), global);
    EXPECT_EQ(master->FindLightByID(6), nullptr);

    std::vector<std::string> log;
    MasterLog watcher(&log, "m");
    master->RegisterObserver(&watcher);
    master->DestroyLightsByTag(kLIPT);
    EXPECT_EQ(log, (std::vector<std::string>{"m unmanaged 5", "m destroyed 5", "m unmanaged 5", "m destroyed 5"}));
    EXPECT_EQ(master->GetPartitionLights().size() + master->GetInactiveLights().size(), 0u);
    EXPECT_EQ(SetOf(global), "global");
    master->UnregisterObserver(&watcher);
}

// Every light goes, combined, partition, inactive and global alike.
TEST_F(LightMasterTest, DestroyAllLightsDestroysEveryLight)
{
    Point(matVector3(0, 0, 0), 2.0f, 1);
    Point(matVector3(5, 0, 0), 2.0f, 2)->SetEnabled(false);
    Directional(matColor(1, 0, 0, 1), matVector3(0, 0, 1), 3);
    master->GetCombiner().AddLight(master->FindLightByID(3));
    ASSERT_NE(master->GetCombiner().GetCombinedLight(kLIDL), nullptr);
    master->GetCombiner().GetCombinedLight(kLIDL)->SetID(4);
    std::vector<std::string> log;
    MasterLog watcher(&log, "m");
    master->RegisterObserver(&watcher);
    master->DestroyAllLights();
    std::vector<std::string> destroyed;
    for (const std::string& s : log)
        if (s.find("destroyed") != std::string::npos)
            destroyed.push_back(s);
    ASSERT_EQ(destroyed.size(), 4u);
    EXPECT_EQ(destroyed[0], "m destroyed 4") << "the combined lights go first";
    EXPECT_EQ(master->GetPartitionLights().size() + master->GetInactiveLights().size() +
                  master->GetGlobalLights().size(),
              0u);
    EXPECT_EQ(master->GetCombiner().GetCount(), 0u);
    EXPECT_EQ(master->GetLightSpatialPartition()->GetNumObjects(), 0);
    master->UnregisterObserver(&watcher);
}

// A light that moves takes its spatial object to its new place in the
// built partition, and its occlusion box follows.
TEST_F(LightMasterTest, AMovingLightKeepsItsSpatialObjectAndOcclusionBoxCurrent)
{
    std::vector<Light*> row;
    for (int i = 0; i < 12; ++i)
        row.push_back(Point(matVector3(float(i) * 40.0f, 0, 0), 3.0f, i + 1));
    master->ValidateSpatialPartition();
    auto* bsp = master->GetLightSpatialPartition();
    ASSERT_TRUE(bsp->IsBSPConstructed());
    ASSERT_GT(bsp->GetNumNodes(), 1);
    auto found = [&](const matVector3& at, Light* light) {
        std::vector<Morvane::iSpatialObject*> out;
        bsp->Query(at + matVector3(1, 1, 1), at - matVector3(1, 1, 1), out);
        for (auto* o : out)
            if (static_cast<Morvane::SpatialObjectLight*>(o)->GetLight() == light)
                return true;
        return false;
    };
    ASSERT_TRUE(found(matVector3(0, 0, 0), row[0]));
    auto* impl = static_cast<Morvane::LightImplPoint*>(row[0]->GetImpl());
    impl->LockWorldState();
    impl->SetWorldPosition(matVector3(420.0f, 0, 0));
    impl->UnlockWorldState();
    LightMaster::LightData* data = master->FindLightData(row[0]);
    const Morvane::SpatialKey& key = data->GetSpatialObject()->GetKey();
    EXPECT_FLOAT_EQ(key.centre.x, 420.0f);
    EXPECT_FLOAT_EQ(key.radius, 3.0f);
    EXPECT_FLOAT_EQ(key.min.x, 417.0f);
    EXPECT_FLOAT_EQ(key.max.x, 423.0f);
    EXPECT_TRUE(found(matVector3(420.0f, 0, 0), row[0]));
    EXPECT_FALSE(found(matVector3(0, 0, 0), row[0]));
    EXPECT_EQ(data->GetVisibilityRecord().a, key.min);
    EXPECT_EQ(data->GetVisibilityRecord().b, key.max);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

// The kinds are registered once per process, in a fixed order, and the
// registry refuses null creators and duplicates, keeping the first entry.
TEST_F(LightMasterTest, TheKindRegistryIsFilledOnceAndRefusesDuplicates)
{
    for (uint32_t tag : {kLIPT, kLIDL, kLIHS, kLISP, kLIPL})
        EXPECT_TRUE(LightTypeRegistry::IsRegistered(tag));
    const size_t kinds = LightTypeRegistry::GetCount();
    const size_t shapes = Morvane::LightVolume::GetObservedShapes().size();
    gfxLightManagerBase* second = factory->CreateLightManager();
    EXPECT_EQ(LightTypeRegistry::GetCount(), kinds);
    EXPECT_EQ(Morvane::LightVolume::GetObservedShapes().size(), shapes) << "no shape registered again";
    factory->DestroyLightManager(second);

    auto directional = []() -> Morvane::LightImpl* { return new Morvane::LightImplDirectional; };
    auto props = []() -> Morvane::LightImplProps* { return new Morvane::LightImplPropsDirectional; };
    EXPECT_EQ(LightTypeRegistry::Register(nullptr, Morvane::LightKindTag('N', 'U', 'L', 'L'), props), -1);
    EXPECT_EQ(LightTypeRegistry::Register(directional, Morvane::LightKindTag('N', 'U', 'L', 'L'), nullptr), -1);
    EXPECT_FALSE(LightTypeRegistry::IsRegistered(Morvane::LightKindTag('N', 'U', 'L', 'L')));
    EXPECT_EQ(LightTypeRegistry::Register(directional, kLIPT, props), -1);
    Morvane::LightImpl* impl = LightTypeRegistry::CreateImpl(kLIPT);
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->GetLightTypeTag(), kLIPT) << "the first entry is kept";
    impl->Acquire();
    impl->Release();
    EXPECT_EQ(LightTypeRegistry::CreateImpl(Morvane::LightKindTag('N', 'O', 'N', 'E')), nullptr);
    EXPECT_EQ(LightTypeRegistry::CreateProps(Morvane::LightKindTag('N', 'O', 'N', 'E')), nullptr);
}

// Made and given back through the factory: the frame triage comes from it
// and goes back after the lights, and every count is 0 afterwards.
TEST_F(LightMasterTest, ConstructionAndDestructionGoThroughTheFactory)
{
    EXPECT_EQ(factory->GetLiveManagers(), 1);
    EXPECT_EQ(factory->GetLiveTriages(), 1);
    Morvane::LightTriage* frame = master->GetFrameLightTriage();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetOwnerTransform(), &master->GetFrameTransform());
    ASSERT_NE(frame->GetOwnerBounds(), nullptr);
    EXPECT_FLOAT_EQ(frame->GetOwnerBounds()->GetRadius(), 50.0f);
    EXPECT_FLOAT_EQ(master->GetLightDistance(), 300.0f);
    Point(matVector3(0, 0, 0), 2.0f, 1);
    Directional(matColor(1, 1, 1, 1), matVector3(0, 0, 1), 2);
    std::vector<std::string> log;
    struct Counting : MasterLog {
        Counting(std::vector<std::string>* log, gfxLightManagerFactory* f) : MasterLog(log, "m"), factory(f), log(log) {}
        void OnLightDestroyed(LightMaster* m, Light* l) override
        {
            MasterLog::OnLightDestroyed(m, l);
            log->push_back("triages " + std::to_string(factory->GetLiveTriages()));
        }
        gfxLightManagerFactory* factory;
        std::vector<std::string>* log;
    } watcher(&log, factory);
    master->RegisterObserver(&watcher);
    factory->DestroyLightManager(master);
    master = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"m unmanaged 1", "m destroyed 1", "triages 1", "m unmanaged 2",
                                             "m destroyed 2", "triages 1"}));
    EXPECT_EQ(factory->GetLiveManagers(), 0);
    EXPECT_EQ(factory->GetLiveTriages(), 0);
}

// The kind tests answer by the light's implementation; none without one.
TEST_F(LightMasterTest, KindTestsAnswerByTheImplementationsTag)
{
    struct Row {
        uint32_t tag;
        bool (*test)(const Light*);
    } rows[] = {{kLIPL, Morvane::IsPlaneLight},
                {kLISP, Morvane::IsSpotLight},
                {kLIPT, Morvane::IsPointLight},
                {kLIDL, Morvane::IsDirectionalLight},
                {kLIHS, Morvane::IsHemisphericLight}};
    for (const Row& r : rows) {
        Light* light = Morvane::CreateLight(master, r.tag);
        ASSERT_NE(light, nullptr);
        for (const Row& other : rows)
            EXPECT_EQ(other.test(light), other.tag == r.tag);
        EXPECT_FALSE(r.test(nullptr));
        EXPECT_TRUE(Morvane::DestroyLight(master, light));
    }
    EXPECT_EQ(Morvane::CreateLight(nullptr, kLIPT), nullptr);
    EXPECT_FALSE(Morvane::DestroyLight(nullptr, nullptr));
}

// A body's triage keeps a light under its engine light's kind index, the
// place the engine's start registered that kind: without the directional
// kinds the point kind comes first. Spot and plane lights have no engine
// light and are never kept.
TEST_F(LightMasterTest, ABodysTriageKeepsALightUnderItsEngineKindsIndex)
{
    struct Row {
        const char* what;
        bool directionalKinds; // the start-up's switch for directional lights
        uint32_t tag;
        int keptAt; // -1: not kept
    } rows[] = {
        {"directional", true, kLIDL, 0},
        {"hemispheric", true, kLIHS, 1},
        {"point", true, kLIPT, 2},
        {"spot", true, kLISP, -1},
        {"plane", true, kLIPL, -1},
        {"point, directional kinds off", false, kLIPT, 0},
        {"directional, its kind off", false, kLIDL, -1},
    };
    gfxLightImplFactory* kinds = gfx->GetLightImplFactory();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        kinds->Shutdown();
        kinds->RegisterEngineKinds(r.directionalKinds, true);
        Light* light = master->CreateLight(r.tag);
        ASSERT_NE(light, nullptr);
        light->SetRenderMode(Morvane::kLightRenderAll);
        Morvane::LightTriage triage;
        triage.BeginTriage();
        triage.TriageLight(light);
        EXPECT_EQ(triage.EndTriage(), r.keptAt < 0 ? 0 : 1);
        for (int k = 0; k < Morvane::LightTriage::kMaxKinds; ++k)
            EXPECT_EQ(triage.GetEntryCount(k), k == r.keptAt ? 1 : 0) << "kind index " << k;
        triage.RemoveAllLights();
        EXPECT_TRUE(master->DestroyLight(light));
    }
}

} // namespace
