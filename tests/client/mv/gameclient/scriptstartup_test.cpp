// The script side of the game client's start-up over script archives the
// tests write: the modules it makes, the order of its steps and the splash
// progress each adds, and the failures that stop it.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/scriptstartup.h"
#include "client/mv/gameclient/sysentity.h"
#include "client/mv/mvmain/splashscreen.h"
#include "client/mv/ui/base/uimanager.h"

#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "script_fixture.h"
#include "support/scratch.h"

#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/serialize/databuffer.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// A Python C function gets no pointer to the fixture, so probe() reaches the current splash
// through this global. SetUp sets it, and it must be null whenever there is no live splash.
Morvane::SplashScreen* g_splash = nullptr;

// probe(): the splash's progress in elevenths, rounded (-11 once hidden).
PyObject* Probe(PyObject*, PyObject*)
{
    // Rounding absorbs the float error of the division: a progress of 4/11 times 11 gives 4.
    // Without a splash the answer is 99, which no step can reach.
    return PyLong_FromLong(g_splash ? std::lround(g_splash->GetProgress() * 11.0f) : 99);
}
// The function object keeps a pointer to this definition, so it has to outlive the object and
// cannot be a local of SetUp.
PyMethodDef g_probe = {"probe", Probe, METH_NOARGS, nullptr};

// held_router(): the type name of what the start-up has handed over as the
// router so far, or None.
PyObject** g_routerSlot = nullptr;
// The slot is the address of the test's own router variable, the same one the start-up writes to.
// That lets a script see, in the middle of the call, whether the router has been stored yet.
PyObject* HeldRouter(PyObject*, PyObject*)
{
    if (!g_routerSlot || !*g_routerSlot)
        Py_RETURN_NONE;
    return PyUnicode_FromString(Py_TYPE(*g_routerSlot)->tp_name);
}
PyMethodDef g_heldRouter = {"held_router", HeldRouter, METH_NOARGS, nullptr};

// Importing sysentity and scenebodydimension at the top proves that both modules exist before
// client.main runs. The traced 12 and -2 show that their constants are filled in by then, too.
const char kMain[] = "import builtins, sysentity, scenebodydimension\n"
                     "builtins.trace.append(('import main', probe(), int(sysentity.ClientGameUIManagerId),"
                     " scenebodydimension.eBirthing))\n"
                     "def Initialize():\n"
                     "    builtins.trace.append(('Initialize', probe(), held_router()))\n";
// Records its import and its call separately, so the trace shows what runs between them. The
// Router instance it returns is what the caller should receive.
const char kRouter[] = "import builtins\n"
                       "builtins.trace.append(('import router', probe()))\n"
                       "class Router: pass\n"
                       "def InitializeRouter():\n"
                       "    builtins.trace.append(('InitializeRouter', probe()))\n"
                       "    return Router()\n";
// The two functions do nothing; what counts here is when the module is imported.
const char kEntities[] = "import builtins\n"
                         "builtins.trace.append(('import entitymanager', probe()))\n"
                         "def AddMethodCall(*record): pass\n"
                         "def RunMethods(): pass\n";

// The look-up only has to be callable for the start-up to go on; this one finds no text for any
// key.
const char kLanguages[] = "import builtins\n"
                          "builtins.trace.append(('import languages', probe()))\n"
                          "def CPPLookup(category, key, number):\n"
                          "    return None\n";

