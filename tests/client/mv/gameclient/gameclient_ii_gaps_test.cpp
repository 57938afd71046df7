// The world's pick location through the scene with its pick filter, the
// asynchronous-loading switch finishing the pending loads, and the region
// manager's reset of the ambience and the music.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/musicmanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/mvmain.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/spatial/aabsp.h"
#include "shared/mv/terrain/terrain_fixture.h"

#include "../audio/audio_fixture.h"
#include "support/engine_device.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "script_fixture.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::EntityBody;
using Morvane::SceneBody;
using Morvane::World;

// An engine body of one box, 2 units on each side, centred on its origin.
gfxBody* BoxEngine()
{
    auto* engine = new gfxBody;
    gfxShapeBoxBuilder box;
    box.SetAndBuild(matVector3(0, 0, 0), matVector3(2, 2, 2), 1.0f);
    auto* piece = new gfxGeometryPiece();
    EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
    engine->AddPiece(piece);
    return engine;
}

// A scene that holds its body container without a light master.
class PickScene : public Morvane::WorldSceneManager {
public:
    PickScene() { m_pBodyContainer = std::make_unique<Morvane::BodyContainerAABSP>(); }
};

// A level of flat ground at height 10 over 0..7 in x and z, and boxes in a
// scene above and below it.
class WorldPickTest : public terraintest::TerrainDirTest, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        TerrainDirTest::SetUp();
        ASSERT_NE(device.device, nullptr);
        world = std::make_unique<World>();
        NewGlobals();
        Exec("import gameclient_world as gw");
        WriteFlatTerrain(10.0f);
        ASSERT_EQ(Eval("gw.AddTerrain(0x2a, 3, 'level1')"), "None");
        ASSERT_TRUE(world->GetTerrainManager().IsInitialized());
        world->SetSceneManager(&scene);
    }
    void TearDown() override
    {
        for (const auto& body : bodies)
            if (body->IsInWorld())
                world->RemoveFromWorld(body.get());
        for (SceneBody* plain : plainBodies)
            plain->Destroy();
        world->SetSceneManager(nullptr);
        world.reset();
        bodies.clear();
        DropGlobals();
        World::SetTerrainVisSettings(-1.0f, -1.0f);
        TerrainDirTest::TearDown();
    }
    // A box entity body in the world (kept out of collision and walkable
    // surfaces), centred at the point.
    EntityBody& Box(uint64_t id, const matVector3& centre, bool pickable)
    {
        bodies.push_back(std::make_unique<EntityBody>(id, BoxEngine(), 0));
        EntityBody& body = *bodies.back();
        body.SetPosition(centre);
        body.SetPickable(pickable);
        EXPECT_EQ(world->AddToWorld(&body, World::kNoCollision | World::kNoWalkableSurfaces), 1);
        EXPECT_EQ(body.GetSceneBody()->GetWorld(), &scene);
        return body;
    }
    // A box in the scene that belongs to no entity body.
    SceneBody* PlainBox(const matVector3& centre)
    {
        gfxBody* engine = BoxEngine();
        engine->EditTransform(~0u).SetPosition(centre);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        scene.AddBody(body);
        plainBodies.push_back(body);
        return body;
    }
    void ConstructTree()
    {
        scene.GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
        ASSERT_TRUE(scene.GetBodyContainer()->IsBSPConstructed());
    }

    mvtest::EngineDevice device;
    PickScene scene;
    std::unique_ptr<World> world;
    std::vector<std::unique_ptr<EntityBody>> bodies;
    std::vector<SceneBody*> plainBodies;
};

