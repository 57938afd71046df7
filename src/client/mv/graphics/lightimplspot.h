#pragma once
// The spot light: shines from one place into a cone along the +Z axis of
// its world transform, with an inner cone angle and an outer penumbra angle
// that is never smaller. Drawn only by deferred lighting, over its cone
// volume with its own instance of "MVSpotLight.fx".
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/math/matColor.h"

#include <string>

namespace Morvane {

class LightImplSpot : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'S', 'P');
    LightImplSpot();
    ~LightImplSpot() override;

    const char* GetLightTypeName() const override { return "Spot"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    int SubmitGeometry(gfxDisplayList& list) override;
    void OnUpdateWorldState(const Light::UpdateFlags& flags) override;
    int OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old) override;
    bool SupportsRenderMode(int mode) const override { return mode == kLightRenderDeferred; }
    void OnInitialize() override { UpdateShadowInfo(); }

    void SetColor(const matColor& color);
    const matColor& GetColor() const { return m_color; }
    void SetIntensity(float intensity);
    float GetIntensity() const { return m_intensity; }
    void SetFalloffPercent(float percent);
    float GetFalloffPercent() const { return m_falloffPercent; }
    void SetRange(float range);
    float GetRange() const { return m_range; }
    // Full apex angles in degrees; each keeps the cone inside the penumbra.
    void SetConeAngle(float deg);
    float GetConeAngle() const { return m_coneAngle; }
    void SetPenumbraAngle(float deg);
    float GetPenumbraAngle() const { return m_penumbraAngle; }
    void SetGlobeMapFile(const std::string& name);
    const std::string& GetGlobeMapFile() const { return m_globeMapFile; }
    const effTexture& GetGlobeMap() const { return m_globeMap; }
    void SetLocalOrientation(const matQuaternion& q);

    effEffect& GetEffect() { return m_effect; }
    bool AreParametersDirty() const { return m_parametersDirty; }

private:
    // The sphere through the apex and the rim of the cone's base.
    void UpdateBounds();
    void UpdateShadowInfo();
    void UpdateVolumeTransform();

    effEffect m_effect;
    bool m_parametersDirty = true;
    bool m_volumeDirty = true;
    matColor m_color{1.0f, 1.0f, 1.0f, 1.0f};
    float m_range = 10.0f;
    float m_falloffPercent = 0.25f;
    float m_coneAngle = 45.0f;
    float m_penumbraAngle = 60.0f;
    float m_coneRadians = 0.7853982f;
    float m_penumbraRadians = 1.0471976f;
    float m_intensity = 1.0f;
    std::string m_globeMapFile;
    effTexture m_globeMap;
};

} // namespace Morvane
