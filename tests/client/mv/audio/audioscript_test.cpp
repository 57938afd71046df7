// The scripts' audio objects through the embedded interpreter over the
// manager on the loopback device: the exact refusals, the parameters a
// script sets, its completion callbacks once per play, and the objects'
// release after the manager has gone.
#include "audio_fixture.h"

#include "client/mv/audio/audioscript.h"
#include "client/mv/mvmain/pycppobject.h"
#include "support/python_test_support.h"

#include <Python.h>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its C name, hence the extern "C". Each line of the
    // text is one "leak:" pattern matched against the modules, functions and source files on a
    // leak's stack, so an interpreter library with another number in its name would need its own
    // pattern.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace audiotest {
namespace {

// Each test gets a new dictionary that serves as the scripts' global namespace, with the manager
// bound as "am". Tests run script text with Exec, compare results through Eval, and reach the C++
// object behind a script name with Native.
class AudioScriptTest : public AudioFixture {
protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        assSetAsyncLoading(false);
        mvtest::StartInterpreter();
        globals = PyDict_New();
        // PyEval_GetBuiltins returns a borrowed reference and the dictionary takes its own, so
        // there is nothing to release here.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        // 0.1 s at half scale.
        WriteSound("tone.wav", msstest::ConstantStereo16(4410, 16384, 16384));
        WriteSound("long.wav", msstest::ConstantStereo16(kRate * 4, 16384, 16384));
        Start();
        Category(1, 0, 8);
        // Set 5 is what the tests ask for with CreateAudioRequest(5). Id 12 is left unregistered,
        // which the refusal test depends on.
        Set(5, 1, false);
        Member(5, 1, "tone.wav");
        Bind("am", Morvane::CreateAudioManagerScriptObject(manager));
    }
    void TearDown() override
    {
        // Functions defined here hold the dictionary: break the cycle so the
        // objects go while the manager exists.
        PyDict_Clear(globals);
        Py_CLEAR(globals);
        // Clearing the dictionary does not free objects caught in reference cycles elsewhere. The
        // collector is run by hand so that they too go before the base class takes its part down.
        PyGC_Collect();
        AudioFixture::TearDown();
    }
    // Takes over a new reference: the dictionary adds its own and the caller's is dropped, so a
    // borrowed reference passed here would be released once too often. A null object fails the
    // test but returns only from Bind, and the caller runs on.
    void Bind(const char* name, PyObject* object)
    {
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, name, object);
        Py_DECREF(object);
    }
    // Runs statements with one dictionary as both globals and locals, so names assigned by one
    // call are seen by the next and by functions defined in it. On an exception PyErr_Print shows
    // the traceback and clears the error before the assertion fails.
    void Exec(const std::string& code)
    {
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (!r)
            PyErr_Print();
        ASSERT_NE(r, nullptr) << code;
        Py_DECREF(r);
    }
    std::string Eval(const std::string& expression) { return mvtest::EvalRepr(globals, expression); }
    // The lookup borrows its reference and the cast is unchecked, so the name must be bound to an
    // audio object and must stay bound while the pointer is used, unless something else keeps the
    // object alive.
    AudioBase* Native(const char* name)
    {
        return static_cast<AudioBase*>(Morvane::GetPyCPPObjectPointer(PyDict_GetItemString(globals, name)));
    }
    // Frames until the object's play has ended (Finished, then Orphaned).
    void RunUntilDone(AudioBase* audio, int limit = 100)
    {
        // The limit keeps a play that never ends from hanging the test. Reaching it is no failure
        // here, so callers must check the outcome themselves.
        for (int i = 0; i < limit && !audio->IsDone(); ++i)
            Frame();
        Frame();
    }
    // Owned by the fixture from SetUp until TearDown clears it.
    PyObject* globals = nullptr;
};

