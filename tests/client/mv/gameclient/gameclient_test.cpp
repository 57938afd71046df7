// The game client's start-up, frame, window hooks and shutdown on the
// headless window: a manual millisecond clock, the engine's sleeps recorded,
// a device whose global effect is a stand-in, every report and message box
// captured.
#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/musicmanager.h"
#include "ostrel2/math/matQuaternion.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/gameclient/assetpaths.h"
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/screenshotlogger.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "client/mv/terrain/tribblemanager.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/lumarcfailurecallbacks.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/lightassetmaster.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "lumarc/graphics/gfxBody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/effectbuild.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/richuitext.h"
#include "client/mv/ui/widgets/movie.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "compat/bink/bink.h"
#include "tools/moviegen/moviewriter.h"
#include "client/mv/ui/input/uicursor.h"
#include "compat/d3d9/refdevice.h"
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/sysparams.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/properties/proClass.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/core/errErrorHandlerLogger.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util_python/utilext_config.h"
#include "shared/mv/terrain/terrain_fixture.h"
#include "shared/mv/terrain/terrainpiece.h"

#include "shared/mv/util/log_capture.h"
#include "shared/mv/game/fake_body.h"
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/input/inputevents.h"
#include "support/built_effect_files.h"
#include "support/effects_fixture.h"
#include "support/asset_test_support.h"
#include "support/engine_effect_files.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include "../../../lumarc/animation/anim_test_support.h"
#include "gameclient_fixture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Morvane::GameClient;

using mvtest::kLoginCfg;
using mvtest::kMorvaneCfg;
using mvtest::kWindowedCfg;
using mvtest::Read;
using mvtest::StandInGlobalEffect;
using mvtest::Write;

class GameClientTest : public mvtest::GameClientFixture {
protected:
    int OnMessageBox(const MessageBoxRequest& box) override
    {
        boxes.push_back(box.text ? box.text : "");
        return box.defaultAnswer;
    }
    void OnDebugOutput(const char* text) override { output += text; }

    void SetUp() override
    {
        GameClientFixture::SetUp();
        if (HasFatalFailure())
            return;
        mkdir("data", 0755);
    }
    void TearDown() override
    {
        ShutdownClient();
        GameClientFixture::TearDown();
    }
    void ShutdownClient()
    {
        if (app) {
            app->Shutdown();
            app.reset();
        }
    }
    void WriteConfigs(const char* morvane, const char* login, const char* clientCfg)
    {
        if (morvane)
            Write("morvane.cfg", morvane);
        if (login)
            Write("login.cfg", login);
        if (clientCfg)
            Write("client.cfg", clientCfg);
        mvtest::CopyClientUiData();
    }
    int Start(const char* clientCfg = kWindowedCfg, const char* morvane = kMorvaneCfg)
    {
        WriteConfigs(morvane, kLoginCfg, clientCfg);
        app = std::make_unique<GameClient>(nullptr);
        return app->Initialize();
    }
    // The real device components, and the engine's effect files compiled
    // into "effects"; answers their sources' folder.
    static std::string BuildEngineEffects()
    {
        gfxDevice::SetComponentMaker(nullptr);
        const std::string root = mvtest::SourceRoot();
        const std::string sources = std::filesystem::absolute(root + "data/effects").string();
        EXPECT_EQ(mvtest::BuildEffectFilesOnce(sources, "effects"), 0);
        return sources;
    }
    // A 128 x 96 window on the compiled effects, without antialiasing (whose
    // smoothed edges the goldens leave out) and with a UI without widgets,
    // so nothing covers the scene.
    void WriteSceneConfigs(const std::string& sources, const std::string& morePaths)
    {
        const std::string paths = "[Paths]\nEffects = \"" + sources +
                                  "\"\nCompiledEffects = \"effects|.fxc|.shc\"\n" + morePaths + "Data = \"data\"\n";
        WriteConfigs(paths.c_str(), kLoginCfg,
                     "[Client]\nFullscreen = false\nWindowedWidth = 128\nWindowedHeight = 96\n"
                     "[Graphics]\nAntialiasing = false\n");
        Write("data/Morvane_UI_EXPORT.xml",
              "<MorvaneUI><Definitions><Colors/><Fonts/><Textures/><Animations/><TemplateWidgets/></Definitions>"
              "<Widgets/></MorvaneUI>");
    }
    // A client at 128 x 96 drawing with the engine's compiled effects and
    // the test's own effect sources (name, text) beside the frame material.
    void StartDrawingClient(const std::vector<std::pair<std::string, std::string>>& ownEffects = {})
    {
        const std::string sources = BuildEngineEffects();
        // The unlit material in a phase of its own: a phase whose effect failed
        // to load is never tried again in the process, and the earlier tests'
        // devices, without compiled effects, tried the opaque one. The new phase
        // is the opaque phase under another name.
        const auto copy = [&](const char* from, const char* to, const char* phase) {
            std::string text = Read((sources + "/" + from).c_str());
            if (phase) {
                const std::string opaque = "string Phase = \"Opaque\";";
                const size_t at = text.find(opaque);
                ASSERT_NE(at, std::string::npos) << from;
                text.replace(at, opaque.size(), std::string("string Phase = \"") + phase + "\";");
            }
            Write((std::string("framefx/") + to).c_str(), text);
        };
        mkdir("framefx", 0755);
        copy("LumShared.fxh", "LumShared.fxh", nullptr);
        copy("PhaseOpaque.fx", "PhaseWorldFrame.fx", nullptr);
        copy("MVMaterialNoMapStatic.fx", "WorldFrameMaterial.fx", "WorldFrame");
        for (const auto& [name, source] : ownEffects)
            Write(("framefx/" + name).c_str(), source);
        const std::string frameSources = std::filesystem::absolute("framefx").string();
        ASSERT_EQ(mvtest::BuildEffectFilesOnce(frameSources, "framefxc"), 0);
        WriteSceneConfigs(sources, "FrameEffects = \"" + frameSources + "\"\nFrameCompiled = \"framefxc|.fxc|.shc\"\n");
        app = std::make_unique<GameClient>(nullptr);
        ASSERT_EQ(app->Initialize(), 0);
    }

    // Assets served from memory through a gate that holds the loader thread.
    asstest::Journal journal;
    asstest::BytesResolver memoryAssets{&journal};
    std::vector<std::string> boxes;
    std::string output;
    std::unique_ptr<GameClient> app;
};

// --- [Paths] -------------------------------------------------------------

struct PathsRecord {
    std::vector<std::pair<std::string, std::string>> paths;
    std::vector<std::string> packs;
};

PathsRecord ApplyPaths(Morvane::Config& config)
{
    PathsRecord record;
    Morvane::AssetPathSink sink{
        [](const char* d, const char* p, void* u) { static_cast<PathsRecord*>(u)->paths.emplace_back(d, p); },
        [](const char* p, void* u) { static_cast<PathsRecord*>(u)->packs.emplace_back(p); }, &record};
    Morvane::ApplyAssetPaths(config, "/work/dir/", sink);
    return record;
}

TEST(AssetPaths, EachValueKindGivesItsSearchPathsOrPack)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs tail = {{"/work/dir/", ".cfg"}, {"/work/dir/", ".glm"}, {"/work/dir/", ".xml"}};
    struct Case {
        const char* name;
        const char* value;
        Pairs paths;  // before the working directory's three
        std::vector<std::string> packs;
        const char* keyAfter;
    } cases[] = {
        {"two extensions", "Effects|.fx|.fxc", {{"effects", ".fx"}, {"effects", ".fxc"}}, {}, "effects"},
        {"no search", "Art|.xxx", {}, {}, "art"},
        {"extension without its dot", "Art|tga", {{"art", ".*"}}, {}, "art"},
        {"empty extension", "Art|.dds|", {{"art", ".dds"}, {"art", ".*"}}, {}, "art"},
        {"plain directory", "Data/Maps", {{"data/maps", ".*"}}, {}, "Data/Maps"},
        {"pack", "Packs/World.GLM", {}, {"packs/world.glm"}, "Packs/World.GLM"},
        {"pack beside extensions", "Packs/a.glm|.fx", {}, {"packs/a.glm|.fx"}, "Packs/a.glm|.fx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Morvane::Config config;
        config.SetItem("Paths", "Key", c.value);
        PathsRecord record = ApplyPaths(config);
        Pairs expected = c.paths;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(record.paths, expected);
        EXPECT_EQ(record.packs, c.packs);
        EXPECT_EQ(config.GetItemAsString("Paths", "Key", ""), c.keyAfter);
    }
}

TEST(AssetPaths, KeysGoInFileOrderAndTheWorkingDirectoryComesLast)
{
    Morvane::Config config;
    config.SetItem("Paths", "B", "second|.fx");
    config.SetItem("Paths", "A", "first");
    PathsRecord record = ApplyPaths(config);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"second", ".fx"}, {"first", ".*"}, {"/work/dir/", ".cfg"}, {"/work/dir/", ".glm"}, {"/work/dir/", ".xml"}};
    EXPECT_EQ(record.paths, expected);
}

// --- the failure callbacks -----------------------------------------------

TEST(FailureCallbacks, EachReportsAndStandsInWithAnEmptyObjectOfItsKind)
{
    using Callback = assBase* (*)(const assId*, assContextBase*, int, void*);
    struct Case {
        Callback callback;
        const char* function;
        int line;
        bool (*empty)(assBase*);
        int level = Morvane::LEVEL_WARNING;
    };
    const Case cases[] = {
        {&Morvane::LumarcFailureCallbacks::AssGenericFailureCallback,
         "Morvane::LumarcFailureCallbacks::AssGenericFailureCallback", 44,
         [](assBase* b) {
             auto* generic = dynamic_cast<assBaseGeneric*>(b);
             return generic && generic->GetLength() == 0;
         }},
        {&Morvane::LumarcFailureCallbacks::SfxPackageFailureCallback,
         "Morvane::LumarcFailureCallbacks::SfxPackageFailureCallback", 74,
         [](assBase* b) {
             auto* package = dynamic_cast<Morvane::SfxPackageMaster*>(b);
             return package && package->GetEvents().empty();
         },
         Morvane::LEVEL_ERROR},
        {&Morvane::LumarcFailureCallbacks::AnimMarkersFailureCallback,
         "Morvane::LumarcFailureCallbacks::AnimMarkersFailureCallback", 90,
         [](assBase* b) {
             auto* markers = dynamic_cast<Morvane::AnimationMarkersMaster*>(b);
             return markers && markers->GetMarkers().empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        mvtest::GameReports reports;
        assId id("missing/Thing.bin");
        assBase* standIn = c.callback(&id, nullptr, -1, nullptr);
        ASSERT_NE(standIn, nullptr);
        EXPECT_TRUE(c.empty(standIn));
        delete standIn;
        ASSERT_EQ(reports.list.size(), 1u);
        const mvtest::GameReport& r = reports.list[0];
        EXPECT_EQ(r.message, "Failed to load asset: missing/Thing.bin");
        EXPECT_EQ(r.file, "src/client/mv/gameclient/lumarcfailurecallbacks");
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.function, c.function);
    }
}

// A light template that failed stands in nothing, so its copies make no
// light; registered with the others, for the template's asset type.
TEST(FailureCallbacks, ALightTemplatesReportsAndStandsInNothing)
{
    mvtest::GameReports reports;
    assId id("missing/lantern.lights");
    EXPECT_EQ(Morvane::LumarcFailureCallbacks::LightAssetFailureCallback(&id, nullptr, 2, nullptr), nullptr);
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(reports.list[0].message, "Failed to load asset: missing/lantern.lights");
    EXPECT_EQ(reports.list[0].function, "Morvane::LumarcFailureCallbacks::LightAssetFailureCallback");
    EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_WARNING);

    thrEnableThreading(); // the manager's loader thread and its locks, as the program has them
    assManager assets;
    Morvane::LumarcFailureCallbacks::Register(assets);
    EXPECT_EQ(assets.UnregisterMetaInterface(assHandle<Morvane::LightAssetMaster>::GetMetaInterface()),
              &Morvane::LumarcFailureCallbacks::LightAssetFailureCallback);
    EXPECT_STREQ(assHandle<Morvane::LightAssetMaster>::GetMetaInterface()->GetTypeName(), "LightAssetMaster");
}

// --- start-up -------------------------------------------------------------

TEST_F(GameClientTest, WithoutClientCfgEveryKeyHasItsDefault)
{
    WriteConfigs(kMorvaneCfg, kLoginCfg, nullptr);
    app = std::make_unique<GameClient>(nullptr);
    const int result = app->Initialize();
    ASSERT_EQ(result, 0) << (engine.messages.empty() ? "" : engine.messages.back());
    EXPECT_NE(output.find("GameClient::Initialize()p: client.cfg not found - using coded defaults\n"),
              std::string::npos);
    const gfxDeviceSettings& s = app->GetSettings();
    EXPECT_EQ(s.windowLeft, 0);
    EXPECT_EQ(s.windowTop, 0);
    EXPECT_EQ(s.windowedWidth, 1024u);
    EXPECT_EQ(s.windowedHeight, 768u);
    EXPECT_EQ(s.fullScreenWidth, 1024u);
    EXPECT_EQ(s.fullScreenHeight, 768u);
    // The device starts windowed, multisampling off, options 5 and 6 set.
    EXPECT_EQ(s.multisample, 0);
    EXPECT_EQ(s.optionFlag5, 1);
    EXPECT_EQ(s.optionFlag6, 1);
    EXPECT_EQ(app->GetJumpSpeed(), 24);
    EXPECT_FLOAT_EQ(app->GetSmoothingTime(), 0.5f);
    EXPECT_NEAR(app->GetMaxClimbCosine(), 0.5735764f, 1e-6f);  // cos 55 degrees
    EXPECT_FLOAT_EQ(Morvane::ClientMovingEntityController::GetSmoothingTime(), 0.5f);
    EXPECT_NEAR(Morvane::ClientMovementManager::GetClimbLimit(), 0.5735764f, 1e-6f);
    EXPECT_EQ(Morvane::ClientMovementManager::GetJumpSpeed(), 24);
    EXPECT_TRUE(assIsAsyncLoading());
    // Fullscreen defaults to true: the end of start-up switches to it.
    EXPECT_NE(output.find("LumarcApp::ToggleFullscreen() - switching to fullscreen mode\n"), std::string::npos);
    EXPECT_EQ(app->GetSleepWithFocus(), -1);
    EXPECT_EQ(app->GetSleepWithoutFocus(), 16);
    EXPECT_TRUE(Morvane::IsFirstFrame());
}

TEST_F(GameClientTest, ClientCfgValuesReachTheDeviceSettingsAndTheWindow)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\nWindowedX = 30\nWindowedY = 40\nWindowedWidth = 640\n"
                    "WindowedHeight = 480\nFullscreenWidth = 800\nFullscreenHeight = 600\n"
                    "SmoothingTime = 250\nMaxAngleToClimb = 60\nEnableAsyncLoading = false\n"
                    "[Developer]\nJumpSpeed = 300\n"),
              0);
    const gfxDeviceSettings& s = app->GetSettings();
    EXPECT_EQ(s.fullScreen, 0);
    EXPECT_EQ(s.windowedWidth, 640u);
    EXPECT_EQ(s.windowedHeight, 480u);
    EXPECT_EQ(s.fullScreenWidth, 800u);
    EXPECT_EQ(s.fullScreenHeight, 600u);
    EXPECT_FLOAT_EQ(app->GetSmoothingTime(), 0.25f);
    EXPECT_NEAR(app->GetMaxClimbCosine(), 0.5f, 1e-6f);
    // Movement takes all three.
    EXPECT_FLOAT_EQ(Morvane::ClientMovingEntityController::GetSmoothingTime(), 0.25f);
    EXPECT_NEAR(Morvane::ClientMovementManager::GetClimbLimit(), 0.5f, 1e-6f);
    EXPECT_EQ(app->GetJumpSpeed(), 300 & 0xFF);  // kept as a byte
    EXPECT_EQ(Morvane::ClientMovementManager::GetJumpSpeed(), 300 & 0xFF);
    EXPECT_FALSE(assIsAsyncLoading());
    assSetAsyncLoading(true);

    HWND window = app->GetMainWindow();
    ASSERT_NE(window, nullptr);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "Morvane");
    EXPECT_TRUE(IsWindowVisible(window)) << "windowed: shown once the splash is gone";
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 640);
    EXPECT_EQ(client.bottom - client.top, 480);
    EXPECT_EQ(output.find("switching to fullscreen"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GameClientTest, MissingMorvaneOrLoginCfgFailsWithItsText)
{
    struct Case {
        const char* name;
        bool morvane, login;
        int line;
        const char* text;
    } cases[] = {
        {"no morvane.cfg", false, true, 514,
         "\n******The application config file (morvane.cfg) could not be imported - its probably missing from the "
         "directory this is running out of\n\n"},
        {"no login.cfg", true, false, 525,
         "\n******The login config file (login.cfg) could not be imported - its probably missing from the directory "
         "this is running out of\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        client.list.clear();
        WriteConfigs(c.morvane ? kMorvaneCfg : nullptr, c.login ? kLoginCfg : nullptr, kWindowedCfg);
        app = std::make_unique<GameClient>(nullptr);
        EXPECT_EQ(app->Initialize(), -1);
        ASSERT_EQ(client.list.size(), 1u);
        EXPECT_EQ(client.list[0].line, c.line);
        EXPECT_EQ(client.list[0].level, Morvane::LEVEL_ERROR);
        EXPECT_EQ(client.list[0].message, c.text);
        EXPECT_EQ(client.list[0].file, "src/client/mv/gameclient/gameclient");
        EXPECT_EQ(client.list[0].function, "Morvane::GameClient::Initialize");
        EXPECT_EQ(app->GetMainWindow(), nullptr);
        ShutdownClient();
    }
}

TEST_F(GameClientTest, ErrorFileInBothChainsAndTheEngineLogOnlyWithLumarcDebug)
{
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "LumarcDebug" : "no engine log");
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        mkdir("data", 0755);
        const std::string cfg = std::string(kWindowedCfg) + "[Logging]\nErrors = \"errors.txt\"\n" +
                                (debug ? "LumarcDebug = true\nLumarcLogFile = \"engine\"\n" : "");
        ASSERT_EQ(Start(cfg.c_str()), 0);
        Morvane::GameErrorHandler* file = nullptr;
        for (int i = 0; i < Morvane::ErrorHandlerCount(); ++i)
            if (auto* h = dynamic_cast<Morvane::GameErrorHandler*>(Morvane::GetErrorHandler(i)))
                file = h;
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetThreshold(), Morvane::LEVEL_WARNING);
        EXPECT_TRUE(file->EngineSide().IsInstalled());
        EXPECT_EQ(file->EngineSide().GetLevel(), corLevelWarning);
        EXPECT_EQ(app->GetEngineLoggers().size(), debug ? 1u : 0u);
        if (debug) {
            EXPECT_EQ(app->GetEngineLoggers()[0]->GetLevel(), corLevelDebug);
            EXPECT_TRUE(app->GetEngineLoggers()[0]->IsInstalled());
        }
        // Both chains write the error file.
        Morvane::ReportError("client.cpp", 7, "Fn", Morvane::LEVEL_WARNING, "client says");
        corReportError("engine/part", 9, corLevelWarning, "engine says");
        const std::string text = Read("errors.txt");
        EXPECT_NE(text.find("client.cpp(7) : client says"), std::string::npos) << text;
        EXPECT_NE(text.find("engine says"), std::string::npos) << text;

        ShutdownClient();
        EXPECT_FALSE(file->EngineSide().IsInstalled()) << "shutdown takes the engine side out";
        Morvane::RemoveErrorHandler(file);
        delete file;
    }
}

