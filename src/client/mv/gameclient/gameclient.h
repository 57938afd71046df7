#pragma once
// The game client: the application instance "InitApp" creates. It reads the
// configuration files, opens the engine window and device behind the splash
// screen, registers the asset resolvers and search paths, runs the frame and
// answers the window hooks. Main thread only.
#include "client/mv/gameclient/charconfig.h"
#include "client/mv/gameclient/frameclock.h"
#include "client/mv/gameclient/methodnamelookup.h"
#include "client/mv/gameclient/scripthooks.h"
#include "compat/win32/wintypes.h"
#include "lumarc/framework/LumarcApp.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class assFileNameResolver;
class assPackFileResolver;
class corErrorHandler;
class errErrorHandlerLogger;
typedef struct _object PyObject;

namespace Morvane {

class Config;
class GameAuthClientManager;
class GameClientNetManager;
class SplashScreen;
class TerrainVisualizerClient;
class AnimationManager;
class HeadlessSound;
class UserController;
class LightModifierManager;
class VisualQuality;
class World;
class WorldSceneManager;

// The game clock that scene bodies read: both 0 until the first full update.
using GameClock = FrameClock;

class GameClient : public LumarcApp {
public:
    static constexpr int kFrameRingSize = 64;
    static constexpr UINT kToggleFullscreenCommand = 40001;

    explicit GameClient(HINSTANCE instance);
    ~GameClient() override;

    // 0 on success, -1 after the failing step's report.
    int Initialize() override;
    int Shutdown() override;
    int Update() override;
    int PostFrame() override;
    bool PreHandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    bool PostHandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnResize(int width, int height) override;

    // The application instance as a game client (none before "InitApp").
    static GameClient* Get();

    HINSTANCE GetInstanceHandle() const { return m_instanceHandle; }
    HWND GetMainWindow() const { return GetWindow(); }

    // The application, client and login configurations read afresh from
    // "morvane.cfg", "client.cfg" (may be missing) and "login.cfg"; false
    // after the report when either of the others cannot be read.
    bool ReadConfigFiles();
    // Absent before start-up reads them and after shutdown deletes them.
    Config* GetAppConfig() const { return m_appConfig; }
    Config* GetUserConfig() const { return m_userConfig; }
    Config* GetLoginConfig() const { return m_loginConfig; }
    // The default and current character configurations.
    CharacterConfigs& GetCharacterConfigs() { return m_characterConfigs; }
    // The scripts' input-state router (none before the script start-up).
    PyObject* GetInputStateRouter() const { return m_inputStateRouter; }

    // A display-mode change applied by the next post-frame step (and retried
    // there until it succeeds).
    void RequestDisplayMode(int width, int height, bool fullScreen);
    bool HasPendingDisplayMode() const { return m_displayMode.pending; }
    const DisplayModeChange& GetDisplayModeChange() const { return m_displayMode; }

    // The scripts' game UI hears that the application gained or lost input;
    // nothing before the entity manager exists.
    void InputObtained();
    void InputLost();

    float GetFrameRate() const { return m_frameRate; }
    VisualQuality* GetVisualQuality() const { return m_visualQuality; }
    LightModifierManager* GetLightModifierManager() const { return m_lightModifiers; }
    AnimationManager* GetAnimationManager() const { return m_animations; }
    uint32_t GetStartTime() const { return m_startTime; }
    uint32_t GetLastUpdateTime() const { return m_lastUpdateTime; }
    uint32_t GetElapsed() const { return m_elapsed; }
    // The wall-clock start, in seconds and microseconds.
    int64_t GetStartSeconds() const { return m_startSeconds; }
    int64_t GetStartMicroseconds() const { return m_startMicroseconds; }

    // Movement values read at start-up: smoothing in seconds, the climbing
    // limit as the cosine of the angle, the jump speed.
    float GetSmoothingTime() const { return m_smoothingTime; }
    float GetMaxClimbCosine() const { return m_maxClimbCosine; }
    uint8_t GetJumpSpeed() const { return m_jumpSpeed; }

    // The login client's manager (none before start-up and after shutdown).
    GameAuthClientManager* GetAuthManager() const { return m_authManager; }