void ExpectPoint(const matVector3& actual, const matVector3& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

// The nearest of the ground and the scene's bodies the filter accepts, within
// the maximum: the world's own filter takes only its pickable entity bodies.
// Boxes 2 units high straight below the ray's start at (2.25, 50, 3.5):
// pickable at 30 (top 31), not pickable at 40 (top 41), no entity body at 45
// (top 46), and pickable at 5 (top 6), under the ground at 10.
TEST_F(WorldPickTest, TheNearestOfTheGroundAndTheAcceptedBodiesWithinTheMaximum)
{
    EntityBody& low = Box(1, matVector3(2, 30, 3), true);
    EntityBody& high = Box(2, matVector3(2, 40, 3), false);
    Box(3, matVector3(2, 5, 3), true);
    SceneBody* plain = PlainBox(matVector3(2, 45, 3));
    ConstructTree();

    struct All : gfxBodyPredicate {
        bool Accept(gfxBodyBase*) override { return true; }
    } all;
    struct AllBut : gfxBodyPredicate {
        gfxBodyBase* skip = nullptr;
        bool Accept(gfxBodyBase* body) override { return body != skip; }
    } allButPlain;
    allButPlain.skip = plain->GetGfxBody();

    const matVector3 top(2.25f, 50.0f, 3.5f), down(0.0f, -2.0f, 0.0f);
    const struct Case {
        const char* what;
        matVector3 start, direction;
        float maxDistance;
        gfxBodyPredicate* filter;
        matVector3 expected;
    } cases[] = {
        {"the world's filter: the pickable box", top, down, 100.0f, nullptr, {2.25f, 31.0f, 3.5f}},
        {"every body: the one of no entity body", top, down, 100.0f, &all, {2.25f, 46.0f, 3.5f}},
        {"a caller's filter: the box not pickable", top, down, 100.0f, &allButPlain, {2.25f, 41.0f, 3.5f}},
        {"the box just within the maximum", top, down, 19.5f, nullptr, {2.25f, 31.0f, 3.5f}},
        {"the box past the maximum: the end", top, down, 15.0f, nullptr, {2.25f, 35.0f, 3.5f}},
        {"along z into the box's side", {2.25f, 30.5f, -20.0f}, {0.0f, 0.0f, 4.0f}, 100.0f, nullptr,
         {2.25f, 30.5f, 2.0f}},
        {"along z past every box", {2.25f, 35.0f, -20.0f}, {0.0f, 0.0f, 4.0f}, 100.0f, nullptr,
         {2.25f, 35.0f, 80.0f}},
    };
    for (const Case& c : cases)
        ExpectPoint(world->GetPickLocation(c.start, c.direction, c.maxDistance, c.filter), c.expected, c.what);

    // The scripts' form takes the world's own filter.
    EXPECT_EQ(Eval("tuple(round(v, 3) for v in gw.GetPickLocation((2.25, 50.0, 3.5), (0.0, -2.0, 0.0), 100.0))"),
              "(2.25, 31.0, 3.5)");

    // With the pick flag off the ground is next (the box under it never
    // counts); on again, the higher box is the nearer.
    low.SetPickable(false);
    ExpectPoint(world->GetPickLocation(top, down, 100.0f), {2.25f, 10.0f, 3.5f}, "nothing pickable above the ground");
    high.SetPickable(true);
    ExpectPoint(world->GetPickLocation(top, down, 100.0f), {2.25f, 41.0f, 3.5f}, "the higher box made pickable");
    // A body out of the world is out of the scene.
    EXPECT_EQ(world->RemoveFromWorld(&high), 1);
    ExpectPoint(world->GetPickLocation(top, down, 100.0f), {2.25f, 10.0f, 3.5f}, "the higher box gone");
    ExpectPoint(world->GetPickLocation(top, down, 100.0f, &all), {2.25f, 46.0f, 3.5f}, "the plain box stays");
}

// The filter knows the world's entity bodies by their engine bodies: an
// engine body naming a body of no world, or one no longer its own, is
// refused; a ray of no direction meets nothing in the scene.
TEST_F(WorldPickTest, TheWorldsFilterBelievesOnlyItsOwnBodies)
{
    EntityBody& box = Box(1, matVector3(2, 30, 3), true);
    World::PickFilter filter(*world);
    EXPECT_TRUE(filter.Accept(box.GetGfxBody()));
    EXPECT_FALSE(filter.Accept(nullptr));
    gfxBody stranger;
    EXPECT_FALSE(filter.Accept(&stranger)) << "no entity body";
    EntityBody outside(9, nullptr, 0);
    stranger.SetUserData(&outside);
    EXPECT_FALSE(filter.Accept(&stranger)) << "an entity body out of the world";
    stranger.SetUserData(&box);
    EXPECT_FALSE(filter.Accept(&stranger)) << "not the body's own engine body";
    stranger.SetUserData(nullptr);

    ConstructTree();
    ExpectPoint(world->GetPickLocation(matVector3(2.25f, 31.5f, 3.5f), matVector3(0, 0, 0), 100.0f),
                {2.25f, 31.5f, 3.5f}, "no direction");
}

// "PushAsyncEnable" with a false value runs every pending load's callback
// before it returns, with loading already synchronous; a true value leaves
// them pending.
class AsyncSwitchTest : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        NewGlobals();
        Exec("import mvmain\ngc = mvmain.GetGameClient()");
    }
    void TearDown() override
    {
        DropGlobals();
        Morvane::ShutdownApp();
        assSetAsyncLoading(true);
    }
};

