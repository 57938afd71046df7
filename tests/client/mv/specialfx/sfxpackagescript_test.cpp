// The scripts' "SfxPackage" objects through the interpreter: the five
// methods, their refusals and the object's release.
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/specialfx/sfxpackagescript.h"
#include "support/python_test_support.h"

#include "sfx_test_support.h"

#include <Python.h>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer drops a leak when a frame of its allocation stack matches one of these
    // patterns, so a libpython of another version would need its own line.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

using Morvane::SceneBody;
using Morvane::SfxPackage;
using sfxtest::Journal;
using sfxtest::ProductsDeleted;
using sfxtest::RecordingEvent;

// Each case runs Python expressions on "p" and checks the same package from C++ through the handle
// and the shared journal.
class ScriptTest : public sfxtest::SfxTest {
protected:
    void SetUp() override
    {
        SfxTest::SetUp();
        mvtest::StartInterpreter();
        globals = PyDict_New();
        // PyEval_GetBuiltins lends its reference and the dictionary takes its own, so nothing is
        // released here.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        body = Body();
        package = Started({new RecordingEvent("start", 0, true), new RecordingEvent("stop", 24),
                           new RecordingEvent("tick", 15)},
                          body, false);
        PyObject* object = Morvane::MakeSfxPackageObject(package.Get());
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "p", object);
        // The dictionary now keeps the object alive, which lets a script drop it by popping "p".
        Py_DECREF(object);
    }
    void TearDown() override
    {
        // Clearing first drops the script object while the handle still holds the package; the
        // collection then frees cycles before the base tears down.
        PyDict_Clear(globals);
        Py_CLEAR(globals);
        PyGC_Collect();
        package.Release();
        SfxTest::TearDown();
    }
    // Gives the result's repr, or "raised Type: message" when the expression throws, so both
    // outcomes compare as text.
    std::string Eval(const std::string& expression) { return mvtest::EvalRepr(globals, expression); }

    PyObject* globals = nullptr;
    SceneBody* body = nullptr;
    // The release case empties this handle early, so TearDown may release it a second time.
    utlRefHandle<SfxPackage> package;
};

TEST_F(ScriptTest, TheMethods)
{
    // find gives -1 when the name is absent, so the rest of the repr is left open.
    EXPECT_EQ(Eval("repr(p).find('SfxPackage') >= 0"), "True");
    // Stopped: a tick does nothing.
    EXPECT_EQ(Eval("p.OnTick()"), "None");
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Eval("p.Start(0)"), "None");
    EXPECT_EQ(package->GetState(), SfxPackage::Running);
    // "start" sits at marker 0, yet Start(0) sets the package running without firing it.
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Eval("p.OnTick()"), "None");
    // OnTick reaches the event at marker 15, the one the blender's marker 15 fires further down.
    EXPECT_EQ(Journal(), std::vector<std::string>{"tick fired"});
    EXPECT_EQ(Eval("p.Start()"), "None");
    ASSERT_EQ(package->GetProducts().size(), 1u);
    Journal().clear();
    // No argument: a fade of 1000 ms and the stop marker.
    EXPECT_EQ(Eval("p.Stop()"), "None");
    // The order matters: the product hears the stop first, then the event at marker 24 fires, then
    // the product receives that marker.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"start.p stop 0 1000", "stop fired", "start.p marker 24"}));
    EXPECT_EQ(package->GetProducts().size(), 1u);
    EXPECT_EQ(Eval("p.Start()"), "None");
    EXPECT_EQ(Eval("p.Stop(0)"), "None");
    // Unlike the fade above, which leaves its product listed, a stop with 0 empties the list with
    // no update in between.
    EXPECT_TRUE(package->GetProducts().empty());

    // After Disconnect the blender's markers no longer arrive; ticks do.
    Morvane::AnimationBlender* blender = body->GetAnimationBlender(true);
    package->SetPrimaryTarget(body, 0, blender);
    EXPECT_EQ(Eval("p.Start(0)"), "None");
    Journal().clear();
    blender->FireMarker(15);
    EXPECT_EQ(Journal(), std::vector<std::string>{"tick fired"});
    EXPECT_EQ(Eval("p.Disconnect()"), "None");
    blender->FireMarker(15);
    // The journal was not cleared, so a still single entry shows that the second marker 15 added
    // nothing.
    EXPECT_EQ(Journal(), std::vector<std::string>{"tick fired"});
    EXPECT_EQ(Eval("p.OnTick()"), "None");
    EXPECT_EQ(Journal(), (std::vector<std::string>{"tick fired", "tick fired"}));
}

