// The world: bodies entering and leaving with their reports, the flag word,
// walkable-surface registration, the loading list's order, the radius query,
// picks against the terrain, the level's terrain through "gameclient_world"
// and the module's other functions.
#include "client/mv/gameclient/clientwalkablesurfacemanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "compat/win32/debugoutput.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/terrain/terrain_fixture.h"
#include "shared/mv/util/errorreport.h"

#include "support/engine_device.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "script_fixture.h"

#include <boost/python.hpp>

#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::EntityBody;
using Morvane::EntityBodyBase;
using Morvane::World;

// The engine side of a test body: a transform and a skeleton with
// optionally one walkable-surface bone, named or not.
struct Engine {
    enum Surface { kNone, kNamed, kUnnamed };
    Engine(Surface surface, matVector3 position)
    {
        static const float square[] = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        transform.SetPosition(position);
        if (surface == kNone)
            return;
        skeleton.SetNumBones(1);
        phyBone& bone = skeleton.GetBone(0);
        bone.Init(0, -1);
        auto* v = new phyBVWalkableSurface;
        v->SetGeometry(4, 6, square, 12, indices);
        bone.SetBoundingVolume(v);
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
    void Bind(EntityBody& body, Surface surface)
    {
        if (surface == kNamed)
            body.GetBoneProperties()[0].push_back({"WSName", "floor"});
        body.SetEngineBody(&transform, &skeleton, nullptr, nullptr);
    }
    matTransform transform;
    phySkeleton skeleton;
};

// A client body over an engine of its own; flag changes are recorded.
class Body : public EntityBody {
public:
    using Surface = Engine::Surface;
    static constexpr Surface kNone = Engine::kNone, kNamed = Engine::kNamed, kUnnamed = Engine::kUnnamed;
    explicit Body(uint64_t id, Surface surface = kNone, matVector3 position = matVector3(0, 0, 0))
        : EntityBody(id, nullptr, 0), engine(surface, position)
    {
        engine.Bind(*this, surface);
    }
    void OnFlagChanged(uint32_t mask, bool on) override { changes.push_back({mask, on}); }
    std::vector<std::pair<uint32_t, bool>> changes;
    Engine engine;
};

template <class Bodies>
std::vector<uint64_t> Ids(const Bodies& bodies)
{
    std::vector<uint64_t> ids;
    for (EntityBody* b : bodies)
        ids.push_back(b->GetEntityId());
    return ids;
}

class WorldTest : public terraintest::TerrainDirTest, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        TerrainDirTest::SetUp();
        Morvane::SetCollisionModelCache(&cache);
        world = std::make_unique<World>();
        NewGlobals();
        Exec("import gameclient_world as gw, client_entitybody_wrap");
    }
    void TearDown() override
    {
        DropGlobals();
        world.reset();
        Morvane::ClearCollisionModelCache(&cache);
        Morvane::SetCollisionModelCache(nullptr);
        World::SetTerrainVisSettings(-1.0f, -1.0f);
        TerrainDirTest::TearDown();
    }
    // A script body the interpreter owns, bound to a name; its engine stays
    // with the fixture.
    EntityBody* ScriptBody(const char* name, uint64_t id, Engine::Surface surface = Engine::kNone)
    {
        engines.push_back(std::make_unique<Engine>(surface, matVector3(0, 0, 0)));
        auto* body = new EntityBody(id, nullptr, 0);
        engines.back()->Bind(*body, surface);
        PyObject* object = boost::python::manage_new_object::apply<EntityBody*>::type()(body);
        EXPECT_NE(object, nullptr);
        PyDict_SetItemString(globals, name, object);
        Py_XDECREF(object);
        return body;
    }
    std::vector<std::unique_ptr<Engine>> engines;
    Morvane::CollisionModelCache cache;
    std::unique_ptr<World> world;
};

}  // namespace

TEST_F(WorldTest, BodiesEnterAndLeaveOnceWithTheirWarnings)
{
    mvtest::GameReports reports;
    Body a(5), b(7);
    EXPECT_EQ(world->AddToWorld(&a, 0), 1);
    EXPECT_EQ(world->AddToWorld(&b, 0), 1);
    EXPECT_EQ(world->AddToWorld(&a, 0), 1);
    EXPECT_EQ(Ids(world->GetBodies()), (std::vector<uint64_t>{5, 7}));
    EXPECT_TRUE(a.IsInWorld());
    EXPECT_EQ(a.changes, (std::vector<std::pair<uint32_t, bool>>{{0x1, true}}));

    EXPECT_EQ(world->RemoveFromWorld(&a), 1);
    EXPECT_EQ(world->RemoveFromWorld(&a), 0);
    EXPECT_FALSE(a.IsInWorld());
    EXPECT_EQ(Ids(world->GetBodies()), (std::vector<uint64_t>{7}));
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{
                                "3 Morvane::World::AddToWorld: EntityBody 5 is already in the world.",
                                "3 Morvane::World::RemoveFromWorld: EntityBody 5 is already out of the world.",
                            }));
    EXPECT_EQ(world->RemoveFromWorld(&b), 1);

    // A body flagged in the world by someone else only loses its flag.
    Body d(11);
    d.SetFlags(EntityBodyBase::FLAG_IN_WORLD, true);
    EXPECT_EQ(world->RemoveFromWorld(&d), 1);
    EXPECT_FALSE(d.IsInWorld());
    EXPECT_TRUE(world->GetBodies().empty());

    // A body destroyed while in the world leaves nothing behind in it.
    auto c = std::make_unique<Body>(9, Body::kNamed);
    EXPECT_EQ(world->AddToWorld(c.get(), 0), 1);
    EXPECT_TRUE(world->GetWalkableSurfaceManager().HasEntity(9));
    c.reset();
    EXPECT_TRUE(world->GetBodies().empty());
    EXPECT_FALSE(world->GetWalkableSurfaceManager().HasEntity(9));
}