    // The game-server connection (none before its start-up step and after
    // shutdown). Start creates it and starts its network thread: false
    // after the report when the thread does not start. Stop ends the thread
    // and deletes it.
    GameClientNetManager* GetGameServerConnection() const { return m_gameServer; }
    bool StartGameServerConnection();
    void StopGameServerConnection();
    // The scripts' game-server operations: false after the report of a
    // refused state, or when the request was not taken.
    bool ConnectToGameServer(const char* host, int port);
    bool LoginToGameServer(int kind, uint32_t value1, uint32_t value2);
    bool DisconnectFromGameServer();
    // A method call for the server (arguments: a tuple); nothing is sent
    // while not connected or when the arguments cannot be written.
    void SendMethodCallById(uint8_t subtype, int32_t methodId, PyObject* arguments);
    void SendMethodCallByName(uint8_t byName, uint8_t byId, const std::string& name, PyObject* arguments);
    MethodNameLookup& GetMethodNameLookup() { return m_methodNames; }
    // Replaced by every login result; empty before the first.
    const std::wstring& GetServerVersion() const { return m_serverVersion; }
    void SetServerVersion(std::wstring version) { m_serverVersion = std::move(version); }

    // The scripts' identities of the player (0 until set) and the GM flag.
    uint64_t GetCurrentUserId() const { return m_currentUserId; }
    uint64_t GetCurrentManifestationId() const { return m_currentManifestationId; }
    void SetCurrentUserId(uint64_t id) { m_currentUserId = id; }
    void SetCurrentManifestationId(uint64_t id) { m_currentManifestationId = id; }
    bool IsGMEnabled() const { return m_gmEnabled; }
    void SetGMEnabled(bool on) { m_gmEnabled = on; }

    // The asynchronous-loading switch stack of the scripts.
    std::deque<bool>& GetAsyncLoadingStack() { return m_asyncLoadingStack; }

    // The world, from start-up to shutdown.
    World* GetWorld() const { return m_world; }
    // The game's scene, from start-up to shutdown; its light master is the
    // current light manager between submissions.
    WorldSceneManager* GetSceneManager() const { return m_scene; }
    // The level's visibility file, read into the scene's body container (a
    // file that cannot be read is logged); a default tree when none is read.
    void SetVisFile(std::string path) { m_visFile = std::move(path); }
    const std::string& GetVisFile() const { return m_visFile; }
    void LoadVisFile();
    // The terrain pack of the current map.
    MapTerrainPack& GetMapTerrainPack() { return m_mapTerrainPack; }
    // The level's terrain display, made once the World holds terrain data and
    // handed to the scene; none before a level and after the unload.
    void CreateTerrain();
    TerrainVisualizerClient* GetTerrain() const { return m_terrain; }
    // The last step of a full frame: the main view's camera goes to the
    // terrain display, which is unloaded once the World has no terrain.
    void StepTerrain(float seconds);
    // Takes the terrain display from the scene and deletes it (its loader
    // thread joined), the view distances back at their defaults.
    void UnloadTerrain();
    // The user controller of the avatar's body and the world display, made
    // by the scripts ("CreateUserController" with the avatar's id: mode 0,
    // the "Mouse" and "TargetTweaks" settings, one update of 0 ms) and
    // deleted by them or at shutdown; stepped every full frame. Null: none.
    // An avatar without a body gets none (false, with a WARNING); a
    // controller whose avatar's body leaves the entity manager is freed at
    // the next frame, with a WARNING.
    bool CreateUserController(uint64_t avatarId);
    void DestroyUserController();
    UserController* GetUserController() const { return m_userController; }
    // A jump of the avatar while its controller may move voluntarily.
    void Jump();
    // The camera shake felt by the player from a source at (x, y, z).
    void ShakeCameraAt(float x, float y, float z, float innerRadius, float innerIntensity, float outerRadius,
                       float outerIntensity);
    // The weather manager's frame from the world display's camera, and the
    // sky's colour behind the world: true when both exist.
    bool StepWeather(uint32_t milliseconds);
    // With this variable set (the scripts read which frames it names) the
    // start-up makes the screenshot logger, saving into "ScreenShots" in
    // the working directory.
    static constexpr const char* kScreenShotsVariable = "MV_HEADLESS_SCREENSHOTS";
    void StartScreenShots();

