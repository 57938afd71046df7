// The script-value readers (tagged and fast form) on arbitrary bytes, without
// a string table and with one: every input either yields a value that writes
// back in its form and reads again, or fails cleanly.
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

namespace {

// A string table as the servers send it: ids to strings (as str and as
// bytes, one entry of the wrong kind) and the strings back to their ids.
PyObject* Table()
{
    static PyObject* table = [] {
        PyObject* t = PyDict_New();
        auto pair = [t](long id, PyObject* text) {
            PyObject* key = PyLong_FromLong(id);
            PyDict_SetItem(t, key, text);
            PyDict_SetItem(t, text, key);
            Py_DECREF(key);
            Py_DECREF(text);
        };
        pair(0, PyUnicode_FromString("alpha"));
        pair(1, PyBytes_FromString("beta"));
        pair(2, PyUnicode_DecodeLatin1("gam\xe9", 4, nullptr));
        PyObject* key = PyLong_FromLong(3);
        PyObject* wrong = PyFloat_FromDouble(3.0);
        PyDict_SetItem(t, key, wrong);
        Py_DECREF(key);
        Py_DECREF(wrong);
        return t;
    }();
    return table;
}

// Whatever a form reads, it writes again and reads back (non-finite floats
// compare unequal to themselves, so only the success is checked).
void RoundTrip(PyObject* table, const uint8_t* data, size_t size)
{
    Morvane::DataBuffer in;
    in.Write(data, static_cast<uint32_t>(size));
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

} // namespace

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
    // Each input once without a string table and once with the table below.
    RoundTrip(nullptr, data, size);
    RoundTrip(Table(), data, size);
    return 0;
}
