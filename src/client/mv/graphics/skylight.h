#pragma once
// A sky light: drives one directional or hemispheric light from colour and
// shadow-opacity keys through the day (times are fractions of the day in
// [0, 1) and every interval may wrap past midnight), fades it in and out as
// the weather asks, and switches the light off when it would be all but
// black. The weather manager owns it and the light. Main thread only.
#include "client/mv/graphics/lightproperties.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <list>
#include <vector>

namespace Morvane {

class Light;
class LightData;
class LightKeyFrame;

class SkyLight {
public:
    enum FadeType { eFadeType_None = 0, eFadeType_In = 1, eFadeType_Out = 2, eFadeType_Finished = 3 };
    // Below this brightness (0.3 r + 0.59 g + 0.11 b) the light is switched
    // off rather than given near-black colours.
    static constexpr float kOffBrightness = 0.015f;
    // The shadow softness a directional sky light casts with, world units.
    static constexpr float kSunShadowSoftness = 0.25f;

    SkyLight(Light* light, bool flare, bool castsShadows, bool hemispheric);
    virtual ~SkyLight();
    SkyLight(const SkyLight&) = delete;
    SkyLight& operator=(const SkyLight&) = delete;

    // Hands the light back unbound; the caller destroys it.
    Light* ReleaseLight();
    void Configure(const LightData& data);
    void AddColorKeyFrames(const std::list<LightKeyFrame>& keys);
    bool AddColorKeyFrame(const LightKeyFrame& key);
    void RemoveColorKeys(bool primary, float time);
    bool SetDirection(const matVector3& direction);
    bool GetDirection(matVector3& out) const;
    void SetBaseDirection(const matVector3& direction);
    void SetOrientation(const matQuaternion& orientation);
    void SetCastsShadows(bool casts);
    bool GetCastsShadows() const { return m_castsShadows; }
    matColor GetColor() const;
    void SetShadowOpacity(float opacity);
    float GetShadowOpacity() const;
    void SetRenderMode(int mode);
    int GetRenderMode() const;

    float GetCurrentFade(float time);
    void Fade(bool fadeIn, float start, float end);
    void UpdateLight(float time);

    FadeType GetFadeType() const { return m_fadeType; }
    float GetFadeStart() const { return m_fadeStart; }
    float GetFadeEnd() const { return m_fadeEnd; }
    bool IsHemispheric() const { return m_hemispheric; }
    bool IsFading() const { return m_fadeType == eFadeType_In || m_fadeType == eFadeType_Out; }
    bool GetFlare() const { return m_flare; }
    void SetFlare(bool flare) { m_flare = flare; }
    // The light driven (null once released) and its text-valued properties.
    Light* GetLight() const { return m_light; }
    LightProperties& GetProperties() { return m_lightProps; }
    const matVector3& GetBaseDirection() const { return m_baseDirection; }

private:
    struct ColorKey {
        float time;
        matColor color;
    };
    struct OpacityKey {
        float time;
        float opacity;
    };
    template <class Key>
    static void Insert(std::vector<Key>& keys, const Key& key);
    static matColor Evaluate(const std::vector<ColorKey>& keys, float time);
    static float Evaluate(const std::vector<OpacityKey>& keys, float time);
    void SetSingleColour(bool primary);

    Light* m_light;
    std::vector<ColorKey> m_primary;
    std::vector<ColorKey> m_secondary;
    std::vector<std::pair<float, matVector3>> m_directions;
    std::vector<OpacityKey> m_opacity;
    LightProperties m_lightProps;
    bool m_flare;
    bool m_hemispheric;
    bool m_castsShadows;
    matVector3 m_baseDirection{0.0f, -0.75f, 0.6614f};
    matVector3 m_currentDirection{0.0f, -0.75f, 0.6614f};
    matQuaternion m_orientation{0.0f, 0.0f, 0.0f, 1.0f};
    FadeType m_fadeType = eFadeType_None;
    float m_fadeStart = 0.0f;
    float m_fadeEnd = 0.0f;
};

} // namespace Morvane