TEST_F(AudioScriptTest, RefusalsCarryTheirExactTexts)
{
    Exec("s = am.GetAudio2D('tone.wav')\n"
         "import types\n");
    // Pairs a script call with the exact text Eval must give: the repr of a value, or "raised",
    // the exception type and its message. Texts are compared character by character, including the
    // name SetVolumenPan in the answer to SetVolumePan.
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"am.CreateAudioRequest(12)", "raised RuntimeError: unable to create audio request: 12"},
        {"am.GetAudioStream('missing.ogg')", "raised RuntimeError: unable to get audio stream: missing.ogg"},
        {"am.CreateAudioRequest('x')", "raised TypeError: 'str' object cannot be interpreted as an integer"},
        {"s.SetVolumePan(0.5)", "raised TypeError: SetVolumenPan() takes exactly 2 arguments (1 given)"},
        {"s.SetAudioParams(priority=5)", "raised RuntimeError: invalid priority value, must be 0 - 4 (lowest to highest)"},
        {"s.SetAudioParams(priority=-1)", "raised RuntimeError: invalid priority value, must be 0 - 4 (lowest to highest)"},
        {"s.SetAudioParams(callbackInfo=None)",
         "raised RuntimeError: The callbackInfo argument must be a tuple if provided"},
        {"s.SetAudioParams(callbackInfo=[len])",
         "raised RuntimeError: The callbackInfo argument must be a tuple if provided"},
        {"s.SetAudioParams(callbackInfo=(len, 1, 2))",
         "raised RuntimeError: The callbackInfo tuple must contain a callable object and optional userdata"},
        {"s.SetAudioParams(callbackInfo=())",
         "raised RuntimeError: The callbackInfo tuple must contain a callable object and optional userdata"},
        {"s.SetAudioParams(callbackInfo=(5,))", "raised RuntimeError: The callable object is not callable"},
        // Priority is tested before the callback.
        {"s.SetAudioParams(1, None, 9)", "raised RuntimeError: invalid priority value, must be 0 - 4 (lowest to highest)"},
        {"am.AddSelectionType(3, 'random')", "None"},
        {"am.AddAudioSetMember(99, 12345, 0, 0.0, 1)", "None"},  // no such sound: refused, still None
        {"am.GetMasterVolume()", "1.0"},
        {"am.GetEffectsVolume()", "1.0"},
    };
    // A known state that the refused calls must leave untouched.
    Morvane::AudioParams known;
    known.loop = 1;
    known.priority = 3;
    known.selection = 0.25f;
    int told = 0, deleted = 0;
    // The audio object takes this completion over and deletes it when the parameters are replaced.
    // It writes to the two local counters, so it must be gone before the test returns; the call
    // without arguments below sees to that.
    known.completed = new Completion(&told, &deleted);
    AudioBase* audio = Native("s");
    audio->SetAudioParams(known);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Eval(c.call), c.result);
        EXPECT_TRUE(audio->IsLooping());
        // Levels come back multiplied by twenty: 3 reads as 60 here, and further down the default
        // 2 reads as 40 and 4 as 80.
        EXPECT_EQ(audio->GetPriority(), 60);
        EXPECT_TRUE(audio->HasCompletion());
        EXPECT_EQ(deleted, 0);
    }

    // Without arguments: loop off, priority 2, the old completion deleted,
    // selection random again.
    EXPECT_EQ(Eval("s.SetAudioParams()"), "None");
    EXPECT_FALSE(audio->IsLooping());
    EXPECT_EQ(audio->GetPriority(), 40);
    EXPECT_FALSE(audio->HasCompletion());
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(Eval("s.SetAudioParams(priority=4)"), "None");
    EXPECT_EQ(audio->GetPriority(), 80);

    // A receiver of another kind is refused after the arguments parse.
    PyObject* method = PyRun_String("am.GetMasterVolume", Py_eval_input, globals, globals);
    ASSERT_NE(method, nullptr);
    PyObject* none = PyTuple_New(0);
    // A script call would pass the object the method was looked up on, so the C function is taken
    // out of the bound method and called directly with None as its receiver. The empty tuple is a
    // valid argument list, which leaves the receiver as the one thing to refuse.
    EXPECT_EQ(PyCFunction_GetFunction(method)(Py_None, none), nullptr);
    EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
    Py_DECREF(none);
    Py_DECREF(method);
}

