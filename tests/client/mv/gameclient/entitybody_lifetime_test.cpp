// A body the scripts own and drop while they handle one of its calls: the
// native passes that queue those calls (movement, stored calls, animation
// markers) go on using the body, its controller and its blender, so the
// scripts receive the calls only once the pass is over.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/clientmovingentitycontroller.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"
#include "support/body_fixture.h"
#include "script_fixture.h"
#include "entitybody_fixture.h"
#include "movement_world.h"

#include <boost/python.hpp>

#include <Python.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Morvane::AnimationBlender;
using Morvane::AnimationManager;
using Morvane::ClientMovementManager;
using Morvane::ClientMovingEntityController;
using Morvane::EntityBody;
using Morvane::EntityFacing;
using Morvane::EntityManager;

uint32_t g_clock = 0;
uint32_t Clock() { return g_clock; }

// The scripts' queue keeps each method name; on the one named by drop_on
// the entity is unregistered and its body, held only by em.bodies, let go.
const char kLifetimeQueue[] = "import sys, types\n"
                      "_package = types.ModuleType('client')\n"
                      "_package.__path__ = []\n"
                      "em = types.ModuleType('client.entitymanager')\n"
                      "em.calls = []\n"
                      "em.bodies = {}\n"
                      "em.drop_on = None\n"
                      "def _add(entity, method, arguments, passThrough):\n"
                      "    em.calls.append(method)\n"
                      "    if method == em.drop_on and int(entity) in em.bodies:\n"
                      "        em.g_cppEntityMgr.UnregisterEntityBody(entity)\n"
                      "        del em.bodies[int(entity)]\n"
                      "em.AddMethodCall = _add\n"
                      "em.RunMethods = lambda: None\n"
                      "_package.entitymanager = em\n"
                      "sys.modules['client'] = _package\n"
                      "sys.modules['client.entitymanager'] = em\n";

class EntityBodyLifetimeTest : public bodytest::BodyFixture, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        BodyFixture::SetUp();
        gfxAnimBinder::RegisterEngineFinders();
        resolver->files["walk.anm"] = mvtest::WalkFile();
        // A swing at 100 ms; the strike at 400 ms is announced at the start.
        resolver->files["walk.amrk"] = mvtest::MarkersFile({{3, 100}, {1, 400}});
        g_clock = 1000;
        ClientMovingEntityController::SetClock(&Clock);
        ClientMovingEntityController::SetSmoothingTime(0.5f);
        ClientMovementManager::SetClimbLimit(0.5f);
        AnimationBlender::SetSharedTime(0.0f);
        NewGlobals();
        Exec(kLifetimeQueue);
        ASSERT_TRUE(EntityManager::Create());
        movement = std::make_unique<ClientMovementManager>();
        animations = std::make_unique<AnimationManager>();
    }
    void TearDown() override
    {
        // A body a failed case left behind goes before its managers.
        Exec("em.bodies.clear()");
        animations.reset();
        movement.reset();
        EntityManager::Destroy();
        Exec("del sys.modules['client.entitymanager'], sys.modules['client']");
        DropGlobals();
        ClientMovingEntityController::SetClock(nullptr);
        assAsyncLoadManager::Instance().CompleteAll();
        AnimationBlender::SetSharedTime(0.0f);
        BodyFixture::TearDown();
    }
    // A registered body with a "Spine" bone, held by the scripts alone.
    EntityBody& ScriptBody(uint64_t id)
    {
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        engine->GetSkeleton().GetBone(0).SetName("Spine");
        auto* body = new EntityBody(id, engine, 0);
        PyObject* object = boost::python::manage_new_object::apply<EntityBody*>::type()(body);
        EXPECT_NE(object, nullptr);
        PyDict_SetItemString(globals, "made", object);
        Py_XDECREF(object);
        Exec("em.bodies[" + std::to_string(id) + "] = made\ndel made");
        EXPECT_TRUE(EntityManager::Get()->RegisterEntityBody(id, body));
        return *body;
    }

    mvtest::MovementWorld ground;
    std::unique_ptr<ClientMovementManager> movement;
    std::unique_ptr<AnimationManager> animations;
};

TEST_F(EntityBodyLifetimeTest, ABodyTheScriptsDropDuringANativePassGoesOnlyAfterIt)
{
    struct Row {
        const char* path;
        const char* dropOn;  // the call on which the scripts let the body go
        std::function<void(EntityBody& body)> run;
    };
    const Row rows[] = {
        {"a step's turn", "OnFacingChange",
         [&](EntityBody& body) {
             body.RegisterAsMovingEntity(2.0f, 7.0f, 360.0f);
             movement->QueueMove(5, matVector3(0, 0, 0), EntityFacing(1.0f, 0.0f), 0, 0, 0, 0);
             movement->UpdateMovement(20);
         }},
        {"a move's jump", "OnStartJump",
         [&](EntityBody& body) {
             body.RegisterAsMovingEntity(2.0f, 7.0f, 360.0f);
             movement->QueueMove(5, matVector3(0, 0, 0), EntityFacing(0.0f, 0.0f), 0, 0, 1, 0);
             movement->UpdateMovement(20);
         }},
        {"a special movement's end", "SpecialMovementFinished",
         [&](EntityBody& body) {
             body.RegisterAsMovingEntity(2.0f, 7.0f, 360.0f);
             movement->QueueSpecialMovement(5, 0.0f, 0.0f, 1.0f, 0.0f, 10);
             movement->UpdateMovement(20);
         }},
        // The user's own entity lands a fall that began a second ago.
        {"a landing", "OnStopFalling",
         [&](EntityBody& body) {
             ClientMovingEntityController* c = movement->RegisterUserController(&body, true);
             ASSERT_NE(c, nullptr);
             c->m_falling = true;
             c->m_fallReferenceTime = 0.0;
             movement->UpdateMovement(20);
         }},
        // Two stored turns to the yaw while the geometry loads; the first
        // queues the facing change.
        {"the stored calls", "OnFacingChange",
         [&](EntityBody& body) {
             body.RegisterAsMovingEntity(2.0f, 7.0f, 360.0f);
             body.SetFacing(EntityFacing(2.0f, 0.0f));
             body.SetDeferRequests(true);
             body.SyncFacingToYaw();
             body.SyncFacingToYaw();
             body.SetDeferRequests(false);
         }},
        {"an animation marker", "OnMarker_WeaponSwing",
         [&](EntityBody& body) {
             body.InitAnimController();
             ASSERT_TRUE(body.PlayAnimation("walk.anm", 0.0f, 1.0f, 1, 0.0f, "walk.amrk"));
             assAsyncLoadManager::Instance().CompleteAll();
             for (int frame = 1; frame <= 6; ++frame) {
                 AnimationBlender::SetSharedTime(0.05f * float(frame));
                 animations->Update(AnimationBlender::GetSharedTime());
             }
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Exec(std::string("em.calls.clear()\nem.drop_on = '") + row.dropOn + "'");
        row.run(ScriptBody(5));
        EXPECT_EQ(Eval("em.calls.count(em.drop_on)"), "1");
        EXPECT_EQ(Eval("em.bodies"), "{}");
        EXPECT_EQ(EntityManager::Get()->FindEntityBody(5), nullptr);
        EXPECT_EQ(movement->FindControllerById(5), nullptr);
        EXPECT_EQ(movement->GetControllerCount(), 0u);
        EXPECT_TRUE(animations->GetBlenders().empty());
    }
}

}  // namespace
