/*
 * Tests the movement controller and the character state machine, mostly through an embedded Python
 * interpreter. The fixture starts the interpreter once and puts a forwarding function in place of
 * the wrapper factory; the forwarder calls the global "hook", which a test can redefine before it
 * makes a controller. C++ and script code share the __main__ dictionary, so a name set on one side
 * is seen on the other. FakeBody stands in for the entity body and counts how often its
 * orientation is set.
 */
#include "shared/mv/game/movingentitycontroller.h"

#include "shared/mv/game/characterstatemachine.h"

#include "fake_body.h"
#include "support/python_test_support.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// The interpreter and the module bindings keep what they allocate at start-up
// for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its plain name, hence the extern "C". Each "leak:" line
    // drops the leaks whose allocation stack matches the pattern.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

using Morvane::CharacterStateMachine;
using Morvane::MovingEntityController;

namespace {

namespace bp = boost::python;

// The wrapper factories are looked up once per process, so both modules get
// a forwarding "CreateWrapper" before anything is made; each test sets what
// it forwards to.
class ControllerScripts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mvtest::StartInterpreter();
        // _forward looks up "hook" each time it is called, so redefining that global takes effect
        // at once, even though the module's CreateWrapper is replaced only here.
        Run("import characterstatemachine_wrap as csm, clientmovingentitycontroller_wrap as mec\n"
            "_real_csm = csm.CreateWrapper\n"
            "hook = _real_csm\n"
            "def _forward(o):\n"
            "    return hook(o)\n"
            "csm.CreateWrapper = _forward\n");
    }
    // Puts the real factory back, so a hook defined by one test does not reach the next.
    void TearDown() override { Run("hook = _real_csm\n"); }
    static void Run(const char* code)
    {
        // The module and its dictionary are borrowed references and are not released; only the
        // result of PyRun_String is owned here. Passing one dictionary as both globals and locals
        // makes names defined by the code visible to later runs.
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* globals = PyModule_GetDict(main);
        PyObject* result = PyRun_String(code, Py_file_input, globals, globals);
        if (!result)
            PyErr_Print();
        // A fatal assertion returns from Run only, so the calling test carries on after a failed
        // script.
        ASSERT_NE(result, nullptr) << code;
        Py_DECREF(result);
    }
    static bp::object Main() { return bp::import("__main__").attr("__dict__"); }
};

TEST_F(ControllerScripts, StateMachineStartsStandingAndEachEnterSetsItsState)
{
    CharacterStateMachine machine;
    EXPECT_EQ(machine.GetState(), CharacterStateMachine::STANDING);
    // bp::borrowed makes the handle take a reference of its own, so dropping this object does not
    // use up the one held for the machine.
    bp::object wrapper(bp::handle<>(bp::borrowed(machine.GetScriptWrapper())));
    // Flailing comes first so that EnterStanding has a state to change, as the machine already
    // starts at 0. Sitting appears twice to show that entering the current state again keeps it.
    const struct {
        const char* method;
        int32_t state;
    } cases[] = {{"EnterFlailing", 6}, {"EnterStanding", 0}, {"EnterSitting", 1}, {"EnterSitting", 1},
                 {"EnterLyingDown", 2}, {"EnterSwimming", 3}, {"EnterCrouched", 4}, {"EnterFlying", 5}};
    for (const auto& c : cases) {
        EXPECT_TRUE(wrapper.attr(c.method)().is_none());
        EXPECT_EQ(machine.GetState(), c.state) << c.method;
    }
    // The default wrapper is the native instance itself.
    CharacterStateMachine& same = bp::extract<CharacterStateMachine&>(wrapper);
    EXPECT_EQ(&same, &machine);
}

