// The 13 "WeatherManager" script methods called with argument tuples built
// from the input (most shaped to the method's format, with ids near the
// ends of the 32-bit range, NaN, infinite and huge floats, a day of no
// length, colours and flags at their limits; some of any kind), each call
// followed by frames of the weather: every call that fails has raised a
// script exception, the clock stays in the day, and the scene's fog
// distances stay finite.
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "fuzz/script_values.h"
#include "fuzz_support.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "client/mv/graphics/lightmaster.h"
#include "ostrel2/properties/proClass.h"

#include <Python.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Unlike assert, this stays active in builds with NDEBUG. The do/while form makes it one
// statement, usable after an if without braces.
#define Check(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "weather_script_calls:%d: %s\n", __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// Each letter of the format stands for one argument, and Argument turns it into a value; a letter
// it does not list becomes a string.
struct Method {
    const char* name;
    const char* format;  // the argument kinds, in order
};
const Method kMethods[] = {
    {"SetSkyLayer", "is"},        {"SetLengthOfDay", "i"},         {"SetCurrentDate", "if"},
    {"CreateSkyLayer", "isbbffffffff"}, {"CreateSkyLight", "ibfff"}, {"AddLightColorKey", "iiffffiiib"},
    {"AddLayerAlphaKey", "iff"},  {"AddLayerOffsetKey", "iffff"},  {"AddFogKey", "ffBBB"},
    {"EnableFogOverride", "f"},   {"DisableFogOverride", ""},      {"Reset", ""},
    {"CreateGlobalLight", "bfffb"},
};

// Reading past the end gives zeros, so the builders below need no length checks; the main loop
// asks More before it starts another call.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // The first byte ends up highest: 01 02 03 04 gives 0x01020304, and a lone 01 at the end of
    // the input gives 0x01000000.
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
};

// Returns a new reference. Picks below 200 choose from the table by remainder (17 gives entry 4,
// 32766), picks up to 249 take a raw 32-bit word, and the rest overflow.
PyObject* Int(Input& in)
{
    static const long long kInts[] = {0,     1,      2,          -1,         32766,      32767, -2,
                                      65535, 196608, 2147483647, -2147483647 - 1, 0x804020, 4000};
    const uint8_t pick = in.Byte();
    if (pick < 200)
        return PyLong_FromLongLong(kInts[pick % (sizeof kInts / sizeof kInts[0])]);
    if (pick < 250)
        return PyLong_FromLong(long(int32_t(in.Word())));
    return PyLong_FromLongLong(1LL << 40);  // too large for "i": an error
}

PyObject* Float(Input& in)
{
    static const double kFloats[] = {0.0,  0.25, 0.5, 0.9999, 1.0,  -0.25, 2.25, 1e30,
                                     -1e30, 1e-40, 0.01, 100.0, 4.0e9};
    const uint8_t pick = in.Byte();
    if (pick < 180)
        return PyFloat_FromDouble(kFloats[pick % (sizeof kFloats / sizeof kFloats[0])]);
    // An odd pick gives plus infinity, an even one minus infinity.
    if (pick < 200)
        return PyFloat_FromDouble(std::numeric_limits<double>::infinity() * (pick & 1 ? 1 : -1));
    if (pick < 215)
        return PyFloat_FromDouble(std::nan(""));
    // Any bit pattern may come out, including NaN and denormals; memcpy avoids reading the integer
    // through a float pointer.
    float f;
    const uint32_t bits = in.Word();
    std::memcpy(&f, &bits, 4);
    return PyFloat_FromDouble(double(f));
}

// Values whose type or range mostly does not fit the wanted argument, to reach the parser's error
// paths. Each case hands back a reference the caller owns.
PyObject* Arbitrary(Input& in)
{
    switch (in.Byte() % 5) {
    case 0: return PyUnicode_FromString("x");
    case 1: Py_RETURN_NONE;
    case 2: return PyLong_FromLongLong(-300);
    case 3: return PyTuple_New(0);
    default: return PyFloat_FromDouble(1.5);
    }
}