// From the scripts: the flag word's bits keep a body out of the collision
// (0x80) and the walkable-surface (0x100) managers; removal takes the
// surfaces back.
TEST_F(WorldTest, TheFlagWordChoosesTheManagersABodyEnters)
{
    const struct Case {
        int word;
        uint32_t flags;
        bool surfaces;
        bool collision;
    } cases[] = {
        {0, 0x1, true, true},
        {1, 0x1 | 0x80, true, false},
        {2, 0x1 | 0x100, false, true},
        {3, 0x1 | 0x80 | 0x100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EntityBody* body = ScriptBody("body", 40 + uint64_t(c.word), Engine::kNamed);
        body->SetCollisionRole(Morvane::kRoleBlocking);
        EXPECT_EQ(Eval("gw.AddToWorld(body, " + std::to_string(c.word) + ")"), "None");
        EXPECT_EQ(body->GetFlagWord() & 0x181u, c.flags);
        EXPECT_EQ(world->GetWalkableSurfaceManager().HasEntity(body->GetEntityId()), c.surfaces);
        EXPECT_EQ(Eval("gw.HasCollisionBody(body)"), c.collision ? "1" : "0");
        // Kept out of collision, the body stays out whatever the scripts ask.
        EXPECT_EQ(Eval("gw.RemoveCollisionBody(body)"), "None");
        EXPECT_EQ(Eval("gw.HasCollisionBody(body)"), "0");
        EXPECT_EQ(Eval("gw.AddCollisionBody(body)"), "None");
        EXPECT_EQ(Eval("gw.HasCollisionBody(body)"), c.collision ? "1" : "0");
        EXPECT_EQ(Eval("gw.RemoveFromWorld(body)"), "None");
        EXPECT_FALSE(body->IsInWorld());
        EXPECT_FALSE(world->GetWalkableSurfaceManager().HasEntity(body->GetEntityId()));
        EXPECT_EQ(Eval("gw.HasCollisionBody(body)"), "0");
        EXPECT_EQ(body->GetSpatialObject(), nullptr);
        // Out of the world, the scripts cannot put it back into collision.
        EXPECT_EQ(Eval("gw.AddCollisionBody(body)"), "None");
        EXPECT_EQ(Eval("gw.HasCollisionBody(body)"), "0");
        Exec("del body");
    }
    EXPECT_TRUE(world->GetBodies().empty());
}

TEST_F(WorldTest, AFailedWalkableSurfaceRegistrationKeepsTheBodyFlaggedAndListed)
{
    mvtest::GameReports reports;
    Body bad(5, Body::kUnnamed);
    EXPECT_EQ(world->AddToWorld(&bad, 0), 0);
    EXPECT_TRUE(bad.IsInWorld());
    EXPECT_EQ(Ids(world->GetBodies()), (std::vector<uint64_t>{5}));
    EXPECT_FALSE(world->GetWalkableSurfaceManager().HasEntity(5));
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_NE(reports.list[0].message.find("Walkable Surface on entity [ 5 ] has no name!"), std::string::npos);
    EXPECT_EQ(world->RemoveFromWorld(&bad), 1);
}

// Bodies still loading wait in the order they came; the first one still
// loading holds back every body behind it, and a failure to enter drops the
// body with its report.
TEST_F(WorldTest, LoadingBodiesEnterInTheOrderTheyCame)
{
    mvtest::GameReports reports;
    Body a(1), b(2), c(3, Body::kUnnamed);
    for (Body* body : {&a, &b, &c})
        body->SetDeferRequests(true);
    EXPECT_EQ(world->AddToWorld(&a, 0), 1);
    EXPECT_EQ(world->AddToWorld(&b, 0), 1);
    EXPECT_EQ(world->AddToWorld(&a, 2), 1);
    EXPECT_EQ(world->AddToWorld(&c, 0), 1);
    EXPECT_EQ(Ids(world->GetLoadingBodies()), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_FALSE(a.IsInWorld());

    b.SetDeferRequests(false);
    c.SetDeferRequests(false);
    world->UpdateLoadingBodies();
    EXPECT_TRUE(world->GetBodies().empty());
    EXPECT_EQ(Ids(world->GetLoadingBodies()), (std::vector<uint64_t>{1, 2, 3}));

    a.SetDeferRequests(false);
    world->UpdateLoadingBodies();
    EXPECT_TRUE(world->GetLoadingBodies().empty());
    EXPECT_EQ(Ids(world->GetBodies()), (std::vector<uint64_t>{1, 2, 3}));
    // Entering from the list uses flag word 0.
    EXPECT_FALSE(a.TestFlags(EntityBodyBase::FLAG_IGNORE_WS));
    ASSERT_FALSE(reports.Empty());
    EXPECT_EQ(reports.Lines().back(), "4 Morvane::World::UpdateLoadingBodies: Error adding body to world 3");
    for (Body* body : {&a, &b, &c})
        world->RemoveFromWorld(body);
}

// Bodies leave a world that holds many more, newest first (the worst order
// for a list searched from its front), from the world and from the loading
// list: those left keep their order of addition, and the rest leave too.
// What leaving costs as the world grows is measured by bench_world_lists.
TEST_F(WorldTest, BodiesLeavingAmongManyLeaveTheOthersInOrder)
{
    constexpr size_t kFew = 2000, kMany = 16000;
    std::vector<std::unique_ptr<EntityBody>> bodies;
    for (size_t i = 0; i < kMany; ++i)
        bodies.push_back(std::make_unique<EntityBody>(i + 1, nullptr, 0));
    std::vector<uint64_t> kept;
    for (size_t i = 0; i < kMany - kFew; ++i)
        kept.push_back(i + 1);
    struct Row {
        const char* what;
        bool loading;  // waiting for geometry: forgotten from the loading list
    };
    const Row rows[] = {{"in the world", false}, {"still loading", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (auto& body : bodies) {
            body->SetDeferRequests(row.loading);
            world->AddToWorld(body.get(), World::kNoCollision | World::kNoWalkableSurfaces);
        }
        auto leave = [&](EntityBody* body) {
            if (!row.loading)
                world->RemoveFromWorld(body);
            world->Forget(body);
            body->SetDeferRequests(false);
        };
        for (size_t i = kMany; i-- > kMany - kFew;)
            leave(bodies[i].get());
        EXPECT_EQ(Ids(row.loading ? world->GetLoadingBodies() : world->GetBodies()), kept);
        EXPECT_TRUE((row.loading ? world->GetBodies() : world->GetLoadingBodies()).empty());
        for (size_t i = 0; i < kMany - kFew; ++i)
            leave(bodies[i].get());
        EXPECT_TRUE(world->GetBodies().empty());
        EXPECT_TRUE(world->GetLoadingBodies().empty());
    }
}

// A body leaves the world's lists in one step however many they hold: N
// and 8N bodies leave newest first (the far end for a search from the
// front), from the world and from the loading list.
TEST_F(WorldTest, LeavingCostsOneStepABodyAtAnyCount)
{
    for (const size_t n : {1000, 8000}) {
        SCOPED_TRACE(n);
        Morvane::OrderedBodyList list;
        std::vector<std::unique_ptr<EntityBody>> bodies;
        for (size_t i = 0; i < n; ++i) {
            bodies.push_back(std::make_unique<EntityBody>(i + 1, nullptr, 0));
            ASSERT_TRUE(list.PushBack(bodies.back().get()));
        }
        for (size_t i = n; i-- > 0;)
            ASSERT_TRUE(list.Remove(bodies[i].get()));
        EXPECT_FALSE(list.Remove(bodies[0].get()));
        EXPECT_TRUE(list.Empty());
        EXPECT_EQ(list.GetSearchSteps(), n + 1);
    }
}

// The render bodies follow their entity bodies into and out of the game
// client's scene: a static body's is marked static, one of culling layer 6
// (never drawn) stays out, a loading body's joins when it enters from the
// loading list, a body destroyed in the world takes its render body out, a
// scene taken away loses them, and without a scene nothing joins any.
TEST_F(WorldTest, RenderBodiesJoinAndLeaveTheScene)
{
    mvtest::GameReports reports;
    Morvane::WorldSceneManager scene;
    world->SetSceneManager(&scene);
    Body plain(1), fixed(2), hidden(3), loading(4);
    fixed.SetIsStatic(true);
    hidden.GetSceneBody()->SetCullingLayerType(6);
    loading.SetDeferRequests(true);
    for (Body* b : {&plain, &fixed, &hidden, &loading})
        EXPECT_EQ(world->AddToWorld(b, 3), 1);
    EXPECT_EQ(plain.GetSceneBody()->GetWorld(), &scene);
    EXPECT_FALSE(plain.GetSceneBody()->BitFlagTest(0));
    EXPECT_EQ(fixed.GetSceneBody()->GetWorld(), &scene);
    EXPECT_TRUE(fixed.GetSceneBody()->BitFlagTest(0));
    EXPECT_EQ(hidden.GetSceneBody()->GetWorld(), nullptr);
    EXPECT_TRUE(hidden.IsInWorld());
    EXPECT_EQ(loading.GetSceneBody()->GetWorld(), nullptr);
    loading.SetDeferRequests(false);
    world->UpdateLoadingBodies();
    EXPECT_EQ(loading.GetSceneBody()->GetWorld(), &scene);

    for (Body* b : {&plain, &fixed, &hidden})
        EXPECT_EQ(world->RemoveFromWorld(b), 1);
    EXPECT_EQ(plain.GetSceneBody()->GetWorld(), nullptr);
    EXPECT_EQ(fixed.GetSceneBody()->GetWorld(), nullptr);
    {
        Body gone(5);
        EXPECT_EQ(world->AddToWorld(&gone, 3), 1);
        EXPECT_EQ(gone.GetSceneBody()->GetWorld(), &scene);
    }
    EXPECT_EQ(world->RemoveFromWorld(&loading), 1);
    EXPECT_EQ(loading.GetSceneBody()->GetWorld(), nullptr);

    // A scene taken away first loses the world's render bodies, which stay
    // their entity bodies' (a scene destroys the bodies it still holds).
    Morvane::WorldSceneManager other;
    world->SetSceneManager(&other);
    EXPECT_EQ(world->AddToWorld(&plain, 3), 1);
    EXPECT_EQ(plain.GetSceneBody()->GetWorld(), &other);
    world->SetSceneManager(nullptr);
    EXPECT_EQ(plain.GetSceneBody()->GetWorld(), nullptr);
    EXPECT_TRUE(plain.IsInWorld());
    EXPECT_EQ(world->RemoveFromWorld(&plain), 1);
    EXPECT_EQ(world->AddToWorld(&plain, 3), 1);
    EXPECT_EQ(plain.GetSceneBody()->GetWorld(), nullptr);
    EXPECT_EQ(world->RemoveFromWorld(&plain), 1);
    EXPECT_EQ(reports.Lines(), std::vector<std::string>{});
}

TEST_F(WorldTest, BodiesInRadiusByDistanceAndFlags)
{
    Body a(1, Body::kNone, matVector3(3, 4, 0));  // distance 5
    Body b(2, Body::kNone, matVector3(0, 0, 5.01f));
    Body c(3, Body::kNone, matVector3(-1, 0, 0));
    for (Body* body : {&a, &b, &c})
        world->AddToWorld(body, 0);
    c.SetFlags(0x10, true);
    const struct Case {
        float radius;
        uint32_t mask;
        std::vector<uint64_t> ids;
    } cases[] = {
        {5.0f, 0, {1, 3}},      // the radius itself is inside
        {4.99f, 0, {3}},
        {6.0f, 0, {1, 2, 3}},
        {6.0f, 0x10, {3}},      // one shared bit is enough
        {6.0f, 0x10 | 0x1, {1, 2, 3}},
        {6.0f, 0x4, {}},
    };
    for (const Case& k : cases) {
        std::vector<EntityBody*> out;
        world->GetBodiesInRadius(matVector3(0, 0, 0), k.radius, k.mask, out);
        std::vector<uint64_t> ids;
        for (EntityBody* body : out)
            ids.push_back(body->GetEntityId());
        EXPECT_EQ(ids, k.ids) << k.radius << " " << k.mask;
    }
    for (Body* body : {&a, &b, &c})
        world->RemoveFromWorld(body);
}

// A level's terrain through "AddTerrain": 8 x 8 samples at height 10 over
// 0..7 written by a writable manager first; picks meet it, a pick with
// nothing hit ends at the maximum along the normalised direction.
TEST_F(WorldTest, TheLevelTerrainIsLoadedClearedAndPicked)
{
    EXPECT_EQ(Eval("gw.GetPickLocation((1.0, 50.0, 2.0), (0.0, -2.0, 0.0), 30.0)"), "(1.0, 20.0, 2.0)");
    terraintest::HeaderFields h;
    h.max[0] = h.max[2] = 7;
    h.max[1] = 40.95f;
    h.piecesX = h.piecesZ = 2;
    WriteHeader(h);
    {
        terraintest::DirManager writer(true);
        ASSERT_EQ(writer.Initialize(Params()), 0);
        for (int z = 0; z < 8; ++z) {
            for (int x = 0; x < 8; ++x) {
                Morvane::TerrainSample s;
                ASSERT_TRUE(writer.GetSample(Morvane::TerrainPoint(x, z), s));
                s.position.y = 10.0f;
                Morvane::TerrainPiece* piece = writer.AcquirePieceWrite(writer.GetPieceId(Morvane::TerrainPoint(x, z)));
                ASSERT_NE(piece, nullptr);
                piece->SetSample(writer.GetLocalPoint(Morvane::TerrainPoint(x, z)), s);
                writer.ReleasePiece(piece);
            }
        }
        writer.FlushCache();
    }
    EXPECT_EQ(Eval("gw.AddTerrain(0x2a, 3, 'level1')"), "None");
    ASSERT_TRUE(world->GetTerrainManager().IsInitialized());
    EXPECT_EQ(world->GetTerrainManager().GetTerrainId(), 0x2au);
    // Heights are stored in steps of 0.01.
    EXPECT_EQ(Eval("tuple(round(v, 3) for v in gw.GetPickLocation((2.0, 50.0, 3.0), (0.0, -1.0, 0.0), 100.0))"),
              "(2.0, 10.0, 3.0)");
    // Beyond the maximum the terrain is not reached.
    EXPECT_EQ(Eval("gw.GetPickLocation((2.0, 50.0, 3.0), (0.0, -1.0, 0.0), 30.0)"), "(2.0, 20.0, 3.0)");

    EXPECT_EQ(Eval("gw.ClearWalkableSurfaces()"), "None");
    EXPECT_FALSE(world->GetTerrainManager().IsInitialized());
    EXPECT_EQ(Eval("gw.GetPickLocation((2.0, 50.0, 3.0), (0.0, -1.0, 0.0), 100.0)"), "(2.0, -50.0, 3.0)");

    // A terrain that is not there, and names that are refused before anything changes.
    EXPECT_EQ(Eval("gw.AddTerrain(0x2b, 3, 'level1')"), "raised RuntimeError: Unable to initialize terrain!");
    EXPECT_EQ(Eval("gw.AddTerrain(0x2a, 3, 5)"), "raised RuntimeError: MapName agrument not a string");
    EXPECT_EQ(Eval("gw.AddTerrain(0x2a, 3, b'level1')"), "None");
    for (const char* name : {"'../level1'", "'maps/level1'", "'maps\\\\level1'", "'..'"}) {
        EXPECT_EQ(Eval(std::string("gw.AddTerrain(0x2a, 3, ") + name + ")").rfind("raised RuntimeError: Map name", 0),
                  0u)
            << name;
        EXPECT_TRUE(world->GetTerrainManager().IsInitialized()) << name;
    }
}

TEST_F(WorldTest, TerrainViewDistancesFromTheScripts)
{
    const struct Case {
        const char* args;
        float farDistance, fadeStart;
    } cases[] = {
        {"0, 0, 500.0, 600.0", 500.0f, 500.0f},
        {"1, 2, 400.0, 100.0", 400.0f, 100.0f},
        {"0, 0, -1.0, 600.0", 350.0f, 300.0f},
        {"0, 0, 500.0, -1.0", 350.0f, 300.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(std::string("gw.SetTerrainVisSettings(") + c.args + ")"), "None");
        EXPECT_EQ(Morvane::TerrainVisualizer::GetGlobalFarDistance(), c.farDistance) << c.args;
        EXPECT_EQ(Morvane::TerrainVisualizer::GetGlobalFadeStartDistance(), c.fadeStart) << c.args;
    }
    // Clearing the level restores the defaults.
    Exec("gw.SetTerrainVisSettings(0, 0, 500.0, 400.0)\ngw.ClearWalkableSurfaces()");
    EXPECT_EQ(Morvane::TerrainVisualizer::GetGlobalFarDistance(), 350.0f);
    EXPECT_EQ(Morvane::TerrainVisualizer::GetGlobalFadeStartDistance(), 300.0f);
}

TEST_F(WorldTest, TheModuleFunctionsAndTheirArguments)
{
    EXPECT_EQ(Eval("[n for n in dir(gw) if not n.startswith('__')] == sorted(["
                   "'AddToWorld', 'RemoveFromWorld', 'AddCollisionBody', 'HasCollisionBody', 'RemoveCollisionBody',"
                   "'InitWalkableSurfaceLink', 'ActivateWalkableSurfaceLinks',"
                   "'ActivateWalkableSurfaceLinksFrom', 'ActivateWalkableSurfaceLinksTo',"
                   "'DeactivateWalkableSurfaceLinks', 'DeactivateWalkableSurfaceLinksFrom',"
                   "'DeactivateWalkableSurfaceLinksTo', 'SetWalkableSurfaceFlags', 'ClearWalkableSurfaces',"
                   "'InLineOfSight', 'SpecialMovement', 'SetTrackingTarget', 'UpdateHover', 'GetPredictedMovementInfo',"
                   "'GetPickLocation', 'SetDimension', 'CombineObjects', 'ClearCameraScripts', 'AddCameraScript',"
                   "'AddTerrain', 'LoadVisFile', 'SetTerrainVisSettings', 'InitWaterBody'])"),
              "True");
    EXPECT_EQ(Eval("gw.__doc__"), "None");

    EntityBody* body = ScriptBody("body", 21, Engine::kNamed);
    struct Sink {
        static void Take(const char* text, void* user) { static_cast<std::string*>(user)->append(text); }
    };
    std::string debugger;
    DebugOutputSink previous = SetDebugOutputSink(&Sink::Take, &debugger);
    const struct Case {
        const char* call;
        const char* answer;
    } cases[] = {
        {"gw.InitWalkableSurfaceLink(1, 'x', k=2)", "None"},
        {"gw.DeactivateWalkableSurfaceLinksTo()", "None"},
        {"gw.SetTrackingTarget(body, 7)", "None"},
        {"gw.InitWaterBody(body, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)", "None"},
        {"gw.InitWaterBody(body, 1)", "raised RuntimeError: pyInitWaterBody called on a non-water body."},
        {"gw.GetPredictedMovementInfo(body)", "None"},
        {"gw.SpecialMovement(body, 1.0, 2.0, 3.0, 0.5, 100)", "None"},
        {"gw.UpdateHover(body, 2.0)", "None"},
        {"gw.GetPickLocation((1.0, 2.0), (0.0, 1.0, 0.0), 5.0)", "raised TypeError"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.call).rfind(c.answer, 0), 0u) << c.call << " -> " << Eval(c.call);
    SetDebugOutputSink(previous, nullptr);
    EXPECT_NE(debugger.find(">>> Couldn't parse the tuple for GetPickLocation <<<"), std::string::npos);

    // Whatever is not an entity body raises the binding's conversion error.
    for (const char* call : {"gw.AddToWorld(object(), 0)", "gw.RemoveFromWorld(5)", "gw.UpdateHover(None, 1.0)",
                             "gw.SetTrackingTarget('x', 1)", "gw.AddCollisionBody(3)", "gw.HasCollisionBody(None)",
                             "gw.RemoveCollisionBody(object())", "gw.InitWaterBody(3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)"})
        EXPECT_EQ(Eval(call).rfind("raised TypeError", 0), 0u) << call;

    // Surface flags go to the walkable-surface manager under owner and name.
    EXPECT_EQ(Eval("gw.SetWalkableSurfaceFlags(21, 'floor', 6)"), "None");
    EXPECT_EQ(world->GetWalkableSurfaceManager().GetWalkableSurfaceFlags(21, "floor"), 6);
    EXPECT_EQ(Eval("gw.AddToWorld(body, 0)"), "None");
    EXPECT_TRUE(world->GetWalkableSurfaceManager().HasEntity(21));
    EXPECT_EQ(Eval("gw.ClearWalkableSurfaces()"), "None");
    EXPECT_FALSE(world->GetWalkableSurfaceManager().HasEntity(21));
    EXPECT_EQ(world->GetWalkableSurfaceManager().GetWalkableSurfaceFlags(21, "floor"), 0);
    EXPECT_EQ(Eval("gw.RemoveFromWorld(body)"), "None");
    (void)body;

    // Without a world every function that needs one says so.
    world.reset();
    EXPECT_EQ(Eval("gw.GetPickLocation((1.0, 2.0, 3.0), (0.0, 1.0, 0.0), 5.0)"),
              "raised RuntimeError: The world does not exist");
    EXPECT_EQ(Eval("gw.ClearWalkableSurfaces()"), "raised RuntimeError: The world does not exist");
    EXPECT_EQ(Eval("gw.AddTerrain(0x2a, 3, 'level1')"), "raised RuntimeError: The world does not exist");
}

TEST_F(WorldTest, TheDestructorReportsTheBodiesLeftInTheWorld)
{
    mvtest::GameReports reports;
    Body a(1), b(2);
    world->AddToWorld(&a, 0);
    world->AddToWorld(&b, 0);
    world.reset();
    EXPECT_EQ(World::Get(), nullptr);
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"4 Morvane::World::~World: 2 bodies left in the world.  oops!"}));
}

