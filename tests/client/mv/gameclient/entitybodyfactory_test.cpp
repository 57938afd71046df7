// The entity body factory: bodies made while their geometry loads, every way
// a load can end, level-of-detail meshes, bodies freed while loading, the
// registered collision shapes and the two script functions.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/util/log_capture.h"
#include "support/body_fixture.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvane::EntityBody;
using Morvane::EntityBodyFactory;
using Morvane::LODHandler_MV;

// Serves meshes from memory through the resolver and can hold their loads back with
// journal.gateClosed. A test closes the gate, creates a body, checks it while it defers, then
// opens the gate and calls Finish or CompleteAll. Each test must leave the load manager empty,
// which TearDown checks.
class EntityBodyFactoryTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        // Must come before the loop, which copies the bytes stored under crate.geo.
        ServeCrate();
        // The same crate under several names. A mesh that is already loaded completes at once, so
        // a test that needs a real wait takes a name nobody has loaded yet.
        for (const char* name : {"crate_a.geo", "crate_b.geo", "crate_c.geo", "crate_d.geo", "crate_e.geo",
                                 "crate_f.geo"})
            resolver->files[name] = resolver->files["crate.geo"];
        resolver->files["broken_lod.geo"] = resolver->files["broken.geo"];
        // One piece, against the crate's two, so the piece counts tell which meshes have reached a
        // body: 2 for the crate alone and 3 with this one added.
        gfxBody lod;
        lod.AddPiece(Box(matVector3(0, 0, 0), 1.0f));
        resolver->files["lod.geo"] = Bytes(lod);
        resolver->files["lod_e.geo"] = Bytes(lod);
        // A mesh whose first bone brings its own collision box.
        gfxBody armoured;
        FillCrate(armoured);
        armoured.SetNumBones(1);
        // The box is handed to the bone and not deleted here.
        auto* box = new phyBVBox;
        box->Set(matVector3(0, 0, 0), matVector3(1, 2, 3));
        armoured.GetSkeleton().GetBone(0).SetBoundingVolume(box);
        resolver->files["armoured.geo"] = Bytes(armoured);
        factory = std::make_unique<EntityBodyFactory>();
    }
    void TearDown() override
    {
        // Opened first, because a test that stopped at a failed ASSERT may have left it closed
        // with loads still held back.
        journal.gateClosed = false;
        // Checked before CompleteAll, which would otherwise empty the manager and hide a load that
        // the test left behind.
        EXPECT_TRUE(assAsyncLoadManager::Instance().IsEmpty());
        assAsyncLoadManager::Instance().CompleteAll();
        factory.reset();
        BodyFixture::TearDown();
    }
    // The asset-load manager's frames until the body stops deferring.
    static bool Finish(EntityBody& body)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (body.IsDeferring()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            assAsyncLoadManager::Instance().Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The mesh loaded and held (in the factory's load context), so a body
    // made from it completes at once.
    static void Preload(gfxBody& holder, const char* mesh)
    {
        gfxBodyContext context(false, true);
        ASSERT_GE(holder.BindAsset(&context, assId(mesh)), 0);
        ASSERT_GE(holder.CompleteBind(), 0);
    }
    // Nothing can be bound without an asset manager (which must not hold
    // anything when it goes).
    void WithoutAssets(const std::function<void()>& run)
    {
        manager.reset();
        run();
        manager = std::make_unique<assManager>();
        manager->AddResolver(resolver);
    }
    std::unique_ptr<EntityBody> Create(const std::string& mesh, const std::string& lod = "", float distance = 0.0f)
    {
        // The id does not fit in 32 bits. The factory returns a bare pointer that the caller owns,
        // and null stays null in the unique_ptr.
        return std::unique_ptr<EntityBody>(factory->CreateBody(0x1234567890ull, mesh, lod, distance, 0));
    }

    std::unique_ptr<EntityBodyFactory> factory;
};

TEST_F(EntityBodyFactoryTest, EveryWayALoadEndsStopsTheDeferringOnce)
{
    // A mesh that cannot be bound gives no body at all.
    WithoutAssets([&] { EXPECT_EQ(Create("crate.geo"), nullptr); });

    // Lives to the end of the test, so crate.geo is still loaded when the first case asks for it.
    gfxBody held;
    Preload(held, "crate.geo");
    struct Case {
        const char* name;
        const char* mesh;
        const char* lod;
        bool loaded;          // completes inside CreateBody
        int pieces;           // on the engine body at the end
        // A value of -1 leaves the handler unchecked, which the two cases with a failed
        // level-of-detail mesh use.
        int levels;           // of its level-of-detail handler; 0 none
        std::vector<std::string> reports;
    } cases[] = {
        {"already loaded", "crate.geo", "", true, 2, 0, {}},
        {"asynchronous", "crate_a.geo", "", false, 2, 0, {}},
        {"with a LOD mesh", "crate_b.geo", "lod.geo", false, 3, 2, {}},
        {"load failure", "broken.geo", "", false, 0, 0, {"Error loading assId[STR: broken.geo]"}},
        {"LOD load failure", "crate_c.geo", "broken_lod.geo", false, 2, -1,
         {"Error loading LOD assId[STR: broken_lod.geo]"}},
        {"LOD mesh missing", "crate_d.geo", "nowhere.geo", false, 2, -1, {"Error loading LOD assId[STR: nowhere.geo]"}},
        // Nothing to wait for: the load fails at once.
        {"mesh missing", "nowhere.geo", "", true, 0, 0, {"Error loading assId[STR: nowhere.geo]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::GameReports reports;
        // Set before Create, so a case that should wait cannot finish its load before the
        // deferring has been checked.
        journal.gateClosed = !c.loaded;
        std::unique_ptr<EntityBody> body = Create(c.mesh, c.lod, 40.0f);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->IsDeferring(), !c.loaded);
        if (!c.loaded) {
            // Stored, then run once when the load has ended.
            body->PushBoneTrackingPause();
            EXPECT_EQ(body->GetBoneTrackingPauseCount(), 0);
        }
        journal.gateClosed = false;
        ASSERT_TRUE(Finish(*body));
        EXPECT_EQ(body->GetNumDeferredRequests(), 0u);
        // In the waiting cases the pause was stored and has now run once, giving 1. The loaded
        // cases never pushed one and stay at 0.
        EXPECT_EQ(body->GetBoneTrackingPauseCount(), c.loaded ? 0 : 1);
        // Lets any completion still outstanding run. If one of them ended the deferring a second
        // time and replayed the pause, the count would become 2.
        assAsyncLoadManager::Instance().CompleteAll();
        EXPECT_EQ(body->GetBoneTrackingPauseCount(), c.loaded ? 0 : 1);
        // An empty list is compared as well, so a load that succeeds must not report anything.
        EXPECT_EQ(reports.Messages(), c.reports);
        gfxBody* engine = body->GetGfxBody();
        ASSERT_NE(engine, nullptr);
        // A failed main mesh leaves an engine body with 0 pieces, while a failed level-of-detail
        // mesh leaves the crate's 2 pieces in place: the body stays usable either way.
        EXPECT_EQ(engine->GetNumPieces(), c.pieces);
        if (c.levels >= 0) {
            gfxLODHandler* handler = engine->GetLODHandler();
            EXPECT_EQ(handler != nullptr, c.levels > 0);
            if (handler && c.levels > 0) {
                // The handler is held by its base type, so the tag is checked before the cast; a
                // handler of another kind would make the static_cast undefined.
                ASSERT_EQ(handler->GetTypeTag(), LODHandler_MV::kTag);
                auto* lod = static_cast<LODHandler_MV*>(handler);
                EXPECT_EQ(lod->GetLevelCount(), c.levels);
                EXPECT_EQ(lod->GetLevel(), 0);
                EXPECT_EQ(lod->GetLevelThreshold(0), 100.0f);
                // The distance given to Create becomes the threshold of level 1; level 0 gets 100.
                EXPECT_EQ(lod->GetLevelThreshold(1), 40.0f);
                EXPECT_EQ(lod->GetSceneBody(), body->GetSceneBody());
                std::vector<gfxGeometryPiece*> level0, level1;
                lod->GetLevelPieces(0, level0);
                lod->GetLevelPieces(1, level1);
                EXPECT_EQ(level0.size(), 2u);
                EXPECT_EQ(level1.size(), 1u);
            }
        }
        // The pending level-of-detail body has to be gone after every outcome, including the
        // failures and the cases that never had one.
        EXPECT_EQ(EntityBodyFactory::FindPendingLOD(body.get()), nullptr);
    }

}

TEST_F(EntityBodyFactoryTest, ThePlacementSetWhileLoadingSurvivesTheLoad)
{
    journal.gateClosed = true;
    std::unique_ptr<EntityBody> body = Create("crate_a.geo");
    ASSERT_NE(body, nullptr);
    // Set while the body has no geometry yet. Completing the load must not put the engine body's
    // transform back to its defaults.
    body->SetPosition(matVector3(1, 2, 3));
    body->SetScale(2.0f);
    journal.gateClosed = false;
    ASSERT_TRUE(Finish(*body));
    EXPECT_EQ(body->GetPosition(), matVector3(1, 2, 3));
    EXPECT_EQ(body->GetGfxBody()->GetTransform().GetScale().x, 2.0f);
}

// A freed body's callbacks are dropped unrun: a later completion would
// reach freed memory (AddressSanitizer), and the pending level-of-detail
// body goes with its callback (LeakSanitizer).
TEST_F(EntityBodyFactoryTest, ABodyFreedWhileLoadingHearsNothingOfItsLoads)
{
    journal.gateClosed = true;
    std::unique_ptr<EntityBody> body = Create("crate_e.geo");
    ASSERT_NE(body, nullptr);
    // A stored request as well as a pending load: the destructor has to drop both.
    body->PushBoneTrackingPause();
    body.reset();
    // The gate is still closed, so the manager can only be empty because destroying the body
    // cancelled its load, not because the load finished.
    EXPECT_TRUE(assAsyncLoadManager::Instance().IsEmpty());
    journal.gateClosed = false;
    assAsyncLoadManager::Instance().CompleteAll();

    gfxBody held;
    Preload(held, "crate.geo");
    journal.gateClosed = true;
    body = Create("crate.geo", "lod_e.geo", 5.0f);
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->IsDeferring()) << "waits for the LOD mesh only";
    // The crate was held already, so its two pieces are there while the body still defers for the
    // second mesh.
    EXPECT_EQ(body->GetGfxBody()->GetNumPieces(), 2);
    EXPECT_NE(EntityBodyFactory::FindPendingLOD(body.get()), nullptr);
    // Used as a lookup key only: FindPendingLOD must no longer know this address once the body is
    // freed.
    const EntityBody* freed = body.get();
    body.reset();
    EXPECT_TRUE(assAsyncLoadManager::Instance().IsEmpty());
    EXPECT_EQ(EntityBodyFactory::FindPendingLOD(freed), nullptr);
}

TEST_F(EntityBodyFactoryTest, RegisteredShapesGoToMeshesWithoutTheirOwn)
{
    mvtest::GameReports reports;
    // Returns 1 for a new mesh name and 0 for one that is taken. Kind 1 becomes a sphere with the
    // first extent as its radius, 0.75 here; kind 2 becomes a box.
    EXPECT_EQ(factory->RegisterCollisionData("crate.geo", 1, 0.75f, 0.0f, 0.0f), 1);
    EXPECT_EQ(factory->RegisterCollisionData("crate.geo", 2, 1.0f, 1.0f, 1.0f), 0);
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{
                                  "4 Morvane::EntityBodyFactory::RegisterCollisionData: "
                                  "Adding duplicate meshId [crate.geo]!"}));
    ASSERT_NE(factory->FindCollisionData("crate.geo"), nullptr);
    EXPECT_EQ(factory->FindCollisionData("crate.geo")->kind, 1) << "the first registration stays";

    // A boneless mesh gets one bone carrying a copy of the shape, shared
    // with its master.
    std::unique_ptr<EntityBody> first = Create("crate.geo");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(Finish(*first));
    const phySkeleton& skeleton = first->GetGfxBody()->GetSkeleton();
    ASSERT_EQ(skeleton.GetNumBones(), 1);
    const phyBoundingVolume* volume = skeleton.GetBone(0).GetBoundingVolume();
    ASSERT_NE(volume, nullptr);
    EXPECT_NE(volume, factory->FindCollisionData("crate.geo")->volume);
    ASSERT_EQ(volume->GetType(), phyBVTypes::Sphere);
    EXPECT_EQ(static_cast<const phyBVSphere*>(volume)->GetSphereRadius(), 0.75f);
    EXPECT_EQ(skeleton.GetBone(0).m_radius, 0.75f);
    EXPECT_EQ(first->GetGfxBody()->GetMaster()->GetBody()->GetSkeleton().GetBone(0).m_radius, 0.75f);
    EXPECT_TRUE(first->HasCollisionVolume());

    // A second body of that mesh already has an equal shape: left alone,
    // unless forced (the geometry's volume then counts as its own).
    std::unique_ptr<EntityBody> second = Create("crate.geo");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Finish(*second));
    EXPECT_EQ(second->GetGfxBody()->GetSkeleton().GetBone(0).GetBoundingVolume(), volume);
    // Without force, a mesh that already has a volume gives 0 and no report. With force it still
    // gives 0 and keeps the volume, but reports the shape as embedded.
    EXPECT_EQ(factory->InitCollisionSpecification(*second, "crate.geo", false), 0);
    EXPECT_TRUE(reports.Empty()) << reports.Lines()[0];
    EXPECT_EQ(factory->InitCollisionSpecification(*second, "crate.geo", true), 0);
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>{"Mesh [crate.geo] has embedded collision shape - REMOVE IT"}));
    EXPECT_EQ(second->GetGfxBody()->GetSkeleton().GetBone(0).GetBoundingVolume(), volume);
    reports.Clear();

    // A shape generated for one body leaves the others of its mesh alone.
    EXPECT_EQ(second->GenerateCollisionBody(2, 1.0f, 1.0f, 1.0f), 1);
    EXPECT_EQ(second->GetGfxBody()->GetSkeleton().GetBone(0).GetBoundingVolume()->GetType(), phyBVTypes::Box);
    EXPECT_EQ(skeleton.GetBone(0).GetBoundingVolume(), volume);
    EXPECT_EQ(first->GetGfxBody()->GetMaster()->GetBody()->GetSkeleton().GetBone(0).GetBoundingVolume(), volume);

    // A mesh with its own volume keeps it.
    EXPECT_EQ(factory->RegisterCollisionData("armoured.geo", 1, 0.5f, 0.0f, 0.0f), 1);
    std::unique_ptr<EntityBody> armoured = Create("armoured.geo");
    ASSERT_NE(armoured, nullptr);
    ASSERT_TRUE(Finish(*armoured));
    const phyBoundingVolume* own = armoured->GetGfxBody()->GetSkeleton().GetBone(0).GetBoundingVolume();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetType(), phyBVTypes::Box);
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{
                                  "4 Morvane::EntityBodyFactory::InitCollisionSpecification: "
                                  "Mesh [armoured.geo] has embedded collision shape - REMOVE IT"}));

    // A bad kind fails in shape creation; the body still completes.
    EXPECT_EQ(factory->RegisterCollisionData("crate_f.geo", 9, 1.0f, 1.0f, 1.0f), 1);
    std::unique_ptr<EntityBody> odd = Create("crate_f.geo");
    ASSERT_NE(odd, nullptr);
    ASSERT_TRUE(Finish(*odd));
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>{"Invalid shape [9] generating a phyBoundingVolume"}));
    // A failed shape gives -1, unlike the 0 for nothing to do. The bone had been added before the
    // shape failed, so GetBone(0) is valid and simply has no volume.
    EXPECT_EQ(factory->InitCollisionSpecification(*odd, "crate_f.geo", false), -1);
    EXPECT_EQ(odd->GetGfxBody()->GetSkeleton().GetBone(0).GetBoundingVolume(), nullptr);

    // Unregistered meshes are left as they are.
    std::unique_ptr<EntityBody> plain = Create("crate_a.geo");
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(Finish(*plain));
    EXPECT_EQ(factory->InitCollisionSpecification(*plain, "crate_a.geo", false), 0);
    EXPECT_EQ(plain->GetGfxBody()->GetSkeleton().GetNumBones(), 0);
}

