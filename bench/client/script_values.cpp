// Encode and decode of a typical server method call's arguments.
#include "shared/mv/pythonutil/pyserialize.h"
#include "client/mv/mvmain/winmain.h"
#include "shared/mv/serialize/databuffer.h"

#include <Python.h>
#include <benchmark/benchmark.h>

namespace {

// (entity id, position x y z, heading, name, flag, small dict): 12 values.
PyObject* TypicalCall()
{
    static PyObject* call = [] {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* value = PyRun_String("(1234567, 10.25, -3.5, 812.75, 1.5707963, 'Avenbrook Gate', 1, "
                                       "{'hp': 250, 'zone': 'north', 'speed': 4.5})",
                                       Py_eval_input, globals, globals);
        Py_DECREF(globals);
        return value;
    }();
    return call;
}

// The tuple, its 8 items and the dict's 3 keys and 3 values.
constexpr int kValuesPerCall = 15;

// The argument is the form byte: 'O' (every client payload) or 'F'.
void BM_ScriptValuesEncode(benchmark::State& state)
{
    PyObject* call = TypicalCall();
    const char form = static_cast<char>(state.range(0));
    Morvane::DataBuffer out;
    for (auto _ : state) {
        bool ok = Morvane::PythonSerialize::Put(out, call, form, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * kValuesPerCall);
}
BENCHMARK(BM_ScriptValuesEncode)->Arg('O')->Arg('F');

void BM_ScriptValuesDecode(benchmark::State& state)
{
    PyObject* call = TypicalCall();
    Morvane::DataBuffer in;
    Morvane::PythonSerialize::Put(in, call, static_cast<char>(state.range(0)), nullptr);
    for (auto _ : state) {
        PyObject* value = nullptr;
        bool ok = Morvane::PythonSerialize::Get(nullptr, in, &value);
        benchmark::DoNotOptimize(ok);
        Py_XDECREF(value);
    }
    state.SetItemsProcessed(state.iterations() * kValuesPerCall);
}
BENCHMARK(BM_ScriptValuesDecode)->Arg('O')->Arg('F');

}  // namespace