TEST_F(GameClientTest, ResolversAndSearchPathsFindLowerCasedValuesInMixedCaseFolders)
{
    mkdir("Art", 0755);
    mkdir("Art/Effects", 0755);
    Write("Art/Effects/Glow.FX", "effect");
    ASSERT_EQ(Start(kWindowedCfg, "[Paths]\nFx = \"Art/Effects|.fx\"\nData = \"data\"\n"), 0);
    EXPECT_EQ(app->GetAppConfig()->GetItemAsString("Paths", "Fx", ""), "art/effects");
    std::string path;
    EXPECT_TRUE(assSearchPaths::Instance().FindFile("glow.fx", path));
    EXPECT_NE(path.find("Glow.FX"), std::string::npos) << path;
    EXPECT_TRUE(assSearchPaths::Instance().FindFile("login.cfg", path)) << "the working directory is searched";
    ShutdownClient();
    EXPECT_TRUE(assSearchPaths::Instance().GetPairs().empty());
}

TEST_F(GameClientTest, StartUpLoadsTheBundledUIDefinitionOrStops)
{
    // The bundled front end: its window, and a panel fading in by its
    // default animation.
    ASSERT_EQ(Start(), 0);
    EXPECT_NE(Widget::FindByID("FrontEnd"), nullptr);
    Widget* panel = Widget::FindByID("FrontEndPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->GetDefaultWidgetAnimId(), -1);
    // Its title in the "Login" font, the text from the bundled language table.
    auto* title = dynamic_cast<UIText*>(Widget::FindByID("FrontEndTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetFontID(), "Login");
    EXPECT_EQ(title->GetLines(), std::vector<std::u16string>{u"Morvane"});
    EXPECT_NE(UIManager::GetInstance()->GetFont("Login"), UIManager::GetInstance()->GetFont("Default"));
    // Its news line: marked-up text read as one sentence after the welcome,
    // with the game's name in a run of its own colour, and no link (a
    // "News" link there led nowhere).
    auto* news = dynamic_cast<RichUIText*>(Widget::FindByID("FrontEndNews"));
    ASSERT_NE(news, nullptr);
    EXPECT_EQ(news->GetResults().text, u"Welcome to Morvane. The meadow, the valley and the lake are open.");
    EXPECT_GE(news->GetResults().styles.size(), 2u);
    EXPECT_TRUE(news->GetResults().links.empty());
    EXPECT_EQ(client.At(1012), nullptr);
    ShutdownClient();

    ASSERT_TRUE(mvtest::EnterFreshFolder());
    WriteConfigs(kMorvaneCfg, kLoginCfg, kWindowedCfg);
    ASSERT_EQ(unlink("data/Morvane_UI_EXPORT.xml"), 0);
    app = std::make_unique<GameClient>(nullptr);
    EXPECT_EQ(app->Initialize(), -1);
    const mvtest::GameReport* r = client.At(1012);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message, "Unable to load UI XML");
    EXPECT_EQ(r->level, Morvane::LEVEL_ERROR);
    EXPECT_TRUE(engine.Saw("Failed to find XML file to load Morvane_UI_EXPORT.xml"));
}

TEST_F(GameClientTest, FailingWindowAndDeviceStepsReportAndReturnMinusOne)
{
    // Window: the class is taken already.
    {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = LumarcApp::kWindowClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        EXPECT_EQ(Start(), -1);
        UnregisterClassA(LumarcApp::kWindowClass, nullptr);
        EXPECT_TRUE(engine.Saw("CreateEngineWindow failed"));
        ASSERT_FALSE(engine.messages.empty());
        EXPECT_EQ(engine.messages.back(), "CreateEngineWindow failed");
        EXPECT_EQ(engine.levels.back(), corLevelError);
        ShutdownClient();
    }
    // Device: the global effect does not load.
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        mkdir("data", 0755);
        StandInGlobalEffect::loadResult = -1;
        client.list.clear();
        EXPECT_EQ(Start(), -1);
        const mvtest::GameReport* r = client.At(721);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->message, "LumarcApp::Initialize failed");
        EXPECT_EQ(r->level, Morvane::LEVEL_ERROR);
        EXPECT_FALSE(IsWindowVisible(app->GetMainWindow()));
        ShutdownClient();
    }
}

// The script start-up fails when "client.main" has no "Initialize": the
// step reports at line 1003, start-up answers -1 without an entity manager,
// and the shutdown afterwards frees what was made (LeakSanitizer).
TEST_F(GameClientTest, AFailingScriptStartUpReportsAndReturnsMinusOne)
{
    // A stand-in module, not the real one emptied: importing the real one
    // needs the native modules that only start-up makes.
    ASSERT_EQ(PyRun_SimpleString("import sys, types\n"
                                 "_saved = sys.modules.get('client.main')\n"
                                 "sys.modules['client.main'] = types.ModuleType('client.main')\n"),
              0);
    const int started = Start();
    ASSERT_EQ(PyRun_SimpleString("if _saved is None:\n"
                                 "    del sys.modules['client.main']\n"
                                 "else:\n"
                                 "    sys.modules['client.main'] = _saved\n"
                                 "del _saved\n"),
              0);
    EXPECT_EQ(started, -1);
    const mvtest::GameReport* r = client.At(1003);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message, "InitializePython failed");
    EXPECT_EQ(r->level, Morvane::LEVEL_ERROR);
    EXPECT_EQ(Morvane::EntityManager::Get(), nullptr);
    EXPECT_EQ(app->Shutdown(), 0);
    app.reset();
}

// Every thread made after start-up's effect preloading has enumerated the
// effects fails to start: no stack of the default size can be mapped. The
// first thread start-up makes after that is the game connection's.
class ThreadsFailAfterTheEffects : public assResolver {
public:
    ~ThreadsFailAfterTheEffects() override { Restore(); }
    assBlock* CreateBlock(const assId&, assHandleMetaInterface*, assContextBase*, int) override { return nullptr; }
    int Enumerate(assPolicy*, uint32_t typeTag, std::vector<assId>&) override
    {
        if (typeTag != assFourCC('E', 'F', 'C', 'T') || armed)
            return 0;
        if (pthread_getattr_default_np(&saved) != 0)
            return 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 50);
        armed = pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
        if (!armed)
            pthread_attr_destroy(&saved);
        return 0;
    }
    void Restore()
    {
        if (!armed)
            return;
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
        armed = false;
    }
    bool armed = false;

private:
    pthread_attr_t saved;
};

// The network thread does not start: the step reports at line 951, start-up
// answers -1 before the login client exists, and the shutdown afterwards
// frees what was made (LeakSanitizer).
TEST_F(GameClientTest, ANetworkThreadThatCannotStartFailsStartUp)
{
    WriteConfigs(kMorvaneCfg, kLoginCfg, kWindowedCfg);
    app = std::make_unique<GameClient>(nullptr);
    ThreadsFailAfterTheEffects threads;
    assManager& assets = app->GetLumarc().GetAssetManager();
    assets.AddResolver(&threads);
    const int started = app->Initialize();
    const bool armed = threads.armed;
    threads.Restore();
    assets.RemoveResolver(&threads);
    ASSERT_TRUE(armed);
    EXPECT_EQ(started, -1);
    const mvtest::GameReport* r = client.At(951);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message, "GameClient::Init unable to start helper thread for GameClientNetManager.");
    EXPECT_EQ(r->level, Morvane::LEVEL_ERROR);
    EXPECT_EQ(r->function, "Morvane::GameClient::Initialize");
    ASSERT_NE(app->GetGameServerConnection(), nullptr);
    EXPECT_FALSE(app->GetGameServerConnection()->IsHelperThreadRunning());
    EXPECT_EQ(app->GetAuthManager(), nullptr);
    EXPECT_EQ(Morvane::GameUIManager::Get(), nullptr);
    EXPECT_EQ(app->Shutdown(), 0);
    app.reset();
}

// The UI manager cannot start without its mouse mask: the step reports at
// line 871 and start-up answers -1 before the audio exists.
TEST_F(GameClientTest, AUIManagerThatCannotStartFailsStartUp)
{
    WriteConfigs(kMorvaneCfg, kLoginCfg, kWindowedCfg);
    ASSERT_EQ(unlink("data/ui_mouse_mask.dds"), 0);
    app = std::make_unique<GameClient>(nullptr);
    EXPECT_EQ(app->Initialize(), -1);
    const mvtest::GameReport* r = client.At(871);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message, "Unable to initialize UIManager");
    EXPECT_EQ(r->level, Morvane::LEVEL_ERROR);
    EXPECT_TRUE(engine.Saw("Failed to init ui_mouse_mask.dds"));
    EXPECT_EQ(Morvane::AudioManager::GetSingletonPtr(), nullptr);
    EXPECT_EQ(app->GetWorld(), nullptr);
    EXPECT_EQ(app->Shutdown(), 0);
    app.reset();
    EXPECT_EQ(UIManager::GetInstance(), nullptr);
}

// The device over the engine's own effect files: it starts on the compiled
// files the build step makes in a folder that morvane.cfg's [Paths] names,
// and not on the sources alone, which loading never compiles.
TEST_F(GameClientTest, TheDeviceStartsOnTheBuiltEffectFilesThatPathsNames)
{
    gfxDevice::SetComponentMaker(nullptr);
    const std::string root = mvtest::SourceRoot();
    const std::string sources = std::filesystem::absolute(root + "data/effects").string();
    for (const bool built : {true, false}) {
        SCOPED_TRACE(built ? "built" : "sources only");
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        mkdir("data", 0755);
        if (built) {
            ASSERT_EQ(Morvane::BuildEffectFiles(sources, "effects"), 0);
        }
        engine.messages.clear();
        const std::string paths =
            "[Paths]\nEffects = \"" + sources + "\"\nCompiledEffects = \"effects|.fxc|.shc\"\nData = \"data\"\n";
        EXPECT_EQ(Start(kWindowedCfg, paths.c_str()), built ? 0 : -1);
        EXPECT_EQ(engine.Saw("Failed to start device."), !built);
        if (built) {
            EXPECT_NE(effGlobalEffect::Get(), nullptr);
            EXPECT_EQ(app->GetLumarc().Render(), 1) << "a frame renders";
        }
        ShutdownClient();
    }
}

// Gaining and losing input reach the scripts' game UI (entity 12) once the
// entity manager exists; before, nothing is queued or said, and a queue the
// scripts refuse is reported.
TEST_F(GameClientTest, InputNotificationsGoToTheGameUIThroughTheEntityManager)
{
    app = std::make_unique<GameClient>(nullptr);
    app->InputLost();
    EXPECT_TRUE(client.list.empty());
    app.reset();
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(PyRun_SimpleString("import client.entitymanager as m\nm._queue = []\n"), 0);
    app->InputObtained();
    app->InputLost();
    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyRun_SimpleString("queued = repr(m._queue)\n"), 0);
    PyObject* queued = PyObject_GetAttrString(main, "queued");
    ASSERT_NE(queued, nullptr);
    EXPECT_STREQ(PyUnicode_AsUTF8(queued), "[(12, 'InputObtained', (), 0), (12, 'InputLost', (), 0)]");
    Py_DECREF(queued);
    EXPECT_TRUE(client.list.empty());

    ASSERT_EQ(PyRun_SimpleString("m._queue = None\n"), 0);
    app->InputLost();
    ASSERT_EQ(PyRun_SimpleString("m._queue = []\n"), 0);
    ASSERT_FALSE(client.list.empty());
    EXPECT_EQ(client.list.back().message, "Unable to call 'InputLost'");
    EXPECT_EQ(client.list.back().function, "Morvane::GameClient::InputLost");
    EXPECT_EQ(client.list.back().level, Morvane::LEVEL_ERROR);
}

// --- the frame ------------------------------------------------------------

TEST_F(GameClientTest, ShortFramesAddUpToOneFullUpdate)
{
    ASSERT_EQ(Start(), 0);
    const uint32_t start = app->GetStartTime();
    now += 6;
    app->Update();
    EXPECT_EQ(Morvane::GetGameClock().frameSeconds, 0.0f);
    EXPECT_EQ(Morvane::GetGameClock().elapsedMilliseconds, 0u);
    EXPECT_EQ(app->GetLastUpdateTime(), start);
    EXPECT_TRUE(Morvane::IsFirstFrame());
    now += 6;
    app->Update();
    EXPECT_FLOAT_EQ(Morvane::GetGameClock().frameSeconds, 0.012f);
    EXPECT_EQ(Morvane::GetGameClock().elapsedMilliseconds, 12u);
    EXPECT_EQ(app->GetElapsed(), 12u);
    EXPECT_EQ(app->GetLastUpdateTime(), start + 12);
    EXPECT_FALSE(Morvane::IsFirstFrame());
    // The ring holds 6 and 12: 64000 / 18.
    EXPECT_NEAR(app->GetFrameRate(), 3555.5556f, 0.01f);
}

// The scripts' queue runs in every frame, short ones too; the manager lives
// from the script start-up to the shutdown.
TEST_F(GameClientTest, EveryFrameRunsTheScriptQueue)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(Morvane::EntityManager::Get(), nullptr);
    ASSERT_EQ(PyRun_SimpleString("import client.entitymanager as em\nem._frames = 0\n"), 0);
    now += 3;
    app->Update();
    now += 20;
    app->Update();
    PyObject* module = PyImport_ImportModule("client.entitymanager");
    ASSERT_NE(module, nullptr);
    PyObject* frames = PyObject_GetAttrString(module, "_frames");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(PyLong_AsLong(frames), 2);
    Py_DECREF(frames);
    Py_DECREF(module);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::EntityManager::Get(), nullptr);
    app.reset();
}

// The game UI manager: made at start-up with the game's cursors and its
// script modules, asked for the UI's texts, updated in full frames only,
// deleted at shutdown.
TEST_F(GameClientTest, TheGameUIManagerLivesFromStartUpToShutdown)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(Morvane::GameUIManager::Get(), nullptr);
    UIManager* ui = UIManager::GetInstance();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->GetCursor()->GetStack(), std::deque<std::string>{"Pointer"});
    EXPECT_EQ(PyRun_SimpleString("import uievent.mouse, uianchor\n"
                                 "assert (uievent.mouse.eMouseDrag, uianchor.eWidgetAnchor_Center) == (7, 8)\n"),
              0);
    // The bundled look-up knows no texts: the fallback is a text too.
    std::u16string text;
    EXPECT_EQ(ui->GetLocalizedText("Quit", text), 0);
    EXPECT_EQ(text, u"Unable to retrieve string");

    ASSERT_EQ(PyRun_SimpleString("import client.entitymanager as em\nem._queue = []\n"), 0);
    now += 3;
    app->Update();
    now += 20;
    app->Update();
    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyRun_SimpleString("queued = repr(em._queue)\n"), 0);
    PyObject* queued = PyObject_GetAttrString(main, "queued");
    ASSERT_NE(queued, nullptr);
    EXPECT_STREQ(PyUnicode_AsUTF8(queued), "[(12, 'Update', (23,), 0)]") << "once, with the full frame's time";
    Py_DECREF(queued);

    // The overhead manager works over the world display and hears of the
    // scene's bodies: one leaving the world takes its name with it. The
    // other keeps its name through the frames and to the shutdown.
    Morvane::OverheadManager* overhead = Morvane::GameUIManager::Get()->GetOverheadManager();
    ASSERT_NE(overhead, nullptr);
    EXPECT_EQ(overhead->GetView(), Morvane::GameUIManager::Get()->GetWorldDisplay());
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    std::vector<std::unique_ptr<Morvane::EntityBody>> people;
    for (uint64_t id : {0x30001u, 0x30002u}) {
        people.push_back(std::make_unique<Morvane::EntityBody>(id, new gfxBody, 0));
        ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(id, people.back().get()));
        people.back()->GetSceneBody()->SetInWorld(scene);
        overhead->DisplayName(id, u"Warden", 0xFFFFFFFFu);
        ASSERT_NE(overhead->FindEntry(id), nullptr);
    }
    scene->RemoveBody(people[0]->GetSceneBody());
    EXPECT_EQ(overhead->FindEntry(0x30001u), nullptr);
    now += 20;
    app->Update();
    EXPECT_NE(overhead->FindEntry(0x30002u), nullptr);

    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::GameUIManager::Get(), nullptr);
    for (auto& person : people) {
        if (Morvane::EntityManager* entities = Morvane::EntityManager::Get())
            entities->UnregisterEntityBody(person->GetEntityId());
        person->GetSceneBody()->SetInWorld(nullptr);
    }
    people.clear();
    app.reset();
}

// The options manager: made at start-up, which pushes the stored options
// into the engine once (the gamma ramp here), handed to the scripts, and
// deleted at shutdown.
TEST_F(GameClientTest, TheOptionsManagerLivesFromStartUpToShutdownAndAppliesTheOptionsOnce)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\n[Graphics]\nGamma = 2\nMode = h\n"), 0);
    ASSERT_NE(Morvane::OptionsManager::Get(), nullptr);
    // Gamma 2: entry 64 of the ramp is (64 / 255)^(1/2) of 65535.
    D3DGAMMARAMP ramp{};
    app->GetLumarc().GetDevice()->GetD3DDevice()->GetGammaRamp(0, &ramp);
    EXPECT_NEAR(ramp.red[64], 32832, 1);
    EXPECT_EQ(app->GetUserConfig()->GetItemAsString("Graphics", "Mode", ""), "High");
    EXPECT_FALSE(app->HasPendingDisplayMode()) << "windowed as stored";
    PyObject* wrapper = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(wrapper, nullptr);
    PyObject_SetAttrString(PyImport_AddModule("__main__"), "options_client", wrapper);
    Py_DECREF(wrapper);
    EXPECT_EQ(PyRun_SimpleString("o = options_client.GetOptionsManager().GetOption('gamma')\n"
                                 "assert o.GetCurrentValue() == '300', o.GetCurrentValue()\n"),
              0);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::OptionsManager::Get(), nullptr);
    EXPECT_EQ(PyRun_SimpleString("assert options_client.GetOptionsManager() is None\n"
                                 "del options_client, o\n"),
              0);
    app.reset();
}

