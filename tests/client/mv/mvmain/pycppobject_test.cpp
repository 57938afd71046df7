/*
 * Exercises the Python object that wraps a native pointer together with a type name, a method
 * table and an optional release callback. CreatePyCPPObject builds a wrapper, a script calls a
 * method from its table, and that method gets the native back from its receiver through
 * GetPyCPPObjectPointer. The fixture keeps one globals dictionary per test, in which Eval runs
 * expressions and Exec runs statements, both giving errors back as text. The test methods and
 * callbacks leave their traces in g_seen and g_release, which SetUp resets. Many natives are
 * invented addresses, which works because the test code compares them without reading through
 * them.
 */
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/mvmain/winmain.h"

#include "support/python_test_support.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::CreatePyCPPObject;
using Morvane::GetPyCPPObjectPointer;

// What the last call of a test method saw.
struct Seen {
    // Kept for comparing identity; no reference is taken, so it must not be used once the wrapper
    // may be gone.
    PyObject* receiver = nullptr;
    void* native = nullptr;
    int value = 0;
};
Seen g_seen;

// A method following the receiver convention: parse, then take the pointer.
PyObject* Echo(PyObject* self, PyObject* args)
{
    int value = 0;
    if (!PyArg_ParseTuple(args, "i:Echo", &value))
        return nullptr;
    // Null can come with an error set (wrong object, native gone) or without one (wrapper of
    // null). Returning nullptr passes either case on to the interpreter.
    void* native = GetPyCPPObjectPointer(self);
    if (!native)
        return nullptr;
    // Written after both checks, so a refused call leaves g_seen untouched. The forgotten-native
    // test relies on that.
    g_seen = {self, native, value};
    return PyLong_FromLong(value + 1);
}

PyObject* Nothing(PyObject* self, PyObject* args)
{
    // A format without codes still checks the arguments: passing one raises a TypeError.
    if (!PyArg_ParseTuple(args, ":Nothing"))
        return nullptr;
    if (!GetPyCPPObjectPointer(self))
        return nullptr;
    Py_RETURN_NONE;
}

