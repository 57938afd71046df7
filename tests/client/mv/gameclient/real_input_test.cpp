// Keys, clicks and wheel turns made on the game client's window under a real
// X server reach the scripts' commands: an X server of the test's own
// (Xvfb) runs, a child copy of this program starts the game client on
// test-written scripts whose "user.cfg" binds the commands, and XTest
// presses keys and buttons and moves the pointer as a user would. Every
// event goes X server -> SDL -> the window layer -> the input devices -> the
// input system -> the router -> the mapper -> the scripts' input-state
// router object, which records each command with its event dictionary.
// Skipped where Xvfb is missing.
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/mvmain/effectbuild.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/input/inputsystem.h"
#include "client/mv/ui/input/uicursor.h"
#include "compat/win32/clock.h"
#include "compat/win32/winuser.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"

#include "support/child_message_boxes.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "support/xtest_input.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kChildSwitch[] = "MV_GAME_INPUT_CHILD";

std::string SourceRoot()
{
    // MV_TEST_DATA is <root>/tests/data, which need not exist.
    const char* data = std::getenv("MV_TEST_DATA");
    std::string root = data ? data : "tests/data";
    root.erase(root.size() - std::min(root.size(), std::string("tests/data").size()));
    return std::filesystem::absolute(root.empty() ? "." : root).string() + "/";
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// The scripts: the commands' defaults (overridden by "user.cfg", whose
// version matches) and a router object that records every command it runs
// with what its event dictionary says.
const char kMain[] = R"(import builtins

DEFAULTS = [
    ('Version', 'Version', '1'),
    ('InputStates', 'game', 'Default'),
    ('Default', 'walk', 'Walk'),
    ('Default', 'help', 'Help'),
    ('Default', 'menu', 'Menu'),
    ('Default', 'zoom', 'Zoom'),
    ('Default', 'move', 'Move'),
    ('Default', 'done', 'Done'),
    ('MappedCommands', 'Walk', 'keyboard.q'),
    ('MappedCommands', 'Help', 'keyboard.f2'),
    ('MappedCommands', 'Menu', 'mouse.buttonleft-clicked'),
    ('MappedCommands', 'Zoom', 'mouse.buttonnone-wheelup'),
    ('MappedCommands', 'Move', 'badValue'),
    ('MappedCommands', 'Done', 'keyboard.z'),
]


def Initialize():
    gc = builtins.test_game_client
    gc.SetDefaultCharacterConfig(DEFAULTS)
    gc.SetCharacterConfig(None)
    gc.SetupInputMappings()


def Finalize():
    pass
)";

const char kRouter[] = R"(calls = []


def describe(name, d):
    if 'KeyCode' in d:
        return '%s %s key %d code %d mods %s' % (name, d['StringRepr'], d['KeyCode'], d['EventCode'], d['Modifiers'])
    return '%s %s button %d code %d scroll %d at %d,%d' % (
        name, d['StringRepr'], d['ButtonID'], d['EventCode'], d['ScrollCount'], d['LocX'], d['LocY'])


class Recorder(object):
    def __getattr__(self, name):
        return lambda d: calls.append(describe(name, d))


def InitializeRouter():
    return Recorder()
)";

const char kEntities[] = R"(g_cppEntityMgr = None


def AddMethodCall(entity_id, method_name, args, passthrough):
    pass


def RunMethods():
    return None
)";

const char kLanguages[] = "def CPPLookup(category, key, number):\n    return None\n";

// Window coordinates of the pointer's two places.
constexpr int kFirstX = 148, kFirstY = 116, kX = 160, kY = 120;

// Drives the input from inside the frame: the pointer into the window and
// the keyboard's focus on it, a second move, then the keys and buttons, and
// a last key whose command says that everything before it has arrived.
class InputClient : public Morvane::GameClient {
public:
    InputClient(mvtest::XTestInput& input, PyObject* calls) : GameClient(nullptr), m_input(input), m_calls(calls) {}
    int Update() override
    {
        const int result = GameClient::Update();
        if (++frames == 1)
            m_start = GetTickCount();
        if (frames == 5) {
            POINT origin{0, 0};
            ClientToScreen(GetMainWindow(), &origin);
            m_origin = origin;
            m_input.FocusSdlWindow(mvcompat::SdlWindowIdOf(GetMainWindow()));
            m_input.MoveTo(m_origin.x + kFirstX, m_origin.y + kFirstY);
            m_input.Flush();
        } else if (frames == 10) {
            m_input.MoveTo(m_origin.x + kX, m_origin.y + kY);
            m_input.Flush();
        }
        // One kind of input a frame: within a frame equal times put keys first.
        if (frames == 15) {
            m_input.Tap("w");
            m_input.Key("Control_L", true);
            m_input.Key("F1", true);
            m_input.Key("Control_L", false);
            m_input.Key("F1", false);
        } else if (frames == 18) {
            m_input.Click(3);
        } else if (frames == 21) {
            m_input.Click(4);
        } else if (frames == 24) {
            m_input.Tap("z");
        }
        m_input.Flush();
        // The last key's release: everything before it has been delivered.
        const Py_ssize_t n = PyList_GET_SIZE(m_calls);
        const std::string last = n > 0 ? PyUnicode_AsUTF8(PyList_GET_ITEM(m_calls, n - 1)) : "";
        done = last.rfind("Done ", 0) == 0 && last.find(" code 2 ") != std::string::npos;
        // Every input has long arrived by frame 100; the time bound only
        // ends a run whose frames stall, since a sanitized build on a loaded
        // machine can take seconds a frame.
        if (!closing && (done || frames > 100 || GetTickCount() - m_start > 240000)) {
            closing = true;
            PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
        }
        return result;
    }
    int frames = 0;
    bool done = false;
    bool closing = false;

private:
    DWORD m_start = 0;
    POINT m_origin{0, 0};
    mvtest::XTestInput& m_input;
    PyObject* m_calls;
};

