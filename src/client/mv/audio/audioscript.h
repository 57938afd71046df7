#pragma once
// The scripts' view of audio: the "AudioManager" object (catalogue
// registration, the three volumes, creating sounds) and "AudioBase" objects
// over single audio objects, with completion callbacks into the scripts.
// Both are PyCPPObjects; every refusal is a script exception. Main thread
// only.
#include "client/mv/audio/audiobase.h"

typedef struct _object PyObject;
struct PyMethodDef;

namespace Morvane {

class AudioManager;

extern PyMethodDef AudioManagerScriptMethods[];
extern PyMethodDef AudioObjectScriptMethods[];

// Calls a script callable (with its user data when there is some) at the
// end of each play; a callback that raises is printed and cleared.
class AudioCompletedPython : public AudioCompleted {
public:
    // Takes a new reference to each (userData may be null).
    AudioCompletedPython(PyObject* callable, PyObject* userData);
    ~AudioCompletedPython() override;
    AudioCompletedPython(const AudioCompletedPython&) = delete;
    AudioCompletedPython& operator=(const AudioCompletedPython&) = delete;
    void OnAudioCompleted() override;

private:
    PyObject* m_callable;
    PyObject* m_userData;
};

// A new "AudioManager" object over the manager (no release callback); null
// with the interpreter's error set.
PyObject* CreateAudioManagerScriptObject(AudioManager* manager);
// A new "AudioBase" object holding one more reference to audio (may be null).
PyObject* CreateAudioScriptObject(AudioBase* audio);
// Drops the script object's reference while the audio manager exists.
void ReleaseScriptAudioObject(void* audio);

}  // namespace Morvane
