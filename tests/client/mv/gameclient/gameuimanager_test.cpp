// The game UI manager over a real UI manager on a compat window: the game's
// cursors and the scripts' cursor functions, the constant modules, the text
// look-up, the per-frame call, the screenshot mode and the radar pack.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/uicursor.h"
#include "compat/win32/resources.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/util/utlStringTable.h"
#include "shared/mv/util/errorreport.h"

#include "support/engine_device.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "script_fixture.h"
#include "support/report_capture.h"
#include "support/scratch.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::GameUIManager;
using mvcompat::CursorShape;

// The program's instance: its cursor resources are looked up by id.
int g_instanceTag;
// The handle is the address of a private variable, so it is non-null and unique to this program
// image. Initialize receives it as the owner of the cursor resources.
const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(&g_instanceTag);

// Handles nothing itself. The tests need a window that exists and can own the UI, not one that
// reacts to messages.
LRESULT Plain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Gives each test an engine device, the data assets, a compat window, a real UI manager on that
// window and one game UI manager. Members are built in declaration order, so the game UI manager
// exists before SetUp creates the UI. Tests that need cursors or the world display call Initialize
// themselves, and tests that need the script look-up call PythonInit; several cases check the
// state before those calls.
class GameUIManagerTest : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    // The interpreter is started once for the whole suite. What separates the tests is the fresh
    // globals dictionary of each SetUp and the removal of the modules in TearDown.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    // A failed ASSERT in here skips the test body, but TearDown still runs, so TearDown has to
    // cope with globals or a UI that were never made.
    void SetUp() override
    {
        // The radar tests create, rename and look for files by relative name, so each test needs
        // an empty working folder to start from.
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Plain;
        wc.lpszClassName = "GameUITestWindow";
        RegisterClassExA(&wc);
        hwnd = CreateWindowExA(0, "GameUITestWindow", "GameUI", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
        ui = std::make_unique<UIManager>();
        ASSERT_EQ(ui->Init(nullptr, hwnd, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
        NewGlobals();
        // Puts a fake client.clientlanguagemanager into sys.modules. CPPLookup notes its arguments
        // before it answers, so a call is recorded even when the answer raises. It looks up
        // "answer" in these globals at call time, which lets a test change the reply by rebinding
        // that name. own_client remembers whether "client" was absent, so that TearDown removes
        // the package only if it was put there here; the empty __path__ marks the stand-alone
        // module as a package.
        Exec("import sys, types\n"
             "calls = []\n"
             "own_client = 'client' not in sys.modules\n"
             "if own_client:\n"
             "    sys.modules['client'] = types.ModuleType('client')\n"
             "    sys.modules['client'].__path__ = []\n"
             "languages = types.ModuleType('client.clientlanguagemanager')\n"
             "def CPPLookup(category, key, number):\n"
             "    calls.append((category, key, number))\n"
             "    return answer(key)\n"
             "languages.CPPLookup = CPPLookup\n"
             "answer = lambda key: None\n"
             "sys.modules['client.clientlanguagemanager'] = languages\n");
    }
    // Undoes SetUp from the top down: the manager goes while the UI and the script modules still
    // exist, then the modules and globals, then the UI, and last the window the UI was initialized
    // on. The modules live in the interpreter, which is shared by the suite, so whatever stays in
    // sys.modules would be seen by the next test.
    void TearDown() override
    {
        manager.reset();
        if (globals)
            Exec("sys.modules.pop('client.clientlanguagemanager', None)\n"
             "if own_client:\n"
             "    sys.modules.pop('client', None)\n"
             "for name in ('uievent', 'uievent.keyboard', 'uievent.mouse', 'uievent.message', 'uievent.anim', "
             "'uianchor'):\n"
             "    sys.modules.pop(name, None)\n");
        DropGlobals();
        // Some tests have already called UnInit in their body, so this may be the second call on
        // the same UI manager.
        if (ui)
            ui->UnInit();
        ui.reset();
        DestroyWindow(hwnd);
        UnregisterClassA("GameUITestWindow", nullptr);
    }
    // The manager's wrapper as "gui".
    void Wrap()
    {
        // PyDict_SetItemString takes a reference of its own, so the one returned by
        // CreateScriptObject is given back and the globals alone keep the wrapper. The wrapper can
        // therefore outlive the manager, which the radar pack test makes use of.
        PyObject* object = manager->CreateScriptObject();
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "gui", object);
        Py_DECREF(object);
    }
    // Reads the cursor the window system has now, not the UI's stack, so a stack that changes
    // without the image following it is noticed.
    CursorShape Shown() const { return mvcompat::ShapeOfCursor(GetCursor()); }

    mvtest::EngineDevice device;
    mvtest::DataAssets assets;
    HWND hwnd = nullptr;
    std::unique_ptr<UIManager> ui;
    std::unique_ptr<GameUIManager> manager = std::make_unique<GameUIManager>();
};

TEST_F(GameUIManagerTest, InitializeRegistersTheSixCursorsAndShowsPointer)
{
    // Starts from a shape that Initialize does not use; otherwise an Arrow that was already
    // showing would pass for its work.
    SetCursor(mvcompat::SystemCursor(CursorShape::No));
    ASSERT_EQ(manager->Initialize(kInstance, nullptr), 0);
    UICursor* cursor = ui->GetCursor();
    EXPECT_EQ(cursor->GetStack(), std::deque<std::string>{"Pointer"});
    EXPECT_EQ(Shown(), CursorShape::Arrow);
    EXPECT_EQ(cursor->GetShownA(), 32);
    EXPECT_EQ(cursor->GetShownB(), 32);

    // Each name shows its resource's image: the program's cursors 115, 116,
    // 120, 122, 123 and 124 stand on these system shapes.
    Wrap();
    const struct {
        const char* name;
        CursorShape shape;
    } table[] = {
        {"TextEntry", CursorShape::IBeam}, {"Use", CursorShape::Hand},  {"Buy", CursorShape::Hand},
        {"Sell", CursorShape::Hand},       {"Trade", CursorShape::Hand},
    };
    // Four of the five names share the Hand shape, so the cursor is set back to No before each
    // push. Without that, "Buy" after "Use" would pass even if the push showed nothing. The names
    // are not popped, so the stack grows by one with each row.
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        SetCursor(mvcompat::SystemCursor(CursorShape::No));
        EXPECT_EQ(Eval(std::string("gui.PushCursor('") + row.name + "')"), "None");
        EXPECT_EQ(cursor->GetCurrentCursorName(), row.name);
        EXPECT_EQ(Shown(), row.shape);
    }

    // Without a UI cursor there is nothing to set up.
    ui->UnInit();
    // Get answers the newest manager even though its Initialize returned -1: a failed set-up does
    // not hand the instance back to the earlier manager.
    GameUIManager other;
    EXPECT_EQ(other.Initialize(kInstance, nullptr), -1);
    EXPECT_EQ(GameUIManager::Get(), &other);
}

