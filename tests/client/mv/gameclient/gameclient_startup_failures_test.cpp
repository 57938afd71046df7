// The game client's start-up seen from inside and from its failures: the
// steps that fail and what start-up leaves for the shutdown to free, the
// hardware and texture-memory questions, the effect preloading and the UI
// load on the splash, the failure stand-ins of a real failed load, the purge
// age, the UI text look-up, and "Run" ending on a failed render. A manual
// millisecond clock, scripted message-box answers, every report captured.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/musicmanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/mvmain/splashscreen.h"
#include "client/mv/ui/base/uimanager.h"
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/memstatus.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/sysparams.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include "support/asset_test_support.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include "gameclient_fixture.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Morvane::GameClient;

constexpr uint32_t kEffectTag = assFourCC('E', 'F', 'C', 'T');

using mvtest::kLoginCfg;
using mvtest::kMorvaneCfg;
using mvtest::kWindowedCfg;
using mvtest::Read;
using mvtest::SourceRoot;
using mvtest::Write;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Start-up seen from inside: the effects' enumeration (the effect preloading
// step) offers the test's effect ids and runs the test's hook; every block
// asked of it is recorded with the splash's progress at that moment, and it
// makes none, so the client's own resolvers answer.
class StartUpProbe : public assResolver {
public:
    struct Ask {
        std::string name;
        float progress;  // -2 without a splash
    };
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface*, assContextBase*, int) override
    {
        Morvane::SplashScreen* splash = Morvane::SplashScreen::GetSingletonPtr();
        const float progress = splash ? splash->GetProgress() : -2.0f;
        std::lock_guard<std::mutex> guard(lock);
        asked.push_back({Lower(id.GetNameText()), progress});
        return nullptr;
    }
    int Enumerate(assPolicy*, uint32_t typeTag, std::vector<assId>& out) override
    {
        if (typeTag != kEffectTag)
            return 0;
        ++effectEnumerations;
        for (const std::string& name : effects)
            out.push_back(assId(name.c_str()));
        if (onEffects)
            onEffects();
        return 0;
    }
    // The progress at each ask for `name`, in order.
    std::vector<float> ProgressAt(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<float> out;
        for (const Ask& a : asked)
            if (a.name == name)
                out.push_back(a.progress);
        return out;
    }

    std::vector<std::string> effects;
    std::function<void()> onEffects;
    int effectEnumerations = 0;
    std::mutex lock;
    std::vector<Ask> asked;
};

// A client whose frames end the loop after a while, so that a loop that
// never fails cannot hang the test.
class BoundedClient : public GameClient {
public:
    BoundedClient() : GameClient(nullptr) {}
    int Update() override
    {
        if (++frames == 200)
            PostMessageA(GetMainWindow(), WM_CLOSE, 0, 0);
        return GameClient::Update();
    }
    int frames = 0;
};

// A drawing window whose draw fails: the frame's render fails with it.
class FailingWindow : public gfxUIWindow {
public:
    int Render(int, int) override
    {
        ++renders;
        return -1;
    }
    int renders = 0;
};

// Answers "break" to the fatal reports, which otherwise end the process.
class BreakOnFatal : public corErrorHandler {
public:
    BreakOnFatal() { Install(); }
    ~BreakOnFatal() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char*) override
    {
        return level >= corLevelAssertionFailed ? corAnswerBreak : corAnswerContinue;
    }
};

std::atomic<int64_t> g_assetSeconds{0};
int64_t AssetClock() { return g_assetSeconds.load(); }

class StartUpTest : public mvtest::GameClientFixture {
protected:
    struct Box {
        std::string text, caption;
        UINT type;
    };
    int OnMessageBox(const MessageBoxRequest& box) override
    {
        boxes.push_back({box.text ? box.text : "", box.caption ? box.caption : "", box.type});
        return answer ? answer : box.defaultAnswer;
    }

    void TearDown() override
    {
        if (app) {
            app->GetLumarc().GetAssetManager().RemoveResolver(&probe);
            app->Shutdown();
            app.reset();
        }
        assSetClock(nullptr);
        mvcompat::SetPhysicalMemoryBytes(0);
        GameClientFixture::TearDown();
    }
    // The configuration files, and the UI's mouse mask and definition file
    // that start-up loads through the search paths.
    void WriteConfigs(const char* clientCfg)
    {
        Write("morvane.cfg", kMorvaneCfg);
        Write("login.cfg", kLoginCfg);
        if (clientCfg)
            Write("client.cfg", clientCfg);
        mvtest::CopyClientUiData();
    }
    // A client over the probe, not started yet.
    void Make(const char* clientCfg = kWindowedCfg, std::unique_ptr<GameClient> made = nullptr)
    {
        WriteConfigs(clientCfg);
        app = made ? std::move(made) : std::make_unique<GameClient>(nullptr);
        app->GetLumarc().GetAssetManager().AddResolver(&probe);
    }
    int Start(const char* clientCfg = kWindowedCfg)
    {
        Make(clientCfg);
        return app->Initialize();
    }
    // Shuts down and forgets the client; answers Shutdown's result.
    int ShutdownClient()
    {
        app->GetLumarc().GetAssetManager().RemoveResolver(&probe);
        const int result = app->Shutdown();
        app.reset();
        return result;
    }

