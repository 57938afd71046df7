/*
 * Lets Python scripts read, change, load, save and serialize a native configuration object. Wrap
 * ties a configuration to the method table, and Python then calls the table's functions with the
 * wrapper as self. Each of those functions parses its arguments, gets the native pointer back
 * through Receiver, makes the call and converts the result. Failure follows Python's convention: a
 * null return with an exception set. No state is kept here apart from the shared method table; the
 * settings live in the wrapped object.
 */
#include "shared/mv/util_python/utilext_config.h"

#include "client/mv/mvmain/pycppobject.h"
#include "shared/mv/pythonutil/latin1.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

namespace Morvane {

namespace {

const char kSource[] = "src/shared/mv/util_python/utilext_config";

// The receiver's configuration, or null with the script error set. A
// wrapper made over no configuration raises instead of failing silently.
Config* Receiver(PyObject* self)
{
    void* native = GetPyCPPObjectPointer(self);
    // The lookup may already have raised its own error, which is kept because it says more than
    // the general message.
    if (!native && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "This Config object holds no configuration");
    // The cast checks nothing, so the method table must only be attached to wrappers whose pointer
    // was a Config.
    return static_cast<Config*>(native);
}

// Texts written through the string formats come back as they went in; any
// other bytes come back one character each.
PyObject* Text(const std::string& bytes)
{
    // The null error mode means strict decoding, so malformed input fails instead of gaining
    // replacement characters. The bytes C3 A9 come back as one character, while a lone E9 fails
    // here and takes the path below.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), nullptr);
    if (text)
        return text;
    // The decoding error must go before a value is returned: Python raises SystemError when a
    // function gives a result with an exception still pending.
    PyErr_Clear();
    return Latin1Text(bytes);
}

// Gives a new list in the order of names, or null with the script error set; an empty vector gives
// an empty list.
PyObject* List(const std::vector<std::string>& names)
{
    PyObject* list = PyList_New(Py_ssize_t(names.size()));
    // Testing list in the condition lets a failed allocation skip the loop and return null.
    for (size_t i = 0; list && i < names.size(); ++i) {
        PyObject* name = Text(names[i]);
        if (!name) {
            // Releasing a half-filled list is allowed, since its unset slots are null and Python
            // skips them. Clearing the variable also makes the return below report failure.
            Py_CLEAR(list);
            break;
        }
        // The list takes over the reference to name, so it is not released here.
        PyList_SET_ITEM(list, Py_ssize_t(i), name);
    }
    return list;
}

PyObject* ImportFile(PyObject* self, PyObject* args)
{
    const char* path = nullptr;
    // Arguments are parsed before the receiver is looked up, so a malformed call raises its own
    // error even on an empty wrapper. The parsed pointer is UTF-8 text owned by the argument
    // object: it must not be freed or kept after the call.
    if (!PyArg_ParseTuple(args, "s:ImportFile", &path))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    if (!config->ImportFile(path, false)) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to import file");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* ExportFile(PyObject* self, PyObject* args)
{
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s:ExportFile", &path))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    if (!config->ExportFile(path)) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to export file");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The fallback is a required argument, as in the other getters. It enters as UTF-8, so Text
// restores it unchanged if the configuration hands it back.
PyObject* GetItemAsString(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr, *fallback = nullptr;
    if (!PyArg_ParseTuple(args, "sss:GetItemAsString", &section, &item, &fallback))
        return nullptr;
    Config* config = Receiver(self);
    return config ? Text(config->GetItemAsString(section, item, fallback)) : nullptr;
}

PyObject* GetItemAsInt(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    int fallback = 0;
    if (!PyArg_ParseTuple(args, "ssi:GetItemAsInt", &section, &item, &fallback))
        return nullptr;
    Config* config = Receiver(self);
    return config ? PyLong_FromLong(config->GetItemAsInt(section, item, fallback)) : nullptr;
}

// Takes any integer as fallback and passes it on as true unless it is 0, so 5 counts as true. The
// result is the integer 1 or 0, not a Python bool.
PyObject* GetItemAsBool(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    int fallback = 0;
    if (!PyArg_ParseTuple(args, "ssi:GetItemAsBool", &section, &item, &fallback))
        return nullptr;
    Config* config = Receiver(self);
    return config ? PyLong_FromLong(config->GetItemAsBool(section, item, fallback != 0) ? 1 : 0) : nullptr;
}

PyObject* GetItemAsFloat(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    // Parsing into a float narrows Python's double: a fallback of 0.1 is passed on as about
    // 0.10000000149, which no longer equals 0.1 in a script.
    float fallback = 0.0f;
    if (!PyArg_ParseTuple(args, "ssf:GetItemAsFloat", &section, &item, &fallback))
        return nullptr;
    Config* config = Receiver(self);
    return config ? PyFloat_FromDouble(config->GetItemAsFloat(section, item, double(fallback))) : nullptr;
}

PyObject* HasItem(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    if (!PyArg_ParseTuple(args, "ss:HasItem", &section, &item))
        return nullptr;
    Config* config = Receiver(self);
    return config ? PyLong_FromLong(config->HasItem(section, item) ? 1 : 0) : nullptr;
}

PyObject* SetItem(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr, *value = nullptr;
    if (!PyArg_ParseTuple(args, "sss:SetItem", &section, &item, &value))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    config->SetItem(section, item, value);
    Py_RETURN_NONE;
}

PyObject* SetItemFromInt(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    int value = 0;
    if (!PyArg_ParseTuple(args, "ssi:SetItemFromInt", &section, &item, &value))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    config->SetItemFromInt(section, item, value);
    Py_RETURN_NONE;
}

PyObject* SetItemFromBool(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    int value = 0;
    if (!PyArg_ParseTuple(args, "ssi:SetItemFromBool", &section, &item, &value))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    config->SetItemFromBool(section, item, value != 0);
    Py_RETURN_NONE;
}

PyObject* SetItemFromFloat(PyObject* self, PyObject* args)
{
    const char *section = nullptr, *item = nullptr;
    // Narrowed to single precision before it is stored, like the getter's fallback, so digits
    // beyond about the seventh are lost.
    float value = 0.0f;
    if (!PyArg_ParseTuple(args, "ssf:SetItemFromFloat", &section, &item, &value))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    config->SetItemFromFloat(section, item, double(value));
    Py_RETURN_NONE;
}

// Returns a bytes object, not text, whatever the name suggests. The steps run as a chain: the
// first one that fails is reported, the rest are skipped and bytes stays null.
PyObject* SerializeAsStr(PyObject* self, PyObject* args)
{
    static const char kFunction[] = "Morvane::ConfigExt::SerializeAsStr";
    if (!PyArg_ParseTuple(args, ":SerializeAsStr"))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    PyObject* bytes = nullptr;
    {
        Serializer serializer;
        SerializerOutBuffer stream;
        if (!serializer.BeginWrite(&stream, Serializer::kTagged, 0)) {
            ReportErrorOrAbort(LEVEL_ERROR, kFunction, "Error on attempt to begin writing to buffer", kSource,
                               __LINE__);
        } else if (!config->Serialize(serializer)) {
            ReportErrorOrAbort(LEVEL_ERROR, kFunction, "Error on serialization into buffer", kSource, __LINE__);
        } else if (!serializer.EndWrite()) {
            ReportErrorOrAbort(LEVEL_ERROR, kFunction, "Error on attempt to end writing to buffer", kSource,
                               __LINE__);
        } else {
            // Taken only after EndWrite has succeeded. The buffer is owned here and freed at the
            // end of this branch, which is fine because Python copies the contents.
            std::unique_ptr<DataBuffer> buffer(stream.TakeBuffer());
            if (buffer)
                bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer->GetData()),
                                                  Py_ssize_t(buffer->GetLength()));
        }
    }
    // Catches every failure at once: a refused step, no buffer, or a bytes object that could not
    // be made. Scripts see the same RuntimeError for each.
    if (!bytes) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Failed to serialize Config instance");
    }
    return bytes;
}

