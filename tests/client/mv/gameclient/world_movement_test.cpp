// The movement functions of "gameclient_world": the predicted movement of a
// body's controller, and the hover and special movements they queue on the
// movement manager.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"
#include "ostrel2/math/matTransform.h"

#include "movement_fixture.h"

#include <memory>

namespace {

using Morvane::ClientMovementManager;
using Morvane::ClientMovingEntityController;

class WorldMovementTest : public mvtest::MovementFixture {
protected:
    void SetUp() override
    {
        MovementFixture::SetUp();
        world = std::make_unique<Morvane::World>();
        manager = std::make_unique<ClientMovementManager>();
        globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        // A script body the interpreter owns, over a transform of the test's.
        body = new Morvane::EntityBody(5, nullptr, 0);
        body->SetEngineBody(&transform, nullptr, nullptr, nullptr);
        PyObject* object = boost::python::manage_new_object::apply<Morvane::EntityBody*>::type()(body);
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "body", object);
        Py_DECREF(object);
        Exec("import gameclient_world as gw");
    }
    void TearDown() override
    {
        manager.reset();
        Exec("del body");
        world.reset();
        MovementFixture::TearDown();
    }
    std::string Eval(const std::string& expression) { return mvtest::EvalRepr(globals, expression); }

    matTransform transform;
    Morvane::EntityBody* body = nullptr;
    std::unique_ptr<Morvane::World> world;
    std::unique_ptr<ClientMovementManager> manager;
    PyObject* globals = nullptr;
};

}  // namespace

TEST_F(WorldMovementTest, PredictedMovementComesFromTheBodysController)
{
    EXPECT_EQ(Eval("gw.GetPredictedMovementInfo(body)"), "None");
    ClientMovingEntityController* c = manager->GetOrCreateController(body);
    ASSERT_NE(c, nullptr);
    c->m_position = matVector3(1.0f, 2.0f, 3.0f);
    c->m_directionCode = 3;
    // Codes above 4 are speeds in steps of 0.2 from code 5; the others name a rate.
    c->m_speedCode = 10;
    EXPECT_EQ(Eval("gw.GetPredictedMovementInfo(body)"), "(1.0, 2.0, 3.0, 3, 1.0)");
    c->SetMoveRate(2, 4.5f);
    c->m_speedCode = 2;
    EXPECT_EQ(Eval("gw.GetPredictedMovementInfo(body)"), "(1.0, 2.0, 3.0, 3, 4.5)");
}

TEST_F(WorldMovementTest, HoverAndSpecialMovementsAreQueuedForTheBodysEntity)
{
    ClientMovingEntityController* c = manager->GetOrCreateController(body);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Eval("gw.UpdateHover(body, 2.5)"), "None");
    EXPECT_EQ(Eval("gw.SpecialMovement(body, 0.0, 0.0, 4.0, 0.0, 100)"), "None");
    EXPECT_FALSE(c->m_specialActive);
    manager->UpdateMovement(10);
    EXPECT_EQ(c->m_hoverHeight, 2.5f);
    EXPECT_TRUE(c->m_specialActive);
    EXPECT_EQ(c->m_specialDuration, 100u);
}
