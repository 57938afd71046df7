// "AddCameraScript" called with key lists built from the input (any item
// types, list lengths, NaN and infinite numbers, negative and huge times),
// then the registered script played on the scripted camera over elapsed
// steps from the input: a refused call has raised a script exception and
// registered nothing, and every pose the camera takes is finite, or the
// script's own key values (which the call may make non-finite), or home.
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/camerascript.h"
#include "fuzz/script_values.h"

#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"

#include <Python.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int32_t Int()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return int32_t(v);
    }
};

PyObject* Number(Input& in)
{
    static const double kFloats[] = {0.0, 1.0, -1.0, 0.5, 1e30, -1e30, NAN, INFINITY};
    switch (in.Byte() % 6) {
    case 0: return PyFloat_FromDouble(kFloats[in.Byte() % 8]);
    case 1: return PyLong_FromLong(in.Int());
    case 2: return PyLong_FromLongLong((long long)(in.Int()) << 20);
    case 3: return PyUnicode_FromString("x");
    case 4: Py_RETURN_NONE;
    default: return PyFloat_FromDouble(double(in.Int()) / 65536.0);
    }
}

PyObject* Key(Input& in)
{
    // Mostly ten items, sometimes another count or no tuple at all.
    const uint8_t shape = in.Byte();
    if (shape % 16 == 0)
        return Number(in);
    const int n = shape % 16 == 1 ? int(in.Byte() % 12) : 10;
    PyObject* t = PyTuple_New(n);
    for (int i = 0; i < n; ++i) {
        // The times as plain integers most of the time.
        PyObject* v = i >= 8 && in.Byte() % 4 ? PyLong_FromLong(in.Int() % 5000) : Number(in);
        PyTuple_SET_ITEM(t, i, v);
    }
    return t;
}

bool Finite(const matVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::StartInterpreter();
    Morvane::ClearCameraScripts();
    Input in{data, size};
    const int id = in.Byte() % 4;
    const int back = in.Byte() % 2 ? int(in.Int() % 3000) : in.Int();
    const int count = in.Byte() % 12;
    PyObject* keys = in.Byte() % 32 ? PyList_New(count) : PyTuple_New(0);
    for (int i = 0; PyList_Check(keys) && i < count; ++i)
        PyList_SET_ITEM(keys, i, Key(in));
    PyObject* args = Py_BuildValue("(iiO)", id, back, keys);
    PyObject* result = Morvane::PyAddCameraScript(nullptr, args);
    if (!result) {
        if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_RuntimeError))
            std::abort();  // refused without a script error of its own kind
        PyErr_Clear();
        if (Morvane::FindCameraScript(id))
            std::abort();  // a refused call registered a script
    } else if (!Morvane::FindCameraScript(id)) {
        std::abort();
    }
    Py_XDECREF(result);
    Py_DECREF(args);
    Py_DECREF(keys);

    gfxView view;
    view.GetCamera().SetPosition(matVector3(1.0f, 2.0f, 3.0f));
    Morvane::CameraControllerScripted camera;
    camera.SetView(&view);
    camera.SetCameraTransform(&view.GetCamera());
    camera.Start(id);
    const Morvane::CameraScript* script = Morvane::FindCameraScript(id);
    bool wild = false;  // a key of the script's own is not finite
    for (int i = 0; script && script->HasKey(i); ++i)
        wild = wild || !Finite(script->GetKeyPosition(i)) || !std::isfinite(script->GetKeyZoom(i));
    for (int step = 0; step < 64 && in.More(); ++step) {
        const int32_t ms = in.Byte() % 8 == 0 ? in.Int() : int32_t(in.Byte()) * 20;
        camera.Update(ms);
        const matVector3 p = view.GetCamera().GetPosition();
        if (!wild && (!Finite(p) || !std::isfinite(view.GetZoom())))
            std::abort();
        if (camera.IsFinished() && !wild) {
            const matVector3 home = camera.GetHomePosition();
            if (std::fabs(p.x - home.x) > 1e-3f || std::fabs(p.y - home.y) > 1e-3f || std::fabs(p.z - home.z) > 1e-3f)
                std::abort();  // ended somewhere but home
        }
    }
    Morvane::ClearCameraScripts();
    return 0;
}
