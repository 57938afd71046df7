/*
 * Starts, steps and shuts down the game client around the engine's application object. Initialize
 * reads the configuration, then builds window, device, UI, audio, world, scene, managers and
 * scripts in an order where later steps use earlier ones. Update runs loading, input, network and
 * script calls, and steps the timed managers once 10 ms have gathered; PostFrame does the purges
 * and display changes. Shutdown takes things down while what they depend on still exists, and the
 * destructor frees members a failed start left. Many managers are singletons found through their
 * own look-ups, so a missing one is skipped.
 */
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioemittermanager.h"

#include "client/mv/gameclient/assetpaths.h"
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/catalogpreloader.h"
#include "client/mv/gameclient/clientconfig.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/sysentity.h"
#include "client/mv/gameclient/gameauthclientmanager.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/gameclient/headlesssound.h"
#include "client/mv/gameclient/graphicsstartup.h"
#include "client/mv/gameclient/inputmessages.h"
#include "client/mv/gameclient/lumarcfailurecallbacks.h"
#include "client/mv/gameclient/mapfiles.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/musicmanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/gameclient/screenshotlogger.h"
#include "client/mv/gameclient/scriptstartup.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/usercontrollerstate.h"
#include "client/mv/gameclient/voicechatclient.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/noise.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/debugmon.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/mvmain/splashscreen.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/ime.h"
#include "compat/win32/resources.h"
#include "compat/win32/sysparams.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/core/errErrorHandlerLogger.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace Morvane {

namespace {

// The entity owning the scene body hears "SchedulePendingMethod" with the
// time; a scene body of no entity (an effect's own) is left alone.
void QueuePendingMethod(SceneBody* body, int flightTime)
{
    // The cast is not checked at run time: the owner of a scene body must be an EntityBody or
    // null.
    auto* entity = body ? static_cast<EntityBody*>(body->GetOwner()) : nullptr;
    EntityManager* entities = EntityManager::Get();
    if (!entity || !entities)
        return;
    if (!entities->QueueMethodCallFormat(entity->GetEntityId(), 0, "SchedulePendingMethod", "(i)", flightTime))
        OutputDebugStringA("AddMethodCall of DoPendingMethod failed\n");
}

// A camera-shake effect's position and four values go to the game client,
// which shakes the player's camera by the strength felt where the player is.
void ShakeCamera(const matVector3& position, float innerRadius, float innerIntensity, float outerRadius,
                 float outerIntensity)
{
    if (GameClient* client = GameClient::Get())
        client->ShakeCameraAt(position.x, position.y, position.z, innerRadius, innerIntensity, outerRadius,
                              outerIntensity);
}

const char kSource[] = "src/client/mv/gameclient/gameclient";
const char kInitialize[] = "Morvane::GameClient::Initialize";

// A reference to the process-wide clock, so what Update writes here is what readers of FrameClock
// see.
GameClock& g_clock = FrameClock::Get();
// Counted in milliseconds since the start, like m_elapsed, and not a raw timeGetTime() reading.
uint32_t g_lastPurge = 0;
// Set during Initialize and cleared in the first full Update; frames shorter than 10 ms leave it
// set.
bool g_firstFrame = false;

// The target of the UI loader's progress for as long as it exists (also
// when an exception leaves the start-up).
class UILoadProgress {
public:
    explicit UILoadProgress(SplashScreen* target) { s_target = target; }
    ~UILoadProgress() { s_target = nullptr; }
    static void Forward(float progress)
    {
        if (s_target)
            s_target->SetProgress(progress);
    }
    // A copy's destructor would clear the shared target while the original still needs it.
    UILoadProgress(const UILoadProgress&) = delete;
    UILoadProgress& operator=(const UILoadProgress&) = delete;

private:
    // Static because the UI loader takes a plain function, which carries no object with it. That
    // allows one UILoadProgress at a time: the end of a second would cut off the first.
    static inline SplashScreen* s_target = nullptr;
};

// A start-up report through the client's chain, formatted into its own
// buffer; an answer of 2 or 3 ends the process.
void Report(int line, int level, const char* text)
{
    char buffer[4096];
    // The text goes through "%s", so a percent sign in it stays plain text; anything beyond 4095
    // characters is cut.
    std::snprintf(buffer, sizeof buffer, "%s", text);
    ReportErrorOrAbort(level, kInitialize, buffer, kSource, line);
}

// The audio manager started with section "Audio"; its volumes only after a
// successful start.
void StartAudio(const Config& config)
{
    // The old manager goes before the new one is made, so a repeated start never has two; on the
    // first start this deletes null, which does nothing.
    delete AudioManager::GetSingletonPtr();
    AudioManager* audio = new AudioManager;
    // Each setting falls back to the value AudioSettings starts with, so a missing key keeps the
    // default.
    AudioSettings s;
    s.redistPath = config.GetItemAsString("Audio", "RedistPath", s.redistPath.c_str());
    s.enabled = config.GetItemAsBool("Audio", "Enabled", s.enabled);
    s.playbackFrequency = config.GetItemAsInt("Audio", "PlaybackFrequency", s.playbackFrequency);
    s.playbackBits = config.GetItemAsInt("Audio", "PlaybackBits", s.playbackBits);
    s.playbackChannels = config.GetItemAsInt("Audio", "PlaybackChannels", s.playbackChannels);
    s.sampleCacheSizeKB = config.GetItemAsInt("Audio", "SampleCacheSize", s.sampleCacheSizeKB);
    s.maxHandles = config.GetItemAsInt("Audio", "MaxHandles", s.maxHandles);
    // A failed start is reported but does not stop the client. The manager stays in place, so
    // later look-ups still find one.
    if (!audio->Initialize(s)) {
        Report(893, LEVEL_ERROR, "GameClient::Init unable to Initialize Audio Manager.");
        return;
    }
    // The configuration holds percentages and the manager takes fractions: 80 becomes 0.8.
    audio->SetMasterVolume(float(config.GetItemAsInt("Audio", "MasterVolume", 100)) * 0.01f);
    audio->SetMusicVolume(float(config.GetItemAsInt("Audio", "MusicVolume", 100)) * 0.01f);
    audio->SetEffectsVolume(float(config.GetItemAsInt("Audio", "SFXVolume", 100)) * 0.01f);
}

std::string WorkingDirectory()
{
    char buffer[4096];
    // getcwd fails when the path does not fit the buffer or the directory is gone; the relative
    // form then stands in. Both results end in a slash.
    if (!getcwd(buffer, sizeof buffer))
        return "./";
    std::string directory = buffer;
    directory.push_back('/');
    return directory;
}

void AddSearchPath(const char* directory, const char* pattern, void*)
{
    assSearchPaths::Instance().AddPath(directory, pattern);
}

void OpenPack(const char* path, void* user)
{
    // The user pointer is the pack resolver AddSearchPaths puts in the sink, so that resolver must
    // exist before the paths are applied.
    static_cast<assPackFileResolver*>(user)->GetPackManager().OpenPackFile(path, true);
}

// The UI's sounds by audio set id: 0 when the sound starts, -1 without an
// audio manager, for id 0 or a sound that cannot start.
int PlayUISound(int32_t soundId)
{
    AudioManager* audio = AudioManager::GetSingletonPtr();
    if (!audio || soundId == 0)
        return -1;
    const utlRefHandle<AudioBase> sound = audio->CreateAudioRequest(uint32_t(soundId));
    return sound.IsValid() && audio->Play(sound) ? 0 : -1;
}

// The UI's localised texts, from the game UI manager's look-up.
int LookupUIText(const std::string& id, std::u16string& out)
{
    GameUIManager* gameUI = GameUIManager::Get();
    if (!gameUI)
        return -1;
    // The id "ok" is looked up as "uielement.ok". A text that exists but is empty counts as not
    // found.
    out = gameUI->LookupString("uielementlanguage", ("uielement." + id).c_str(), 0);
    return out.empty() ? -1 : 0;
}

// The game UI manager's listener leaves the scene before either goes.
void RemoveOverheadListener(WorldSceneManager* scene)
{
    GameUIManager* gameUI = GameUIManager::Get();
    if (scene && gameUI && gameUI->GetOverheadManager())
        scene->RemoveListener(gameUI->GetOverheadManager());
}

}  // namespace

