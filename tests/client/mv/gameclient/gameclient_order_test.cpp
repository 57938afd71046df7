// The order of the game client's start-up, frame and shutdown steps, seen
// from a client that notes, after each step, which of the managers and
// hooks the steps make exist; the splash screen's texts in start-up's
// order; window activation reaching the scripts.
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameauthclientmanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/musicmanager.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/noise.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/effectbuild.h"
#include "client/mv/mvmain/splashscreen.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/widgets/movie.h"
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/sysparams.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include "shared/mv/game/fake_body.h"
#include "support/built_effect_files.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include "gameclient_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Morvane::GameClient;

using mvtest::kLoginCfg;
using mvtest::kMorvaneCfg;
using mvtest::SourceRoot;
using mvtest::Write;

// Windowed, and with the engine log, so that every start-up step shows.
const char kClientCfg[] = "[Client]\nFullscreen = false\n[Logging]\nLumarcDebug = true\n";

// A game client that hands every finished step to the test.
class TracingClient : public GameClient {
public:
    using GameClient::Stage;
    using Trace = std::function<void(Stage stage, int step, int part)>;
    TracingClient() : GameClient(nullptr) {}
    Trace trace;

protected:
    void OnStepDone(Stage stage, int step, int part) override
    {
        if (trace)
            trace(stage, step, part);
    }
};

using Stage = TracingClient::Stage;

// What the steps make, each with a test of its presence, in the order the
// steps make them.
struct Thing {
    const char* name;
    std::function<bool(TracingClient&)> present;
};

std::vector<Thing> Things(const std::vector<int>& referencePermutation)
{
    return {
        {"wall clock", [](TracingClient& c) { return c.GetStartSeconds() != 0; }},
        {"noise tables",
         [referencePermutation](TracingClient&) {
             const int* p = Morvane::GetNoiseTables().permutation;
             return !std::equal(referencePermutation.begin(), referencePermutation.end(), p);
         }},
        {"visual quality", [](TracingClient& c) { return c.GetVisualQuality() != nullptr; }},
        {"configurations",
         [](TracingClient& c) { return c.GetAppConfig() && c.GetUserConfig() && c.GetLoginConfig(); }},
        {"error file", [](TracingClient& c) { return !c.GetEngineHandlers().empty(); }},
        {"engine log", [](TracingClient& c) { return !c.GetEngineLoggers().empty(); }},
        {"light creation policy", [](TracingClient& c) { return c.GetSettings().lightCreationPolicy != nullptr; }},
        {"drop shadow",
         [](TracingClient&) {
             BOOL on = FALSE;
             SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &on, 0);
             return on != FALSE;
         }},
        {"window", [](TracingClient& c) { return c.GetMainWindow() != nullptr; }},
        {"resolvers", [](TracingClient& c) { return c.GetPackResolver() != nullptr; }},
        {"option flags", [](TracingClient& c) { return c.GetSettings().optionFlag5 && c.GetSettings().optionFlag6; }},
        {"splash", [](TracingClient&) { return Morvane::SplashScreen::GetSingletonPtr() != nullptr; }},
        {"device", [](TracingClient& c) { return c.GetLumarc().GetDevice() != nullptr; }},
        {"first frame", [](TracingClient&) { return Morvane::IsFirstFrame(); }},
        {"movement", [](TracingClient&) { return Morvane::ClientMovementManager::Get() != nullptr; }},
        {"UI", [](TracingClient&) { return UIManager::GetInstance() != nullptr; }},
        {"animation", [](TracingClient& c) { return c.GetAnimationManager() != nullptr; }},
        {"audio", [](TracingClient&) { return Morvane::AudioManager::GetSingletonPtr() != nullptr; }},
        {"audio emitters", [](TracingClient&) { return Morvane::AudioEmitterManager::GetSingletonPtr() != nullptr; }},
        {"collision specifications", [](TracingClient&) { return Morvane::EntityBodyFactory::Get() != nullptr; }},
        {"world", [](TracingClient& c) { return c.GetWorld() != nullptr; }},
        {"walkable-surface cache", [](TracingClient&) { return Morvane::GetCollisionModelCache() != nullptr; }},
        {"scene", [](TracingClient& c) { return c.GetSceneManager() != nullptr; }},
        {"light modifiers", [](TracingClient& c) { return c.GetLightModifierManager() != nullptr; }},
        {"shadow-map scene getter",
         [](TracingClient& c) {
             return c.GetSceneManager() && Morvane::DeferredLightingPhase::RetrieveScene() == c.GetSceneManager();
         }},
        {"visual effects", [](TracingClient&) { return Morvane::VfxManager::Get() != nullptr; }},
        {"bone trackers", [](TracingClient&) { return Morvane::BoneTrackerManager::Get() != nullptr; }},
        {"game server", [](TracingClient& c) { return c.GetGameServerConnection() != nullptr; }},
        {"login client", [](TracingClient& c) { return c.GetAuthManager() != nullptr; }},
        {"weather", [](TracingClient&) { return Morvane::WeatherManager::Get() != nullptr; }},
        {"particles", [](TracingClient&) { return Morvane::ParticleSystemManager::GetInstance() != nullptr; }},
        {"special effects", [](TracingClient&) { return Morvane::SfxManager::GetSingletonPtr() != nullptr; }},
        {"projectiles", [](TracingClient&) { return Morvane::ProjectileManager::GetInstance() != nullptr; }},
        {"flight-time hook", [](TracingClient&) { return Morvane::SfxProjectileEvent::FlightTimeCallback != nullptr; }},
        {"game UI", [](TracingClient&) { return Morvane::GameUIManager::Get() != nullptr; }},
        {"music", [](TracingClient&) { return Morvane::MusicManager::Get() != nullptr; }},
        {"regions", [](TracingClient&) { return Morvane::RegionManagerClient::Get() != nullptr; }},
        {"scene view", [](TracingClient& c) { return c.GetSceneManager() && c.GetSceneManager()->GetView(); }},
        {"user controller", [](TracingClient& c) { return c.GetUserController() != nullptr; }},
        {"options", [](TracingClient&) { return Morvane::OptionsManager::Get() != nullptr; }},
        {"entities", [](TracingClient&) { return Morvane::EntityManager::Get() != nullptr; }},
        {"input-state router", [](TracingClient& c) { return c.GetInputStateRouter() != nullptr; }},
        {"movie player",
         [](TracingClient&) {
             auto* player = dynamic_cast<MovieComposite*>(Widget::FindByID("MoviePlayer"));
             UIManager* ui = UIManager::GetInstance();
             return player && ui && player->GetParent() == ui->GetRootWindow() && !player->IsVisible() &&
                    player->IsResizeToParent() && !player->GetMovie()->IsVisible();
         }},
        {"start time", [](TracingClient& c) { return c.GetStartTime() != 0; }},
        {"window shown", [](TracingClient& c) { return c.GetMainWindow() && IsWindowVisible(c.GetMainWindow()); }},
    };
}