    int answer = 0;  // 0: each box's default answer
    std::vector<Box> boxes;
    StartUpProbe probe;
    std::unique_ptr<GameClient> app;
};

// --- failing steps ------------------------------------------------------------

// The engine window cannot be made (its class is taken): an engine report
// from the client's source at its line, -1, and nothing past the window.
TEST_F(StartUpTest, AWindowThatCannotBeMadeIsReportedByTheEngineAtItsLine)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = LumarcApp::kWindowClass;
    ASSERT_NE(RegisterClassExA(&wc), 0);
    const int started = Start();
    UnregisterClassA(LumarcApp::kWindowClass, nullptr);
    EXPECT_EQ(started, -1);
    const mvtest::ReportCapture::Report* r = engine.Find("CreateEngineWindow failed");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->line, 606);
    EXPECT_EQ(r->level, corLevelError);
    EXPECT_EQ(std::filesystem::path(r->file).filename().string(), "gameclient") << r->file;
    EXPECT_EQ(app->GetMainWindow(), nullptr);
    EXPECT_EQ(Morvane::SplashScreen::GetSingletonPtr(), nullptr) << "the splash comes after the window";
    EXPECT_EQ(ShutdownClient(), 0);
}

// The game UI manager cannot start: the UI manager it takes its cursors from
// is taken down after the effects are preloaded. The step reports at line
// 970, start-up answers -1 before the music and region managers exist, and
// the shutdown frees what was made, the failed manager too (LeakSanitizer).
TEST_F(StartUpTest, AGameUIManagerThatCannotStartFailsStartUp)
{
    Make();
    probe.onEffects = [] {
        if (UIManager* ui = UIManager::GetInstance())
            ui->UnInit();
    };
    EXPECT_EQ(app->Initialize(), -1);
    EXPECT_EQ(probe.effectEnumerations, 1);
    const mvtest::GameReport* r = client.At(970);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message, "Unable to initialize game UI manager");
    EXPECT_EQ(r->level, Morvane::LEVEL_ERROR);
    EXPECT_EQ(r->function, "Morvane::GameClient::Initialize");
    EXPECT_EQ(r->file, "src/client/mv/gameclient/gameclient");
    EXPECT_NE(app->GetAuthManager(), nullptr) << "the login client comes before it";
    EXPECT_EQ(Morvane::MusicManager::Get(), nullptr);
    EXPECT_EQ(Morvane::RegionManagerClient::Get(), nullptr);
    EXPECT_EQ(Morvane::EntityManager::Get(), nullptr);
    EXPECT_EQ(ShutdownClient(), 0);
    EXPECT_EQ(Morvane::GameUIManager::Get(), nullptr);
    EXPECT_EQ(UIManager::GetInstance(), nullptr);
    EXPECT_EQ(Morvane::SplashScreen::GetSingletonPtr(), nullptr);
}

// A machine below the minimum (449 MB of memory) is asked about with string
// 117; No stops the splash and ends start-up before the UI exists, Yes goes
// on.
TEST_F(StartUpTest, BelowTheMinimumTheUserIsAskedAndNoEndsStartUp)
{
    const char kQuestion[] =
        "This machine does not meet the minimum hardware specifications and Morvane may not run.  Look at "
        "morvane.log for more details.\n\nDo you wish to continue anyway?";
    mvcompat::SetPhysicalMemoryBytes(449ull << 20);
    answer = IDNO;
    EXPECT_EQ(Start(), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kQuestion);
    EXPECT_EQ(boxes[0].caption, "Morvane");
    EXPECT_EQ(boxes[0].type & 0xFu, UINT(MB_YESNO));
    EXPECT_NE(boxes[0].type & MB_ICONWARNING, 0u);
    EXPECT_NE(boxes[0].type & MB_TOPMOST, 0u);
    EXPECT_EQ(Morvane::SplashScreen::GetSingletonPtr(), nullptr) << "No stops the splash";
    EXPECT_EQ(UIManager::GetInstance(), nullptr);
    EXPECT_EQ(app->GetWorld(), nullptr);
    EXPECT_EQ(ShutdownClient(), 0);

    ASSERT_TRUE(mvtest::EnterFreshFolder());
    boxes.clear();
    answer = IDYES;
    EXPECT_EQ(Start(), 0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, kQuestion);
    EXPECT_NE(app->GetWorld(), nullptr);
}