TEST_F(AudioScriptTest, ManagerWithoutNativeRefusesEveryCreation)
{
    Bind("empty", Morvane::CreateAudioManagerScriptObject(nullptr));
    // tone.wav exists and loads in the other tests, so the refusal comes from the null manager and
    // not from the file.
    EXPECT_EQ(Eval("empty.GetAudio2D('tone.wav')"), "raised RuntimeError: unable to get 2D audio: tone.wav");
    EXPECT_EQ(Eval("empty.GetAudio3D('tone.wav', 1.0, 2.0)"), "raised RuntimeError: unable to get 3D audio: tone.wav");
    EXPECT_EQ(Eval("empty.CreateAudioRequest(5)"), "raised RuntimeError: unable to create audio request: 5");
    EXPECT_EQ(Eval("empty.SetMasterVolume(0.5)"), "None");
    // Still 1.0 after setting 0.5: the setter is silently ignored and the wrapper keeps no value
    // of its own.
    EXPECT_EQ(Eval("empty.GetMasterVolume()"), "1.0");
}

TEST_F(AudioScriptTest, CatalogueVolumesAndDistancesReachTheManager)
{
    // The sound and the set are added before the member that joins them, because a member naming
    // an unknown sound is refused without an exception.
    Exec("am.AddAudioCategory(7, 'loud', 300, 2, 5, -1, 0, 500.0, 1500.0, 9)\n"
         "am.AddSound(40, 'long.wav', 'note', 0.5)\n"
         "am.AddAudioSet(70, 'set', 7, 3, 2, 2.0, 20.0, 0.5)\n"
         "am.AddAudioSetMember(70, 40, 1, 2.5, 259)\n"
         "am.SetMusicVolume(0.25)\n"
         "far = am.GetAudio3D('long.wav', 10.0, 2.0)\n"
         "near = am.GetAudio3D('long.wav', 2.0, 10.0)\n");
    const AudioCategory* category = manager->FindAudioCategory(7);
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->priority, 44);  // 300 in eight bits
    EXPECT_EQ(category->handleLimit, 2);
    // The script passes 5, -1 and 0 for the three flags: whatever is not zero, negative numbers
    // included, counts as true.
    EXPECT_TRUE(category->firstFlag);
    EXPECT_TRUE(category->is3D);
    EXPECT_FALSE(category->isMusic);
    EXPECT_EQ(category->fadeInTime, 500.0f);
    EXPECT_EQ(category->fadeOutTime, 1500.0f);
    EXPECT_EQ(category->lastValue, 9);
    const Morvane::AudioSet* set = manager->FindAudioSet(70);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->IsLooping());
    EXPECT_EQ(set->GetSelectionType(), 2);
    EXPECT_EQ(set->GetMaxDistance(), 20.0f);
    ASSERT_EQ(set->GetMemberCount(), 1u);
    EXPECT_EQ(ContractLogs("m_pSound != NULL"), 0) << "a member of a registered sound is whole";
    EXPECT_EQ(set->GetMember(0)->GetWeight(), 3);  // 259 in eight bits
    EXPECT_EQ(set->GetMember(0)->GetFourthValue(), 2.5f);
    EXPECT_EQ(manager->FindSound(40)->GetVolume(), 0.5f);
    // 0.25 has an exact binary form, so its repr stays short even if the volume passes through a
    // float.
    EXPECT_EQ(Eval("am.GetMusicVolume()"), "0.25");
    for (const char* name : {"far", "near"}) {
        SCOPED_TRACE(name);
        auto* placed = static_cast<Morvane::Audio3D*>(Native(name));
        // One object was given 10 and 2, the other 2 and 10. Both must report 2 as the minimum and
        // 10 as the maximum, so the order of the two arguments does not matter.
        EXPECT_EQ(placed->GetMinDistance(), 2.0f);
        EXPECT_EQ(placed->GetMaxDistance(), 10.0f);
    }
}