TEST_F(GameUIManagerTest, ScriptsPushAndPopCursorNames)
{
    ASSERT_EQ(manager->Initialize(kInstance, nullptr), 0);
    Wrap();
    UICursor* cursor = ui->GetCursor();
    // The stack has its top at the front. From {Pointer}, the two pushes make {Trade, Pointer} and
    // then {TextEntry, Trade, Pointer}, so the pop of TextEntry uncovers Trade and its Hand shape.
    EXPECT_EQ(Eval("gui.PushCursor('Trade')"), "None");
    EXPECT_EQ(Eval("gui.PushCursor('TextEntry')"), "None");
    EXPECT_EQ(Shown(), CursorShape::IBeam);
    // Popping the top shows the one below it again.
    EXPECT_EQ(Eval("gui.PopCursor('TextEntry')"), "None");
    EXPECT_EQ(cursor->GetStack(), (std::deque<std::string>{"Trade", "Pointer"}));
    EXPECT_EQ(Shown(), CursorShape::Hand);
    EXPECT_EQ(Eval("gui.PopCursor('Trade')"), "None");
    EXPECT_EQ(Shown(), CursorShape::Arrow);
    // The bottom stays.
    EXPECT_EQ(Eval("gui.PopCursor('Pointer')"), "None");
    EXPECT_EQ(cursor->GetStack(), std::deque<std::string>{"Pointer"});

    for (const char* call : {"gui.PushCursor(None)", "gui.PushCursor(5)", "gui.PopCursor(None)",
                             "gui.PopCursor(b'\\xff'.decode('latin-1') + '\\u0100')"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Eval(call), "raised RuntimeError: cursor name not a string");
    }
    EXPECT_EQ(cursor->GetStack(), std::deque<std::string>{"Pointer"});
    // A wrong number of arguments is refused with a TypeError by the argument parsing, before the
    // name check that raises the RuntimeError above.
    EXPECT_EQ(Eval("gui.PushCursor()"), "raised TypeError: PushCursor() takes exactly 1 argument (0 given)");

    // A receiver of another kind is refused before anything is done.
    PyObject* method = PyRun_String("gui.PushCursor", Py_eval_input, globals, globals);
    ASSERT_NE(method, nullptr);
    PyObject* args = Py_BuildValue("(s)", "Trade");
    // Called from a script, the bound method would pass its own receiver. Taking out the bare C
    // function allows None to be passed as the receiver instead. The function must then return
    // null with an error set, which RaisedError reads, and leave the stack alone.
    EXPECT_EQ(PyCFunction_GetFunction(method)(Py_None, args), nullptr);
    EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
    Py_DECREF(args);
    Py_DECREF(method);
    EXPECT_EQ(cursor->GetStack(), std::deque<std::string>{"Pointer"});
}

