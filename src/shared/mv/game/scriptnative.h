#pragma once
// Script objects over natives that their owner deletes while the scripts may
// still hold the objects (a movement controller and its state machine): an
// object remembers the life its native was tracked in, and once the native
// is forgotten every call through the object raises RuntimeError instead of
// reaching freed memory. Tracking an address again starts a new life, so
// objects of an earlier native at that address stay refused. The objects are
// made without a converter of their own, so a class defined again (a new
// interpreter) registers nothing twice. Main thread only.
#include <boost/python/handle.hpp>
#include <boost/python/object.hpp>
#include <boost/python/object/make_ptr_instance.hpp>
#include <boost/python/object/pointer_holder.hpp>

#include <cstdint>

namespace Morvane {

// A new life for the native; ForgetScriptNative ends it.
uint64_t TrackScriptNative(const void* native);
void ForgetScriptNative(const void* native);
// Throws std::runtime_error (the bindings raise it as RuntimeError) unless
// life is the native's current one.
void RequireLiveScriptNative(const void* native, uint64_t life);

template <class T>
struct ScriptNativeHandle {
    using element_type = T;
    T* native;
    uint64_t life;
};

// How the bindings reach the native behind such an object.
template <class T>
T* get_pointer(const ScriptNativeHandle<T>& handle)
{
    RequireLiveScriptNative(handle.native, handle.life);
    return handle.native;
}

// Tracks the native (a new life) and makes an object of its class over it;
// None when the class is not defined. The native forgets itself before it
// goes, also when its constructor throws after this.
template <class T>
boost::python::object MakeTrackedScriptObject(T* native)
{
    using Holder = boost::python::objects::pointer_holder<ScriptNativeHandle<T>, T>;
    ScriptNativeHandle<T> handle{native, TrackScriptNative(native)};
    return boost::python::object(
        boost::python::handle<>(boost::python::objects::make_ptr_instance<T, Holder>::execute(handle)));
}

// Calls the "CreateWrapper" of a script module with a native instance's
// script object: the callable is looked up once and kept until exit. A new
// reference; throws the bridge's error when the lookup or the call raises.
PyObject* CreateScriptWrapper(const char* module, PyObject*& cachedCallable, PyObject* instance);

// CreateScriptWrapper over a tracked object of the native; the native is
// forgotten again when either throws (its constructor does not finish).
template <class T>
PyObject* CreateTrackedScriptWrapper(const char* module, PyObject*& cachedCallable, T* native)
{
    try {
        boost::python::object self = MakeTrackedScriptObject(native);
        return CreateScriptWrapper(module, cachedCallable, self.ptr());
    } catch (...) {
        ForgetScriptNative(native);
        throw;
    }
}

}  // namespace Morvane