TEST_F(WorldTest, MovementSeesTheWalkableSurfacesWhileTheWorldExists)
{
    Body floor(9, Body::kNamed);
    ASSERT_EQ(world->AddToWorld(&floor, 0), 1);
    Morvane::MovementCollision& movement = Morvane::GetMovementCollision();
    float height = -1.0f;
    bool onGround = false, tooSteep = true;
    movement.CheckGround(matVector3(2, 0, 2), 0.5f, 0.5f, height, onGround, tooSteep);
    EXPECT_TRUE(onGround);
    EXPECT_FALSE(tooSteep);
    EXPECT_NEAR(height, 0.0f, 0.01f);
    movement.CheckGround(matVector3(2, 50, 2), 0.5f, 0.5f, height, onGround, tooSteep);
    EXPECT_FALSE(onGround);
    EXPECT_EQ(world->RemoveFromWorld(&floor), 1);

    // Without a world movement stands on open ground again.
    world.reset();
    EXPECT_NE(&Morvane::GetMovementCollision(), &movement);
    Morvane::GetMovementCollision().CheckGround(matVector3(2, 50, 2), 0.5f, 0.5f, height, onGround, tooSteep);
    EXPECT_TRUE(onGround);
    EXPECT_EQ(height, 50.0f);
}

TEST_F(WorldTest, AForgottenBodyLeavesTheCollisionWorld)
{
    Body floor(61, Body::kNamed);
    floor.SetCollisionRole(Morvane::kRoleStatic);
    ASSERT_EQ(world->AddToWorld(&floor, 0), 1);
    ASSERT_TRUE(world->HasCollisionBody(&floor));
    ASSERT_NE(floor.GetSpatialObject(), nullptr);
    world->Forget(&floor);
    EXPECT_FALSE(world->HasCollisionBody(&floor));
    EXPECT_EQ(floor.GetSpatialObject(), nullptr);
    EXPECT_EQ(world->GetCollisionManager().GetFirstStaticBody(), nullptr);
    EXPECT_TRUE(world->GetBodies().empty());
}