// The values are the UI's codes as the scripts know them, written out here
// from their tables rather than taken from the code.
TEST_F(GameUIManagerTest, PythonInitBuildsTheConstantModules)
{
    ASSERT_EQ(manager->PythonInit(), 0);
    Exec("import uievent, uievent.keyboard, uievent.mouse, uievent.message, uievent.anim, uianchor\n");
    // An empty value list means that the names count up from 0 in order. The others are spelled
    // out because their numbering restarts within the module or skips: in "uievent" each group
    // begins anew, eTypeInvalid is -1, and the modifiers are the single bits 1, 2 and 4 so that
    // they can be combined.
    const struct {
        const char* module;
        const char* names;  // in the module's order, values from 0 up unless given
        std::vector<int> values;
    } table[] = {
        {"uievent",
         "ePhaseNone ePhaseOn ePhaseOff eTypeInvalid eTypeKeyboard eTypeMouse eTypeMessage eNotHandled "
         "eHandledContinue eHandledStop eModNone eModShift eModAlt eModControl",
         {0, 1, 2, -1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 4}},
        {"uievent.keyboard", "eKeyDown eKeyUp eKeyIME", {1, 2, 0}},
        {"uievent.mouse",
         "eMouseDown eMouseUp eMouseClicked eMouseDoubleClicked eMouseMove eMouseWheelUp eMouseWheelDown eMouseDrag "
         "eButtonNone eButtonLeft eButtonRight eButtonMiddle",
         {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 4}},
        {"uievent.message",
         "eMessageMove eMessageSize eMessageOpen eMessageClose eMessageEnable eMessageMouseEnter eMessageMouseExit "
         "eMessageMouseCaptureReceived eMessageMouseCaptureLost eMessageKeyboardFocusReceived "
         "eMessageKeyboardFocusLost eMessageButtonUp eMessageButtonDown eMessageButtonPressed "
         "eMessageButtonHighlighted eMessageDNDBegin eMessageDNDEnter eMessageDNDExit eMessageDNDDrop eMessageDNDEnd "
         "eMessageMovieEnded eMessageSelectionChanged eMessageValueChanged eMessageHTMLLink",
         {}},
        {"uievent.anim", "eAnimPlayed eAnimStopped eAnimFinished", {0, 1, 2}},
        {"uianchor",
         "eWidgetAnchor_TopLeft eWidgetAnchor_Top eWidgetAnchor_TopRight eWidgetAnchor_Right eWidgetAnchor_BotRight "
         "eWidgetAnchor_Bot eWidgetAnchor_BotLeft eWidgetAnchor_Left eWidgetAnchor_Center",
         {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.module);
        std::vector<std::string> names;
        std::string names_text = row.names;
        // Splits the names at single spaces. For "eKeyDown eKeyUp eKeyIME" the words start at 0, 9
        // and 16; the last one finds no space, so its end becomes the size, 23, and start moves to
        // 24, which ends the loop.
        for (size_t start = 0; start < names_text.size();) {
            size_t end = names_text.find(' ', start);
            if (end == std::string::npos)
                end = names_text.size();
            names.push_back(names_text.substr(start, end - start));
            start = end + 1;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const int value = row.values.empty() ? int(i) : row.values[i];
            EXPECT_EQ(Eval(std::string("sys.modules['") + row.module + "']." + names[i]), std::to_string(value))
                << names[i];
        }
        // Nothing else but the module's own attributes.
        EXPECT_EQ(Eval(std::string("len([n for n in vars(sys.modules['") + row.module + "']) if n.startswith('e')])"),
                  std::to_string(names.size()));
    }
    EXPECT_EQ(Eval("uievent.mouse.eButtonMiddle, uievent.mouse.eMouseDrag"), "(4, 7)");
    // Importing a submodule that is already in sys.modules does not set it on its parent, so
    // PythonInit has to make these attributes itself. Without them, a script's
    // "uievent.mouse.eMouseDrag" would fail although the import succeeded.
    EXPECT_EQ(Eval("all(getattr(uievent, n) is sys.modules['uievent.' + n] for n in "
                   "('keyboard', 'mouse', 'message', 'anim'))"),
              "True");
    // A second start-up fills the same modules again.
    EXPECT_EQ(manager->PythonInit(), 0);
    EXPECT_EQ(Eval("uievent.eModControl"), "4");
}

TEST_F(GameUIManagerTest, PythonInitFailsWithoutTheLookUp)
{
    // Covers the stages at which the look-up can be lacking: the import fails, the module has no
    // CPPLookup, or CPPLookup is there but cannot be called. The last two share one report.
    const struct {
        const char* what;
        const char* module;  // the code making client.clientlanguagemanager, or null for none
        const char* report;
    } rows[] = {
        {"no module", nullptr, "4 Morvane::GameUIManager::PythonInit: Failed to import 'client.clientlanguagemanager'"},
        {"no CPPLookup", "", "4 Morvane::GameUIManager::PythonInit: CPPLookup attribute missing or not callable"},
        {"not callable", "CPPLookup = 5\n",
         "4 Morvane::GameUIManager::PythonInit: CPPLookup attribute missing or not callable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // An empty string still makes a module, only one with nothing in it; null makes none.
        // EvalRepr turns the row's code into a quoted Python literal, so that its line break
        // survives being placed inside the exec call. For null, a None entry in sys.modules makes
        // the import raise ModuleNotFoundError at once instead of searching for the module.
        if (row.module)
            Exec(std::string("languages = types.ModuleType('client.clientlanguagemanager')\n"
                             "exec(") +
                 mvtest::EvalRepr(globals, std::string("'''") + row.module + "'''") +
                 ", vars(languages))\n"
                 "sys.modules['client.clientlanguagemanager'] = languages\n");
        else
            Exec("sys.modules['client.clientlanguagemanager'] = None\n");
        mvtest::GameReports reports;
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager->PythonInit(), -1);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reports.Lines(), std::vector<std::string>{row.report});
        // The failure has been printed or reported by now. An error left pending would surface in
        // some later, unrelated Python call.
        EXPECT_FALSE(PyErr_Occurred());
        if (!row.module) {
            EXPECT_NE(printed.find("ModuleNotFoundError"), std::string::npos) << printed;
        }
        // No look-up: every text is the fallback.
        EXPECT_EQ(manager->LookupString("c", "k", 0), u"Unable to retrieve string");
    }
}

