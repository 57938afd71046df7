// The bundled login screen used as a player uses it, under a real X server:
// an X server of the test's own (Xvfb) runs, a child copy of this program
// starts the game client on the bundled definition file with a test copy of
// its window script that also records what the Login callback reads, and
// XTest plays the player's hands. With the mouse it clicks the account box,
// types "abc", clicks the password box, types "pw1" and clicks Login; with
// the keyboard alone it types "abc", Tab, "pw1", Shift+Tab (back to the
// account box), "d", Tab and Enter. Then Quit, whose callback ends the run.
// Every event goes X server -> SDL -> the window layer -> the input devices
// -> the router -> the widgets. The window's pixels are read back from the X
// server. Skipped where Xvfb is missing.
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/mvmain/effectbuild.h"
#include "client/mv/ui/base/uimanager.h"
#include "compat/win32/winuser.h"
#include "ostrel2/thread/thrThreading.h"

#include "support/child_message_boxes.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "support/xtest_input.h"
#include "xwindow_readback.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kChildSwitch[] = "MV_LOGIN_WINDOW_CHILD";
constexpr int kWidth = 640, kHeight = 480;

std::string SourceRoot()
{
    const char* data = std::getenv("MV_TEST_DATA");
    std::string root = data ? data : "tests/data";
    root.erase(root.size() - std::min(root.size(), std::string("tests/data").size()));
    return std::filesystem::absolute(root.empty() ? "." : root).string() + "/";
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char kMain[] = "def Initialize():\n    pass\n\n\ndef Finalize():\n    pass\n";
const char kRouter[] = "class Router(object):\n    def __getattr__(self, name):\n        return lambda d: None\n\n\n"
                       "def InitializeRouter():\n    return Router()\n";
const char kEntities[] = "g_cppEntityMgr = None\n\n\ndef AddMethodCall(entity_id, method_name, args, passthrough):\n"
                         "    pass\n\n\ndef RunMethods():\n    return None\n";
const char kLanguages[] = "def CPPLookup(category, key, number):\n    return None\n";
// The session as the login screen sees it when no login flow is running.
const char kSession[] = "screen = None\n\n\ndef SetLoginScreen(s):\n    global screen\n    screen = s\n\n\n"
                        "def GetSession():\n    return None\n";
// The bundled window script, its Login also writing down what it read and
// its Quit that it ran (its request goes to the script start-up's game
// client, which this run has not: the test closes the window for it).
const char kRecording[] = R"(

_Bundled = LoginScreen


class LoginScreen(_Bundled):
    def OnLogin(self, widget, event):
        import builtins
        builtins.test_login.append(self.Texts())
        return 2

    def OnQuit(self, widget, event):
        import builtins
        builtins.test_login.append('quit')
        return _Bundled.OnQuit(self, widget, event)
)";

// Window pixels of the bundled screen's widgets: the UI's 1280 x 960 units
// at 2 a pixel.
struct Spot {
    int x, y;
};
constexpr Spot kAccount{312, 214}, kPassword{312, 232}, kLogin{317, 268}, kQuit{377, 268};
// The fields' text areas in pixels: (292, 207) and (292, 225), 111 x 14.
constexpr int kFieldLeft = 292, kFieldWidth = 111, kFieldHeight = 14, kAccountTop = 207, kPasswordTop = 225;

// Drives the player's input from inside the frame, one step every few
// frames, and reads the window back once the Login callback has run.
enum class Hands { Mouse, Keyboard };

