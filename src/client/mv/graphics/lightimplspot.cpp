/*
 * Implements a cone-shaped light and the property set that edits it. The setters limit their
 * input, store it and mark what is stale: m_parametersDirty for the effect's values, m_volumeDirty
 * for the transform of the drawn cone. SubmitGeometry settles both when the light is drawn, so
 * several edits between two draws cost one upload. Range and penumbra angle also shape the culling
 * sphere and the shadow camera, which are refreshed at once. The property set reads and writes
 * through to the bound light, answers with defaults when there is none, and announces the sibling
 * property that an edit may have changed.
 */
#include "client/mv/graphics/lightimplspot.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

#include <cmath>

namespace Morvane {

namespace {

constexpr int kDeferredLightingMode = 5;
constexpr float kDegreesToRadians = 0.017453292f;
// The angles' open range (0, 180) as far as tan(angle / 2) stays finite
// and positive, and the largest range and bounds that keep the light local.
constexpr float kSmallestPenumbra = 0.001f;
// Half of this is 89.9995 degrees, whose tangent is roughly 115,000: large, but still usable as a
// divisor and as a scale.
constexpr float kLargestAngle = 179.999f;
constexpr float kLargestExtent = 999999.0f;

} // namespace

LightImplSpot::LightImplSpot() : LightImpl(false)
{
    // The answer goes to the check alone. With an invalid effect handle the Send calls of
    // SubmitGeometry find no parameter and write nothing.
    const int res = LoadLightEffect(m_effect, "MVSpotLight.fx");
    MV_ENSURE(res == ER_Success);
}

LightImplSpot::~LightImplSpot()
{
    m_globeMap.Reset();
    m_globeMapFile.clear();
    m_effect.Release();
}

void LightImplSpot::SetColor(const matColor& color)
{
    m_color = FiniteColor(color);
    m_parametersDirty = true;
}

void LightImplSpot::SetIntensity(float intensity)
{
    MV_REQUIRE(intensity >= 0.0f);
    m_intensity = FiniteValue(intensity);
    m_parametersDirty = true;
}

void LightImplSpot::SetFalloffPercent(float percent)
{
    MV_REQUIRE(percent >= 0.0f && percent <= 1.0f);
    // NaN becomes 0 here and 1.5 becomes 1, so the falloff distance sent to the effect stays
    // between 0 and the range.
    m_falloffPercent = ClampToRange(percent, 0.0f, 1.0f);
    m_parametersDirty = true;
}

void LightImplSpot::SetRange(float range)
{
    MV_REQUIRE(range >= 0.0f && range < Light::InfiniteRadius);
    // Infinity ends at 999999 and NaN at 0, which keeps the sphere, the shadow range and the cone
    // volume derived from it finite.
    m_range = ClampToRange(range, 0.0f, kLargestExtent);
    m_parametersDirty = true;
    m_volumeDirty = true;
    UpdateBounds();
    UpdateShadowInfo();
}

void LightImplSpot::SetConeAngle(float deg)
{
    MV_REQUIRE(deg >= 0.0f && deg < 180.0f);
    m_coneAngle = ClampToRange(deg, 0.0f, kLargestAngle);
    m_coneRadians = m_coneAngle * kDegreesToRadians;
    // The cone pushes the penumbra outwards: with 45 and 60 degrees stored, setting the cone to 80
    // makes both 80. m_coneAngle has to be stored before the call, since SetPenumbraAngle compares
    // against it; finding the two equal, it does not call back. The volume, bounds and shadow
    // camera depend on the penumbra alone, so they are refreshed only through that call.
    if (m_penumbraAngle < m_coneAngle)
        SetPenumbraAngle(m_coneAngle);
    m_parametersDirty = true;
    MV_ENSURE(m_coneAngle <= m_penumbraAngle);
}

void LightImplSpot::SetPenumbraAngle(float deg)
{
    MV_REQUIRE(deg > 0.0f && deg < 180.0f);
    deg = ClampToRange(deg, kSmallestPenumbra, kLargestAngle);
    // An unchanged angle skips the bounds and shadow work. The comparison uses the clamped value,
    // so repeating an out-of-range input also counts as unchanged.
    if (deg != m_penumbraAngle) {
        m_penumbraAngle = deg;
        m_penumbraRadians = deg * kDegreesToRadians;
        // The reverse push: a penumbra of 30 pulls a cone of 45 down to 30. The new penumbra is
        // already stored, so SetConeAngle sees equal angles and the mutual calls end there.
        if (m_coneAngle > m_penumbraAngle)
            SetConeAngle(m_penumbraAngle);
        m_parametersDirty = true;
        m_volumeDirty = true;
        UpdateBounds();
        UpdateShadowInfo();
    }
    MV_ENSURE(m_coneAngle <= m_penumbraAngle);
}

void LightImplSpot::SetGlobeMapFile(const std::string& name)
{
    m_globeMapFile = name;
    // The stored name is passed by reference and cleared when the texture is refused or fails to
    // load, so GetGlobeMapFile then answers an empty string and the light draws without a globe
    // map.
    LoadGlobeMap(m_globeMap, m_globeMapFile, effTextureFlags::Texture2D);
    m_parametersDirty = true;
}

void LightImplSpot::SetLocalOrientation(const matQuaternion& q)
{
    WorldStateLock lock(*this);
    SetLocalQuaternion(UsableOrientation(q));
}

void LightImplSpot::UpdateBounds()
{
    WorldStateLock lock(*this);
    // With half angle h the sphere through apex and rim has radius range / (2 cos² h), and its
    // centre lies that same distance down the axis. For range 10 and 60 degrees: cos² 30° is 0.75,
    // so the radius is 10 / 1.5 = 6.67. The rim is 5.77 off the axis at depth 10, and its distance
    // from the centre is again 6.67.
    const float c = std::cos(m_penumbraRadians * 0.5f);
    const float radius = ClampToRange(m_range / (2.0f * c * c), 0.0f, kLargestExtent);
    SetLocalBSphere(RotatedZ(GetLocalQuaternion()) * radius, radius);
}

void LightImplSpot::UpdateShadowInfo()
{
    // Edits a copy of the current info, so fields not named here, such as the softness, keep their
    // values. The shadow camera's field of view is the full penumbra angle in radians.
    Light::ShadowInfo info = GetShadowInfo();
    info.m_cubeMap = false;
    info.m_perspective = true;
    info.m_cameraFOV = m_penumbraRadians;
    info.m_range = m_range;
    SetShadowInfo(info);
}

void LightImplSpot::UpdateVolumeTransform()
{
    if (!m_volumeDirty)
        return;
    // The diameter of the cone's base: range 10 at 60 degrees gives 2 * 10 * 0.577 = 11.55.
    const float d = 2.0f * m_range * std::tan(m_penumbraRadians * 0.5f);
    matTransform& world = GetOwner()->GetWorldTransform();
    matTransform& volume = GetLightVolume().GetTransform();
    // A light of range 0 would flatten the cone to a zero scale; each axis is kept at 0.001 or
    // more.
    volume.SetScale(d < 0.001f ? 0.001f : d, d < 0.001f ? 0.001f : d, m_range < 0.001f ? 0.001f : m_range);
    volume.SetOrientation(world.GetOrientation());
    volume.SetPosition(world.GetPosition());
    m_volumeDirty = false;
}

void LightImplSpot::OnUpdateWorldState(const Light::UpdateFlags&)
{
    m_parametersDirty = true;
    // The flag must be raised before the call, because UpdateVolumeTransform returns at once when
    // it is down.
    m_volumeDirty = true;
    UpdateVolumeTransform();
}

int LightImplSpot::OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old)
{
    // Of the shadow info only the softness is sent as an effect parameter here; the field of view
    // and range written by UpdateShadowInfo come from setters that mark the parameters themselves.
    if (now.m_softness != old.m_softness)
        m_parametersDirty = true;
    return 0;
}