// The bone-tracker manager: made at start-up, turning its trackers in full
// frames only (with the frame's time), deleted at shutdown.
TEST_F(GameClientTest, TheBoneTrackerManagerLivesFromStartUpToShutdown)
{
    ASSERT_EQ(Start(), 0);
    Morvane::BoneTrackerManager* trackers = Morvane::BoneTrackerManager::Get();
    ASSERT_NE(trackers, nullptr);
    auto* owner = new Morvane::SceneBody;
    owner->Acquire();
    auto* body = new gfxBody;
    body->GetSkeleton().SetNumBones(1);
    body->GetSkeleton().GetBone(0).Init(0, -1);
    body->GetSkeleton().GetBone(0).SetName("head");
    owner->SetGfxBody(body);
    auto* tracker = new Morvane::BoneTracker(owner);
    tracker->Acquire();
    Morvane::BoneTracker::TrackerData head;
    head.boneName = utlStringTable::GetGlobal().AddString("head");
    head.turnRate = 180;
    tracker->SetTrackerData({head});
    tracker->SetTarget(Morvane::VfxPoint(matVector3(10, 0, 0)));
    ASSERT_TRUE(trackers->Contains(tracker));
    now += 3;
    app->Update();
    EXPECT_EQ(tracker->FindTrackedBone(head.boneName)->yaw, 0.0f);
    now += 20;
    app->Update();
    // 0.18 degrees a millisecond for the 23 ms since the last full frame.
    EXPECT_NEAR(tracker->FindTrackedBone(head.boneName)->yaw, 23 * 0.18f * 0.017453292f, 1e-5f);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::BoneTrackerManager::Get(), nullptr);
    EXPECT_FALSE(tracker->IsRegistered());
    tracker->Release();
    owner->Destroy();
    app.reset();
}

// The region manager: made at start-up, handed to the scripts, deleted at
// shutdown (its wrappers then refuse to be used).
TEST_F(GameClientTest, TheRegionManagerLivesFromStartUpToShutdown)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(Morvane::RegionManagerClient::Get(), nullptr);
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
    ASSERT_EQ(PyRun_SimpleString("rm = gc.GetRegionManager()\n"
                                 "rm.Transition(0, [(1, 0x8, 0, 7, '', '', '')])\n"),
              0);
    EXPECT_EQ(Morvane::RegionManagerClient::Get()->GetTargetRegion().musicId, 7);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::RegionManagerClient::Get(), nullptr);
    EXPECT_EQ(PyRun_SimpleString("try:\n    rm.Reset()\nexcept RuntimeError:\n    pass\n"
                                 "else:\n    raise AssertionError('a deleted manager answered')\n"
                                 "del rm, gc\n"),
              0);
    app.reset();
}

// A region's environment map reaches the global effect of the running
// client: a map of its own, then, for a region without one, "Env1.dds"
// (two cube maps told apart by their size); none is left bound at shutdown.
TEST_F(GameClientTest, RegionEnvironmentMapsAreBoundToTheGlobalEffect)
{
    const std::string sources = BuildEngineEffects();
    // Uncompressed A8R8G8B8 cube maps of one level: the 128-byte header,
    // then six faces.
    ASSERT_EQ(PyRun_SimpleString("import struct\n"
                                 "def cube(path, side):\n"
                                 "    head = struct.pack('<4s7I44x8I4I4x', b'DDS ', 124, 0x100F, side, side, side * 4,"
                                 " 0, 1, 32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x1008, 0xFE00, 0, 0)\n"
                                 "    open(path, 'wb').write(head + b'\\x80' * (side * side * 4 * 6))\n"
                                 "cube('data/north.dds', 8)\n"
                                 "cube('data/Env1.dds', 4)\n"),
              0);
    const std::string paths =
        "[Paths]\nEffects = \"" + sources + "\"\nCompiledEffects = \"effects|.fxc|.shc\"\nData = \"data\"\n";
    ASSERT_EQ(Start(kWindowedCfg, paths.c_str()), 0);
    effGlobalEffect* global = effGlobalEffect::Get();
    ASSERT_NE(global, nullptr);
    ID3DXEffect* fx = global->GetDeviceEffect()->GetEffect();
    const D3DXHANDLE parameter = global->GetHandle(effGlobalEffect::GlobalEnvTexture);
    ASSERT_NE(parameter, nullptr);
    const auto boundSide = [&]() -> UINT {
        IDirect3DBaseTexture9* bound = nullptr;
        if (FAILED(fx->GetTexture(parameter, &bound)) || !bound || bound->GetType() != D3DRTYPE_CUBETEXTURE)
            return 0;
        D3DSURFACE_DESC desc{};
        static_cast<IDirect3DCubeTexture9*>(bound)->GetLevelDesc(0, &desc);
        bound->Release();
        return desc.Width;
    };
    Morvane::RegionManagerClient* regions = Morvane::RegionManagerClient::Get();
    ASSERT_NE(regions, nullptr);
    RegionManager::Region north;
    north.flags = RegionManager::kEnvironmentMap;
    north.environmentMap = "north.dds";
    regions->Transition({north}, false);
    EXPECT_EQ(boundSide(), 8u);
    RegionManager::Region plain;
    regions->Transition({plain}, false);
    EXPECT_EQ(boundSide(), 4u);
    // Only the maps' own look-ups count: the engine's sub-phase map also asks
    // for a phase file of every game phase an effect names (and finds none).
    for (const std::string& m : engine.messages)
        EXPECT_FALSE(m.find("not found") != std::string::npos && m.find(".dds") != std::string::npos) << m;
    // The manager takes its map back when it goes: no texture outlives the device.
    ShutdownClient();
    EXPECT_FALSE(engine.Saw("unreleased instances"));
}

// The world lives from start-up to shutdown with its terrain and walkable
// surfaces: every frame lets finished bodies in and steps the terrain (its
// change notifications go out in the frame), a full frame forgets the sight
// answers, and its destruction reports the bodies still in it.
TEST_F(GameClientTest, TheWorldLivesFromStartUpToShutdownAndIsSteppedInEveryFrame)
{
    struct Watcher : Morvane::TerrainManagerClient::Observer {
        int calls = 0;
        void OnTerrainChanged(Morvane::TerrainManagerClient*, const Morvane::TerrainManagerClient::Watch&,
                              const Morvane::TerrainManagerClient::Change&) override
        {
            ++calls;
        }
    } watcher;
    mvtest::GameReports errors;
    ASSERT_EQ(Start(), 0);
    Morvane::World* world = app->GetWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(Morvane::World::Get(), world);
    EXPECT_NE(PyDict_GetItemString(PyImport_GetModuleDict(), "gameclient_world"), nullptr);
    Morvane::TerrainManagerClient& terrain = world->GetTerrainManager();
    EXPECT_FALSE(terrain.IsInitialized());
    const auto rect = Morvane::TerrainManagerClient::Rect::Make(0, 0, 4, 4);
    terrain.SetWatch(&watcher, rect, false);
    terrain.MarkDirty(rect, 1);

    Morvane::EntityBody body(5, nullptr, 0);
    body.SetDeferRequests(true);
    EXPECT_EQ(world->AddToWorld(&body, 0), 1);
    body.SetDeferRequests(false);
    world->GetWalkableSurfaceManager().GetFrameTable()[{1, 2}] = true;
    now += 3;
    app->Update();
    EXPECT_EQ(watcher.calls, 1);
    EXPECT_TRUE(body.IsInWorld());
    EXPECT_EQ(world->GetWalkableSurfaceManager().GetFrameTable().size(), 1u);
    now += 20;
    app->Update();
    EXPECT_TRUE(world->GetWalkableSurfaceManager().GetFrameTable().empty());

    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(app->GetWorld(), nullptr);
    EXPECT_EQ(Morvane::World::Get(), nullptr);
    EXPECT_TRUE(watcher.m_managers.empty());
    const std::vector<std::string> said = errors.Messages();
    EXPECT_NE(std::find(said.begin(), said.end(), "1 bodies left in the world.  oops!"), said.end());
    app.reset();
}

// The animation manager made at start-up drives registered blenders in full
// frames only, after writing their shared time; shutdown deletes it.
TEST_F(GameClientTest, TheAnimationManagerLivesFromStartUpToShutdownAndRunsInFullFrames)
{
    struct Counting : Morvane::AnimationBlender {
        void UpdateFrame() override
        {
            ++updates;
            seen = GetSharedTime();
        }
        int updates = 0;
        float seen = -1.0f;
    };
    ASSERT_EQ(Start(), 0);
    Morvane::AnimationManager* animations = app->GetAnimationManager();
    ASSERT_NE(animations, nullptr);
    EXPECT_EQ(Morvane::AnimationManager::GetInstance(), animations);
    auto* blender = new Counting;
    animations->Register(blender);
    now += 4;
    app->Update();
    EXPECT_EQ(blender->updates, 0);
    now += 16;
    app->Update();
    EXPECT_EQ(blender->updates, 1);
    EXPECT_FLOAT_EQ(blender->seen, 0.02f);
    EXPECT_FLOAT_EQ(Morvane::GetAnimationTime(), 0.02f);
    animations->Unregister(blender);
    delete blender;
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(app->GetAnimationManager(), nullptr);
    EXPECT_EQ(Morvane::AnimationManager::GetInstance(), nullptr);
    app.reset();
}

// Start-up starts the audio manager with section "Audio" (the settings'
// defaults where keys are missing) and sets its volumes; a failed start is
// reported and leaves the volumes alone; every full frame services it and
// shutdown deletes it.
TEST_F(GameClientTest, TheAudioManagerLivesFromStartUpToShutdownAndIsServicedInFullFrames)
{
    using Morvane::AudioManager;
    ASSERT_EQ(Start("[Client]\nFullscreen = false\n[Audio]\nRedistPath = \".\"\nMasterVolume = 50\n"
                    "SFXVolume = 30\nMaxHandles = 8\n"),
              0);
    AudioManager* audio = AudioManager::GetSingletonPtr();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->IsInitialized());
    EXPECT_FLOAT_EQ(audio->GetMasterVolume(), 0.5f);
    EXPECT_FLOAT_EQ(audio->GetEffectsVolume(), 0.3f);
    // The options apply theirs next: 75 where the item is missing.
    EXPECT_FLOAT_EQ(audio->GetMusicVolume(), 0.75f);
    EXPECT_EQ(app->GetUserConfig()->GetItemAsString("Audio", "MusicVolume", ""), "75");
    EXPECT_EQ(audio->GetMaxHandles(), 8u);
    EXPECT_EQ(audio->GetCacheLimit(), 32768u * 1024u);
    EXPECT_TRUE(client.list.empty());
    now += 4;
    app->Update();
    EXPECT_EQ(audio->GetClock(), 0u);
    now += 16;
    app->Update();
    EXPECT_EQ(audio->GetClock(), 20u);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(AudioManager::GetSingletonPtr(), nullptr);
    app.reset();

    // The coded defaults: ".\\" exists, 64 handles; the options' volumes.
    ASSERT_EQ(Start(), 0);
    audio = AudioManager::GetSingletonPtr();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->IsInitialized());
    EXPECT_EQ(audio->GetMaxHandles(), 64u);
    EXPECT_FLOAT_EQ(audio->GetMasterVolume(), 0.75f);
    EXPECT_EQ(app->Shutdown(), 0);
    app.reset();

    client.list.clear();
    ASSERT_EQ(Start("[Client]\nFullscreen = false\n[Audio]\nRedistPath = \"missing/redist\"\nMasterVolume = 50\n"), 0);
    audio = AudioManager::GetSingletonPtr();
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->IsInitialized());
    EXPECT_EQ(audio->GetMasterVolume(), 1.0f);
    std::vector<std::string> lines;
    for (const auto& r : client.list)
        if (r.line == 893)
            lines.push_back(r.message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GameClient::Init unable to Initialize Audio Manager.");
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(AudioManager::GetSingletonPtr(), nullptr);
    app.reset();
}

// The UI's sounds go through the audio manager by audio set id: a set the
// manager knows starts a request; id 0 or an unknown set plays nothing.
TEST_F(GameClientTest, TheUISoundsPlayThroughTheAudioManager)
{
    ASSERT_EQ(Start(), 0);
    Morvane::AudioManager* audio = Morvane::AudioManager::GetSingletonPtr();
    ASSERT_NE(audio, nullptr);
    AudioCategory interface;
    interface.id = 3;
    interface.name = "interface";
    ASSERT_TRUE(audio->AddAudioCategory(interface));
    ASSERT_TRUE(audio->AddAudioSet(7, "click", 3, false, 0, 1.0f, 10.0f, 0.0f));
    UIManager* ui = UIManager::GetInstance();
    ASSERT_NE(ui, nullptr);
    const size_t before = audio->GetRequestCount();
    EXPECT_EQ(ui->PlaySound(0), -1);
    EXPECT_EQ(ui->PlaySound(99), -1);
    EXPECT_EQ(audio->GetRequestCount(), before);
    EXPECT_EQ(ui->PlaySound(7), 0);
    EXPECT_EQ(audio->GetRequestCount(), before + 1);
}

// Start-up publishes the collision-model cache walkable surfaces share;
// shutdown empties it and clears the reference.
TEST_F(GameClientTest, TheCollisionModelCacheLivesFromStartUpToShutdown)
{
    ASSERT_EQ(Start(), 0);
    Morvane::CollisionModelCache* models = Morvane::GetCollisionModelCache();
    ASSERT_NE(models, nullptr);
    EXPECT_TRUE(models->empty());
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::GetCollisionModelCache(), nullptr);
    app.reset();
}

// The scene: made with its light master from the game's creation policy
// (installed before the engine started), that master the current light
// manager, hardware occlusion testing allowed, the bone trackers listening;
// at shutdown its bodies are destroyed and it goes with its master.
// Every body's triage and the scene's manager are the game's; "ClearLights"
// destroys exactly the scene's point lights, telling the master's observers.
TEST_F(GameClientTest, TheScenesLightMasterIsTheGamesAndClearLightsRemovesThePointLights)
{
    ASSERT_EQ(Start(), 0);
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    ASSERT_NE(scene, nullptr);
    Morvane::LightMaster* master = scene->GetLightMaster();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->GetTag(), Morvane::LightMaster::kTag);
    gfxLightTriageBase* triage = gfxLightManagerFactory::Get()->CreateLightTriage();
    ASSERT_NE(triage, nullptr);
    EXPECT_EQ(triage->GetTag(), Morvane::LightTriage::kTag);
    gfxLightManagerFactory::Get()->DestroyLightTriage(triage);

    const uint32_t kinds[] = {Morvane::LightKindTag('L', 'I', 'P', 'T'), Morvane::LightKindTag('L', 'I', 'S', 'P'),
                              Morvane::LightKindTag('L', 'I', 'P', 'T'), Morvane::LightKindTag('L', 'I', 'D', 'L')};
    std::vector<Morvane::Light*> made;
    for (uint32_t kind : kinds) {
        made.push_back(master->CreateLight(kind));
        ASSERT_NE(made.back(), nullptr);
    }
    made[2]->SetEnabled(false);
    struct Told : Morvane::LightMaster::Observer {
        void OnLightDestroyed(Morvane::LightMaster*, Morvane::Light* light) override { gone.push_back(light); }
        std::vector<Morvane::Light*> gone;
    } told;
    master->RegisterObserver(&told);
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyObject* r = PyObject_CallMethod(gc, "ClearLights", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, Py_None);
    Py_DECREF(r);
    Py_DECREF(gc);
    std::sort(told.gone.begin(), told.gone.end());
    std::vector<Morvane::Light*> points = {made[0], made[2]};
    std::sort(points.begin(), points.end());
    EXPECT_EQ(told.gone, points);
    EXPECT_NE(master->FindLightData(made[1]), nullptr) << "the spot light stays";
    EXPECT_NE(master->FindLightData(made[3]), nullptr) << "the directional light stays";
    master->UnregisterObserver(&told);
    EXPECT_EQ(app->Shutdown(), 0);
}

// "LoadLights" reads the map's lights file from the maps folder into the
// scene's light master; a name that is no text, or leaves the maps folder,
// is refused; a map without the file loads nothing.
TEST_F(GameClientTest, LoadLightsReadsTheMapsLightsFileIntoTheScenesLightMaster)
{
    std::filesystem::create_directories("data/maps/m1");
    std::ofstream("data/maps/m1/lights.xml")
        << "<?xml version=\"1.0\" standalone=\"yes\" ?><LightRoot><Lights>"
           "<Light Type=\"1279873108\"><PropertyObject class=\"LightImplPropsPoint\">"
           "<property name=\"Name\" value=\"Lamp\" type=\"string\"/>"
           "<property name=\"ID\" value=\"4\" type=\"string\"/>"
           "</PropertyObject></Light></Lights></LightRoot>";
    // The classes' parents, as the program's entry links them: a light's
    // name and id are its kinds' common properties.
    proClassRegistry::Initialize();
    ASSERT_EQ(Start(kWindowedCfg, "[Paths]\nData = \"data\"\nMaps = \"data/maps/\"\n"), 0);
    Morvane::LightMaster* master = app->GetSceneManager()->GetLightMaster();
    ASSERT_NE(master, nullptr);
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    struct Row {
        const char* call;
        const char* error;  // the runtime error's text, or null
    } rows[] = {
        {"m2", nullptr},
        {"../m1", "Map name \"../m1\" is not a plain name"},
        {"m1", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        PyObject* r = PyObject_CallMethod(gc, "LoadLights", "s", row.call);
        if (row.error) {
            EXPECT_EQ(r, nullptr);
            PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
            PyErr_Fetch(&type, &value, &trace);
            PyObject* text = value ? PyObject_Str(value) : nullptr;
            EXPECT_EQ(type, PyExc_RuntimeError);
            EXPECT_STREQ(text ? PyUnicode_AsUTF8(text) : "", row.error);
            Py_XDECREF(text);
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(trace);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r, Py_None);
            Py_DECREF(r);
        }
        EXPECT_EQ(master->FindLightByID(4) != nullptr, std::string(row.call) == "m1");
    }
    PyObject* r = PyObject_CallMethod(gc, "LoadLights", "i", 5);
    EXPECT_EQ(r, nullptr);
    PyErr_Clear();
    Morvane::Light* lamp = master->FindLightByID(4);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->GetLightTypeTag(), Morvane::LightKindTag('L', 'I', 'P', 'T'));
    Py_DECREF(gc);
    EXPECT_EQ(app->Shutdown(), 0);
}