class LoginClient : public Morvane::GameClient {
public:
    LoginClient(mvtest::XTestInput& input, PyObject* logins, Hands hands)
        : GameClient(nullptr), m_input(input), m_logins(logins), m_hands(hands)
    {
    }
    int Update() override
    {
        const int result = GameClient::Update();
        ++frames;
        if (frames == 5) {
            POINT origin{0, 0};
            ClientToScreen(GetMainWindow(), &origin);
            m_origin = origin;
            m_input.FocusSdlWindow(mvcompat::SdlWindowIdOf(GetMainWindow()));
        }
        Step(8, kAccount, 1);
        if (frames == 12)
            TypeText("abc");
        if (m_hands == Hands::Mouse) {
            Step(16, kPassword, 1);
            if (frames == 20)
                TypeText("pw1");
            Step(24, kLogin, 1);
        } else {
            if (frames == 16)
                m_input.Tap("Tab");
            if (frames == 20)
                TypeText("pw1");
            if (frames == 24) {
                m_input.Key("Shift_L", true);
                m_input.Tap("Tab");
                m_input.Key("Shift_L", false);
            }
            if (frames == 28)
                TypeText("d");
            if (frames == 32)
                m_input.Tap("Tab");
            if (frames == 36)
                m_input.Tap("Return");
        }
        if (frames > 24 && PyList_GET_SIZE(m_logins) == 1 && window.empty() && ++m_waited > 4)
            window = uitest::ReadXWindowOf(GetMainWindow(), kWidth, kHeight);
        if (!window.empty() && !m_quitting) {
            m_quitting = true;
            m_quitAt = frames + 2;
        }
        if (m_quitting)
            Step(m_quitAt, kQuit, 1);
        if (PyList_GET_SIZE(m_logins) == 2 && !m_closing) {
            m_closing = true;
            PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
        }
        m_input.Flush();
        // Bounds a run whose input went astray.
        if (frames > 400 && !m_closing) {
            m_closing = true;
            PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
        }
        return result;
    }
    int frames = 0;
    std::vector<uint32_t> window;

private:
    // The pointer to a spot one frame, a click there two frames later.
    void Step(int at, const Spot& spot, unsigned button)
    {
        if (frames == at)
            m_input.MoveTo(m_origin.x + spot.x, m_origin.y + spot.y);
        else if (frames == at + 2)
            m_input.Click(button);
    }
    void TypeText(const char* text)
    {
        for (const char* c = text; *c; ++c)
            m_input.Tap(std::string(1, *c).c_str());
    }

    mvtest::XTestInput& m_input;
    PyObject* m_logins;
    Hands m_hands;
    POINT m_origin{0, 0};
    int m_waited = 0;
    bool m_quitting = false;
    int m_quitAt = 0;
    bool m_closing = false;
};

// The columns of a field's text area that hold lit text pixels, as runs
// of adjacent columns: one run a glyph for well-spaced glyphs.
std::vector<std::pair<int, int>> LitRuns(const std::vector<uint32_t>& p, int top)
{
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = kFieldLeft; x <= kFieldLeft + kFieldWidth; ++x) {
        bool lit = false;
        for (int y = top; y < top + kFieldHeight && x < kFieldLeft + kFieldWidth; ++y)
            lit |= (p[size_t(y * kWidth + x)] & 0xFF) > 170;  // the text's blue, not the caret's
        if (lit && start < 0)
            start = x;
        if (!lit && start >= 0) {
            runs.emplace_back(start, x);
            start = -1;
        }
    }
    return runs;
}

