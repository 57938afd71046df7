/*
 * Wraps a native pointer in a Python object whose attributes come from an optional functor, then a
 * chain of method tables, then Python's generic lookup. The wrapper owns its type name and
 * functor, and runs the release function when it dies. Detaching cuts it off from the native
 * object while scripts may still hold it.
 */
#include "client/mv/ui/base/pyuiobject.h"

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct PyUIObjectRecord {
    // Must stay first, since Record casts between PyObject and this struct.
    PyObject_HEAD
    void* native;
    std::string* typeName;
    const PyUIMethodChain* chain;
    PyUIObjectGetAttrFunctor* functor;
    PyUIObjectRelease release;
    bool detached;
};

PyUIObjectRecord* Record(PyObject* o)
{
    return reinterpret_cast<PyUIObjectRecord*>(o);
}

void Dealloc(PyObject* self)
{
    PyUIObjectRecord* r = Record(self);
    if (r->release && !r->detached) {
        // The release function may run Python code, so an exception already pending is put aside
        // and restored afterwards.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        r->release(r->native);
        PyErr_Restore(type, value, traceback);
    }
    delete r->typeName;
    delete r->functor;
    PyObject_Free(self);
}

PyObject* Repr(PyObject* self)
{
    PyUIObjectRecord* r = Record(self);
    char text[160];
    // With the name cut at 100 characters the text is at most 138 long and fits the buffer.
    std::snprintf(text, sizeof text, "<PyUIObject type=%.100s @0x%016llX>", r->typeName->c_str(),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(r->native)));
    return PyUnicode_DecodeLatin1(text, Py_ssize_t(std::strlen(text)), nullptr);
}

PyObject* GetAttr(PyObject* self, PyObject* nameObject)
{
    Py_ssize_t length = 0;
    const char* name = PyUnicode_AsUTF8AndSize(nameObject, &length);
    if (!name)
        return nullptr;
    PyUIObjectRecord* r = Record(self);
    // A name with an embedded null cannot be compared as a C string and goes straight to the
    // generic lookup.
    if (std::strlen(name) == size_t(length)) {
        if (r->functor && !r->detached) {
            if (PyObject* found = (*r->functor)(name))
                return found;
            // Null without an error means the functor does not know the name, so the search goes
            // on.
            if (PyErr_Occurred())
                return nullptr;
        }
        // The first match wins, so earlier links shadow later ones. The chain is searched even
        // after detaching.
        for (const PyUIMethodChain* link = r->chain; link; link = link->next)
            for (PyMethodDef* m = link->methods; m && m->ml_name; ++m)
                if (std::strcmp(m->ml_name, name) == 0)
                    return PyCFunction_New(m, self);
    }
    return PyObject_GenericGetAttr(self, nameObject);
}

PyTypeObject MakeType()
{
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "PyUIObject";
    type.tp_doc = "PyCObject-like object.";
    type.tp_basicsize = sizeof(PyUIObjectRecord);
    type.tp_dealloc = Dealloc;
    type.tp_repr = Repr;
    type.tp_str = Repr;
    type.tp_getattro = GetAttr;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    return type;
}

PyTypeObject g_type = MakeType();

}  // namespace

bool ReadyPyUIObjectType()
{
    return (g_type.tp_flags & Py_TPFLAGS_READY) || PyType_Ready(&g_type) == 0;
}

// Takes over functor even on failure, but does not release native when it returns null.
PyObject* CreatePyUIObject(const char* typeName, void* native, const PyUIMethodChain* chain,
                           PyUIObjectGetAttrFunctor* functor, PyUIObjectRelease release)
{
    if (!Py_IsInitialized() || !ReadyPyUIObjectType()) {
        delete functor;
        return nullptr;
    }
    PyUIObjectRecord* r = PyObject_New(PyUIObjectRecord, &g_type);
    if (!r) {
        delete functor;
        return nullptr;
    }
    // PyObject_New sets up only the object header, so every field must be assigned here.
    r->native = native;
    r->typeName = new std::string(typeName ? typeName : "");
    r->chain = chain;
    r->functor = functor;
    r->release = release;
    r->detached = false;
    return reinterpret_cast<PyObject*>(r);
}

bool IsPyUIObject(PyObject* object)
{
    return object && Py_TYPE(object) == &g_type;
}

// Sets an exception for a foreign or detached object. A wrapper created around null returns null
// without one.
void* GetPyUIObjectPointer(PyObject* object)
{
    if (!IsPyUIObject(object)) {
        PyErr_SetString(PyExc_TypeError, "Object is not a PyUIObject!");
        return nullptr;
    }
    PyUIObjectRecord* r = Record(object);
    if (r->detached) {
        PyErr_Format(PyExc_RuntimeError, "The %s of this PyUIObject no longer exists", r->typeName->c_str());
        return nullptr;
    }
    return r->native;
}

void DetachPyUIObject(PyObject* object)
{
    if (!IsPyUIObject(object))
        return;
    PyUIObjectRecord* r = Record(object);
    // From here on Dealloc skips the release function, so the native side must clean up itself.
    r->detached = true;
    delete r->functor;
    r->functor = nullptr;
}