// The names are out of alphabetical order on purpose of the __methods__ check, which expects
// Alpha, Echo, Zeta. The null entry ends the table.
PyMethodDef g_methods[] = {
    {"Zeta", Nothing, METH_VARARGS, nullptr},
    {"Echo", Echo, METH_VARARGS, nullptr},
    {"Alpha", Nothing, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A module-level function handed any object, as natives that take wrapped
// objects as arguments do: answers the pointer as an integer.
PyObject* Probe(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:Probe", &object))
        return nullptr;
    void* native = GetPyCPPObjectPointer(object);
    if (!native)
        return nullptr;
    return PyLong_FromVoidPtr(native);
}
// PyCFunction_New keeps a pointer to this definition, so it has to outlive the function object; a
// local would not do.
PyMethodDef g_probe = {"probe", Probe, METH_VARARGS, nullptr};

struct Release {
    int calls = 0;
    // Starts at 1 so that a callback given a null pointer can be told from no callback at all.
    void* native = reinterpret_cast<void*>(1);
};
Release g_release;
void CountRelease(void* native)
{
    ++g_release.calls;
    g_release.native = native;
}
// A callback that misbehaves by leaving an error of its own.
void RaisingRelease(void* native)
{
    // Recorded before the error is set, so the test can confirm that the callback did run.
    CountRelease(native);
    PyErr_SetString(PyExc_ValueError, "from the callback");
}

void* Address(uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

class PyCPPObjectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        g_seen = {};
        g_release = {};
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        // The helper attempt returns the exception's type name and arguments as a tuple, for rows
        // where the plain message would hide a detail such as an embedded null character.
        EXPECT_EQ(Exec("import copy, pickle, weakref, mvmain\n"
                       "def attempt(f):\n"
                       "    try:\n"
                       "        return f()\n"
                       "    except Exception as e:\n"
                       "        return (type(e).__name__, e.args)\n"),
                  "");
        // The test keeps its own reference to this wrapper next to the dictionary's, so receivers
        // can be compared with it.
        m_object = CreatePyCPPObject(Address(0x1234), "Probe", g_methods, nullptr);
        Bind("o", m_object);
        Bind("o_null", CreatePyCPPObject(nullptr, "Null", g_methods, nullptr));
        Bind("o_bare", CreatePyCPPObject(Address(8), "Bare", nullptr, nullptr));
        Bind("probe", PyCFunction_New(&g_probe, nullptr));
    }
    void TearDown() override
    {
        Py_XDECREF(m_object);
        Py_XDECREF(m_globals);
        // Checked after the releases, so an error left behind by a destructor is caught too.
        // Clearing it keeps it out of the next test.
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
    }
    // Enters a new reference under name.
    void Bind(const char* name, PyObject* value)
    {
        // A failed ASSERT leaves Bind but not the calling test, which goes on without the name.
        ASSERT_NE(value, nullptr);
        PyDict_SetItemString(m_globals, name, value);
        // The dictionary took its own reference, so the caller's is dropped here. The reference
        // behind m_object is spared because TearDown releases it.
        if (value != m_object)
            Py_DECREF(value);
    }
    // The repr of the expression's value, or "Type: message" of what it raised.
    std::string Eval(const std::string& expression)
    {
        // Py_eval_input accepts a single expression; assignments, del and imports have to go
        // through Exec.
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, m_globals, m_globals);
        if (!value)
            return Raised();
        std::string text = Text(PyObject_Repr(value));
        Py_DECREF(value);
        return text;
    }
    // "" or what the statements raised.
    std::string Exec(const std::string& statements)
    {
        PyObject* value = PyRun_String(statements.c_str(), Py_file_input, m_globals, m_globals);
        if (!value)
            return Raised();
        Py_DECREF(value);
        return "";
    }
    static std::string Raised()
    {
        PyObject *type, *value, *traceback;
        // Fetching also clears the error, so calling Raised both reads and resets. With nothing
        // pending the type is null and the answer is "(nothing)".
        PyErr_Fetch(&type, &value, &traceback);
        // An error set from C may still hold a bare message or no value; normalizing makes it an
        // exception instance whose str() is the message.
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "(nothing)";
        if (value)
            text += ": " + Text(PyObject_Str(value));
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }
    static std::string Text(PyObject* string)
    {
        // The UTF-8 buffer belongs to the string object, so it is copied before the reference is
        // dropped. Text takes over the caller's reference, which lets a fresh repr be passed
        // straight in.
        std::string text = string ? PyUnicode_AsUTF8(string) : "(no text)";
        Py_XDECREF(string);
        return text;
    }

    PyObject* m_globals = nullptr;
    PyObject* m_object = nullptr;
};

TEST_F(PyCPPObjectTest, TextFormShowsTheTruncatedNameAndTheFullPointer)
{
    // The pointer is padded to 16 capital hex digits, so 0x10 ends in ten after fourteen zeros. A
    // null name shows as an empty one, a name of exactly 31 characters stays whole, and the byte
    // E9 is read as U+00E9, which Text returns as C3 A9.
    struct Case {
        const char* name;
        uintptr_t native;
        const char* expected;
    } cases[] = {
        {"GameClient", 0x7FF6A0B1C2D0, "<PyCPPObject type='GameClient' @ 0x00007FF6A0B1C2D0>"},
        {nullptr, 0, "<PyCPPObject type='' @ 0x0000000000000000>"},
        {"", 0xFFFF800012345678, "<PyCPPObject type='' @ 0xFFFF800012345678>"},
        // 40 characters keep their first 31.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", 0x10,
         "<PyCPPObject type='ABCDEFGHIJKLMNOPQRSTUVWXYZ01234' @ 0x0000000000000010>"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0x10,
         "<PyCPPObject type='ABCDEFGHIJKLMNOPQRSTUVWXYZ01234' @ 0x0000000000000010>"},
        // The name is data, never a format.
        {"%s%p%n", 1, "<PyCPPObject type='%s%p%n' @ 0x0000000000000001>"},
        {"Caf\xE9", 2, "<PyCPPObject type='Caf\xC3\xA9' @ 0x0000000000000002>"},
    };
    for (const Case& c : cases) {
        PyObject* object = CreatePyCPPObject(Address(c.native), c.name, g_methods, nullptr);
        ASSERT_NE(object, nullptr);
        // The fallback text avoids streaming a null char pointer when the row has no name.
        EXPECT_EQ(Text(PyObject_Repr(object)), c.expected) << (c.name ? c.name : "(null)");
        EXPECT_EQ(Text(PyObject_Str(object)), c.expected) << (c.name ? c.name : "(null)");
        Py_DECREF(object);
    }
    EXPECT_EQ(Eval("repr(o) == str(o) == '%s' % o"), "True");
}