const GameClock& GetGameClock()
{
    return g_clock;
}

float GetAnimationTime()
{
    return AnimationBlender::GetSharedTime();
}

uint32_t GetLastPurgeTime()
{
    return g_lastPurge;
}

bool IsFirstFrame()
{
    return g_firstFrame;
}

GameClient* GameClient::Get()
{
    // The cast relies on the process's one application object being a GameClient; before it exists
    // the result is null.
    return static_cast<GameClient*>(LumarcApp::GetInstance());
}

GameClient::GameClient(HINSTANCE instance) : LumarcApp(instance), m_instanceHandle(instance)
{
    // These values live outside the object, so a second client in one process must set them back
    // to zero itself.
    g_clock = GameClock{};
    AnimationBlender::SetSharedTime(0.0f);
    g_lastPurge = 0;
    // The input context is made before there is a window; Initialize attaches it once the window
    // exists, and the destructor detaches and destroys it.
    m_ime = ImmCreateContext();
    if (m_ime)
        ImmSetConversionStatus(m_ime, IME_CMODE_NATIVE, IME_SMODE_AUTOMATIC);
}

// Also runs after Shutdown and after a start that stopped half way. The repeated deletes rely on
// members being null once freed and on each singleton's look-up returning null once it is gone.
GameClient::~GameClient()
{
    CloseVoiceChat();
    delete m_userController;
    RemoveOverheadListener(m_scene);
    delete GameUIManager::Get();
    delete ParticleSystemManager::GetInstance();
    delete RegionManagerClient::Get();
    delete WeatherManager::Get();
    delete m_authManager;
    StopGameServerConnection();
    if (m_ime) {
        // The window may still be there, and it must not keep a context that is about to be
        // destroyed.
        if (GetWindow())
            ImmAssociateContext(GetWindow(), nullptr);
        ImmDestroyContext(m_ime);
    }
    StopSplash();
    DeleteConfigs();
    delete OptionsManager::Get();
    delete EntityBodyFactory::Get();
    delete BoneTrackerManager::Get();
    delete SfxManager::GetSingletonPtr();
    if (ProjectileManager* projectiles = ProjectileManager::GetInstance()) {
        if (m_scene)
            m_scene->RemoveListener(projectiles);
        delete projectiles;
    }
    if (VfxManager* vfx = VfxManager::Get()) {
        if (m_scene)
            m_scene->RemoveListener(vfx);
        delete vfx;
    }
    DeleteLightModifiers();
    DeleteScene();
    delete m_visualQuality;
    delete m_world;
    delete m_animations;
    // The engine's chain would keep a pointer to a freed logger, so each leaves the chain first.
    // After Shutdown this list is empty.
    for (errErrorHandlerLogger* logger : m_engineLoggers) {
        if (logger->IsInstalled())
            logger->Uninstall();
        delete logger;
    }
}

void GameClient::RequestDisplayMode(int width, int height, bool fullScreen)
{
    // Only notes the wish. PostFrame carries it out between frames, and a second request before
    // then replaces the first.
    m_displayMode.pending = true;
    m_displayMode.width = uint32_t(width);
    m_displayMode.height = uint32_t(height);
    m_displayMode.fullScreen = fullScreen;
}

void GameClient::DeleteLightModifiers()
{
    // The global pointer is cleared only while it points at our manager, so one set by someone
    // else stays.
    if (LightModifierManager::GetInstance() == m_lightModifiers)
        LightModifierManager::SetInstance(nullptr);
    delete m_lightModifiers;
    m_lightModifiers = nullptr;
}

// Its bodies and listeners go first; its light master, current or not,
// goes back to the light-manager factory with it.
void GameClient::DeleteScene()
{
    // Comes before the test for a scene, so the shadow maps stop asking for one in either case.
    DeferredLightingPhase::SetWorldSceneManagerRetrieval(nullptr);
    if (!m_scene)
        return;
    // The world can outlive the scene and must not keep a pointer to it. A world that already
    // holds another scene is left alone.
    if (m_world && m_world->GetSceneManager() == m_scene)
        m_world->SetSceneManager(nullptr);
    m_scene->DestroyAllBodies();
    m_scene->RemoveListener(BoneTrackerManager::Get());
    RemoveOverheadListener(m_scene);
    delete m_scene;
    m_scene = nullptr;
}

void GameClient::StopSplash()
{
    if (!m_splash)
        return;
    m_splash->Stop();
    delete m_splash;
    m_splash = nullptr;
}

// Each pointer is cleared as it goes: a window destroyed later still runs
// the destroy hook, which must find nothing to save.
void GameClient::DeleteConfigs()
{
    // Wrappers the scripts kept are refused from here on.
    ForgetPyCPPNative(m_userConfig);
    ForgetPyCPPNative(m_appConfig);
    ForgetPyCPPNative(m_loginConfig);
    delete m_userConfig;
    m_userConfig = nullptr;
    m_characterConfigs.Clear();
    delete m_appConfig;
    m_appConfig = nullptr;
    delete m_loginConfig;
    m_loginConfig = nullptr;
}

bool GameClient::ReadConfigFiles()
{
    // A repeated start drops the old files first, together with the scripts' access to them.
    DeleteConfigs();
    m_appConfig = new Config;
    m_userConfig = new Config;
    m_loginConfig = new Config;
    // Each Track call here has its Forget call in DeleteConfigs, made before the object is freed.
    TrackPyCPPNative(m_appConfig);
    TrackPyCPPNative(m_userConfig);
    TrackPyCPPNative(m_loginConfig);
    // This file may be missing, as its readers pass a default with each key. The other two must be
    // there: without either, the start ends.
    if (!m_userConfig->ImportFile("client.cfg", false))
        OutputDebugStringA("GameClient::Initialize()p: client.cfg not found - using coded defaults\n");
    if (!m_appConfig->ImportFile("morvane.cfg", false)) {
        Report(514, LEVEL_ERROR,
               "\n******The application config file (morvane.cfg) could not be imported - its probably missing from the "
               "directory this is running out of\n\n");
        return false;
    }
    if (!m_loginConfig->ImportFile("login.cfg", false)) {
        Report(525, LEVEL_ERROR,
               "\n******The login config file (login.cfg) could not be imported - its probably missing from the "
               "directory this is running out of\n\n");
        return false;
    }
    return true;
}

