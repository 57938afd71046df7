// The "AudioManager" and "AudioBase" script functions called with argument
// tuples (and keywords) built from the input: no crash, and every call that
// fails has raised a script exception.
#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioscript.h"
#include "compat/mss/mss.h"
#include "fuzz/script_values.h"

#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

// One argument: small and edge integers, floats (NaN and infinities
// included), short names without path separators, None, tuples.
PyObject* Value(Input& in, int depth)
{
    switch (in.Byte() % 8) {
    case 0: return PyLong_FromLong(in.Byte() % 8 - 2);
    case 1: return PyLong_FromLong(in.Int());
    case 2: {
        static const double kFloats[] = {0.0, -1.0, 0.5, 2.0, 1e30, -1e30, NAN, INFINITY};
        return PyFloat_FromDouble(kFloats[in.Byte() % 8]);
    }
    case 3: {
        std::string name;
        for (int n = in.Byte() % 8; n > 0; --n)
            name += "abcw.v\0x"[in.Byte() % 8];
        return PyUnicode_FromStringAndSize(name.data(), Py_ssize_t(name.size()));
    }
    case 4: Py_RETURN_NONE;
    case 5: {
        if (depth > 2)
            Py_RETURN_NONE;
        const int n = in.Byte() % 4;
        PyObject* t = PyTuple_New(n);
        for (int i = 0; i < n; ++i)
            PyTuple_SET_ITEM(t, i, Value(in, depth + 1));
        return t;
    }
    case 6: {
        // A callable: the completion callbacks run later.
        PyObject* builtins = PyEval_GetBuiltins();
        PyObject* f = PyDict_GetItemString(builtins, in.Byte() % 2 ? "len" : "print");
        Py_XINCREF(f);
        return f ? f : (Py_INCREF(Py_None), Py_None);
    }
    default: return PyFloat_FromDouble(double(in.Int()) / 256.0);
    }
}

struct World {
    World()
    {
        mvfuzz::StartInterpreter();
        mvcompat::mss::UseLoopbackDevice(true);
        audio = new Morvane::AudioManager;
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        if (!audio->Initialize(settings))
            std::abort();
        AudioCategory category;
        category.id = 1;
        audio->AddAudioCategory(category);
        audio->AddAudioSet(1, "set", 1, false, 0, 1.0f, 10.0f, 0.0f);
        manager = Morvane::CreateAudioManagerScriptObject(audio);
        // The manager lets go of its requests before the object pools go at
        // exit, so each object ends through its destructor.
        std::atexit([] { delete Morvane::AudioManager::GetSingletonPtr(); });
    }
    Morvane::AudioManager* audio;
    PyObject* manager;
};

size_t Count(PyMethodDef* table)
{
    size_t n = 0;
    while (table[n].ml_name)
        ++n;
    return n;
}

void Call(PyObject* receiver, PyMethodDef* table, Input& in)
{
    const char* name = table[in.Byte() % Count(table)].ml_name;
    PyObject* method = PyObject_GetAttrString(receiver, name);
    if (!method)
        std::abort();
    const int n = in.Byte() % 6;
    PyObject* args = PyTuple_New(n);
    for (int i = 0; i < n; ++i)
        PyTuple_SET_ITEM(args, i, Value(in, 0));
    PyObject* keywords = nullptr;
    if (in.Byte() % 4 == 0) {
        static const char* const kKeys[] = {"loop", "callbackInfo", "priority", "randomSeed", "other"};
        keywords = PyDict_New();
        PyObject* v = Value(in, 0);
        PyDict_SetItemString(keywords, kKeys[in.Byte() % 5], v);
        Py_DECREF(v);
    }
    PyObject* result = PyObject_Call(method, args, keywords);
    if (!result && !PyErr_Occurred())
        std::abort();  // a failure without an exception
    PyErr_Clear();
    Py_XDECREF(result);
    Py_XDECREF(keywords);
    Py_DECREF(args);
    Py_DECREF(method);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    Input in{data, size};
    // Objects the script side holds for the run of one input.
    PyObject* sounds[2] = {Morvane::CreateAudioScriptObject(world.audio->CreateAudioRequest(1).Get()),
                           Morvane::CreateAudioScriptObject(nullptr)};
    for (int calls = 0; calls < 32 && in.More(); ++calls) {
        const uint8_t which = in.Byte() % 3;
        if (which == 0)
            Call(world.manager, Morvane::AudioManagerScriptMethods, in);
        else
            Call(sounds[which - 1], Morvane::AudioObjectScriptMethods, in);
        world.audio->ServiceAudio(20);
    }
    Py_DECREF(sounds[0]);
    Py_DECREF(sounds[1]);
    world.audio->ServiceAudio(20);
    return 0;
}