TEST_F(AudioScriptTest, ScriptSoundPlaysAndCallsBackOncePerPlay)
{
    // Storing the argument tuple shows what was passed: () for a callback without userdata and
    // ('b',) for one with it.
    Exec("calls = []\n"
         "def done(*args):\n"
         "    calls.append(args)\n"
         "a = am.CreateAudioRequest(5)\n"
         "a.SetAudioParams(callbackInfo=(done,))\n"
         "b = am.GetAudio2D('tone.wav')\n"
         "b.SetAudioParams(callbackInfo=(done, 'b'))\n");
    EXPECT_EQ(Eval("a.Play()"), "1");
    EXPECT_EQ(Eval("b.Play()"), "1");
    EXPECT_EQ(Eval("a.IsDone()"), "False");
    auto out = Frame(40);
    // One tone at 16384 of 32768 averages about 0.5, so a higher mean needs both sounding
    // together.
    EXPECT_GT(Mean(out, 0, out.size() / 4, out.size() / 2), 0.5);  // two tones at half scale
    RunUntilDone(Native("a"));
    RunUntilDone(Native("b"));
    // Taken out by the service: Orphaned, and done for the scripts.
    EXPECT_EQ(Native("a")->GetState(), AudioBase::Orphaned);
    EXPECT_EQ(Eval("a.IsDone(), b.IsDone()"), "(True, True)");
    // Sorted, so the test does not depend on which of the two callbacks ran first.
    EXPECT_EQ(Eval("sorted(calls)"), "[(), ('b',)]");

    // A second play calls back once more.
    EXPECT_EQ(Eval("a.Play()"), "1");
    RunUntilDone(Native("a"));
    EXPECT_EQ(Eval("len(calls)"), "3");
}

TEST_F(AudioScriptTest, RaisingCallbackIsPrintedAndTheSoundGoesOn)
{
    // The call is recorded before the exception is raised, so the count proves that the callback
    // ran.
    Exec("calls = []\n"
         "def bad():\n"
         "    calls.append(1)\n"
         "    raise ValueError('callback fault')\n"
         "a = am.CreateAudioRequest(5)\n"
         "a.SetAudioParams(callbackInfo=(bad,))\n"
         "a.Play()\n");
    RunUntilDone(Native("a"));
    // The callback runs while frames are processed, with no script call to receive its exception.
    // An error left pending would surface in some later, unrelated Python call.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(Eval("a.Play()"), "1");
    RunUntilDone(Native("a"));
    EXPECT_EQ(Eval("len(calls)"), "2");
}

TEST_F(AudioScriptTest, WrapperOfNothingIsDoneAndDoesNothing)
{
    Bind("n", Morvane::CreateAudioScriptObject(nullptr));
    // Priority 9 would raise on a real object. Here it gives None, so the missing object is
    // noticed before the arguments' values are judged.
    for (const char* call : {"n.Play()", "n.Stop()", "n.SetAudioParams(priority=9)", "n.SetVolume(0.5)",
                             "n.SetPosition((1, 2, 3))", "n.SetRandomSeed(0.5)", "n.SetIsMusic(1)"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Eval(call), "None");
    }
    // Reporting done lets a script that waits for the end of a sound finish at once.
    EXPECT_EQ(Eval("n.IsDone()"), "True");
}

TEST_F(AudioScriptTest, ObjectDroppedAfterTheManagerIsLeftAlone)
{
    Exec("kept = am.GetAudio2D('tone.wav')\n");
    // Taken now because the name is deleted below, and the count is still to be read after that.
    AudioBase* audio = Native("kept");
    delete manager;
    manager = nullptr;
    // Only the script's reference is left, and it is not let go.
    ASSERT_EQ(audio->GetRefCount(), 1);
    Exec("del kept\n");
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // Reading the count is valid only because the wrapper kept its hands off: had it released the
    // last reference, the object would already be destroyed.
    EXPECT_EQ(audio->GetRefCount(), 1);
    // The test's own clean-up: an object made by name holds nothing of the
    // manager's catalogue.
    audio->Release();
}

}  // namespace
}  // namespace audiotest