void GameClient::ReadStartupConfiguration()
{
    const Config& user = *m_userConfig;
    assSetAsyncLoading(user.GetItemAsBool("Client", "EnableAsyncLoading", true));
    // Milliseconds become seconds: 500 gives 0.5.
    m_smoothingTime = float(user.GetItemAsFloat("Client", "SmoothingTime", 500.0) * 0.001);
    // The limit is kept as a cosine, which falls as the angle grows: 55 degrees gives about 0.574
    // and 60 degrees gives 0.5. A steeper limit is therefore a smaller number.
    m_maxClimbCosine = float(std::cos(user.GetItemAsFloat("Client", "MaxAngleToClimb", 55.0) * (1.0 / 180.0) * M_PI));
    // Read at start and used nowhere.
    (void)user.GetItemAsBool("ErrorHandler", "NoInGameErrors", false);
}

void GameClient::InstallErrorFile()
{
    const Config& user = *m_userConfig;
    const std::string errors = user.GetItemAsString("Logging", "Errors", "morvane.err");
    // One object serves two chains. The client chain takes and owns the handler, while its engine
    // side is installed separately in the engine's chain.
    auto* handler = new GameErrorHandler(LEVEL_WARNING, errors.c_str(), user.GetItemAsBool("ErrorHandler", "Append", false));
    AddErrorHandler(handler);
    // The level is set before the install, so the engine side never hears messages below a
    // warning.
    handler->EngineSide().SetLevel(corLevelWarning);
    handler->EngineSide().Install();
    // This list is for uninstalling only and owns nothing.
    m_engineHandlers.push_back(&handler->EngineSide());
    OnStepDone(Stage::StartUp, 9, 0);

    if (user.GetItemAsBool("Logging", "LumarcDebug", false)) {
        const std::string path = user.GetItemAsString("Logging", "LumarcLogFile", "lumarc.log");
        auto* logger = new errErrorHandlerLogger(path.c_str(), false, 1, 1);
        logger->SetLevel(corLevelDebug);
        logger->Install();
        // The debug logger goes in both lists: this one to be uninstalled, the next one to be
        // deleted, since no chain owns it.
        m_engineHandlers.push_back(logger);
        m_engineLoggers.push_back(logger);
    }
    OnStepDone(Stage::StartUp, 10, 0);
}

void GameClient::AddSearchPaths()
{
    AssetPathSink sink{&AddSearchPath, &OpenPack, m_packResolver};
    ApplyAssetPaths(*m_appConfig, WorkingDirectory(), sink);
}

