#pragma once
// The one interpreter of a test program, with the native modules registered:
// started by the first suite that needs it and kept for the program's life.
#include "client/mv/mvmain/winmain.h"

#include <Python.h>

#include <string>

namespace mvtest {

inline void StartInterpreter()
{
    if (!Py_IsInitialized()) {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
    }
}

// New globals holding the builtins, after running the statements (imports)
// in them; null, the error printed, when they raise. Starts the interpreter.
inline PyObject* NewGlobals(const char* statements)
{
    StartInterpreter();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String(statements, Py_file_input, globals, globals);
    if (!r) {
        PyErr_Print();
        Py_DECREF(globals);
        return nullptr;
    }
    Py_DECREF(r);
    return globals;
}

// Script text for reads that run script code midway: `events` logs, a tuple
// subclass `Held` logs 'tuple freed' when it goes, and an `Emptying` item's
// __index__ empties the list named `list`, logs 'list emptied' and answers
// `value`.
inline std::string ListEmptyingScript(const std::string& list, int value)
{
    return "events = []\n"
           "class Held(tuple):\n"
           "    def __del__(self):\n"
           "        events.append('tuple freed')\n"
           "class Emptying:\n"
           "    def __index__(self):\n"
           "        " + list + ".clear()\n"
           "        events.append('list emptied')\n"
           "        return " + std::to_string(value) + "\n";
}

// The pending script error as "raised <type>: <message>" (then cleared), or
// "raised nothing".
inline std::string RaisedError()
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    std::string text = "raised ";
    text += type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "nothing";
    if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
        text += std::string(": ") + PyUnicode_AsUTF8(s);
        Py_DECREF(s);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text;
}

// The repr of the expression evaluated in globals, or what it raised as
// RaisedError gives it.
inline std::string EvalRepr(PyObject* globals, const std::string& expression)
{
    PyObject* r = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
    if (!r)
        return RaisedError();
    PyObject* s = PyObject_Repr(r);
    std::string text = PyUnicode_AsUTF8(s);
    Py_DECREF(s);
    Py_DECREF(r);
    return text;
}

} // namespace mvtest
