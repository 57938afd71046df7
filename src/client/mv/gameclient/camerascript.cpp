/*
 * Keeps camera scripts in one map by id and builds them from Python arguments. An added script
 * passes through a full check of its key list, is then filled with keys numbered by list position
 * from 0, and ends in the registry, which owns it from then on. Lookups hand out plain pointers
 * into that ownership, so a pointer to a script or key lasts only until the scripts are cleared.
 */
#include "client/mv/gameclient/camerascript.h"

#include <Python.h>

#include <climits>

namespace Morvane {

namespace {

using Registry = std::unordered_map<int32_t, std::unique_ptr<CameraScript>>;

Registry& Scripts()
{
    // Built on the first call, so no start-up order matters. The 100 is an initial bucket count,
    // not a limit.
    static Registry registry(100);
    return registry;
}

constexpr Py_ssize_t kKeyItems = 10;

// A number item of a key tuple: any real number for the floats, an integer
// for the two times.
bool IsFloatItem(PyObject* item) { return PyFloat_Check(item) || PyLong_Check(item); }

}  // namespace

void CameraScript::AddKey(const matVector3& position, const matQuaternion& orientation, int32_t index, float zoom,
                          int32_t moveTime, int32_t holdTime)
{
    if (m_keys.count(index))
        return;
    auto key = std::make_unique<CameraKey>();
    key->position = position;
    key->orientation = orientation;
    key->zoom = zoom;
    key->moveTime = moveTime;
    key->holdTime = holdTime;
    m_keys.emplace(index, std::move(key));
}

const CameraKey* CameraScript::FindKey(int32_t index) const
{
    const auto it = m_keys.find(index);
    // The map holds each key through its own allocation, so this pointer stays good while further
    // keys are added.
    return it == m_keys.end() ? nullptr : it->second.get();
}

matVector3 CameraScript::GetKeyPosition(int32_t index) const
{
    const CameraKey* key = FindKey(index);
    // The fallback equals the default of a fresh key, so the result alone can't tell a missing
    // index from a key at the origin; FindKey can.
    return key ? key->position : matVector3(0.0f, 0.0f, 0.0f);
}

matQuaternion CameraScript::GetKeyOrientation(int32_t index) const
{
    const CameraKey* key = FindKey(index);
    return key ? key->orientation : matQuaternion(matIdentity);
}

float CameraScript::GetKeyZoom(int32_t index) const
{
    const CameraKey* key = FindKey(index);
    return key ? key->zoom : 1.0f;
}

int32_t CameraScript::GetKeyMoveTime(int32_t index) const
{
    const CameraKey* key = FindKey(index);
    return key ? key->moveTime : 0;
}

int32_t CameraScript::GetKeyHoldTime(int32_t index) const
{
    const CameraKey* key = FindKey(index);
    return key ? key->holdTime : 0;
}

bool RegisterCameraScript(int32_t id, CameraScript* script)
{
    // Ownership is taken before anything else, so the script is freed on every path that doesn't
    // store it.
    std::unique_ptr<CameraScript> owned(script);
    if (!owned)
        return false;
    // emplace never replaces an entry. When it reports false the script is deleted by the time
    // this returns, so the caller must not touch its pointer after the call.
    return Scripts().emplace(id, std::move(owned)).second;
}

CameraScript* FindCameraScript(int32_t id)
{
    const auto it = Scripts().find(id);
    return it == Scripts().end() ? nullptr : it->second.get();
}

void ClearCameraScripts() { Scripts().clear(); }

size_t GetCameraScriptCount() { return Scripts().size(); }

PyObject* PyAddCameraScript(PyObject*, PyObject* args)
{
    int id = 0, returnTime = 0;
    PyObject* keys = nullptr;
    // The list comes back as a borrowed reference, so no path here releases it.
    if (!PyArg_ParseTuple(args, "iiO:AddCameraScript", &id, &returnTime, &keys))
        return nullptr;
    if (!PyList_Check(keys)) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 3 must be a list");
        return nullptr;
    }
    const Py_ssize_t count = PyList_GET_SIZE(keys);
    // Positions become 32-bit key indices below, so the count has to fit them.
    if (count > INT32_MAX) {
        PyErr_SetString(PyExc_RuntimeError, "Too many camera keys");
        return nullptr;
    }
    // Every item is checked before anything is made, its number types too,
    // and the times must fit their 32 bits.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(keys, i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != kKeyItems) {
            PyErr_Format(PyExc_RuntimeError, "Camera key %zd must be a tuple of 10 items", i);
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < kKeyItems; ++k) {
            PyObject* value = PyTuple_GET_ITEM(item, k);
            // Items 8 and 9 are the move and hold times; 0 to 7 are read as floats.
            const bool time = k >= 8;
            if (time ? !PyLong_Check(value) : !IsFloatItem(value)) {
                PyErr_Format(PyExc_RuntimeError, "Camera key %zd: item %zd must be %s", i, k,
                             time ? "an integer" : "a number");
                return nullptr;
            }
            if (time) {
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
                // On overflow the call returns -1, which would pass the range test, so the flag
                // has to be tested too.
                if (overflow || v < INT32_MIN || v > INT32_MAX) {
                    PyErr_Format(PyExc_RuntimeError, "Camera key %zd: item %zd is out of range", i, k);
                    return nullptr;
                }
            } else {
                // A huge integer does not convert to a float.
                PyFloat_AsDouble(value);
                // A failed conversion returns -1.0, also a valid item, so only the error indicator
                // tells them apart. It is cleared to make way for a message naming the key and
                // item.
                if (PyErr_Occurred()) {
                    PyErr_Clear();
                    PyErr_Format(PyExc_RuntimeError, "Camera key %zd: item %zd is out of range", i, k);
                    return nullptr;
                }
            }
        }
    }
    // Every error return lies above, so a refused list leaves no script behind. An empty list
    // still makes a script, one without keys.
    auto* script = new CameraScript(returnTime);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(keys, i);
        const auto f = [item](Py_ssize_t k) { return float(PyFloat_AsDouble(PyTuple_GET_ITEM(item, k))); };
        const auto n = [item](Py_ssize_t k) { return int32_t(PyLong_AsLongLong(PyTuple_GET_ITEM(item, k))); };
        // The tuple carries the quaternion as w, x, y, z.
        script->AddKey(matVector3(f(0), f(1), f(2)), matQuaternion(f(4), f(5), f(6), f(3)), int32_t(i), f(7), n(8),
                       n(9));
    }
    // A taken id keeps its script; the new one goes.
    RegisterCameraScript(id, script);
    // The registry's answer is dropped, so Python gets None even when the id was taken.
    Py_RETURN_NONE;
}

PyObject* PyClearCameraScripts(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ClearCameraScripts"))
        return nullptr;
    ClearCameraScripts();
    Py_RETURN_NONE;
}

}  // namespace Morvane
