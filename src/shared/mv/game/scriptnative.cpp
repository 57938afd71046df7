/*
 * Records which native objects are alive, as a map from address to life number, and makes script
 * wrappers through a module's CreateWrapper. A script object keeps the life it was given, and
 * RequireLiveScriptNative compares that with the map on use.
 */
#include "shared/mv/game/scriptnative.h"

#include <stdexcept>
#include <unordered_map>

namespace Morvane {

namespace {

// Tracked natives and their current life. Never destroyed: script objects
// may still be looked at while the process ends.
std::unordered_map<const void*, uint64_t>& LiveNatives()
{
    static auto* natives = new std::unordered_map<const void*, uint64_t>;
    return *natives;
}
uint64_t g_nextLife = 1;

}  // namespace

uint64_t TrackScriptNative(const void* native)
{
    const uint64_t life = g_nextLife++;
    LiveNatives()[native] = life;
    return life;
}

void ForgetScriptNative(const void* native) { LiveNatives().erase(native); }

PyObject* CreateScriptWrapper(const char* module, PyObject*& cachedCallable, PyObject* instance)
{
    if (!cachedCallable) {
        PyObject* imported = PyImport_ImportModule(module);
        if (!imported)
            boost::python::throw_error_already_set();
        PyObject* callable = PyObject_GetAttrString(imported, "CreateWrapper");
        Py_DECREF(imported);
        if (!callable)
            boost::python::throw_error_already_set();
        // Stored only after both lookups succeed, so a failed import is tried again on the next
        // call.
        cachedCallable = callable;  // kept until exit
    }
    PyObject* wrapper = PyObject_CallFunctionObjArgs(cachedCallable, instance, nullptr);
    if (!wrapper)
        boost::python::throw_error_already_set();
    return wrapper;
}

void RequireLiveScriptNative(const void* native, uint64_t life)
{
    const auto live = LiveNatives().find(native);
    // The address alone is not enough: if life 5 ends and the address is tracked again as life 6,
    // an object holding 5 must still be refused.
    if (live == LiveNatives().end() || live->second != life)
        throw std::runtime_error("The native object of this script object no longer exists");
}

}  // namespace Morvane
