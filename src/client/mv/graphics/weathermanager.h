#pragma once
// The weather manager: the day clock (a day number and a fraction of the day
// advanced by every frame), the time-of-day fog keys evaluated into the
// scene's fog with smoothing, skies built from sky descriptions, and the
// "WeatherManager" script object. Sky lights carry their layer in their id:
// (layer id + 1) x 65536 + n, global lights 0..65535. One instance, made by the game client with
// the world scene manager. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/utlSingleton.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct _object PyObject;
struct PyMethodDef;
class gfxBody;
class gfxView;

namespace Morvane {

class SkyLayer;
class SkyLayerData;
class SkyLight;
class Skydata;
class WorldSceneManager;

// A time-of-day fog key, and a fog setting (whose time is not consulted).
struct FogKey {
    float time = 0.0f;
    float start = 0.0f;
    float end = 0.0f;
    uint8_t red = 0, green = 0, blue = 0;

    // Fog when the two distances are not nearly equal.
    bool IsFogOn() const;
};

// The keys either side of a time in a list sorted by time (at least two
// keys), both wrapping over the end of the day, and how far between them
// the time lies.
struct KeySpan {
    size_t prev = 0;
    size_t next = 0;
    float fraction = 0.0f;
};
template <class Key>
KeySpan FindKeysAround(const std::vector<Key>& keys, float t)
{
    KeySpan s;
    // A time not yet brought into the day (a date just set) is taken at its
    // time of day.
    if (!(t >= 0.0f && t < 1.0f)) {
        t = std::isfinite(t) ? t - std::floor(t) : 0.0f;
        if (!(t < 1.0f))
            t = 0.0f;
    }
    const size_t n = keys.size();
    size_t after = 0;
    while (after < n && !(keys[after].time > t))
        ++after;
    s.next = after == n ? 0 : after;
    s.prev = after == 0 ? n - 1 : after - 1;
    float span = keys[s.next].time - keys[s.prev].time;
    if (!(keys[s.next].time > keys[s.prev].time))
        span += 1.0f;
    float elapsed = t - keys[s.prev].time;
    if (t < keys[s.prev].time)
        elapsed += 1.0f;
    // Keys at 0 and 1 are one moment of the day: no span between them.
    s.fraction = span > 0.0f ? std::clamp(elapsed / span, 0.0f, 1.0f) : 0.0f;
    return s;
}

class BaseWeatherManager : public utlSingleton<BaseWeatherManager> {
public:
    static constexpr uint32_t kDefaultLengthOfDay = 3600000;
    // Distance units a smoothed fog distance moves per second.
    static constexpr float kFogDistanceSpeed = 50.0f;
    // Share of the way to the keys' colour the fog colour moves per evaluation.
    static constexpr float kFogColourShare = 0.03f;
    // Real time a region's sky takes to fade into the next.
    static constexpr float kFadeMilliseconds = 4000.0f;

    explicit BaseWeatherManager(WorldSceneManager* scene);
    // Not virtual: the game client deletes the manager as a WeatherManager.
    ~BaseWeatherManager();
    BaseWeatherManager(const BaseWeatherManager&) = delete;
    BaseWeatherManager& operator=(const BaseWeatherManager&) = delete;

    static BaseWeatherManager* Get() { return GetInstance(); }

    // Advances the clock by the frame, then evaluates the fog.
    virtual void Update(const matVector3& cameraPosition, uint32_t deltaMs);

    // The clock. A day of 0 ms stands still.
    int32_t GetDay() const { return m_day; }
    float GetTimeOfDay() const { return m_timeOfDay; }
    uint32_t GetLengthOfDay() const { return m_lengthOfDay; }
    void SetLengthOfDay(uint32_t milliseconds) { m_lengthOfDay = milliseconds; }
    // Taken as given; the next update brings the time into [0, 1), whole
    // days going to the day number. False (nothing changed) for a time that
    // is not finite.
    bool SetCurrentDate(int32_t day, float timeOfDay);
    uint32_t GetElapsed() const { return m_elapsed; }
    // The fade window's length: four real seconds as a share of the day.
    float GetFadeLength() const;

    // Fog keys, sorted by time. Adding or removing one evaluates at once.
    // False for a time already present or a value that is not finite.
    bool AddFogKey(float time, float start, float end, uint8_t red, uint8_t green, uint8_t blue);
    bool RemoveFogKey(float time);
    void ClearFogKeys();
    const std::vector<FogKey>& GetFogKeys() const { return m_fogKeys; }
    void UpdateFog(uint32_t deltaMs);
    // The scene's fog colour while its fog is on, else white.
    matColor GetFogColor() const;
    void SetFogEnabled(bool enabled);
    bool IsFogEnabled() const { return m_fogEnabled; }
    // The distances of that density, held while the colour follows the keys.
    void EnableFogOverride(float density);
    void DisableFogOverride() { m_fogOverride = false; }
    const FogKey& GetCurrentFog() const { return m_currentFog; }
    const FogKey& GetTargetFog() const { return m_targetFog; }