// The scripts may keep the wrapper after its owner has deleted the machine.
TEST_F(ControllerScripts, AGoneStateMachinesWrapperRaisesInsteadOfReachingIt)
{
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    auto machine = std::make_unique<CharacterStateMachine>();
    Main()["kept"] = bp::object(bp::handle<>(bp::borrowed(machine->GetScriptWrapper())));
    EXPECT_EQ(mvtest::EvalRepr(globals, "kept.EnterSitting()"), "None");
    EXPECT_EQ(machine->GetState(), CharacterStateMachine::SITTING);

    // Deletes the native machine while the script name "kept" still holds its wrapper.
    machine.reset();
    const std::string gone = "raised RuntimeError: The native object of this script object no longer exists";
    // The last call goes through the class with the wrapper as an argument, so the refusal must
    // not depend on how the method was looked up.
    for (const char* call :
         {"kept.EnterStanding()", "kept.EnterFlailing()", "csm.CharacterStateMachine.EnterFlying(kept)"})
        EXPECT_EQ(mvtest::EvalRepr(globals, call), gone) << call;

    // A new machine, at the same address or not: the old wrapper stays
    // refused, the new one reaches its own.
    machine = std::make_unique<CharacterStateMachine>();
    Main()["fresh"] = bp::object(bp::handle<>(bp::borrowed(machine->GetScriptWrapper())));
    EXPECT_EQ(mvtest::EvalRepr(globals, "kept.EnterSwimming()"), gone);
    EXPECT_EQ(machine->GetState(), CharacterStateMachine::STANDING);
    EXPECT_EQ(mvtest::EvalRepr(globals, "fresh.EnterSwimming()"), "None");
    EXPECT_EQ(machine->GetState(), CharacterStateMachine::SWIMMING);
    // __main__ outlives the test, so the names are removed before the second machine goes away.
    Run("del kept, fresh\n");
}

TEST_F(ControllerScripts, StateMachineIsNotConstructibleFromScripts)
{
    // Only a RuntimeError leads to made = False; any other exception escapes the script and fails
    // in Run.
    Run("try:\n"
        "    csm.CharacterStateMachine()\n"
        "    made = True\n"
        "except RuntimeError:\n"
        "    made = False\n");
    EXPECT_FALSE(bp::extract<bool>(Main()["made"]));
}

TEST_F(ControllerScripts, ThePropertyAnswersTheWrapperFactoryResult)
{
    // A tuple cannot be mistaken for the machine, so finding it in the property proves that the
    // factory's own result is handed out. The hook must be set first, because the controller calls
    // the factory while it is being constructed.
    Run("def hook(o):\n"
        "    return ('wrapped', o)\n");
    mvtest::FakeBody body(5);
    MovingEntityController controller(&body);
    // bp::ptr refers to the controller without copying or owning it, so script objects made from
    // it must not be used after the controller is gone.
    bp::object script(bp::ptr(&controller));
    bp::object wrapper = script.attr("characterstatemachine");
    ASSERT_EQ(bp::len(wrapper), 2);
    EXPECT_EQ(std::string(bp::extract<std::string>(wrapper[0])), "wrapped");
    CharacterStateMachine& inner = bp::extract<CharacterStateMachine&>(wrapper[1]);
    EXPECT_EQ(&inner, controller.GetStateMachine());
    // Read-only.
    Main()["c"] = script;
    Run("try:\n"
        "    c.characterstatemachine = 1\n"
        "    written = True\n"
        "except AttributeError:\n"
        "    written = False\n");
    EXPECT_FALSE(bp::extract<bool>(Main()["written"]));
    // Replaces the global with None while the controller still exists.
    Main()["c"] = bp::object();
}

TEST_F(ControllerScripts, ARaisingWrapperFactoryMakesNoControllerAndTheErrorReachesTheCaller)
{
    Run("def hook(o):\n"
        "    raise ValueError('no wrapper today')\n");
    mvtest::FakeBody body(5);
    bool thrown = false;
    try {
        MovingEntityController controller(&body);
    } catch (const bp::error_already_set&) {
        thrown = true;
        // The C++ exception is only a signal; the Python error itself stays in the interpreter
        // until PyErr_Clear, and would otherwise disturb later Python calls.
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
        PyErr_Clear();
    }
    EXPECT_TRUE(thrown);
}

