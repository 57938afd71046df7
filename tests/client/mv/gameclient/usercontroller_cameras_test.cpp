// The direct and scripted cameras, the action camera's shake, and the camera
// scripts the world object's script functions build. The poses are worked
// out by hand: the direct camera moves in its own frame (yaw about Y, pitch
// about X), the scripted camera goes linearly in position and zoom and by
// spherical interpolation in orientation, and the shake's first draws of the
// minimal-standard generator seeded 342 are 16508682 and 174155785.
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/camerascript.h"

#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/fake_body.h"

#include "script_fixture.h"
#include "support/python_test_support.h"

#include <gtest/gtest.h>

#include <Python.h>

#include <climits>
#include <cmath>

namespace cameras_test {

using Morvane::CameraControllerAction;
using Morvane::CameraControllerDirect;
using Morvane::CameraControllerScripted;
using Morvane::CameraScript;

constexpr float kPi = 3.14159265f;

void Near(const matVector3& got, const matVector3& want, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(DirectCamera, ItsPitchStopsAtAQuarterTurnAndItMovesInItsOwnFrame)
{
    gfxView view;
    CameraControllerDirect camera;
    camera.SetView(&view);
    camera.SetCameraTransform(&view.GetCamera());
    camera.SetPitch(2.0f);
    EXPECT_FLOAT_EQ(camera.GetPitch(), 1.5707964f);
    camera.SetPitch(-2.0f);
    EXPECT_FLOAT_EQ(camera.GetPitch(), -1.5707964f);
    camera.SetYaw(-0.5f);
    EXPECT_FLOAT_EQ(camera.GetYaw(), 2.0f * kPi - 0.5f);

    // Yaw a quarter turn, level: its +Z (forward in its frame) is world +X.
    camera.SetPitch(0.0f);
    camera.SetYaw(0.5f * kPi);
    camera.MoveLocal(matVector3(0.0f, 0.0f, 2.0f));
    Near(camera.GetPosition(), matVector3(2.0f, 0.0f, 0.0f));
    // Pitched a quarter turn down (positive pitch turns +Z toward -Y).
    camera.SetYaw(0.0f);
    camera.SetPitch(0.5f * kPi);
    camera.MoveLocal(matVector3(0.0f, 0.0f, 1.0f));
    Near(camera.GetPosition(), matVector3(2.0f, -1.0f, 0.0f));
    EXPECT_TRUE(camera.Update(16));
    Near(view.GetCamera().GetPosition(), matVector3(2.0f, -1.0f, 0.0f));
    // Nothing changed since: nothing applied.
    EXPECT_FALSE(camera.Update(16));
}

TEST(ActionCamera, AShakeOfOneSecondTiltsThePitchByTheGeneratorsFirstDrawAndDiesDown)
{
    gfxView view;
    mvtest::FakeBody body(0x10001);
    CameraControllerAction camera;
    camera.SetView(&view);
    camera.SetCameraTransform(&view.GetCamera());
    camera.SetDistance(6.0f);
    camera.Attach(&body, nullptr);
    camera.Update(16);
    EXPECT_EQ(camera.GetShakenPitch(), 0.0f) << "no shake asked for";

    camera.Shake(1.0f);
    camera.Update(250);
    // 16508682 x (0.006 x 1 + 0.006) / 2^31, the sign +1 (174155785 is odd),
    // at full strength: a quarter second has not passed yet.
    EXPECT_NEAR(camera.GetShakenPitch(), 16508682.0 * 0.012 / 2147483648.0, 1e-9);
    EXPECT_NEAR(camera.GetShakeTimeLeft(), 0.75f, 1e-6f);
    for (int i = 0; i < 3; ++i)
        camera.Update(250);
    EXPECT_LE(camera.GetShakeTimeLeft(), 1e-6f);
    camera.Update(250);
    EXPECT_EQ(camera.GetShakenPitch(), 0.0f) << "over";
}

// The scripted camera over one registered script: each row is the script's
// playing time after the step and the pose it shows.
TEST(ScriptedCamera, TheKeysPlayInTurnAndTheCameraReturnsHome)
{
    Morvane::ClearCameraScripts();
    gfxView view;
    view.GetCamera().SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    view.SetZoom(1.0f);
    CameraControllerScripted camera;
    camera.SetView(&view);
    camera.SetCameraTransform(&view.GetCamera());

    matQuaternion turned;
    turned.FromYPR(kPi * 0.5f, 0.0f, 0.0f);
    auto* script = new CameraScript(1000);
    // Key 0 at once; key 1 in a second, held half a second; zoom 0 plays as 1.
    script->AddKey(matVector3(0.0f, 2.0f, 0.0f), matQuaternion(matIdentity), 0, 2.0f, 0, 100);
    script->AddKey(matVector3(10.0f, 2.0f, 0.0f), turned, 1, 0.0f, 1000, 500);
    ASSERT_TRUE(Morvane::RegisterCameraScript(7, script));
    EXPECT_FALSE(Morvane::RegisterCameraScript(7, new CameraScript(5))) << "a taken id keeps its script";
    EXPECT_EQ(Morvane::FindCameraScript(7), script);
    camera.Start(7);

    matQuaternion halfTurned, eighthTurned;
    halfTurned.FromYPR(kPi * 0.25f, 0.0f, 0.0f);
    eighthTurned.FromYPR(kPi * 0.125f, 0.0f, 0.0f);
    const struct Row {
        const char* name;
        int32_t step;
        matVector3 position;
        matQuaternion orientation;
        float zoom;
        bool finished;
    } rows[] = {
        {"a move of 0 snaps to key 0", 50, {0, 2, 0}, matQuaternion(matIdentity), 2.0f, false},
        // 100 held + 500 into key 1: half way there, zoom from 2 to 0 half way.
        {"half way to key 1", 550, {5, 2, 0}, halfTurned, 1.0f, false},
        {"at key 1 (zoom 0 plays as 1)", 500, {10, 2, 0}, turned, 1.0f, false},
        {"holding key 1", 250, {10, 2, 0}, turned, 1.0f, false},
        // 750 past key 1's 1500: the return home is three quarters done,
        // from key 1's own zoom of 0 toward the home zoom of 1.
        {"returning home", 1000, {2.5f, 0.5f, 0}, eighthTurned, 0.75f, false},
        {"home", 500, {0, 0, 0}, matQuaternion(matIdentity), 1.0f, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        camera.Update(row.step);
        Near(view.GetCamera().GetPosition(), row.position);
        const matQuaternion& q = view.GetCamera().GetOrientation();
        EXPECT_NEAR(std::fabs(q.Dot(row.orientation)), 1.0f, 1e-4f);
        EXPECT_NEAR(view.GetZoom(), row.zoom, 1e-4f);
        EXPECT_EQ(camera.IsFinished(), row.finished);
    }

    // Times near the largest a key holds end without overflow; a script
    // cleared while it plays has ended.
    auto* longScript = new CameraScript(INT32_MAX);
    longScript->AddKey(matVector3(1.0f, 0.0f, 0.0f), matQuaternion(matIdentity), 0, 1.0f, INT32_MAX, INT32_MAX);
    ASSERT_TRUE(Morvane::RegisterCameraScript(8, longScript));
    camera.Start(8);
    for (int i = 0; i < 8; ++i)
        camera.Update(INT32_MAX);
    EXPECT_TRUE(camera.IsFinished());
    camera.Start(8);
    camera.Update(1000);
    Morvane::ClearCameraScripts();
    camera.Update(16);
    EXPECT_TRUE(camera.IsFinished());
}

// "AddCameraScript" and "ClearCameraScripts" as the scripts call them.
class CameraScriptFunctions : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        Morvane::ClearCameraScripts();
        NewGlobals();
        static PyMethodDef methods[] = {
            {"AddCameraScript", Morvane::PyAddCameraScript, METH_VARARGS, nullptr},
            {"ClearCameraScripts", Morvane::PyClearCameraScripts, METH_VARARGS, nullptr},
        };
        for (PyMethodDef& m : methods) {
            PyObject* f = PyCFunction_New(&m, nullptr);
            PyDict_SetItemString(globals, m.ml_name, f);
            Py_DECREF(f);
        }
    }
    void TearDown() override
    {
        Morvane::ClearCameraScripts();
        DropGlobals();
    }
};

TEST_F(CameraScriptFunctions, EachTupleIsAKeyAndABadListMakesNothing)
{
    EXPECT_EQ(Eval("AddCameraScript(1, 500, [(0, 1, 0, 1, 0, 0, 0, 1.0, 1000, 500)])"), "None");
    const CameraScript* script = Morvane::FindCameraScript(1);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetReturnTime(), 500);
    Near(script->GetKeyPosition(0), matVector3(0.0f, 1.0f, 0.0f));
    const matQuaternion q = script->GetKeyOrientation(0);
    EXPECT_EQ(q, matQuaternion(0.0f, 0.0f, 0.0f, 1.0f)) << "item 3 is w";
    EXPECT_EQ(script->GetKeyZoom(0), 1.0f);
    EXPECT_EQ(script->GetKeyMoveTime(0), 1000);
    EXPECT_EQ(script->GetKeyHoldTime(0), 500);
    EXPECT_FALSE(script->HasKey(1));
    // The tuple's quaternion is w, x, y, z.
    Exec("AddCameraScript(2, 0, [(0, 0, 0, 0.5, 0.1, 0.2, 0.3, 2.0, 1, 2)])");
    EXPECT_EQ(Morvane::FindCameraScript(2)->GetKeyOrientation(0), matQuaternion(0.1f, 0.2f, 0.3f, 0.5f));
    // An empty list: a script without keys.
    Exec("AddCameraScript(3, 500, [])");
    ASSERT_NE(Morvane::FindCameraScript(3), nullptr);
    EXPECT_EQ(Morvane::FindCameraScript(3)->GetKeyCount(), 0u);