// The interpreter is shared by all the tests, so whatever one changes in builtins, sys.path,
// sys.modules or sys.stderr outlasts it. SetUp and TearDown replace or undo these, and the table
// tests call the pair themselves between rows.
class ScriptStartup : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    // Runs before the first SetUp, whose NewGlobals needs a running interpreter.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        NewGlobals();
        PyObject* probe = PyCFunction_New(&g_probe, nullptr);
        // Placed in the builtins because the archive's modules have globals of their own and would
        // not see a name set in the fixture's. The dictionary takes its own reference, so the one
        // from PyCFunction_New is released.
        PyDict_SetItemString(PyEval_GetBuiltins(), "probe", probe);
        Py_DECREF(probe);
        PyObject* held = PyCFunction_New(&g_heldRouter, nullptr);
        PyDict_SetItemString(PyEval_GetBuiltins(), "held_router", held);
        Py_DECREF(held);
        splash = new Morvane::SplashScreen("logo.bmp", nullptr);
        g_splash = splash;
        // The start-up is not handed this manager but fails without one, so it must exist before
        // InitializeClientScripts is called.
        ui = std::make_unique<UIManager>();
    }
    void TearDown() override
    {
        // Also called after a failed start-up, when no entity manager was made.
        Morvane::EntityManager::Destroy();
        // Cached client modules would hide the next archive's, so they leave the module table
        // along with the archive's path entry. The names are collected in a list first, because
        // deleting from a dictionary while iterating over it raises an error.
        Exec("import sys\nsys.stderr = sys.__stderr__\n"
             "sys.path[:] = [p for p in sys.path if not p.endswith('scripts.zip')]\n"
             "for name in [n for n in sys.modules if n == 'client' or n.startswith('client.')]:\n"
             "    del sys.modules[name]\n");
        // Only after the clean-up script above, which runs in these globals.
        DropGlobals();
        // Cleared before the delete, so that probe() can never read a destroyed splash.
        g_splash = nullptr;
        delete splash;
        ui.reset();
    }
    // Writes scripts.zip with the package "client" and the given modules
    // (an empty text leaves a module out), puts it first on the path and
    // sends the error output to a buffer.
    void Archive(const std::map<std::string, std::string>& modules)
    {
        // The script is run in the fixture's globals and leaves builtins and sys there, which the
        // tests' later Eval calls rely on. Each archive also starts a new, empty trace.
        std::string code = "import builtins, io, sys, zipfile\n"
                           "builtins.trace = []\n"
                           "path = 'scripts.zip'\n"
                           "with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:\n"
                           "    z.writestr('client/__init__.py', '')\n";
        for (const auto& [name, text] : modules) {
            if (text.empty())
                continue;
            PyObject* literal = PyUnicode_FromString(text.c_str());
            // The repr turns a module's text into a quoted Python literal with its quotes and line
            // breaks escaped, so that it can be pasted into the generated script. A line break,
            // for example, becomes a backslash and an n.
            PyObject* repr = PyObject_Repr(literal);
            code += "    z.writestr('client/" + name + ".py', " + PyUnicode_AsUTF8(repr) + ")\n";
            // The UTF-8 text belongs to the repr object, so it may be released only once the text
            // has been copied into the script.
            Py_DECREF(repr);
            Py_DECREF(literal);
        }
        // The error output is redirected last, so a failure while writing the archive still shows
        // on the real one. The buffer is a StringIO, whose getvalue() returns everything the
        // start-up printed.
        code += "import os\nsys.path.insert(0, os.path.abspath(path))\nsys.stderr = io.StringIO()\n";
        Exec(code);
    }

    Morvane::SplashScreen* splash = nullptr;
    std::unique_ptr<UIManager> ui;
};