TEST(MovingEntityController, SpeedCodes)
{
    // From code 5 up, a code stands for steps of 0.2: 1.0 is five steps and gives 10, 0.19 is less
    // than one step and gives 5, and speeds above 50 stay at 255.
    const struct {
        float speed;
        int code;
    } toCode[] = {{50.0f, 255}, {50.1f, 255}, {1.0f, 10}, {0.19f, 5}, {0.0f, 5}, {10.0f, 55}};
    for (const auto& c : toCode)
        EXPECT_EQ(MovingEntityController::CodeForSpeed(c.speed), c.code) << c.speed;
    // 0.5 holds two whole steps, so it becomes code 7 and comes back as 0.4.
    EXPECT_FLOAT_EQ(MovingEntityController::QuantizeSpeed(0.5f), 0.4f);
    EXPECT_FLOAT_EQ(MovingEntityController::QuantizeSpeed(60.0f), 50.0f);
    // Every code 5 and up round-trips through its speed.
    for (int code = 5; code <= 255; ++code)
        EXPECT_EQ(MovingEntityController::CodeForSpeed(float(code - 5) * 0.2f + 0.01f), code) << code;
}

TEST_F(ControllerScripts, RatesAndCodesToSpeeds)
{
    mvtest::FakeBody body(1);
    MovingEntityController controller(&body);
    controller.SetMoveRate(4, 7.5f);
    controller.SetMoveRate(5, 99.0f);  // ignored
    // Codes below 5 answer the rate set for them, 0 if none was set. From 5 up the speed is (code
    // - 5) * 0.2, so 6 gives 0.2 and 255 gives 50, whatever was passed to SetMoveRate for code 5.
    const struct {
        int code;
        float speed;
    } cases[] = {{4, 7.5f}, {0, 0.0f}, {5, 0.0f}, {6, 0.2f}, {255, 50.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(controller.SpeedForCode(uint8_t(c.code)), c.speed) << c.code;
    controller.SetCustomMoveRate(1.0f);
    EXPECT_EQ(controller.GetMovementCode(), 10);
    // A circle has eight directions of pi/4 each, rounded to the nearest. -0.3 is within half a
    // step (about 0.39) of 0; -0.5 is beyond it and rounds to -1, which wraps to 7.
    EXPECT_EQ(MovingEntityController::DirectionCodeForAngle(0.0f), 0);
    EXPECT_EQ(MovingEntityController::DirectionCodeForAngle(-0.3f), 0);
    EXPECT_EQ(MovingEntityController::DirectionCodeForAngle(-0.5f), 7);
    EXPECT_EQ(MovingEntityController::DirectionCodeForAngle(3.14159f), 4);
}

TEST_F(ControllerScripts, SetCurrentFacingTurnsOnlyBeyondTheWrappedThreshold)
{
    const float twoPi = 6.2831855f;
    mvtest::FakeBody body(1);
    MovingEntityController controller(&body);
    body.SetYaw(0.0002f);
    // Read after SetYaw, so the checks below count only what SetCurrentFacing does.
    const int sets = body.orientationSets;

    // 2pi - 0.0005 apart: wrapped, 0.0005, so the body stays.
    const Morvane::EntityFacing near(twoPi - 0.0003f, 0.1f);
    controller.SetCurrentFacing(near, true);
    EXPECT_EQ(body.orientationSets, sets);
    // The facing is stored exactly even though the body was not turned.
    EXPECT_EQ(body.GetFacing(), near);

    // The same facing again does nothing at all.
    controller.SetCurrentFacing(near, true);
    EXPECT_EQ(body.orientationSets, sets);

    const Morvane::EntityFacing turned(0.5f, 0.0f);
    controller.SetCurrentFacing(turned, false);
    // About half a radian away, so the body is turned, and exactly once.
    EXPECT_EQ(body.orientationSets, sets + 1);
    EXPECT_FLOAT_EQ(body.GetYaw(), 0.5f);
    EXPECT_EQ(body.GetFacing(), turned);
}

}  // namespace
