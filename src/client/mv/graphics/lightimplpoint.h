#pragma once
// The point light: shines from one place as far as its range, the radius of
// its owner's culling sphere. Deferred-lighting views draw its sphere volume
// with its own instance of "MVPointLight.fx"; the legacy path draws its
// engine point light.
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/math/matColor.h"

#include <string>

namespace Morvane {

class LightImplPoint : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'P', 'T');
    LightImplPoint();
    ~LightImplPoint() override;

    const char* GetLightTypeName() const override { return "Point"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    int SubmitGeometry(gfxDisplayList& list) override;
    bool IsActive() const override;
    void OnUpdateWorldState(const Light::UpdateFlags& flags) override;
    int OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old) override;
    gfxLightImpl* CreateLegacyLightImpl() override;
    void OnInitialize() override { UpdateShadowInfo(); }

    void SetColor(const matColor& color);
    const matColor& GetColor() const { return m_color; }
    void SetIntensity(float intensity);
    float GetIntensity() const { return m_intensity; }
    void SetFalloffPercent(float percent);
    float GetFalloffPercent() const { return m_falloffPercent; }
    void SetRange(float radius);
    float GetRange() const { return GetLocalBSphereRadius(); }
    void SetGlobeMapFile(const std::string& name);
    const std::string& GetGlobeMapFile() const { return m_globeMapFile; }
    const effTexture& GetGlobeMap() const { return m_globeMap; }
    void SetLocalOrientation(const matQuaternion& q);

    effEffect& GetEffect() { return m_effect; }
    bool AreParametersDirty() const { return m_parametersDirty; }

private:
    void UpdateVolumeTransform();
    void UpdateLegacyRange();
    void UpdateShadowInfo();

    effEffect m_effect;
    bool m_parametersDirty = true;
    bool m_volumeDirty = true;
    matColor m_color{1.0f, 1.0f, 1.0f, 1.0f};
    float m_intensity = 1.0f;
    float m_falloffPercent = 0.25f;
    std::string m_globeMapFile;
    effTexture m_globeMap;
    // The engine factory's reference to the legacy light, kept for the
    // kind's life beside the one the base holds.
    gfxLightImpl* m_createdLegacy = nullptr;
};

} // namespace Morvane
