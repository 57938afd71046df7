/*
 * Binds the audio manager and single audio objects to Python. The two method tables map script
 * names to the functions above them, and two factories wrap a native pointer together with its
 * table. A bound function parses its arguments, then fetches its native pointer through Receiver,
 * and only then touches the native side. The manager's creation calls return wrappers that hold
 * their own reference to the audio object, which ReleaseScriptAudioObject gives back. In the other
 * direction, AudioCompletedPython carries the end of a play to a script callable.
 */
#include "client/mv/audio/audioscript.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioset.h"
#include "client/mv/mvmain/pycppobject.h"

#include <Python.h>

#include <string>

namespace Morvane {

namespace {

// The receiver's native pointer; false with TypeError (or the tracker's
// RuntimeError) set when the receiver cannot be used.
template <class T>
bool Receiver(PyObject* self, T*& out)
{
    // The cast is unchecked, so T must be the type the method's table is bound to: AudioManager
    // for AudioManagerScriptMethods, AudioBase for AudioObjectScriptMethods.
    out = static_cast<T*>(GetPyCPPObjectPointer(self));
    // A null pointer alone is no failure: without a pending Python error this answers true and
    // leaves out null, so callers must test the pointer before using it.
    return out || !PyErr_Occurred();
}

// Shared ending of the three lookups by name. The format must hold exactly one %s, which what
// fills. An invalid handle, which is also what callers pass when there is no manager, becomes a
// RuntimeError.
PyObject* Wrap(const utlRefHandle<AudioBase>& audio, const char* format, const char* what)
{
    if (!audio.IsValid()) {
        PyErr_Format(PyExc_RuntimeError, format, what);
        return nullptr;
    }
    // The script object takes its own reference here, while the caller's handle is still in scope.
    return CreateAudioScriptObject(audio.Get());
}

// Has its own error path instead of using Wrap, because the message prints a number and Wrap's
// format takes a string.
PyObject* PyCreateAudioRequest(PyObject* self, PyObject* args)
{
    int id = 0;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "i:CreateAudioRequest", &id) || !Receiver(self, manager))
        return nullptr;
    utlRefHandle<AudioBase> audio;
    // The script's signed number is converted modulo 2^32, so -1 reaches the manager as
    // 4294967295, while the error text below still prints -1.
    if (manager)
        audio = manager->CreateAudioRequest(uint32_t(id));
    if (!audio.IsValid())
        return PyErr_Format(PyExc_RuntimeError, "unable to create audio request: %d", id);
    return CreateAudioScriptObject(audio.Get());
}

PyObject* PyGetAudio2D(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "s:GetAudio2D", &name) || !Receiver(self, manager))
        return nullptr;
    return Wrap(manager ? manager->GetAudio2D(name) : utlRefHandle<AudioBase>(), "unable to get 2D audio: %s", name);
}

PyObject* PyGetAudio3D(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    float first = 0.0f, second = 0.0f;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "sff:GetAudio3D", &name, &first, &second) || !Receiver(self, manager))
        return nullptr;
    // The manager takes the two floats in the opposite order from the script: GetAudio3D("a", 1.0,
    // 2.0) calls it with 2.0 and then 1.0.
    return Wrap(manager ? manager->GetAudio3D(name, second, first) : utlRefHandle<AudioBase>(),
                "unable to get 3D audio: %s", name);
}

PyObject* PyGetAudioStream(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "s:GetAudioStream", &name) || !Receiver(self, manager))
        return nullptr;
    return Wrap(manager ? manager->GetAudioStream(name) : utlRefHandle<AudioBase>(), "unable to get audio stream: %s",
                name);
}

// A manager without a native answers the volumes' starting value.
template <float (AudioManager::*Get)() const>
PyObject* PyGetVolume(PyObject* self, PyObject* args, const char* format)
{
    // The format must hold no conversion codes, only the colon and the name used in error texts,
    // since no output addresses are passed to the parser.
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, format) || !Receiver(self, manager))
        return nullptr;
    return PyFloat_FromDouble(manager ? double((manager->*Get)()) : 1.0);
}

