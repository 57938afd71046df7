/*
 * Gives scripts a logging module whose functions check their arguments and then answer with zero,
 * None or an empty list, sending nothing. GetChannelId hands out 0, an id that ShouldLog and
 * WriteLine refuse with RuntimeError, so scripts have to heed the 0 from IsAvailable before
 * logging.
 */
#include "client/mv/mvmain/debugmon.h"

#include <Python.h>

namespace Morvane {

namespace {

// A text counts as given when it is there and not empty.
bool Given(const char* text)
{
    return text && text[0] != '\0';
}

PyObject* GetChannelId(PyObject*, PyObject* args)
{
    const char* module = nullptr;
    const char* channel = nullptr;
    // A failed parse has already set the Python error, so returning null is enough. The text after
    // the colon is the function name used in that error.
    if (!PyArg_ParseTuple(args, "ss:GetChannelId", &module, &channel))
        return nullptr;
    if (!Given(module) || !Given(channel)) {
        PyErr_SetString(PyExc_RuntimeError, "illegal module or channel name");
        return nullptr;
    }
    return PyLong_FromLong(0);
}

PyObject* ShouldLog(PyObject*, PyObject* args)
{
    int channel = 0;
    if (!PyArg_ParseTuple(args, "i:ShouldLog", &channel))
        return nullptr;
    if (channel == 0) {
        PyErr_SetString(PyExc_RuntimeError, "illegal channel id");
        return nullptr;
    }
    return PyLong_FromLong(0);
}

PyObject* WriteLine(PyObject*, PyObject* args)
{
    int channel = 0, level = 0;
    const char* first = nullptr;
    const char* second = nullptr;
    // The level is parsed, so it must be an integer, but its value is not checked.
    if (!PyArg_ParseTuple(args, "isis:WriteLine", &channel, &first, &level, &second))
        return nullptr;
    if (channel == 0 || !Given(first) || !Given(second)) {
        PyErr_SetString(PyExc_RuntimeError, "illegal arguments");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* IsAvailable(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":IsAvailable"))
        return nullptr;
    return PyLong_FromLong(0);
}

PyObject* GetAllChannelInfo(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetAllChannelInfo"))
        return nullptr;
    return PyList_New(0);
}

PyMethodDef g_methods[] = {
    {"GetChannelId", GetChannelId, METH_VARARGS, "looks up debugmon channel id"},
    {"ShouldLog", ShouldLog, METH_VARARGS, "returns true if channel is active"},
    {"WriteLine", WriteLine, METH_VARARGS, "sends a debugmon message"},
    {"IsAvailable", IsAvailable, METH_VARARGS, "returns true if the application was built with debugmon enabled"},
    {"GetAllChannelInfo", GetAllChannelInfo, METH_VARARGS, "return info on all known channels"},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 tells Python that the module keeps its state in globals and does not support
// sub-interpreters.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "debugmon_base", nullptr, -1, g_methods,
                        nullptr,           nullptr,         nullptr, nullptr};

}  // namespace

PyObject* CreateDebugMonModule()
{
    PyObject* module = PyModule_Create(&g_module);
    // The dictionary is borrowed and takes its own reference to the module, so the caller still
    // owns the one returned. On failure that one is dropped and null goes back.
    if (module && PyDict_SetItemString(PyImport_GetModuleDict(), "debugmon_base", module) != 0)
        Py_CLEAR(module);
    return module;
}

}  // namespace Morvane
