/*
 * Checks how input events are turned into Python dictionaries and how mapped commands pass them to
 * script code. The first tests build dictionaries straight from events and compare their printed
 * form; the later ones run small scripts, bind their methods or functions to commands and read
 * back the arguments the scripts recorded. Errors raised in a script must not stay pending in the
 * interpreter, and references are counted by hand throughout, so the order of releases matters.
 */
#include <Python.h>

#include <string>

#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/mappedcommandpython.h"
#include "client/mv/ui/input/pythonevent.h"
#include "input_fixture.h"
#include "support/python_test_support.h"

// The interpreter and the native modules keep their start-up allocations
// for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name and ignores leaks whose call stack matches one
    // of the newline-separated patterns.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

// Runs `code` in a fresh namespace and gives back the object named `name`.
PyObject* RunScript(const char* code, const char* name)
{
    // Returns a new reference that the caller must release, or null if the script raised or does
    // not define the name.
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String(code, Py_file_input, globals, globals);
    if (!result) {
        PyErr_Print();
        Py_DECREF(globals);
        return nullptr;
    }
    Py_DECREF(result);
    // The lookup gives a borrowed reference. It must be raised before the namespace is released,
    // or the object could die with it; the X form allows for a missing name.
    PyObject* object = PyDict_GetItemString(globals, name);
    Py_XINCREF(object);
    Py_DECREF(globals);
    return object;
}

std::string Repr(PyObject* object)
{
    PyObject* text = PyObject_Repr(object);
    // The UTF-8 buffer belongs to the Python string, so it is copied into the result before that
    // string is released.
    std::string out = text ? PyUnicode_AsUTF8(text) : "<error>";
    Py_XDECREF(text);
    return out;
}

class PythonCommands : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        mvtest::StartInterpreter();
    }
};

// A recording input-state router as the scripts would write one.
const char* kRouter = R"(
class Router:
    def __init__(self):
        self.calls = []
    def Attack(self, *args):
        self.calls.append(('Attack', args))
    def Fails(self, *args):
        self.calls.append(('Fails', args))
        raise ValueError('from the script')
router = Router()
)";

TEST_F(PythonCommands, EventDictionaries)
{
    KeyboardEvent key;
    key.KeyCode = 112;
    key.EventCode = KeyboardEvent::eKeyDown;
    key.Phase = UIEvent::ePhaseOn;
    // The bits are Shift 1, Alt 2 and Ctrl 4. The expected list [2, 4, 1] is therefore in the
    // order alt, ctrl, shift, the same order as in the event's name, and not in numeric order.
    key.Modifiers = UIEvent::eModShift | UIEvent::eModControl | UIEvent::eModAlt;
    MouseEvent mouse;
    mouse.ButtonID = MouseEvent::eButtonRight;
    mouse.DownButtons = 3;
    mouse.EventCode = MouseEvent::eMouseWheelDown;
    mouse.LocX = -4;
    mouse.LocY = 9;
    mouse.ScrollCount = -1;
    mouse.Modifiers = UIEvent::eModShift;
    KeyboardEvent ime;
    // With a sub-code set, the name is built from numbers instead of a key name: 641 and key code
    // 1 both appear in ime_641_1_0.
    ime.EventSubCode = 641;
    ime.KeyCode = 1;
    // Python dictionaries print in insertion order, so comparing the text fixes the order of the
    // entries as well as their values.
    struct Case {
        const UIEvent* event;
        const char* repr;
    } cases[] = {
        {&key,
         "{'Type': 0, 'Phase': 1, 'KeyCode': 112, 'EventCode': 1, 'EventSubCode': 0, "
         "'StringRepr': 'keyboard.alt-ctrl-shift-f1', 'Modifiers': [2, 4, 1]}"},
        {&mouse,
         "{'Type': 1, 'Phase': 0, 'ButtonID': 2, 'DownButtons': 3, 'EventCode': 6, 'LocX': -4, 'LocY': 9, "
         "'ScrollCount': -1, 'StringRepr': 'mouse.shift-buttonright-wheeldown', 'Modifiers': [1]}"},
        {&ime,
         "{'Type': 0, 'Phase': 0, 'KeyCode': 1, 'EventCode': 0, 'EventSubCode': 641, "
         "'StringRepr': 'keyboard.ime_641_1_0', 'Modifiers': []}"},
    };
    for (const Case& c : cases) {
        PyObject* dict = BuildPythonEventDictOnly(*c.event);
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(Repr(dict), c.repr);
        Py_DECREF(dict);
    }
    PyObject* keyCode = nullptr;
    PyObject* dict = BuildPythonEventDictOnly(key);
    keyCode = PyDict_GetItemString(dict, "KeyCode");
    // The exact check also rejects subclasses of int such as bool. The item is borrowed, so it has
    // to be looked at before the dictionary is released.
    EXPECT_TRUE(PyLong_CheckExact(keyCode));
    Py_DECREF(dict);

    PyObject* widget = PyUnicode_FromString("widget");
    // The result is an argument tuple for a Python call: (widget, dictionary) with a widget and
    // (dictionary,) without. The tuple holds its own reference to the widget, which is why the
    // test releases both.
    PyObject* pair = BuildPythonEventDict(key, widget);
    ASSERT_EQ(PyTuple_Size(pair), 2);
    EXPECT_EQ(PyTuple_GetItem(pair, 0), widget);
    EXPECT_TRUE(PyDict_Check(PyTuple_GetItem(pair, 1)));
    PyObject* single = BuildPythonEventDict(key, nullptr);
    ASSERT_EQ(PyTuple_Size(single), 1);
    EXPECT_TRUE(PyDict_Check(PyTuple_GetItem(single, 0)));
    Py_DECREF(pair);
    Py_DECREF(single);
    Py_DECREF(widget);
}