// The format must hold exactly one "f", matching the single address passed. The range is not
// checked here, and without a native manager the value is dropped and the script still gets None.
template <void (AudioManager::*Set)(float)>
PyObject* PySetVolume(PyObject* self, PyObject* args, const char* format)
{
    float volume = 0.0f;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, format, &volume) || !Receiver(self, manager))
        return nullptr;
    if (manager)
        (manager->*Set)(volume);
    Py_RETURN_NONE;
}

PyObject* PyGetMasterVolume(PyObject* self, PyObject* args)
{
    return PyGetVolume<&AudioManager::GetMasterVolume>(self, args, ":GetMasterVolume");
}
PyObject* PySetMasterVolume(PyObject* self, PyObject* args)
{
    return PySetVolume<&AudioManager::SetMasterVolume>(self, args, "f:SetMasterVolume");
}
PyObject* PyGetMusicVolume(PyObject* self, PyObject* args)
{
    return PyGetVolume<&AudioManager::GetMusicVolume>(self, args, ":GetMusicVolume");
}
PyObject* PySetMusicVolume(PyObject* self, PyObject* args)
{
    return PySetVolume<&AudioManager::SetMusicVolume>(self, args, "f:SetMusicVolume");
}
PyObject* PyGetEffectsVolume(PyObject* self, PyObject* args)
{
    return PyGetVolume<&AudioManager::GetEffectsVolume>(self, args, ":GetEffectsVolume");
}
PyObject* PySetEffectsVolume(PyObject* self, PyObject* args)
{
    return PySetVolume<&AudioManager::SetEffectsVolume>(self, args, "f:SetEffectsVolume");
}

// The volume's range is checked by Sound's constructor, not by the parser, so a volume of 0 raises
// no argument error; without a manager no Sound is built and the check never runs.
PyObject* PyAddSound(PyObject* self, PyObject* args)
{
    int id = 0;
    const char* name = nullptr;
    const char* second = nullptr;
    float volume = 0.0f;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "issf:AddSound", &id, &name, &second, &volume) || !Receiver(self, manager))
        return nullptr;
    if (manager)
        manager->AddSound(Sound(id, name, second, volume));
    Py_RETURN_NONE;
}

// Selection types have no registry: the pair is parsed and dropped.
PyObject* PyAddSelectionType(PyObject* self, PyObject* args)
{
    int id = 0;
    const char* name = nullptr;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "is:AddSelectionType", &id, &name) || !Receiver(self, manager))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyAddAudioCategory(PyObject* self, PyObject* args)
{
    // Declared in a different order from the script's arguments: the two fades come before the
    // last integer, as the "ffi" at the format's end shows. Format codes and addresses must be
    // changed together, since the compiler does not match them.
    int id = 0, priority = 0, limit = 0, first = 0, is3D = 0, music = 0, last = 0;
    const char* name = nullptr;
    float fadeIn = 0.0f, fadeOut = 0.0f;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "isiiiiiffi:AddAudioCategory", &id, &name, &priority, &limit, &first, &is3D, &music,
                          &fadeIn, &fadeOut, &last) ||
        !Receiver(self, manager))
        return nullptr;
    AudioCategory category;
    category.id = id;
    category.name = name;
    // Only the low 8 bits are kept here and in the handle limit, without an error: 300 becomes 44
    // and 256 becomes 0.
    category.priority = uint8_t(priority & 0xFF);
    category.handleLimit = uint8_t(limit & 0xFF);
    // The flags arrive as integers and any non-zero value counts as true, so 2 and -1 both set
    // them.
    category.firstFlag = first != 0;
    category.is3D = is3D != 0;
    category.isMusic = music != 0;
    category.fadeInTime = fadeIn;
    category.fadeOutTime = fadeOut;
    category.lastValue = last;
    if (manager)
        manager->AddAudioCategory(category);
    Py_RETURN_NONE;
}

