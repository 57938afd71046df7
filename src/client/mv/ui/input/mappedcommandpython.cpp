/*
 * Runs Python code for an event: the event is turned into call arguments, the callable is called,
 * and its return value is dropped. Execute gives 2 on each path, even for a null target, so the
 * event stops there. The code takes no lock itself, so the thread must hold the interpreter lock
 * when commands are made, run or deleted.
 */
#include "client/mv/ui/input/mappedcommandpython.h"

#include <Python.h>

#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/input/pythonevent.h"

namespace {

constexpr int kHandledStop = 2;

void Finish(PyObject* result)
{
    // Printing an exception also clears it, so that it does not surface in a later, unrelated
    // Python call.
    if (result)
        Py_DECREF(result);
    else if (PyErr_Occurred())
        PyErr_Print();
}

} // namespace

namespace Morvane {

MappedCommandPython::MappedCommandPython(PyObject* object, const std::string& method)
    : m_object(object), m_method(method)
{
    Py_XINCREF(m_object);
}

MappedCommandPython::~MappedCommandPython()
{
    Py_XDECREF(m_object);
}

int MappedCommandPython::Execute(UIEvent* event)
{
    if (!m_object || !event)
        return kHandledStop;
    PyObject* args = BuildPythonEventDict(*event, nullptr);
    PyObject* result = nullptr;
    if (args) {
        // Looked up by name at each call, so a method replaced on the object later is the one that
        // runs.
        PyObject* method = PyObject_GetAttrString(m_object, m_method.c_str());
        if (method) {
            result = PyObject_Call(method, args, nullptr);
            Py_DECREF(method);
        }
        Py_DECREF(args);
    }
    Finish(result);
    return kHandledStop;
}

} // namespace Morvane

MappedCommandPythonCallable::MappedCommandPythonCallable(PyObject* callable, PyObject* widgetObject)
    : m_callable(callable), m_widgetObject(widgetObject)
{
    Py_XINCREF(m_callable);
    Py_XINCREF(m_widgetObject);
}

MappedCommandPythonCallable::~MappedCommandPythonCallable()
{
    Py_XDECREF(m_callable);
    Py_XDECREF(m_widgetObject);
}

int MappedCommandPythonCallable::Execute(UIEvent* event)
{
    if (!m_callable || !event)
        return kHandledStop;
    PyObject* args = BuildPythonEventDict(*event, m_widgetObject);
    PyObject* result = nullptr;
    if (args) {
        result = PyObject_Call(m_callable, args, nullptr);
        Py_DECREF(args);
    }
    Finish(result);
    return kHandledStop;
}