// The level's terrain is the world's ground: flat at 10 over 0..7 with a
// hole at sample (5, 5) and flag 1 clear at (1, 1).
TEST_F(WorldTest, TheWalkableSurfacesAnswerGroundFromTheTerrain)
{
    auto& surfaces = static_cast<Morvane::ClientWalkableSurfaceManager&>(world->GetWalkableSurfaceManager());
    matVector3 lo(-1, -2, -3), hi(1, 2, 3);
    matVector3 p(2, 50, 3);
    // No terrain yet.
    surfaces.GetWorldExtents(lo, hi);
    EXPECT_EQ(lo, matVector3(-1, -2, -3));
    EXPECT_EQ(hi, matVector3(1, 2, 3));
    EXPECT_FALSE(surfaces.GetGroundHeight(p));
    EXPECT_EQ(p, matVector3(2, 50, 3));
    EXPECT_FALSE(surfaces.TestGroundFlag(p));
    EXPECT_EQ(surfaces.GetTerrainSampleSpacing(), 3.4028235e38f);

    WriteFlatTerrain(10.0f, [](int x, int z, Morvane::TerrainSample& s) {
        if (x == 5 && z == 5)
            s.flags[0] = false;
        if (x == 1 && z == 1)
            s.flags[1] = false;
    });
    ASSERT_EQ(Eval("gw.AddTerrain(0x2a, 3, 'level1')"), "None");
    surfaces.GetWorldExtents(lo, hi);
    EXPECT_EQ(lo, matVector3(0, 0, 0));
    EXPECT_EQ(hi, matVector3(7, 40.95f, 7));
    EXPECT_EQ(surfaces.GetTerrainSampleSpacing(), 1.0f);
    struct Case {
        float x, z;
        bool answer;
        float y;  // 50: untouched
        bool flag;
    };
    const Case cases[] = {
        {2, 3, true, 10, true},
        {5.1f, 4.9f, true, -3.4028235e38f, true},  // nearest sample is the hole
        {1.2f, 0.8f, true, 10, false},
        {7.5f, 3, false, 50, false},  // outside the grid
        {-0.1f, 3, false, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        matVector3 q(c.x, 50, c.z);
        EXPECT_EQ(surfaces.GetGroundHeight(q), c.answer);
        EXPECT_NEAR(q.y, c.y, 1e-3f);
        EXPECT_EQ(q.x, c.x);
        EXPECT_EQ(surfaces.TestGroundFlag(q), c.flag);
    }
}

TEST_F(WorldTest, MovementStandsOnTheTerrain)
{
    WriteFlatTerrain(10.0f, [](int x, int z, Morvane::TerrainSample& s) {
        if (x >= 5 && z >= 5)
            s.flags[0] = false;
    });
    ASSERT_EQ(Eval("gw.AddTerrain(0x2a, 3, 'level1')"), "None");
    Morvane::MovementCollision& movement = Morvane::GetMovementCollision();
    struct Case {
        float x, y, z;
        bool onGround;
        float height;
    };
    // Standing within 0.3 above the ground finds it 0.001 above; higher up
    // or over the hole there is none.
    const Case cases[] = {
        {2, 10, 3, true, 10.001f},
        {2, 10.25f, 3, true, 10.001f},
        {2, 10.5f, 3, false, 10.5f},
        {6, 10, 6, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
        float height = -1.0f;
        bool onGround = !c.onGround, tooSteep = true;
        movement.CheckGround(matVector3(c.x, c.y, c.z), 0.5f, 0.5f, height, onGround, tooSteep);
        EXPECT_EQ(onGround, c.onGround);
        EXPECT_NEAR(height, c.height, 1e-4f);
        EXPECT_FALSE(tooSteep);
    }
    // The floor search the controllers use for placing finds it too.
    float floor = 0.0f;
    EXPECT_TRUE(movement.DropToGround(matVector3(2, 11, 3), 2.0f, 5.0f, floor));
    EXPECT_NEAR(floor, 10.0f, 1e-3f);
}

TEST_F(WorldTest, SightBetweenTwoBodiesIsRememberedForTheFrame)
{
    ScriptBody("a", 31);
    ScriptBody("b", 30);
    EXPECT_EQ(Eval("gw.InLineOfSight(a, b)"), "1");
    // One entry for the pair, smaller id first, whichever order is asked.
    auto& table = world->GetWalkableSurfaceManager().GetFrameTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->first, (std::pair<std::uint64_t, std::uint64_t>(30, 31)));
    table.begin()->second = false;
    EXPECT_EQ(Eval("gw.InLineOfSight(b, a)"), "0");
    world->GetWalkableSurfaceManager().ClearFrameTable();
    EXPECT_EQ(Eval("gw.InLineOfSight(b, a)"), "1");
    EXPECT_EQ(Eval("gw.InLineOfSight(a, 5)").rfind("raised", 0), 0u);
    EXPECT_EQ(Eval("gw.InLineOfSight(a)").rfind("raised TypeError", 0), 0u);
}

// The scripts' dimension is the scene's current one: bodies of another
// dimension are then hidden.
TEST_F(WorldTest, TheScriptsDimensionIsTheScenesCurrentOne)
{
    class Scene : public Morvane::WorldSceneManager {
    public:
        Scene() { m_pBodyContainer = std::make_unique<Morvane::BodyContainerAABSP>(); }
    } scene;
    Morvane::BodyContainerAABSP& container = *scene.GetBodyContainer();
    EXPECT_EQ(Eval("gw.SetDimension(4)"), "None") << "without a scene nothing changes";
    EXPECT_EQ(container.GetCurrentDimension(), 0);

    world->SetSceneManager(&scene);
    Body body(8);
    body.SetDimension(3);
    ASSERT_EQ(world->AddToWorld(&body, 3), 1);
    const struct Case {
        const char* call;
        int current;
        bool shown;
    } cases[] = {
        {"gw.SetDimension(3)", 3, true},
        {"gw.SetDimension(0)", 0, false},
        {"gw.SetDimension(-1)", -1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.call), "None") << c.call;
        EXPECT_EQ(container.GetCurrentDimension(), c.current) << c.call;
        EXPECT_EQ(body.InAvatarDimension(), c.shown) << c.call;
    }
    // The stored format names the function "Dimension".
    EXPECT_EQ(Eval("gw.SetDimension(1, 2)").rfind("raised TypeError: Dimension()", 0), 0u)
        << Eval("gw.SetDimension(1, 2)");
    EXPECT_EQ(Eval("gw.SetDimension('3')").rfind("raised TypeError", 0), 0u);
    EXPECT_EQ(container.GetCurrentDimension(), -1);
    EXPECT_EQ(world->RemoveFromWorld(&body), 1);
    world->SetSceneManager(nullptr);
    world.reset();
    EXPECT_EQ(Eval("gw.SetDimension(1)"), "raised RuntimeError: The world does not exist");
}

