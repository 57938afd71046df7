/*
 * Drives a light that fills a box: centred on the owner in x and y, and reaching from z = 0 to the
 * range along +Z. The owner's culling box is the source of the size; setters change it under the
 * world state lock, and OnUpdateWorldState then copies its extents into m_extents. Two flags split
 * the later work: m_volumeDirty for the transform of the drawn volume, m_parametersDirty for the
 * effect values. SubmitGeometry settles both before drawing, the second only for an active light
 * in a deferred-lighting view. The property set forwards to the bound light or answers with
 * defaults.
 */
#include "client/mv/graphics/lightimplplane.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {

constexpr int kDeferredLightingMode = 5;
// The box's sizes stay inside (0, a million): a flat or inverted box would
// turn the volume inside out.
constexpr float kSmallestExtent = 0.001f;
constexpr float kLargestExtent = 999999.0f;

} // namespace

LightImplPlane::LightImplPlane() : LightImpl(false)
{
    const int res = LoadLightEffect(m_effect, "MVPlaneLight.fx");
    MV_ENSURE(res == ER_Success);
}

LightImplPlane::~LightImplPlane()
{
    m_globeMap.Reset();
    m_globeMapFile.clear();
    m_effect.Release();
}

void LightImplPlane::OnInitialize()
{
    // The culling setters need the lock. The starting box is 2 wide, 2 long and 1 deep, the same
    // sizes the property set reports without a light. The shadow info comes second because it
    // takes its range from this box.
    WorldStateLock lock(*this);
    SetLocalBBox(matVector3(-1.0f, -1.0f, 0.0f), matVector3(1.0f, 1.0f, 1.0f));
    UpdateShadowInfo();
}

bool LightImplPlane::IsActive() const
{
    // Tests the cached extents, not the owner's box. The smallest size the setters allow, 0.001,
    // is below the 0.01 threshold, so such a light exists but is not drawn.
    return m_extents[0] > 0.01f && m_extents[1] > 0.01f && m_extents[2] > 0.01f && m_intensity > 0.01f;
}

void LightImplPlane::SetColor(const matColor& color)
{
    m_color = FiniteColor(color);
    m_parametersDirty = true;
}

void LightImplPlane::SetBackColor(const matColor& color)
{
    m_backColor = FiniteColor(color);
    m_parametersDirty = true;
}

void LightImplPlane::SetIntensity(float intensity)
{
    // An intensity of 0.01 or less also switches drawing off through IsActive.
    m_intensity = FiniteValue(intensity);
    m_parametersDirty = true;
}

void LightImplPlane::SetFalloffPercentVec(const matVector3& per)
{
    MV_REQUIRE(per.x >= 0.0 && per.x <= 1.0);
    MV_REQUIRE(per.y >= 0.0 && per.y <= 1.0);
    MV_REQUIRE(per.z >= 0.0 && per.z <= 1.0);
    // Each component is the fraction of its axis given to the falloff: 0 leaves none, 1 covers the
    // whole half-width, half-length or depth. SubmitGeometry turns the fractions into distances.
    m_falloff = matVector3(ClampToRange(per.x, 0.0f, 1.0f), ClampToRange(per.y, 0.0f, 1.0f),
                           ClampToRange(per.z, 0.0f, 1.0f));
    m_parametersDirty = true;
}

void LightImplPlane::SetBox(const matVector3& minimum, const matVector3& maximum)
{
    WorldStateLock lock(*this);
    SetLocalBBox(minimum, maximum);
}

void LightImplPlane::SetWidth(float val)
{
    MV_REQUIRE(val > 0.0f);
    // The width is spread evenly about x = 0: a width of 4 gives a box from -2 to 2. The other
    // axes keep their bounds, so width and length can be set in either order.
    const float half = 0.5f * ClampToRange(val, kSmallestExtent, kLargestExtent);
    matVector3 minimum = GetLocalBBoxMin(), maximum = GetLocalBBoxMax();
    minimum.x = -half;
    maximum.x = half;
    SetBox(minimum, maximum);
}

void LightImplPlane::SetLength(float val)
{
    MV_REQUIRE(val > 0.0f);
    // Same scheme as SetWidth, on the y axis. Neither touches z, so the shadow range needs no
    // refresh.
    const float half = 0.5f * ClampToRange(val, kSmallestExtent, kLargestExtent);
    matVector3 minimum = GetLocalBBoxMin(), maximum = GetLocalBBoxMax();
    minimum.y = -half;
    maximum.y = half;
    SetBox(minimum, maximum);
}