// "step +thing" when a thing appears after a step, "step -thing" when it
// goes; a shutdown deletion is "7 -thing".
class PresenceLog {
public:
    PresenceLog(TracingClient& client, std::vector<Thing> things) : m_client(client), m_things(std::move(things))
    {
        Snapshot();
    }
    void Step(int step)
    {
        const std::vector<bool> before = m_present;
        Snapshot();
        for (size_t i = 0; i < m_things.size(); ++i)
            if (before[i] != m_present[i])
                entries.push_back(std::to_string(step) + (m_present[i] ? " +" : " -") + m_things[i].name);
    }
    std::vector<std::string> entries;

private:
    void Snapshot()
    {
        m_present.clear();
        for (const Thing& t : m_things)
            m_present.push_back(t.present(m_client));
    }
    TracingClient& m_client;
    std::vector<Thing> m_things;
    std::vector<bool> m_present;
};

// The splash screen's text whenever it changes, as seen after each step
// and while the effects are enumerated for their preloading.
class SplashTexts : public assResolver {
public:
    assBlock* CreateBlock(const assId&, assHandleMetaInterface*, assContextBase*, int) override { return nullptr; }
    int Enumerate(assPolicy*, uint32_t typeTag, std::vector<assId>&) override
    {
        if (typeTag == assFourCC('E', 'F', 'C', 'T'))
            Look();
        return 0;
    }
    void Look()
    {
        Morvane::SplashScreen* splash = Morvane::SplashScreen::GetSingletonPtr();
        if (!splash)
            return;
        const std::wstring text = splash->GetText();
        if (!text.empty() && (texts.empty() || texts.back() != text))
            texts.push_back(text);
    }
    std::vector<std::wstring> texts;
};

