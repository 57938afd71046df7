#pragma once
// A test's own script globals: statements and expressions run in them, and
// the calls a stand-in script entity manager keeps, read and forgotten.
#include "support/python_test_support.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace mvtest {

class ScriptScope {
public:
    ScriptScope() = default;
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;
    ~ScriptScope() { Py_CLEAR(globals); }

    // A fresh dictionary holding the builtins, in place of the last; the
    // interpreter must be running.
    void NewGlobals()
    {
        Py_XDECREF(globals);
        globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    }
    void DropGlobals() { Py_CLEAR(globals); }

    // Runs statements; what they raise is printed and fails the test.
    void Exec(const std::string& code) const
    {
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (!r)
            PyErr_Print();
        ASSERT_NE(r, nullptr) << code;
        Py_DECREF(r);
    }
    // The repr of the expression, or "raised <type>: <message>".
    std::string Eval(const std::string& expression) const { return EvalRepr(globals, expression); }

    // "client.entitymanager" in the module table, as `em` here: it keeps
    // each queued record in em.calls and runs nothing.
    void StandInEntityManager() const
    {
        Exec("import sys, types\n"
             "_package = types.ModuleType('client')\n"
             "_package.__path__ = []\n"
             "em = types.ModuleType('client.entitymanager')\n"
             "em.calls = []\n"
             "em.AddMethodCall = lambda *record: em.calls.append(record)\n"
             "em.RunMethods = lambda: None\n"
             "_package.entitymanager = em\n"
             "sys.modules['client'] = _package\n"
             "sys.modules['client.entitymanager'] = em\n");
    }
    void RemoveStandInEntityManager() const
    {
        Exec("import sys\n"
             "sys.modules.pop('client.entitymanager', None)\n"
             "sys.modules.pop('client', None)\n");
    }
    // The records queued since the last look, as the list of `each` over
    // every record c that `when` holds for; then forgotten.
    std::string Queued(const std::string& each = "c", const std::string& when = "True") const
    {
        const std::string text = Eval("[" + each + " for c in em.calls if " + when + "]");
        Exec("em.calls.clear()");
        return text;
    }

    PyObject* globals = nullptr;
};

}  // namespace mvtest