// The texture-memory rule, seen once the effects are preloaded and at the
// end of start-up: "LOW" (any case) on 512 MB asks nothing and keeps the
// key, and option 7 is on; "high" there is told with string 119 and stored
// "Low"; with 2 GB the rule does nothing. Only the custom preset leaves
// option 7 as the rule set it: the others write their own option 7 after
// the rule, and later the options apply the stored texture quality, which
// turns it on again for "Low".
TEST_F(StartUpTest, TheTextureMemoryRuleAtStartUp)
{
    const char kTold[] = "You must have a minimum of 1GB of system RAM and 256MB of video RAM to run with HIGH quality "
                         "textures.  Setting texture quality to LOW.";
    const struct {
        const char* mode;
        const char* textures;
        uint64_t megabytes;
        bool told;
        const char* stored;
        bool option7AfterTheRule, option7AtTheEnd;
    } rows[] = {
        {"Custom", "LOW", 512, false, "LOW", true, true},
        {"Custom", "high", 512, true, "Low", true, true},
        {"Custom", "LOW", 2048, false, "LOW", false, true},
        {"Custom", "high", 2048, false, "high", false, false},
        {"Normal", "LOW", 512, false, "LOW", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + ", " + row.textures + " on " + std::to_string(row.megabytes) + " MB");
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        boxes.clear();
        mvcompat::SetPhysicalMemoryBytes(row.megabytes << 20);
        const std::string cfg = std::string(kWindowedCfg) + "[Graphics]\nMode = " + row.mode +
                                "\nTextureQuality = " + row.textures + "\n";
        Make(cfg.c_str());
        int afterTheRule = -1;
        probe.onEffects = [&] { afterTheRule = app->GetVisualQuality()->GetFeature(7) ? 1 : 0; };
        ASSERT_EQ(app->Initialize(), 0);
        Morvane::VisualQuality* quality = app->GetVisualQuality();
        ASSERT_NE(quality, nullptr);
        EXPECT_EQ(quality->GetSystemMemoryMB(), uint32_t(row.megabytes));
        EXPECT_EQ(afterTheRule, row.option7AfterTheRule ? 1 : 0);
        EXPECT_EQ(quality->GetFeature(7), row.option7AtTheEnd);
        EXPECT_EQ(app->GetUserConfig()->GetItemAsString("Graphics", "TextureQuality", ""), row.stored);
        if (row.told) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, kTold);
            EXPECT_EQ(boxes[0].caption, "Morvane");
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(ShutdownClient(), 0);
    }
}

// --- start-up from inside ---------------------------------------------------------

// Start-up registers the failure stand-ins and the package extension: a
// failed load stands in with the empty object of its kind and a warning at
// the callback's line, where a client not started has neither.
TEST_F(StartUpTest, AFailedLoadStandsInAndPackagesAreTheirOwnKind)
{
    Make();
    assManager& assets = app->GetLumarc().GetAssetManager();
    uint32_t tag = 0;
    EXPECT_NE(assets.GetStringPolicy().GetType(assId("maps/town.pkg"), &tag), 0) << "before start-up";
    {
        assHandle<assBaseGeneric> generic;
        generic.Bind(assId("before/missing.bin"));
        EXPECT_EQ(generic.Lock(), nullptr);
        generic.Release();
    }
    EXPECT_EQ(client.list.size(), 0u);

    ASSERT_EQ(app->Initialize(), 0);
    tag = 0;
    EXPECT_EQ(assets.GetStringPolicy().GetType(assId("maps/town.pkg"), &tag), 0);
    EXPECT_EQ(tag, assFourCC('F', 'P', 'K', 'G'));
    EXPECT_EQ(assets.GetStringPolicy().GetType(assId("MAPS/TOWN.PKG"), &tag), 0);
    EXPECT_EQ(tag, assFourCC('F', 'P', 'K', 'G'));

    const struct {
        const char* name;
        int line;
        const char* function;
    } loads[] = {
        {"nowhere/missing.bin", 44, "Morvane::LumarcFailureCallbacks::AssGenericFailureCallback"},
        {"nowhere/missing.amk", 90, "Morvane::LumarcFailureCallbacks::AnimMarkersFailureCallback"},
    };
    client.list.clear();
    {
        assHandle<assBaseGeneric> generic;
        ASSERT_GE(generic.Bind(assId(loads[0].name)), 0);
        assBaseGeneric* standIn = generic.Lock();
        ASSERT_NE(standIn, nullptr);
        EXPECT_EQ(standIn->GetLength(), 0);
        generic.Release();
    }
    {
        assHandle<Morvane::AnimationMarkersMaster> markers;
        ASSERT_GE(markers.Bind(assId(loads[1].name)), 0);
        Morvane::AnimationMarkersMaster* standIn = markers.Lock();
        ASSERT_NE(standIn, nullptr);
        EXPECT_TRUE(standIn->GetMarkers().empty());
        markers.Release();
    }
    ASSERT_EQ(client.list.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(loads[i].name);
        EXPECT_EQ(client.list[i].message, std::string("Failed to load asset: ") + loads[i].name);
        EXPECT_EQ(client.list[i].line, loads[i].line);
        EXPECT_EQ(client.list[i].level, Morvane::LEVEL_WARNING);
        EXPECT_EQ(client.list[i].function, loads[i].function);
    }
}