// Loop is true for any non-zero integer, and the selection type keeps only its low 8 bits, so 259
// arrives as 3. The category goes on as a number; this function does not check that it exists.
PyObject* PyAddAudioSet(PyObject* self, PyObject* args)
{
    int id = 0, category = 0, loop = 0, selection = 0;
    const char* name = nullptr;
    float minDistance = 0.0f, maxDistance = 0.0f, delay = 0.0f;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "isiiifff:AddAudioSet", &id, &name, &category, &loop, &selection, &minDistance,
                          &maxDistance, &delay) ||
        !Receiver(self, manager))
        return nullptr;
    if (manager)
        manager->AddAudioSet(id, name, category, loop != 0, uint8_t(selection & 0xFF), minDistance, maxDistance, delay);
    Py_RETURN_NONE;
}

// The sound is looked up when the member is built, so AddSound has to come first; for an unknown
// sound, AudioSetMember's constructor reports the null pointer. The weight keeps its low 8 bits,
// so 256 turns into 0, a weight that ChooseSound can never pick.
PyObject* PyAddAudioSetMember(PyObject* self, PyObject* args)
{
    int setId = 0, soundId = 0, third = 0, weight = 0;
    float fourth = 0.0f;
    AudioManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "iiifi:AddAudioSetMember", &setId, &soundId, &third, &fourth, &weight) ||
        !Receiver(self, manager))
        return nullptr;
    // The member carries the registered sound, so a member of a known sound
    // breaks no invariant on its way to the manager.
    if (manager)
        manager->AddAudioSetMember(soundId, AudioSetMember(setId, soundId, third, fourth, uint8_t(weight & 0xFF),
                                                           manager->FindSound(soundId)));
    Py_RETURN_NONE;
}

// Methods of "AudioBase" objects: a wrapper of nothing does nothing.

PyObject* PyPlay(PyObject* self, PyObject* args)
{
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, ":Play") || !Receiver(self, audio))
        return nullptr;
    if (!audio)
        Py_RETURN_NONE;
    audio->Play(-1.0f);
    return PyLong_FromLong(1);
}

PyObject* PyStop(PyObject* self, PyObject* args)
{
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, ":Stop") || !Receiver(self, audio))
        return nullptr;
    if (audio)
        audio->Stop();
    Py_RETURN_NONE;
}

// A wrapper of nothing counts as done, so a script polling for the end does not wait forever on
// it.
PyObject* PyIsDone(PyObject* self, PyObject* args)
{
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, ":IsDone") || !Receiver(self, audio))
        return nullptr;
    return PyBool_FromLong(!audio || audio->IsDone());
}

// Builds a complete AudioParams from the arguments and hands it over in one call. An omitted
// argument is passed as its default (loop 0, priority 2, randomSeed -1, no callback), not left
// out.
PyObject* PySetAudioParams(PyObject* self, PyObject* args, PyObject* keywords)
{
    // Writable arrays, because a string literal does not convert to char* in C++. The order must
    // follow the format's codes, and the null ends the list.
    static char kLoop[] = "loop", kCallback[] = "callbackInfo", kPriority[] = "priority", kSeed[] = "randomSeed";
    static char* keywordList[] = {kLoop, kCallback, kPriority, kSeed, nullptr};
    int loop = 0, priority = 2;
    PyObject* callbackInfo = nullptr;
    float seed = -1.0f;
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "|iOif:SetAudioParams", keywordList, &loop, &callbackInfo,
                                     &priority, &seed) ||
        !Receiver(self, audio))
        return nullptr;
    // Returns before the value checks below, so priority=9 on a wrapper of nothing gives None and
    // no exception.
    if (!audio)
        Py_RETURN_NONE;
    // Checked while still an int: after the narrowing to 8 bits further down, 256 would pass as 0.
    if (priority < 0 || priority > 4) {
        PyErr_SetString(PyExc_RuntimeError, "invalid priority value, must be 0 - 4 (lowest to highest)");
        return nullptr;
    }
    AudioParams params;
    // Null only when the argument was omitted. An explicit None is an object, fails the tuple test
    // and raises.
    if (callbackInfo) {
        if (!PyTuple_Check(callbackInfo)) {
            PyErr_SetString(PyExc_RuntimeError, "The callbackInfo argument must be a tuple if provided");
            return nullptr;
        }
        const Py_ssize_t size = PyTuple_Size(callbackInfo);
        if (size < 1 || size > 2) {
            PyErr_SetString(PyExc_RuntimeError, "The callbackInfo tuple must contain a callable object and optional userdata");
            return nullptr;
        }
        // PyTuple_GetItem returns borrowed references, which last only as long as the tuple;
        // AudioCompletedPython takes its own to outlive this call.
        PyObject* callable = PyTuple_GetItem(callbackInfo, 0);
        if (!PyCallable_Check(callable)) {
            PyErr_SetString(PyExc_RuntimeError, "The callable object is not callable");
            return nullptr;
        }
        // Allocated after the last check that can return early, so a refused call leaves no
        // callback object behind. A one-element tuple gives null user data.
        params.completed = new AudioCompletedPython(callable, size == 2 ? PyTuple_GetItem(callbackInfo, 1) : nullptr);
    }
    params.loop = loop != 0;
    params.priority = uint8_t(priority);
    params.selection = seed;
    audio->SetAudioParams(params);
    Py_RETURN_NONE;
}