TEST_F(PythonCommands, MessageAnimationAndWidgetEntries)
{
    // Message and animation events have no StringRepr entry, unlike keyboard and mouse events. The
    // string set here comes back in the nested Data dictionary.
    MessageEvent message(MessageEvent::eMessageValueChanged);
    message.SetData("value", std::string("12"));
    AnimEvent anim;
    anim.AnimCode = AnimEvent::eAnimFinished;
    anim.AnimId = 7;
    anim.AnimDataId = "FadeIn";
    anim.Modifiers = UIEvent::eModControl;
    PyObject* dict = BuildPythonEventDictOnly(message);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(Repr(dict), "{'Type': 2, 'Phase': 0, 'Message': 22, 'Data': {'value': '12'}, 'Modifiers': []}");
    Py_DECREF(dict);
    dict = BuildPythonEventDictOnly(anim);
    EXPECT_EQ(Repr(dict), "{'Type': 3, 'Phase': 0, 'Message': 2, 'AnimId': 7, 'AnimDataId': 'FadeIn', 'Modifiers': [4]}");
    Py_DECREF(dict);

    {
        WidgetComposite source(utlPoint(10, 10), true);
        WidgetComposite dest(utlPoint(10, 10), true);
        MouseEvent click;
        click.Source = &source;
        dict = BuildPythonEventDictOnly(click);
        ASSERT_NE(dict, nullptr);
        // Compares identity: the dictionary must hold the widget's own Python object, not a new
        // wrapper. A missing key gives null without raising an error, so the checks for absent
        // entries don't disturb the final error check.
        EXPECT_EQ(PyDict_GetItemString(dict, "Source"), source.GetPyUIObject());
        EXPECT_EQ(PyDict_GetItemString(dict, "Dest"), nullptr) << "only when set";
        Py_DECREF(dict);
        click.Source = nullptr;
        click.Dest = &dest;
        dict = BuildPythonEventDictOnly(click);
        EXPECT_EQ(PyDict_GetItemString(dict, "Source"), nullptr);
        EXPECT_EQ(PyDict_GetItemString(dict, "Dest"), dest.GetPyUIObject());
        Py_DECREF(dict);
    }
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PythonCommands, MethodsOfTheRouterObject)
{
    PyObject* router = RunScript(kRouter, "router");
    ASSERT_NE(router, nullptr);
    InputMapper mapper;
    // The mapper takes ownership of the commands, and each command holds a reference to the
    // router. "Missing" names a method the router class lacks, to exercise a failing lookup.
    mapper.AddMapping("default", "keyboard.w", new Morvane::MappedCommandPython(router, "Attack"));
    mapper.AddMapping("default", "keyboard.x", new Morvane::MappedCommandPython(router, "Fails"));
    mapper.AddMapping("default", "keyboard.y", new Morvane::MappedCommandPython(router, "Missing"));
    KeyboardEvent w;
    w.KeyCode = 'W';
    w.EventCode = KeyboardEvent::eKeyDown;
    KeyboardEvent x = w;
    x.KeyCode = 'X';
    KeyboardEvent y = w;
    y.KeyCode = 'Y';
    EXPECT_TRUE(mapper.HandleEvent(&w));
    // The event counts as handled although the method raises, so a script error does not make the
    // mapper report the key as unmapped.
    EXPECT_TRUE(mapper.HandleEvent(&x));
    EXPECT_FALSE(PyErr_Occurred()) << "the error was printed, nothing left pending";
    EXPECT_TRUE(mapper.HandleEvent(&y));
    EXPECT_FALSE(PyErr_Occurred());
    // Lives to the end of the test, so its reference is still counted after the mapper is cleared.
    Morvane::MappedCommandPython direct(router, "Fails");
    // The result is 2 whether the method raises, as here, or returns None, as Attack does below;
    // it does not come from the script.
    EXPECT_EQ(direct.Execute(&x), 2);
    EXPECT_EQ(Morvane::MappedCommandPython(router, "Attack").Execute(&w), 2);

    PyObject* calls = PyObject_GetAttrString(router, "calls");
    // Four calls are recorded: W and X through the mapper, then X and W directly. Fails notes its
    // call before raising, so it appears, while Y leaves no trace. Each argument tuple holds just
    // the dictionary, since these commands have no widget.
    EXPECT_EQ(Repr(calls),
              "[('Attack', ({'Type': 0, 'Phase': 0, 'KeyCode': 87, 'EventCode': 1, 'EventSubCode': 0, "
              "'StringRepr': 'keyboard.w', 'Modifiers': []},)), "
              "('Fails', ({'Type': 0, 'Phase': 0, 'KeyCode': 88, 'EventCode': 1, 'EventSubCode': 0, "
              "'StringRepr': 'keyboard.x', 'Modifiers': []},)), "
              "('Fails', ({'Type': 0, 'Phase': 0, 'KeyCode': 88, 'EventCode': 1, 'EventSubCode': 0, "
              "'StringRepr': 'keyboard.x', 'Modifiers': []},)), "
              "('Attack', ({'Type': 0, 'Phase': 0, 'KeyCode': 87, 'EventCode': 1, 'EventSubCode': 0, "
              "'StringRepr': 'keyboard.w', 'Modifiers': []},))]");
    Py_DECREF(calls);
    const Py_ssize_t before = Py_REFCNT(router);
    mapper.ClearMappings();
    // The three mapped commands account for the 3. The direct command and the test's own reference
    // remain, so the router is still alive when its count is read.
    EXPECT_EQ(Py_REFCNT(router), before - 3) << "each command drops its reference";
    Py_DECREF(router);
}