TEST_F(ScriptStartup, StepsInOrderWithTheirProgress)
{
    Archive({{"main", kMain}, {"inputstaterouter", kRouter}, {"entitymanager", kEntities}});
    PyObject* router = nullptr;
    // Set before the call, so that held_router() can look at the variable while the start-up is
    // still running.
    g_routerSlot = &router;
    ASSERT_TRUE(Morvane::InitializeClientScripts(splash, &router));
    // The slot points at a local variable and must not outlive it.
    g_routerSlot = nullptr;
    ASSERT_NE(Morvane::EntityManager::Get(), nullptr);
    ASSERT_NE(router, nullptr);
    // The globals take their own reference, which lets later expressions name the router; the
    // reference received from the start-up is then given up.
    PyDict_SetItemString(globals, "router", router);
    Py_DECREF(router);

    // The modules exist before the first import; each step adds an eleventh.
    EXPECT_EQ(Eval("builtins.trace"), "[('import main', 4, 12, -2), ('import router', 6), ('InitializeRouter', 8), "
                                      "('Initialize', 9, 'Router'), ('import entitymanager', 10)]")
        << "the router is held before the scripts' Initialize, which binds input commands to it";
    EXPECT_EQ(ui->GetScriptPackage(), "client.ui");
    EXPECT_EQ(Eval("type(sys.modules['client.entitymanager'].g_cppEntityMgr).__name__"), "'PyCPPObject'");
    EXPECT_EQ(Eval("type(router).__name__"), "'Router'");
    // A start-up that succeeds hides the splash, which then reports -1.
    EXPECT_EQ(splash->GetProgress(), -1.0f);
    EXPECT_EQ(Eval("sys.stderr.getvalue()"), "''");

    // A splash is optional.
    Exec("builtins.trace = []");
    // With the global cleared, probe() answers 99 during the second run; the check below reads
    // only the step names.
    g_splash = nullptr;
    ASSERT_TRUE(Morvane::InitializeClientScripts(nullptr, &router));
    Py_DECREF(router);
    // The modules are still in the module table, so their top-level code does not run again and
    // only the two function calls leave a trace.
    EXPECT_EQ(Eval("[step[0] for step in builtins.trace]"), "['InitializeRouter', 'Initialize']");
    ASSERT_NE(Morvane::EntityManager::Get(), nullptr);
}

