/*
 * Turns a UI event into Python objects: a dictionary with the common fields plus those of its
 * concrete class, and a tuple that carries it as call arguments. Fill picks the class from the
 * event's Type and adds entries through the Put helpers, which report failure as false with the
 * Python error set. The two public builders then return a new reference or null. Callers must hold
 * the interpreter lock.
 */
#include "client/mv/ui/input/pythonevent.h"

#include <Python.h>

#include <string>

#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/input/inputevents.h"

namespace {

// Takes over the caller's reference to `value`, on failure too, since the dictionary adds one of
// its own. A null value means its maker failed, so calls can be nested without a check.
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
    // Latin-1 has a character for each byte value, so no byte in the text can make the decoding
    // fail.
    return Put(dict, key, PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// A widget's script object (made on first use); skipped when none can be made.
bool PutWidget(PyObject* dict, const char* key, Widget* widget)
{
    if (!widget)
        return true;
    PyObject* object = widget->GetPyUIObject();
    if (!object) {
        // The entry is left out and success returned, so no Python error may stay pending.
        PyErr_Clear();
        return true;
    }
    // Put gives up one reference, so one is added to keep the widget's own.
    Py_INCREF(object);
    return Put(dict, key, object);
}

PyObject* Utf16(const std::u16string& text)
{
    int order = -1;  // little-endian units, as stored
    // With the order given, a leading U+FEFF stays in the text; surrogatepass lets lone surrogates
    // through instead of raising.
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                 static_cast<Py_ssize_t>(text.size() * sizeof(char16_t)), "surrogatepass", &order);
}

bool Fill(PyObject* dict, const UIEvent& event)
{
    if (!PutLong(dict, "Type", event.Type) || !PutLong(dict, "Phase", event.Phase) ||
        !PutWidget(dict, "Source", event.Source) || !PutWidget(dict, "Dest", event.Dest))
        return false;
    std::string text;
    // The casts below rest on Type, so it has to match the event's real class.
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
    } else if (event.Type == UIEvent::eTypeMessage) {
        const auto& message = static_cast<const MessageEvent&>(event);
        if (!PutLong(dict, "Message", message.MessageCode))
            return false;
        PyObject* data = PyDict_New();
        if (!data)
            return false;
        for (const auto& [key, value] : message.Data) {
            PyObject* item = Utf16(value);
            if (!item || PyDict_SetItemString(data, key.c_str(), item) != 0) {
                Py_XDECREF(item);
                Py_DECREF(data);
                return false;
            }
            Py_DECREF(item);
        }
        if (!Put(dict, "Data", data))
            return false;
    } else if (event.Type == UIEvent::eTypeAnim) {
        const auto& anim = static_cast<const AnimEvent&>(event);
        // The code shares the key "Message" with message events, so a script needs "Type" to tell
        // them apart.
        if (!PutLong(dict, "Message", anim.AnimCode) || !PutLong(dict, "AnimId", anim.AnimId) ||
            !PutText(dict, "AnimDataId", anim.AnimDataId))
            return false;
    }
    PyObject* modifiers = PyList_New(0);
    if (!modifiers)
        return false;
    // The list holds flag values in this fixed order: with Shift and Alt held it is [eModAlt,
    // eModShift], with none of the three it is empty.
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
    // The tuple has its own reference to the dictionary; if packing failed, this frees it and null
    // is returned.
    Py_DECREF(dict);
    return args;
}
