// The script class "EntityBodyBase" over a test body.
#include "shared/mv/game/entitybodybase.h"

#include "fake_body.h"
#include "support/python_test_support.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace bp = boost::python;

// Runs script expressions on two C++ bodies and compares the text of the result. The script
// objects point at the fixture's own bodies, so a change on either side is seen on the other.
class BodyScript : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mvtest::StartInterpreter();
        // Needs the running interpreter. The import registers the class, which SetUp relies on to
        // wrap the bodies.
        bp::import("client_entitybody_wrap");
    }
    void SetUp() override
    {
        globals = bp::dict();
        globals["__builtins__"] = bp::import("builtins");
        globals["body"] = bp::object(bp::ptr(static_cast<Morvane::EntityBodyBase*>(&body)));
        globals["other"] = bp::object(bp::ptr(static_cast<Morvane::EntityBodyBase*>(&other)));
    }
    // The repr of the expression, or "raised <type>: <text>".
    std::string Eval(const char* expression)
    {
        try {
            const bp::object result = bp::eval(expression, globals);
            return bp::extract<std::string>(bp::str(result.attr("__repr__")()));
        } catch (const bp::error_already_set&) {
            PyObject *type, *value, *tb;
            // Clears the pending error and hands over three references, which are released below;
            // value and tb can be null.
            PyErr_Fetch(&type, &value, &tb);
            std::string text = std::string("raised ") + reinterpret_cast<PyTypeObject*>(type)->tp_name;
            if (value) {
                PyObject* s = PyObject_Str(value);
                // The bytes belong to s, so they are copied into text before s is released.
                text += std::string(": ") + PyUnicode_AsUTF8(s);
                Py_DECREF(s);
            }
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
            return text;
        }
    }
    mvtest::FakeBody body{21}, other{22};
    // Declared after the bodies, so its references to the script objects are dropped before the
    // bodies are destroyed.
    bp::dict globals;
};

// In the world SetPosition raises an error and leaves the position alone, while SetQuaternion is
// still accepted.
TEST_F(BodyScript, PositionAndOrientation)
{
    EXPECT_EQ(Eval("body.SetPosition((1, 2, 3))"), "None");
    EXPECT_EQ(Eval("body.GetPosition()"), "(1.0, 2.0, 3.0)");
    body.SetFlags(Morvane::EntityBodyBase::FLAG_IN_WORLD, true);
    EXPECT_EQ(Eval("body.SetPosition((4, 5, 6))"), "raised RuntimeError: cannot call SetPosition() on in-world bodies!");
    EXPECT_EQ(Eval("body.GetPosition()"), "(1.0, 2.0, 3.0)");
    EXPECT_EQ(Eval("body.SetQuaternion((0, 0, 0, 1))"), "None");
    EXPECT_EQ(Eval("body.IsInWorld()"), "1");
    EXPECT_EQ(Eval("body.GetExtents()"), "(1.0, 1.0, 1.0)");
    // Setting the quaternion did not supply a yaw, and a yaw-only body cannot give a quaternion
    // without one.
    body.SetFlags(Morvane::EntityBodyBase::FLAG_YAW_ONLY, true);
    EXPECT_EQ(Eval("body.GetQuaternion()"), "raised RuntimeError: Attempt to get unitiialized yaw value");
    // A value of the wrong kind is the bridge's argument error.
    EXPECT_EQ(Eval("body.SetPosition(5)").rfind("raised ArgumentError", 0), 0u);
}

TEST_F(BodyScript, DistancesAndAttachment)
{
    body.transform.SetPosition(matVector3(0, 0, 0));
    other.transform.SetPosition(matVector3(3, 0, 4));
    body.SetDistanceOffset(1.0f);
    EXPECT_EQ(Eval("body.GetDistance(other)"), "5.0");
    // The point lies 1 away and measures 0 with the offset of 1; the distance between the bodies
    // stays the full 5.
    EXPECT_EQ(Eval("body.GetDistance((0, 1, 0))"), "0.0");
    EXPECT_EQ(Eval("body.GetDistance([0, 1, 0])"), "raised RuntimeError: expected tuple or entitybody for parameter");
    EXPECT_EQ(Eval("body.InRangeOfPosition(3.0, 0.0, 4.0, 5.0, 99)"), "1");
    EXPECT_EQ(Eval("body.AttachToEntity(1, other, 2)"), "raised RuntimeError: failed to attached entities!");
    // Where the C++ call gives -1 for no plug, the script gets None.
    EXPECT_EQ(Eval("body.GetCompatiblePlug(other, 2)"), "None");

    body.AddPoint(11, "DPP_Backpack");
    other.AddPoint(2, "DPS_Backpack");
    EXPECT_EQ(Eval("body.GetCompatiblePlug(other, 2)"), "11");
    EXPECT_EQ(Eval("body.GetDecorationPointPlugs()"), "[(61, 11)]");
    EXPECT_EQ(Eval("body.AttachToEntity(11, other, 2)"), "None");
    EXPECT_EQ(Eval("body.GetAttachedToEntityId()"), "22");
    // Pairs of socket id and entity id; the plug listing above pairs the name number, 61 for
    // Backpack, with the point id.
    EXPECT_EQ(Eval("other.GetAttachedEntities()"), "[(2, 21)]");
    EXPECT_EQ(Eval("other.GetAttachedAtEntityId(2)"), "21");
    EXPECT_EQ(Eval("body.DetachFromEntity()"), "None");
    EXPECT_EQ(Eval("other.GetAttachedEntities()"), "[]");
    EXPECT_EQ(Eval("body.SetIsActor(2)"), "None");
    EXPECT_TRUE(body.TestFlags(Morvane::EntityBodyBase::FLAG_ACTOR));
}

}  // namespace
