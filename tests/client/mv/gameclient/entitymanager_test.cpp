// The entity manager over a "client.entitymanager" the tests write: the call
// records its queue hands over, the times its run pass answers, the failures
// of its creation, the id-to-body table with its script methods, and queue
// requests made while no manager exists.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "shared/mv/util/errorreport.h"

#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "script_fixture.h"
#include "support/scratch.h"

#include <boost/python.hpp>

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::EntityManager;

// The queue keeps every record; RunMethods answers what the test sets.
const char kQueue[] = "import builtins\n"
                      "calls = []\n"
                      "answer = None\n"
                      "def AddMethodCall(*record):\n"
                      "    calls.append(record)\n"
                      "def RunMethods():\n"
                      "    if isinstance(answer, Exception):\n"
                      "        raise answer\n"
                      "    return answer\n";

// Create() imports "client.entitymanager" by name, so each test packs its own version of that
// module into scripts.zip, puts the archive first on sys.path, and only then creates the manager.
// Tests that expect creation to work go through Start(); those that expect it to fail call
// Archive() and then Create() themselves.
class EntityManagerTest : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    // One interpreter serves the whole suite, so sys.path, sys.modules and sys.stderr outlive a
    // single test. That is why TearDown() has to put them back.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        NewGlobals();
        Exec("import mvmain, client_entitybody_wrap");
    }
    void TearDown() override
    {
        // The manager goes first, while the module it was created over is still loaded. The
        // cleanup script after it runs in the test's globals, so DropGlobals() has to come last.
        EntityManager::Destroy();
        // Without dropping "client" and its submodules from sys.modules, the next import would
        // answer with the cached module of the previous test and not read the new archive. The
        // names are collected into a list first, because deleting from a dictionary while
        // iterating over it raises an error.
        Exec("import sys\nsys.stderr = sys.__stderr__\n"
             "sys.path[:] = [p for p in sys.path if not p.endswith('scripts.zip')]\n"
             "for name in [n for n in sys.modules if n == 'client' or n.startswith('client.')]:\n"
             "    del sys.modules[name]\n");
        DropGlobals();
    }
    // scripts.zip with the package "client" and, unless empty, the module
    // "client.entitymanager"; the error output goes to a buffer.
    void Archive(const std::string& module)
    {
        // This first part of the script leaves the "with" block open: the line added for the
        // module is indented to fall inside it. The package's empty __init__.py is written in any
        // case, so leaving the module out makes only the submodule fail to import.
        std::string code = "import io, os, sys, zipfile\n"
                           "with zipfile.ZipFile('scripts.zip', 'w', zipfile.ZIP_STORED) as z:\n"
                           "    z.writestr('client/__init__.py', '')\n";
        if (!module.empty()) {
            // The module text travels inside another script, so it is turned into a Python literal
            // by repr(). Quotes and line breaks in it come out escaped and cannot end the
            // surrounding string early.
            PyObject* literal = PyUnicode_FromString(module.c_str());
            PyObject* repr = PyObject_Repr(literal);
            code += std::string("    z.writestr('client/entitymanager.py', ") + PyUnicode_AsUTF8(repr) + ")\n";
            Py_DECREF(repr);
            Py_DECREF(literal);
        }
        // Position 0 puts the archive ahead of any other "client" on the path, and the absolute
        // path keeps it valid if the working folder changes. The fresh StringIO is what Printed()
        // reads, so Printed() needs an Archive() call before it.
        code += "sys.path.insert(0, os.path.abspath('scripts.zip'))\nsys.stderr = io.StringIO()\n";
        Exec(code);
    }
    void Start(const std::string& module = kQueue)
    {
        // The archive must be on the path before Create(), which does the import. The import as
        // "em" afterwards finds the same module object in sys.modules, so the tests see the very
        // list the manager's calls append to and can swap "answer" under it.
        Archive(module);
        ASSERT_TRUE(EntityManager::Create());
        ASSERT_NE(EntityManager::Get(), nullptr);
        Exec("import client.entitymanager as em");
    }
    // Eval() gives the repr of the value, so silence reads as two quote characters, "''", and not
    // as an empty string. Tests compare against that form.
    std::string Printed() { return Eval("sys.stderr.getvalue()"); }

    mvtest::GameReports reports;
};

