#pragma once
// The plane light: a rectangle in the light's z = 0 plane, Width along x and
// Length along y, shining along +z into the box up to z = Range. The box is
// the owner's culling shape. Drawn only by deferred lighting, over its box
// volume with its own instance of "MVPlaneLight.fx".
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/math/matColor.h"

#include <string>

namespace Morvane {

class LightImplPlane : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'P', 'L');
    LightImplPlane();
    ~LightImplPlane() override;

    const char* GetLightTypeName() const override { return "Plane"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    int SubmitGeometry(gfxDisplayList& list) override;
    bool IsActive() const override;
    void OnUpdateWorldState(const Light::UpdateFlags& flags) override;
    int OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old) override;
    bool SupportsRenderMode(int mode) const override { return mode == kLightRenderDeferred; }
    void OnInitialize() override;

    void SetColor(const matColor& color);
    const matColor& GetColor() const { return m_color; }
    void SetBackColor(const matColor& color);
    const matColor& GetBackColor() const { return m_backColor; }
    void SetIntensity(float intensity);
    float GetIntensity() const { return m_intensity; }
    // The fractions of half-width, half-length and range given to fading.
    void SetFalloffPercentVec(const matVector3& per);
    const matVector3& GetFalloffPercentVec() const { return m_falloff; }
    void SetWidth(float val);
    float GetWidth() const { return 2.0f * GetLocalBBoxMax().x; }
    void SetLength(float val);
    float GetLength() const { return 2.0f * GetLocalBBoxMax().y; }
    void SetRange(float radius);
    float GetRange() const { return GetLocalBBoxMax().z; }
    void SetWorldPosition(const matVector3& position);
    void SetWorldOrientation(const matQuaternion& q);
    void SetGlobeMapFile(const std::string& name);
    const std::string& GetGlobeMapFile() const { return m_globeMapFile; }
    const effTexture& GetGlobeMap() const { return m_globeMap; }

    effEffect& GetEffect() { return m_effect; }
    bool AreParametersDirty() const { return m_parametersDirty; }

private:
    void UpdateShadowInfo();
    void UpdateVolumeTransform();
    void SetBox(const matVector3& minimum, const matVector3& maximum);

    effEffect m_effect;
    bool m_parametersDirty = true;
    bool m_volumeDirty = true;
    matColor m_color{1.0f, 1.0f, 1.0f, 1.0f};
    matColor m_backColor{0.0f, 0.0f, 0.0f, 1.0f};
    float m_intensity = 1.0f;
    matVector3 m_falloff{0.1f, 0.1f, 0.1f};
    float m_extents[3] = {0.0f, 0.0f, 0.0f};
    std::string m_globeMapFile;
    effTexture m_globeMap;
};

} // namespace Morvane