// The frame advances the light modifiers' lists by the time since the last
// frame that ran the managers: a frame under 10 ms later advances nothing
// and loses nothing.
TEST_F(GameClientTest, TheFrameAdvancesTheLightModifiersByTheTimeSinceTheLastFullFrame)
{
    ASSERT_EQ(Start(), 0);
    Morvane::LightModifierManager* modifiers = app->GetLightModifierManager();
    ASSERT_NE(modifiers, nullptr);
    EXPECT_EQ(Morvane::LightModifierManager::GetInstance(), modifiers);
    Morvane::Light* light = app->GetSceneManager()->GetLightMaster()->CreateLight(Morvane::LightKindTag('L', 'I', 'P', 'T'));
    ASSERT_NE(light, nullptr);
    auto* track = new Morvane::ModifierTrack;
    track->AddKey(0.0f, 0.0f);
    track->AddKey(1000.0f, 1.0f);
    Morvane::LightModifierTrackList* list = modifiers->AddLightModifier(new Morvane::IntensityModifier, light, track);
    ASSERT_NE(list, nullptr);
    now += 20;
    app->Update();
    const double start = list->GetTime();
    struct Row {
        uint32_t ms;
        double advanced;
    } rows[] = {{9, 0.0}, {6, 0.015}, {40, 0.04}};
    for (const Row& row : rows) {
        const double before = list->GetTime();
        now += row.ms;
        app->Update();
        EXPECT_NEAR(list->GetTime() - before, row.advanced, 1e-6) << row.ms;
    }
    EXPECT_NEAR(list->GetTime() - start, 0.055, 1e-6);
    EXPECT_EQ(app->Shutdown(), 0);
}

TEST_F(GameClientTest, TheWorldSceneManagerLivesFromStartUpToShutdown)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(app->GetSettings().lightCreationPolicy, &Morvane::MyLightCreationPolicy::Instance());
    ASSERT_NE(gfxLightManagerFactory::Get(), nullptr);
    EXPECT_EQ(gfxLightManagerFactory::Get()->GetCreationPolicy(), &Morvane::MyLightCreationPolicy::Instance());
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->GetLightMaster(), nullptr);
    EXPECT_EQ(gfxLightManagerBase::GetCurrent(), scene->GetLightMaster());
    EXPECT_EQ(gfxLightManagerFactory::Get()->GetLiveManagers(), 1);
    ASSERT_NE(scene->GetBodyContainer(), nullptr);
    EXPECT_FALSE(scene->GetBodyContainer()->GetFlag(Morvane::BodyContainerAABSP::kFlag_DisableOcclusion));
    // The shadow maps draw this scene.
    EXPECT_EQ(Morvane::DeferredLightingPhase::RetrieveScene(), scene);

    auto body = [] {
        auto* b = new Morvane::SceneBody;
        b->Acquire();
        auto* g = new gfxBody;
        g->GetSkeleton().SetNumBones(1);
        g->GetSkeleton().GetBone(0).Init(0, -1);
        g->GetSkeleton().GetBone(0).SetName("head");
        b->SetGfxBody(g);
        return b;
    };
    // A body leaving the scene takes the trackers on it along.
    Morvane::SceneBody* leaving = body();
    scene->AddBody(leaving);
    auto* tracker = new Morvane::BoneTracker(leaving);
    tracker->Acquire();
    Morvane::BoneTracker::TrackerData head;
    head.boneName = utlStringTable::GetGlobal().AddString("head");
    tracker->SetTrackerData({head});
    tracker->SetTarget(Morvane::VfxPoint(matVector3(10, 0, 0)));
    ASSERT_TRUE(tracker->IsRegistered());
    EXPECT_TRUE(scene->RemoveBody(leaving));
    EXPECT_FALSE(tracker->IsRegistered());
    tracker->Release();
    leaving->Destroy();

    Morvane::SceneBody* staying = body();
    staying->Acquire(); // the test's own hold
    scene->AddBody(staying);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(app->GetSceneManager(), nullptr);
    EXPECT_EQ(Morvane::DeferredLightingPhase::RetrieveScene(), nullptr);
    EXPECT_EQ(gfxLightManagerBase::GetCurrent(), nullptr);
    EXPECT_TRUE(staying->IsDestroyed());
    EXPECT_EQ(staying->GetWorld(), nullptr);
    staying->Release();
    app.reset();
}