// The C++ side takes the entity, the pass-through number, the name and then the arguments, while
// the script record is (entity, name, arguments, pass-through). The 0, -1 and 7 passed second
// therefore turn up last in each record.
TEST_F(EntityManagerTest, QueuedCallsReachTheScriptQueueAsRecords)
{
    Start();
    EntityManager& manager = *EntityManager::Get();
    EXPECT_TRUE(manager.QueueMethodCallFormat(6, 0, "GameRecvLoginSuccess", "(is)", 5, "v"));
    EXPECT_TRUE(manager.QueueMethodCallFormat(12, -1, "OnStartJump", "()"));
    // The largest id and a name of bytes that are not UTF-8 arrive whole.
    EXPECT_TRUE(manager.QueueMethodCallFormat(~0ull, 7, "Recv_\xE9t\xE9", "(O)", Py_None));

    // The id crosses over as a signed 64-bit number, so ~0ull reads as -1. The byte E9 in the name
    // becomes the character U+00E9, one character per byte, which the evaluated text shows as the
    // UTF-8 pair C3 A9.
    EXPECT_EQ(Eval("em.calls"), "[(6, 'GameRecvLoginSuccess', (5, 'v'), 0), (12, 'OnStartJump', (), -1), "
                                "(-1, 'Recv_\xC3\xA9t\xC3\xA9', (None,), 7)]");
    // An mvmain.long prints just like a plain int, so the comparison above cannot tell them apart
    // and the exact type is checked on its own.
    EXPECT_EQ(Eval("[type(c[0]) is mvmain.long for c in em.calls]"), "[True, True, True]");

    // The argument tuple is borrowed.
    PyObject* arguments = Py_BuildValue("(i)", 3);
    ASSERT_NE(arguments, nullptr);
    // While the record sits in em.calls it holds a reference to the tuple, so the count is
    // compared only after the list is cleared. A leaked reference would leave it one higher than
    // before, a stolen one would leave it one lower. The id 4294967296 is 2^32, one more than 32
    // bits can hold.
    const Py_ssize_t before = Py_REFCNT(arguments);
    EXPECT_TRUE(manager.QueueMethodCall(4294967296ull, "Tick", arguments, 0));
    Exec("em.calls.clear()");
    EXPECT_EQ(Py_REFCNT(arguments), before);
    Py_DECREF(arguments);
    EXPECT_EQ(Printed(), "''");
    EXPECT_TRUE(reports.list.empty());
}

TEST_F(EntityManagerTest, AFailedQueueRequestPrintsTheScriptErrorAndAnswersFalse)
{
    // RunMethods is defined although this test does not run it, because Create() refuses a module
    // that lacks either function.
    Start("def AddMethodCall(entity, name, args, passthrough):\n"
          "    raise ValueError('queue full')\n"
          "def RunMethods():\n"
          "    return None\n");
    EntityManager& manager = *EntityManager::Get();
    EXPECT_FALSE(manager.QueueMethodCallFormat(6, 0, "AuthOnConnected", "()"));
    EXPECT_NE(Printed().find("ValueError: queue full"), std::string::npos) << Printed();
    // A format the interpreter cannot build is the caller's error, printed too.
    Exec("sys.stderr = io.StringIO()");
    // The format "(i" has no closing bracket, so the argument tuple cannot be built and the
    // request fails before there is anything to hand to AddMethodCall.
    EXPECT_FALSE(manager.QueueMethodCallFormat(6, 0, "AuthOnConnected", "(i", 1));
    EXPECT_NE(Printed().find("SystemError"), std::string::npos) << Printed();
    // The failure has to be printed and cleared on the spot. An error left pending would surface
    // in some later, unrelated call into the interpreter.
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_TRUE(reports.list.empty());
}