PyObject* PySetIsMusic(PyObject* self, PyObject* args)
{
    int music = 0;
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, "i:SetIsMusic", &music) || !Receiver(self, audio))
        return nullptr;
    if (audio)
        audio->SetIsMusic(music != 0);
    Py_RETURN_NONE;
}

// Passes 0.5 as the pan, the argument PySetVolumePan fills from the script, so a pan set earlier
// through that method is not carried over.
PyObject* PySetObjectVolume(PyObject* self, PyObject* args)
{
    float volume = 0.0f;
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, "f:SetVolume", &volume) || !Receiver(self, audio))
        return nullptr;
    if (audio)
        audio->SetVolume(volume, 0.5f);
    Py_RETURN_NONE;
}

PyObject* PySetVolumePan(PyObject* self, PyObject* args)
{
    float volume = 0.0f, pan = 0.0f;
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, "ff:SetVolumenPan", &volume, &pan) || !Receiver(self, audio))
        return nullptr;
    if (audio)
        audio->SetVolume(volume, pan);
    Py_RETURN_NONE;
}

// The parentheses in the format ask for one sequence argument: scripts call SetPosition((x, y,
// z)), and three separate floats raise TypeError.
PyObject* PySetPosition(PyObject* self, PyObject* args)
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, "(fff):SetPosition", &x, &y, &z) || !Receiver(self, audio))
        return nullptr;
    if (audio)
        audio->SetPosition(x, y, z);
    Py_RETURN_NONE;
}

// Sets the selection value that randomSeed fills in PySetAudioParams, without touching the loop,
// priority or callback.
PyObject* PySetRandomSeed(PyObject* self, PyObject* args)
{
    float seed = 0.0f;
    AudioBase* audio = nullptr;
    if (!PyArg_ParseTuple(args, "f:SetRandomSeed", &seed) || !Receiver(self, audio))
        return nullptr;
    if (audio)
        audio->SetSelection(seed);
    Py_RETURN_NONE;
}

}  // namespace

// The interpreter reads entries until the null name, so new ones go before the sentinel.
// METH_VARARGS makes it pass the arguments as one tuple, which PyArg_ParseTuple needs.
PyMethodDef AudioManagerScriptMethods[] = {
    {"CreateAudioRequest", PyCreateAudioRequest, METH_VARARGS, nullptr},
    {"GetAudio2D", PyGetAudio2D, METH_VARARGS, nullptr},
    {"GetAudio3D", PyGetAudio3D, METH_VARARGS, nullptr},
    {"GetAudioStream", PyGetAudioStream, METH_VARARGS, nullptr},
    {"GetMasterVolume", PyGetMasterVolume, METH_VARARGS, nullptr},
    {"SetMasterVolume", PySetMasterVolume, METH_VARARGS, nullptr},
    {"GetMusicVolume", PyGetMusicVolume, METH_VARARGS, nullptr},
    {"SetMusicVolume", PySetMusicVolume, METH_VARARGS, nullptr},
    {"GetEffectsVolume", PyGetEffectsVolume, METH_VARARGS, nullptr},
    {"SetEffectsVolume", PySetEffectsVolume, METH_VARARGS, nullptr},
    {"AddSound", PyAddSound, METH_VARARGS, nullptr},
    {"AddSelectionType", PyAddSelectionType, METH_VARARGS, nullptr},
    {"AddAudioCategory", PyAddAudioCategory, METH_VARARGS, nullptr},
    {"AddAudioSet", PyAddAudioSet, METH_VARARGS, nullptr},
    {"AddAudioSetMember", PyAddAudioSetMember, METH_VARARGS, nullptr},
    {nullptr, nullptr, METH_VARARGS, "Sentinel"},
};

