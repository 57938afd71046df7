// Script calls through native-object wrappers: the attribute look-up, the
// bound call and the receiver check that every such call makes.
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/mvmain/winmain.h"

#include <Python.h>
#include <benchmark/benchmark.h>

namespace {

PyObject* GetValue(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetValue"))
        return nullptr;
    int* native = static_cast<int*>(Morvane::GetPyCPPObjectPointer(self));
    if (!native)
        return nullptr;
    return PyLong_FromLong(*native);
}

PyObject* Nothing(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Nothing"))
        return nullptr;
    if (!Morvane::GetPyCPPObjectPointer(self))
        return nullptr;
    Py_RETURN_NONE;
}

// A table of typical length, the method called near its end.
PyMethodDef g_methods[] = {
    {"Run", Nothing, METH_VARARGS, nullptr},
    {"AppTime", Nothing, METH_VARARGS, nullptr},
    {"GetRegionManager", Nothing, METH_VARARGS, nullptr},
    {"GetGameUIManager", Nothing, METH_VARARGS, nullptr},
    {"GetAudioManager", Nothing, METH_VARARGS, nullptr},
    {"GetOptionsManager", Nothing, METH_VARARGS, nullptr},
    {"GetUserController", Nothing, METH_VARARGS, nullptr},
    {"GetClientConfig", Nothing, METH_VARARGS, nullptr},
    {"GetLoginConfig", Nothing, METH_VARARGS, nullptr},
    {"GetAppConfig", Nothing, METH_VARARGS, nullptr},
    {"SetRenderMode", Nothing, METH_VARARGS, nullptr},
    {"GetValue", GetValue, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int g_native = 7;

void StartInterpreter()
{
    static bool started = [] {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        return true;
    }();
    (void)started;
}

// Runs script text of 1000 calls, compiled once, over and over in fresh
// globals that bind `name` to `value` when given.
void RunScript(benchmark::State& state, const char* text, const char* name = nullptr, PyObject* value = nullptr)
{
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    if (name)
        PyDict_SetItemString(globals, name, value);
    PyObject* code = Py_CompileString(text, "bench", Py_file_input);
    for (auto _ : state) {
        PyObject* result = PyEval_EvalCode(code, globals, globals);
        if (!result) {
            state.SkipWithError("script failed");
            PyErr_Clear();
            break;
        }
        Py_DECREF(result);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    Py_DECREF(code);
    Py_DECREF(globals);
}

// A compiled script loop of 1000 calls "o.GetValue()" on a wrapper.
void ScriptCalls(benchmark::State& state, bool tracked)
{
    StartInterpreter();
    if (tracked)
        Morvane::TrackPyCPPNative(&g_native);
    PyObject* object = Morvane::CreatePyCPPObject(&g_native, "GameClient", g_methods, nullptr);
    RunScript(state, "for _ in range(1000):\n    o.GetValue()\n", "o", object);
    Py_DECREF(object);
    if (tracked)
        Morvane::ForgetPyCPPNative(&g_native);
}

void BM_PyCPPObjectScriptCall(benchmark::State& state)
{
    ScriptCalls(state, false);
}
BENCHMARK(BM_PyCPPObjectScriptCall);

void BM_PyCPPObjectScriptCallTracked(benchmark::State& state)
{
    ScriptCalls(state, true);
}
BENCHMARK(BM_PyCPPObjectScriptCallTracked);

// The same call with no wrapper: a plain module function, for comparison.
void BM_ModuleFunctionScriptCall(benchmark::State& state)
{
    StartInterpreter();
    RunScript(state, "import mvmain\nf = mvmain._ShouldLog\nfor _ in range(1000):\n    f(0)\n");
}
BENCHMARK(BM_ModuleFunctionScriptCall);

// Native side only: look-up of a method near the end of the table.
void BM_PyCPPObjectLookup(benchmark::State& state)
{
    StartInterpreter();
    PyObject* object = Morvane::CreatePyCPPObject(&g_native, "GameClient", g_methods, nullptr);
    PyObject* name = PyUnicode_InternFromString("GetValue");
    for (auto _ : state) {
        PyObject* method = PyObject_GetAttr(object, name);
        benchmark::DoNotOptimize(method);
        Py_DECREF(method);
    }
    state.SetItemsProcessed(state.iterations());
    Py_DECREF(name);
    Py_DECREF(object);
}
BENCHMARK(BM_PyCPPObjectLookup);

// Creating and dropping a wrapper, as the getters do on every call.
void BM_PyCPPObjectCreate(benchmark::State& state)
{
    StartInterpreter();
    for (auto _ : state) {
        PyObject* object = Morvane::CreatePyCPPObject(&g_native, "OptionBase", g_methods, nullptr);
        benchmark::DoNotOptimize(object);
        Py_DECREF(object);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PyCPPObjectCreate);

}  // namespace