// "native_queue(name)" queues a call of that name on entity 9 from inside
// the scripts, as native code a script calls would.
PyObject* NativeQueue(PyObject*, PyObject* args)
{
    // The pointer refers to the buffer of the Python string inside args and is good only as long
    // as that string lives, which covers the call to Queue() below.
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s", &name))
        return nullptr;
    EntityManager::Queue(9, 0, name, "()");
    Py_RETURN_NONE;
}
// PyCFunction_New() keeps a pointer to this definition and does not copy it, so it has to outlive
// the function object made from it. A local variable in the test would not be enough if the module
// still held the function.
PyMethodDef g_nativeQueue = {"native_queue", &NativeQueue, METH_VARARGS, nullptr};

// Under a hold nothing reaches the scripts: the records wait and reach the
// queue, whole and in the order they were made, when the outermost hold
// ends. One the queue refuses then is printed and reported with its
// caller's text; one made during the hand-over goes behind those waiting.
TEST_F(EntityManagerTest, RecordsMadeUnderAHoldReachTheQueueInOrderWhenTheLastHoldEnds)
{
    // The record is appended before the refusal is raised, so a refused call still shows up in
    // em.calls and its place in the order can be checked. "Echo" calls back into the manager in
    // the middle of the hand-over.
    Start("calls = []\n"
          "native_queue = None\n"
          "def AddMethodCall(*record):\n"
          "    calls.append(record)\n"
          "    if record[1] == 'Refused':\n"
          "        raise ValueError('queue full')\n"
          "    if record[1] == 'Echo':\n"
          "        native_queue('FromEcho')\n"
          "def RunMethods():\n"
          "    return None\n");
    PyObject* function = PyCFunction_New(&g_nativeQueue, nullptr);
    ASSERT_NE(function, nullptr);
    // The dictionary takes its own reference, so the one from PyCFunction_New() is given up right
    // after. The function must then be set on em as well, since AddMethodCall looks the name up in
    // its own module and not in the test's globals.
    PyDict_SetItemString(globals, "native_queue", function);
    Py_DECREF(function);
    Exec("em.native_queue = native_queue");
    // These four values are the caller's identity in a report: function, text, file and line, all
    // checked below. The object is declared outside the hold so that it is still alive when the
    // hand-over at the end of the hold reports the refusal.
    const EntityManager::Refusal refusal = {"Test::Queue", "Unable to schedule test call", "tests/queue", 7};
    {
        EntityManager::CallHold outer;
        EXPECT_TRUE(EntityManager::IsHoldingCalls());
        EXPECT_TRUE(EntityManager::Queue(1, 0, "First", "()"));
        {
            // Holds nest. When this inner one ends the outer is still open, so the list is still
            // empty afterwards and "Last" can join the records already waiting.
            EntityManager::CallHold inner;
            // The answer is true although the queue will refuse this record: under a hold it means
            // the record was taken, not that the scripts accepted it. The refusal comes to light
            // only at the hand-over.
            EXPECT_TRUE(EntityManager::QueueOrReport(refusal, 2, 0, "Refused", "()"));
            EXPECT_TRUE(EntityManager::Queue(3, 0, "Echo", "()"));
        }
        EXPECT_EQ(Eval("em.calls"), "[]");
        EXPECT_TRUE(EntityManager::Queue(4, -1, "Last", "(is)", 8, "v"));
    }
    EXPECT_FALSE(EntityManager::IsHoldingCalls());
    // "Echo" queues "FromEcho" while "Last" is still waiting, so "FromEcho" comes out after it.
    // The refusal of the second record does not stop the ones behind it.
    EXPECT_EQ(Eval("[c[1] for c in em.calls]"), "['First', 'Refused', 'Echo', 'Last', 'FromEcho']");
    EXPECT_EQ(Eval("em.calls[3]"), "(4, 'Last', (8, 'v'), -1)");
    // Records that waited carry the same id type as those sent straight through, so scripts need
    // not care which way a call came.
    EXPECT_EQ(Eval("type(em.calls[3][0]) is mvmain.long"), "True");
    EXPECT_NE(Printed().find("ValueError: queue full"), std::string::npos) << Printed();
    EXPECT_EQ(reports.Lines(), std::vector<std::string>{"4 Test::Queue: Unable to schedule test call"});
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(reports.list[0].file, "tests/queue");
    EXPECT_EQ(reports.list[0].line, 7);

    // Outside a hold the refusal is known, and reported, at once; so is a
    // missing manager, held or not.
    reports.Clear();
    EXPECT_FALSE(EntityManager::QueueOrReport(refusal, 2, 0, "Refused", "()"));
    EXPECT_EQ(reports.Messages(), std::vector<std::string>{"Unable to schedule test call"});
    Exec("em.calls.clear()");
    {
        EntityManager::CallHold hold;
        EXPECT_TRUE(EntityManager::Queue(5, 0, "Unsent", "()"));
        // A manager that goes takes its waiting records with it, unsent.
        EntityManager::Destroy();
        // The hold is still open here, yet the request fails at once: with no manager there is
        // nowhere to keep the record, so waiting is not an option.
        reports.Clear();
        EXPECT_FALSE(EntityManager::QueueOrReport(refusal, 5, 0, "Unsent", "()"));
        EXPECT_EQ(reports.Messages(), std::vector<std::string>{"Unable to schedule test call"});
    }
    // The test's globals still refer to the module, so its list can be read after Destroy(). It
    // was cleared before the hold, and being empty now shows that the end of the hold sent
    // nothing.
    EXPECT_EQ(Eval("em.calls"), "[]");
}