// The effect assets are loaded in the enumeration's order, with the splash
// at i / n as the i-th of n ids comes up; a repeated id only moves the bar.
// A load asks first for the effect's compiled form for the highest shader
// profile ("<name>sp_3.fxc").
TEST_F(StartUpTest, EffectsArePreloadedInOrderWithTheirProgress)
{
    Make();
    probe.effects = {"probe_a.fx", "probe_b.fx", "probe_a.fx", "probe_c.fx"};
    ASSERT_EQ(app->Initialize(), 0);
    ASSERT_EQ(probe.effectEnumerations, 1);
    EXPECT_EQ(probe.ProgressAt("probe_asp_3.fxc"), std::vector<float>{0.0f}) << "asked for once";
    EXPECT_EQ(probe.ProgressAt("probe_bsp_3.fxc"), std::vector<float>{0.25f});
    EXPECT_EQ(probe.ProgressAt("probe_csp_3.fxc"), std::vector<float>{0.75f});
}

// The UI definition's load drives the splash: the definition file is asked
// for at progress 0 (the scripts before it leave the bar done, -1), and the
// textures it names once the file, the colours and the fonts are in: 3/7.
TEST_F(StartUpTest, TheUILoadMovesTheSplash)
{
    ASSERT_EQ(Start(), 0);
    const std::vector<float> file = probe.ProgressAt("morvane_ui_export.xml");
    ASSERT_FALSE(file.empty());
    EXPECT_FLOAT_EQ(file.back(), 0.0f);
    const std::vector<float> art = probe.ProgressAt("ui_frontend_art.dds");
    ASSERT_FALSE(art.empty());
    EXPECT_NEAR(art.front(), 3.0f / 7.0f, 1e-6f);
}

// The UI manager gets the full-screen size while start-up runs when the
// client is to go full screen, else the windowed size.
TEST_F(StartUpTest, TheUIManagerGetsTheScreenSizeItWillShowAt)
{
    for (const bool fullScreen : {true, false}) {
        SCOPED_TRACE(fullScreen ? "full screen" : "windowed");
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        const std::string cfg = std::string("[Client]\nFullscreen = ") + (fullScreen ? "true" : "false") +
                                "\nWindowedWidth = 640\nWindowedHeight = 480\nFullscreenWidth = 800\n"
                                "FullscreenHeight = 600\n";
        Make(cfg.c_str());
        utlPoint seen(0, 0);
        probe.onEffects = [&seen] {
            if (UIManager* ui = UIManager::GetInstance())
                seen = ui->GetScreenSize();
        };
        ASSERT_EQ(app->Initialize(), 0);
        EXPECT_EQ(seen.x, fullScreen ? 800 : 640);
        EXPECT_EQ(seen.y, fullScreen ? 600 : 480);
        EXPECT_EQ(ShutdownClient(), 0);
    }
}

// --- the frame, the hooks and shutdown -----------------------------------------

