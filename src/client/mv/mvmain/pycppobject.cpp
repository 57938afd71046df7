/*
 * Implements the script object that carries a native pointer, and the check that the native still
 * exists. CreatePyCPPObject fills a record and notes the native's current life from the table of
 * tracked natives. Scripts reach methods through GetAttr, which binds entries of the record's
 * method table to the object; native code gets the pointer back through GetPyCPPObjectPointer,
 * which compares the noted life with the table. An owner must therefore track a native before
 * wrapping it and forget it before deleting it.
 */
#include "client/mv/mvmain/pycppobject.h"

#include "shared/mv/pythonutil/latin1.h"

#include <Python.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace Morvane {

namespace {

// PyObject_HEAD comes first so that Record can cast a PyObject pointer. PyObject_New runs no
// constructor, so CreatePyCPPObject must set every field itself.
struct PyCPPObjectRecord {
    PyObject_HEAD
    void* native;
    char typeName[kPyCPPObjectTypeNameSize];
    PyMethodDef* methods;
    PyCPPObjectRelease release;
    // The life of the tracked native this wrapper was made in; 0 untracked.
    uint64_t life;
};

PyCPPObjectRecord* Record(PyObject* object)
{
    return reinterpret_cast<PyCPPObjectRecord*>(object);
}

// Tracked natives and their current life. Never destroyed: wrappers may
// still be looked at while the process ends.
std::unordered_map<void*, uint64_t>& LiveNatives()
{
    static auto* natives = new std::unordered_map<void*, uint64_t>;
    return *natives;
}
// Starts at 1 because a life of 0 marks an untracked native.
uint64_t g_nextLife = 1;

void Dealloc(PyObject* self)
{
    PyCPPObjectRecord* record = Record(self);
    if (record->release) {
        // Objects die while exceptions unwind; the callback must not lose
        // or replace the pending one.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        record->release(record->native);
        // Also discards an error the callback itself may have left.
        PyErr_Restore(type, value, traceback);
    }
    PyObject_Free(self);
}

// Representation and string conversion alike. Pointers at full width.
PyObject* Repr(PyObject* self)
{
    PyCPPObjectRecord* record = Record(self);
    char text[128];
    // At most 19 + 31 + 6 + 16 + 1 = 73 characters, so the text fits. snprintf returns the length
    // it wanted, or a negative value on failure, so it is bounded before it becomes a view's
    // length.
    int n = std::snprintf(text, sizeof text, "<PyCPPObject type='%.64s' @ 0x%016llX>", record->typeName,
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->native)));
    if (n < 0)
        n = 0;
    if (n >= static_cast<int>(sizeof text))
        n = sizeof text - 1;
    // Type names are native byte texts: Latin-1 keeps every byte.
    return Latin1Text(std::string_view(text, static_cast<size_t>(n)));
}

// The method names, sorted.
PyObject* MethodNames(const PyCPPObjectRecord* record)
{
    PyObject* names = PyList_New(0);
    if (!names)
        return nullptr;
    // A null method table is allowed and gives an empty list.
    for (const PyMethodDef* method = record->methods; method && method->ml_name; ++method) {
        PyObject* name = PyUnicode_FromString(method->ml_name);
        if (!name || PyList_Append(names, name) != 0) {
            Py_XDECREF(name);
            Py_DECREF(names);
            return nullptr;
        }
        Py_DECREF(name);
    }
    if (PyList_Sort(names) != 0)
        Py_CLEAR(names);
    return names;
}

// Only the object's own method table: "__methods__" and "__doc__" first,
// then the table, each found method bound to the object as its receiver.
PyObject* GetAttr(PyObject* self, PyObject* nameObject)
{
    Py_ssize_t length = 0;
    // The buffer belongs to the name object and must not be freed.
    const char* name = PyUnicode_AsUTF8AndSize(nameObject, &length);
    if (!name)
        return nullptr;
    PyCPPObjectRecord* record = Record(self);
    // A name with an embedded zero matches nothing.
    if (std::strlen(name) == static_cast<size_t>(length)) {
        if (name[0] == '_' && name[1] == '_') {
            if (std::strcmp(name, "__methods__") == 0)
                return MethodNames(record);
            if (std::strcmp(name, "__doc__") == 0 && Py_TYPE(self)->tp_doc)
                return PyUnicode_FromString(Py_TYPE(self)->tp_doc);
        }
        for (PyMethodDef* method = record->methods; method && method->ml_name; ++method) {
            // The bound function holds a reference to `self`, so the wrapper lives at least as
            // long as the method. It also keeps the table entry's address, which is why tables
            // must be static.
            if (method->ml_name[0] == name[0] && std::strcmp(method->ml_name, name) == 0)
                return PyCFunction_New(method, self);
        }
    }
    PyErr_SetObject(PyExc_AttributeError, nameObject);
    return nullptr;
}