// An integer answer is a delay in milliseconds from now, so 250 becomes 250000 microseconds, and a
// negative one gives a time already past. None means two seconds. An answer of another type, or a
// raised error, gives the current time; the first is reported, the second printed.
TEST_F(EntityManagerTest, RunMethodsAnswersWhenTheScriptsWantToRunAgain)
{
    Start();
    const struct {
        const char* answer;
        int64_t delay;        // microseconds after now
        const char* printed;  // part of the error output, or ""
        bool reported;
    } rows[] = {
        {"250", 250000, "", false},
        {"1500", 1500000, "", false},
        {"None", 2000000, "", false},
        {"0", 0, "", false},
        {"-1500", -1500000, "", false},
        {"'soon'", 0, "", true},
        {"2.5", 0, "", true},
        {"RuntimeError('script broke')", 0, "RuntimeError: script broke", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // For the last row the answer is an exception object, which the script's RunMethods raises
        // where it would return the others. The new buffer keeps one row's output from counting
        // for the next.
        Exec(std::string("sys.stderr = io.StringIO()\nem.answer = ") + row.answer);
        reports.list.clear();
        // The clock moves during the call, so the exact result is unknown. It must lie between the
        // two readings, each shifted by the expected delay.
        const int64_t before = Morvane::TimeValue::Now().ToMicroseconds();
        const Morvane::TimeValue next = EntityManager::Get()->RunMethods();
        const int64_t after = Morvane::TimeValue::Now().ToMicroseconds();
        EXPECT_LE(before + row.delay, next.ToMicroseconds());
        EXPECT_GE(after + row.delay, next.ToMicroseconds());
        // The microsecond part has to stay within 0 to 999999 even when the delay is negative. At
        // 10.2 seconds, an answer of -1500 must give 8 seconds and 700000 microseconds, with the
        // borrow taken from the seconds.
        EXPECT_GE(next.GetMicroseconds(), 0);
        EXPECT_LT(next.GetMicroseconds(), 1000000);
        const std::string printed = Printed();
        if (*row.printed)
            EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "''");
        ASSERT_EQ(reports.list.size(), row.reported ? 1u : 0u);
        if (row.reported) {
            EXPECT_EQ(reports.list[0].message, "Python RunMethods returned something other than none or int!");
            EXPECT_EQ(reports.list[0].function, "Morvane::EntityManager::RunMethods");
            EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);
        }
        EXPECT_FALSE(PyErr_Occurred());
    }
}

