#pragma once
// One shell of the sky: a scene body drawn in the phase "Sky", kept centred
// on the camera, spun about an axis as the day goes by, tinted, given an
// opacity from time-of-day keys and a position offset from others, and
// faded in or out over a window of the day when a region's sky changes.
// The weather manager owns every layer. Times are fractions of the day;
// windows and keys wrap over its end. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class LightMaster;
class SceneBody;
class SkyLight;
class BaseWeatherManager;

class SkyLayer {
public:
    enum FadeType : int32_t { eFadeType_None = 0, eFadeType_In = 1, eFadeType_Out = 2, eFadeType_Done = 3 };

    struct AlphaKey {
        float time;
        float alpha;
    };
    struct OffsetKey {
        float time;
        matVector3 offset;
    };

    // The layer owns the scene body; its pieces go to the phase "Sky". The
    // weather gives the fog colour (may be null: white).
    SkyLayer(LightMaster* lightMgr, SceneBody* body, const BaseWeatherManager* weather = nullptr);
    virtual ~SkyLayer();
    SkyLayer(const SkyLayer&) = delete;
    SkyLayer& operator=(const SkyLayer&) = delete;

    void Update(const matVector3& cameraPosition, uint32_t day, float timeOfDay);
    // The fade at that time, in [0, 1]; a fade ends at the first time
    // outside its window.
    float GetCurrentFade(float time);
    void Fade(float start, float end, bool fadeIn);
    FadeType GetFadeType() const { return m_fadeType; }
    float GetFadeStart() const { return m_fadeStart; }
    float GetFadeEnd() const { return m_fadeEnd; }

    // Key times are brought into [0, 1) first; false (nothing changed) for a
    // time already present or not finite.
    bool AddAlphaKey(float time, float alpha);
    bool RemoveAlphaKey(float time);
    void ClearAlphaKeys();
    bool AddOffsetKey(float time, float x, float y, float z);
    bool RemoveOffsetKey(float time);
    void ClearOffsetKeys();
    const std::vector<AlphaKey>& GetAlphaKeys() const { return m_alphaKeys; }
    const std::vector<OffsetKey>& GetOffsetKeys() const { return m_offsetKeys; }

    // False (nothing changed) for a turn rate that is not finite.
    bool SetRotationSpeed(float rotsPerDay);
    float GetRotationSpeed() const { return m_rotsPerDay; }
    bool SetAdjustFlags(bool adjustAnim, bool adjustAnimByRot);
    bool SetRotationAxis(float x, float y, float z);
    const matVector3& GetRotationAxis() const { return m_rotationAxis; }
    // The body's orientation and the one the spin is combined with.
    void SetOrientation(const matQuaternion& orientation);
    const matQuaternion& GetBaseOrientation() const { return m_baseOrientation; }
    // The orientation the last update gave the body.
    const matQuaternion& GetOrientation() const { return m_orientation; }
    void UpdatePosition(const matVector3& cameraPosition);
    const matVector3& GetOffset() const { return m_offset; }

    void SetAlpha(float alpha);
    float GetAlpha() const { return m_materialColor.a; }
    void SetColor(const matColor& color);
    void SetUseFogColor(bool use);
    void UpdateMaterial();
    const matColor& GetMaterialColor() const { return m_materialColor; }

    // Sky lights that turn and fade with the layer (the weather owns them);
    // a light is listed once, adding it again moves it to the end.
    bool AddLight(SkyLight* light);
    bool RemoveLight(SkyLight* light);
    const std::vector<SkyLight*>& GetLights() const { return m_lights; }

    // The old body, when another, is destroyed.
    bool SetBody(SceneBody* body);
    SceneBody* GetBody() const { return m_body; }
    void ApplySkyPhase();

    // Written directly by the weather manager's operations.
    bool m_adjustAnim = false;
    bool m_adjustAnimByRot = false;
    float m_rotsPerDay = 1.0f;
    matColor m_color{1.0f, 1.0f, 1.0f, 1.0f};
    bool m_useFogColor = false;

private:
    void WriteMaterial(const matColor& colour, bool keepColour);

    SceneBody* m_body;
    matVector3 m_rotationAxis{1.0f, 0.0f, 0.0f};
    std::vector<AlphaKey> m_alphaKeys;
    matVector3 m_offset{0.0f, 0.0f, 0.0f};
    std::vector<OffsetKey> m_offsetKeys;
    matQuaternion m_baseOrientation{0.0f, 0.0f, 0.0f, 1.0f};
    matQuaternion m_orientation{0.0f, 0.0f, 0.0f, 1.0f};
    matColor m_materialColor{1.0f, 1.0f, 1.0f, 1.0f};
    LightMaster* m_lightMgr;
    std::vector<SkyLight*> m_lights;
    const BaseWeatherManager* m_weather;
    FadeType m_fadeType = eFadeType_None;
    float m_fadeStart = 0.0f;
    float m_fadeEnd = 0.0f;
};

}  // namespace Morvane
