// The module "client_entitybody_wrap" against its lists: the base class's
// methods in order, the body class over it with its members in their listed
// order (those the body has so far), the module's functions, a thrown text
// as RuntimeError, and objects that are no body refused by the conversion.
#include "shared/mv/game/entitybodybase.h"

#include "shared/mv/game/fake_body.h"
#include "support/python_test_support.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace bp = boost::python;

// Compared for equality, so a method added to, removed from or moved within the base class binding
// needs the same change here. The body's list below is looser: its members may be missing but not
// out of order.
const std::vector<std::string> kBaseMethods = {
    "SetPosition", "GetPosition", "SetQuaternion", "GetQuaternion", "GetExtents", "GetBoundingRadius",
    "SetScale", "GetScale", "SetCollisionRole", "GetCollisionRole", "SetYaw", "GetYaw", "GetYawVector",
    "GetYawDegrees", "GetFacing", "GetFacingVector", "IsInWorld", "SetHasSenses", "InRadiusOf",
    "InRangeOfPosition", "GetDistanceSquared", "GetDistance", "HasPlacementPointSockets",
    "GetPlacementPointSockets", "HasDecorationPointSockets", "GetDecorationPointSockets",
    "HasDecorationPointPlugs", "GetDecorationPointPlugs", "GetAttachedEntities", "GetAttachedAtEntityId",
    "AttachToEntity", "GetAttachedToEntityId", "DetachFromEntity", "GetCompatiblePlug", "SetIsStatic",
    "SetIsPhasing", "SetIgnoreABVs", "SetIgnoreWS", "SetIsActor", "SetNoBlockCollision", "SetGravity",
};

// The property first, then the methods.
const std::vector<std::string> kBodyMembers = {
    "movement", "SetIsTargetable", "IsTargetable", "SetHue", "InitWearables", "AddAccessory", "ReplaceSwapset",
    "HueSwapset", "ReplaceMesh", "ReplaceMeshAndCollision", "InitAnimController", "IsAnimationReady",
    "PlayAnimation", "PlayAnimationAligned", "ScaleAnimation", "SkipAnimationTo", "UnloadAnimation",
    "PauseAnimations", "UnpauseAnimations", "GetAnimationLength", "GetAnimationMarkers",
    "ClearAccessoryAnimation", "PlayAccessoryAnimation", "AttachAudio", "DetachAudio", "AttachParticleByID",
    "AttachParticleByName", "AttachParticle", "DetachParticle", "DisableParticle", "SetCollidesWithCamera",
    "SetCastsShadow", "SetPickable", "SetTargetPickOverride", "TickleCullingShape", "SetCullingLayerType",
    "SetOpacity", "GetOpacity", "MotionBlur", "AdjustEmissive", "FaceEntity", "SetDimension", "SyncFacingToYaw",
    "GetPredictedFacing", "AddBoneTracker", "RemoveBoneTracker", "SyncBoneTrackerToTarget",
    "SyncBoneTrackerToFacing", "EnableBoneTracker", "EnableBoneTracking", "PushBoneTrackingPause",
    "PopBoneTrackingPause", "IsCulled", "RegisterAsMovingEntity", "SetMoveRate", "SetCustomMoveRate",
    "GetMoveSpeed", "AttachFXPackage", "AttachFXPackageNoStart", "AttachFXPackageWithVelocity",
    "GenerateCollisionBody", "GetStrikeMarkerOffset", "GetAnimScaleBeginOffset", "GetAnimScaleEndOffset",
    "GetRelevanceFactor", "SetRelevanceFactor", "GetRelevance", "AttachParticleAtCPs", "InAvatarDimension",
    "GetIsFalling", "GetIsAscending", "GetIsDescending", "GetVerticalVelocity", "GetJumpVelocity",
    "SetJumpVelocity",
};

// The module's own entries after its two classes.
const std::vector<std::string> kFunctions = {"CreateBody", "RegisterCollisionData"};

// Whether every name of `names` stands in `list`, in the list's order.
bool InListOrder(const std::vector<std::string>& names, const std::vector<std::string>& list)
{
    // The position only moves forward, so one pass decides. For GetScale then SetScale in the base
    // list, GetScale is found at index 7, the search resumes at 8, and SetScale at index 6 is
    // never met. An empty set of names passes.
    size_t at = 0;
    for (const std::string& name : names) {
        while (at < list.size() && list[at] != name)
            ++at;
        if (at == list.size())
            return false;
        // Stepping past the match makes a name that appears twice fail unless the list holds it
        // twice.
        ++at;
    }
    return true;
}