TEST_F(PythonCommands, Callables)
{
    // The script gathers its functions and its list in one tuple, so a single returned reference
    // keeps all three alive. The items taken from it below are borrowed and must not be used after
    // the tuple is released.
    PyObject* module = RunScript("seen = []\n"
                           "def callback(*args):\n    seen.append(args)\n    return 0\n"
                           "def broken(*args):\n    raise RuntimeError('no')\n"
                           "holder = (callback, broken, seen)\n",
                           "holder");
    ASSERT_NE(module, nullptr);
    PyObject* callback = PyTuple_GetItem(module, 0);
    PyObject* broken = PyTuple_GetItem(module, 1);
    PyObject* list = PyTuple_GetItem(module, 2);
    PyObject* widget = PyUnicode_FromString("the widget");
    MouseEvent click;
    click.ButtonID = MouseEvent::eButtonLeft;
    click.EventCode = MouseEvent::eMouseClicked;
    {
        MappedCommandPythonCallable withWidget(callback, widget);
        MappedCommandPythonCallable without(callback, nullptr);
        MappedCommandPythonCallable failing(broken, nullptr);
        // The callback returns 0, yet Execute gives 2: the script's return value is not passed on.
        EXPECT_EQ(withWidget.Execute(&click), 2);
        EXPECT_EQ(without.Execute(&click), 2);
        EXPECT_EQ(failing.Execute(&click), 2);
        EXPECT_FALSE(PyErr_Occurred());
    }
    // Two entries, because the broken function raises without recording anything. The first has
    // the widget ahead of the dictionary, the second the dictionary alone.
    ASSERT_EQ(PyList_Size(list), 2);
    PyObject* first = PyList_GetItem(list, 0);
    ASSERT_EQ(PyTuple_Size(first), 2);
    EXPECT_EQ(PyTuple_GetItem(first, 0), widget);
    EXPECT_EQ(PyTuple_Size(PyList_GetItem(list, 1)), 1);
    Py_DECREF(widget);
    Py_DECREF(module);
}

} // namespace
