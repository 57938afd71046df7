/*
 * Draws a point light and keeps its effect parameters, sphere volume and engine light in step with
 * its settings. Setters store a value and mark the parameters dirty; SubmitGeometry sends them to
 * the effect on the next deferred draw. The range is not stored here: it is the radius of the
 * owner's culling sphere, so a new one arrives through OnUpdateWorldState. Two dirty flags keep
 * the effect values and the volume transform apart, since moving the light needs only the second.
 */
#include "client/mv/graphics/lightimplpoint.h"

#include "client/mv/graphics/lightkindsupport.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {

constexpr int kDeferredLightingMode = 5;
// The largest range that keeps the light a sphere.
constexpr float kLargestRange = 999999.0f;

} // namespace

LightImplPoint::LightImplPoint() : LightImpl(false)
{
    const int res = LoadLightEffect(m_effect, "MVPointLight.fx");
    MV_ENSURE(res == ER_Success);
}

LightImplPoint::~LightImplPoint()
{
    m_globeMap.Reset();
    m_globeMapFile.clear();
    m_effect.Release();
    if (m_createdLegacy)
        m_createdLegacy->Release();
}

bool LightImplPoint::IsActive() const
{
    // Both limits are exclusive: an intensity of exactly 0.1 leaves the light undrawn.
    return GetRange() > 0.001f && m_intensity > 0.1f;
}

int LightImplPoint::SubmitGeometry(gfxDisplayList& list)
{
    if (m_volumeDirty)
        UpdateVolumeTransform();
    const gfxView* view = list.GetView();
    if (!view || view->GetRenderMode() != kDeferredLightingMode || !IsActive())
        return 0;
    // Reached only when the light will be drawn, so changes made while it is inactive or seen in
    // another mode stay pending. With range 10 and falloff 0.25, LightFalloff is 0.75 * 10 = 7.5,
    // the distance where fading starts.
    if (m_parametersDirty) {
        const float r = GetRange();
        SendFloat(m_effect, "LightRange", r);
        SendFloat(m_effect, "LightFalloff", (1.0f - m_falloffPercent) * r);
        SendColor(m_effect, "LightColor", m_color);
        SendFloat(m_effect, "LightIntensity", m_intensity);
        SendFloat(m_effect, "g_ShadowSoftness", GetShadowSoftness());
        SendInt(m_effect, "Use_Globe", m_globeMap.IsValid() ? 1 : 0);
        SendTexture(m_effect, "Tex_Globe", m_globeMap);
        m_parametersDirty = false;
    }
    GetLightVolume().Submit(list, m_effect);
    return 0;
}

void LightImplPoint::OnUpdateWorldState(const Light::UpdateFlags& flags)
{
    if (flags.m_bodyTransformChanged || flags.m_localTransformChanged) {
        SetEngineLightValue(GetLegacyLightImpl(), "Position", GetOwner()->GetWorldTransform().GetPosition());
        m_volumeDirty = true;
    }
    if (flags.m_cullingShapeChanged && IsActive()) {
        m_parametersDirty = true;
        m_volumeDirty = true;
        UpdateLegacyRange();
    }
    UpdateVolumeTransform();
}

int LightImplPoint::OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old)
{
    // Softness is the only shadow value among the effect parameters, so other changes need no new
    // upload.
    if (now.m_softness != old.m_softness)
        m_parametersDirty = true;
    return 0;
}

gfxLightImpl* LightImplPoint::CreateLegacyLightImpl()
{
    // A repeated call gives back the earlier reference first; the destructor releases the last
    // one.
    if (m_createdLegacy)
        m_createdLegacy->Release();
    m_createdLegacy = CreateEngineLight("Point");
    SetEngineLightValue(m_createdLegacy, "Color", m_color);
    SetEngineLightValue(m_createdLegacy, "Ambient", matColor(0.0f, 0.0f, 0.0f, 1.0f));
    return m_createdLegacy;
}

void LightImplPoint::SetColor(const matColor& color)
{
    m_color = FiniteColor(color);
    SetEngineLightValue(GetLegacyLightImpl(), "Color", m_color);
    m_parametersDirty = true;
}

void LightImplPoint::SetIntensity(float intensity)
{
    m_intensity = FiniteValue(intensity);
    SetEngineLightValue(GetLegacyLightImpl(), "fMultiplier", m_intensity);
    m_parametersDirty = true;
}

void LightImplPoint::SetFalloffPercent(float per)
{
    MV_REQUIRE(per >= 0.0 && per <= 1.0);
    // The clamp keeps (1 - falloff) * range between 0 and the range.
    m_falloffPercent = ClampToRange(per, 0.0f, 1.0f);
    m_parametersDirty = true;
    UpdateLegacyRange();
}

void LightImplPoint::SetRange(float radius)
{
    MV_REQUIRE(radius < Light::InfiniteRadius);
    MV_REQUIRE(radius >= 0.0f);
    radius = ClampToRange(radius, 0.0f, kLargestRange);
    WorldStateLock lock(*this);
    // Stores the range itself: GetRange reads this radius back.
    SetLocalBSphere(matVector3(0.0f, 0.0f, 0.0f), radius);
    UpdateShadowInfo();
}

void LightImplPoint::SetGlobeMapFile(const std::string& name)
{
    m_globeMapFile = name;
    LoadGlobeMap(m_globeMap, m_globeMapFile, effTextureFlags::CubeTexture);
    m_parametersDirty = true;
}

void LightImplPoint::SetLocalOrientation(const matQuaternion& q)
{
    WorldStateLock lock(*this);
    SetLocalQuaternion(UsableOrientation(q));
}

void LightImplPoint::UpdateVolumeTransform()
{
    if (!m_volumeDirty)
        return;
    const float r = GetRange();
    matTransform& world = GetOwner()->GetWorldTransform();
    matTransform& volume = GetLightVolume().GetTransform();
    // The floor keeps the scale above zero, so a light of range 0 still has an invertible volume
    // transform.
    volume.SetUniformScale(r > 0.001f ? r : 0.001f);
    volume.SetOrientation(world.GetOrientation());
    volume.SetPosition(world.GetPosition());
    m_volumeDirty = false;
}

void LightImplPoint::UpdateLegacyRange()
{
    gfxLightImpl* legacy = GetLegacyLightImpl();
    if (!legacy)
        return;
    const float r = GetRange();
    // Range and Atten1 go together because Atten1 depends on both range and falloff: 20 and 0.25
    // give 15.
    SetEngineLightValue(legacy, "Range", r);
    SetEngineLightValue(legacy, "Atten1", (1.0f - m_falloffPercent) * r);
}

void LightImplPoint::UpdateShadowInfo()
{
    Light::ShadowInfo info = GetShadowInfo();
    info.m_cubeMap = true;
    info.m_perspective = true;
    // A quarter turn in radians, 90 degrees: the view of one cube face, so six faces cover every
    // direction.
    info.m_cameraFOV = 1.5707963705062866f;
    info.m_range = GetRange();
    SetShadowInfo(info);
}

} // namespace Morvane