// Each row breaks the start-up at a different point and lists the steps traced until then. Without
// client.main nothing is traced, while a missing entity manager module lets all four earlier steps
// through.
TEST_F(ScriptStartup, AScriptFailureIsPrintedAndEndsTheStartUp)
{
    const struct {
        const char* name;
        std::map<std::string, std::string> modules;
        const char* printed;
        const char* steps;
    } rows[] = {
        {"no client.main", {{"inputstaterouter", kRouter}}, "ModuleNotFoundError: No module named 'client.main'",
         "[]"},
        {"client.main without Initialize",
         {{"main", "import builtins\nbuiltins.trace.append(('import main',))\n"}, {"inputstaterouter", kRouter}},
         "AttributeError: module 'client.main' has no attribute 'Initialize'", "['import main']"},
        {"the router module without InitializeRouter",
         {{"main", kMain},
          {"inputstaterouter", "import builtins\nbuiltins.trace.append(('import router',))\n"},
          {"entitymanager", kEntities}},
         "AttributeError: module 'client.inputstaterouter' has no attribute 'InitializeRouter'",
         "['import main', 'import router']"},
        {"InitializeRouter raises",
         {{"main", kMain},
          {"inputstaterouter", "def InitializeRouter():\n    raise ValueError('no router today')\n"}},
         "ValueError: no router today", "['import main']"},
        {"Initialize raises",
         {{"main", "def Initialize():\n    raise RuntimeError('scripts broken')\n"}, {"inputstaterouter", kRouter}},
         "RuntimeError: scripts broken", "['import router', 'InitializeRouter']"},
        {"no entity manager module", {{"main", kMain}, {"inputstaterouter", kRouter}},
         "ModuleNotFoundError: No module named 'client.entitymanager'",
         "['import main', 'import router', 'InitializeRouter', 'Initialize']"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Archive(row.modules);
        // Not a valid object: the start-up must overwrite it with null without releasing it. The
        // later rows fail after a router was already made, and must still hand none back.
        PyObject* router = reinterpret_cast<PyObject*>(1);
        EXPECT_FALSE(Morvane::InitializeClientScripts(splash, &router));
        EXPECT_EQ(router, nullptr);
        // The error has to be printed and cleared; one left pending would disturb the Python calls
        // that follow.
        EXPECT_FALSE(PyErr_Occurred());
        const std::string printed = Eval("sys.stderr.getvalue()");
        // A search rather than a comparison, because a printed error can carry a traceback around
        // the message.
        EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        EXPECT_EQ(Eval("[step[0] for step in builtins.trace]"), row.steps);
        // After a failure the splash is not hidden.
        EXPECT_NE(splash->GetProgress(), -1.0f);
        EXPECT_EQ(Morvane::EntityManager::Get(), nullptr);
        // Gives the next row a new splash and empty module state. The framework's own SetUp before
        // the first row and TearDown after the last keep the calls paired.
        TearDown();
        SetUp();
    }
}

// With a game UI manager its script side (the text look-up and the UI's
// constant modules) is a step of its own, the third, before any script
// module of the client is imported: ten elevenths in all.
TEST_F(ScriptStartup, TheGameUIManagersScriptSideIsAStepBeforeTheScripts)
{
    // Nothing passes this object to the start-up; that it exists is enough to add the extra step.
    Morvane::GameUIManager gameUI;
    Archive({{"main", kMain},
             {"inputstaterouter", kRouter},
             {"entitymanager", kEntities},
             {"clientlanguagemanager", kLanguages}});
    PyObject* router = nullptr;
    g_routerSlot = &router;
    ASSERT_TRUE(Morvane::InitializeClientScripts(splash, &router));
    g_routerSlot = nullptr;
    ASSERT_NE(router, nullptr);
    Py_DECREF(router);
    // The look-up module is imported at 2, and each later step stands one higher than without a
    // game UI manager: client.main at 5 instead of 4, the entity manager module at 11 instead of
    // 10.
    EXPECT_EQ(Eval("builtins.trace"), "[('import languages', 2), ('import main', 5, 12, -2), ('import router', 7), "
                                      "('InitializeRouter', 9), ('Initialize', 10, 'Router'), "
                                      "('import entitymanager', 11)]");
    EXPECT_EQ(Eval("all(n in sys.modules for n in ('uievent', 'uievent.mouse', 'uianchor'))"), "True");
    EXPECT_EQ(splash->GetProgress(), -1.0f);
    EXPECT_NE(Morvane::EntityManager::Get(), nullptr);
}

// A game UI manager whose script side fails ends the start-up there: no
// client script runs and no entity manager is made.
TEST_F(ScriptStartup, AFailingGameUIScriptSideEndsTheStartUp)
{
    const struct {
        const char* name;
        const char* languages;  // the module's text; empty: no module
        const char* report;
    } rows[] = {
        {"no look-up module", "", "Failed to import 'client.clientlanguagemanager'"},
        {"a look-up that cannot be called", "CPPLookup = 5\n", "CPPLookup attribute missing or not callable"},
    };
    // Shared by both rows, so it lives on while TearDown and SetUp replace the UI manager between
    // them.
    Morvane::GameUIManager gameUI;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so the count of one report below covers that row alone.
        mvtest::GameReports reports;
        Archive({{"main", kMain},
                 {"inputstaterouter", kRouter},
                 {"entitymanager", kEntities},
                 {"clientlanguagemanager", row.languages}});
        PyObject* router = reinterpret_cast<PyObject*>(1);
        EXPECT_FALSE(Morvane::InitializeClientScripts(splash, &router));
        EXPECT_EQ(router, nullptr);
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_EQ(Eval("builtins.trace"), "[]");
        // The failing step itself adds no progress.
        EXPECT_EQ(std::lround(splash->GetProgress() * 11.0f), 2) << "the two steps before it";
        EXPECT_EQ(Morvane::EntityManager::Get(), nullptr);
        // Fatal, because the lines after it index the first report.
        ASSERT_EQ(reports.list.size(), 1u);
        EXPECT_EQ(reports.list[0].message, row.report);
        EXPECT_EQ(reports.list[0].function, "Morvane::GameUIManager::PythonInit");
        TearDown();
        SetUp();
    }
}

