#pragma once
// The hemispheric light: an ambient light with a top and a bottom colour.
// Deferred-lighting views draw its screen quad with its own instance of
// "MVHemiLight.fx"; the legacy path draws its engine light.
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "ostrel2/math/matColor.h"

namespace Morvane {

class LightImplHemispheric : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'H', 'S');
    LightImplHemispheric();
    ~LightImplHemispheric() override;

    const char* GetLightTypeName() const override { return "Hemispheric"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    int SubmitGeometry(gfxDisplayList& list) override;
    void OnUpdateWorldState(const Light::UpdateFlags&) override {}
    gfxLightImpl* CreateLegacyLightImpl() override;

    // An unchanged colour changes nothing.
    void SetColorTop(const matColor& color);
    void SetColorBottom(const matColor& color);
    const matColor& GetColorTop() const { return m_colorTop; }
    const matColor& GetColorBottom() const { return m_colorBottom; }

    effEffect& GetEffect() { return m_effect; }
    bool AreParametersDirty() const { return m_parametersDirty; }

private:
    void SetColor(matColor& stored, const matColor& color, const char* legacyName);

    effEffect m_effect;
    bool m_parametersDirty = true;
    matColor m_colorTop{0.0f, 0.0f, 0.0f, 1.0f};
    matColor m_colorBottom{0.0f, 0.0f, 0.0f, 1.0f};
    // The engine factory's reference to the legacy light, kept for the
    // kind's life beside the one the base holds.
    gfxLightImpl* m_createdLegacy = nullptr;
};

} // namespace Morvane
