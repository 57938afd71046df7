// The script-value readers (tagged and fast form) on arbitrary bytes, without
// a string table and with one: every input either yields a value that writes
// back in its form and reads again, or fails cleanly.
#include "fuzz/script_values.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstdint>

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

void RoundTrip(PyObject* table, const uint8_t* data, size_t size)
{
    Morvane::DataBuffer in;
    in.Write(data, static_cast<uint32_t>(size));
    mvfuzz::RoundTripScriptValue(table, in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::StartInterpreter();
    if (size > (1u << 20))
        return 0;
    // Each input once without a string table and once with the table below.
    RoundTrip(nullptr, data, size);
    RoundTrip(Table(), data, size);
    return 0;
}