int GameClient::Initialize()
{
    // Wall clock; the double precision of the processor is the x86-64 default.
    timeval now{};
    gettimeofday(&now, nullptr);
    m_startSeconds = now.tv_sec;
    m_startMicroseconds = now.tv_usec;
    OnStepDone(Stage::StartUp, 1, 0);

    // Failure stand-ins and the package extension.
    assManager& assets = GetLumarc().GetAssetManager();
    LumarcFailureCallbacks::Register(assets);
    assets.GetStringPolicy().AddExtension("pkg", assFourCC('F', 'P', 'K', 'G'));
    OnStepDone(Stage::StartUp, 2, 0);

    std::srand(unsigned(std::time(nullptr)));
    InitNoiseTables();
    OnStepDone(Stage::StartUp, 3, 0);

    // The configuration files (a repeated start reads them afresh).
    delete m_visualQuality;
    m_visualQuality = new VisualQuality;
    // The error file is not open yet, because its name comes from client.cfg, so a failure here
    // cannot be written to it.
    if (!ReadConfigFiles())
        return -1;
    OnStepDone(Stage::StartUp, 7, 0);

    ReadStartupConfiguration();
    OnStepDone(Stage::StartUp, 8, 0);
    InstallErrorFile();

    // The window and the device; the device always starts windowed.
    const Config& user = *m_userConfig;
    gfxDeviceSettings& settings = GetSettings();
    // The position and sizes come from keys that the window's move and resize handlers write back,
    // so the window returns to where it was.
    settings.windowLeft = user.GetItemAsInt("Client", "WindowedX", 0);
    settings.windowTop = user.GetItemAsInt("Client", "WindowedY", 0);
    settings.windowedWidth = uint32_t(user.GetItemAsInt("Client", "WindowedWidth", 1024));
    settings.windowedHeight = uint32_t(user.GetItemAsInt("Client", "WindowedHeight", 768));
    settings.fullScreenWidth = uint32_t(user.GetItemAsInt("Client", "FullscreenWidth", 1024));
    settings.fullScreenHeight = uint32_t(user.GetItemAsInt("Client", "FullscreenHeight", 768));
    m_jumpSpeed = uint8_t(user.GetItemAsInt("Developer", "JumpSpeed", 24));
    settings.fullScreen = 0;
    settings.multisample = 0;
    settings.lightCreationPolicy = &MyLightCreationPolicy::Instance();
    OnStepDone(Stage::StartUp, 11, 0);

    HACCEL accelerators = LoadAcceleratorsA(m_instanceHandle, MAKEINTRESOURCEA(103));
    // The desktop effects are system-wide settings, so both are read before they are switched off,
    // and m_desktopSaved tells Shutdown that there are values to put back.
    SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &m_dropShadow, 0);
    SystemParametersInfoA(SPI_GETUIEFFECTS, 0, &m_uiEffects, 0);
    m_desktopSaved = true;
    // These two setters take the value in the pointer argument itself, so nullptr means off.
    SystemParametersInfoA(SPI_SETDROPSHADOW, 0, nullptr, 0);
    SystemParametersInfoA(SPI_SETUIEFFECTS, 0, nullptr, 0);
    OnStepDone(Stage::StartUp, 12, 0);

    // The window stays hidden through the whole loading phase; it appears in the last steps,
    // windowed or full screen.
    if (CreateEngineWindow(nullptr, nullptr, accelerators, "Morvane", SW_HIDE) < 0) {
        corReportErrorOrAbort(kSource, 606, corLevelError, "CreateEngineWindow failed");
        return -1;
    }
    if (m_ime)
        ImmAssociateContext(GetWindow(), m_ime);
    OnStepDone(Stage::StartUp, 13, 0);

    HICON icon = LoadIconA(m_instanceHandle, MAKEINTRESOURCEA(101));
    SendMessageA(GetWindow(), WM_SETICON, ICON_BIG, LPARAM(icon));
    SendMessageA(GetWindow(), WM_SETICON, ICON_SMALL, LPARAM(icon));
    OnStepDone(Stage::StartUp, 14, 0);

    // Packs answer first, loose files after them; then the preloader's
    // handler of animations.
    m_packResolver = new assPackFileResolver;
    m_fileResolver = new assFileNameResolver;
    assets.AddResolver(m_packResolver);
    assets.AddResolver(m_fileResolver);
    ExcludePreloadTypes();
    RegisterAnimationPreloader();
    OnStepDone(Stage::StartUp, 15, 0);

    // Comes after the resolvers are made, because the packs named in the configuration are opened
    // into m_packResolver.
    AddSearchPaths();
    OnStepDone(Stage::StartUp, 16, 0);

    settings.optionFlag5 = 1;
    settings.optionFlag6 = 1;
    OnStepDone(Stage::StartUp, 17, 0);

    m_splash = new SplashScreen("mvlogo.jpg", m_instanceHandle);
    m_splash->Start();
    m_splash->SetText(104);
    OnStepDone(Stage::StartUp, 18, 0);

    if (LumarcApp::Initialize() < 0) {
        Report(721, LEVEL_ERROR, "LumarcApp::Initialize failed");
        // Failed steps return at once and leave the members made so far to the destructor.
        return -1;
    }
    OnStepDone(Stage::StartUp, 19, 0);

    if (!CheckMinimumHardware(*m_visualQuality, m_instanceHandle)) {
        // The splash comes down before the failed start returns.
        StopSplash();
        return -1;
    }
    OnStepDone(Stage::StartUp, 21, 0);
    // Texture memory, preset and options.
    ApplyGraphicsConfiguration(*m_visualQuality, *m_userConfig, m_instanceHandle);
    OnStepDone(Stage::StartUp, 24, 0);

    g_firstFrame = true;
    SetSleepTimes(-1, 16);
    OnStepDone(Stage::StartUp, 25, 0);

    // The movement manager takes the smoothing time and climb limit read with
    // the configuration, and the jump speed read with the device settings.
    if (!ClientMovementManager::Get())
        new ClientMovementManager;
    // These three are static settings, so they also reach a movement manager kept from an earlier
    // start.
    ClientMovingEntityController::SetSmoothingTime(m_smoothingTime);
    ClientMovementManager::SetClimbLimit(m_maxClimbCosine);
    ClientMovementManager::SetJumpSpeed(m_jumpSpeed);
    m_splash->SetText(110);
    OnStepDone(Stage::StartUp, 26, 0);

    // The UI's sounds play once the audio manager exists.
    UIManager* ui = UIManager::GetInstance() ? UIManager::GetInstance() : new UIManager;
    if (ui->Init(m_instanceHandle, GetWindow(), &GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960), &PlayUISound,
                 &LookupUIText) < 0) {
        Report(871, LEVEL_ERROR, "Unable to initialize UIManager");
        return -1;
    }
    // The UI is laid out for the mode the client will end up in, although the device is still
    // windowed at this point.
    if (user.GetItemAsBool("Client", "Fullscreen", true))
        ui->SetResolution(int(settings.fullScreenWidth), int(settings.fullScreenHeight));
    else
        ui->SetResolution(int(settings.windowedWidth), int(settings.windowedHeight));
    OnStepDone(Stage::StartUp, 27, 0);

    delete m_animations;
    m_animations = new AnimationManager;
    m_splash->SetText(111);
    OnStepDone(Stage::StartUp, 28, 0);

    // Taken only when the variable is set and not empty, and only once per client.
    if (const char* path = std::getenv(HeadlessSound::kVariable); path && *path && !m_headlessSound) {
        std::string error;
        // The same key and default as in StartAudio, so both work at one rate.
        const int rate = user.GetItemAsInt("Audio", "PlaybackFrequency", AudioSettings{}.playbackFrequency);
        // release() hands the object to a plain pointer, which Shutdown deletes. A failure to open
        // it is only a warning.
        m_headlessSound = HeadlessSound::Open(path, rate, error).release();
        if (!m_headlessSound)
            Report(__LINE__, LEVEL_WARNING, error.c_str());
    }
    StartAudio(user);
    OnStepDone(Stage::StartUp, 29, 0);
    delete AudioEmitterManager::GetSingletonPtr();
    new AudioEmitterManager;
    m_splash->SetText(112);
    OnStepDone(Stage::StartUp, 30, 0);

    // The entity body factory (the collision shapes scripts register) first.
    delete EntityBodyFactory::Get();
    new EntityBodyFactory;
    // The world, then the collision models walkable surfaces share, then
    // the scene with its light master, which becomes the current one.
    delete m_world;
    m_world = new World;
    // An existing cache is kept, since the models in it are shared.
    if (!GetCollisionModelCache())
        SetCollisionModelCache(new CollisionModelCache);
    DeleteScene();
    m_scene = new WorldSceneManager;
    // The world knows its scene before the scene is initialised, and keeps it even when that
    // fails.
    m_world->SetSceneManager(m_scene);
    if (m_scene->Initialize() == 0) {
        // The flag disables occlusion, so setting it to false leaves occlusion on.
        m_scene->GetBodyContainer()->SetFlag(false, BodyContainerAABSP::kFlag_DisableOcclusion);
        gfxLightManagerBase::MakeCurrent(m_scene->GetLightMaster());
    } else {
        // Only when the engine kept its own light managers: the scene then
        // holds no bodies and draws nothing.
        Report(__LINE__, LEVEL_ERROR, "WorldSceneManager::Initialize failed: the light manager is not a LightMaster");
    }
    OnStepDone(Stage::StartUp, 31, 0);

    PreloadEffects();
    m_splash->SetText(112);
    OnStepDone(Stage::StartUp, 32, 0);

    delete m_lightModifiers;
    m_lightModifiers = new LightModifierManager;
    // Made current here and withdrawn in DeleteLightModifiers, which compares the two pointers
    // first.
    LightModifierManager::SetInstance(m_lightModifiers);
    // The shadow maps draw whatever scene the client holds when they are drawn.
    DeferredLightingPhase::SetWorldSceneManagerRetrieval(
        []() -> WorldSceneManager* { return GameClient::Get() ? GameClient::Get()->GetSceneManager() : nullptr; });
    OnStepDone(Stage::StartUp, 33, 0);

    // The visual effects and the bone trackers listen to the scene.
    if (VfxManager* old = VfxManager::Get()) {
        m_scene->RemoveListener(old);
        delete old;
    }
    // The scene does not delete its listeners: they are removed from it and freed separately at
    // shutdown.
    m_scene->AddListener(new VfxManager(m_scene));
    delete BoneTrackerManager::Get();
    m_scene->AddListener(new BoneTrackerManager);
    OnStepDone(Stage::StartUp, 34, 0);

    if (!StartGameServerConnection())
        return -1;
    OnStepDone(Stage::StartUp, 35, 0);

    // The login client, keyed from the login configuration.
    delete m_authManager;
    AuthClientSettings authKeys;
    authKeys.desKeyText = m_loginConfig->GetItemAsString("Auth", "DesKey", "");
    authKeys.blowfishKeyText = m_loginConfig->GetItemAsString("Auth", "BlowfishKey", "");
    // A login client that cannot be made does not stop the start. The manager is kept,
    // HasLoginClient() tells the difference, and connecting returns false.
    m_authManager = new GameAuthClientManager(authKeys);
    // The day clock and the sky's fog, over the scene.
    delete WeatherManager::Get();
    new WeatherManager(m_scene);
    // Its construction registers the effect kinds packages are read with.
    // Before any particle asset is read: it makes the particle factories.
    delete ParticleSystemManager::GetInstance();
    (new ParticleSystemManager)->SetCollisionManager(m_world ? &m_world->GetCollisionManager() : nullptr);
    delete SfxManager::GetSingletonPtr();
    m_scene->AddListener(new SfxManager);
    if (ProjectileManager* old = ProjectileManager::GetInstance()) {
        m_scene->RemoveListener(old);
        delete old;
    }
    // Made after the scene and handed to it as a listener, so it has to leave the scene before
    // either is freed.
    m_scene->AddListener(new ProjectileManager(m_scene));
    RemoveOverheadListener(m_scene);
    delete GameUIManager::Get();
    if ((new GameUIManager)->Initialize(m_instanceHandle, m_scene) < 0) {
        Report(970, LEVEL_ERROR, "Unable to initialize game UI manager");
        return -1;
    }
    OnStepDone(Stage::StartUp, 36, 0);

    // The world display's view is the one the scene renders for.
    delete MusicManager::Get();
    new MusicManager;
    delete RegionManagerClient::Get();
    new RegionManagerClient;
    // The overhead manager is reached through the game UI manager, so it can join the scene only
    // after that one's Initialize.
    if (OverheadManager* overhead = GameUIManager::Get()->GetOverheadManager())
        m_scene->AddListener(overhead);
    if (MVSceneView* display = GameUIManager::Get()->GetWorldDisplay()) {
        m_scene->SetView(display->GetView());
        ParticleSystemManager::GetInstance()->SetMainSceneView(display->GetView());
    }
    OnStepDone(Stage::StartUp, 37, 0);

    // Outside a running interpreter there are no scripts to start.
    const bool scripts = Py_IsInitialized();
    // A debug module that cannot be made costs only a printed Python error.
    if (PyObject* debugmon = scripts ? CreateDebugMonModule() : nullptr)
        Py_DECREF(debugmon);
    else if (scripts)
        PyErr_Print();
    // The options push the stored settings into the engine; what does not
    // exist yet (the user controller, the scripts' entities) is skipped.
    delete OptionsManager::Get();
    (new OptionsManager)->ApplyAll();
    StartScreenShots();
    OnStepDone(Stage::StartUp, 38, 0);
    // Without an interpreter the start fails here. The router the scripts fill in is a Python
    // reference, which Shutdown releases.
    if (!scripts || !InitializeClientScripts(m_splash, &m_inputStateRouter)) {
        Report(1003, LEVEL_ERROR, "InitializePython failed");
        return -1;
    }
    OnStepDone(Stage::StartUp, 39, 0);

    // The splash follows the UI load while it runs.
    {
        // The block ends the forwarding before StopSplash frees the target below, and the failure
        // return ends it too.
        UILoadProgress progress(m_splash);
        if (m_splash)
            m_splash->SetText(115);
        if (UIManager::GetInstance()->LoadDefinitions("Morvane_UI_EXPORT.xml", &UILoadProgress::Forward) < 0) {
            Report(1012, LEVEL_ERROR, "Unable to load UI XML");
            return -1;
        }
    }
    OnStepDone(Stage::StartUp, 40, 0);

    // The movie player scripts play full-screen movies in: hidden until a
    // movie plays, sized with the root.
    if (Widget* player = UIManager::GetInstance()->CreateWidget("MovieComposite", nullptr)) {
        player->SetID("MoviePlayer");
        UIManager::GetInstance()->GetRootWindow()->InsertChild(player);
        player->SetVisible(false);
        player->ResizeToParent(true);
    }
    OnStepDone(Stage::StartUp, 41, 0);

    timeBeginPeriod(1);
    timeEndPeriod(1);
    // Taken after the loading, so the loading time counts neither in the elapsed time nor in the
    // first frame's step.
    m_startTime = timeGetTime();
    m_lastUpdateTime = m_startTime;
    m_elapsed = 0;
    OnStepDone(Stage::StartUp, 42, 0);

    StopSplash();
    OnStepDone(Stage::StartUp, 43, 0);

    // Shows the window for the first time. In the other case the device, which started windowed,
    // is switched over; if that fails, the player gets a message and the client goes on.
    if (!user.GetItemAsBool("Client", "Fullscreen", true)) {
        SetForegroundWindow(GetWindow());
        ShowWindow(GetWindow(), SW_SHOW);
        SetWindowPos(GetWindow(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (ToggleFullscreen() < 0) {
        char narrow[1024];
        const int n = LoadStringA(m_instanceHandle, 116, narrow, sizeof narrow);
        // LoadStringA returns 0 when the text is missing, and the buffer then holds nothing to
        // show.
        MessageBoxA(nullptr, n > 0 ? narrow : "", "Morvane", MB_ICONWARNING | MB_TOPMOST);
    }
    OnStepDone(Stage::StartUp, 44, 0);

    assets.Flush(600.0f);
    if (effGlobalEffect* global = effGlobalEffect::Get())
        m_gTime = global->GetParameterHandle("gTime");
    // A projectile's flight time goes to the scripts of the entity it is
    // shot from.
    SfxProjectileEvent::FlightTimeCallback = &QueuePendingMethod;
    // Both callbacks are plain functions that look up their targets when called, so they do
    // nothing when the client, the entity manager or the body is gone.
    SetCameraShakeCallback(&ShakeCamera);
    OnStepDone(Stage::StartUp, 45, 0);
    return 0;
}

void GameClient::PreloadEffects()
{
    if (m_splash)
        m_splash->SetText(105);
    std::vector<assId> ids;
    GetLumarc().GetAssetManager().EnumerateAssets(assFourCC('E', 'F', 'C', 'T'), ids);
    // Returns before the progress display is touched.
    if (ids.empty())
        return;
    if (m_splash)
        m_splash->SetProgress(0.0f);
    // The map spots an id that was listed twice, which is loaded once. It goes at the end of the
    // function, so nothing here holds the effects afterwards.
    std::map<assId, effEffect> loaded;
    const size_t n = ids.size();
    for (size_t i = 0; i < n; ++i) {
        // The progress counts positions in the list, repeated ids included: entry 50 of 200 shows
        // 0.25.
        if (m_splash)
            m_splash->SetProgress(float(i) / float(n));
        if (loaded.count(ids[i]))
            continue;
        loaded[ids[i]].Load(ids[i]);
    }
    if (m_splash)
        m_splash->SetProgress(-1.0f);
}

// Has two halves. Loading, input, both connections, queued script calls and the terrain manager
// run on each call; the timed managers and the UI's drawing run only when at least 10 ms have
// passed since the last full frame. Both ways out return 0.
int GameClient::Update()
{
    const uint32_t now = timeGetTime();
    // Unsigned subtraction stays right when the timer wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    const uint32_t delta = now - m_lastUpdateTime;

    // Steps to the oldest entry, takes it out of the sum and puts the new one in, so the total
    // follows without adding up the whole ring.
    m_ringIndex = (m_ringIndex + 1) % kFrameRingSize;
    m_ringSum -= m_ring[m_ringIndex];
    m_ring[m_ringIndex] = delta;
    m_ringSum += delta;
    if (m_ringSum < 0)
        m_ringSum = 0;
    // The rate is 64000 divided by the sum, that is 64 intervals in milliseconds: a sum of 1024
    // gives 62.5 frames a second.
    m_frameRate = 1.0f / (float(m_ringSum) * (1.0f / 64000.0f));

    // Finished loads are taken in first, so that the world's waiting bodies can use them in the
    // same frame.
    assAsyncLoadManager::Instance().Update();
    if (m_world)
        m_world->UpdateLoadingBodies();
    OnStepDone(Stage::Frame, 3, 0);

    // Input waits while the device is not ready, but the connections and script calls below still
    // run.
    if (UIManager* ui = UIManager::GetInstance(); ui && GetLumarc().IsDeviceReady()) {
        ui->ProcessInput();
        OnStepDone(Stage::Frame, 4, 0);
    }

    if (m_authManager) {
        m_authManager->Pump();
        OnStepDone(Stage::Frame, 5, 0);
    }
    if (m_gameServer) {
        m_gameServer->Process();
        OnStepDone(Stage::Frame, 6, 0);
    }
    if (EntityManager* entities = EntityManager::Get()) {
        // Comes after both connections, so the calls their events have just queued can run in this
        // frame.
        entities->RunMethods();
        OnStepDone(Stage::Frame, 7, 0);
    }
    // The terrain step comes after the other managers' updates.
    if (m_world)
        m_world->GetTerrainManager().Update();
    // Null unless the scene, the quality settings and a view are all there.
    if (gfxView* view = m_scene && m_visualQuality ? m_scene->GetView() : nullptr) {
        m_visualQuality->UpdateViewSettings(view);
        OnStepDone(Stage::Frame, 8, 0);
    }

    // m_lastUpdateTime is left alone here, so short frames add up: with calls 6 ms apart the first
    // sees 6 and returns, the second sees 12 and runs in full. The zero tells readers of the clock
    // that no time was stepped.
    if (delta < 10) {
        g_clock.frameSeconds = 0.0f;
        return 0;
    }
    // Measured from the start rather than summed up, so no rounding gathers over a long run.
    m_elapsed = now - m_startTime;
    m_lastUpdateTime = now;
    const float frameSeconds = float(delta) * 0.001f;
    // Written before the managers run, so they read this frame's time and not the last one's.
    g_clock.elapsedMilliseconds = m_elapsed;
    g_clock.frameSeconds = frameSeconds;

    // The lights' modifier tracks, by the time since the last frame that
    // ran the managers (a shorter frame above loses none of it).
    if (m_lightModifiers) {
        m_lightModifiers->Update(frameSeconds);
        OnStepDone(Stage::Frame, 11, 1);
    }
    if (ClientMovementManager* movement = ClientMovementManager::Get()) {
        movement->UpdateMovement(delta);
        OnStepDone(Stage::Frame, 11, 2);
    }
    if (MusicManager* music = MusicManager::Get()) {
        music->Update(delta);
        OnStepDone(Stage::Frame, 11, 4);
    }
    // The sight answers hold for one frame.
    if (m_world) {
        m_world->GetWalkableSurfaceManager().ClearFrameTable();
        OnStepDone(Stage::Frame, 11, 5);
    }
    // A controller whose avatar's body has left the entity manager would
    // steer freed memory: it goes first.
    if (m_userController) {
        EntityManager* entities = EntityManager::Get();
        // Compares addresses, not just presence: a new body under the same id also means the
        // controller's own body is gone.
        if (!entities || entities->FindEntityBody(m_userAvatarId) != m_userController->GetPlayerBody()) {
            Report(__LINE__, LEVEL_WARNING, "The avatar's body is gone; its user controller is freed");
            // Deleted directly and not through DestroyUserController, which would reach into the
            // freed body's movement.
            delete m_userController;
            m_userController = nullptr;
        }
    }
    if (m_userController) {
        m_userController->Update(int32_t(delta));
        OnStepDone(Stage::Frame, 11, 6);
    }
    // The animation time every blender reads, then the blenders.
    AnimationBlender::SetSharedTime(float(m_elapsed) * 0.001f);
    if (m_animations) {
        // The blenders take a point in time, in seconds since the start, and not a step.
        m_animations->Update(AnimationBlender::GetSharedTime());
        OnStepDone(Stage::Frame, 11, 7);
    }
    if (BoneTrackerManager* trackers = BoneTrackerManager::Get()) {
        trackers->Update(delta);
        OnStepDone(Stage::Frame, 11, 8);
    }
    // The step is announced only when there was a weather manager and a view to work on.
    if (StepWeather(delta))
        OnStepDone(Stage::Frame, 11, 9);
    if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance()) {
        // Particles take seconds, the effects and projectiles below milliseconds: a 16 ms frame is
        // 0.016 here and 16 there.
        particles->Update(frameSeconds);
        OnStepDone(Stage::Frame, 11, 10);
    }
    if (SfxManager* effects = SfxManager::GetSingletonPtr()) {
        effects->Update(int32_t(delta));
        OnStepDone(Stage::Frame, 11, 11);
    }
    if (ProjectileManager* projectiles = ProjectileManager::GetInstance()) {
        projectiles->Update(uint32_t(delta));
        OnStepDone(Stage::Frame, 11, 12);
    }

    UIManager* ui = UIManager::GetInstance();
    if (ui) {
        ui->Update(delta);
        OnStepDone(Stage::Frame, 11, 13);
    }
    if (GameUIManager* gameUI = GameUIManager::Get()) {
        gameUI->Update(delta);
        OnStepDone(Stage::Frame, 11, 14);
    }
    AudioEmitterManager* emitters = AudioEmitterManager::GetSingletonPtr();
    if (emitters)
        emitters->Update(delta);
    AudioManager* audio = AudioManager::GetSingletonPtr();
    if (audio)
        audio->ServiceAudio(delta);
    // Steps by the same time as the audio manager, and also when there is none.
    if (m_headlessSound)
        m_headlessSound->Step(delta);
    if (emitters || audio)
        OnStepDone(Stage::Frame, 11, 15);
    if (ProcessVoiceChat())
        OnStepDone(Stage::Frame, 11, 16);
    // The handle is tested first, so without one the global effect is not even looked up.
    if (effGlobalEffect* global = m_gTime ? effGlobalEffect::Get() : nullptr) {
        global->SetFloat(m_gTime, float(m_elapsed) * 0.001f);
        OnStepDone(Stage::Frame, 11, 17);
    }
    if (VfxManager* vfx = VfxManager::Get()) {
        vfx->Update(float(m_elapsed) * 0.001f);
        OnStepDone(Stage::Frame, 11, 18);
    }
    StepTerrain(frameSeconds);
    OnStepDone(Stage::Frame, 11, 19);
    // The managers stepped above still see IsFirstFrame() as true in the first full frame; the
    // UI's drawing below already sees false.
    g_firstFrame = false;
    // Drawn last, after the managers have moved to this frame's time.
    if (ui)
        ui->Render();
    OnStepDone(Stage::Frame, 11, 20);
    return 0;
}

bool GameClient::StepWeather(uint32_t milliseconds)
{
    WeatherManager* weather = WeatherManager::Get();
    GameUIManager* gameUI = GameUIManager::Get();
    // Each look-up hangs on the one before, so a null anywhere in the chain ends as a null view.
    MVSceneView* display = gameUI ? gameUI->GetWorldDisplay() : nullptr;
    gfxView* view = display ? display->GetView() : nullptr;
    if (!weather || !view)
        return false;
    weather->Update(view->GetCamera().GetPosition(), milliseconds);
    // Painted after the update, so the background shows this frame's weather.
    weather->PaintBackground(*view);
    return true;
}

bool GameClient::CreateUserController(uint64_t avatarId)
{
    EntityManager* entities = EntityManager::Get();
    EntityBodyBase* body = entities ? entities->FindEntityBody(avatarId) : nullptr;
    // Leaves before the old controller is touched, so a failed call keeps the one in use.
    if (!body) {
        Report(__LINE__, LEVEL_WARNING, "CreateUserController: the avatar has no body; no user controller is made");
        return false;
    }
    delete m_userController;
    GameUIManager* gameUI = GameUIManager::Get();
    m_userController = new UserController(gameUI ? gameUI->GetWorldDisplay() : nullptr, body);
    // Kept so that Update can check in each full frame that this avatar still has the same body.
    m_userAvatarId = avatarId;
    m_userController->SetCurrentMode(UserController::eModeNormal);
    const Config* user = m_userConfig;
    // Reads a number or gives the fallback when there is no user configuration, which is the case
    // after DeleteConfigs.
    const auto number = [user](const char* section, const char* key, float fallback) {
        return user ? user->GetItemAsFloat(section, key, fallback) : fallback;
    };
    const auto sensitivity = [&number](const char* key) {
        // A NaN is no sensitivity either.
        const float value = number("Mouse", key, 1.0f);
        // clamp would hand a NaN straight back, as comparisons with it are false, so it is caught
        // first. Otherwise 0 becomes 0.01 and 25 becomes 10.
        return std::isnan(value) ? 1.0f : std::clamp(value, 0.01f, 10.0f);
    };
    m_userController->SetInvertMouse(user && user->GetItemAsBool("Mouse", "InvertMouse", false));
    m_userController->SetMouseSensitivity(sensitivity("PitchSensitivity"), sensitivity("YawSensitivity"));
    m_userController->SetLazyTime(number("TargetTweaks", "LazyTime", 0.0f));
    m_userController->SetCenterSizeFactor(number("TargetTweaks", "CenterSizeFactor", 1.0f));
    // A step of zero time with the new settings, taken before the player's movement controller is
    // asked for.
    m_userController->Update(0);
    if (ClientMovingEntityController* controller = m_userController->GetPlayerController()) {
        // Movement left from before the player took over is dropped, and the flag marks the body
        // as steered by the player; DestroyUserController undoes both.
        controller->ResetMovementState();
        controller->m_userControlled = true;
    }
    return true;
}

void GameClient::DestroyUserController()
{
    if (!m_userController)
        return;
    // The movement controller is reached through the user controller, so it is handed back before
    // that is deleted.
    if (ClientMovingEntityController* controller = m_userController->GetPlayerController()) {
        controller->ResetMovementState();
        controller->m_userControlled = false;
    }
    delete m_userController;
    m_userController = nullptr;
}

void GameClient::Jump()
{
    UserControllerState* state = m_userController ? m_userController->GetState() : nullptr;
    // Any block on the character refuses the jump; the count must be back at 0.
    if (!state || state->GetCharacterBlockCount() != 0)
        return;
    EntityManager* entities = EntityManager::Get();
    // Looks up the current manifestation and not the avatar id the user controller was made with.
    EntityBodyBase* body = entities ? entities->FindEntityBody(m_currentManifestationId) : nullptr;
    ClientMovementManager* movement = ClientMovementManager::Get();
    ClientMovingEntityController* controller = body && movement ? movement->FindController(body) : nullptr;
    // A jump already pending or a fall in progress refuses another, so there is no second jump in
    // the air.
    if (controller && !controller->m_jumpPending && !controller->m_falling)
        controller->StartJump();
}

void GameClient::ShakeCameraAt(float x, float y, float z, float innerRadius, float innerIntensity, float outerRadius,
                               float outerIntensity)
{
    if (!m_userController)
        return;
    EntityManager* entities = EntityManager::Get();
    EntityBodyBase* body = entities ? entities->FindEntityBody(m_currentManifestationId) : nullptr;
    if (!body)
        return;
    // The distance is taken from the body and not from the camera: offsets of 3, 4 and 0 give 5.
    const matVector3 d = body->GetPosition() - matVector3(x, y, z);
    const float intensity = CameraShakeIntensity(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), innerRadius,
                                                 innerIntensity, outerRadius, outerIntensity);
    // A shake too far away to be felt leaves the camera's state alone.
    if (intensity > 0.0f)
        if (UserControllerState* state = m_userController->GetState())
            state->ShakeCamera(intensity);
}

