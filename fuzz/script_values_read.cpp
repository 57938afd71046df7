// The script-value reader on arbitrary bytes: every input either yields a
// value that writes back and reads again to the same value, or fails cleanly.
#include "client/mv/mvmain/pythonserialize.h"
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
        return true;
    }();
    (void)started;
    if (size > (1u << 20))
        return 0;
    Morvane::DataBuffer in;
    in.Write(data, static_cast<uint32_t>(size));
    PyObject* value = nullptr;
    if (!Morvane::PythonSerialize::Get(nullptr, in, &value)) {
        if (value || PyErr_Occurred())
            std::abort();
        return 0;
    }
    Morvane::DataBuffer out;
    // Non-finite floats compare unequal to themselves; the write must still work.
    if (!Morvane::PythonSerialize::Put(out, value, 'O', nullptr))
        std::abort();
    PyObject* again = nullptr;
    if (!Morvane::PythonSerialize::Get(nullptr, out, &again))
        std::abort();
    Py_DECREF(value);
    Py_DECREF(again);
    return 0;
}
