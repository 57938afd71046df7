#include "client/mv/ui/input/pythonevent.h"

#include <Python.h>

#include <string>

#include "client/mv/ui/input/inputevents.h"

namespace {

bool Put(PyObject* dict, const char* key, PyObject* value)
{
    if (!value)
        return false;
    const int result = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return result == 0;
}

bool PutLong(PyObject* dict, const char* key, long value)
{
    return Put(dict, key, PyLong_FromLong(value));
}

bool PutText(PyObject* dict, const char* key, const std::string& text)
{
    return Put(dict, key, PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

bool Fill(PyObject* dict, const UIEvent& event)
{
    if (!PutLong(dict, "Type", event.Type) || !PutLong(dict, "Phase", event.Phase))
        return false;
    std::string text;
    if (event.Type == UIEvent::eTypeKeyboard) {
        const auto& key = static_cast<const KeyboardEvent&>(event);
        if (!PutLong(dict, "KeyCode", key.KeyCode) || !PutLong(dict, "EventCode", key.EventCode) ||
            !Put(dict, "EventSubCode", PyLong_FromUnsignedLong(key.EventSubCode)))
            return false;
        key.GetStringRepr(text);
        if (!PutText(dict, "StringRepr", text))
            return false;
    } else if (event.Type == UIEvent::eTypeMouse) {
        const auto& mouse = static_cast<const MouseEvent&>(event);
        if (!Put(dict, "ButtonID", PyLong_FromUnsignedLong(mouse.ButtonID)) ||
            !Put(dict, "DownButtons", PyLong_FromUnsignedLong(mouse.DownButtons)) ||
            !PutLong(dict, "EventCode", mouse.EventCode) || !PutLong(dict, "LocX", mouse.LocX) ||
            !PutLong(dict, "LocY", mouse.LocY) || !PutLong(dict, "ScrollCount", mouse.ScrollCount))
            return false;
        mouse.GetStringRepr(text);
        if (!PutText(dict, "StringRepr", text))
            return false;
    }
    PyObject* modifiers = PyList_New(0);
    if (!modifiers)
        return false;
    const long order[] = {UIEvent::eModAlt, UIEvent::eModControl, UIEvent::eModShift};
    for (long bit : order) {
        if (!(event.Modifiers & static_cast<std::uint32_t>(bit)))
            continue;
        PyObject* value = PyLong_FromLong(bit);
        if (!value || PyList_Append(modifiers, value) != 0) {
            Py_XDECREF(value);
            Py_DECREF(modifiers);
            return false;
        }
        Py_DECREF(value);
    }
    return Put(dict, "Modifiers", modifiers);
}

} // namespace

PyObject* BuildPythonEventDictOnly(const UIEvent& event)
{
    PyObject* dict = PyDict_New();
    if (dict && !Fill(dict, event)) {
        Py_DECREF(dict);
        return nullptr;
    }
    return dict;
}

PyObject* BuildPythonEventDict(const UIEvent& event, PyObject* widgetObject)
{
    PyObject* dict = BuildPythonEventDictOnly(event);
    if (!dict)
        return nullptr;
    PyObject* args = widgetObject ? PyTuple_Pack(2, widgetObject, dict) : PyTuple_Pack(1, dict);
    Py_DECREF(dict);
    return args;
}
