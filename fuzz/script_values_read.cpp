// The script-value readers (tagged and fast form) on arbitrary bytes: every
// input either yields a value that writes back in its form and reads again,
// or fails cleanly.
#include "shared/mv/pythonutil/pyserialize.h"
#include "client/mv/mvmain/winmain.h"
#include "shared/mv/serialize/databuffer.h"

#include <Python.h>

#include <cstdint>
#include <cstdlib>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        // Failed reads print their script error; keep the run quiet.
        PySys_SetObject("stderr", Py_None);
        return true;
    }();
    (void)started;
    if (size > (1u << 20))
        return 0;
    Morvane::DataBuffer in;
    in.Write(data, static_cast<uint32_t>(size));
    PyObject* value = nullptr;
    char form = 0;
    if (!Morvane::PythonSerialize::Get(nullptr, in, &value, &form)) {
        if (value || PyErr_Occurred())
            std::abort();
        return 0;
    }
    Morvane::DataBuffer out;
    // Whatever a form reads, it writes again (non-finite floats compare
    // unequal to themselves, so only the success is checked).
    if (!Morvane::PythonSerialize::Put(out, value, form, nullptr))
        std::abort();
    PyObject* again = nullptr;
    if (!Morvane::PythonSerialize::Get(nullptr, out, &again))
        std::abort();
    Py_DECREF(value);
    Py_DECREF(again);
    return 0;
}