// No attribute can be set or deleted.
int SetAttr(PyObject* self, PyObject* name, PyObject* value)
{
    // A null value is how the interpreter asks for a deletion.
    PyErr_Format(PyExc_TypeError, "'%.100s' object has only read-only attributes (%s .%U)", Py_TYPE(self)->tp_name,
                 value ? "assign to" : "del", name);
    return -1;
}

PyTypeObject MakeType()
{
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "PyCPPObject";
    type.tp_doc = "PyCObject-like object.";
    type.tp_basicsize = sizeof(PyCPPObjectRecord);
    type.tp_itemsize = 0;
    type.tp_dealloc = Dealloc;
    type.tp_repr = Repr;
    type.tp_str = Repr;
    type.tp_getattro = GetAttr;
    type.tp_setattro = SetAttr;
    // Without the base type flag scripts cannot subclass it, so comparing the exact type is enough
    // elsewhere.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    return type;
}

PyTypeObject g_type = MakeType();

}  // namespace

bool ReadyPyCPPObjectType()
{
    // The ready flag makes repeated calls cheap and harmless.
    return (g_type.tp_flags & Py_TPFLAGS_READY) || PyType_Ready(&g_type) == 0;
}

PyObject* CreatePyCPPObject(void* native, const char* typeName, PyMethodDef* methods, PyCPPObjectRelease release)
{
    if (!ReadyPyCPPObjectType())
        return nullptr;
    PyCPPObjectRecord* record = PyObject_New(PyCPPObjectRecord, &g_type);
    if (!record)
        return nullptr;
    record->native = native;
    // A name of 40 characters keeps its first 31 and the zero goes to index 31; a null name
    // becomes an empty one.
    size_t length = typeName ? strnlen(typeName, kPyCPPObjectTypeNameSize - 1) : 0;
    if (length)
        std::memcpy(record->typeName, typeName, length);
    record->typeName[length] = '\0';
    record->methods = methods;
    record->release = release;
    record->life = 0;
    // The life is read only here: a wrapper made before its native is tracked stays at 0 and is
    // not checked later.
    if (native) {
        auto live = LiveNatives().find(native);
        if (live != LiveNatives().end())
            record->life = live->second;
    }
    return reinterpret_cast<PyObject*>(record);
}

void* GetPyCPPObjectPointer(PyObject* object)
{
    if (!object || Py_TYPE(object) != &g_type) {
        PyErr_SetString(PyExc_TypeError, "Object is not a PyCPPObject!");
        return nullptr;
    }
    PyCPPObjectRecord* record = Record(object);
    // Say a native was wrapped in life 5, forgotten, and its address tracked again as life 6: the
    // lookup finds an entry, but 6 differs from 5 and the old wrapper is refused.
    if (record->life) {
        auto live = LiveNatives().find(record->native);
        if (live == LiveNatives().end() || live->second != record->life) {
            PyErr_Format(PyExc_RuntimeError, "Native object of PyCPPObject '%s' no longer exists", record->typeName);
            return nullptr;
        }
    }
    return record->native;
}

void* GetPyCPPObjectPointerOfType(PyObject* object, const char* typeName)
{
    // Only a PyCPPObject with another name is refused here; null and foreign objects fall through
    // to the call below, which raises its own error.
    if (object && Py_TYPE(object) == &g_type && std::strcmp(Record(object)->typeName, typeName) != 0) {
        PyErr_Format(PyExc_TypeError, "PyCPPObject '%s' is not a '%s'", Record(object)->typeName, typeName);
        return nullptr;
    }
    return GetPyCPPObjectPointer(object);
}

void TrackPyCPPNative(void* native)
{
    if (native)
        LiveNatives()[native] = g_nextLife++;
}

void ForgetPyCPPNative(void* native)
{
    // Forgetting a native that is not tracked does nothing.
    LiveNatives().erase(native);
}

}  // namespace Morvane