TEST_F(AsyncSwitchTest, SwitchingLoadingOffFinishesThePendingCallbacksFirst)
{
    assManager* manager = assManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    assSearchPaths::Instance().AddPath(here, ".dat");
    assFileNameResolver resolver;
    manager->AddResolver(&resolver);
    std::ofstream("pending.dat", std::ios::binary) << "bytes";
    {
        assHandle<assBaseGeneric> handle;
        ASSERT_GE(handle.Bind(assId("pending.dat")), 0);
        // Each run notes whether loading was asynchronous then.
        std::vector<bool> runs;
        auto note = [&runs] { runs.push_back(assIsAsyncLoading()); };
        assAsyncLoadManager& loads = assAsyncLoadManager::Instance();
        ASSERT_TRUE(loads.IsEmpty());
        ASSERT_EQ(loads.Queue(&handle.Base(), new assAsyncLoadManager::Callback<decltype(note)>(note)), 0);

        EXPECT_EQ(Eval("gc.PushAsyncEnable(True)"), "True");
        EXPECT_TRUE(runs.empty());
        EXPECT_FALSE(loads.IsEmpty());
        EXPECT_EQ(Eval("gc.PushAsyncEnable(False)"), "True");
        EXPECT_EQ(runs, std::vector<bool>{false});
        EXPECT_TRUE(loads.IsEmpty());
        EXPECT_EQ(Eval("gc.PopAsyncEnable(), gc.PopAsyncEnable()"), "(True, True)");
        EXPECT_TRUE(assIsAsyncLoading());
        loads.CompleteAll();
    }
    manager->RemoveResolver(&resolver);
    assSearchPaths::Instance().Clear();
}

// The region manager's reset over the real music manager: the ambience stops
// at once (no fade), and the music goes to none at once.
class RegionResetTest : public audiotest::AudioFixture {
protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        assSetAsyncLoading(false);
        // Ten seconds: still playing when the reset comes.
        WriteSound("long.wav", msstest::ConstantStereo16(audiotest::kRate * 10, 16384, 16384));
    }
    void TearDown() override
    {
        music.reset();
        AudioFixture::TearDown();
    }
    std::unique_ptr<Morvane::MusicManager> music = std::make_unique<Morvane::MusicManager>();
};

TEST_F(RegionResetTest, ResetStopsTheAmbienceAtOnceAndRequestsNoMusic)
{
    Start();
    Category(1, 0, 8);
    for (int32_t set : {7, 9}) {
        Set(set, 1, false);
        Member(set, set, "long.wav");
    }
    Morvane::RegionManagerClient regions;
    RegionManager::Region region;
    region.flags = RegionManager::kAmbientSound | RegionManager::kMusic;
    region.ambientSoundId = 9;
    region.musicId = 7;
    regions.Transition({region}, true);
    ASSERT_EQ(music->GetState(), Morvane::MusicManager::PlayingDefault);
    ASSERT_EQ(music->GetDefaultMusic(), 7u);
    ASSERT_NE(regions.GetAmbientSound(), nullptr);
    audiotest::AudioHandle ambience(regions.GetAmbientSound());
    audiotest::AudioHandle track = music->GetCurrentTrack();
    ASSERT_TRUE(track.IsValid());
    music->Update(20);
    Frame(20);
    ASSERT_FALSE(ambience->IsDone());
    ASSERT_FALSE(track->IsDone());

    regions.Reset();
    EXPECT_EQ(regions.GetAmbientSound(), nullptr);
    EXPECT_TRUE(ambience->IsDone()) << "stopped in the call";
    EXPECT_FALSE(ambience->IsFadingOut());
    EXPECT_EQ(music->GetDefaultMusic(), 0u);
    EXPECT_EQ(music->GetState(), Morvane::MusicManager::Idle);
    EXPECT_TRUE(track->IsDone()) << "the music stopped in the call";
    EXPECT_TRUE(regions.GetTransitionSky());
    EXPECT_EQ(reports.messages, std::vector<std::string>{});
}

}  // namespace