TEST_F(GameUIManagerTest, LookupStringAsksTheScriptsAndFallsBack)
{
    // With no look-up fetched yet, the fallback text is given without asking the scripts, which
    // the empty call list confirms.
    EXPECT_EQ(manager->LookupString("uielementlanguage", "uielement.Quit", 0), u"Unable to retrieve string")
        << "before PythonInit";
    EXPECT_EQ(Eval("calls"), "[]");
    ASSERT_EQ(manager->PythonInit(), 0);
    // Only a str counts as an answer. An empty str is a valid text and comes back empty, while
    // None, a number or bytes silently give the fallback. An answer that raises also gives the
    // fallback, but its traceback is printed. U+1F600 lies outside the 16-bit range and must
    // arrive as the surrogate pair D83D DE00.
    const struct {
        const char* answer;
        std::u16string text;
        bool printed;
    } rows[] = {
        {"'Beenden \\u00e9\\u4e2d'", u"Beenden \u00e9\u4e2d", false},
        {"'\\U0001F600'", u"\U0001F600", false},
        {"''", u"", false},
        {"None", u"Unable to retrieve string", false},
        {"5", u"Unable to retrieve string", false},
        {"b'bytes'", u"Unable to retrieve string", false},
        {"1 / 0", u"Unable to retrieve string", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // Rebinding "answer" is enough to change the reply, so PythonInit is not repeated. The
        // list is cleared so that the check below sees exactly one call for this row, with the
        // category, key and number passed through unchanged.
        Exec(std::string("answer = lambda key: ") + row.answer + "\ncalls.clear()\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager->LookupString("uielementlanguage", "uielement.Quit", 3), row.text);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("ZeroDivisionError") != std::string::npos, row.printed) << printed;
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_EQ(Eval("calls"), "[('uielementlanguage', 'uielement.Quit', 3)]");
    }
}

TEST_F(GameUIManagerTest, UpdateAndSyncQueueTheirCallsOnTheGameUIEntity)
{
    // No entity manager yet: nothing is queued and nothing breaks.
    manager->Update(16);
    manager->SyncUIToOptions();
    EXPECT_FALSE(PyErr_Occurred());

    // The inner code runs in the module's own dictionary, which makes "queue" and "refuse" globals
    // of its functions. Setting entities.refuse from outside therefore changes what AddMethodCall
    // does next.
    Exec("entities = types.ModuleType('client.entitymanager')\n"
         "exec('queue = []\\nrefuse = False\\n"
         "def AddMethodCall(*record):\\n"
         "    if refuse:\\n"
         "        raise TypeError(\\'refused\\')\\n"
         "    queue.append(record)\\n"
         "def RunMethods():\\n"
         "    return None\\n', vars(entities))\n"
         "sys.modules['client.entitymanager'] = entities\n");
    ASSERT_TRUE(Morvane::EntityManager::Create());
    manager->Update(16);
    manager->SyncUIToOptions();
    // Just two records: the Update and SyncUIToOptions calls made before the entity manager
    // existed were dropped, not kept for later. The third field is always a tuple of the method's
    // arguments, (16,) for Update and empty for SyncUIToOptions.
    EXPECT_EQ(Eval("entities.queue"), "[(12, 'Update', (16,), 0), (12, 'SyncUIToOptions', (), 0)]");

    // A queue the scripts refuse is printed, not left pending.
    Exec("entities.refuse = True\n");
    testing::internal::CaptureStderr();
    manager->Update(20);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("TypeError: refused"), std::string::npos) << printed;
    EXPECT_FALSE(PyErr_Occurred());
    // The entity manager is reached globally and is not part of the fixture, so the test destroys
    // it itself. Left alive, it would break a later test that expects none, as the opening lines
    // of this one do.
    Morvane::EntityManager::Destroy();
    Exec("del sys.modules['client.entitymanager']\n");
}

TEST_F(GameUIManagerTest, ScreenshotModeHidesTheFourRootsAndTwiceRestoresThem)
{
    Wrap();
    std::vector<std::unique_ptr<Widget>> widgets;
    // The manager finds the roots by these ids, so bare widgets can play their part. "Chat" is the
    // control that must not change.
    for (const char* id : {"MessageBoxes", "FrontEnd", "InGame", "FadeWindow", "Chat"}) {
        widgets.push_back(std::make_unique<Widget>(utlPoint(10, 10), true));
        widgets.back()->SetID(id);
    }
    // One digit per widget in the order of the list above, so "00001" means that only "Chat" is
    // showing.
    auto visible = [&] {
        std::string shown;
        for (const auto& w : widgets)
            shown += w->IsVisible() ? '1' : '0';
        return shown;
    };
    EXPECT_EQ(Eval("gui.ToggleScreenshotMode()"), "None");
    EXPECT_TRUE(manager->IsScreenshotMode());
    EXPECT_EQ(visible(), "00001") << "the four roots hide, other widgets stay";
    EXPECT_EQ(Eval("gui.ToggleScreenshotMode()"), "None");
    EXPECT_FALSE(manager->IsScreenshotMode());
    EXPECT_EQ(visible(), "11111");
    // A root that is missing is passed over.
    widgets.erase(widgets.begin() + 1);
    // With "FrontEnd" erased, the list is MessageBoxes, InGame, FadeWindow and Chat. The result
    // "0001" shows that the missing root does not keep those after it from being hidden.
    manager->ToggleScreenshotMode();
    EXPECT_EQ(visible(), "0001");
}

// Before Initialize there is no world display: the display functions
// answer as for a missing one.
TEST_F(GameUIManagerTest, WithoutAWorldDisplayItsFunctionsAnswerNothing)
{
    Wrap();
    // The tuple is evaluated from left to right, so IsWorldDisplayed answers False even after
    // DisplayWorld(1): the request is not remembered for a display made later.
    EXPECT_EQ(Eval("gui.DisplayWorld(1), gui.IsWorldDisplayed(), gui.GetDisplayWorld(), gui.GetOverheadManager(), "
                   "gui.SetRenderMode('Normal'), gui.SetRenderMode('Normal ')"),
              "(None, False, None, None, None, None)");
    // The argument's type is checked even when there is no display to set a mode on.
    EXPECT_EQ(Eval("gui.SetRenderMode(2)"),
              "raised TypeError: SetRenderMode() argument 1 must be str, not int");
}

// The world display: a scene view of the game's class under the id
// "WorldDisplay" in the UI root, whose view renders the scene it was given
// as the root window's 3D view; scripts show and hide it, get its script
// object and set its render mode. Once the UI has deleted it, it is gone
// for the manager too, and the scene no longer holds its view.
TEST_F(GameUIManagerTest, TheWorldDisplayIsTheGamesSceneViewInTheRootWindow)
{
    // The scene is local to the test body while the UI belongs to the fixture. The display's view
    // refers to the scene, so the UI is shut down at the end of the body, while the scene is still
    // alive, instead of being left to TearDown.
    Morvane::WorldSceneManager scene;
    ASSERT_EQ(manager->Initialize(kInstance, &scene), 0);
    Morvane::MVSceneView* display = manager->GetWorldDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(Widget::FindByID("WorldDisplay"), display);
    EXPECT_EQ(display->GetParent(), ui->GetRootWindow());
    EXPECT_TRUE(display->IsWorldDisplay());
    EXPECT_TRUE(display->IsResizeToParent());
    gfxView* view = display->GetView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetEnvironment(), &scene);
    gfxUIWindow* engine = ui->GetRootWindow()->GetEngineWindow();
    EXPECT_EQ(engine->GetView(), view);
    // Gives the scene its pointer back to the view, so that the end of the test can show it being
    // cleared when the UI deletes the display.
    scene.SetView(view);

    // Every "SceneView" is the game's now; only the world display renders
    // in the deferred-lighting mode (5).
    std::unique_ptr<Widget> made(ui->CreateWidget("SceneView", nullptr));
    auto* preview = dynamic_cast<Morvane::MVSceneView*>(made.get());
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->IsWorldDisplay());
    for (int mode : {0, 2, 3, 5}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(display->CanRender(mode));
        EXPECT_EQ(preview->CanRender(mode), mode != 5);
        // Goes through the view this time: its own CanRender passes the mode it holds to the
        // widget, so mode 5 is refused here just as in the direct question above.
        preview->GetView()->SetRenderMode(mode);
        EXPECT_EQ(preview->GetView()->CanRender(), mode != 5) << "the view asks its widget";
    }
    made.reset();

    Wrap();
    // Kept for the identity check: GetDisplayWorld must hand out the display's one script object,
    // not a new wrapper for each call.
    PyDict_SetItemString(globals, "wd", display->GetPyUIObject());
    EXPECT_EQ(Eval("gui.IsWorldDisplayed(), gui.GetDisplayWorld() is wd"), "(True, True)");
    EXPECT_EQ(Eval("gui.DisplayWorld(0), gui.IsWorldDisplayed()"), "(None, False)");
    EXPECT_EQ(engine->GetView(), nullptr) << "a hidden display is not rendered";
    // The argument works as a flag, so 7 shows the display just as 1 would, and the root window
    // gets the same view back.
    EXPECT_EQ(Eval("gui.DisplayWorld(7), gui.IsWorldDisplayed()"), "(None, True)");
    EXPECT_EQ(engine->GetView(), view);
    // The names must match exactly, and an unknown one leaves the mode as it was. The order of the
    // rows makes this visible: "Normal " and "normal" follow a 2 and would give 0 if they were
    // taken for "Normal", while "Complexity" follows a 0 and must keep it.
    const struct {
        const char* name;
        int mode;
    } modes[] = {{"Overdraw", 2}, {"Normal ", 2}, {"normal", 2}, {"Normal", 0}, {"Complexity", 0}, {"Overdraw", 2}};
    for (const auto& row : modes) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Eval(std::string("gui.SetRenderMode('") + row.name + "')"), "None");
        EXPECT_EQ(view->GetRenderMode(), row.mode);
    }

    // The overhead manager works over the world display; its wrapper is a
    // native object of its own name, a fresh one each time.
    ASSERT_NE(manager->GetOverheadManager(), nullptr);
    EXPECT_EQ(manager->GetOverheadManager()->GetView(), display);
    // Both wrappers in the "is" comparison are alive at the same time, so False really means two
    // objects and not one address used twice.
    EXPECT_EQ(Eval("type(gui.GetOverheadManager()).__name__, gui.GetOverheadManager().IsVisible(), "
                   "gui.GetOverheadManager() is gui.GetOverheadManager()"),
              "('PyCPPObject', True, False)");

    // The globals let go of the display's script object before UnInit deletes the widget behind
    // it.
    PyDict_DelItemString(globals, "wd");
    ui->UnInit();
    EXPECT_EQ(manager->GetWorldDisplay(), nullptr);
    EXPECT_EQ(scene.GetView(), nullptr);
    EXPECT_EQ(Eval("gui.IsWorldDisplayed(), gui.GetDisplayWorld(), gui.DisplayWorld(1), gui.SetRenderMode('Normal')"),
              "(False, None, None, None)");
}