PyObject* GetAllSections(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetAllSections"))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    std::vector<std::string> names;
    config->GetAllSections(names);
    return List(names);
}

PyObject* GetAllItems(PyObject* self, PyObject* args)
{
    const char* section = nullptr;
    if (!PyArg_ParseTuple(args, "s:GetAllItems", &section))
        return nullptr;
    Config* config = Receiver(self);
    if (!config)
        return nullptr;
    // Starts empty, so a section for which nothing is added gives an empty list and not an error.
    std::vector<std::string> names;
    config->GetAllItems(section, names);
    return List(names);
}

// Must outlive the wrappers, because Python's method objects point at these entries instead of
// copying them. The null entry ends the table and has to stay last.
PyMethodDef g_methods[] = {
    {"ImportFile", ImportFile, METH_VARARGS, "Reads in a config file"},
    {"ExportFile", ExportFile, METH_VARARGS, "Writes out a config file"},
    {"GetItemAsString", GetItemAsString, METH_VARARGS, "Gets item as a string"},
    {"GetItemAsInt", GetItemAsInt, METH_VARARGS, "Gets item as an integer"},
    {"GetItemAsBool", GetItemAsBool, METH_VARARGS, "Gets item as a 0 or 1"},
    {"GetItemAsFloat", GetItemAsFloat, METH_VARARGS, "Gets item as a float"},
    {"HasItem", HasItem, METH_VARARGS, "Does a section have an item"},
    {"SetItem", SetItem, METH_VARARGS, "Sets an item"},
    {"SetItemFromInt", SetItemFromInt, METH_VARARGS, "Sets an item from an integer"},
    {"SetItemFromBool", SetItemFromBool, METH_VARARGS, "Sets an item from a 0 or 1"},
    {"SetItemFromFloat", SetItemFromFloat, METH_VARARGS, "Sets an item from a float"},
    {"SerializeAsStr", SerializeAsStr, METH_VARARGS, "Serializes config object and returns it as a string"},
    {"GetAllSections", GetAllSections, METH_VARARGS, "Returns a list of section names"},
    {"GetAllItems", GetAllItems, METH_VARARGS, "Returns a list of items in a section"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* ConfigExt::GetMethods()
{
    return g_methods;
}

// Receiver is the counterpart that takes this pointer out again. Config is not tested for null
// here.
PyObject* ConfigExt::Wrap(Config* config)
{
    return CreatePyCPPObject(config, "Config", g_methods, nullptr);
}

}  // namespace Morvane