    // Sky layers by id, each over a scene body of the body given (the
    // layer owns both). Ids outside kMinLayerId..kMaxLayerId are refused:
    // a layer's lights take ids from (id + 1) x 65536.
    static constexpr int32_t kMinLayerId = -1;
    static constexpr int32_t kMaxLayerId = 32766;
    // False, the body left to the caller, for an id in use or refused.
    bool CreateSkyLayer(int32_t id, gfxBody* body);
    // One more than the largest id in use (0 for none); -1 when refused.
    int32_t AddSkyLayer(gfxBody* body);
    bool RemoveLayer(int32_t id, bool withLights);
    void RemoveAllLayers();
    SkyLayer* FindLayer(int32_t id) const;
    const std::map<int32_t, SkyLayer*>& GetLayers() const { return m_layers; }
    bool AddLayerAlphaKey(int32_t id, float time, float alpha);
    bool RemoveLayerAlphaKey(int32_t id, float time);
    bool AddLayerOffsetKey(int32_t id, float time, float x, float y, float z);
    bool RemoveLayerOffsetKey(int32_t id, float time);
    // The scalar part first.
    bool SetLayerOrientation(int32_t id, float w, float x, float y, float z);
    bool SetLayerRotationAxis(int32_t id, float x, float y, float z);
    bool SetLayerRotationSpeed(int32_t id, float rotsPerDay);
    bool SetLayerAdjustFlags(int32_t id, bool adjustAnim, bool adjustAnimByRot);
    bool SetLayerUseFogColor(int32_t id, bool use);
    bool SetLayerColor(int32_t id, uint32_t packed);
    void UpdateLayerPositions(const matVector3& cameraPosition);
    void ApplySkyLayerData(int32_t id, SkyLayerData& data);
    // A body bound to the named geometry (the asset-id filter applied), or
    // null when it cannot be bound.
    static gfxBody* BindLayerBody(const std::string& geometry);
    // Fades over four real seconds from now; layers still fading the same
    // way from an earlier transition are removed first.
    void FadeOutLayers();
    void FadeInLayers();

    // Sky lights: a directional or hemispheric light of the scene's light
    // manager, driven by a sky light, under an id of its layer's range (-1
    // for the global lights). -1 when the layer id is refused or its range
    // is full, the light made for it destroyed again.
    static constexpr int32_t kLightsPerLayer = 65536;
    int32_t CreateSkyLight(int32_t layerId, bool flare, bool castsShadows, bool hemispheric);
    bool DestroySkyLight(int32_t id);
    SkyLight* FindSkyLight(int32_t id) const;
    void RemoveLightsOfLayer(int32_t layerId);
    void DestroyAllSkyLights();
    const std::map<int32_t, SkyLight*>& GetSkyLights() const { return m_lights; }
    // The one light that casts shadows after the last update, or -1.
    int32_t GetShadowCaster() const { return m_shadowCaster; }
    void FadeOutGlobalLights();
    void FadeInGlobalLights();

    // Sky descriptions.
    void LoadSkydata(const std::string& fileName);
    // Layers whose geometry cannot be bound are passed over.
    void CreateSkyLayersFromSkydata(Skydata& data);
    void CreateGlobalLightsFromSkydata(Skydata& data);
    void AddFogKeysFromSkydata(const Skydata& data);
    // No fog keys, the fog unsmoothed at its next evaluation.
    void Reset();

    // What the view shows behind the world where nothing is drawn: the fog
    // colour while the scene's fog is on, so that the world fades into the
    // sky; without fog the view keeps no background of its own.
    void PaintBackground(gfxView& view);

    WorldSceneManager* GetScene() const { return m_scene; }

private:
    void WrapClock();
    void EvaluateFogKeys();

    void DeleteLayer(SkyLayer* layer);
    void FadeLayers(bool fadeIn);
    void FadeWindow(float& start, float& end) const;
    void FadeGlobalLights(bool fadeIn);
    void UpdateLights();
    // Destroys the light and sky light; the map entry is left to the caller.
    void DeleteSkyLight(int32_t id, SkyLight* light);

    WorldSceneManager* m_scene;
    std::map<int32_t, SkyLayer*> m_layers;
    uint32_t m_elapsed = 0;
    bool m_fogEnabled = true;
    std::vector<FogKey> m_fogKeys;
    bool m_fogOverride = false;
    matColor m_fogColor;
    FogKey m_currentFog{0.0f, -1.0f, -1.0f, 0, 0, 0};
    FogKey m_targetFog;
    uint32_t m_lengthOfDay = kDefaultLengthOfDay;
    int32_t m_day = 0;
    float m_timeOfDay = 0.0f;
    std::map<int32_t, SkyLight*> m_lights;
    int32_t m_shadowCaster = -1;
    // Per layer id, the lowest light id of its range that may be free.
    std::map<int32_t, int32_t> m_freeLightHint;
    bool m_backgroundPainted = false;
    uint32_t m_backgroundColour = 0;

protected:
    void SetElapsed(uint32_t ms) { m_elapsed = ms; }
};

class WeatherManager final : public BaseWeatherManager {
public:
    // Its elapsed time starts at the application's clock.
    explicit WeatherManager(WorldSceneManager* scene);
    ~WeatherManager();

    static WeatherManager* Get() { return static_cast<WeatherManager*>(BaseWeatherManager::Get()); }

    // The one "WeatherManager" object, one more reference each call; null
    // with the interpreter's error when it cannot be made.
    PyObject* GetScriptObject();
    static PyMethodDef* GetScriptMethods();

private:
    PyObject* m_scriptObject = nullptr;
};

}  // namespace Morvane