void LightImplPlane::SetRange(float radius)
{
    MV_REQUIRE(radius > 0.0f && radius < Light::InfiniteRadius);
    // The near face stays at z = 0, which lets the maximum z alone stand for the range. A box that
    // started elsewhere would make the extent in z differ from the shadow range.
    MV_INVARIANT(LightImpl::GetLocalBBoxMin().z == 0.0f);
    matVector3 maximum = GetLocalBBoxMax();
    maximum.z = ClampToRange(radius, kSmallestExtent, kLargestExtent);
    WorldStateLock lock(*this);
    SetLocalBBox(GetLocalBBoxMin(), maximum);
    // Has to follow the box change, since it reads the new maximum z back from the owner.
    UpdateShadowInfo();
}

void LightImplPlane::SetWorldPosition(const matVector3& position)
{
    WorldStateLock lock(*this);
    // The qualified name picks the base writer; an unqualified call would recurse into this
    // method. The volume moves later, when the owner reports the changed transform.
    LightImpl::SetWorldPosition(FiniteVector(position));
}

void LightImplPlane::SetWorldOrientation(const matQuaternion& q)
{
    WorldStateLock lock(*this);
    SetWorldQuaternion(UsableOrientation(q));
}

void LightImplPlane::SetGlobeMapFile(const std::string& name)
{
    m_globeMapFile = name;
    LoadGlobeMap(m_globeMap, m_globeMapFile, effTextureFlags::CubeTexture);
    // Loading a map affects two effect values, the texture and the Use_Globe switch, so both are
    // resent at the next submit.
    m_parametersDirty = true;
}

void LightImplPlane::UpdateShadowInfo()
{
    // Starts from the current info so that settings such as softness, opacity and quality survive;
    // only the projection fields and the range are replaced.
    Light::ShadowInfo info = GetShadowInfo();
    info.m_cubeMap = false;
    info.m_perspective = false;
    info.m_cameraFOV = 0.0f;
    info.m_range = GetLocalBBoxMax().z;
    SetShadowInfo(info);
}

void LightImplPlane::OnUpdateWorldState(const Light::UpdateFlags& flags)
{
    // Moving or turning the light changes only where the volume is drawn. The effect values depend
    // on the box size, so they are left alone here.
    if (flags.m_bodyTransformChanged || flags.m_localTransformChanged)
        m_volumeDirty = true;
    // A new box affects both sides: the extents scale the volume and are also sent to the effect
    // as dimensions and falloff.
    if (flags.m_cullingShapeChanged) {
        const matVector3 minimum = GetLocalBBoxMin(), maximum = GetLocalBBoxMax();
        m_extents[0] = maximum.x - minimum.x;
        m_extents[1] = maximum.y - minimum.y;
        m_extents[2] = maximum.z - minimum.z;
        m_parametersDirty = true;
        m_volumeDirty = true;
    }
    UpdateVolumeTransform();
}

int LightImplPlane::OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old)
{
    if (now.m_softness != old.m_softness)
        m_parametersDirty = true;
    return 0;
}

void LightImplPlane::UpdateVolumeTransform()
{
    if (!m_volumeDirty)
        return;
    matTransform& world = GetOwner()->GetWorldTransform();
    matTransform& volume = GetLightVolume().GetTransform();
    // Keeps every scale at 0.001 or more, so an extent of 0 still leaves the volume a non-zero
    // thickness.
    auto raised = [](float e) { return e < 0.001f ? 0.001f : e; };
    volume.SetScale(raised(m_extents[0]), raised(m_extents[1]), raised(m_extents[2]));
    volume.SetOrientation(world.GetOrientation());
    volume.SetPosition(world.GetPosition());
    m_volumeDirty = false;
}