TEST_F(ScriptStartup, WithoutAUIManagerNoScriptRuns)
{
    Archive({{"main", kMain}, {"inputstaterouter", kRouter}, {"entitymanager", kEntities}});
    // Taken away after SetUp made it; the second reset in TearDown then does nothing.
    ui.reset();
    PyObject* router = reinterpret_cast<PyObject*>(1);
    EXPECT_FALSE(Morvane::InitializeClientScripts(splash, &router));
    EXPECT_EQ(router, nullptr);
    EXPECT_EQ(Eval("builtins.trace"), "[]");
    EXPECT_EQ(Morvane::EntityManager::Get(), nullptr);
}

// Makes the two constant modules directly, without a start-up or an archive, and pins their values
// and the ids' type.
TEST_F(ScriptStartup, SysEntityIdsAreScriptLongs)
{
    ASSERT_TRUE(Morvane::CreateSysEntityModule());
    ASSERT_TRUE(Morvane::CreateSceneBodyDimensionModule());
    // Names with a leading underscore are the module's own attributes, so what remains are the
    // ids.
    Exec("import mvmain, sysentity, scenebodydimension\n"
         "ids = {n: getattr(sysentity, n) for n in dir(sysentity) if not n.startswith('_')}\n");
    // Sorting by number makes the gaps plain: 10, 14, 20 and 21 belong to no id.
    EXPECT_EQ(Eval("sorted((int(v), n) for n, v in ids.items())"),
              "[(1, 'ClientInputStateRouterId'), (2, 'AreaServerId'), (3, 'AreaServerMapManagerId'), "
              "(4, 'AreaServerUserManagerId'), (5, 'ClientMethodId'), (6, 'CurrentInputStateId'), "
              "(7, 'ClientGameMapId'), (8, 'CommunicatorId'), (9, 'ClientInventoryManagerId'), "
              "(11, 'ClientPartyManagerId'), (12, 'ClientGameUIManagerId'), (13, 'ClientAudioManagerId'), "
              "(15, 'ClientObjectAnimationManagerId'), (16, 'ClientTradeManagerId'), "
              "(17, 'ClientAdventureLauncherId'), (18, 'ClientPlayerVendorManagerId'), "
              "(19, 'ClientGuildManagerId'), (22, 'ClientPetitionManagerId'), (23, 'ClientWargameManagerId'), "
              "(24, 'ClientClanManagerId'), (25, 'ClientSocialManagerId'), (26, 'ClientMapStateId')]");
    EXPECT_EQ(Eval("all(type(v) is mvmain.long for v in ids.values())"), "True");
    EXPECT_EQ(Eval("(scenebodydimension.eBirthing, scenebodydimension.eAll, scenebodydimension.eDefault)"),
              "(-2, -1, 0)");

    // Sent on, an id is written as the long kind: 0x2F and eight bytes.
    PyObject* id = PyRun_String("sysentity.ClientGameUIManagerId", Py_eval_input, globals, globals);
    ASSERT_NE(id, nullptr);
    Morvane::DataBuffer out;
    ASSERT_TRUE(Morvane::PythonSerialize::Put(out, id, 'O', nullptr));
    Py_DECREF(id);
    std::string hex;
    // Room for two hex digits and the terminating zero.
    char two[3];
    for (uint32_t i = 0; i < out.GetLength(); ++i) {
        std::snprintf(two, sizeof two, "%02X", out.GetData()[i]);
        hex += two;
    }
    // 4F is the letter O, the format given to Put. After the 2F come eight bytes with the lowest
    // first, so 12 reads 0C and seven zero bytes; one closing byte, 66, makes eleven in all.
    EXPECT_EQ(hex, "4F2F0C0000000000000066");
}

} // namespace