int LightImplSpot::SubmitGeometry(gfxDisplayList& list)
{
    if (m_volumeDirty)
        UpdateVolumeTransform();
    const gfxView* view = list.GetView();
    // Leaving here keeps m_parametersDirty raised, so edits seen first by another kind of view
    // still reach the effect at the next deferred one.
    if (!view || view->GetRenderMode() != kDeferredLightingMode)
        return 0;
    if (m_parametersDirty) {
        SendFloat(m_effect, "LightRange", m_range);
        // The distance is the part of the range left after the falloff share: 0.25 of range 10
        // gives 7.5.
        SendFloat(m_effect, "LightFalloff", (1.0f - m_falloffPercent) * m_range);
        SendColor(m_effect, "LightColor", m_color);
        SendFloat(m_effect, "LightIntensity", m_intensity);
        SendFloat(m_effect, "g_ShadowSoftness", GetShadowSoftness());
        SendInt(m_effect, "Use_Globe", m_globeMap.IsValid() ? 1 : 0);
        SendTexture(m_effect, "Tex_Globe", m_globeMap);
        // Cosines of the half angles, so the narrower cone has the larger value: 45 and 60 degrees
        // give 0.924 and 0.866.
        SendFloat(m_effect, "LightCosCone", std::cos(m_coneRadians * 0.5f));
        SendFloat(m_effect, "LightCosPenumbra", std::cos(m_penumbraRadians * 0.5f));
        // The distance at which a plane of width 1 exactly fills the penumbra angle: 0.5 / tan 30°
        // = 0.866. The smallest penumbra keeps the divisor above zero.
        SendFloat(m_effect, "LightProjDistance", 0.5f / std::tan(m_penumbraRadians * 0.5f));
        m_parametersDirty = false;
    }
    GetLightVolume().Submit(list, m_effect);
    return 0;
}

// ---- the property set ---------------------------------------------------------------------