class GameClientOrderTest : public mvtest::GameClientFixture {
protected:
    void SetUp() override
    {
        GameClientFixture::SetUp();
        if (HasFatalFailure())
            return;
        WriteConfigs(kMorvaneCfg);
    }
    void TearDown() override
    {
        if (app) {
            app->trace = nullptr;
            app->Shutdown();
            app.reset();
        }
        GameClientFixture::TearDown();
    }
    // The configurations, the UI's mouse mask and its bundled definition
    // file, which start-up loads through the search paths.
    static void WriteConfigs(const char* morvane)
    {
        Write("morvane.cfg", morvane);
        Write("login.cfg", kLoginCfg);
        Write("client.cfg", kClientCfg);
        mvtest::CopyClientUiData();
    }
    void Start()
    {
        app = std::make_unique<TracingClient>();
        ASSERT_EQ(app->Initialize(), 0);
    }
    // The frame steps one Update runs: "3" for an every-call step, "11.7"
    // for an ordered one.
    std::vector<std::string> Frame(uint32_t milliseconds)
    {
        std::vector<std::string> steps;
        app->trace = [&steps](Stage stage, int step, int part) {
            EXPECT_EQ(stage, Stage::Frame);
            steps.push_back(part ? std::to_string(step) + "." + std::to_string(part) : std::to_string(step));
        };
        now += milliseconds;
        EXPECT_EQ(app->Update(), 0);
        app->trace = nullptr;
        return steps;
    }

    std::unique_ptr<TracingClient> app;
};

// --- start-up -------------------------------------------------------------

// Each step makes what it makes, in the steps' order: the noise tables are
// filled afresh right after the generator is seeded, the visual effects come
// beside the bone trackers after the light modifiers, and every manager
// present exists before the step that follows its own.
TEST_F(GameClientOrderTest, StartUpMakesEachManagerAndHookInItsStep)
{
    // Tables that start-up's own filling replaces.
    std::srand(7);
    Morvane::InitNoiseTables();
    const int* p = Morvane::GetNoiseTables().permutation;
    const std::vector<int> reference(p, p + Morvane::NoiseTables::kEntries);

    app = std::make_unique<TracingClient>();
    // A full frame clears the first-frame flag an earlier client may have left.
    now += 20;
    ASSERT_EQ(app->Update(), 0);
    PresenceLog log(*app, Things(reference));
    std::vector<int> steps;
    app->trace = [&](Stage stage, int step, int part) {
        EXPECT_EQ(stage, Stage::StartUp);
        EXPECT_EQ(part, 0);
        steps.push_back(step);
        log.Step(step);
    };
    ASSERT_EQ(app->Initialize(), 0);
    app->trace = nullptr;

    EXPECT_EQ(steps, (std::vector<int>{1,  2,  3,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 24, 25, 26,
                                       27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45}));
    const std::vector<std::string> expected = {
        "1 +wall clock",
        "3 +noise tables",
        "7 +visual quality",
        "7 +configurations",
        "9 +error file",
        "10 +engine log",
        "11 +light creation policy",
        "12 -drop shadow",
        "13 +window",
        "15 +resolvers",
        "17 +option flags",
        "18 +splash",
        "19 +device",
        "25 +first frame",
        "26 +movement",
        "27 +UI",
        "28 +animation",
        "29 +audio",
        "30 +audio emitters",
        "31 +collision specifications",
        "31 +world",
        "31 +walkable-surface cache",
        "31 +scene",
        "33 +light modifiers",
        "33 +shadow-map scene getter",
        "34 +visual effects",
        "34 +bone trackers",
        "35 +game server",
        "36 +login client",
        "36 +weather",
        "36 +particles",
        "36 +special effects",
        "36 +projectiles",
        "36 +game UI",
        "37 +music",
        "37 +regions",
        "37 +scene view",
        "38 +options",
        "39 +entities",
        "39 +input-state router",
        "41 +movie player",
        "42 +start time",
        "43 -splash",
        "44 +window shown",
        "45 +flight-time hook",
    };
    EXPECT_EQ(log.entries, expected);
    EXPECT_TRUE(app->GetGameServerConnection()->IsHelperThreadRunning());
}