// The purge after a frame more than 15 s on removes what was released more
// than 300 s before: 301 s goes, 299 s stays.
TEST_F(StartUpTest, ThePurgeRemovesWhatWasReleasedMoreThan300SecondsBefore)
{
    asstest::Journal journal;
    asstest::BytesResolver memory(&journal);
    memory.files = {{"old.bin", "old"}, {"young.bin", "young"}};
    ASSERT_EQ(Start(), 0);
    assManager& assets = app->GetLumarc().GetAssetManager();
    assets.AddResolver(&memory);
    assSetClock(&AssetClock);
    const auto release = [&](const char* name, int64_t at) {
        assHandle<assBaseGeneric> handle;
        ASSERT_GE(handle.Bind(assId(name), nullptr, 1), 0);
        ASSERT_NE(handle.Lock(), nullptr);
        g_assetSeconds = at;
        handle.Release();
    };
    release("old.bin", 1000);
    release("young.bin", 1002);
    g_assetSeconds = 1301;
    ASSERT_TRUE(assets.HasBlock(assId("old.bin")));
    ASSERT_TRUE(assets.HasBlock(assId("young.bin")));
    now += 15001;
    app->Update();
    app->PostFrame();
    EXPECT_EQ(Morvane::GetLastPurgeTime(), 15001u);
    EXPECT_FALSE(assets.HasBlock(assId("old.bin"))) << "released 301 s before";
    EXPECT_TRUE(assets.HasBlock(assId("young.bin"))) << "released 299 s before";
    // The shutdown's flush then finds everything old, start-up's assets too.
    g_assetSeconds = int64_t(std::time(nullptr)) + 1000000;
    assets.RemoveResolver(&memory);
    EXPECT_EQ(ShutdownClient(), 0);
    assSetClock(nullptr);
}

// The UI's texts: the game UI manager's look-up for "uielement." plus the id;
// an empty text, or no game UI manager, answers -1.
TEST_F(StartUpTest, TheUITextLookUpAnswersMinusOneForNoText)
{
    ASSERT_EQ(Start(), 0);
    UIManager* ui = UIManager::GetInstance();
    ASSERT_NE(ui, nullptr);
    std::u16string text;
    EXPECT_EQ(ui->GetLocalizedText("FrontEndTitle", text), 0);
    EXPECT_EQ(text, u"Morvane");
    ASSERT_EQ(PyRun_SimpleString("import client.clientlanguagemanager as _l\n"
                                 "_l._TEXTS[('uielementlanguage', 'uielement.Blank')] = ''\n"),
              0);
    text = u"left over";
    EXPECT_EQ(ui->GetLocalizedText("Blank", text), -1);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(PyRun_SimpleString("del _l._TEXTS[('uielementlanguage', 'uielement.Blank')]\ndel _l\n"), 0);

    delete Morvane::GameUIManager::Get();
    ASSERT_EQ(Morvane::GameUIManager::Get(), nullptr);
    EXPECT_EQ(ui->GetLocalizedText("FrontEndTitle", text), -1);
}

// "Run" whose frame fails to render answers 0, with the window still alive;
// the shutdown after it destroys the window once the configurations are
// gone, and the destroy hook saves nothing (no use after free under
// AddressSanitizer).
TEST_F(StartUpTest, RunEndingOnAFailedRenderAnswersZeroAndShutdownSavesNothing)
{
    Make(kWindowedCfg, std::make_unique<BoundedClient>());
    ASSERT_EQ(app->Initialize(), 0);
    // A character configuration, which the destroy hook would save too.
    PyObject* items = Py_BuildValue("[(sss)(sss)]", "MappedCommands", "Jump", "Space", "Version", "Version", "3");
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(app->GetCharacterConfigs().SetDefaultFromScript(items));
    Py_DECREF(items);
    EXPECT_TRUE(app->GetCharacterConfigs().SetFromScript(Py_None));
    ASSERT_NE(app->GetCharacterConfigs().GetCurrent(), nullptr);

    FailingWindow failing;
    gfxUIWindow::SetParent(&failing, app->GetLumarc().GetRootWindow());
    PyObject* object = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(object, nullptr);
    PyObject* result = nullptr;
    {
        BreakOnFatal carryOn;
        result = PyObject_CallMethod(object, "Run", nullptr);
    }
    Py_DECREF(object);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(PyLong_AsLong(result), 0);
    Py_DECREF(result);
    EXPECT_GE(failing.renders, 1);
    EXPECT_LT(static_cast<BoundedClient*>(app.get())->frames, 200) << "the loop ended on the render";
    const mvtest::ReportCapture::Report* fatal = engine.Find("Serious error occured, LumarcApp cannot continue");
    ASSERT_NE(fatal, nullptr);
    EXPECT_EQ(fatal->level, corLevelFatal);
    gfxUIWindow::RemoveChild(app->GetLumarc().GetRootWindow(), &failing);

    HWND window = app->GetMainWindow();
    ASSERT_TRUE(IsWindow(window));
    Write("client.cfg", "untouched");
    EXPECT_EQ(ShutdownClient(), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(Read("client.cfg"), "untouched");
    EXPECT_EQ(Read("user.cfg"), "");
}

}  // namespace
