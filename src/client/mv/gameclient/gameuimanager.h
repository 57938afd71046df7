#pragma once
// The game's side of the UI: the game's mouse cursors, the UI's localized
// texts through the scripts' look-up callable, the world display (the scene
// view behind the UI that renders the game's scene), the scripts' constant modules
// "uievent" and "uianchor", the overhead manager, the radar's pack and mask texture, and the
// screenshot mode. One instance, made and initialised by the game client's
// start-up, updated in its frame and deleted at its shutdown; reached
// through Get(). Main thread only.
#include <cstdint>
#include <string>

#include "compat/win32/wintypes.h"

typedef struct _object PyObject;
struct PyMethodDef;
class assPackFileResolver;
class effTexture;
class Widget;

namespace Morvane {

class MVSceneView;
class OverheadManager;
class WorldSceneManager;

class GameUIManager {
public:
    GameUIManager();
    ~GameUIManager();
    // The manager, or null outside its life.
    static GameUIManager* Get() { return s_instance; }

    // Registers the game's cursors with the UI cursor and shows "Pointer",
    // then puts the world display over the scene into the UI root; -1
    // without a UI manager and its cursor.
    int Initialize(HINSTANCE instance, WorldSceneManager* scene);
    // The look-up callable and the constant modules: 0, or negative when
    // the look-up or a module could not be had.
    int PythonInit();
    // Queues the scripts' "Update" with the frame time on the game UI
    // entity, then updates the overhead manager.
    void Update(uint32_t frameMilliseconds);
    void SyncUIToOptions();
    // The scripts' text, or "Unable to retrieve string".
    std::u16string LookupString(const char* category, const char* key, int number) const;

    // A new "GameUIManager" wrapper (a fresh one each call).
    PyObject* CreateScriptObject();
    static PyMethodDef* GetScriptMethods();

    // Made over the world display by Initialize, owned; null before.
    OverheadManager* GetOverheadManager() const { return m_overhead; }

    // The world display while the UI holds it, else null.
    MVSceneView* GetWorldDisplay() const;
    void DisplayWorld(bool show);
    bool IsWorldDisplayed() const;
    // "Normal" and "Overdraw" set the world view's render mode 0 or 2;
    // any other name changes nothing.
    void SetRenderMode(const char* name);

    bool IsScreenshotMode() const { return m_screenshotMode; }
    void ToggleScreenshotMode();
    effTexture* GetRadarMaskTexture() const { return m_radarMask; }
    assPackFileResolver* GetRadarResolver() const { return m_radarResolver; }
    // The radar pack "UIRadar" of [Paths] names joined with the file name;
    // false when the name is empty or the pack cannot be opened.
    bool SetupRadarTextureResolver(const std::string& name);
    bool RadarFileExists(const std::string& name) const;
    // False (after its report) when the texture cannot be loaded.
    bool InitRadarMask(const std::string& name);
    // Gives the radar widget its own copy of its effect with the mask
    // texture and the transform from the widget's texture coordinates to the
    // mask's for a radar centred at (x, y) on the screen; false, with a
    // warning, when the widget, the mask or an effect parameter is missing.
    bool SetupRadarMaskWidget(Widget* widget, int x, int y);

    GameUIManager(const GameUIManager&) = delete;
    GameUIManager& operator=(const GameUIManager&) = delete;

private:
    void DropRadarResolver();
    void DropRadarMask();

    static GameUIManager* s_instance;
    PyObject* m_lookup = nullptr;  // owned reference
    MVSceneView* m_worldDisplay = nullptr;  // owned by the UI
    OverheadManager* m_overhead = nullptr;  // owned
    effTexture* m_radarMask = nullptr;
    assPackFileResolver* m_radarResolver = nullptr;
    bool m_screenshotMode = false;
};

// The radar mask's texture-coordinate transform (row vectors, row-major):
// scale (0.5, -0.5), translate (0.5, 0.5), translate (-x / W, -y / H),
// scale (W / w, H / h), translate (0.5, 0.5), for a screen of W x H and a
// mask of w x h.
void RadarMaskTransform(float x, float y, float screenWidth, float screenHeight, float maskWidth, float maskHeight,
                        float out[16]);

}  // namespace Morvane