// The frame draws the world scene: the world display's view is both the
// root UI window's 3D view and the view the scene submits for, so one full
// frame culls the scene's bodies, queues the visible one and renders it
// behind the UI: a red cube straight ahead fills its square in the middle
// of the screen.
// A script's "Play" on the client's "MoviePlayer": the frame steps the movie
// full screen on black with its sound on the client's device, and the end
// hides it again. The UI is 1280 x 960 on 128 x 96 pixels (scale 0.1); a
// 64 x 36 movie fitted to the width is 1280 x 720 from 480 - 360 = 120, so
// pixel rows 12 to 83 show it and the rows above and below the black
// background, over a white panel behind the player.
TEST_F(GameClientTest, AScriptPlaysAMovieFullScreenOnBlackThroughTheMoviePlayer)
{
    ASSERT_NO_FATAL_FAILURE(StartDrawingClient());
    constexpr uint32_t teal = 0x3FA796;
    mvmovie::MovieDescription movie;
    movie.width = 64;
    movie.height = 36;
    movie.frames = 2;
    movie.pixel = [](int, int, int) { return teal; };
    movie.samples = mvmovie::Tone(48000, 1000.0, 8000.0, 0.3);
    std::string error;
    ASSERT_TRUE(mvmovie::WriteMovie("data/teal.mkv", movie, error)) << error;
    auto* player = dynamic_cast<MovieComposite*>(Widget::FindByID("MoviePlayer"));
    ASSERT_NE(player, nullptr);
    Window* root = UIManager::GetInstance()->GetRootWindow();
    auto* panel = new ColoredRect(utlPoint(1280, 960), true, 0xFFFFFFFFu);
    root->InsertChild(panel, nullptr);  // first: drawn behind everything

    PyObject* result = PyObject_CallMethod(player->GetPyUIObject(), "Play", "s", "teal.mkv");
    ASSERT_EQ(result, Py_None);
    Py_DECREF(result);
    EXPECT_TRUE(player->IsVisible());
    const auto frame = [&] {
        now += 100;
        app->Update();
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    };
    const std::vector<uint32_t> shown = frame();
    ASSERT_EQ(shown.size(), 128u * 96u);
    for (int x : {2, 64, 125}) {  // away from the half-pixel edge columns
        for (int y : {0, 11, 84, 95})
            EXPECT_EQ(shown[size_t(y) * 128 + size_t(x)], 0u) << x << ", " << y;
        for (int y : {13, 48, 82})
            EXPECT_EQ(shown[size_t(y) * 128 + size_t(x)], teal) << x << ", " << y;
    }
    for (int i = 0; i < 1000 && mvcompat::bink::QueuedSoundFrames(player->GetMovie()->GetBink()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(mvcompat::bink::QueuedSoundFrames(player->GetMovie()->GetBink()), 0u);

    frame();  // the second and last frame
    const std::vector<uint32_t> after = frame();
    EXPECT_FALSE(player->IsVisible());
    EXPECT_FALSE(player->GetMovie()->IsPlaying());
    EXPECT_EQ(mvcompat::bink::LiveSoundThreads(), 0);
    EXPECT_EQ(after[48 * 128 + 64], 0xFFFFFFu) << "the panel behind shows again";
    EXPECT_EQ(after[5 * 128 + 64], 0xFFFFFFu);
}

// The intro seen over the front end: the front end's window ("FrontEnd", a
// window of the root filled white, as the UI's definition gives the login
// screen one) draws over the root's own widgets, the movie player among
// them. The front end's script plays the bundled intro on the player and
// sets the window aside while it plays, so the movie's teal shows in its
// rows (12 to 83, as above) where the window stood; at the intro's end the
// window is back over everything.
TEST_F(GameClientTest, TheIntroIsSeenOverTheFrontEndsWindowWhileItPlays)
{
    ASSERT_NO_FATAL_FAILURE(StartDrawingClient());
    const uint32_t teal = 0x3FA796;
    mvmovie::MovieDescription movie;
    movie.width = 64;
    movie.height = 36;
    movie.frames = 2;
    movie.pixel = [](int, int, int) { return uint32_t(0x3FA796); };
    movie.samples = mvmovie::Tone(48000, 1000.0, 8000.0, 0.3);
    std::string error;
    ASSERT_TRUE(mvmovie::WriteMovie("data/morvane_intro.mkv", movie, error)) << error;
    auto* player = dynamic_cast<MovieComposite*>(Widget::FindByID("MoviePlayer"));
    ASSERT_NE(player, nullptr);
    Window* root = UIManager::GetInstance()->GetRootWindow();
    auto* frontEnd = new Window(utlPoint(0, 0), utlPoint(1280, 960), true);
    frontEnd->SetID("FrontEnd");
    root->InsertChild(frontEnd);
    frontEnd->InsertChild(new ColoredRect(utlPoint(1280, 960), true, 0xFFFFFFFFu));
    const auto frame = [&] {
        now += 100;
        app->Update();
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    };
    const std::vector<uint32_t> before = frame();
    ASSERT_EQ(before.size(), 128u * 96u);
    EXPECT_EQ(before[48 * 128 + 64], 0xFFFFFFu) << "the front end's window";

    // The front end's script finds its widgets through the interpreter's
    // game client: here that is this client's script object.
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
    ASSERT_EQ(PyRun_SimpleString("import mvmain\n"
                                 "_GetGameClientBeforeIntro = mvmain.GetGameClient\n"
                                 "mvmain.GetGameClient = lambda: gc\n"),
              0);
    // Given back before the client goes: the later cases' scripts must not
    // reach this one.
    struct Restore {
        ~Restore()
        {
            PyRun_SimpleString("import sys\n"
                               "mvmain.GetGameClient = _GetGameClientBeforeIntro\n"
                               "del _GetGameClientBeforeIntro, gc\n"
                               "if 'client.frontend' in sys.modules:\n"
                               "    sys.modules['client.frontend']._intro = None\n");
        }
    } restore;
    ASSERT_EQ(PyRun_SimpleString("from client import frontend\n"
                                 "frontend.PlayIntro()\n"),
              0);
    EXPECT_TRUE(player->IsVisible()) << "the intro plays";
    const std::vector<uint32_t> shown = frame();
    for (int x : {2, 64, 125})
        for (int y : {13, 48, 82})
            EXPECT_EQ(shown[size_t(y) * 128 + size_t(x)], teal) << x << ", " << y;

    frame();  // the second and last frame
    const std::vector<uint32_t> after = frame();
    EXPECT_FALSE(player->IsVisible());
    for (int y : {5, 48})
        EXPECT_EQ(after[size_t(y) * 128 + 64], 0xFFFFFFu) << "the front end's window is back, row " << y;
}

TEST_F(GameClientTest, TheFrameDrawsTheWorldSceneThroughTheWorldDisplay)
{
    ASSERT_NO_FATAL_FAILURE(StartDrawingClient());
    Morvane::MVSceneView* display = Morvane::GameUIManager::Get()->GetWorldDisplay();
    ASSERT_NE(display, nullptr);
    Window* uiRoot = UIManager::GetInstance()->GetRootWindow();
    EXPECT_EQ(display->GetParent(), uiRoot);
    gfxView* view = display->GetView();
    ASSERT_NE(view, nullptr);
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    EXPECT_EQ(view->GetEnvironment(), scene);
    EXPECT_EQ(scene->GetView(), view);
    EXPECT_EQ(uiRoot->GetEngineWindow()->GetView(), view);

    // A cube 2 across, 10 ahead of the camera, in the unlit material:
    // saturate(diffuse (0, 0, 0) + emissive (1, 0, 0)) is pure red.
    auto* piece = new gfxGeometryPiece;
    ASSERT_GE(piece->GetEffect().Load(assId("WorldFrameMaterial.fx")), 0);
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    piece->GetEffect().SetVector("MatEmissive", red);
    gfxShapeBoxBuilder box;
    box.SetAndBuild(matVector3(0, 0, 0), matVector3(2, 2, 2), 1.0f);
    ASSERT_EQ(piece->SetFromShapeBuilder(box), 0);
    auto* engineBody = new gfxBody;
    engineBody->AddPiece(piece);
    engineBody->EditTransform(~0u).SetPosition(matVector3(0, 0, 10));
    auto* body = new Morvane::SceneBody;
    body->Acquire();
    body->Acquire();  // the test's own hold
    body->SetGfxBody(engineBody);
    scene->AddBody(body);
    scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);

    const int before = scene->GetFrameCounter();
    now += 20;
    app->Update();
    EXPECT_EQ(app->GetLumarc().Render(), 1);
    EXPECT_EQ(scene->GetFrameCounter(), before + 1);
    EXPECT_EQ(scene->GetNumVisibleBodies(), 1);
    EXPECT_EQ(body->GetVisibilityStamp(), scene->GetFrameCounter());
    EXPECT_EQ(view->GetWidth(), 128);
    EXPECT_EQ(view->GetHeight(), 96);

    // The field of view (60 degrees) spans the width: x scale 1 / tan 30 deg
    // = 1.732, y scale 1.732 x 128 / 96 = 2.309. The cube's face at z = 9
    // reaches 1.732 / 9 x 64 = 12.32 pixels either side of x = 64 and
    // 2.309 / 9 x 48 = 12.32 either side of y = 48; the device samples each
    // pixel at its integer coordinates, so columns 52 ... 76 and rows
    // 36 ... 60 lie inside. The normal render mode keeps
    // the target's colours, so everything else is the root window's opaque
    // black.
    const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
    ASSERT_EQ(pixels.size(), 128u * 96u);
    int wrong = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool inside = x >= 52 && x <= 76 && y >= 36 && y <= 60;
            const uint32_t got = pixels[size_t(y) * 128 + size_t(x)] & 0xFFFFFFu;
            if (got != (inside ? 0xFF0000u : 0u) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);

    // The scripts' area preload looks four ways from the centre, loading
    // synchronously: only the first, along +z, sees the cube; the view's
    // camera and field of view and the loading switch come back.
    PyObject* object = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(object, nullptr);
    const int drawn = scene->GetFrameCounter();
    const matVector3 eye = view->GetCamera().GetPosition();
    const matQuaternion turn = view->GetCamera().GetOrientation();
    PyObject* result = PyObject_CallMethod(object, "PreloadArea", "(fff)f", 0.0, 0.0, 0.0, 50.0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, Py_None);
    Py_DECREF(result);
    EXPECT_EQ(scene->GetFrameCounter(), drawn + 4);
    EXPECT_EQ(body->GetVisibilityStamp(), drawn + 1);
    EXPECT_EQ(view->GetCamera().GetPosition(), eye);
    const matQuaternion back = view->GetCamera().GetOrientation();
    EXPECT_EQ(std::vector<float>({back.x, back.y, back.z, back.w}), std::vector<float>({turn.x, turn.y, turn.z, turn.w}));
    EXPECT_FLOAT_EQ(view->GetFieldOfView(), 1.0471976f);
    EXPECT_TRUE(app->GetAsyncLoadingStack().empty());
    EXPECT_TRUE(assIsAsyncLoading());

    // The world display is the main scene view bookmarks are taken at; the
    // scripts place its camera, level at the yaw.
    result = PyObject_CallMethod(object, "ForceCameraSettings", "ffff", 1.5, -2.0, 300.25, 1.5707964);
    ASSERT_NE(result, nullptr);
    Py_DECREF(result);
    EXPECT_EQ(view->GetCamera().GetPosition(), matVector3(1.5f, -2.0f, 300.25f));
    const matVector3 forward = view->GetCamera().RotateVector(matVector3(0, 0, 1));
    EXPECT_NEAR(forward.x, 1.0f, 1e-5f);
    EXPECT_NEAR(forward.y, 0.0f, 1e-5f);
    EXPECT_NEAR(forward.z, 0.0f, 1e-5f);
    result = PyObject_CallMethod(object, "GenerateBookmark", nullptr);
    ASSERT_NE(result, nullptr);
    Py_DECREF(result);
    // The wireframe switch flips the shell's fill for the frames to come.
    for (const int fill : {1, 0}) {
        result = PyObject_CallMethod(object, "ToggleWireframe", nullptr);
        ASSERT_NE(result, nullptr);
        Py_DECREF(result);
        EXPECT_EQ(app->GetLumarc().GetDevice()->GetRenderTargetCache().wireframe, fill);
    }
    // The developers' "overdraw" switch reaches the world view at the
    // next frame, also a short one, and the second switches it back.
    for (const int mode : {2, 0}) {
        result = PyObject_CallMethod(object, "ParseDLCommand", "s", "dl overdraw");
        ASSERT_NE(result, nullptr);
        Py_DECREF(result);
        now += 1;
        app->Update();
        EXPECT_EQ(view->GetRenderMode(), mode);
    }
    Py_DECREF(object);
    Morvane::Config bookmarks;
    ASSERT_TRUE(bookmarks.ImportFile("MVBookmarks.bmf", false));
    EXPECT_EQ(bookmarks.GetItemAsInt("Bookmarks", "NumBookmarks", 0), 1);
    EXPECT_EQ(bookmarks.GetItemAsString("Bookmarks", "Book0-LocZ", ""), "300.25");
    EXPECT_EQ(bookmarks.GetItemAsString("Bookmarks", "Book0-MapId", ""), "-1");

    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_TRUE(body->IsDestroyed());
    body->Release();
    app.reset();
}

// A level's terrain in the running client: "AddTerrain" makes the terrain
// display over the World's terrain and hands it to the scene; the frame's
// terrain step gives it the world display's camera and the frame's seconds,
// at least one (the synchronous switch waits for the result and is cleared
// after the frame), and the frame draws it. The display goes with the
// level, when the World's terrain is freed under it, and at shutdown.
TEST_F(GameClientTest, ALevelsTerrainIsDrawnByTheFrameAndGoesWithTheLevel)
{
    const std::string sources = BuildEngineEffects();
    Write("data/red.dds", efftest::SolidDds(2, 2, 0xFFFF0000u));
    mkdir("terrain_data", 0755);
    WriteSceneConfigs(sources, "Terrain = \"terrain_data\"\n");
    app = std::make_unique<GameClient>(nullptr);
    ASSERT_EQ(app->Initialize(), 0);

    // A flat terrain of 128 x 128 samples at spacing 1 and height 0, written
    // through the client's asset manager: layer 1 (red) at 255 where z < 32,
    // a hole where x > 32.
    {
        terraintest::HeaderFields h;
        h.max[0] = h.max[2] = 127.0f;
        h.max[1] = 40.95f;
        h.pieceW = h.pieceH = 64;
        h.piecesX = h.piecesZ = 2;
        terraintest::WriteBytes(std::string(terraintest::kDir) + terraintest::HeaderName(0x2a, 3),
                                terraintest::HeaderBytes(h));
        Morvane::TerrainManagerClient writer(true);
        writer.SetOutputDirectory(terraintest::kDir);
        Morvane::TerrainManagerClient::InitParams params;
        params.cacheLimit = 64u << 20;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        ASSERT_EQ(writer.Initialize(params), 0);
        Morvane::Terrain::TextureLayer layer;
        layer.SetName("red");
        layer.SetTextureName("red.dds");
        layer.SetScale(1.0f);
        writer.AddTextureLayer(layer);
        writer.ApplyChanges(1, nullptr);
        ASSERT_TRUE(writer.SaveLayerData());
        for (int id = 0; id < 4; ++id) {
            Morvane::TerrainPiece* p = writer.AcquirePieceWrite(id);
            ASSERT_NE(p, nullptr);
            for (int lz = 0; lz < 64; ++lz)
                for (int lx = 0; lx < 64; ++lx) {
                    const int x = (id % 2) * 64 + lx, z = (id / 2) * 64 + lz;
                    Morvane::TerrainSample sample;
                    ASSERT_TRUE(p->GetSample(Morvane::TerrainPoint(lx, lz), &sample));
                    sample.position.y = 0.0f;
                    sample.flags[0] = x <= 32;
                    sample.flags[1] = true;
                    for (auto& slot : sample.textureLayers) {
                        slot.SetChannelID(0);
                        slot.SetOpacityByte(0);
                    }
                    if (z < 32) {
                        sample.textureLayers[0].SetChannelID(1);
                        sample.textureLayers[0].SetOpacityByte(255);
                    }
                    p->SetSample(Morvane::TerrainPoint(lx, lz), sample);
                }
            writer.ReleasePiece(p);
        }
        writer.Free();
    }

    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    EXPECT_EQ(app->GetTerrain(), nullptr);
    ASSERT_EQ(PyRun_SimpleString("import gameclient_world as gw\n"
                                 "gw.AddTerrain(0x2a, 3, 'level1')\n"
                                 "gw.SetTerrainVisSettings(0, 0, 32.0, 32.0)\n"),
              0);
    Morvane::TerrainVisualizerClient* terrain = app->GetTerrain();
    ASSERT_NE(terrain, nullptr);
    EXPECT_TRUE(terrain->IsInitialized());
    EXPECT_EQ(terrain->GetTerrainManager(), &app->GetWorld()->GetTerrainManager());
    EXPECT_EQ(scene->GetTerrainVisualizer(), terrain);
    // The level's foliage over the same terrain, in the scene.
    Morvane::TribbleManager* foliage = app->GetWorld()->GetFoliageManager();
    ASSERT_NE(foliage, nullptr);
    EXPECT_EQ(foliage->GetTerrainManager(), &app->GetWorld()->GetTerrainManager());
    EXPECT_NE(foliage->GetLoader(), nullptr);
    EXPECT_EQ(scene->GetFoliageManager(), foliage);
    // The scripts' view distances reach the display.
    EXPECT_EQ(terrain->GetFarDistance(), 32.0f);
    app->CreateTerrain();
    EXPECT_EQ(app->GetTerrain(), terrain);

    // 20 above (32, 0, 32), looking straight down. The field of view (60
    // degrees) spans the width: the ground seen reaches 20 tan 30 deg =
    // 11.547 either side across and 11.547 x 96 / 128 = 8.660 up and down;
    // the device samples each pixel at its integer coordinates, the right
    // of the screen is +x and its top +z.
    gfxView* view = Morvane::GameUIManager::Get()->GetWorldDisplay()->GetView();
    view->GetCamera().SetPosition(matVector3(32.0f, 20.0f, 32.0f));
    view->GetCamera().SetYawPitchRoll(0.0f, 1.5707963f, 0.0f);
    // The layers are lit by the frame's lights: one ambient of exactly 1
    // from above and below, so that they show their texels as they are. The
    // terrain is lit from its second drawn frame on: that one is checked.
    Morvane::LightMaster* lights = scene->GetLightMaster();
    ASSERT_NE(lights, nullptr);
    Morvane::Light* ambient = lights->CreateLight(Morvane::LightKindTag('L', 'I', 'H', 'S'));
    ASSERT_NE(ambient, nullptr);
    static_cast<Morvane::LightImplHemispheric*>(ambient->GetImpl())->SetColorTop(matColor(1, 1, 1, 1));
    static_cast<Morvane::LightImplHemispheric*>(ambient->GetImpl())->SetColorBottom(matColor(1, 1, 1, 1));
    terrain->SetFlag(true, Morvane::TerrainVisualizerClient::kFlagSynchronous);
    now += 20;
    app->Update();
    EXPECT_FALSE(terrain->TestFlag(Morvane::TerrainVisualizerClient::kFlagSynchronous));
    ASSERT_TRUE(terrain->IsGeometryAvailable());
    EXPECT_EQ(app->GetLumarc().Render(), 1);
    EXPECT_EQ(app->GetLumarc().Render(), 1);

    // The base colour (0.4, 0.6, 0.2) of the terrain effect, the layer's red
    // at full opacity over it, the root window's black through the hole;
    // points within 2 units of the paint's edge (z = 31.5) or the hole's
    // (x = 32.5) are not checked.
    const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
    ASSERT_EQ(pixels.size(), 128u * 96u);
    int wrong = 0, checked = 0;
    for (int py = 0; py < 96; ++py)
        for (int px = 0; px < 128; ++px) {
            const float x = 32.0f + float(px - 64) / 64.0f * 11.547f;
            const float z = 32.0f + float(48 - py) / 48.0f * 8.660f;
            if (std::fabs(x - 32.5f) < 2.0f || std::fabs(z - 31.5f) < 2.0f)
                continue;
            const uint32_t want = x > 32.5f ? 0x000000u : z < 31.5f ? 0xFF0000u : 0x669933u;
            const uint32_t got = pixels[size_t(py) * 128 + size_t(px)] & 0xFFFFFFu;
            ++checked;
            bool ok = true;
            for (int c = 0; c < 3; ++c)
                ok = ok && std::abs(int((got >> (8 * c)) & 0xFF) - int((want >> (8 * c)) & 0xFF)) <= 1;
            if (!ok && wrong++ < 5)
                ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got << ", want " << want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 128 * 96 / 2);
    // The display is given the frame's seconds, but never less than one.
    for (const auto& [milliseconds, given] : {std::pair<int, float>{500, 1.0f}, {1500, 1.5f}, {1000, 1.0f}}) {
        now += uint64_t(milliseconds);
        app->Update();
        EXPECT_FLOAT_EQ(terrain->GetLastElapsed(), given) << milliseconds << " ms";
    }

    // The scripts' terrain switches and loading entries. A GM hides the
    // terrain: the frame shows the root window's black where the base colour
    // was (24.1, 38.9 at pixel 20, 10), and shows it again when unhidden.
    const auto pixel = [&] {
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        return efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice())[10 * 128 + 20] & 0xFFFFFFu;
    };
    const auto colourNear = [](uint32_t got, uint32_t want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int((got >> (8 * c)) & 0xFF) - int((want >> (8 * c)) & 0xFF)) > 1)
                return false;
        return true;
    };
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
    ASSERT_EQ(PyRun_SimpleString("gc.CallDebugFunction('Hide Terrain', 1)\n"), 0);
    EXPECT_FALSE(terrain->TestFlag(Morvane::TerrainVisualizerClient::kFlagHidden)) << "only a GM";
    ASSERT_EQ(PyRun_SimpleString("gc.SetGMEnabled(1)\n"
                                 "gc.CallDebugFunction('Hide Terrain', 1)\n"
                                 "assert gc.GetDebugSetting('Hide Terrain') is True\n"),
              0);
    EXPECT_TRUE(terrain->TestFlag(Morvane::TerrainVisualizerClient::kFlagHidden));
    EXPECT_EQ(pixel(), 0x000000u);
    ASSERT_EQ(PyRun_SimpleString("gc.CallDebugFunction('Hide Terrain', 0)\n"
                                 "assert gc.GetDebugSetting('Hide Terrain') is False\n"),
              0);
    EXPECT_TRUE(colourNear(pixel(), 0x669933u));
    // The body container's switches, by their names.
    Morvane::BodyContainerAABSP* container = scene->GetBodyContainer();
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(PyRun_SimpleString("gc.CallDebugFunction('Render BSP Nodes', 1)\n"
                                 "gc.CallDebugFunction('Freeze PVS', 1)\n"
                                 "assert gc.GetDebugSetting('Render BSP Nodes') is True\n"),
              0);
    EXPECT_TRUE(container->GetFlag(Morvane::BodyContainerAABSP::kFlag_RenderBSPNodes));
    EXPECT_TRUE(container->GetFlag(Morvane::BodyContainerAABSP::kFlag_FreezePVS));
    ASSERT_EQ(PyRun_SimpleString("gc.CallDebugFunction('Render BSP Nodes', 0)\n"
                                 "gc.CallDebugFunction('Freeze PVS', 0)\n"
                                 "gc.SetGMEnabled(0)\n"),
              0);
    EXPECT_FALSE(container->GetFlag(Morvane::BodyContainerAABSP::kFlag_RenderBSPNodes));
    // A camera position handed to the loader starts a build there; once it
    // is built nothing is building.
    ASSERT_EQ(PyRun_SimpleString("assert gc.ForceCameraPositionUpdate(100.0, 0.0, 100.0) is None\n"), 0);
    for (int i = 0; i < 10000 && terrain->IsGeometryBuilding(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(PyRun_SimpleString("assert gc.IsGeometryBuilding() == 0\n"), 0);
    EXPECT_EQ(terrain->GetLoader()->GetBuildPosition().x, 100.0f);
    EXPECT_EQ(terrain->GetLoader()->GetBuildPosition().z, 100.0f);

    // A new level drops the display first; the scripts' level clearing too,
    // and the view distances are the defaults again. The new display may take
    // the old one's address, so the old one carries a mark instead.
    constexpr int kOldDisplayMark = 30;
    terrain->SetFlag(true, kOldDisplayMark);
    ASSERT_EQ(PyRun_SimpleString("gw.AddTerrain(0x2a, 3, 'level1')\n"), 0);
    ASSERT_NE(app->GetTerrain(), nullptr);
    EXPECT_FALSE(app->GetTerrain()->TestFlag(kOldDisplayMark)) << "a new display";
    EXPECT_EQ(scene->GetTerrainVisualizer(), app->GetTerrain());
    EXPECT_EQ(app->GetTerrain()->GetFarDistance(), 350.0f);
    EXPECT_NE(app->GetWorld()->GetFoliageManager(), nullptr);
    EXPECT_EQ(scene->GetFoliageManager(), app->GetWorld()->GetFoliageManager());
    ASSERT_EQ(PyRun_SimpleString("gw.ClearWalkableSurfaces()\n"), 0);
    EXPECT_EQ(app->GetTerrain(), nullptr);
    // Without a display: nothing is building, a camera position is refused
    // with a script error, and "Hide Terrain" names no switch.
    output.clear();
    ASSERT_EQ(PyRun_SimpleString("try:\n"
                                 "    gc.ForceCameraPositionUpdate(1.0, 2.0, 3.0)\n"
                                 "    raise AssertionError('no error')\n"
                                 "except RuntimeError as e:\n"
                                 "    assert str(e) == 'ForceCameraPositionUpdate: no terrain', e\n"
                                 "assert gc.IsGeometryBuilding() == 0\n"
                                 "assert gc.GetDebugSetting('Hide Terrain') is False\n"),
              0);
    EXPECT_EQ(output, "Unrecognized debug function passed into GetDebugSetting");
    EXPECT_EQ(scene->GetTerrainVisualizer(), nullptr);
    EXPECT_EQ(app->GetWorld()->GetFoliageManager(), nullptr);
    EXPECT_EQ(scene->GetFoliageManager(), nullptr);
    now += 20;
    app->Update();
    EXPECT_EQ(app->GetLumarc().Render(), 1);

    // Terrain freed under the display: the next full frame unloads it.
    ASSERT_EQ(PyRun_SimpleString("gw.AddTerrain(0x2a, 3, 'level1')\n"), 0);
    ASSERT_NE(app->GetTerrain(), nullptr);
    app->GetWorld()->GetTerrainManager().Free();
    now += 20;
    app->Update();
    EXPECT_EQ(app->GetTerrain(), nullptr);
    EXPECT_EQ(scene->GetTerrainVisualizer(), nullptr);

    ASSERT_EQ(PyRun_SimpleString("gw.AddTerrain(0x2a, 3, 'level1')\n"), 0);
    ASSERT_NE(app->GetTerrain(), nullptr);
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(app->GetTerrain(), nullptr);
    app.reset();
}

// An unlit material tinted by the entity's hue ("HueColor", white by default).
const char kHuedMaterial[] = R"(#include "LumShared.fxh"
string Phase = "WorldFrame";
float4x4 gWorldMatrix : World;
float4 MatEmissive = float4(0, 0, 0, 1);
float4 gHue : HueColor = float4(1, 1, 1, 1);
float4 StaticVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}
float4 HuedPS() : COLOR { return float4(saturate(MatEmissive.rgb * gHue.rgb), 1); }
technique HuedStatic < int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 StaticVS(); PixelShader = compile ps_2_0 HuedPS();
            ZEnable = TRUE; ZWriteEnable = TRUE; CullMode = NONE; AlphaBlendEnable = FALSE; FogEnable = FALSE; } }
)";

std::string BodyBytes(gfxBody& body)
{
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        EXPECT_EQ(body.Serialize(writer), 0);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// A box `size` across around the origin in the material with an emissive colour.
gfxGeometryPiece* ColouredBox(const char* material, float size, const float emissive[4])
{
    auto* piece = new gfxGeometryPiece;
    EXPECT_GE(piece->GetEffect().Load(assId(material)), 0) << material;
    EXPECT_EQ(piece->GetEffect().SetVector("MatEmissive", emissive), 0);
    gfxShapeBoxBuilder box;
    box.SetAndBuild(matVector3(0, 0, 0), matVector3(size, size, size), 1.0f);
    EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
    return piece;
}

// A hard point at the owner's origin plus `at`, named by its CPName value.
void AddHardPoint(gfxBody& body, int32_t id, const char* nameId, const matVector3& at)
{
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_boneIndex = -1;
    point->m_position = at;
    point->m_attributes.push_back({"cpNameId", nameId});
    body.GetConnectionPoints()->m_points.push_back(point);
}

// A script makes an entity's body while its mesh loads, plays an animation
// and speeds it up, gives it a hat, hues it twice, registers it and puts it
// in the world. Once the load is done the stored calls have run in their
// order (the speed reached the played animation, the later hue holds) and
// the frame shows the body in that hue under its hat.
TEST_F(GameClientTest, AScriptMadeBodyRunsItsStoredCallsAndDrawsInItsHue)
{
    ASSERT_NO_FATAL_FAILURE(StartDrawingClient({{"HuedFrameMaterial.fx", kHuedMaterial}}));
    app->GetLumarc().GetAssetManager().AddResolver(&memoryAssets);
    // The body: a white box 2 across, a "Spine" bone and a head socket (5) 2
    // above its origin; the hat: a green box 1 across plugged in by its
    // origin. Only their files stay.
    {
        const float white[4] = {1, 1, 1, 1}, green[4] = {0, 1, 0, 1};
        gfxBody avatar;
        avatar.AddPiece(ColouredBox("HuedFrameMaterial.fx", 2.0f, white));
        avatar.SetNumBones(1);
        avatar.GetSkeleton().GetBone(0).SetName("Spine");
        AddHardPoint(avatar, 7, "HS5", matVector3(0, 2, 0));
        memoryAssets.files["hued.geo"] = BodyBytes(avatar);
        gfxBody hat;
        hat.AddPiece(ColouredBox("WorldFrameMaterial.fx", 1.0f, green));
        AddHardPoint(hat, 1, "HP5", matVector3(0, 0, 0));
        memoryAssets.files["hat.geo"] = BodyBytes(hat);
    }
    anmAnimMaster still;
    auto track = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    track->targetType = anmTargetSkeleton;
    track->SetTrackId("Spine");
    track->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    track->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 2.0f});
    still.AddTrackMaster(std::move(track));
    memoryAssets.files["still.anm"] =
        anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(still.Serialize(w), 0); }, true);
    // The level's tree over the whole level, as a visibility file brings it.
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    const matVector3 levelMin(-100, -100, -100), levelMax(100, 100, 100);
    scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr,
                                            &levelMin, &levelMax);

    // On an early failure the script's body leaves the world before the client goes.
    struct DropScriptBody {
        ~DropScriptBody()
        {
            PyRun_SimpleString("if 'b' in globals():\n"
                               "    for step in (lambda: world.RemoveFromWorld(b),\n"
                               "                 lambda: em.g_cppEntityMgr.UnregisterEntityBody(4242)):\n"
                               "        try:\n"
                               "            step()\n"
                               "        except Exception:\n"
                               "            pass\n"
                               "    del b\n");
        }
    } dropScriptBody;
    journal.gateClosed = true;
    const int ran = PyRun_SimpleString("import client_entitybody_wrap as bodies\n"
                                       "import client.entitymanager as em\n"
                                       "import gameclient_world as world\n"
                                       "b = bodies.CreateBody(4242, 'hued.geo', '', 0.0, 0)\n"
                                       "b.SetPosition((0.0, 0.0, 10.0))\n"
                                       "assert b.PlayAnimation('still.anm', 0.0, 1.0, 1, 0.0, '')\n"
                                       "assert b.ScaleAnimation('still.anm', 2.0)\n"
                                       "b.AddAccessory(5, 'hat.geo', 0.0, 0.0, 0.0, 1.0)\n"
                                       "b.SetHue(1.0, 0.0, 0.0, 1.0)\n"
                                       "b.SetHue(0.2, 0.6, 1.0, 1.0)\n"
                                       "em.g_cppEntityMgr.RegisterEntityBody(4242, b)\n"
                                       "world.AddToWorld(b, 0)\n");
    journal.gateClosed = false;
    ASSERT_EQ(ran, 0);
    auto* body = static_cast<Morvane::EntityBody*>(Morvane::EntityManager::Get()->FindEntityBody(4242));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->IsDeferring());
    EXPECT_EQ(body->GetNumDeferredRequests(), 5u);
    EXPECT_EQ(body->GetNumAccessories(), 0u);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (body->IsDeferring() && std::chrono::steady_clock::now() < deadline) {
        now += 20;
        app->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(body->IsDeferring());
    EXPECT_EQ(body->GetNumDeferredRequests(), 0u);
    Morvane::AnimationBlender* blender = body->GetSceneBody()->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    anmAnimClock* clock = blender->FindClock(assId("still.anm"));
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->speed, 2.0f);
    EXPECT_EQ(body->GetNumAccessories(), 1u);

    now += 20;
    app->Update();
    EXPECT_EQ(app->GetLumarc().Render(), 1);
    EXPECT_EQ(body->GetSceneBody()->GetVisibilityStamp(), scene->GetFrameCounter());
    // As in the frame above: the box's face at z = 9 covers columns 52-76
    // and rows 36-60, in white times the hue (0.2, 0.6, 1.0) = 0x3399FF. The
    // green hat spans x +-0.5, y 1.5 to 2.5, z 9.5 to 10.5, above the eye:
    // its front face reaches 1.732 x 0.5 / 9.5 x 64 = 5.83 pixels either side
    // of x = 64 (columns 59-69) from row 48 - 2.309 x 2.5 / 9.5 x 48 = 18.83
    // to 48 - 2.309 x 1.5 / 9.5 x 48 = 30.50, and its underside goes on to
    // 48 - 2.309 x 1.5 / 10.5 x 48 = 32.16, its far edge still 5.28 pixels
    // wide either side: rows 19-32.
    const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
    ASSERT_EQ(pixels.size(), 128u * 96u);
    int wrong = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            uint32_t want = 0;
            if (x >= 52 && x <= 76 && y >= 36 && y <= 60)
                want = 0x3399FFu;
            else if (x >= 59 && x <= 69 && y >= 19 && y <= 32)
                want = 0x00FF00u;
            const uint32_t got = pixels[size_t(y) * 128 + size_t(x)] & 0xFFFFFFu;
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);

    ASSERT_EQ(PyRun_SimpleString("world.RemoveFromWorld(b)\n"
                                 "em.g_cppEntityMgr.UnregisterEntityBody(4242)\n"
                                 "del b\n"),
              0);
    EXPECT_EQ(app->Shutdown(), 0);
    app.reset();
}