TEST_F(GameUIManagerTest, TheRadarPackIsFoundThroughItsResolver)
{
    Wrap();
    {
        // Builds a pack with one entry. WriteEntry stores the six bytes and fills in the entry,
        // the entry then goes into the table, and only after that can WriteIndex write the table
        // out. The inner block ends with the pack closed, before the resolver opens the same file.
        assPackEntryTable table;
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open("radar.glm", table), 0);
        stoPackEntry entry;
        ASSERT_EQ(pack.WriteEntry("map_12.dds", "texels", 6, entry), 0);
        entry.originalSize = 6;
        table.Append(entry.name, entry);
        ASSERT_EQ(pack.WriteIndex(table), 0);
        pack.Close();
    }
    assManager* manager_ = assManager::GetInstance();
    ASSERT_NE(manager_, nullptr);
    // Without an application configuration the folder is empty: the name is the path.
    EXPECT_EQ(Eval("gui.RadarFileExists('map_12.dds')"), "False") << "no resolver yet";
    EXPECT_EQ(Eval("gui.SetupRadarTextureResolver('radar.glm')"), "True");
    ASSERT_NE(manager->GetRadarResolver(), nullptr);
    // The entry was stored as "map_12.dds", so the look-up in the pack ignores case.
    EXPECT_EQ(Eval("gui.RadarFileExists('MAP_12.dds')"), "True");

    // A name never interned is not interned by asking.
    const char kNever[] = "never_seen_radar_7781.dds";
    // Checked before and after the question. Asking about arbitrary names must not make the shared
    // name table grow.
    EXPECT_FALSE(assGetNameTable().GetId(kNever).IsValid());
    EXPECT_EQ(Eval(std::string("gui.RadarFileExists('") + kNever + "')"), "False");
    EXPECT_FALSE(assGetNameTable().GetId(kNever).IsValid());

    // An empty name drops the resolver; a missing file or a folder makes none.
    EXPECT_EQ(Eval("gui.SetupRadarTextureResolver('')"), "False");
    EXPECT_EQ(manager->GetRadarResolver(), nullptr);
    EXPECT_EQ(Eval("gui.RadarFileExists('map_12.dds')"), "False");
    // A folder exists under a plausible pack name, so finding that the name exists is not enough
    // to make a resolver.
    ASSERT_EQ(mkdir("folder.glm", 0755), 0);
    for (const char* name : {"missing.glm", "folder.glm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Eval(std::string("gui.SetupRadarTextureResolver('") + name + "')"), "False");
        EXPECT_EQ(manager->GetRadarResolver(), nullptr);
    }
    // Names holding a folder are refused, however the file lies.
    ASSERT_EQ(mkdir("sub", 0755), 0);
    // The pack is moved so that the first two names do lead to a real file. Their refusal is then
    // due to the separator in the name, not to a missing file, and each refusal leaves exactly one
    // report.
    ASSERT_EQ(std::rename("radar.glm", "sub/radar.glm"), 0);
    for (const char* name : {"sub/radar.glm", "sub\\\\radar.glm", "../radar.glm"}) {
        SCOPED_TRACE(name);
        mvtest::GameReports reports;
        EXPECT_EQ(Eval(std::string("gui.SetupRadarTextureResolver('") + name + "')"), "False");
        EXPECT_EQ(manager->GetRadarResolver(), nullptr);
        EXPECT_EQ(reports.list.size(), 1u);
    }
    // rfind with position 0 matches only at the start of the text, so this fixes the error type
    // and the opening word and leaves the rest of each message free.
    for (const char* call : {"gui.SetupRadarTextureResolver(None)", "gui.RadarFileExists(3)", "gui.InitRadarMask(None)"})
        EXPECT_EQ(Eval(call).rfind("raised RuntimeError: Radar ", 0), 0u) << call;

    // A resolver left at the end is taken out of the asset manager with the manager.
    ASSERT_EQ(std::rename("sub/radar.glm", "radar.glm"), 0);
    EXPECT_EQ(Eval("gui.SetupRadarTextureResolver('radar.glm')"), "True");
    // "gui" is still in the globals, so the next call reaches a wrapper without a manager and must
    // raise instead of using the deleted object. TearDown's own reset then finds nothing left to
    // do.
    manager.reset();
    EXPECT_EQ(Eval("gui.RadarFileExists('map_12.dds')").rfind("raised RuntimeError", 0), 0u)
        << "the wrapper outlived its manager";
}