// Runs Python expressions in a namespace made anew for each test, in which the module is known as
// m. The interpreter is started once for the suite, before any test touches the Python API.
class EntityBodyModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        globals = PyDict_New();
        // Gives the expressions vars, type and the import machinery. The builtins are a borrowed
        // reference and the dictionary takes its own, so nothing is released here.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* r = PyRun_String("import client_entitybody_wrap as m", Py_file_input, globals, globals);
        ASSERT_NE(r, nullptr);
        Py_DECREF(r);
    }
    void TearDown() override { Py_CLEAR(globals); }
    // Results come back as Python's repr, so a string carries its quotes, as in "'property'", and
    // an exception reads "raised Type: text".
    std::string Eval(const std::string& expression) { return mvtest::EvalRepr(globals, expression); }
    // The names a namespace defines, in definition order, without the
    // interpreter's and the binding's own.
    std::vector<std::string> Names(const std::string& space)
    {
        std::vector<std::string> out;
        // A class or module namespace keeps insertion order, which is what lets the order of the
        // bindings be compared at all.
        PyObject* list =
            PyRun_String(("[n for n in vars(" + space + ") if not n.startswith('__')]").c_str(), Py_eval_input,
                         globals, globals);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // expression is recorded here, the loop is skipped by its null test, and an empty vector
        // is returned.
        EXPECT_NE(list, nullptr) << space;
        // The items are borrowed from the list, and their text is copied into the vector before
        // the list is released.
        for (Py_ssize_t i = 0; list && i < PyList_Size(list); ++i)
            out.push_back(PyUnicode_AsUTF8(PyList_GetItem(list, i)));
        Py_XDECREF(list);
        return out;
    }
    PyObject* globals = nullptr;
};

TEST_F(EntityBodyModule, TheClassesAndFunctionsFollowTheirLists)
{
    EXPECT_EQ(Names("m.EntityBodyBase"), kBaseMethods);
    EXPECT_EQ(Eval("m.EntityBody.__bases__ == (m.EntityBodyBase,)"), "True");
    const std::vector<std::string> body = Names("m.EntityBody");
    EXPECT_TRUE(InListOrder(body, kBodyMembers)) << ::testing::PrintToString(body);
    // The property stands first in its list, so if it is bound at all it must be the first name;
    // without it there is no type to check.
    if (!body.empty() && body[0] == "movement") {
        EXPECT_EQ(Eval("type(vars(m.EntityBody)['movement']).__name__"), "'property'");
    }
    // The module holds the two classes first, then only its listed functions.
    std::vector<std::string> entries = Names("m");
    // Must be fatal, because the iterators below step two entries past the beginning.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 2),
              (std::vector<std::string>{"EntityBodyBase", "EntityBody"}));
    EXPECT_TRUE(InListOrder(std::vector<std::string>(entries.begin() + 2, entries.end()), kFunctions))
        << ::testing::PrintToString(entries);
    // The order check itself refuses names out of order or unlisted.
    EXPECT_FALSE(InListOrder({"GetScale", "SetScale"}, kBaseMethods));
    // Names match whole, so "Jump" is not found although "GetJumpVelocity" contains it.
    EXPECT_FALSE(InListOrder({"Jump"}, kBodyMembers));
}

TEST_F(EntityBodyModule, AThrownTextIsARuntimeErrorAndANonBodyIsRefused)
{
    mvtest::FakeBody body(7);
    // The Python object refers to this body by pointer and does not own it, so the body on the
    // stack has to outlive every Python reference to it.
    bp::object script(bp::ptr(static_cast<Morvane::EntityBodyBase*>(&body)));
    PyDict_SetItemString(globals, "body", script.ptr());
    // In yaw-only mode the quaternion depends on a yaw value, and no SetYaw call comes before the
    // request, so the getter throws. The expected text must keep the spelling of the thrown one.
    body.SetFlags(Morvane::EntityBodyBase::FLAG_YAW_ONLY, true);
    EXPECT_EQ(Eval("body.GetQuaternion()"), "raised RuntimeError: Attempt to get unitiialized yaw value");
    // Called through the class so that the first argument goes through the self conversion. None
    // is worth its own row because Boost.Python turns it into a null pointer where a pointer is
    // accepted.
    for (const char* call : {"m.EntityBodyBase.GetYaw(5)", "m.EntityBodyBase.GetYaw(None)"}) {
        SCOPED_TRACE(call);
        // Searching backwards from position 0 tests the beginning only, as the rest of the message
        // lists signatures.
        EXPECT_EQ(Eval(call).rfind("raised ArgumentError", 0), 0u) << Eval(call);
    }
    // The namespace lives until TearDown, after the body is destroyed, so its reference has to go
    // first.
    PyDict_DelItemString(globals, "body");
}

}  // namespace