// A level's visibility file fills the scene's container; with no path or a
// file that cannot be read (logged on the level channel) the container
// gets the default tree instead.
TEST_F(GameClientTest, TheVisibilityFileFillsTheSceneOrTheDefaultTreeIsBuilt)
{
    ASSERT_EQ(Start(), 0);
    Morvane::UninstallLogSink();
    Morvane::SetLogLevel(0);
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
    SinkEvents events;
    ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(events)));
    Morvane::BodyContainerAABSP* container = app->GetSceneManager()->GetBodyContainer();
    ASSERT_NE(container, nullptr);
    using Params = Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams;
    Params defaults;
    defaults.heuristic = 0;
    defaults.maxObjects = 20;
    defaults.maxNodeSize = matVector3(100, 100, 100);
    defaults.minNodeSize = matVector3(40, 40, 40);
    defaults.maxDepth = 28;

    // A tree of other parameters saved as a level's file.
    Params saved;
    saved.maxObjects = 3;
    saved.maxDepth = 5;
    container->ConstructBSP(saved, nullptr);
    {
        Morvane::SerializerOutFile out("level.vis", 0);
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
        ASSERT_TRUE(container->SaveToSerializer(s));
        ASSERT_TRUE(s.EndWrite());
    }
    const struct {
        const char* path;
        Params expected;
        bool logged;
    } rows[] = {{"", defaults, false}, {"level.vis", saved, false}, {"missing.vis", defaults, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        events.records.clear();
        container->ConstructBSP(Params(), nullptr);
        app->SetVisFile(r.path);
        app->LoadVisFile();
        EXPECT_TRUE(container->IsBSPConstructed());
        EXPECT_TRUE(container->GetBSP().GetConstructionParams() == r.expected);
        std::vector<std::string> errors;
        for (const Morvane::LogRecord& rec : events.Records())
            if (rec.level == Morvane::LEVEL_ERROR)
                errors.push_back(std::string(rec.function) + ": " + rec.message);
        if (r.logged) {
            EXPECT_EQ(errors, (std::vector<std::string>{"Morvane::GameClient::LoadVisFile: Failed to load BSP: missing.vis"}));
        } else {
            EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
        }
    }
    // Off the level channel the failure is not logged.
    events.records.clear();
    Morvane::DisableLogChannels(2u, 0u);
    app->LoadVisFile();
    EXPECT_TRUE(events.Records().empty());
    Morvane::UninstallLogSink();
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(app->Shutdown(), 0);
    app.reset();
}

TEST_F(GameClientTest, TheRingKeepsTheLast64Deltas)
{
    ASSERT_EQ(Start(), 0);
    // 64 full frames of 20 ms: 64000 / 1280 = 50 per second.
    for (int i = 0; i < 64; ++i) {
        now += 20;
        app->Update();
    }
    EXPECT_FLOAT_EQ(app->GetFrameRate(), 50.0f);
    // 64 more of 40 ms push every 20 out: 25 per second.
    for (int i = 0; i < 64; ++i) {
        now += 40;
        app->Update();
    }
    EXPECT_FLOAT_EQ(app->GetFrameRate(), 25.0f);
    // A short call stores the delta since the last full update, 4 ms here:
    // 63 x 40 + 4 = 2524.
    now += 4;
    app->Update();
    EXPECT_NEAR(app->GetFrameRate(), 64000.0f / 2524.0f, 1e-3f);
}

// The screen metrics' collectors read the running client: its frame rate
// rounded to three decimals, the back buffer's size, the quality level's
// name, and the deferred-lighting phase's twelve counters once the world's
// view holds that phase (before, the section is its heading alone).
TEST_F(GameClientTest, TheScreenMetricsReadTheRunningClient)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\nWindowedWidth = 1280\nWindowedHeight = 1024\n"), 0);
    // 64 frames of 19 ms: 1000 / 19 = 52.6315..., which rounds up.
    for (int i = 0; i < 64; ++i) {
        now += 19;
        app->Update();
    }
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->GetView(), nullptr);
    Morvane::ScreenShotLogger logger;
    ASSERT_EQ(logger.Initialize(Morvane::ScreenShotLogger::Settings{}), 0);

    Morvane::ScreenShotLogger::Capture before;
    logger.CollectStatistics(before);
    EXPECT_EQ(before["Basic"]["FPS"], "52.632");
    EXPECT_EQ(before["Basic"]["Resolution"], "1280x1024");
    EXPECT_TRUE(before["Lights"].empty()) << "the view has no deferred-lighting group yet";

    struct Level {
        int32_t level;
        const char* name;
    };
    for (const Level& l : {Level{Morvane::VisualQuality::Normal, "Normal"}, Level{Morvane::VisualQuality::Custom, "Custom"}}) {
        SCOPED_TRACE(l.name);
        app->GetVisualQuality()->SetLevel(l.level);
        Morvane::ScreenShotLogger::Capture capture;
        logger.CollectStatistics(capture);
        EXPECT_EQ(capture["Basic"]["Graphics Mode"], l.name);
    }

    gfxPhaseManager* phases = gfxPhaseManager::Get();
    ASSERT_NE(phases, nullptr);
    const uint32_t id = phases->GetPhaseID("DeferredLighting");
    ASSERT_GE(gfxPhaseManager::GroupOf(id), 0);
    ASSERT_EQ(scene->GetView()->GetDisplayList().SetPhaseEnabled(id, true), 0);
    ASSERT_NE(dynamic_cast<Morvane::DeferredLightingPhase*>(scene->GetView()->GetDisplayList().GetGroup(id)), nullptr);
    ASSERT_EQ(logger.TakeScreenShot(), 0);
    const Morvane::ScreenShotLogger::Section& lights = logger.GetCaptures().back().at("Lights");
    const char* const names[] = {"Directional Lights",
                                 "Directional Lights (Shadow Casting)",
                                 "Hemispheric Lights",
                                 "Point Lights",
                                 "Point Lights (Shadow Casting)",
                                 "Plane Lights",
                                 "Plane Lights (Shadow Casting)",
                                 "Spot Lights",
                                 "Spot Lights (Shadow Casting)",
                                 "Shadowmaps Rendered (Global)",
                                 "Shadowmaps Rendered (2D)",
                                 "Shadowmaps Rendered (Cube)"};
    std::set<std::string> expected(std::begin(names), std::end(names)), found;
    for (const auto& [name, value] : lights) {
        found.insert(name);
        EXPECT_EQ(value, "0") << name;
    }
    EXPECT_EQ(found, expected);
    // "Directional Lights (Shadow Casting)", 35 characters, sets the column.
    const std::string text = Read("ScreenShots/Results.txt");
    EXPECT_NE(text.find("[Lights]\nDirectional Lights" + std::string(35 - 18, ' ') + " = 0\n"
                        "Directional Lights (Shadow Casting) = 0\n"),
              std::string::npos)
        << text;
}

TEST_F(GameClientTest, PurgeRunsOnceMoreThan15SecondsHavePassedAcrossAClockWrap)
{
    // The 32-bit clock wraps 10 s after start.
    now = 0xFFFFFFFFull - 10000;
    ASSERT_EQ(Start(), 0);
    const uint32_t first = Morvane::GetLastPurgeTime();
    struct Step {
        uint32_t advance;
        bool purged;
    } steps[] = {{15000, false}, {10, true}, {15000, false}, {10, true}};
    uint32_t elapsed = 0;
    uint32_t lastPurge = first;
    for (const Step& s : steps) {
        now += s.advance;
        elapsed += s.advance;
        app->Update();
        app->PostFrame();
        ASSERT_EQ(app->GetElapsed(), elapsed);
        if (s.purged)
            lastPurge = elapsed;
        EXPECT_EQ(Morvane::GetLastPurgeTime(), lastPurge) << "at " << elapsed;
    }
}

TEST_F(GameClientTest, AFailedDisplayModeChangeIsRetriedUntilItSucceeds)
{
    ASSERT_EQ(Start(), 0);
    mvd3d9::InjectFailure(app->GetLumarc().GetDevice()->GetD3D(), mvd3d9::Failure::Reset, 1);
    app->RequestDisplayMode(800, 600, false);
    app->PostFrame();
    EXPECT_TRUE(app->HasPendingDisplayMode()) << "the failed change stays pending";
    EXPECT_TRUE(engine.Saw("Lumarc::ResetDevice failed."));
    app->PostFrame();
    EXPECT_FALSE(app->HasPendingDisplayMode());
    EXPECT_EQ(app->GetLumarc().GetClientWidth(), 800);
    EXPECT_EQ(app->GetLumarc().GetClientHeight(), 600);
}

// --- hooks ------------------------------------------------------------------

TEST_F(GameClientTest, MoveStoresThePositionAndKioskModeRefusesClose)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\nKioskMode = true\n"), 0);
    HWND window = app->GetMainWindow();
    SetWindowPos(window, nullptr, 37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(app->GetUserConfig()->GetItemAsInt("Client", "WindowedX", -1), r.left);
    EXPECT_EQ(app->GetUserConfig()->GetItemAsInt("Client", "WindowedY", -1), r.top);
    EXPECT_EQ(r.left, 37);

    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(app->IsQuitting());
    app->GetUserConfig()->SetItemFromBool("Client", "KioskMode", false);
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(app->IsQuitting());
}

TEST_F(GameClientTest, CommandTogglesFullScreenAndResizeStoresTheSizeAndTheCursorConfinement)
{
    ASSERT_EQ(Start(), 0);
    HWND window = app->GetMainWindow();
    SendMessageA(window, WM_COMMAND, GameClient::kToggleFullscreenCommand, 0);
    EXPECT_NE(output.find("LumarcApp::ToggleFullscreen() - switching to fullscreen mode\n"), std::string::npos);
    EXPECT_FALSE(app->GetLumarc().IsWindowed());
    const Morvane::Config& user = *app->GetUserConfig();
    EXPECT_TRUE(user.GetItemAsBool("Client", "Fullscreen", false));
    RECT clip{};
    GetClipCursor(&clip);
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(clip.left, r.left);
    EXPECT_EQ(clip.right, r.right);
    EXPECT_EQ(clip.bottom, r.bottom);

    output.clear();
    app->OnResize(700, 500);
    EXPECT_NE(output.find("LumarcApp::OnResize(700,500)\n"), std::string::npos);
    EXPECT_EQ(user.GetItemAsInt("Client", "FullscreenWidth", 0), 700);
    EXPECT_EQ(user.GetItemAsInt("Client", "FullscreenHeight", 0), 500);

    SendMessageA(window, WM_COMMAND, GameClient::kToggleFullscreenCommand, 0);
    EXPECT_TRUE(app->GetLumarc().IsWindowed());
    EXPECT_FALSE(user.GetItemAsBool("Client", "Fullscreen", true));
    app->OnResize(640, 360);
    EXPECT_EQ(user.GetItemAsInt("Client", "WindowedWidth", 0), 640);
    EXPECT_EQ(user.GetItemAsInt("Client", "WindowedHeight", 0), 360);
    EXPECT_EQ(user.GetItemAsInt("Client", "FullscreenWidth", 0), 700) << "windowed leaves the full-screen size";
    RECT free{};
    GetClipCursor(&free);
    EXPECT_EQ(free.right - free.left, GetSystemMetrics(SM_CXSCREEN)) << "windowed releases the cursor";
    EXPECT_EQ(free.bottom - free.top, GetSystemMetrics(SM_CYSCREEN));
}

// --- the script object and shutdown ----------------------------------------

TEST_F(GameClientTest, RunAnswersOneAfterTheWindowCloses)
{
    ASSERT_EQ(Start(), 0);
    PyObject* object = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(object, nullptr);
    PostMessageA(app->GetMainWindow(), WM_CLOSE, 0, 0);
    PyObject* result = PyObject_CallMethod(object, "Run", nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(PyLong_AsLong(result), 1);
    Py_DECREF(result);
    // The same method with another receiver is refused.
    PyObject* run = PyObject_GetAttrString(object, "Run");
    ASSERT_NE(run, nullptr);
    PyCFunction function = PyCFunction_GetFunction(run);
    PyObject* wrong = PyLong_FromLong(3);
    PyObject* noArgs = PyTuple_New(0);
    EXPECT_EQ(function(wrong, noArgs), nullptr);
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    ASSERT_NE(value, nullptr);
    PyObject* text = PyObject_Str(value);
    EXPECT_STREQ(PyUnicode_AsUTF8(text), "Object is not a PyCPPObject!");
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    Py_DECREF(noArgs);
    Py_DECREF(wrong);
    Py_DECREF(run);
    Py_DECREF(object);
}

TEST_F(GameClientTest, ConfigurationWrappersAreRefusedOnceTheirConfigurationsAreGone)
{
    // Each configuration's wrapper with an item of its file.
    const auto has = [](PyObject* wrapper, const char* section, const char* key) {
        PyObject* r = PyObject_CallMethod(wrapper, "HasItem", "ss", section, key);
        const std::string text = r ? std::to_string(PyLong_AsLong(r)) : mvtest::RaisedError();
        Py_XDECREF(r);
        return text;
    };
    const struct {
        const char* section;
        const char* key;
    } items[] = {{"Paths", "Data"}, {"Client", "Fullscreen"}, {"Auth", "Host"}};
    std::vector<PyObject*> wrappers;
    for (int start = 0; start < 2; ++start) {
        // A second start reads the files into new configurations.
        ASSERT_EQ(Start(), 0);
        for (Morvane::Config* config : {app->GetAppConfig(), app->GetUserConfig(), app->GetLoginConfig()})
            wrappers.push_back(Morvane::ConfigExt::Wrap(config));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(has(wrappers[wrappers.size() - 3 + i], items[i].section, items[i].key), "1") << i;
            // The first start's wrappers stay refused, even where a new
            // configuration took an old one's address.
            if (start == 1) {
                EXPECT_EQ(has(wrappers[i], items[i].section, items[i].key).rfind("raised RuntimeError", 0), 0u) << i;
            }
        }
        ASSERT_EQ(app->Shutdown(), 0);
        app.reset();
    }
    for (size_t i = 0; i < wrappers.size(); ++i) {
        EXPECT_EQ(has(wrappers[i], items[i % 3].section, items[i % 3].key).rfind("raised RuntimeError", 0), 0u) << i;
        Py_DECREF(wrappers[i]);
    }
}

TEST_F(GameClientTest, ShutdownRestoresTheDesktopAndFreesWhatStartUpMade)
{
    ASSERT_EQ(Start(), 0);
    BOOL shadow = TRUE, effects = TRUE;
    SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &shadow, 0);
    SystemParametersInfoA(SPI_GETUIEFFECTS, 0, &effects, 0);
    EXPECT_FALSE(shadow);
    EXPECT_FALSE(effects);
    HWND window = app->GetMainWindow();
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(app->GetUserConfig(), nullptr);
    EXPECT_EQ(app->GetAppConfig(), nullptr);
    EXPECT_EQ(app->GetLoginConfig(), nullptr);
    EXPECT_TRUE(app->GetEngineHandlers().empty());
    SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &shadow, 0);
    SystemParametersInfoA(SPI_GETUIEFFECTS, 0, &effects, 0);
    EXPECT_TRUE(shadow);
    EXPECT_TRUE(effects);
    app.reset();
}

}  // namespace