LightImplSpot* LightImplPropsSpot::GetImpl() const
{
    // Null both when nothing is bound and when the bound light is of another kind, so one test in
    // each caller covers the two cases.
    return dynamic_cast<LightImplSpot*>(GetBoundImpl());
}

matVector3 LightImplPropsSpot::GetPosition() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetWorldPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsSpot::SetPosition(const matVector3& position)
{
    if (LightImplSpot* impl = GetImpl()) {
        LightImpl::WorldStateLock lock(*impl);
        impl->SetWorldPosition(FiniteVector(position));
    }
}

matVector3 LightImplPropsSpot::GetWorldRotation() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? QuaternionToDegrees(impl->GetWorldQuaternion()) : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsSpot::SetWorldRotation(const matVector3& degrees)
{
    if (LightImplSpot* impl = GetImpl()) {
        LightImpl::WorldStateLock lock(*impl);
        impl->SetWorldQuaternion(UsableOrientation(DegreesToQuaternion(FiniteVector(degrees))));
    }
    // Rotation and orientation are two views of the same turn, so each setter announces the other
    // one. The call is made even when no light is bound.
    PropertyChanged("WorldOrientation");
}

matVector3 LightImplPropsSpot::GetLocalRotation() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? QuaternionToDegrees(impl->GetLocalQuaternion()) : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsSpot::SetLocalRotation(const matVector3& degrees)
{
    // The light's own SetLocalOrientation takes the lock and replaces unusable quaternions, so
    // neither is repeated here.
    if (LightImplSpot* impl = GetImpl())
        impl->SetLocalOrientation(DegreesToQuaternion(FiniteVector(degrees)));
    PropertyChanged("LocalOrientation");
}

matQuaternion LightImplPropsSpot::GetWorldOrientation() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetWorldQuaternion() : matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsSpot::SetWorldOrientation(const matQuaternion& q)
{
    if (LightImplSpot* impl = GetImpl()) {
        LightImpl::WorldStateLock lock(*impl);
        impl->SetWorldQuaternion(UsableOrientation(q));
    }
    PropertyChanged("WorldRotation");
}

matQuaternion LightImplPropsSpot::GetLocalOrientation() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetLocalQuaternion() : matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsSpot::SetLocalOrientation(const matQuaternion& q)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetLocalOrientation(q);
    PropertyChanged("LocalRotation");
}

matVector3 LightImplPropsSpot::GetOffset() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetLocalPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsSpot::SetOffset(const matVector3& offset)
{
    if (LightImplSpot* impl = GetImpl()) {
        LightImpl::WorldStateLock lock(*impl);
        impl->SetLocalPosition(FiniteVector(offset));
    }
}

matColor LightImplPropsSpot::GetColor() const
{
    LightImplSpot* impl = GetImpl();
    return impl ? impl->GetColor() : matColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void LightImplPropsSpot::SetColor(const matColor& color)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetColor(color);
}

float LightImplPropsSpot::GetRange() const
{
    LightImplSpot* impl = GetImpl();
    // The fallbacks of these getters equal the initial member values of LightImplSpot, so an
    // unbound property set reads like a new light.
    return impl ? impl->GetRange() : 10.0f;
}

void LightImplPropsSpot::SetRange(float range)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetRange(range);
}

float LightImplPropsSpot::GetFalloffPercent() const
{
    LightImplSpot* impl = GetImpl();
    return impl ? impl->GetFalloffPercent() : 0.25f;
}

void LightImplPropsSpot::SetFalloffPercent(float percent)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetFalloffPercent(percent);
}

float LightImplPropsSpot::GetConeAngle() const
{
    LightImplSpot* impl = GetImpl();
    return impl ? impl->GetConeAngle() : 45.0f;
}

void LightImplPropsSpot::SetConeAngle(float deg)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetConeAngle(deg);
    // Raising the cone may have raised the penumbra with it.
    PropertyChanged("PenumbraAngle");
}

float LightImplPropsSpot::GetPenumbraAngle() const
{
    LightImplSpot* impl = GetImpl();
    return impl ? impl->GetPenumbraAngle() : 60.0f;
}

void LightImplPropsSpot::SetPenumbraAngle(float deg)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetPenumbraAngle(deg);
    // Lowering the penumbra may have lowered the cone with it.
    PropertyChanged("ConeAngle");
}

float LightImplPropsSpot::GetIntensity() const
{
    LightImplSpot* impl = GetImpl();
    return impl ? impl->GetIntensity() : 1.0f;
}

void LightImplPropsSpot::SetIntensity(float intensity)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetIntensity(intensity);
}

std::string LightImplPropsSpot::GetGlobeMapFile() const
{
    LightImplSpot* impl = GetImpl();
    return impl ? impl->GetGlobeMapFile() : std::string();
}

void LightImplPropsSpot::SetGlobeMapFile(const std::string& name)
{
    if (LightImplSpot* impl = GetImpl())
        impl->SetGlobeMapFile(name);
}

} // namespace Morvane