// "CombineObjects": the plain geometry of the listed bodies baked into one
// new static body at the first one's place, which enters the world and goes
// with it; the listed bodies give up their plain pieces. A bad item or an id
// without a body raises before anything is made or taken.
class WorldCombineTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        ASSERT_NE(device.device, nullptr);
        // Room for the static bone in one draw; the vertex limit is then 16-bit indices' own.
        gfxDeviceOptions::Get()->skinningPaletteSize = 20;
        device.device->GetCaps().MaxVertexIndex = 0xFFFFFF;
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        for (const auto& [id, position] : {std::pair<uint64_t, matVector3>{101, {1, 0, 0}}, {102, {0, 0, 5}}}) {
            auto* engine = new gfxBody;
            gfxShapeBoxBuilder box;
            box.SetAndBuild(matVector3(0, 0, 0), matVector3(1, 1, 1), 1.0f);
            auto* piece = new gfxGeometryPiece();
            EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
            engine->AddPiece(piece);
            sources.push_back(std::make_unique<EntityBody>(id, engine, 0));
            sources.back()->SetPosition(position);
            Morvane::EntityManager::Get()->RegisterEntityBody(id, sources.back().get());
        }
        sources[0]->SetPickable(1);
        sources[0]->SetMeshId(77);
        // One box's bounds; both are the same in their own space.
        box = sources[0]->GetGfxBody()->GetPieces()[0]->GetBounds();
    }
    void TearDown() override
    {
        // The combined bodies' pieces go while the device still exists.
        world.reset();
        Morvane::EntityManager::Destroy();
        RemoveStandInEntityManager();
        sources.clear();
        WorldTest::TearDown();
    }
    size_t PiecesOf(size_t source) const { return sources[source]->GetGfxBody()->GetPieces().size(); }

    mvtest::EngineDevice device;
    std::vector<std::unique_ptr<EntityBody>> sources;
    phyBoundingBox box;
};