// The UI manager the client takes when one exists: its input system has
// the DirectInput kinds.
class DirectInputUI : public UIManager {
public:
    int InitInputSystem(HINSTANCE instance, HWND window, Lumarc*) override
    {
        auto* input = new InputSystem(InputSystem::eDeviceDX8, InputSystem::eDeviceDX8);
        inputSystem = input;
        SetInputSystem(input);
        if (input->Initialize(instance, window, 0) < 0)
            return -1;
        input->Activate();
        return 0;
    }
    InputSystem* inputSystem = nullptr;
};

std::vector<std::string> ChildRun(bool directInput, const std::string& userCfg, int* cursorX, int* cursorY)
{
    mvtest::AnswerMessageBoxesByDefault();
    std::vector<std::string> out;
    thrEnableThreading();
    mvtest::StartInterpreter();
    const std::string root = SourceRoot();
    EXPECT_TRUE(mvtest::EnterFreshFolder());
    EXPECT_EQ(Morvane::BuildEffectFiles(root + "data/effects", "effects"), 0);
    Write("morvane.cfg", "[Paths]\nEffects = \"" + root + "data/effects\"\nCompiledEffects = \"effects|.fxc|.shc\"\n" +
                             "UI = \"" + root + "data|.dds|.xml\"\n");
    Write("login.cfg", "[Auth]\nHost = \"localhost\"\n");
    // A small window: the software device draws every frame, and the UI's
    // 1280 x 960 units still map onto it at 4 units a pixel.
    Write("client.cfg", "[Client]\nFullscreen = false\nWindowedX = 0\nWindowedY = 0\n"
                        "WindowedWidth = 320\nWindowedHeight = 240\n");
    Write("user.cfg", userCfg);
    mkdir("scripts", 0755);
    mkdir("scripts/client", 0755);
    Write("scripts/client/__init__.py", "");
    Write("scripts/client/main.py", kMain);
    Write("scripts/client/inputstaterouter.py", kRouter);
    Write("scripts/client/entitymanager.py", kEntities);
    Write("scripts/client/clientlanguagemanager.py", kLanguages);
    // The bundled front end names its window script.
    mkdir("scripts/client/ui", 0755);
    Write("scripts/client/ui/__init__.py", "");
    Write("scripts/client/ui/LoginScreen.py", "class LoginScreen(object):\n    def Init(self):\n        pass\n");
    EXPECT_EQ(PyRun_SimpleString("import os, sys\nsys.path.insert(0, os.path.abspath('scripts'))\n"
                                 "import client.inputstaterouter\n"),
              0);
    PyObject* module = PyImport_ImportModule("client.inputstaterouter");
    PyObject* calls = module ? PyObject_GetAttrString(module, "calls") : nullptr;
    Py_XDECREF(module);
    if (!calls || !PyList_Check(calls)) {
        ADD_FAILURE() << "no recorder";
        return out;
    }

    {
        mvtest::XTestInput input;
        EXPECT_TRUE(input.Ready()) << "the server serves XTest";
        std::unique_ptr<DirectInputUI> ui;
        if (directInput)
            ui = std::make_unique<DirectInputUI>();
        InputClient app(input, calls);
        PyObject* wrapper = Morvane::CreateGameClientScriptObject(&app);
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        EXPECT_EQ(PyDict_SetItemString(builtins, "test_game_client", wrapper), 0);
        Py_XDECREF(wrapper);
        EXPECT_EQ(app.Initialize(), 0);
        if (directInput) {
            EXPECT_EQ(UIManager::GetInstance()->GetInputSystem(), ui->inputSystem);
        }
        app.SetSleepTimes(1, 1);
        if (input.Ready()) {
            EXPECT_GE(app.Run(), 0);
        }
        EXPECT_TRUE(app.done) << "the last command never came";
        if (UIManager* manager = UIManager::GetInstance()) {
            *cursorX = manager->GetCursor()->x;
            *cursorY = manager->GetCursor()->y;
        }
        EXPECT_EQ(app.Shutdown(), 0);
        PyDict_DelItemString(builtins, "test_game_client");
        ui.release();  // deleted by the client's shutdown
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(calls); ++i)
        out.push_back(PyUnicode_AsUTF8(PyList_GET_ITEM(calls, i)));
    Py_DECREF(calls);
    const std::string errors = Read("morvane.err");
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void RunInChild(const char* filter)
{
    std::string xvfb;
    if (!mvtest::FindOnPath("Xvfb", &xvfb))
        GTEST_SKIP() << "Xvfb is not installed";
    mvtest::XvfbServer server(xvfb, "1280x1024x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", server.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv(kChildSwitch, "1", 1);
        unsetenv("MV_HEADLESS");
        const std::string argument = std::string("--gtest_filter=") + filter;
        mvtest::WithoutLeakCheckAtExit();
        execl("/proc/self/exe", "game_input_child", argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int status = mvtest::WaitFor(child, 280000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child on display " << server.display << " ended with status " << status;
}

// The window messages' devices: virtual keys, the press's modifiers on the
// release, the click after its button-up, the wheel turned away from the
// user as one notch down.
TEST(GameClientRealInput, KeysClicksAndTheWheelReachTheirCommands)
{
    if (!std::getenv(kChildSwitch)) {
        RunInChild("GameClientRealInput.KeysClicksAndTheWheelReachTheirCommands");
        return;
    }
    int cursorX = -1, cursorY = -1;
    const std::vector<std::string> calls = ChildRun(false,
                                                    "[Version]\nVersion = \"1\"\n"
                                                    "[MappedCommands]\n"
                                                    "Walk = \"keyboard.w\"\n"
                                                    "Help = \"keyboard.ctrl-f1\"\n"
                                                    "Menu = \"mouse.buttonright-clicked\"\n"
                                                    "Zoom = \"mouse.buttonnone-wheeldown\"\n"
                                                    "Done = \"keyboard.z\"\n",
                                                    &cursorX, &cursorY);
    // The window is 320 x 240 pixels for 1280 x 960 UI units: 4 units a
    // pixel, so the pointer at pixel (160, 120) is at (640, 480).
    const std::vector<std::string> expected = {
        "Walk keyboard.w key 87 code 1 mods []",
        "Walk keyboard.w key 87 code 2 mods []",
        "Help keyboard.ctrl-f1 key 112 code 1 mods [4]",
        "Help keyboard.ctrl-f1 key 112 code 2 mods [4]",
        "Menu mouse.buttonright-clicked button 2 code 2 scroll 0 at 640,480",
        "Zoom mouse.buttonnone-wheeldown button 0 code 6 scroll -1 at 640,480",
        "Done keyboard.z key 90 code 1 mods []",
        "Done keyboard.z key 90 code 2 mods []",
    };
    EXPECT_EQ(Joined(calls), Joined(expected));
    EXPECT_EQ(cursorX, 640);
    EXPECT_EQ(cursorY, 480);
}

// DirectInput's devices: scan codes as key codes, relative moves one axis at
// a time, buttons at (0, 0) and no wheel events.
TEST(GameClientRealInput, DirectInputKindsGiveScanCodesRelativeMovesAndNoWheel)
{
    if (!std::getenv(kChildSwitch)) {
        RunInChild("GameClientRealInput.DirectInputKindsGiveScanCodesRelativeMovesAndNoWheel");
        return;
    }
    int cursorX = -1, cursorY = -1;
    const std::vector<std::string> calls = ChildRun(true,
                                                    "[Version]\nVersion = \"1\"\n"
                                                    "[MappedCommands]\n"
                                                    "Walk = \"keyboard.17\"\n"
                                                    "Help = \"keyboard.ctrl-59\"\n"
                                                    "Menu = \"mouse.buttonright-clicked\"\n"
                                                    "Zoom = \"mouse.buttonnone-wheeldown\"\n"
                                                    "Move = \"mouse.buttonnone-move\"\n"
                                                    "Done = \"keyboard.44\"\n",
                                                    &cursorX, &cursorY);
    // The moves before the second one are the pointer's way into the
    // window; the second, 12 pixels right and 4 down, comes as two moves,
    // which the router gives in UI units like every mouse position: 4
    // units a pixel, so 48 and 16.
    std::vector<std::string> moves, others;
    for (const std::string& call : calls)
        (call.rfind("Move ", 0) == 0 ? moves : others).push_back(call);
    ASSERT_GE(moves.size(), 2u) << Joined(calls);
    EXPECT_EQ(moves[moves.size() - 2], "Move mouse.buttonnone-move button 0 code 4 scroll 0 at 48,0");
    EXPECT_EQ(moves.back(), "Move mouse.buttonnone-move button 0 code 4 scroll 0 at 0,16");
    const std::vector<std::string> expected = {
        "Walk keyboard.17 key 17 code 1 mods []",
        "Walk keyboard.17 key 17 code 2 mods []",
        "Help keyboard.ctrl-59 key 59 code 1 mods [4]",
        "Help keyboard.ctrl-59 key 59 code 2 mods [4]",
        "Menu mouse.buttonright-clicked button 2 code 2 scroll 0 at 0,0",
        "Done keyboard.44 key 44 code 1 mods []",
        "Done keyboard.44 key 44 code 2 mods []",
    };
    EXPECT_EQ(Joined(others), Joined(expected));
}

}  // namespace