TEST_F(GameUIManagerTest, ARadarMaskThatCannotBeLoadedIsReported)
{
    Wrap();
    mvtest::ReportCapture engine;
    // The failure shows twice, as an exception for the script and as an engine report, and no
    // half-made texture stays behind in the manager.
    EXPECT_EQ(Eval("gui.InitRadarMask('no_such_mask.dds')"), "raised RuntimeError: failed to init radar mask texture");
    EXPECT_TRUE(engine.Saw("Failed to init radar mask texture"));
    EXPECT_EQ(manager->GetRadarMaskTexture(), nullptr);
    // The tree's mouse mask is a texture like any other.
    EXPECT_EQ(Eval("gui.InitRadarMask('ui_mouse_mask.dds')"), "None");
    ASSERT_NE(manager->GetRadarMaskTexture(), nullptr);
}

// The radar transform for a 1280 x 960 screen, a 256 x 128 mask and a
// radar at (100, 200), worked out by hand: u' = 0.5 W/w u + (W/2 - x)/w + 0.5,
// v' = -0.5 H/h v + (H/2 - y)/h + 0.5; and a 64 x 64 screen and mask at (0, 0).
TEST(RadarMaskTransform, MapsTheWidgetOntoTheMaskAroundTheRadar)
{
    // W and H are the screen, w and h the mask. For the first row, element 0 is 0.5 * 1280 / 256 =
    // 2.5 and element 5 is -0.5 * 960 / 128 = -3.75. The offsets stand in elements 12 and 13: (640
    // - 100) / 256 + 0.5 = 2.609375 and (480 - 200) / 128 + 0.5 = 2.6875.
    const struct {
        float x, y, W, H, w, h;
        float expected[16];
    } rows[] = {
        {100, 200, 1280, 960, 256, 128, {2.5f, 0, 0, 0, 0, -3.75f, 0, 0, 0, 0, 1, 0, 2.609375f, 2.6875f, 0, 1}},
        {0, 0, 64, 64, 64, 64, {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 1.0f, 1.0f, 0, 1}},
    };
    for (const auto& row : rows) {
        float m[16];
        Morvane::RadarMaskTransform(row.x, row.y, row.W, row.H, row.w, row.h, m);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(m[i], row.expected[i]) << "element " << i << " for W " << row.W;
    }
}