TEST_F(EntityBodyFactoryTest, TheScriptFunctionsMakeOwnedBodiesAndRaiseTheirTexts)
{
    mvtest::StartInterpreter();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String("import client_entitybody_wrap as m\n", Py_file_input, globals, globals);
    ASSERT_NE(r, nullptr);
    Py_DECREF(r);
    // Runs before the script holds a body, because the asset manager is replaced here. The null
    // from the factory reaches the script as a RuntimeError.
    WithoutAssets([&] {
        EXPECT_EQ(mvtest::EvalRepr(globals, "m.CreateBody(8, 'crate.geo', '', 0.0, 0)"),
                  "raised RuntimeError: Failed to create body for mesh=crate.geo");
    });
    r = PyRun_String("b = m.CreateBody(7, 'crate.geo', '', 0.0, 0)\n", Py_file_input, globals, globals);
    // Prints the Python error before the ASSERT ends the test, as the ASSERT alone would only say
    // that r is null.
    if (!r)
        PyErr_Print();
    ASSERT_NE(r, nullptr);
    Py_DECREF(r);
    EXPECT_EQ(mvtest::EvalRepr(globals, "type(b).__name__"), "'EntityBody'");
    EXPECT_EQ(mvtest::EvalRepr(globals, "b.IsTargetable()"), "False");
    // No mesh called rock is served; registration needs just the name. The wrapper turns the
    // factory's 1 into None and its 0, for the duplicate below, into a RuntimeError.
    EXPECT_EQ(mvtest::EvalRepr(globals, "m.RegisterCollisionData('rock', 1, 0.5, 0.0, 0.0)"), "None");
    {
        mvtest::GameReports reports;
        EXPECT_EQ(mvtest::EvalRepr(globals, "m.RegisterCollisionData('rock', 2, 0.5, 0.5, 0.5)"),
                  "raised RuntimeError: Failed to register generated collision data!");
    }
    // A bad shape raises at once, or is reported when the stored call runs.
    assAsyncLoadManager::Instance().CompleteAll();
    EXPECT_EQ(mvtest::EvalRepr(globals, "b.GenerateCollisionBody(7, 1.0, 2.0, 3.0)"),
              "raised RuntimeError: Invalid shape data for entity [7]: shape [7] extents [1.00, 2.00, 3.00].");
    journal.gateClosed = true;
    // With the gate closed, the call on late is only stored, so the script line succeeds and r is
    // not null. The bad shape comes out when the load completes, as two reports: one from building
    // the shape, then the text that b's call raised directly.
    r = PyRun_String("late = m.CreateBody(12345678901234, 'crate_c.geo', '', 0.0, 0)\n"
                     "late.GenerateCollisionBody(9, 0.5, 0.5, 0.5)\n",
                     Py_file_input, globals, globals);
    ASSERT_NE(r, nullptr);
    Py_DECREF(r);
    {
        mvtest::GameReports reports;
        journal.gateClosed = false;
        assAsyncLoadManager::Instance().CompleteAll();
        EXPECT_EQ(reports.Messages(),
                  (std::vector<std::string>{"Invalid shape [9] generating a phyBoundingVolume",
                                            "Invalid shape data for entity [12345678901234]: shape [9] extents "
                                            "[0.50, 0.50, 0.50]."}));
    }
    PyDict_DelItemString(globals, "late");

    // The script object owns its body (LeakSanitizer).
    PyDict_DelItemString(globals, "b");
    Py_DECREF(globals);
}

// Needs no meshes or asset manager: an empty name is refused before anything is loaded. The log
// fixture supplies the records that are searched for the broken requirement.
class EntityBodyFactoryLogTest : public LogTest {};

// The id is 64-bit: printed whole, not cut to an int.
TEST_F(EntityBodyFactoryLogTest, AnEmptyMeshNameIsRefusedWithTheEntityId)
{
    EntityBodyFactory factory;
    mvtest::GameReports reports;
    EXPECT_EQ(factory.CreateBody(12345678901234ull, "", "", 0.0f, 0), nullptr);
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"4 Morvane::EntityBodyFactory::CreateBody: "
                                                        "Entity[ID:12345678901234] did not specify a mesh name"}));
    int contract = 0;
    for (const auto& record : events.Records())
        contract += std::string(record.message) == "MV_REQUIRE(!meshName.empty())";
    EXPECT_EQ(contract, 1);
}

}  // namespace