// An import that fails gives the same report whether the module is absent or raises while loading.
// A function that is absent and one that is not callable share a report too, which names the
// function concerned.
TEST_F(EntityManagerTest, CreationFailuresAreReportedAndLeaveNoManager)
{
    const struct {
        const char* name;
        const char* module;  // "" leaves the module out
        const char* report;
    } rows[] = {
        {"no module", "", "Failed to import \"client.entitymanager\"!"},
        {"module raises", "raise ImportError('broken')\n", "Failed to import \"client.entitymanager\"!"},
        {"AddMethodCall missing", "def RunMethods(): pass\n", "AddMethodCall attribute missing or not callable."},
        {"AddMethodCall not callable", "AddMethodCall = 5\ndef RunMethods(): pass\n",
         "AddMethodCall attribute missing or not callable."},
        {"RunMethods missing", "def AddMethodCall(*a): pass\n", "RunMethods attribute missing or not callable."},
        {"RunMethods not callable", "def AddMethodCall(*a): pass\nRunMethods = 'later'\n",
         "RunMethods attribute missing or not callable."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Archive(row.module);
        reports.list.clear();
        EXPECT_FALSE(EntityManager::Create());
        EXPECT_EQ(EntityManager::Get(), nullptr);
        EXPECT_FALSE(PyErr_Occurred());
        ASSERT_EQ(reports.list.size(), 1u);
        EXPECT_EQ(reports.list[0].message, row.report);
        EXPECT_EQ(reports.list[0].function, "Morvane::EntityManager::Create");
        EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);
        // A module that raised while loading is not left in sys.modules, so get() answers None,
        // which has no such attribute either. For the other rows this shows that a failed creation
        // leaves no manager object in the module.
        if (*row.module) {
            EXPECT_EQ(Eval("hasattr(sys.modules.get('client.entitymanager'), 'g_cppEntityMgr')"), "False");
        }
        // Each row needs a fresh folder and an empty module cache, so the fixture is rebuilt by
        // hand. The order leaves a set-up fixture after the last row, which the test framework
        // then tears down as usual.
        TearDown();
        SetUp();
    }
}

TEST_F(EntityManagerTest, BodiesAreKeptByIdAndRegisteredFromScripts)
{
    Start();
    EntityManager& manager = *EntityManager::Get();
    EXPECT_EQ(Eval("em.g_cppEntityMgr"), Eval("em.g_cppEntityMgr"));  // one object, kept by the module
    EXPECT_NE(Eval("repr(em.g_cppEntityMgr)").find("type='EntityManager'"), std::string::npos);

    // 2^32 and 1 hash alike and stay two entries.
    Morvane::EntityBody high(4294967296ull, nullptr, 0);
    Morvane::EntityBody low(1, nullptr, 0);
    EXPECT_TRUE(manager.RegisterEntityBody(4294967296ull, &high));
    EXPECT_TRUE(manager.RegisterEntityBody(1, &low));
    EXPECT_EQ(manager.FindEntityBody(4294967296ull), &high);
    EXPECT_EQ(manager.GetEntityBody(1), &low);
    // 4294967297 is 2^32 + 1, and its low 32 bits are 1. A lookup that cut ids to 32 bits would
    // wrongly find the body registered under 1.
    EXPECT_EQ(manager.FindEntityBody(4294967297ull), nullptr);
    EXPECT_TRUE(manager.UnregisterEntityBody(1));
    EXPECT_EQ(manager.FindEntityBody(1), nullptr);
    EXPECT_EQ(manager.FindEntityBody(4294967296ull), &high);

    // From the scripts: a script EntityBody converts to the body it holds.
    auto* owned = new Morvane::EntityBody(77, nullptr, 0);
    // manage_new_object makes a Python object that owns the body and deletes it when it goes.
    // After the reference here is dropped, the entry in globals keeps it alive, and "owned" serves
    // only for comparing addresses.
    PyObject* body = boost::python::manage_new_object::apply<Morvane::EntityBody*>::type()(owned);
    PyDict_SetItemString(globals, "body", body);
    Py_DECREF(body);
    EXPECT_EQ(Eval("em.g_cppEntityMgr.RegisterEntityBody(mvmain.long(77), body)"), "None");
    EXPECT_EQ(manager.FindEntityBody(77), owned);
    ASSERT_TRUE(reports.list.empty());

    // A refusal by the manager shows twice, as an exception for the script and as a report naming
    // the id. An argument of the wrong type raises TypeError alone.
    struct Row {
        const char* call;
        const char* raised;
        const char* report;
    } rows[] = {
        {"em.g_cppEntityMgr.RegisterEntityBody(77, body)", "raised RuntimeError: Failed to register entity body!",
         "Entity Id 77 already registered to a body!"},
        {"em.g_cppEntityMgr.UnregisterEntityBody(78)", "raised RuntimeError: Failed to unregister entity body!",
         "Entity Id 78 is not registered to a body!"},
        {"em.g_cppEntityMgr.RegisterEntityBody(79, object())", "raised TypeError", ""},
        {"em.g_cppEntityMgr.RegisterEntityBody('79', body)", "raised TypeError", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        reports.list.clear();
        const std::string raised = Eval(row.call);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and leaves the rest of the interpreter's TypeError text open.
        EXPECT_EQ(raised.rfind(row.raised, 0), 0u) << raised;
        if (*row.report) {
            ASSERT_EQ(reports.list.size(), 1u);
            EXPECT_EQ(reports.list[0].message, row.report);
            EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);
        } else {
            EXPECT_TRUE(reports.list.empty());
        }
    }
    EXPECT_EQ(manager.FindEntityBody(77), owned);
    EXPECT_EQ(manager.FindEntityBody(79), nullptr);
    EXPECT_EQ(Eval("em.g_cppEntityMgr.UnregisterEntityBody(77)"), "None");
    EXPECT_EQ(manager.FindEntityBody(77), nullptr);
    // The one left is "high", still registered under 2^32.
    EXPECT_EQ(manager.GetBodyCount(), 1u);
    // The body stays the scripts'.
    EXPECT_EQ(Eval("type(body).__name__"), "'EntityBody'");
}