// An effect instance keeping the texture and matrix it was given.
class RadarEffect : public gfxUIEffectInstance {
public:
    // With false, the effect denies having parameters and refuses each one it is given, like an
    // effect not written for the radar.
    explicit RadarEffect(bool hasParameters) : m_hasParameters(hasParameters) {}
    const void* GetDeviceEffect() const override { return this; }
    effTextureImpl* GetTexture(const char*) const override { return texture; }
    bool HasParameter(const char*) const override { return m_hasParameters; }
    // Takes one parameter name only and answers -1 for others, so a wrong name in the manager
    // shows up as a failed set-up, not as a value nobody reads.
    int SetTexture(const char* parameter, effTextureImpl* t) override
    {
        if (!m_hasParameters || std::string(parameter) != "UIRadarMaskTexture")
            return -1;
        texture = t;
        return 0;
    }
    int SetVector(const char*, const float*) override { return -1; }
    // Copies the sixteen floats, because the caller's array need not outlive the call.
    int SetMatrix(const char* parameter, const float value[16]) override
    {
        if (!m_hasParameters || std::string(parameter) != "RadarUVXForm")
            return -1;
        matrix.assign(value, value + 16);
        return 0;
    }
    // The copy starts without texture or matrix and is marked, so the test can tell a widget's own
    // instance from the shared one and see which of them was written to.
    gfxUIEffectInstance* Copy() const override
    {
        auto* copy = new RadarEffect(m_hasParameters);
        copy->copied = true;
        return copy;
    }
    // Equality is identity here, so a copy never counts as equal to the instance it came from.
    bool Equals(const gfxUIEffectInstance& other) const override { return &other == this; }
    int Begin() override { return 0; }
    int ApplyParameters() override { return 0; }
    void End() override {}