void GameClient::StartScreenShots()
{
    // Only a run that asks for screenshots has a logger; the scripts say
    // when to take them.
    const char* frames = std::getenv(kScreenShotsVariable);
    // A logger from an earlier start is kept.
    if (!frames || !*frames || ScreenShotLogger::GetInstance())
        return;
    auto* logger = new ScreenShotLogger;
    if (logger->Initialize(ScreenShotLogger::Settings{}) < 0) {
        delete logger;
        Report(__LINE__, LEVEL_WARNING, "Unable to make the screenshot folder; no screenshots are taken");
    }
}

int GameClient::PostFrame()
{
    // m_elapsed moves only in full frames, and the purge needs more than 15 seconds: after one at
    // 30000, 45000 is too early and 45001 purges.
    if (uint32_t(m_elapsed - g_lastPurge) > 15000u) {
        g_lastPurge = m_elapsed;
        GetLumarc().GetAssetManager().Purge(300.0f);
    }
    // The request is cleared only when the change succeeds, so a failed one is tried again after
    // the next frame.
    if (m_displayMode.pending &&
        ChangeDisplayMode(int(m_displayMode.width), int(m_displayMode.height), m_displayMode.fullScreen) >= 0)
        m_displayMode.pending = false;
    if (m_visualQuality)
        m_visualQuality->UpdateRealTimeScaling(m_frameRate);
    return 0;
}