// The account and password the Login callback must read.
void ChildRun(Hands hands, const char* account, const char* password)
{
    mvtest::AnswerMessageBoxesByDefault();
    thrEnableThreading();
    mvtest::StartInterpreter();
    const std::string root = SourceRoot();
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    ASSERT_EQ(Morvane::BuildEffectFiles(root + "data/effects", "effects"), 0);
    Write("morvane.cfg", "[Paths]\nEffects = \"" + root + "data/effects\"\nCompiledEffects = \"effects|.fxc|.shc\"\n" +
                             "UI = \"" + root + "data|.dds|.xml\"\n");
    Write("login.cfg", "[Auth]\nHost = \"localhost\"\n");
    Write("client.cfg", "[Client]\nFullscreen = false\nWindowedX = 0\nWindowedY = 0\nWindowedWidth = 640\n"
                        "WindowedHeight = 480\n");
    for (const char* folder : {"scripts", "scripts/client", "scripts/client/ui"})
        mkdir(folder, 0755);
    Write("scripts/client/__init__.py", "");
    Write("scripts/client/main.py", kMain);
    Write("scripts/client/inputstaterouter.py", kRouter);
    Write("scripts/client/entitymanager.py", kEntities);
    Write("scripts/client/clientlanguagemanager.py", kLanguages);
    Write("scripts/client/session.py", kSession);
    Write("scripts/client/ui/__init__.py", "");
    const std::string bundled = Read(root + "data/scripts/client/ui/LoginScreen.py");
    ASSERT_NE(bundled.find("class LoginScreen"), std::string::npos);
    Write("scripts/client/ui/LoginScreen.py", bundled + kRecording);
    ASSERT_EQ(PyRun_SimpleString("import builtins, os, sys\nsys.path.insert(0, os.path.abspath('scripts'))\n"
                                 "builtins.test_login = []\n"),
              0);
    PyObject* logins = PyDict_GetItemString(PyEval_GetBuiltins(), "test_login");  // borrowed
    ASSERT_TRUE(logins && PyList_Check(logins));
    Py_INCREF(logins);

    std::vector<uint32_t> pixels;
    int frames = 0;
    {
        mvtest::XTestInput input;
        ASSERT_TRUE(input.Ready()) << "the server serves XTest";
        LoginClient app(input, logins, hands);
        ASSERT_EQ(app.Initialize(), 0);
        app.SetSleepTimes(1, 1);
        EXPECT_GE(app.Run(), 0);
        frames = app.frames;
        pixels = app.window;
        EXPECT_EQ(app.Shutdown(), 0);
    }
    // Quit ended the run, long before the frame bound.
    EXPECT_LE(frames, 400);
    ASSERT_EQ(PyList_GET_SIZE(logins), 2);
    EXPECT_STREQ(PyUnicode_AsUTF8(PyList_GET_ITEM(logins, 1)), "quit");
    PyObject* read = PyList_GET_ITEM(logins, 0);
    ASSERT_TRUE(PyTuple_Check(read) && PyTuple_GET_SIZE(read) == 2);
    EXPECT_STREQ(PyUnicode_AsUTF8(PyTuple_GET_ITEM(read, 0)), account);
    EXPECT_STREQ(PyUnicode_AsUTF8(PyTuple_GET_ITEM(read, 1)), password);
    Py_DECREF(logins);
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight));
    // The account's glyphs (which may touch), and one circle apart from the
    // others for each character of the password: nothing of the password
    // shows in clear.
    const auto accountRuns = LitRuns(pixels, kAccountTop);
    const auto passwordRuns = LitRuns(pixels, kPasswordTop);
    ASSERT_FALSE(accountRuns.empty());
    EXPECT_GE(accountRuns.size(), 2u);
    EXPECT_LT(accountRuns.back().second - accountRuns.front().first, 10 * int(std::strlen(account)));
    ASSERT_EQ(passwordRuns.size(), std::strlen(password));
    for (size_t i = 1; i < passwordRuns.size(); ++i)
        EXPECT_EQ(passwordRuns[i].first - passwordRuns[i - 1].first, passwordRuns[1].first - passwordRuns[0].first)
            << "circles evenly spaced";
    const std::string errors = Read("morvane.err");
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
}

// The parent's side: the child, named by its test, on an X server of its own.
void RunOnXvfb(const char* testName)
{
    std::string xvfb;
    if (!uitest::FindXvfb(&xvfb))
        GTEST_SKIP() << "Xvfb is not installed";
    const int status = uitest::RunChildOnXvfb(xvfb, "1280x1024x24", kChildSwitch, testName, 280000);
    EXPECT_EQ(status, 0) << "the child ended with status " << status;
}

TEST(LoginScreenRealInput, TypedAndClickedUnderAnXServer)
{
    if (std::getenv(kChildSwitch))
        ChildRun(Hands::Mouse, "abc", "pw1");
    else
        RunOnXvfb("LoginScreenRealInput.TypedAndClickedUnderAnXServer");
}

// Tab and Shift+Tab move between the boxes and Enter in the password box
// logs in: the password typed after Tab goes into the password box, never
// into the account box in clear.
TEST(LoginScreenRealInput, TabMovesBetweenTheBoxesAndEnterLogsIn)
{
    if (std::getenv(kChildSwitch))
        ChildRun(Hands::Keyboard, "abcd", "pw1");
    else
        RunOnXvfb("LoginScreenRealInput.TabMovesBetweenTheBoxesAndEnterLogsIn");
}

}  // namespace