// A body unregisters only its own id when it goes: registered under any
// other, that id would still name it once freed.
TEST_F(EntityManagerTest, ABodyIsRegisteredOnlyUnderItsOwnId)
{
    Start();
    EntityManager& manager = *EntityManager::Get();
    Morvane::EntityBody native(7, nullptr, 0);
    // The rule holds for native callers as well: the answer is false with a report, where a script
    // gets an exception.
    EXPECT_FALSE(manager.RegisterEntityBody(8, &native));
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(reports.list[0].message, "Entity body 7 cannot be registered under id 8!");
    EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);

    PyObject* body =
        boost::python::manage_new_object::apply<Morvane::EntityBody*>::type()(new Morvane::EntityBody(77, nullptr, 0));
    PyDict_SetItemString(globals, "body", body);
    Py_DECREF(body);
    // In the last row the first registration succeeds and returns None, which counts as false, so
    // "or" goes on to the second one. Body 77 is therefore registered when the loop ends.
    const struct {
        const char* call;
        const char* report;
    } rows[] = {
        {"em.g_cppEntityMgr.RegisterEntityBody(78, body)", "Entity body 77 cannot be registered under id 78!"},
        {"em.g_cppEntityMgr.RegisterEntityBody(0, body)", "Entity body 77 cannot be registered under id 0!"},
        // Registered under its own id first, it gets no second one either.
        {"em.g_cppEntityMgr.RegisterEntityBody(77, body) or em.g_cppEntityMgr.RegisterEntityBody(79, body)",
         "Entity body 77 cannot be registered under id 79!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        reports.list.clear();
        EXPECT_EQ(Eval(row.call), "raised RuntimeError: Failed to register entity body!");
        ASSERT_EQ(reports.list.size(), 1u);
        EXPECT_EQ(reports.list[0].message, row.report);
    }
    EXPECT_NE(manager.FindEntityBody(77), nullptr);

    // Dropped by the scripts, it leaves no id naming it.
    Exec("del body");
    // The list covers the refused ids as well as 77, the one that was really registered and had to
    // be removed by the body's own destruction.
    for (uint64_t id : {0ull, 8ull, 77ull, 78ull, 79ull})
        EXPECT_EQ(manager.FindEntityBody(id), nullptr) << id;
    EXPECT_EQ(manager.GetBodyCount(), 0u);
}