namespace {

// A default character configuration from the scripts' side, and the current
// one built from it.
void SetCharacterConfigs(GameClient& app)
{
    PyObject* items = Py_BuildValue("[(sss)(sss)]", "MappedCommands", "Jump", "Space", "Version", "Version", "3");
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(app.GetCharacterConfigs().SetDefaultFromScript(items));
    Py_DECREF(items);
    EXPECT_TRUE(app.GetCharacterConfigs().SetFromScript(Py_None));
    ASSERT_NE(app.GetCharacterConfigs().GetCurrent(), nullptr);
}

TEST_F(GameClientTest, DestroyingTheWindowSavesClientCfgAndUserCfg)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\nWindowedX = 12\n"), 0);
    SetCharacterConfigs(*app);
    SetWindowPos(app->GetMainWindow(), nullptr, 21, 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageA(app->GetMainWindow(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindow(app->GetMainWindow()));
    Morvane::Config saved;
    ASSERT_TRUE(saved.ImportFile("client.cfg", false));
    EXPECT_EQ(saved.GetItemAsInt("Client", "WindowedX", 0), 21);
    EXPECT_EQ(saved.GetItemAsInt("Client", "WindowedY", 0), 23);
    Morvane::Config user;
    ASSERT_TRUE(user.ImportFile("user.cfg", false));
    EXPECT_EQ(user.GetItemAsString("MappedCommands", "Jump", ""), "Space");
    EXPECT_EQ(user.GetItemAsString("Version", "Version", ""), "3");
}

// A loop that ends on a render failure leaves the window alive: shutdown
// destroys it after the configurations are gone, and the destroy hook must
// find nothing to save.
TEST_F(GameClientTest, ShutdownWithTheWindowStillAliveSavesNothingItFreed)
{
    ASSERT_EQ(Start(), 0);
    SetCharacterConfigs(*app);
    HWND window = app->GetMainWindow();
    ASSERT_TRUE(IsWindow(window));
    Write("client.cfg", "untouched");
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(Read("client.cfg"), "untouched");
    EXPECT_EQ(Read("user.cfg"), "");
    app.reset();
}

// The visual quality and the light-modifier manager live from start-up to
// shutdown, the quality with the configured preset.
TEST_F(GameClientTest, StartUpAppliesTheGraphicsModeToTheVisualQuality)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\n[Graphics]\nMode = n\n"), 0);
    Morvane::VisualQuality* quality = app->GetVisualQuality();
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(Morvane::VisualQuality::GetSingleton(), quality);
    EXPECT_TRUE(quality->AreSpecsValidated());
    EXPECT_EQ(quality->GetLevel(), Morvane::VisualQuality::Normal);
    EXPECT_EQ(app->GetUserConfig()->GetItemAsString("Graphics", "Mode", ""), "Normal");
    ASSERT_NE(app->GetLightModifierManager(), nullptr);
    EXPECT_EQ(Morvane::LightModifierManager::GetInstance(), app->GetLightModifierManager());
    ShutdownClient();
    EXPECT_EQ(Morvane::VisualQuality::GetSingleton(), nullptr);
    EXPECT_EQ(Morvane::LightModifierManager::GetInstance(), nullptr);
}


// The amplitude of one frequency in the sum of both channels of rendered
// stereo frames (a placed sound may sit in one channel only).
double ToneAmplitude(const std::vector<float>& out, double frequency, int rate)
{
    const size_t frames = out.size() / 2;
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * frequency * double(i) / rate;
        const double v = double(out[i * 2]) + double(out[i * 2 + 1]);
        re += v * std::cos(phase);
        im += v * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(frames);
}

// The root mean square of a mono 16-bit WAVE file's samples, full scale 1;
// -1 when the file is not one.
double WaveRms(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes[22] != 1 || bytes[34] != 16)
        return -1.0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2, ++n) {
        const int16_t v = int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
        sum += (v / 32767.0) * (v / 32767.0);
    }
    return std::sqrt(sum / double(n));
}

// The root mean square of rendered stereo frames, both channels summed.
double MixRms(const std::vector<float>& out)
{
    double sum = 0;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const double v = double(out[i]) + double(out[i + 1]);
        sum += v * v;
    }
    return std::sqrt(sum / double(out.size() / 2));
}

// Start-up makes the emitter and music managers, the frame steps them and
// shutdown deletes them; with the bundled content the start map's music and
// nearer placed sound are heard, the farther one only once the listener
// comes within its range, and the lake's water on its shore.
TEST_F(GameClientTest, BundledMusicAndPlacedSoundsPlayInTheRunningClient)
{
    using Morvane::AudioBase;
    using Morvane::AudioEmitter;
    using Morvane::AudioEmitterManager;
    using Morvane::AudioManager;
    using Morvane::MusicManager;
    const std::string root = mvtest::SourceRoot();
    std::filesystem::create_directories("data/maps");
    std::filesystem::copy(root + "data/audio", "data/audio", std::filesystem::copy_options::recursive);
    std::filesystem::copy(root + "data/maps/start", "data/maps/start", std::filesystem::copy_options::recursive);
    ASSERT_EQ(Start(kWindowedCfg, "[Paths]\nData = \"data\"\nAudio = \"data/audio\"\nMaps = \"data/maps/\"\n"), 0);
    AudioEmitterManager* emitters = AudioEmitterManager::GetSingletonPtr();
    MusicManager* music = MusicManager::Get();
    ASSERT_NE(emitters, nullptr);
    // The bundled scripts' audio start, as the program's start-up runs it.
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyObject* main = PyImport_ImportModule("client.main");
    ASSERT_NE(main, nullptr);
    PyObject* started = PyObject_CallMethod(main, "StartAudio", "O", gc);
    if (!started)
        PyErr_Print();
    ASSERT_NE(started, nullptr);
    Py_DECREF(started);
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(emitters->GetAudioEmitters().size(), 4u);
    // The listener where the zone's players start, its centre.
    AudioManager::GetSingletonPtr()->SetListener(512.0f, 0.0f, 512.0f, matQuaternion(matIdentity));
    EXPECT_EQ(music->GetDefaultMusic(), 100u);
    EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);

    constexpr int kRate = 44100;
    std::vector<float> out;
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            now += 20;
            app->Update();
            std::vector<float> chunk(size_t(20 * kRate / 1000) * 2);
            ASSERT_TRUE(mvcompat::mss::RenderLoopback(chunk.data(), 20 * kRate / 1000));
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
    };
    // The music fades in over two seconds; the background loader brings the
    // sound in meanwhile.
    for (int i = 0; i < 200 && !(emitters->GetAudioEmitter(1)->GetSound().IsValid() &&
                                 emitters->GetAudioEmitter(1)->GetSound()->GetState() == AudioBase::Playing);
         ++i) {
        frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    frames(150);
    const AudioEmitter* nearer = emitters->GetAudioEmitter(1);
    const AudioEmitter* farther = emitters->GetAudioEmitter(2);
    ASSERT_TRUE(nearer->GetSound().IsValid());
    EXPECT_EQ(nearer->GetSound()->GetState(), AudioBase::Playing);
    EXPECT_FALSE(farther->GetSound().IsValid());
    ASSERT_TRUE(music->GetCurrentTrack().IsValid());
    EXPECT_EQ(music->GetCurrentTrack()->GetState(), AudioBase::Playing);
    // The last second: the music's 220 Hz at a quarter scale times the music
    // and master volumes (0.75 each from the options), the click's 880 Hz at
    // half scale times the effects and master volumes and the falloff 3 units
    // away between 2 and 10 ((7/8)^2). Pan laws and the codec allow a wide margin.
    const std::vector<float> last(out.end() - kRate * 2, out.end());
    EXPECT_GT(ToneAmplitude(last, 220.0, kRate), 0.25 * 0.75 * 0.75 * 0.3);
    EXPECT_GT(ToneAmplitude(last, 880.0, kRate), 0.5 * 0.75 * 0.75 * 0.766 * 0.3);

    // The listener moves near the farther emitter, which starts.
    AudioManager::GetSingletonPtr()->SetListener(570.0f, 0.0f, 512.0f, matQuaternion(matIdentity));
    for (int i = 0; i < 200 && !farther->GetSound().IsValid(); ++i)
        frames(1);
    EXPECT_TRUE(farther->GetSound().IsValid());
    EXPECT_TRUE(nearer->GetSound().IsValid()) << "a playing sound is not stopped by leaving the range";

    // The lake's water, heard on its shore: the mix there against the mix
    // far from every placed sound, where the music alone is the same, holds
    // the water's own loudness, as the file has it, times the effects and
    // master volumes (0.75 each) at no falloff; the two channels sum to
    // between 0.3 and 2.5 times that, for pan laws and resampling.
    const AudioEmitter* lake = emitters->GetAudioEmitter(3);
    ASSERT_NE(lake, nullptr);
    EXPECT_FALSE(lake->GetSound().IsValid()) << "out of range until the listener comes";
    AudioManager::GetSingletonPtr()->SetListener(300.0f, 0.0f, 300.0f, matQuaternion(matIdentity));
    frames(100);
    const double far = MixRms(std::vector<float>(out.end() - kRate * 2, out.end()));
    const matVector3 shore = lake->GetPosition();
    AudioManager::GetSingletonPtr()->SetListener(shore.x, shore.y, shore.z, matQuaternion(matIdentity));
    for (int i = 0; i < 200 && !(lake->GetSound().IsValid() && lake->GetSound()->GetState() == AudioBase::Playing);
         ++i) {
        frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(lake->GetSound().IsValid());
    EXPECT_EQ(lake->GetSound()->GetState(), AudioBase::Playing);
    frames(100);
    const double near = MixRms(std::vector<float>(out.end() - kRate * 2, out.end()));
    const double file = WaveRms(root + "data/audio/water_lapping.wav");
    ASSERT_GT(file, 0.0);
    const double water = std::sqrt(std::max(0.0, near * near - far * far));
    EXPECT_GT(water, 0.3 * 0.75 * 0.75 * file) << "near " << near << ", far " << far;
    EXPECT_LT(water, 2.5 * 0.75 * 0.75 * file) << "near " << near << ", far " << far;

    // The fire starts once the listener stands at the hearth.
    const AudioEmitter* hearth = emitters->GetAudioEmitter(4);
    ASSERT_NE(hearth, nullptr);
    EXPECT_FALSE(hearth->GetSound().IsValid());
    const matVector3 fire = hearth->GetPosition();
    AudioManager::GetSingletonPtr()->SetListener(fire.x, fire.y, fire.z, matQuaternion(matIdentity));
    for (int i = 0; i < 200 && !hearth->GetSound().IsValid(); ++i)
        frames(1);
    EXPECT_TRUE(hearth->GetSound().IsValid());

    // Loading the map again through the scripts adds nothing (no clear, the
    // UIDs are held already); clearing empties the manager.
    for (const char* method : {"LoadAudioEmitters", "ClearAudioEmitters"}) {
        PyObject* r = std::string(method) == "LoadAudioEmitters" ? PyObject_CallMethod(gc, method, "s", "start")
                                                                 : PyObject_CallMethod(gc, method, nullptr);
        ASSERT_NE(r, nullptr) << method;
        Py_DECREF(r);
        EXPECT_EQ(emitters->GetAudioEmitters().size(), std::string(method) == "LoadAudioEmitters" ? 4u : 0u);
    }
    Py_DECREF(gc);
    Py_DECREF(main);

    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(AudioEmitterManager::GetSingletonPtr(), nullptr);
    EXPECT_EQ(MusicManager::Get(), nullptr);
    app.reset();
}

// In the zone what the player presses reaches the user controller through
// the bindings the zone's scripts make when the player's character comes:
// W runs the character the way the camera looks, W with A an eighth of a
// turn left of it, letting go stops it; the right button held is mouse look,
// in which moving the mouse 100 UI units right turns the camera (and the
// running character) by 100 x pi / 2000 to the right. The events go through
// the UI's router, which hands what no widget stops to the input mapper.
TEST_F(GameClientTest, InTheZoneTheMovementKeysRunThePlayerAndTheRightButtonTurnsTheCamera)
{
    ASSERT_EQ(Start(), 0);
    const uint64_t id = 0x10001;
    mvtest::FakeBody player(id);
    player.SetPosition(matVector3(512.0f, 0.0f, 512.0f));
    player.SetYaw(0.0f);
    ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(id, &player));
    app->SetCurrentManifestationId(id);
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
    // The zone hides the front end (here the script object is not the
    // interpreter's game client, so the front end's widget is hidden through
    // it as well); the player's character takes control.
    ASSERT_EQ(PyRun_SimpleString("from client import controls, frontend\n"
                                 "frontend._ShowFrontEnd(False)\n"
                                 "frontend._FindWidget(gc.GetUIManager().GetRootWindow(),\n"
                                 "                     frontend.FRONT_END_ID).SetVisible(0)\n"
                                 "assert controls.TakeControl(gc, 0x10001)\n"),
              0);
    Morvane::UserController* uc = app->GetUserController();
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->GetCurrentMode(), Morvane::UserController::eModeNormal);
    Morvane::ClientMovingEntityController* own = uc->GetPlayerController();
    ASSERT_NE(own, nullptr);
    auto& normal = *static_cast<Morvane::UserControllerStateNormal*>(uc->GetState());
    Morvane::CameraControllerAction& camera = *normal.GetCamera();
    UIEventRouter* router = UIManager::GetInstance()->GetEventRouter();
    ASSERT_EQ(router->GetKeyboardFocus(), nullptr) << "no edit box takes the keys";
    router->SetActive(true);
    const auto key = [router](int code, int what) {
        auto* event = new KeyboardEvent;
        event->KeyCode = code;
        event->EventCode = what;
        router->QueueEvent(event);
        router->ProcessEvents();
    };
    const auto frame = [this] {
        now += 20;
        app->Update();
    };
    frame();
    const float yaw = camera.GetYaw();

    key('W', KeyboardEvent::eKeyDown);
    EXPECT_TRUE(Morvane::IsControllerMoving(*own));
    EXPECT_EQ(own->m_directionCode, 0);
    EXPECT_NEAR(own->m_facing.yaw, yaw, 1e-5f);
    key('A', KeyboardEvent::eKeyDown);
    EXPECT_NEAR(own->m_facing.yaw, yaw + 0.7853982f, 1e-5f);
    key('W', KeyboardEvent::eKeyUp);
    EXPECT_NEAR(own->m_facing.yaw, yaw + 2.0f * 0.7853982f, 1e-5f) << "A alone: a quarter left";
    key('A', KeyboardEvent::eKeyUp);
    EXPECT_FALSE(Morvane::IsControllerMoving(*own));

    // The router takes mouse events in pixels, the UI in its own units.
    const float sx = UIManager::GetInstance()->GetScaleX(), sy = UIManager::GetInstance()->GetScaleY();
    const auto mouse = [router, sx, sy](int code, uint32_t button, int x, int y) {
        auto* event = new MouseEvent;
        event->EventCode = code;
        event->ButtonID = button;
        event->LocX = int(std::lround(float(x) * sx));
        event->LocY = int(std::lround(float(y) * sy));
        router->QueueEvent(event);
        router->ProcessEvents();
    };
    const utlPoint size = UIManager::GetInstance()->GetUISize();
    const int cx = size.x / 2, cy = size.y / 2;
    mouse(MouseEvent::eMouseDown, MouseEvent::eButtonRight, cx, cy);
    EXPECT_TRUE(uc->IsMouseLookActive());
    frame();
    mouse(MouseEvent::eMouseMove, MouseEvent::eButtonNone, cx + 100, cy);
    frame();
    EXPECT_NEAR(camera.GetYaw(), yaw + 100.0f * 0.0015707963f, 1e-5f);
    mouse(MouseEvent::eMouseUp, MouseEvent::eButtonRight, cx, cy);
    EXPECT_FALSE(uc->IsMouseLookActive());

    ASSERT_EQ(PyRun_SimpleString("controls.GiveUpControl(0x10001)\ndel gc\n"), 0);
    EXPECT_EQ(app->GetUserController(), nullptr);
    EXPECT_FALSE(own->m_userControlled);
    ASSERT_TRUE(Morvane::EntityManager::Get()->UnregisterEntityBody(id));
}

// "CreateUserController": mode 0, the "Mouse" settings with the
// sensitivities held within 0.01 and 10, the "TargetTweaks" kept, one update;
// an avatar without a body gets no controller; the 3D listener follows the
// player's body. "Jump" jumps only while the
// character may move; the camera-shake hook shakes the camera by the
// strength felt at the player (1.0 + (0.2 - 1.0) x (5 - 2) / (10 - 2) = 0.7)
// when the option is on. "DestroyUserController" frees it: a kept wrapper
// then refuses.
TEST_F(GameClientTest, TheScriptsMakeTheUserControllerWithTheMouseSettingsAndFreeIt)
{
    ASSERT_EQ(Start("[Client]\nFullscreen = false\n[Mouse]\nInvertMouse = true\n"
                    "[TargetTweaks]\nLazyTime = 0.5\nCenterSizeFactor = 2.0\n"),
              0);
    // The mouse-look option wrote both sensitivities at start-up; out of its
    // range, as a hand-edited file may hold them.
    app->GetUserConfig()->SetItemFromFloat("Mouse", "PitchSensitivity", 0.001f);
    app->GetUserConfig()->SetItemFromFloat("Mouse", "YawSensitivity", 50.0f);
    const uint64_t id = 0x10001;
    mvtest::FakeBody player(id);
    player.SetYaw(0.0f);
    ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(id, &player));
    app->SetCurrentManifestationId(id);
    Morvane::OptionsManager::Get()->SetOptionBool("Camera_CameraShake", true);
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);

    {
        mvtest::GameReports reports;
        ASSERT_EQ(PyRun_SimpleString("assert gc.CreateUserController(0x20002) is None\n"
                                     "assert gc.GetUserController() is None\n"),
                  0);
        ASSERT_EQ(reports.list.size(), 1u);
        EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_WARNING);
        EXPECT_EQ(app->GetUserController(), nullptr) << "no controller over a missing body";
    }
    ASSERT_EQ(PyRun_SimpleString("gc.CreateUserController(0x10001)\nuc = gc.GetUserController()\n"
                                 "assert uc.GetCurrentMode() == 0\n"),
              0);
    Morvane::UserController* uc = app->GetUserController();
    ASSERT_NE(uc, nullptr);
    Morvane::UserControllerState& state = *uc->GetState();
    EXPECT_TRUE(state.GetInvertMouse());
    EXPECT_EQ(state.GetPitchSensitivity(), 0.01f);
    EXPECT_EQ(state.GetYawSensitivity(), 10.0f);
    EXPECT_EQ(uc->GetLazyTime(), 0.5f);
    EXPECT_EQ(uc->GetCenterSizeFactor(), 2.0f);
    EXPECT_TRUE(uc->GetPlayerController()->m_userControlled);

    Morvane::ClientMovingEntityController& own = *uc->GetPlayerController();
    state.RequestCharacterBlock();
    ASSERT_EQ(PyRun_SimpleString("gc.Jump()\n"), 0);
    EXPECT_FALSE(own.m_jumpPending) << "blocked";
    state.UnrequestCharacterBlock();
    ASSERT_EQ(PyRun_SimpleString("gc.Jump()\n"), 0);
    EXPECT_TRUE(own.m_jumpPending);

    auto& camera = *static_cast<Morvane::UserControllerStateNormal&>(state).GetCamera();
    app->ShakeCameraAt(5.0f, 0.0f, 0.0f, 2.0f, 0.0f, 10.0f, 0.0f);
    EXPECT_EQ(camera.GetShakeTimeLeft(), 0.0f) << "no strength, no shake";
    // A camera-shake effect's call reaches it through the hook the start-up
    // installs.
    const Morvane::CameraShakeCallback shake = Morvane::GetCameraShakeCallback();
    ASSERT_NE(shake, nullptr);
    shake(matVector3(5.0f, 0.0f, 0.0f), 2.0f, 1.0f, 10.0f, 0.2f);
    EXPECT_NEAR(camera.GetShakeTimeLeft(), 0.7f, 1e-6f);

    // Each frame the 3D listener stands at the player's body.
    now += 20;
    app->Update();
    ASSERT_NE(Morvane::AudioManager::GetSingletonPtr(), nullptr);
    const float* listener = Morvane::AudioManager::GetSingletonPtr()->GetListenerPosition();
    const matVector3 feet = player.GetPosition();
    EXPECT_EQ(listener[0], feet.x);
    EXPECT_EQ(listener[1], feet.y);
    EXPECT_EQ(listener[2], feet.z);

    ASSERT_EQ(PyRun_SimpleString("gc.DestroyUserController()\n"
                                 "try:\n    uc.GetCurrentMode()\nexcept RuntimeError:\n    pass\n"
                                 "else:\n    raise AssertionError('a freed controller answered')\n"
                                 "assert gc.GetUserController() is None\n"
                                 "del uc, gc\n"),
              0);
    EXPECT_EQ(app->GetUserController(), nullptr);
    EXPECT_FALSE(own.m_userControlled);
    ASSERT_TRUE(Morvane::EntityManager::Get()->UnregisterEntityBody(id));
    EXPECT_EQ(app->Shutdown(), 0);
    EXPECT_EQ(Morvane::GetCameraShakeCallback(), nullptr) << "the hook goes with the game client";
}