int LightImplPlane::SubmitGeometry(gfxDisplayList& list)
{
    // Done before the view tests, so the volume is current even when this call draws nothing.
    if (m_volumeDirty)
        UpdateVolumeTransform();
    const gfxView* view = list.GetView();
    // An inactive light returns with m_parametersDirty untouched, so values set meanwhile are sent
    // once it becomes active again.
    if (!view || view->GetRenderMode() != kDeferredLightingMode || !IsActive())
        return 0;
    if (m_parametersDirty) {
        // x and y are halved because the box is centred on them; z is the full depth because the
        // box starts at 0. The starting box gives (1, 1, 1).
        const matVector3 half(0.5f * m_extents[0], 0.5f * m_extents[1], m_extents[2]);
        SendVector3(m_effect, "LightDimensions", half);
        // Distance from the centre, or from the near face in z, that remains once the falloff
        // share is taken off. A falloff of 0.1 on a half-width of 1 gives 0.9; a falloff of 1
        // gives 0.
        SendVector3(m_effect, "LightFalloffVec",
                    matVector3((1.0f - m_falloff.x) * half.x, (1.0f - m_falloff.y) * half.y,
                               (1.0f - m_falloff.z) * half.z));
        SendColor(m_effect, "LightColor", m_color);
        SendColor(m_effect, "LightBackColor", m_backColor);
        SendFloat(m_effect, "LightIntensity", m_intensity);
        SendFloat(m_effect, "g_ShadowSoftness", GetShadowSoftness());
        SendInt(m_effect, "Use_Globe", m_globeMap.IsValid() ? 1 : 0);
        SendTexture(m_effect, "Tex_Globe", m_globeMap);
        m_parametersDirty = false;
    }
    GetLightVolume().Submit(list, m_effect);
    return 0;
}

// ---- the property set ---------------------------------------------------------------------

LightImplPlane* LightImplPropsPlane::GetImpl() const
{
    return dynamic_cast<LightImplPlane*>(GetBoundImpl());
}

matVector3 LightImplPropsPlane::GetPosition() const
{
    LightImpl* impl = GetBoundImpl();
    // Reading needs only the base class, so this answers for any bound kind, while SetPosition
    // acts on a plane light alone.
    return impl ? impl->GetWorldPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsPlane::SetPosition(const matVector3& position)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetWorldPosition(position);
}

matVector3 LightImplPropsPlane::GetWorldRotation() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? QuaternionToDegrees(impl->GetWorldQuaternion()) : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsPlane::SetWorldRotation(const matVector3& degrees)
{
    // The angles are kept as a quaternion, so they need not read back as entered: 370 degrees
    // about an axis is the same rotation as 10.
    SetWorldOrientation(DegreesToQuaternion(FiniteVector(degrees)));
    PropertyChanged("WorldRotation");
}

matQuaternion LightImplPropsPlane::GetWorldOrientation() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetWorldQuaternion() : matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsPlane::SetWorldOrientation(const matQuaternion& q)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetWorldOrientation(q);
    // Announced as "WorldRotation" because the angles are derived from this quaternion and change
    // with it.
    PropertyChanged("WorldRotation");
}

float LightImplPropsPlane::GetWidth() const
{
    LightImplPlane* impl = GetImpl();
    // The fallbacks for width, length and range match the box that OnInitialize sets up.
    return impl ? impl->GetWidth() : 2.0f;
}

void LightImplPropsPlane::SetWidth(float width)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetWidth(width);
}

float LightImplPropsPlane::GetLength() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetLength() : 2.0f;
}

void LightImplPropsPlane::SetLength(float length)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetLength(length);
}

float LightImplPropsPlane::GetRange() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetRange() : 1.0f;
}

void LightImplPropsPlane::SetRange(float range)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetRange(range);
}

matColor LightImplPropsPlane::GetColor() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetColor() : matColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void LightImplPropsPlane::SetColor(const matColor& color)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetColor(color);
}

matColor LightImplPropsPlane::GetBackColor() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetBackColor() : matColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsPlane::SetBackColor(const matColor& color)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetBackColor(color);
}

matVector3 LightImplPropsPlane::GetFalloffPercentVec() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetFalloffPercentVec() : matVector3(0.1f, 0.1f, 0.1f);
}

void LightImplPropsPlane::SetFalloffPercentVec(const matVector3& per)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetFalloffPercentVec(per);
}

float LightImplPropsPlane::GetIntensity() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetIntensity() : 1.0f;
}

void LightImplPropsPlane::SetIntensity(float intensity)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetIntensity(intensity);
}

std::string LightImplPropsPlane::GetGlobeMapFile() const
{
    LightImplPlane* impl = GetImpl();
    return impl ? impl->GetGlobeMapFile() : std::string();
}

void LightImplPropsPlane::SetGlobeMapFile(const std::string& name)
{
    if (LightImplPlane* impl = GetImpl())
        impl->SetGlobeMapFile(name);
}

} // namespace Morvane