PyObject* Argument(char kind, Input& in)
{
    // Once the input has run out, Byte gives 0, so the arguments still to be built all become the
    // string "x".
    if (in.Byte() < 12)
        return Arbitrary(in);
    switch (kind) {
    case 'i': return Int(in);
    case 'f': return Float(in);
    // The value 256 is one more than the "b" format accepts, so that call has to raise.
    case 'b': return PyLong_FromLong(in.Byte() < 240 ? long(in.Byte()) : 256);
    // The remainder keeps its sign, so values run from -99999 to 99999, far outside one byte.
    case 'B': return PyLong_FromLong(long(int32_t(in.Word()) % 100000));
    default: return PyUnicode_FromString(in.Byte() % 2 ? "gone.geo" : "");
    }
}

// The interpreter starts first, and the class registry and light kinds are set up before the scene
// is initialised. The scene is declared last, so it is destroyed before the factories and the
// asset manager.
struct World {
    World()
    {
        mvfuzz::StartInterpreter();
        mvfuzz::QuietEngineReports();
        proClassRegistry::Initialize();
        kinds.RegisterEngineKinds(true, true);
        managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
        scene = std::make_unique<Morvane::WorldSceneManager>();
        Check(scene->Initialize() == 0);
    }
    assManager assets;
    gfxLightImplFactory kinds;
    gfxLightManagerFactory managers;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
};

// Makes one call with a method and arguments drawn from the input, and leaves no exception pending
// for the next one.
void Call(PyObject* receiver, Input& in)
{
    const Method& m = kMethods[in.Byte() % (sizeof kMethods / sizeof kMethods[0])];
    PyObject* method = PyObject_GetAttrString(receiver, m.name);
    Check(method);
    const size_t n = std::strlen(m.format);
    // Now and then one argument short.
    const size_t given = n > 0 && in.Byte() < 8 ? n - 1 : n;
    PyObject* args = PyTuple_New(Py_ssize_t(given));
    // PyTuple_SET_ITEM takes over the reference, so releasing the tuple later also releases the
    // arguments.
    for (size_t i = 0; i < given; ++i)
        PyTuple_SET_ITEM(args, Py_ssize_t(i), Argument(m.format[i], in));
    PyObject* result = PyObject_Call(method, args, nullptr);
    // A null result without an exception would break the C API's contract, so it counts as a
    // failure.
    Check(result || PyErr_Occurred());
    PyErr_Clear();
    Py_XDECREF(result);
    Py_DECREF(args);
    Py_DECREF(method);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built at the first input and shared by later ones, which is why the bodies are destroyed at
    // the end of each run.
    static World world;
    Input in{data, size};
    auto weather = std::make_unique<Morvane::WeatherManager>(world.scene.get());
    PyObject* object = weather->GetScriptObject();
    Check(object);
    for (int calls = 0; calls < 48 && in.More(); ++calls) {
        Call(object, in);
        // A common frame, a frame in which no time passes and a jump of a whole second.
        for (uint32_t ms : {16u, 0u, 1000u}) {
            weather->Update(matVector3(0.0f, 0.0f, 0.0f), ms);
            const float t = weather->GetTimeOfDay();
            // NaN fails this as well, since both comparisons are then false.
            Check(t >= 0.0f && t < 1.0f);
            Check(std::isfinite(world.scene->GetFogStart()) && std::isfinite(world.scene->GetFogEnd()));
        }
    }
    weather->Reset();
    weather.reset();
    // Kept past its manager: calls raise.
    PyObject* none = PyObject_CallMethod(object, "Reset", nullptr);
    // The result is known to be null here, so there is no reference to give back.
    Check(!none && PyErr_Occurred());
    PyErr_Clear();
    Py_DECREF(object);
    world.scene->DestroyAllBodies();
    return 0;
}