// The splash screen names each stage as start-up reaches it.
TEST_F(GameClientOrderTest, TheSplashScreenShowsEachStageInTurn)
{
    app = std::make_unique<TracingClient>();
    SplashTexts splash;
    assManager& assets = app->GetLumarc().GetAssetManager();
    assets.AddResolver(&splash);
    app->trace = [&](Stage, int, int) { splash.Look(); };
    const int started = app->Initialize();
    app->trace = nullptr;
    assets.RemoveResolver(&splash);
    ASSERT_EQ(started, 0);
    const std::vector<std::wstring> expected = {
        L"Initializing Graphics...", L"Initializing UI ...",      L"Initializing Audio ...",
        L"Initializing Client ...",  L"Initializing Effects ...", L"Initializing Client ...",
        L"Initializing Scripts ...", L"Loading UI...",
    };
    EXPECT_EQ(splash.texts, expected);
}

// --- the frame -------------------------------------------------------------

// A short frame runs the six steps of every call; a full one runs them and
// then the ordered steps of every manager present, the global effect's time
// among them.
TEST_F(GameClientOrderTest, AFrameRunsItsStepsInOrder)
{
    // The engine's compiled effects, whose global effect has "gTime".
    gfxDevice::SetComponentMaker(nullptr);
    const std::string sources = std::filesystem::absolute(SourceRoot() + "data/effects").string();
    ASSERT_EQ(mvtest::BuildEffectFilesOnce(sources, "effects"), 0);
    WriteConfigs(("[Paths]\nEffects = \"" + sources + "\"\nCompiledEffects = \"effects|.fxc|.shc\"\nData = \"data\"\n")
                     .c_str());
    Start();
    ASSERT_NE(effGlobalEffect::Get(), nullptr);

    const std::vector<std::string> everyCall = {"3", "4", "5", "6", "7", "8"};
    EXPECT_EQ(Frame(6), everyCall);
    std::vector<std::string> full = everyCall;
    for (const char* step : {"11.1", "11.2", "11.4", "11.5", "11.7", "11.8", "11.9", "11.10", "11.11", "11.12",
                             "11.13", "11.14", "11.15", "11.17", "11.18", "11.19", "11.20"})
        full.push_back(step);
    EXPECT_EQ(Frame(20), full);

    // The time the effects read: 26 ms since start-up.
    effGlobalEffect* global = effGlobalEffect::Get();
    const D3DXHANDLE time = global->GetParameterHandle("gTime");
    ASSERT_NE(time, nullptr);
    float seconds = -1.0f;
    ASSERT_EQ(global->GetDeviceEffect()->GetEffect()->GetFloat(time, &seconds), D3D_OK);
    EXPECT_FLOAT_EQ(seconds, 0.026f);
    // The visual effects step with that time.
    ASSERT_NE(Morvane::VfxManager::Get(), nullptr);
    EXPECT_FLOAT_EQ(Morvane::VfxManager::Get()->GetLastTime(), seconds);
}