TEST_F(WorldCombineTest, BodiesCombineIntoOneStaticBodyInTheWorld)
{
    mvtest::GameReports reports;
    // A body listed twice gives its geometry once.
    ASSERT_EQ(Eval("gw.CombineObjects(500, [(101, 0), (102, 7), (101, 2)])"), "None");
    ASSERT_EQ(world->GetCombinedBodies().size(), 1u);
    EntityBody* combined = world->GetCombinedBodies()[0];
    EXPECT_EQ(combined->GetEntityId(), 500u);
    EXPECT_TRUE(combined->IsInWorld());
    EXPECT_TRUE(combined->TestFlags(EntityBodyBase::FLAG_STATIC));
    EXPECT_EQ(Ids(world->GetBodies()), std::vector<uint64_t>{500});
    // The first body's settings.
    EXPECT_TRUE(combined->IsPickable());
    EXPECT_EQ(combined->GetMeshId(), 77u);

    // One piece of both boxes' faces, in the space of the first body's
    // place: the second box lies 1 back along x and 5 on along z.
    gfxBody* engine = combined->GetGfxBody();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetTransform().GetPosition(), matVector3(1, 0, 0));
    ASSERT_EQ(engine->GetPieces().size(), 1u);
    gfxGeometryPiece& piece = *engine->GetPieces()[0];
    EXPECT_EQ(piece.GetNumFaces(), 24);
    EXPECT_EQ(piece.GetBoneId(), utlStringTable::GetGlobal().AddString("lumStaticGeometry"));
    EXPECT_NE(piece.GetPickTree(), nullptr);
    piece.UpdateBounds();
    const matVector3 lo = piece.GetBounds().GetMin(), hi = piece.GetBounds().GetMax();
    EXPECT_NEAR(lo.x, box.GetMin().x - 1.0f, 1e-5f);
    EXPECT_NEAR(lo.y, box.GetMin().y, 1e-5f);
    EXPECT_NEAR(lo.z, box.GetMin().z, 1e-5f);
    EXPECT_NEAR(hi.x, box.GetMax().x, 1e-5f);
    EXPECT_NEAR(hi.y, box.GetMax().y, 1e-5f);
    EXPECT_NEAR(hi.z, box.GetMax().z + 5.0f, 1e-5f);
    // Drawn by the combined body only.
    EXPECT_EQ(PiecesOf(0), 0u);
    EXPECT_EQ(PiecesOf(1), 0u);

    // The world's own bodies go with it, unreported.
    world.reset();
    EXPECT_EQ(reports.Lines(), std::vector<std::string>{});
}