// True ends the handling of the message with the given result; false lets it go on.
bool GameClient::PreHandleMessage(HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result)
{
    switch (message) {
    case WM_DESTROY:
        // Saved while the window goes, as the last moment with the configurations still loaded
        // when the player closes the client.
        SaveConfigSettings(m_userConfig, m_characterConfigs.GetCurrent());
        return false;
    case WM_MOVE: {
        RECT r{};
        // The rectangle's corner is that of the whole window in screen coordinates, while the
        // message itself carries the client area's.
        if (m_userConfig && GetWindowRect(hwnd, &r)) {
            m_userConfig->SetItemFromInt("Client", "WindowedX", r.left);
            m_userConfig->SetItemFromInt("Client", "WindowedY", r.top);
        }
        return false;
    }
    case WM_CLOSE:
        // In kiosk mode the close request is swallowed, so the window stays open.
        if (m_userConfig && m_userConfig->GetItemAsBool("Client", "KioskMode", false)) {
            *result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool GameClient::PostHandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The UI comes first, and a message it takes never reaches the handling below.
    if (HandleUIInputMessage(message, wParam, lParam, result))
        return true;
    if (message == WM_ACTIVATE) {
        if (UIManager* ui = UIManager::GetInstance()) {
            // Only the low word tells the activation; the high word says whether the window is
            // minimised.
            if (LOWORD(wParam) != WA_INACTIVE) {
                ui->Activate();
                InputObtained();
            } else {
                ui->Deactivate();
                InputLost();
            }
        }
        return false;
    }
    // The low word holds the command id for menu commands and accelerator keys alike.
    if (message == WM_COMMAND && LOWORD(wParam) == kToggleFullscreenCommand)
        ToggleFullscreen();
    return false;
}

namespace {

void NotifyInput(const char* method, const char* function)
{
    // Without an entity manager this is quiet, as the window can gain or lose focus before the
    // scripts exist or after they are gone. Only a refused call is reported.
    if (!EntityManager::Get() || EntityManager::Queue(ClientGameUIManagerId, 0, method, "()"))
        return;
    char text[64];
    std::snprintf(text, sizeof text, "Unable to call '%s'", method);
    ReportErrorOrAbort(LEVEL_ERROR, function, text, kSource, __LINE__);
}

}  // namespace

void GameClient::InputObtained()
{
    NotifyInput("InputObtained", "Morvane::GameClient::InputObtained");
}

void GameClient::InputLost()
{
    NotifyInput("InputLost", "Morvane::GameClient::InputLost");
}

void GameClient::OnResize(int width, int height)
{
    corDebugPrintf("LumarcApp::OnResize(%i,%i)\n", width, height);
    // The device tells which mode the new size belongs to, so each mode keeps its own stored size
    // and switching to full screen does not overwrite the window's.
    const bool windowed = GetLumarc().IsWindowed();
    if (m_userConfig) {
        if (windowed) {
            m_userConfig->SetItemFromInt("Client", "WindowedWidth", width);
            m_userConfig->SetItemFromInt("Client", "WindowedHeight", height);
        } else {
            m_userConfig->SetItemFromInt("Client", "FullscreenWidth", width);
            m_userConfig->SetItemFromInt("Client", "FullscreenHeight", height);
        }
        m_userConfig->SetItemFromBool("Client", "Fullscreen", !windowed);
    }
    if (!windowed) {
        RECT r{};
        GetWindowRect(GetWindow(), &r);
        // In full screen the cursor is held inside the window, so it cannot slip onto another
        // monitor; windowed mode sets it free again.
        ClipCursor(&r);
    } else {
        ClipCursor(nullptr);
    }
    if (UIManager* ui = UIManager::GetInstance())
        ui->SetResolution(width, height);
}

// Frees things in dependency order: pending loads, scripts, terrain, UI, scene contents, managers,
// scene, world, resolvers, and then the engine. Freed members are set to null so that the
// destructor does not free them twice.
int GameClient::Shutdown()
{
    // Loads and textures still on their way; the preloaded animations go
    // while the asset manager still runs.
    assAsyncLoadManager::Instance().CompleteAll();
    effEffectImpl::FlushPendingTextures(true);
    AnimationPreloader::Instance().ReleaseAll();
    ReleaseAllMapFiles();
    OnStepDone(Stage::Shutdown, 1, 0);

    // The scripts finish while the managers they call still exist. An exception there is printed
    // by Python and does not stop the shutdown.
    if (Py_IsInitialized())
        PyRun_SimpleString("import client.main; client.main.Finalize()\n");
    OnStepDone(Stage::Shutdown, 2, 0);

    StopSplash();

    // The loader thread ends before the terrain it reads is freed.
    UnloadTerrain();
    OnStepDone(Stage::Shutdown, 3, 0);

    // Called outside the condition below, so voice chat is closed whether or not there is a user
    // controller.
    const bool hadVoice = CloseVoiceChat();
    if (m_userController || hadVoice) {
        delete m_userController;
        m_userController = nullptr;
        OnStepDone(Stage::Shutdown, 4, 0);
    }

    if (UIManager* ui = UIManager::GetInstance()) {
        ui->UnInit();
        delete ui;
        OnStepDone(Stage::Shutdown, 5, 0);
    }

    // The world's bodies own their render bodies: those only leave.
    if (m_scene) {
        // The scene is deleted before the world further down, so the world must let go of it here.
        if (m_world && m_world->GetSceneManager() == m_scene)
            m_world->SetSceneManager(nullptr);
        // The sky's layers hold their scene bodies: they go with them, while
        // both still exist (the weather manager itself comes later).
        if (WeatherManager* weather = WeatherManager::Get())
            weather->RemoveAllLayers();
        m_scene->DestroyAllBodies();
        // The managers leave the scene before they are deleted below, or it would go on calling
        // freed objects.
        m_scene->RemoveListener(BoneTrackerManager::Get());
        m_scene->RemoveListener(VfxManager::Get());
        m_scene->RemoveListener(SfxManager::GetSingletonPtr());
        m_scene->RemoveListener(ProjectileManager::GetInstance());
        RemoveOverheadListener(m_scene);
        OnStepDone(Stage::Shutdown, 6, 0);
    }

    // The bodies freed with the World look the visual-effect and animation
    // managers up, and skip them once they are gone.
    const auto deleted = [this]() { OnStepDone(Stage::Shutdown, 7, 0); };
    delete SfxManager::GetSingletonPtr();
    deleted();
    delete ProjectileManager::GetInstance();
    // These static pointers outlive the client, so they are taken back once the managers of
    // effects and projectiles are gone.
    SfxProjectileEvent::FlightTimeCallback = nullptr;
    SetCameraShakeCallback(nullptr);
    deleted();
    delete VfxManager::Get();
    deleted();
    delete GameUIManager::Get();
    deleted();
    delete ParticleSystemManager::GetInstance();
    deleted();
    delete RegionManagerClient::Get();
    deleted();
    delete MusicManager::Get();
    deleted();
    delete WeatherManager::Get();
    deleted();
    delete AudioEmitterManager::GetSingletonPtr();
    deleted();
    delete AudioManager::GetSingletonPtr();
    // Opened before the audio manager at the start, so it is freed after it here.
    delete m_headlessSound;
    m_headlessSound = nullptr;
    deleted();
    delete m_animations;
    m_animations = nullptr;
    deleted();
    // From here on no configuration is left, so a window destroyed later has nothing to save.
    DeleteConfigs();
    deleted();
    delete OptionsManager::Get();
    deleted();
    delete EntityBodyFactory::Get();
    deleted();
    EntityManager::Destroy();
    deleted();
    delete BoneTrackerManager::Get();
    deleted();
    DeleteLightModifiers();
    deleted();
    DeleteScene();
    deleted();
    delete m_visualQuality;
    m_visualQuality = nullptr;
    deleted();
    // Before the resolvers go: a writable terrain saves its dirty pieces.
    delete m_world;
    m_world = nullptr;
    deleted();
    delete m_authManager;
    m_authManager = nullptr;
    deleted();
    StopGameServerConnection();
    deleted();
    delete ClientMovementManager::Get();
    deleted();
    // Comes after the world, whose walkable surfaces share these models. The global pointer is
    // cleared before the cache is freed.
    if (CollisionModelCache* models = GetCollisionModelCache()) {
        ClearCollisionModelCache(models);
        delete models;
    }
    deleted();

    assManager& assets = GetLumarc().GetAssetManager();
    // The resolvers leave the asset manager before they are freed, and this comes before the
    // engine's own shutdown, while that manager still runs.
    if (m_packResolver) {
        assets.RemoveResolver(m_packResolver);
        delete m_packResolver;
        m_packResolver = nullptr;
    }
    if (m_fileResolver) {
        assets.RemoveResolver(m_fileResolver);
        delete m_fileResolver;
        m_fileResolver = nullptr;
    }

    assSearchPaths::Instance().Clear();
    OnStepDone(Stage::Shutdown, 8, 0);

    // The result is kept and returned at the end, so a failure here does not skip the remaining
    // clean-up.
    const int result = LumarcApp::Shutdown();
    OnStepDone(Stage::Shutdown, 9, 0);

    // The error file itself stays in the client chain, which owns it.
    for (corErrorHandler* handler : m_engineHandlers)
        if (handler->IsInstalled())
            handler->Uninstall();
    // Forgets pointers it does not own. The handlers stay installed until now, so messages from
    // the engine's shutdown are still logged.
    m_engineHandlers.clear();
    for (errErrorHandlerLogger* logger : m_engineLoggers)
        delete logger;
    m_engineLoggers.clear();
    OnStepDone(Stage::Shutdown, 10, 0);

    // A Python reference may be dropped only while the interpreter runs.
    if (Py_IsInitialized())
        Py_CLEAR(m_inputStateRouter);

    if (ScreenShotLogger* screenShots = ScreenShotLogger::GetInstance()) {
        delete screenShots;
        OnStepDone(Stage::Shutdown, 11, 0);
    }

    if (m_desktopSaved) {
        // The saved value itself travels as the pointer, as when the effects were switched off.
        SystemParametersInfoA(SPI_SETDROPSHADOW, 0, reinterpret_cast<void*>(intptr_t(m_dropShadow)), 0);
        SystemParametersInfoA(SPI_SETUIEFFECTS, 0, reinterpret_cast<void*>(intptr_t(m_uiEffects)), 0);
        // Cleared so that a second shutdown does not write old values over the player's newer
        // settings.
        m_desktopSaved = false;
        OnStepDone(Stage::Shutdown, 12, 0);
    }
    return result;
}

}  // namespace Morvane