TEST_F(EntityManagerTest, AWrongReceiverIsRefused)
{
    Start();
    for (const char* name : {"RegisterEntityBody", "UnregisterEntityBody"}) {
        SCOPED_TRACE(name);
        PyObject* method = PyRun_String((std::string("em.g_cppEntityMgr.") + name).c_str(), Py_eval_input, globals,
                                        globals);
        ASSERT_TRUE(method && PyCFunction_Check(method));
        // A bound method supplies its own receiver, so the C function is taken out of it and
        // called directly with None in that place.
        PyCFunction native = PyCFunction_GetFunction(method);
        PyObject* args = Py_BuildValue("(LO)", 5ll, Py_None);
        // UnregisterEntityBody takes the id alone. Giving each function the right number of
        // arguments leaves the receiver as the thing the error is about.
        if (std::string(name) == "UnregisterEntityBody") {
            Py_DECREF(args);
            args = Py_BuildValue("(L)", 5ll);
        }
        EXPECT_EQ(native(Py_None, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(args);
        Py_DECREF(method);
    }
    EXPECT_EQ(EntityManager::Get()->GetBodyCount(), 0u);
    EXPECT_TRUE(reports.list.empty());
}

TEST_F(EntityManagerTest, TheScriptObjectIsRefusedOnceTheManagerHasGone)
{
    Start();
    // This reference keeps the script object alive past the manager, so the call below reaches an
    // object whose manager no longer exists and must end in an exception.
    Exec("kept = em.g_cppEntityMgr");
    EntityManager::Destroy();
    EXPECT_EQ(EntityManager::Get(), nullptr);
    EXPECT_EQ(Eval("kept.UnregisterEntityBody(1)").rfind("raised RuntimeError", 0), 0u);
    EXPECT_TRUE(reports.list.empty());
}

TEST_F(EntityManagerTest, QueueRequestsWithoutAManagerAreDropped)
{
    // Before creation (an option applied at start-up asks this), and after
    // the manager has gone.
    EXPECT_FALSE(EntityManager::Queue(12, 0, "SyncUIToOptions", "()"));
    Start();
    EXPECT_TRUE(EntityManager::Queue(12, 0, "SyncUIToOptions", "(i)", 4));
    EXPECT_EQ(Eval("em.calls"), "[(12, 'SyncUIToOptions', (4,), 0)]");
    EntityManager::Destroy();
    EXPECT_FALSE(EntityManager::Queue(12, 0, "SyncUIToOptions", "()"));
    // The count stays at the one call made while the manager existed. The module is still
    // reachable through em, so a late record would show here.
    EXPECT_EQ(Eval("len(em.calls)"), "1");
    EXPECT_EQ(Printed(), "''");
    EXPECT_TRUE(reports.list.empty());
}

TEST_F(EntityManagerTest, ClassIdsComeFromTheOptionalScriptFunction)
{
    // A missing function is not an error, since it is optional: the id is 0 and nothing is printed
    // or reported. A raised error is printed, and an unusable value is reported; both give 0 too.
    const struct {
        const char* name;
        const char* function;  // appended to the queue module
        int32_t classId;
        const char* printed;
        bool reported;
    } rows[] = {
        {"missing", "", 0, "", false},
        {"an integer", "def GetClassId(i):\n    return int(i) * 2 if type(i) is mvmain.long else -1\n", 42, "",
         false},
        {"raises", "def GetClassId(i):\n    raise KeyError('who')\n", 0, "KeyError", false},
        {"a text", "def GetClassId(i):\n    return 'knight'\n", 0, "", true},
        {"too large", "def GetClassId(i):\n    return 1 << 40\n", 0, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The appended function uses mvmain, and a module sees only its own globals, so the import
        // has to be part of the module text.
        Start(std::string(kQueue) + "import mvmain\n" + row.function);
        reports.list.clear();
        EXPECT_EQ(EntityManager::GetClassId(21), row.classId);
        const std::string printed = Printed();
        if (*row.printed)
            EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "''");
        ASSERT_EQ(reports.list.size(), row.reported ? 1u : 0u);
        if (row.reported) {
            // The last row does return an integer, but 1 << 40 does not fit the 32-bit class id,
            // and it is reported in the same words as a text.
            EXPECT_EQ(reports.list[0].message, "GetClassId returned non-integer!");
        }
        EXPECT_FALSE(PyErr_Occurred());
        TearDown();
        SetUp();
    }
}

} // namespace
