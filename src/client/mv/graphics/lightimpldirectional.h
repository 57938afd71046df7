#pragma once
// The directional light: lights the whole scene along the +Z axis of its
// orientation. Deferred-lighting views draw its screen quad with its own
// instance of "MVDirLight.fx"; the legacy path draws its engine light.
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "ostrel2/math/matColor.h"

namespace Morvane {

class LightImplDirectional : public LightImpl {
public:
    static constexpr uint32_t kTag = LightKindTag('L', 'I', 'D', 'L');
    LightImplDirectional();
    ~LightImplDirectional() override;

    const char* GetLightTypeName() const override { return "Directional"; }
    uint32_t GetLightTypeTag() const override { return kTag; }
    int SubmitGeometry(gfxDisplayList& list) override;
    void OnUpdateWorldState(const Light::UpdateFlags& flags) override;
    int OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old) override;
    gfxLightImpl* CreateLegacyLightImpl() override;

    void SetColor(const matColor& color);
    const matColor& GetColor() const { return m_color; }
    void SetBackColor(const matColor& color);
    const matColor& GetBackColor() const { return m_backColor; }
    // The +Z axis of the local orientation.
    matVector3 GetDirection() const;
    // Turns the local orientation so that its +Z axis points along the unit
    // direction given.
    void SetDirection(const matVector3& requested);
    void MarkParametersDirty() { m_parametersDirty = true; }

    effEffect& GetEffect() { return m_effect; }
    bool AreParametersDirty() const { return m_parametersDirty; }

private:
    // The direction the light shines in the world.
    matVector3 GetWorldDirection() const;

    effEffect m_effect;
    bool m_parametersDirty = true;
    matColor m_color{1.0f, 1.0f, 1.0f, 1.0f};
    matColor m_backColor{1.0f, 0.0f, 0.0f, 1.0f};
    int32_t m_colorIndex = -1;
    int32_t m_backColorIndex = -1;
    int32_t m_directionIndex = -1;
    int32_t m_softnessIndex = -1;
    // The engine factory's reference to the legacy light, kept for the
    // kind's life beside the one the base holds.
    gfxLightImpl* m_createdLegacy = nullptr;
};

} // namespace Morvane