// SetAudioParams takes a third parameter for keywords, so it needs METH_KEYWORDS, and its pointer
// is cast to the table's two-parameter type by way of a plain function pointer. The flag makes the
// interpreter call it with all three; dropping it would break the call.
PyMethodDef AudioObjectScriptMethods[] = {
    {"Play", PyPlay, METH_VARARGS, nullptr},
    {"Stop", PyStop, METH_VARARGS, nullptr},
    {"IsDone", PyIsDone, METH_VARARGS, nullptr},
    {"SetAudioParams", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PySetAudioParams)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"SetIsMusic", PySetIsMusic, METH_VARARGS, nullptr},
    {"SetVolume", PySetObjectVolume, METH_VARARGS, nullptr},
    {"SetVolumePan", PySetVolumePan, METH_VARARGS, nullptr},
    {"SetPosition", PySetPosition, METH_VARARGS, nullptr},
    {"SetRandomSeed", PySetRandomSeed, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The X forms accept null, which user data may be. The references keep both objects alive after
// the script has dropped its own.
AudioCompletedPython::AudioCompletedPython(PyObject* callable, PyObject* userData)
    : m_callable(callable), m_userData(userData)
{
    Py_XINCREF(m_callable);
    Py_XINCREF(m_userData);
}

AudioCompletedPython::~AudioCompletedPython()
{
    // Objects may outlive the interpreter (deleted at the process's end).
    if (!Py_IsInitialized())
        return;
    Py_XDECREF(m_callable);
    Py_XDECREF(m_userData);
}

// Runs the callable and leaves the interpreter's error state as it found it, so an exception in
// the callback never reaches the code that triggered the completion.
void AudioCompletedPython::OnAudioCompleted()
{
    if (!Py_IsInitialized() || !m_callable)
        return;
    // A script error already pending (the state changed inside a failing
    // call) is kept for its caller.
    PyObject *type, *value, *traceback;
    // Fetching also clears the pending error, since Python code must not be started with one set.
    PyErr_Fetch(&type, &value, &traceback);
    // Only a missing second tuple item leaves the user data null; a None given by the script is
    // passed on as an argument.
    PyObject* result = m_userData ? PyObject_CallOneArg(m_callable, m_userData) : PyObject_CallNoArgs(m_callable);
    if (result)
        Py_DECREF(result);
    else
        PyErr_Print();
    // Gives the three references back to the interpreter. With no error pending before, they are
    // null and the state ends up clear.
    PyErr_Restore(type, value, traceback);
}

// Takes no reference, unlike CreateAudioScriptObject: the manager's lifetime does not depend on
// script objects.
PyObject* CreateAudioManagerScriptObject(AudioManager* manager)
{
    return CreatePyCPPObject(manager, "AudioManager", AudioManagerScriptMethods, nullptr);
}

PyObject* CreateAudioScriptObject(AudioBase* audio)
{
    // Acquired before the wrapper exists, so its release callback always has a reference to give
    // back. A null audio gets neither reference nor callback.
    if (audio)
        audio->Acquire();
    PyObject* object = CreatePyCPPObject(audio, "AudioBase", AudioObjectScriptMethods,
                                         audio ? ReleaseScriptAudioObject : nullptr);
    // Not created: the callback never runs, so the reference goes here.
    if (!object && audio && AudioManager::GetSingletonPtr())
        audio->Release();
    return object;
}

void ReleaseScriptAudioObject(void* audio)
{
    // Once the manager is gone its objects' catalogue is too: leave them.
    if (audio && AudioManager::GetSingletonPtr())
        static_cast<AudioBase*>(audio)->Release();
}

}  // namespace Morvane