TEST_F(ScriptTest, ChangingTargetsAndItsRefusals)
{
    package->AddTarget(body, 1);
    struct Row {
        const char* call;
        const char* result;
        // The rows share one package, so this count carries over from row to row. A non-sequence
        // is refused with the one target kept, but a bad item is found only after the list is
        // emptied, taking 1 to 0.
        size_t targetsAfter;
    };
    const Row rows[] = {
        {"p.ChangeTargets([1, None, 2], 5)", "raised TypeError: arg 2 expected sequence; found 'int'", 1},
        {"p.ChangeTargets(7, [])", "raised TypeError: arg 1 expected sequence; found 'int'", 1},
        {"p.ChangeTargets([1, 'x'], [])", "raised TypeError: arg 1/item #1; expected long, found 'str'", 0},
        {"p.ChangeTargets([], [True])", "raised TypeError: arg 2/item #0; expected long, found 'bool'", 0},
        {"p.ChangeTargets([], [])", "None", 0},
        // Ids without an entity body are skipped.
        {"p.ChangeTargets([12345678901234], [3])", "None", 0},
        {"p.ChangeTargets([])", "raised TypeError: ChangeTargets() takes exactly 2 arguments (1 given)", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
        EXPECT_EQ(package->GetTargets().size(), row.targetsAfter);
    }
}

TEST_F(ScriptTest, AWrongReceiverAndTheObjectsRelease)
{
    // The arguments parse first, then the receiver is refused.
    PyObject* object = PyDict_GetItemString(globals, "p");
    for (const char* name : {"Start", "Stop", "OnTick", "ChangeTargets", "Disconnect"}) {
        SCOPED_TRACE(name);
        PyObject* bound = PyObject_GetAttrString(object, name);
        ASSERT_NE(bound, nullptr);
        // The bare C function can be called with any receiver, which a bound method would not
        // allow.
        const PyCFunction function = PyCFunction_GetFunction(bound);
        Py_DECREF(bound);
        const bool pair = std::string(name) == "ChangeTargets";
        // These arguments parse, so the call gets as far as the receiver check.
        PyObject* args = pair ? Py_BuildValue("([],[])") : PyTuple_New(0);
        EXPECT_EQ(function(Py_None, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        PyObject* tooMany = Py_BuildValue("(iii)", 1, 2, 3);
        EXPECT_EQ(function(Py_None, tooMany), nullptr);
        // Three integers suit none of the five methods; a different message shows that parsing
        // fails before the receiver is looked at.
        EXPECT_NE(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(tooMany);
        Py_DECREF(args);
    }
    EXPECT_EQ(Eval("p.Start()"), "None");
    ASSERT_EQ(package->GetProducts().size(), 1u);
    // Dropping the object never stops the package, which plays on listed.
    EXPECT_EQ(Eval("globals().pop('p') and None"), "None");
    package.Release();
    // Both the script object and the handle are gone by now, so the package is reached through the
    // manager's list.
    ASSERT_EQ(sfx->GetPackages().size(), 1u);
    EXPECT_EQ(sfx->GetPackages()[0]->GetState(), SfxPackage::Running);
    EXPECT_EQ(ProductsDeleted(), 0);
}

}  // namespace
