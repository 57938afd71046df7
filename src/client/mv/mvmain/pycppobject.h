#pragma once
// PyCPPObject: the one script object type through which native objects reach
// the scripts. It carries a raw native pointer, a short type name for
// display, the method table scripts call through and an optional release
// callback run when the scripts drop their last reference. Scripts cannot
// create one; they only receive them from native functions. Main thread only.
#include <cstdint>

typedef struct _object PyObject;
struct PyMethodDef;

namespace Morvane {

// Called with the native pointer when the last script reference goes.
typedef void (*PyCPPObjectRelease)(void* native);

enum { kPyCPPObjectTypeNameSize = 32 };

// A new reference to a fresh object over native (may be null). The type name
// is copied with at most 31 characters; the method table (ending in an empty
// entry) is static and not copied. With a release callback the object owns
// the native object. Null with the interpreter's memory error when the
// object cannot be allocated (the callback is not run then).
PyObject* CreatePyCPPObject(void* native, const char* typeName, PyMethodDef* methods,
                            PyCPPObjectRelease release);

// The native pointer of a PyCPPObject (exactly that type). Anything else
// raises TypeError "Object is not a PyCPPObject!" and gives null. A pointer
// that was null at creation is given back as null with no error set; a
// wrapper whose tracked native has gone raises RuntimeError and gives null.
void* GetPyCPPObjectPointer(PyObject* object);
// The same for natives of one kind only: a PyCPPObject made with another
// type name raises TypeError and gives null as well.
void* GetPyCPPObjectPointerOfType(PyObject* object, const char* typeName);

// Readies the type for the running interpreter (done on first creation
// too); false with the interpreter's error set when that fails. The type is
// never entered into a module.
bool ReadyPyCPPObjectType();

// Natives that their owner deletes while scripts may still hold wrappers
// (wrappers without a release callback) are tracked here: a wrapper made
// while its native is tracked remembers that life, and once the owner has
// forgotten the native, calls through the wrapper raise RuntimeError instead
// of touching freed memory. Tracking an address again starts a new life, so
// wrappers of an earlier object at the same address stay refused.
void TrackPyCPPNative(void* native);
void ForgetPyCPPNative(void* native);

}  // namespace Morvane