// Cone targeting and the usable entities over the world's bodies, the
// player at the origin of the square looking along -Z (camera yaw 0): a
// cone of range 10 and angle 1.0 (half 0.5) holds the body 6 ahead, not the
// one 6 to the side nor the one 20 ahead; the close radius of 2 catches the
// body 1 behind the player. The usable entities (12 units, a quarter turn
// each side, 6 close) add the one to the side. Only targetable bodies
// count.
TEST_F(GameClientTest, ConeTargetsAndUsableEntitiesAreTheWorldsBodiesInFrontOfThePlayer)
{
    ASSERT_EQ(Start(), 0);
    std::error_code ignored;
    std::filesystem::copy_file(mvtest::SourceRoot() + "data/default.geo", "data/default.geo", ignored);
    ASSERT_FALSE(ignored) << ignored.message();
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
    ASSERT_EQ(PyRun_SimpleString("import client_entitybody_wrap as cew, gameclient_world as gw\n"
                                 "from client import entitymanager\n"
                                 "bodies = {}\n"
                                 "for n, (x, z, targetable) in enumerate([(0, 0, 1), (0, -6, 1), (6, 0, 1),\n"
                                 "                                        (0, -20, 1), (0, 1, 1), (0, -5, 0)]):\n"
                                 "    b = cew.CreateBody(0x100 + n, 'default.geo', '', 0.0, 0)\n"
                                 "    b.SetPosition((512.0 + x, 0.0, 512.0 + z))\n"
                                 "    b.SetYaw(0.0)\n"
                                 "    b.SetIsTargetable(targetable)\n"
                                 "    gw.AddToWorld(b, 0)\n"
                                 "    entitymanager.g_cppEntityMgr.RegisterEntityBody(0x100 + n, b)\n"
                                 "    bodies[0x100 + n] = b\n"),
              0);
    // The bodies' geometry loads on the loader thread: frames until they
    // are all in the world, within a generous bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Morvane::World::Get()->GetBodies().size() < 6u && std::chrono::steady_clock::now() < deadline) {
        now += 20;
        app->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Morvane::World::Get()->GetBodies().size(), 6u) << "every body in the world";
    app->SetCurrentManifestationId(0x100);
    ASSERT_EQ(PyRun_SimpleString("gc.CreateUserController(0x100)\nuc = gc.GetUserController()\n"
                                 "uc.StartConeTarget(10.0, 1.0, 3)\n"),
              0);
    now += 20;
    app->Update();
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    const auto eval = [main](const char* expression) {
        PyObject* r = PyRun_String(expression, Py_eval_input, main, main);
        if (!r) {
            PyErr_Print();
            return std::string("raised");
        }
        PyObject* text = PyObject_Repr(r);
        std::string out = PyUnicode_AsUTF8(text);
        Py_DECREF(text);
        Py_DECREF(r);
        return out;
    };
    EXPECT_EQ(eval("sorted(uc.GetConeTargets())"), "[256, 257, 260]") << "itself, ahead and close behind";
    EXPECT_EQ(eval("sorted(uc.GetUsableEntities())"), "[256, 257, 258, 260]");
    EXPECT_EQ(eval("uc.StopConeTarget()"), "None");
    EXPECT_EQ(app->GetUserController()->GetTargetRange(), 100.0f);
    ASSERT_EQ(PyRun_SimpleString("gc.DestroyUserController()\n"
                                 "for i, b in bodies.items():\n"
                                 "    entitymanager.g_cppEntityMgr.UnregisterEntityBody(i)\n"
                                 "    gw.RemoveFromWorld(b)\n"
                                 "del uc, gc, bodies, b\n"),
              0);
}

// The action camera behind the player pulls in at a wall: a body that
// collides with the camera stands across the view 3 units behind the eye
// point (the fallback geometry's two crossing unit quads made 10 x 10, one
// across the view in the plane z = 515, the other along it in the plane
// x = 514, beside the probes; the player at (512, 0, 512), the eye point
// 1.62 + 6 x 0.02 + 0.2 above the feet). With a wanted distance of 6 the
// straight probe stops at 3 and the four corner probes, each bounded by the
// one before, find nothing nearer; the distance eases 6 -> 4.2 -> 3.48 in
// 50 ms frames (a share of 12 x 0.05 of the gap), and 100 ms frames take
// all of it. Without the wall in the camera's way nothing pulls it in.
TEST_F(GameClientTest, TheActionCameraPullsInWhereAWallStandsBehindThePlayer)
{
    ASSERT_EQ(Start(), 0);
    std::error_code ignored;
    std::filesystem::copy_file(mvtest::SourceRoot() + "data/default.geo", "data/default.geo", ignored);
    ASSERT_FALSE(ignored) << ignored.message();
    ASSERT_EQ(PyRun_SimpleString("import client_entitybody_wrap as cew, gameclient_world as gw\n"
                                 "from client import entitymanager\n"
                                 "walls = {}\n"
                                 "for n, x, z in ((0x300, 512.0, 512.0), (0x301, 514.0, 515.0)):\n"
                                 "    b = cew.CreateBody(n, 'default.geo', '', 0.0, 0)\n"
                                 "    b.SetPosition((x, 0.0, z))\n"
                                 "    b.SetYaw(0.0)\n"
                                 "    b.SetCollidesWithCamera(n == 0x301)\n"
                                 "    gw.AddToWorld(b, 0)\n"
                                 "    entitymanager.g_cppEntityMgr.RegisterEntityBody(n, b)\n"
                                 "    walls[n] = b\n"),
              0);
    // The bodies' geometry loads on the loader thread: frames until they
    // are all in the world, within a generous bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Morvane::World::Get()->GetBodies().size() < 2u && std::chrono::steady_clock::now() < deadline) {
        now += 20;
        app->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Morvane::World::Get()->GetBodies().size(), 2u);
    Morvane::EntityBodyBase* player = Morvane::EntityManager::Get()->FindEntityBody(0x300);
    Morvane::EntityBodyBase* wall = Morvane::EntityManager::Get()->FindEntityBody(0x301);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(wall, nullptr);
    wall->SetScale(10.0f);
    Morvane::WorldSceneManager* scene = app->GetSceneManager();
    scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);

    gfxView view;
    Morvane::CameraControllerAction camera;
    camera.SetView(&view);
    camera.SetCameraTransform(&view.GetCamera());
    camera.SetDistance(6.0f);
    camera.SetTargetOffset(matVector3(0.0f, 1.62f, 0.0f));
    camera.Attach(player, scene);
    // The wall's pieces take picks once their loads have ended: frames until
    // the straight probe meets it, within a generous bound.
    const matVector3 lookAt = player->GetPosition() + matVector3(0.0f, 1.62f + 6.0f * 0.02f + 0.2f, 0.0f);
    const auto picks = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(camera.Probe(lookAt, matVector3(0.0f, 0.0f, 1.0f), 6.0f) < 6.0f) &&
           std::chrono::steady_clock::now() < picks) {
        now += 20;
        app->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LT(camera.Probe(lookAt, matVector3(0.0f, 0.0f, 1.0f), 6.0f), 6.0f);
    const struct {
        int32_t ms;
        float distance;
    } steps[] = {{50, 4.2f}, {50, 3.48f}, {100, 3.0f}};
    for (const auto& step : steps) {
        camera.Update(step.ms);
        EXPECT_TRUE(camera.IsObstructed());
        EXPECT_NEAR(camera.GetCollidedDistance(), 3.0f, 1e-3f);
        EXPECT_NEAR(camera.GetCurrentDistance(), step.distance, 1e-3f);
    }
    const matVector3 eye = view.GetCamera().GetPosition();
    EXPECT_NEAR(eye.z, 515.0f, 1e-3f);
    EXPECT_NEAR(eye.y, 1.62f + 6.0f * 0.02f + 0.2f, 1e-3f);

    // The wall no longer collides with the camera: it goes back out.
    static_cast<Morvane::EntityBody*>(wall)->SetCollidesWithCamera(0);
    camera.Update(100);
    EXPECT_FALSE(camera.IsObstructed());
    EXPECT_EQ(camera.GetCollidedDistance(), 6.0f);
    EXPECT_NEAR(camera.GetCurrentDistance(), 6.0f, 1e-3f);
    camera.Attach(nullptr, nullptr);

    ASSERT_EQ(PyRun_SimpleString("for i, b in walls.items():\n"
                                 "    entitymanager.g_cppEntityMgr.UnregisterEntityBody(i)\n"
                                 "    gw.RemoveFromWorld(b)\n"
                                 "del walls, b\n"),
              0);
}

// The area marker in the running client with the compiled effects: its
// effect's "SolidMatDiffuse" is the target type's colour with the targeting
// alpha (hostile red, all magenta, any other blue); in area-self it joins
// the scene at the player's feet, and leaves it when targeting stops.
TEST_F(GameClientTest, TheAreaMarkerIsColouredByTheTargetTypeAndJoinsTheScene)
{
    ASSERT_NO_FATAL_FAILURE(StartDrawingClient());
    std::error_code ignored;
    std::filesystem::copy_file(mvtest::SourceRoot() + "data/ui_target_areaofeffect.geo",
                               "data/ui_target_areaofeffect.geo", ignored);
    ASSERT_FALSE(ignored) << ignored.message();
    mvtest::FakeBody player(0x10001);
    player.SetPosition(matVector3(10.0f, 0.0f, 20.0f));
    ASSERT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(0x10001, &player));
    ASSERT_TRUE(app->CreateUserController(0x10001));
    Morvane::UserController& uc = *app->GetUserController();
    Morvane::SceneBody* marker = uc.GetAreaMarker();
    ASSERT_NE(marker, nullptr);
    ASSERT_NE(marker->GetGfxBody(), nullptr);
    ASSERT_EQ(marker->GetGfxBody()->GetNumPieces(), 1);
    const struct {
        int type;
        float alpha;
        float rgba[4];
    } rows[] = {
        {3, 0.25f, {1, 0, 0, 0.25f}},
        {4, 0.25f, {1, 0, 1, 0.25f}},
        {1, 0.5f, {0, 0, 1, 0.5f}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        uc.SetTargetingAlpha(row.alpha);
        uc.StartAreaTarget(true, 20.0f, 3.0f, row.type);
        float got[4] = {-1, -1, -1, -1};
        ASSERT_EQ(marker->GetGfxBody()->GetPiece(0)->GetEffect().GetVector("SolidMatDiffuse", got), 0);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[c], row.rgba[c]) << c;
        now += 20;
        app->Update();
        EXPECT_EQ(marker->GetWorld(), app->GetSceneManager()) << "in the scene";
        uc.StopAreaTarget();
        EXPECT_EQ(marker->GetWorld(), nullptr);
    }
    app->DestroyUserController();
    ASSERT_TRUE(Morvane::EntityManager::Get()->UnregisterEntityBody(0x10001));
}

// The entity under the cross-hair in mouse look: from a camera 8 units
// behind the player looking along +Z (the side the quads' faces look to), the pickable body between the camera
// and the player is skipped, the one 7 ahead of the player is found, the one
// 112 ahead is too far from the player; the script method answers its id
// only while it is targetable. The lock test takes the same rules, and the
// screen rectangle of the target spans the screen's centre.
TEST_F(GameClientTest, TheDirectTargetIsTheFirstPickableBodyBeyondThePlayerWithinReach)
{
    ASSERT_EQ(Start(), 0);
    std::error_code ignored;
    std::filesystem::copy_file(mvtest::SourceRoot() + "data/default.geo", "data/default.geo", ignored);
    ASSERT_FALSE(ignored) << ignored.message();
    PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
    ASSERT_NE(gc, nullptr);
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
    ASSERT_EQ(PyRun_SimpleString("import client_entitybody_wrap as cew, gameclient_world as gw\n"
                                 "from client import entitymanager\n"
                                 "bodies = {}\n"
                                 "for n, z in ((0x400, 512.0), (0x401, 508.0), (0x402, 519.0), (0x403, 624.0)):\n"
                                 "    b = cew.CreateBody(n, 'default.geo', '', 0.0, 0)\n"
                                 "    b.SetPosition((512.0, 0.0, z))\n"
                                 "    b.SetYaw(0.0)\n"
                                 "    b.SetPickable(1)\n"
                                 "    b.SetIsTargetable(1)\n"
                                 "    gw.AddToWorld(b, 0)\n"
                                 "    entitymanager.g_cppEntityMgr.RegisterEntityBody(n, b)\n"
                                 "    bodies[n] = b\n"),
              0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Morvane::World::Get()->GetBodies().size() < 4u && std::chrono::steady_clock::now() < deadline) {
        now += 20;
        app->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Morvane::World::Get()->GetBodies().size(), 4u);
    // Quads four units wide, so that the cross-hair's ray meets them with
    // room to spare.
    for (uint64_t id : {0x400u, 0x401u, 0x402u, 0x403u})
        Morvane::EntityManager::Get()->FindEntityBody(id)->SetScale(4.0f);
    app->GetSceneManager()->GetBodyContainer()->ConstructBSP(
        Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr);
    ASSERT_TRUE(app->CreateUserController(0x400));
    Morvane::UserController& uc = *app->GetUserController();
    uc.SetCurrentMode(Morvane::UserController::eModeDetached);
    uc.StartMouseLook();
    // The free camera stays where it is put: beside the bodies' crossing
    // quads, half a unit up, looking along +Z at their faces.
    gfxView* view = app->GetSceneManager()->GetView();
    view->GetCamera().SetOrientation(matQuaternion(matIdentity));
    view->GetCamera().SetPosition(matVector3(512.3f, 1.5f, 504.0f));
    // The bodies' pieces take picks once their loads have ended: frames
    // until the cross-hair meets one, within a generous bound.
    Morvane::EntityBodyBase* found = uc.FindDirectTarget();
    const auto picks = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!found && std::chrono::steady_clock::now() < picks) {
        now += 20;
        app->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        view->GetCamera().SetOrientation(matQuaternion(matIdentity));
        view->GetCamera().SetPosition(matVector3(512.3f, 1.5f, 504.0f));
        found = uc.FindDirectTarget();
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetEntityId(), 0x402u);
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* object = uc.CreateScriptObject();
    PyDict_SetItemString(main, "uc", object);
    Py_DECREF(object);
    ASSERT_EQ(PyRun_SimpleString("assert uc.FindDirectTarget() == 0x402\n"
                                 "bodies[0x402].SetIsTargetable(0)\n"
                                 "assert uc.FindDirectTarget() is None\n"),
              0);
    // Without the near one the far one is still beyond reach.
    ASSERT_EQ(PyRun_SimpleString("bodies[0x402].SetPickable(0)\n"), 0);
    EXPECT_EQ(uc.FindDirectTarget(), nullptr);

    // The lock test: in view, beyond the player and within 100 units of it;
    // with a centre size factor above 1 also inside the lock area round the
    // screen's centre (the target straight ahead is).
    const struct {
        uint64_t id;
        float factor;
        bool locked;
    } locks[] = {
        {0x402, 1.0f, true}, {0x401, 1.0f, false}, {0x403, 1.0f, false}, {0x999, 1.0f, false}, {0x402, 2.0f, true},
    };
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.id);
        uc.SetCenterSizeFactor(lock.factor);
        EXPECT_EQ(uc.CheckLockTarget(lock.id), lock.locked);
    }
    int rect[4] = {0, 0, 0, 0};
    auto* target = static_cast<Morvane::EntityBody*>(Morvane::EntityManager::Get()->FindEntityBody(0x402));
    ASSERT_TRUE(uc.GetView()->GetBodyScreenRect(target->GetGfxBody(), rect));
    EXPECT_LT(rect[0], view->GetWidth() / 2);
    EXPECT_GT(rect[2], view->GetWidth() / 2);
    EXPECT_LT(rect[1], rect[3]);
    uc.StopMouseLook(false);
    ASSERT_EQ(PyRun_SimpleString("gc.DestroyUserController()\n"
                                 "for i, b in bodies.items():\n"
                                 "    entitymanager.g_cppEntityMgr.UnregisterEntityBody(i)\n"
                                 "    gw.RemoveFromWorld(b)\n"
                                 "del uc, gc, bodies, b\n"),
              0);
}

}  // namespace