// Without its manager a step does not run, and the others keep their order.
TEST_F(GameClientOrderTest, AStepWithoutItsManagerIsSkipped)
{
    Start();
    const std::vector<std::string> all = {"3",     "4",     "5",     "6",     "7",     "8",     "11.1",
                                          "11.2",  "11.4",  "11.5",  "11.7",  "11.8",  "11.9",  "11.10",
                                          "11.11", "11.12", "11.13", "11.14", "11.15", "11.18", "11.19",
                                          "11.20"};
    ASSERT_EQ(Frame(20), all);
    const auto without = [&](std::initializer_list<const char*> gone) {
        std::vector<std::string> steps = all;
        for (const char* g : gone)
            steps.erase(std::find(steps.begin(), steps.end(), std::string(g)));
        return steps;
    };
    const struct {
        const char* manager;
        std::function<void()> remove;
        std::vector<std::string> steps;
    } cases[] = {
        {"game server", [&] { app->StopGameServerConnection(); }, without({"6"})},
        {"entities", [] { Morvane::EntityManager::Destroy(); }, without({"6", "7"})},
        {"music", [] { delete Morvane::MusicManager::Get(); }, without({"6", "7", "11.4"})},
        {"movement", [] { delete Morvane::ClientMovementManager::Get(); }, without({"6", "7", "11.4", "11.2"})},
        {"bone trackers",
         [&] {
             app->GetSceneManager()->RemoveListener(Morvane::BoneTrackerManager::Get());
             delete Morvane::BoneTrackerManager::Get();
         },
         without({"6", "7", "11.4", "11.2", "11.8"})},
        {"special effects",
         [&] {
             app->GetSceneManager()->RemoveListener(Morvane::SfxManager::GetSingletonPtr());
             delete Morvane::SfxManager::GetSingletonPtr();
         },
         without({"6", "7", "11.4", "11.2", "11.8", "11.11"})},
        {"projectiles",
         [&] {
             app->GetSceneManager()->RemoveListener(Morvane::ProjectileManager::GetInstance());
             delete Morvane::ProjectileManager::GetInstance();
         },
         without({"6", "7", "11.4", "11.2", "11.8", "11.11", "11.12"})},
        {"audio",
         [] {
             delete Morvane::AudioEmitterManager::GetSingletonPtr();
             delete Morvane::AudioManager::GetSingletonPtr();
         },
         without({"6", "7", "11.4", "11.2", "11.8", "11.11", "11.12", "11.15"})},
        {"weather", [] { delete Morvane::WeatherManager::Get(); },
         without({"6", "7", "11.4", "11.2", "11.8", "11.11", "11.12", "11.15", "11.9"})},
        {"particles", [] { delete Morvane::ParticleSystemManager::GetInstance(); },
         without({"6", "7", "11.4", "11.2", "11.8", "11.11", "11.12", "11.15", "11.9", "11.10"})},
        {"visual effects",
         [&] {
             app->GetSceneManager()->RemoveListener(Morvane::VfxManager::Get());
             delete Morvane::VfxManager::Get();
         },
         without({"6", "7", "11.4", "11.2", "11.8", "11.11", "11.12", "11.15", "11.9", "11.10", "11.18"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manager);
        c.remove();
        EXPECT_EQ(Frame(20), c.steps);
    }
}

// The user controller the scripts make for the avatar's body is stepped in
// the frame between the sight answers and the animations, and its action
// camera follows the body: with the options' distance of 4.5, pitch 0 and
// the body's heading 0, once the look-at point has risen to 1.62 above the
// feet (at 1 unit a second) the eye stands 1.62 + 4.5 x 0.02 + 0.2 above the
// feet and 4.5 behind them (+z). Deleted by the scripts, it is stepped no
// more and the camera stays where it was.
TEST_F(GameClientOrderTest, TheUserControllersCameraFollowsTheAvatarsBody)
{
    Start();
    const uint64_t player = 0x10001;
    mvtest::FakeBody body(player);
    body.SetPosition(matVector3(512.0f, 3.0f, 500.0f));
    Morvane::EntityManager* entities = Morvane::EntityManager::Get();
    ASSERT_NE(entities, nullptr);
    ASSERT_TRUE(entities->RegisterEntityBody(player, &body));
    const std::vector<std::string> without = Frame(20);
    EXPECT_EQ(std::find(without.begin(), without.end(), "11.6"), without.end()) << "no user controller yet";

    app->SetCurrentManifestationId(player);
    ASSERT_TRUE(app->CreateUserController(player));
    ASSERT_NE(app->GetUserController(), nullptr);
    EXPECT_EQ(app->GetUserController()->GetCurrentMode(), Morvane::UserController::eModeNormal);
    const std::vector<std::string> steps = Frame(20);
    const auto at = std::find(steps.begin(), steps.end(), "11.6");
    ASSERT_NE(at, steps.end());
    EXPECT_EQ(*(at - 1), "11.5");
    EXPECT_EQ(*(at + 1), "11.7");
    for (int i = 0; i < 100; ++i)
        Frame(20);
    gfxView* view = app->GetSceneManager()->GetView();
    ASSERT_NE(view, nullptr);
    // The user's own body falls where no ground holds it: the camera
    // follows it down.
    const matVector3 eye = view->GetCamera().GetPosition();
    const matVector3 feet = body.GetPosition();
    EXPECT_NEAR(eye.x - feet.x, 0.0f, 1e-3f);
    EXPECT_NEAR(eye.y - feet.y, 1.62f + 4.5f * 0.02f + 0.2f, 1e-3f);
    EXPECT_NEAR(eye.z - feet.z, 4.5f, 1e-3f);

    app->DestroyUserController();
    EXPECT_EQ(app->GetUserController(), nullptr);
    const std::vector<std::string> after = Frame(20);
    EXPECT_EQ(std::find(after.begin(), after.end(), "11.6"), after.end());
    EXPECT_EQ(view->GetCamera().GetPosition().z, eye.z);

    // The avatar's body gone from the entity manager under a controller:
    // the next frame frees the controller before it would step.
    ASSERT_TRUE(app->CreateUserController(player));
    ASSERT_TRUE(entities->UnregisterEntityBody(player));
    const std::vector<std::string> gone = Frame(20);
    EXPECT_EQ(app->GetUserController(), nullptr);
    EXPECT_EQ(std::find(gone.begin(), gone.end(), "11.6"), gone.end());
}

// A client that has not started has none of the managers: of the frame only
// the steps that need none run.
TEST_F(GameClientOrderTest, AFrameWithoutManagersRunsOnlyTheStepsThatNeedNone)
{
    app = std::make_unique<TracingClient>();
    ASSERT_EQ(UIManager::GetInstance(), nullptr);
    ASSERT_EQ(Morvane::EntityManager::Get(), nullptr);
    EXPECT_EQ(Frame(20), (std::vector<std::string>{"3", "11.19", "11.20"}));
    EXPECT_EQ(Frame(3), (std::vector<std::string>{"3"}));
    app.reset();
}

// --- shutdown --------------------------------------------------------------

// Shutdown takes everything down in its steps' order, deleting the managers
// one at a time in the order of step 7.
TEST_F(GameClientOrderTest, ShutdownTakesEachManagerDownInItsStep)
{
    Start();
    // The scripts made a user controller for the avatar.
    mvtest::FakeBody avatar(0x10002);
    ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(0x10002, &avatar));
    ASSERT_TRUE(app->CreateUserController(0x10002));
    std::vector<int> reference;  // the noise tables are not shutdown's
    PresenceLog log(*app, Things(reference));
    std::vector<int> steps;
    app->trace = [&](Stage stage, int step, int part) {
        EXPECT_EQ(stage, Stage::Shutdown);
        EXPECT_EQ(part, 0);
        if (steps.empty() || steps.back() != step)
            steps.push_back(step);
        log.Step(step);
    };
    EXPECT_EQ(app->Shutdown(), 0);
    app->trace = nullptr;
    app.reset();

    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
    const std::vector<std::string> expected = {
        "4 -user controller",
        "5 -UI",
        "5 -scene view",  // the world display's, which goes with the UI
        "5 -movie player",
        "7 -special effects",
        "7 -projectiles",
        "7 -flight-time hook",
        "7 -visual effects",
        "7 -game UI",
        "7 -particles",
        "7 -regions",
        "7 -music",
        "7 -weather",
        "7 -audio emitters",
        "7 -audio",
        "7 -animation",
        "7 -configurations",
        "7 -options",
        "7 -collision specifications",
        "7 -entities",
        "7 -bone trackers",
        "7 -light modifiers",
        "7 -scene",
        "7 -shadow-map scene getter",
        "7 -visual quality",
        "7 -world",
        "7 -login client",
        "7 -game server",
        "7 -movement",
        "7 -walkable-surface cache",
        "8 -resolvers",
        "9 -window",
        "9 -device",
        "9 -window shown",
        "10 -error file",
        "10 -engine log",
        "12 +drop shadow",
        "12 -input-state router",  // released between steps 10 and 12
    };
    EXPECT_EQ(log.entries, expected);
}

// --- window hooks ------------------------------------------------------------

// Activating the window gives the scripts' game UI (entity 12) the input,
// deactivating it takes the input away.
TEST_F(GameClientOrderTest, ActivationTellsTheScriptsTheInputWasObtainedOrLost)
{
    Start();
    client.Clear();
    ASSERT_EQ(PyRun_SimpleString("import client.entitymanager as m\nm._queue = []\n"), 0);
    SendMessageA(app->GetMainWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageA(app->GetMainWindow(), WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(PyRun_SimpleString("queued = repr(m._queue)\nm._queue = []\n"), 0);
    PyObject* queued = PyObject_GetAttrString(PyImport_AddModule("__main__"), "queued");
    ASSERT_NE(queued, nullptr);
    EXPECT_STREQ(PyUnicode_AsUTF8(queued), "[(12, 'InputObtained', (), 0), (12, 'InputLost', (), 0)]");
    Py_DECREF(queued);
    EXPECT_TRUE(client.list.empty());
}

}  // namespace
