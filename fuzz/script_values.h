#pragma once
// Script values from peers in the fuzz targets: the interpreter started once,
// and the check every framed value must pass.
#include "client/mv/mvmain/winmain.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/serialize/databuffer.h"

#include <Python.h>

#include <cstdlib>

// The interpreter and the native modules' bindings keep their own
// allocations to the end of the process.
#ifndef MVFUZZ_HOOKS_ELSEWHERE // another target of the same program defines it
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libboost_python\n";
}
#endif

namespace mvfuzz {

inline void StartInterpreter()
{
    static bool started = [] {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        // Failed reads print their script error; keep the run quiet.
        PySys_SetObject("stderr", Py_None);
        return true;
    }();
    (void)started;
}

// A frame either fails cleanly or gives a value that writes again in its
// form and reads back (non-finite floats compare unequal to themselves, so
// only the success is checked).
inline void RoundTripScriptValue(PyObject* table, const Morvane::DataBuffer& in)
{
    PyObject* value = nullptr;
    char form = 0;
    if (!Morvane::PythonSerialize::Get(table, in, &value, &form)) {
        if (value || PyErr_Occurred())
            std::abort();
        return;
    }
    Morvane::DataBuffer out;
    if (!Morvane::PythonSerialize::Put(out, value, form, table))
        std::abort();
    PyObject* again = nullptr;
    if (!Morvane::PythonSerialize::Get(table, out, &again))
        std::abort();
    Py_DECREF(value);
    Py_DECREF(again);
}

}  // namespace mvfuzz
