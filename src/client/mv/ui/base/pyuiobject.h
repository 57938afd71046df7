#pragma once
// "PyUIObject": the script object of every widget and of the UI singletons.
// Attribute look-up asks the object's attribute functor first, then its
// chain of method tables (the widget's own class first). The object does
// not own its native; a widget detaches its object when it goes, and calls
// through an object whose native is gone raise RuntimeError. Main thread only.
typedef struct _object PyObject;
struct PyMethodDef;

struct PyUIMethodChain {
    PyMethodDef* methods;
    const PyUIMethodChain* next;
};

class PyUIObjectGetAttrFunctor {
public:
    virtual ~PyUIObjectGetAttrFunctor() = default;
    // A new reference, or null when the name is not one of its own (no error set).
    virtual PyObject* operator()(const char* name) = 0;
};

template <class T>
class PyAttributeFunctor : public PyUIObjectGetAttrFunctor {
public:
    using Member = PyObject* (T::*)(const char* name);
    PyAttributeFunctor(T* object, Member member) : m_object(object), m_member(member) {}
    PyObject* operator()(const char* name) override
    {
        return m_object && m_member ? (m_object->*m_member)(name) : nullptr;
    }

private:
    T* m_object;
    Member m_member;
};

using PyUIObjectRelease = void (*)(void* native);

// A new reference; the object owns a copy of the type name and the functor.
PyObject* CreatePyUIObject(const char* typeName, void* native, const PyUIMethodChain* chain,
                           PyUIObjectGetAttrFunctor* functor, PyUIObjectRelease release);
// The native pointer; TypeError "Object is not a PyUIObject!" for anything
// else, RuntimeError once the native is gone (null either way).
void* GetPyUIObjectPointer(PyObject* object);
bool IsPyUIObject(PyObject* object);
// The native is gone: the object stays, its calls fail from now on.
void DetachPyUIObject(PyObject* object);
bool ReadyPyUIObjectType();
