// The five "SfxPackage" script methods called with argument tuples built
// from the input, on a running package with a target body and on an object
// without a package: no crash, and every call that fails has raised a
// script exception.
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxpackagescript.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "fuzz/script_values.h"
#include "fuzz_support.h"
#include "lumarc/graphics/gfxBody.h"

#include <Python.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Call picks from this table with a literal modulo 5, so a name added here is reached only if that
// number grows with it. A name the script object lacks aborts in Call.
const char* const kMethods[] = {"Start", "Stop", "OnTick", "ChangeTargets", "Disconnect"};

// Reads past the end give zeros instead of failing, so a value cut short by the end of the input
// still decodes, and the same way on every replay.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // First byte is the highest: 00 00 01 02 gives 258, FF FF FF FE gives -2.
    int32_t Int()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return int32_t(v);
    }
};

// Integers (huge ones too), bools, floats, texts, None, lists and tuples.
PyObject* Value(Input& in, int depth)
{
    switch (in.Byte() % 9) {
    case 0: return PyLong_FromLong(in.Byte() % 8 - 2);
    case 1: return PyLong_FromLong(in.Int());
    // From 2^64 - 256 to 2^64 - 1: beyond a signed 64-bit integer, so a conversion to one has to
    // overflow.
    case 2: return PyLong_FromUnsignedLongLong(0xFFFFFFFFFFFFFFFFull - in.Byte());
    case 3: return PyBool_FromLong(in.Byte() & 1);
    case 4: return PyFloat_FromDouble(in.Byte() % 2 ? NAN : 1.5);
    case 5: return PyUnicode_FromString(in.Byte() % 2 ? "x" : "");
    case 6: Py_RETURN_NONE;
    default: {
        // Arguments start at depth 0, so containers nest three deep (depths 0, 1 and 2) and
        // anything further in becomes None. This bounds the recursion.
        if (depth > 2)
            Py_RETURN_NONE;
        const int n = in.Byte() % 5;
        PyObject* list = (in.Byte() & 1) ? PyList_New(n) : PyTuple_New(n);
        for (int i = 0; i < n; ++i) {
            PyObject* v = Value(in, depth + 1);
            // Both SET_ITEM macros take over the reference to v, so it is not released here.
            if (PyList_Check(list))
                PyList_SET_ITEM(list, i, v);
            else
                PyTuple_SET_ITEM(list, i, v);
        }
        return list;
    }
    }
}

struct Scene {
    Scene()
    {
        mvfuzz::StartInterpreter();
        mvfuzz::QuietEngineReports();
        manager = new Morvane::SfxManager;
    }
    Morvane::SfxManager* manager;
    Morvane::WorldSceneManager world;
};

void Call(PyObject* receiver, Input& in)
{
    PyObject* method = PyObject_GetAttrString(receiver, kMethods[in.Byte() % 5]);
    if (!method)
        std::abort();
    const int n = in.Byte() % 4;
    PyObject* args = PyTuple_New(n);
    for (int i = 0; i < n; ++i)
        PyTuple_SET_ITEM(args, i, Value(in, 0));
    PyObject* result = PyObject_Call(method, args, nullptr);
    if (!result && !PyErr_Occurred())
        std::abort();  // a failure without an exception
    // An exception left pending would satisfy the check above for the next call, hiding a failure
    // that raised nothing.
    PyErr_Clear();
    Py_XDECREF(result);
    Py_DECREF(args);
    Py_DECREF(method);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and shared by the later ones, so the interpreter and the manager
    // start once per process.
    static Scene scene;
    Input in{data, size};
    auto* body = new Morvane::SceneBody;
    body->Acquire();
    body->SetGfxBody(new gfxBody);
    utlRefHandle<Morvane::SfxPackage> package(new Morvane::SfxPackage);
    auto* timer = new Morvane::SfxTimerEvent;
    timer->SetMarker(15);
    package->LoadEvents(&scene.world, {timer});
    package->SetPrimaryTarget(body, 0, body->GetAnimationBlender(true));
    PyObject* objects[2] = {Morvane::MakeSfxPackageObject(package.Get()), Morvane::MakeSfxPackageObject(nullptr)};
    if (!objects[0] || !objects[1])
        std::abort();
    // More() is asked only between calls; a call begun on the last byte is completed with zeros.
    for (int calls = 0; calls < 32 && in.More(); ++calls) {
        Call(objects[in.Byte() % 2], in);
        scene.manager->Update(16);
    }
    Py_DECREF(objects[0]);
    Py_DECREF(objects[1]);
    package->Unload();
    scene.manager->Update(16);
    // The package has this body as its primary target, so the body goes only after the unload and
    // one more manager update.
    body->Destroy();
    return 0;
}
