#pragma once
// The movement tests' surroundings: an injected application clock, a
// scripted collision world and a "client.entitymanager" whose queue keeps
// every call (Calls() gives them as "name arguments flags" and forgets them).
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/clientmovingentitycontroller.h"
#include "client/mv/gameclient/entitymanager.h"

#include "support/python_test_support.h"

#include "movement_world.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvtest {

namespace bp = boost::python;
using Morvane::ClientMovingEntityController;

inline uint32_t g_now = 0;
inline uint32_t TestClock() { return g_now; }

class MovementFixture : public ::testing::Test {
public:
    // Once per process: every suite of the program shares the forwarder.
    // The controller keeps the first "CreateWrapper" it finds for the
    // process's life, so the forwarder must be in before any case of the
    // program makes a controller (a game client's characters do).
    static void InstallForwarder()
    {
        mvtest::StartInterpreter();
        Exec("import sys, types, characterstatemachine_wrap, clientmovingentitycontroller_wrap as mec\n"
             "if '_real' not in globals():\n"
             "    _real = mec.CreateWrapper\n"
             "hook = _real\n"
             "def _forward(o):\n"
             "    return hook(o)\n"
             "mec.CreateWrapper = _forward\n");
    }

protected:
    static void SetUpTestSuite() { InstallForwarder(); }
    void SetUp() override
    {
        g_now = 1000;
        ClientMovingEntityController::SetClock(&TestClock);
        // A game client started earlier in the program may have set others.
        ClientMovingEntityController::SetSmoothingTime(0.5f);
        Morvane::ClientMovementManager::SetClimbLimit(0.5f);
        Exec("pkg = types.ModuleType('client')\n"
             "pkg.__path__ = []\n"
             "em = types.ModuleType('client.entitymanager')\n"
             "em.calls = []\n"
             "em.on_call = lambda record: None\n"
             "def _add(*record):\n"
             "    em.calls.append(record)\n"
             "    em.on_call(record)\n"
             "em.AddMethodCall = _add\n"
             "em.RunMethods = lambda: None\n"
             "pkg.entitymanager = em\n"
             "sys.modules['client'] = pkg\n"
             "sys.modules['client.entitymanager'] = em\n");
        ASSERT_TRUE(Morvane::EntityManager::Create());
    }
    void TearDown() override
    {
        Morvane::EntityManager::Destroy();
        Exec("hook = _real\n"
             "del sys.modules['client.entitymanager'], sys.modules['client']\n");
        ClientMovingEntityController::SetClock(nullptr);
        ClientMovingEntityController::SetSmoothingTime(0.5f);
    }
    static void Exec(const char* code)
    {
        PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyObject* r = PyRun_String(code, Py_file_input, globals, globals);
        if (!r)
            PyErr_Print();
        ASSERT_NE(r, nullptr) << code;
        Py_DECREF(r);
    }
    // The queued calls as "name args flags" texts, then forgotten.
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        bp::object main = bp::import("__main__").attr("__dict__");
        bp::object calls = main["em"].attr("calls");
        for (bp::ssize_t i = 0; i < bp::len(calls); ++i) {
            bp::object record = calls[i];
            bp::object name = record[1];
            if (PyBytes_Check(name.ptr()))
                name = name.attr("decode")("latin-1");
            const std::string text = bp::extract<std::string>(bp::str(name) + " " + bp::str(record[2]) + " " +
                                                              bp::str(record[3]));
            out.push_back(text);
        }
        Exec("em.calls.clear()");
        return out;
    }
    mvtest::MovementWorld ground;
};

}  // namespace mvtest