    const struct {
        const char* call;
        const char* answer;
    } refused[] = {
        {"AddCameraScript(4, 500, ((0, 1, 0, 1, 0, 0, 0, 1.0, 1000, 500),))",
         "raised RuntimeError: Argument 3 must be a list"},
        {"AddCameraScript(4, 500, [(0, 1, 0, 1, 0, 0, 0, 1.0, 1000, 500), (0, 1, 0, 1, 0, 0, 0, 1.0)])",
         "raised RuntimeError: Camera key 1 must be a tuple of 10 items"},
        {"AddCameraScript(4, 500, [(0, 1, 'x', 1, 0, 0, 0, 1.0, 1000, 500)])",
         "raised RuntimeError: Camera key 0: item 2 must be a number"},
        {"AddCameraScript(4, 500, [(0, 1, 0, 1, 0, 0, 0, 1.0, 1000.5, 500)])",
         "raised RuntimeError: Camera key 0: item 8 must be an integer"},
        {"AddCameraScript(4, 500, [(0, 1, 0, 1, 0, 0, 0, 1.0, 1000, 2**40)])",
         "raised RuntimeError: Camera key 0: item 9 is out of range"},
        {"AddCameraScript(4, 500, [(0, 1, 10**400, 1, 0, 0, 0, 1.0, 1000, 5)])",
         "raised RuntimeError: Camera key 0: item 2 is out of range"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.answer);
        EXPECT_EQ(Morvane::FindCameraScript(4), nullptr);
        EXPECT_FALSE(PyErr_Occurred());
    }

    // A used id keeps its script (the new one is freed: the sanitizer
    // would see a leak).
    Exec("AddCameraScript(1, 9, [])");
    EXPECT_EQ(Morvane::FindCameraScript(1), script);
    EXPECT_EQ(Morvane::GetCameraScriptCount(), 3u);
    Exec("ClearCameraScripts()");
    EXPECT_EQ(Morvane::GetCameraScriptCount(), 0u);
}

}  // namespace cameras_test