    assPackFileResolver* GetPackResolver() const { return m_packResolver; }
    const std::vector<corErrorHandler*>& GetEngineHandlers() const { return m_engineHandlers; }
    const std::vector<errErrorHandlerLogger*>& GetEngineLoggers() const { return m_engineLoggers; }

    // Compiles every effect asset once, with the splash screen's progress.
    void PreloadEffects();

    GameClient(const GameClient&) = delete;
    GameClient& operator=(const GameClient&) = delete;

protected:
    enum class Stage { StartUp, Frame, Shutdown };
    // Called once each numbered step of start-up, of the frame and of
    // shutdown has run; a step skipped for want of its manager calls
    // nothing. `part` numbers the ordered steps of a full frame (step 11);
    // shutdown calls step 7 once after each deletion. Does nothing here.
    virtual void OnStepDone(Stage stage, int step, int part)
    {
        (void)stage;
        (void)step;
        (void)part;
    }

private:
    void ReadStartupConfiguration();
    void InstallErrorFile();
    void AddSearchPaths();
    void StopSplash();
    void DeleteLightModifiers();
    void DeleteScene();
    void DeleteConfigs();

    HINSTANCE m_instanceHandle;
    HIMC m_ime = nullptr;

    DisplayModeChange m_displayMode;

    const char* m_gTime = nullptr;  // the global effect's parameter handle

    SplashScreen* m_splash = nullptr;
    VisualQuality* m_visualQuality = nullptr;
    LightModifierManager* m_lightModifiers = nullptr;
    AnimationManager* m_animations = nullptr;
    assPackFileResolver* m_packResolver = nullptr;
    assFileNameResolver* m_fileResolver = nullptr;

    std::vector<corErrorHandler*> m_engineHandlers;
    std::vector<errErrorHandlerLogger*> m_engineLoggers;

    Config* m_appConfig = nullptr;
    Config* m_userConfig = nullptr;
    Config* m_loginConfig = nullptr;
    CharacterConfigs m_characterConfigs;
    PyObject* m_inputStateRouter = nullptr;
    World* m_world = nullptr;
    WorldSceneManager* m_scene = nullptr;
    std::string m_visFile;
    MapTerrainPack m_mapTerrainPack;
    TerrainVisualizerClient* m_terrain = nullptr;
    // The mix written to a file in a run that asks for it (HeadlessSound).
    HeadlessSound* m_headlessSound = nullptr;
    UserController* m_userController = nullptr;
    uint64_t m_userAvatarId = 0;

    uint32_t m_startTime = 0;
    uint32_t m_lastUpdateTime = 0;
    uint32_t m_elapsed = 0;
    int64_t m_startSeconds = 0;
    int64_t m_startMicroseconds = 0;

    float m_smoothingTime = 0.5f;
    float m_maxClimbCosine = 0.0f;
    uint8_t m_jumpSpeed = 24;

    bool m_desktopSaved = false;
    BOOL m_dropShadow = FALSE;
    BOOL m_uiEffects = FALSE;

    int m_ringIndex = 0;
    int64_t m_ringSum = 0;
    uint32_t m_ring[kFrameRingSize] = {};
    float m_frameRate = 0.0f;

    GameAuthClientManager* m_authManager = nullptr;
    GameClientNetManager* m_gameServer = nullptr;
    MethodNameLookup m_methodNames;
    std::wstring m_serverVersion;
    uint64_t m_currentUserId = 0;
    uint64_t m_currentManifestationId = 0;
    bool m_gmEnabled = false;

    std::deque<bool> m_asyncLoadingStack;
};

// The process-wide clocks of the frame.
const GameClock& GetGameClock();
// Elapsed seconds as the animation blenders read them.
float GetAnimationTime();
// Elapsed milliseconds at the last asset purge (0 at start).
uint32_t GetLastPurgeTime();
// The engine's first-frame flag: set by start-up, cleared by the first full update.
bool IsFirstFrame();

}  // namespace Morvane
