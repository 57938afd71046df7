/*
 * Checks the joins between the game client, the UI manager's input side, the configuration and the
 * Python script object. Each test starts from a real window, a UIManager initialised on it and a
 * GameClient, then sends window messages, a configuration or script calls in at one end. The
 * result is read at the other end, from the mapper that the event router holds, from the current
 * cursor or from a log. Runs is the command that writes the log, with the event's time and
 * sequence. The Python interpreter is started once, before the first test of the suite.
 */
#include <Python.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/inputmappings.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/input/inputdevice.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/inputsystem.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/input/uicursor.h"
#include "input_fixture.h"
#include "support/report_capture.h"
#include "shared/mv/util/config.h"
#include "support/python_test_support.h"

namespace {

class Runs : public MappedCommand {
public:
    // The log is held by reference, so it must outlive the binding that owns this command.
    Runs(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    int Execute(UIEvent* event) override
    {
        m_log.push_back(m_name + " t" + std::to_string(event->Time) + " s" + std::to_string(event->Sequence));
        return 2;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

class Glue : public InputTest {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        // The base class goes first because it installs the test clock and the name tables. The
        // window comes next, since Init takes its handle.
        InputTest::SetUp();
        MakeWindow();
        ui = std::make_unique<UIManager>();
        // Without a device its last step, the mouse mask, fails; the input
        // side and the router are up before it.
        mvtest::ReportCapture quiet;
        ui->Init(nullptr, hwnd_, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr);
        // A fatal failure in SetUp skips the test body but still runs TearDown, where resetting an
        // empty pointer does nothing.
        ASSERT_NE(ui->GetEventRouter(), nullptr);
        ASSERT_NE(ui->GetInputSystem(), nullptr);
        client = std::make_unique<Morvane::GameClient>(nullptr);
    }
    void TearDown() override
    {
        // The reverse of the setup order: the client goes before the manager, and the window they
        // worked on goes last.
        client.reset();
        ui.reset();
        InputTest::TearDown();
    }
    InputMapper& Mapper() { return *ui->GetEventRouter()->GetInputMapper(); }
    // Tells whether the set already had a binding, without knowing its command. The mapper keeps
    // the first command for a text and deletes a second, so the probe's log stays empty only if
    // something was bound before. The event and the removal are fixed to W, so the text has to be
    // "keyboard.w". The call uses the binding up and leaves the mapper on this set.
    bool Bound(const std::string& set, const std::string& text)
    {
        // A stand-in event of the text's kind is answered by the set's binding.
        Mapper().SetMappingSet(set);
        std::vector<std::string> log;
        InputMapper& m = Mapper();
        m.AddMapping(set, text, new Runs(log, "probe"));  // kept only when nothing was bound
        KeyboardEvent w;
        w.KeyCode = 'W';
        w.EventCode = KeyboardEvent::eKeyDown;
        const bool ran = m.HandleEvent(&w) && log.empty();
        // Removes whichever command was kept. If it was the probe, it must go before the local log
        // it refers to.
        m.RemoveMapping(set, "keyboard.w");
        return ran;
    }
    std::unique_ptr<UIManager> ui;
    std::unique_ptr<Morvane::GameClient> client;
};

TEST_F(Glue, SetCursorInTheClientAreaAppliesTheTopCursor)
{
    HCURSOR pointer = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR text = LoadCursorA(nullptr, IDC_IBEAM);
    ui->GetCursor()->AddCursor("Pointer", pointer, 0, 0);
    ui->GetCursor()->PushCursor("Pointer");
    // Starts from a cursor other than the pushed one, so that a change can be seen.
    SetCursor(text);
    LRESULT result = 99;
    // The low word of the last parameter is the hit-test code. 2 is not HTCLIENT, so the message
    // is declined and the cursor stays as it was.
    EXPECT_FALSE(client->PostHandleMessage(hwnd_, WM_SETCURSOR, WPARAM(hwnd_), MAKELPARAM(2, WM_MOUSEMOVE), &result));
    EXPECT_EQ(GetCursor(), text);
    EXPECT_TRUE(client->PostHandleMessage(hwnd_, WM_SETCURSOR, WPARAM(hwnd_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetCursor(), pointer);
}

TEST_F(Glue, InputMethodMessagesReachTheMapper)
{
    std::vector<std::string> log;
    // The three numbers are the message, its wParam and its lParam: 641 with 1 and 0, and 81 with
    // 0 and 1033.
    Mapper().AddMapping("default", "keyboard.ime_641_1_0", new Runs(log, "context"));
    Mapper().AddMapping("default", "keyboard.ime_81_0_1033", new Runs(log, "language"));
    SendMessageA(hwnd_, WM_KEYDOWN, 'A', 0);  // the keyboard's counter moves to 1
    TestClock::now = 5000;
    // The third message is consumed as well and answers 0, but its text has no binding, so it
    // leaves no line in the log.
    for (UINT message : {UINT(WM_IME_SETCONTEXT), UINT(WM_INPUTLANGCHANGE), UINT(WM_IME_NOTIFY)}) {
        LRESULT result = 99;
        const WPARAM wParam = message == WM_IME_SETCONTEXT ? 1 : 0;
        const LPARAM lParam = message == WM_INPUTLANGCHANGE ? 1033 : 0;
        EXPECT_TRUE(client->PostHandleMessage(hwnd_, message, wParam, lParam, &result)) << message;
        EXPECT_EQ(result, 0);
    }
    LRESULT result = 99;
    EXPECT_FALSE(client->PostHandleMessage(hwnd_, WM_USER, 0, 0, &result));
    // The messages were only queued so far, and the commands run here. The context message was
    // sent first, yet 81 sorts before 641 and the language line leads.
    ui->ProcessInput();
    // Equal time and sequence: the sub-code (the message) orders them.
    EXPECT_EQ(log, (std::vector<std::string>{"language t5000 s1", "context t5000 s1"}));
}

TEST_F(Glue, SetupInputMappingsFromTheCharacterConfiguration)
{
    // InputStates names the states, each state's section names commands, and MappedCommands gives
    // a command its input text. "Missing" has no section, "Unmapped" has no text, "three" names no
    // command and "Empty" has an empty text, so these four bind nothing.
    const char* text =
        "[InputStates]\n"
        "a = \"Combat\"\n"
        "b = \"Missing\"\n"
        "c = \"Travel\"\n"
        "[Combat]\n"
        "one = \"Attack\"\n"
        "two = \"Unmapped\"\n"
        "three = \"\"\n"
        "four = \"Empty\"\n"
        "[Travel]\n"
        "one = \"Walk\"\n"
        "[MappedCommands]\n"
        "Attack = \"keyboard.W\"\n"
        "Empty = \"\"\n"
        "Walk = \"keyboard.w\"\n";
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    // The import reads from the current position, which is at the end after writing.
    std::rewind(file);
    Morvane::Config config;
    ASSERT_TRUE(config.ImportStream(file, "user.cfg"));
    std::fclose(file);
    std::vector<std::string> stale;
    // Setup must drop what was bound earlier. If this one survived, the count below would be 3.
    Mapper().AddMapping("default", "keyboard.x", new Runs(stale, "stale"));
    Morvane::SetupInputMappings(Mapper(), &config, nullptr);
    // The count has to come before the Bound calls, because those remove the bindings they find.
    EXPECT_EQ(Mapper().GetMappingCount(), 2u) << "Attack in combat and Walk in travel, nothing else";
    EXPECT_TRUE(Bound("combat", "keyboard.w"));
    EXPECT_TRUE(Bound("travel", "keyboard.w"));
    EXPECT_FALSE(Bound("default", "keyboard.w"));
    Morvane::SetupInputMappings(Mapper(), nullptr, nullptr);
    EXPECT_EQ(Mapper().GetMappingCount(), 0u);
}

TEST_F(Glue, ScriptFunctions)
{
    PyObject* object = Morvane::CreateGameClientScriptObject(client.get());
    ASSERT_NE(object, nullptr);
    // Drops the result and reports only success. A failed call leaves the Python error set, so the
    // caller must examine it and clear it before calling on.
    auto call = [&](const char* method, const char* format, auto... values) {
        PyObject* result = PyObject_CallMethod(object, method, format, values...);
        const bool ok = result != nullptr;
        Py_XDECREF(result);
        return ok;
    };
    EXPECT_TRUE(call("AddKeyMapping", "sss", "w", "combat", "Attack"));
    EXPECT_TRUE(call("AddMouseMapping", "sss", "buttonleft-clicked", "combat", "Select"));
    // Neither "badValue" nor an empty text is a script error. Both calls succeed and bind nothing,
    // which the count of 2 confirms.
    EXPECT_TRUE(call("AddKeyMapping", "sss", "badValue", "combat", "Nothing"));
    EXPECT_TRUE(call("AddMouseMapping", "sss", "", "combat", "Nothing"));
    EXPECT_EQ(Mapper().GetMappingCount(), 2u);
    EXPECT_TRUE(call("SwitchInputState", "s", "COMBAT"));
    EXPECT_EQ(Mapper().GetMappingSet(), "combat");
    KeyboardEvent w;
    w.KeyCode = 'W';
    w.EventCode = KeyboardEvent::eKeyDown;
    // The script gave just "w", and the event's text is "keyboard.w": the function supplies the
    // device part itself.
    EXPECT_TRUE(Mapper().HandleEvent(&w));
    MouseEvent click;
    click.ButtonID = MouseEvent::eButtonLeft;
    click.EventCode = MouseEvent::eMouseClicked;
    EXPECT_TRUE(Mapper().HandleEvent(&click));
    // Text and set name differ in case from those used for adding, and the binding is still found.
    EXPECT_TRUE(call("RemoveKeyMapping", "ss", "W", "Combat"));
    EXPECT_TRUE(call("RemoveMouseMapping", "ss", "buttonleft-clicked", "combat"));
    EXPECT_FALSE(Mapper().HandleEvent(&w));
    EXPECT_EQ(Mapper().GetMappingCount(), 0u);

    EXPECT_FALSE(call("AddKeyMapping", "(iss)", 5, "combat", "Attack"));
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    // A pending error must not be left set while further Python calls are made.
    PyErr_Clear();
    EXPECT_EQ(Mapper().GetMappingCount(), 0u);
    EXPECT_TRUE(call("SetupInputMappings", nullptr));

    // A receiver that is not the game client's object.
    PyObject* args = Py_BuildValue("(s)", "combat");
    // The function is called directly because a method call on the object could not pass a foreign
    // receiver.
    PyObject* wrong = Morvane::PySwitchInputState(Py_None, args);
    EXPECT_EQ(wrong, nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    PyObject *type, *value, *trace;
    // Takes over three references and clears the error. The traceback can be null, hence the
    // null-tolerant releases below.
    PyErr_Fetch(&type, &value, &trace);
    PyObject* message = PyObject_Str(value);
    EXPECT_STREQ(PyUnicode_AsUTF8(message), "Object is not a PyCPPObject!");
    Py_XDECREF(message);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    Py_DECREF(args);
    Py_DECREF(object);
}

} // namespace