    effTextureImpl* texture = nullptr;
    std::vector<float> matrix;
    bool copied = false;

private:
    bool m_hasParameters;
};

TEST_F(GameUIManagerTest, TheRadarMaskGoesOntoTheRadarWidgetsOwnEffect)
{
    Wrap();
    mvtest::ReportCapture engine;
    mvtest::GameReports reports;
    Widget radar(utlPoint(64, 64), true), plain(utlPoint(64, 64), true);
    // Holding the first effect here keeps it alive after the radar has been given its own copy, so
    // that it can be inspected for changes.
    const gfxUIEffect shared(new RadarEffect(true));
    radar.SetEffect(shared);
    const std::string warning = "3 Morvane::GameUIManager::SetupRadarMaskWidget: ";

    // No mask is loaded for either call, yet the null widget is reported as a bad widget: the
    // widget is checked before the mask.
    EXPECT_FALSE(manager->SetupRadarMaskWidget(nullptr, 1, 2));
    EXPECT_FALSE(manager->SetupRadarMaskWidget(&radar, 1, 2));
    // Take also empties the list, so each later check sees only the reports made since the one
    // before it.
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{
                                  warning + "Bad pWidget passed into SetupRadarMaskWidget",
                                  warning + "Initialize m_pRadarMaskTexture before calling SetupRadarMaskWidget"}));

    ASSERT_EQ(Eval("gui.InitRadarMask('ui_mouse_mask.dds')"), "None");
    effTextureImpl* mask = manager->GetRadarMaskTexture()->Get();
    ASSERT_TRUE(manager->SetupRadarMaskWidget(&radar, 300, 200));
    EXPECT_TRUE(reports.Take().empty());
    auto* own = dynamic_cast<RadarEffect*>(radar.GetEffect().Get());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->copied) << "the radar's parameters reached the shared effect";
    EXPECT_EQ(static_cast<RadarEffect*>(shared.Get())->texture, nullptr);
    EXPECT_EQ(own->texture, mask);
    // The transform's numbers are tested on their own above. What counts here is what the manager
    // feeds it: the given position, the UI's screen size and the size of the mask texture itself.
    const utlPoint screen = ui->GetScreenSize();
    float expected[16];
    Morvane::RadarMaskTransform(300, 200, float(screen.x), float(screen.y), float(mask->GetWidth()),
                                float(mask->GetHeight()), expected);
    EXPECT_EQ(own->matrix, std::vector<float>(expected, expected + 16));

    // An effect without the parameters, and a widget without an effect.
    plain.SetEffect(gfxUIEffect(new RadarEffect(false)));
    // The effect refuses the texture, and the widget further down has no effect at all; both end
    // in the same warning, hence the expected list of two equal lines.
    EXPECT_FALSE(manager->SetupRadarMaskWidget(&plain, 0, 0));
    Widget bare(utlPoint(8, 8), true);
    EXPECT_FALSE(manager->SetupRadarMaskWidget(&bare, 0, 0));
    EXPECT_EQ(reports.Take(), (std::vector<std::string>(
                                  2, warning + "Failed to set texture in effect on widget in SetupRadarMaskWidget")));

    // From the scripts: the widget must be a widget's object, the position two integers.
    EXPECT_EQ(Eval("gui.SetupRadarMaskWidget(5, (1, 2))"), "raised TypeError: Object is not a PyUIObject!");
    // A position that is not a pair already fails in the argument parsing, whose message names the
    // function, before the 5 is looked at as a widget.
    EXPECT_NE(Eval("gui.SetupRadarMaskWidget(5, 1)").find("SetupRadarMaskWidget()"), std::string::npos);
    // The managers' objects name no widget.
    PyObject* managers[] = {ui->GetScriptObject(), ui->GetAnimManager()->GetPyObject()};
    // These objects pass the type check that refused the 5, but no widget stands behind them. The
    // call therefore raises nothing and ends in the null widget warning.
    for (PyObject* object : managers) {
        PyDict_SetItemString(globals, "manager", object);
        Py_DECREF(object);
        EXPECT_EQ(Eval("gui.SetupRadarMaskWidget(manager, (1, 2))"), "None");
        EXPECT_EQ(reports.Take(), std::vector<std::string>{warning + "Bad pWidget passed into SetupRadarMaskWidget"});
        PyDict_DelItemString(globals, "manager");  // the globals outlive the managers until a collection
    }
}

}  // namespace