// Converting an item's id may run script code (its __index__) that empties
// the list: the item tuple stays whole until it has been read.
TEST_F(WorldCombineTest, AnItemIsReadWholeWhileScriptCodeEmptiesTheList)
{
    Exec(mvtest::ListEmptyingScript("items", 101) + "items = [Held((Emptying(), 0))]\n");
    EXPECT_EQ(Eval("gw.CombineObjects(500, items)"), "None");
    EXPECT_EQ(Eval("events"), "['list emptied', 'tuple freed']");
    ASSERT_EQ(world->GetCombinedBodies().size(), 1u);
    EXPECT_EQ(PiecesOf(0), 0u);
    EXPECT_EQ(PiecesOf(1), 1u);
}

TEST_F(WorldCombineTest, ABadItemOrAnIdWithoutABodyRaisesAndCombinesNothing)
{
    const struct Case {
        const char* call;
        const char* answer;
    } cases[] = {
        {"gw.CombineObjects(500, [(101, 0), (999, 0)])", "raised RuntimeError: No entity body with id 999 to combine"},
        {"gw.CombineObjects(500, [(999, 0), (101, 0)])", "raised RuntimeError: No entity body with id 999 to combine"},
        {"gw.CombineObjects(500, [(101, 0), (102,)])",
         "raised RuntimeError: Each item in the list must be a tuple of size 2"},
        {"gw.CombineObjects(500, [(101, 0), [102, 0]])",
         "raised RuntimeError: Each item in the list must be a tuple of size 2"},
        {"gw.CombineObjects(500, [(101, 0), ('x', 0)])", "raised TypeError"},
        {"gw.CombineObjects(500, ((101, 0),))", "raised RuntimeError: Argument 2 must be a list"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.call).rfind(c.answer, 0), 0u) << c.call << " -> " << Eval(c.call);
        EXPECT_TRUE(world->GetCombinedBodies().empty()) << c.call;
        EXPECT_TRUE(world->GetBodies().empty()) << c.call;
        EXPECT_EQ(PiecesOf(0), 1u) << c.call;
        EXPECT_EQ(PiecesOf(1), 1u) << c.call;
    }
    // Without the entity manager no id has a body.
    Morvane::EntityManager::Destroy();
    EXPECT_EQ(Eval("gw.CombineObjects(500, [(101, 0)])"),
              "raised RuntimeError: No entity body with id 101 to combine");
    EXPECT_EQ(PiecesOf(0), 1u);
}