TEST_F(PyCPPObjectTest, MethodsComeFromTheTableBoundToTheObject)
{
    EXPECT_EQ(Eval("o.Echo(41)"), "42");
    // The receiver is the very wrapper the script called on, not a copy.
    EXPECT_EQ(g_seen.receiver, m_object);
    EXPECT_EQ(g_seen.native, Address(0x1234));
    EXPECT_EQ(g_seen.value, 41);

    // Lookup covers the table plus __doc__ and __methods__, so even __class__ is refused. Names
    // match by case and full length: 'Echo' followed by a null character is not Echo.
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"o.Echo.__self__ is o", "True"},
        {"o.Alpha()", "None"},
        {"o.Echo('x')", "TypeError: 'str' object cannot be interpreted as an integer"},
        {"o.Echo()", "TypeError: Echo() takes exactly 1 argument (0 given)"},
        {"o.Missing", "AttributeError: Missing"},
        {"o.echo", "AttributeError: echo"},
        {"attempt(lambda: getattr(o, 'Echo\\0'))", "('AttributeError', ('Echo\\x00',))"},
        {"o.__class__", "AttributeError: __class__"},
        {"o.__dict__", "AttributeError: __dict__"},
        {"hasattr(o, 'Echo'), hasattr(o, 'Missing')", "(True, False)"},
        {"o.__doc__", "'PyCObject-like object.'"},
        {"o.__methods__", "['Alpha', 'Echo', 'Zeta']"},
        {"o_bare.__methods__", "[]"},
        {"o_bare.Echo", "AttributeError: Echo"},
        // A null native pointer: the method fails without an error of its
        // own, which the interpreter turns into its own.
        {"attempt(lambda: o_null.Echo(1))[0]", "'SystemError'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(PyCPPObjectTest, WrongReceiverRaisesTheTypeError)
{
    // Neither a method bound to a wrapper nor the wrapper's type counts as a wrapper.
    const char* notObjects[] = {"probe(5)", "probe(None)", "probe('o')", "probe(object())", "probe(o.Echo)",
                                "probe(type(o))"};
    for (const char* expression : notObjects)
        EXPECT_EQ(Eval(expression), "TypeError: Object is not a PyCPPObject!") << expression;
    // The expected text is decimal: 0x1234 is 4660.
    EXPECT_EQ(Eval("probe(o)"), std::to_string(0x1234));

    // A null argument is answered like a foreign object. No interpreter frame collects the error
    // here, so Raised must fetch it before the next call.
    EXPECT_EQ(GetPyCPPObjectPointer(nullptr), nullptr);
    EXPECT_EQ(Raised(), "TypeError: Object is not a PyCPPObject!");
    // A wrapper of nothing gives nothing and raises nothing.
    PyObject* empty = PyDict_GetItemString(m_globals, "o_null");
    // A null result alone therefore does not mean failure; a caller has to look at PyErr_Occurred
    // to tell the two apart.
    EXPECT_EQ(GetPyCPPObjectPointer(empty), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
}

// Natives taken as one kind: only wrappers of that type name give theirs.
TEST_F(PyCPPObjectTest, ATypedLookupRefusesWrappersOfOtherKinds)
{
    int sound = 0;
    Morvane::TrackPyCPPNative(&sound);
    Bind("s", CreatePyCPPObject(&sound, "AudioBase", nullptr, nullptr));
    Bind("s_null", CreatePyCPPObject(nullptr, "AudioBase", nullptr, nullptr));
    // The kind is compared before the pointer is considered: o_null holds nothing, yet it raises
    // for its name, while s_null has the right name and gives null quietly.
    const struct {
        const char* name;
        void* native;
        const char* raised;
    } cases[] = {
        {"s", &sound, "(nothing)"},
        {"s_null", nullptr, "(nothing)"},
        {"o", nullptr, "TypeError: PyCPPObject 'Probe' is not a 'AudioBase'"},
        {"o_null", nullptr, "TypeError: PyCPPObject 'Null' is not a 'AudioBase'"},
        {"probe", nullptr, "TypeError: Object is not a PyCPPObject!"},
    };
    for (const auto& c : cases) {
        PyObject* object = PyDict_GetItemString(m_globals, c.name);
        EXPECT_EQ(Morvane::GetPyCPPObjectPointerOfType(object, "AudioBase"), c.native) << c.name;
        // Raised clears the error as well, so each row starts without one.
        EXPECT_EQ(Raised(), c.raised) << c.name;
    }
    // A wrapper of the kind whose native has gone raises as any other does.
    Morvane::ForgetPyCPPNative(&sound);
    EXPECT_EQ(Morvane::GetPyCPPObjectPointerOfType(PyDict_GetItemString(m_globals, "s"), "AudioBase"), nullptr);
    EXPECT_EQ(Raised(), "RuntimeError: Native object of PyCPPObject 'AudioBase' no longer exists");
}

TEST_F(PyCPPObjectTest, ReleaseCallbackRunsOnceWhenTheLastReferenceGoes)
{
    // Runs whatever the pointer is.
    for (uintptr_t native : {uintptr_t(0xA0D10), uintptr_t(0)}) {
        g_release = {};
        // The callback must run for the null pointer too, hence the second round with 0.
        PyObject* sound = CreatePyCPPObject(Address(native), "AudioBase", g_methods, CountRelease);
        ASSERT_NE(sound, nullptr);
        PyDict_SetItemString(m_globals, "w", sound);
        Py_DECREF(sound);
        // The list takes two references, del removes the name, and pop drops one of the two. One
        // is left, so the callback must not have run yet.
        EXPECT_EQ(Exec("keep = [w, w]\ndel w\nkeep.pop()"), "");
        EXPECT_EQ(g_release.calls, 0) << native;
        // Dropping the list releases the last reference, and the callback runs within this
        // statement.
        EXPECT_EQ(Exec("del keep"), "");
        EXPECT_EQ(g_release.calls, 1) << native;
        EXPECT_EQ(g_release.native, Address(native)) << native;
    }

    // Without a callback the native object is left alone; a misbehaving
    // callback cannot replace an exception that is being raised.
    g_release = {};
    Py_DECREF(CreatePyCPPObject(Address(3), "GameUIManager", g_methods, nullptr));
    EXPECT_EQ(g_release.calls, 0);
    PyObject* dying = CreatePyCPPObject(Address(4), "AudioBase", g_methods, RaisingRelease);
    // Set before the last reference goes, so the wrapper is destroyed while an exception is
    // pending. The callback then sets a ValueError, and the pending RuntimeError must still be the
    // one found.
    PyErr_SetString(PyExc_RuntimeError, "pending");
    Py_DECREF(dying);
    EXPECT_EQ(g_release.calls, 1);
    EXPECT_EQ(Raised(), "RuntimeError: pending");
}

TEST_F(PyCPPObjectTest, ScriptsCannotMakeChangeOrExtendIt)
{
    // The refusals cover creating, subclassing, changing, copying and pickling. The bool(o_null)
    // entry is True, so a script cannot tell an empty wrapper by its truth value.
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"type(o)()", "TypeError: cannot create 'PyCPPObject' instances"},
        {"type(o).__new__(type(o))",
         "TypeError: object.__new__(PyCPPObject) is not safe, use PyCPPObject.__new__()"},
        {"type('Sub', (type(o),), {})", "TypeError: type 'PyCPPObject' is not an acceptable base type"},
        {"setattr(o, 'Echo', 1)", "TypeError: 'PyCPPObject' object has only read-only attributes (assign to .Echo)"},
        {"delattr(o, 'Echo')", "TypeError: 'PyCPPObject' object has only read-only attributes (del .Echo)"},
        {"setattr(type(o), 'x', 1)", "TypeError: cannot set 'x' attribute of immutable type 'PyCPPObject'"},
        {"vars(o)", "TypeError: vars() argument must have __dict__ attribute"},
        {"weakref.ref(o)", "TypeError: cannot create weak reference to 'PyCPPObject' object"},
        {"copy.copy(o)", "Error: un(shallow)copyable object of type <class 'PyCPPObject'>"},
        {"pickle.dumps(o)",
         "PicklingError: can't pickle 'PyCPPObject' object: <PyCPPObject type='Probe' @ 0x0000000000001234>"},
        {"hasattr(mvmain, 'PyCPPObject')", "False"},
        {"type(o).__name__, type(o).__doc__", "('PyCPPObject', 'PyCObject-like object.')"},
        {"o == o, o == o_null, o != o, hash(o) == hash(o), bool(o_null)", "(True, False, False, True, True)"},
        {"dir(o)", "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    // After the refused setattr and delattr the method still answers from the table.
    EXPECT_EQ(Eval("o.Echo(1)"), "2");
}

TEST_F(PyCPPObjectTest, WrappersOfAForgottenNativeRaiseInsteadOfTouchingIt)
{
    int controller = 0;
    Morvane::TrackPyCPPNative(&controller);
    Bind("w", CreatePyCPPObject(&controller, "UserController", g_methods, nullptr));
    EXPECT_EQ(Eval("w.Echo(1)"), "2");
    EXPECT_EQ(g_seen.native, &controller);

    const std::string stale = "RuntimeError: Native object of PyCPPObject 'UserController' no longer exists";
    Morvane::ForgetPyCPPNative(&controller);
    // Cleared so that a null native below proves the refused calls did not get as far as recording
    // one.
    g_seen = {};
    EXPECT_EQ(Eval("w.Echo(1)"), stale);
    EXPECT_EQ(Eval("probe(w)"), stale);
    EXPECT_EQ(g_seen.native, nullptr);
    // The text form still works after the native is gone. Eval takes the repr of a string, which
    // adds an opening quote: 1 plus the 19 characters up to the name gives 20.
    EXPECT_EQ(Eval("repr(w)").find("UserController"), 20u);

    // A new object at the same address: old wrappers stay refused, new
    // ones reach it, and wrappers of untracked natives never notice.
    Morvane::TrackPyCPPNative(&controller);
    // Both wrappers hold the same address, so the address alone cannot decide. What counts is
    // whether the native tracked when the wrapper was made has since been forgotten.
    Bind("w2", CreatePyCPPObject(&controller, "UserController", g_methods, nullptr));
    EXPECT_EQ(Eval("w.Echo(1)"), stale);
    EXPECT_EQ(Eval("w2.Echo(5)"), "6");
    EXPECT_EQ(Eval("o.Echo(7)"), "8");
    // Forgetting again cuts off w2 as well, before the local variable goes out of scope.
    Morvane::ForgetPyCPPNative(&controller);
    EXPECT_EQ(Eval("w2.Echo(5)"), stale);
}

// Swaps in an object allocator that refuses every request.
class RefusingAllocator {
public:
    // The current allocator is saved before the refusing one replaces it. Guards must not nest: a
    // second would save the refusing table, and Free would then call itself.
    RefusingAllocator()
    {
        PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &s_saved);
        PyMemAllocatorEx refusing = {nullptr, Refuse, RefuseCalloc, RefuseRealloc, Free};
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &refusing);
    }
    ~RefusingAllocator() { PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &s_saved); }

private:
    static void* Refuse(void*, size_t) { return nullptr; }
    static void* RefuseCalloc(void*, size_t, size_t) { return nullptr; }
    static void* RefuseRealloc(void*, void*, size_t) { return nullptr; }
    // Blocks handed out before the swap may be freed during it, so freeing goes on to the saved
    // allocator. The saved table is static because these callbacks have no object to reach it
    // through.
    static void Free(void*, void* p) { s_saved.free(s_saved.ctx, p); }
    static inline PyMemAllocatorEx s_saved;
};

TEST_F(PyCPPObjectTest, AllocationFailureGivesTheMemoryError)
{
    PyObject* object;
    {
        // The inner scope restores the allocator before Raised runs, since building its texts
        // needs new objects.
        RefusingAllocator refusing;
        object = CreatePyCPPObject(Address(5), "AudioBase", g_methods, CountRelease);
    }
    EXPECT_EQ(object, nullptr);
    // The exception carries no message, so nothing follows the colon.
    EXPECT_EQ(Raised(), "MemoryError: ");
    // No wrapper came into being, so the release callback must not run and the native stays the
    // caller's.
    EXPECT_EQ(g_release.calls, 0);
}

}  // namespace
