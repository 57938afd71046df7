/*
 * Provides the base that the light kinds build on: it ties an implementation to its owning light,
 * chooses a render mode and passes property calls on to the owner. Initialize must run first,
 * because the accessors reach the light through GetOwner. Placement and bounds live in the owner
 * and are written between LockWorldState and UnlockWorldState; the last unlock makes the owner
 * update its world state. Without an owner, getters return neutral values and setters do nothing.
 */
#include "client/mv/graphics/lightimpl.h"

#include "lumarc/graphics/gfxLightImpl.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {

constexpr uint32_t kDirectionalTag = LightKindTag('L', 'I', 'D', 'L');
constexpr uint32_t kHemisphericTag = LightKindTag('L', 'I', 'H', 'S');

const phyBoundingBox& EmptyBounds()
{
    static const phyBoundingBox empty;
    return empty;
}

} // namespace

LightImpl::LightImpl(bool globalLight) : m_globalLight(globalLight) {}

LightImpl::~LightImpl()
{
    if (m_pLegacyLightImpl) {
        gfxLightImpl* legacy = m_pLegacyLightImpl;
        // The member is cleared before the release, so it does not name the engine light while
        // Release runs.
        m_pLegacyLightImpl = nullptr;
        legacy->Release();
    }
}

void LightImpl::Initialize(Light* owner)
{
    MV_CHECK_TEXT("MV_REQUIRE", m_pLegacyLightImpl == nullptr, "m_pLegacyLightImpl==NULL");
    MV_REQUIRE(owner);
    if (!owner)
        return;
    // Set before the steps below, since the bounds setter and the unlock both reach the light
    // through this member.
    m_ownerLight = owner;
    gfxLightImpl* legacy = CreateLegacyLightImpl();
    // The new engine light is acquired before the old one is released, so it survives even if both
    // are the same object.
    if (legacy)
        legacy->Acquire();
    // A repeated call must not keep the first engine light for ever.
    if (m_pLegacyLightImpl)
        m_pLegacyLightImpl->Release();
    m_pLegacyLightImpl = legacy;
    // Has to be known before the default mode is picked, because IsRenderModeAllowed reads it.
    m_supportsLegacy = legacy != nullptr;
    m_lightVolume.Bind(owner);
    LockWorldState();
    // The setter requires the lock. A global light gets the infinite radius and others a unit
    // sphere, in line with the check in UnlockWorldState that the culling shape is empty exactly
    // for global lights.
    SetLocalBSphere(matVector3(0.0f, 0.0f, 0.0f), m_globalLight ? Light::InfiniteRadius : 1.0f);
    UnlockWorldState();
    const int mode = PickDefaultRenderMode();
    if (SupportsRenderMode(mode) && (mode != kLightRenderLegacy || m_supportsLegacy))
        m_renderMode = mode;
    // Comes last, so the hook finds the owner, engine light, volume, bounds and render mode
    // already set up.
    OnInitialize();
    MV_ENSURE(IsInitialized());
}

Light* LightImpl::GetOwner() const
{
    MV_INVARIANT(IsInitialized());
    return m_ownerLight;
}

void LightImpl::UnlockWorldState()
{
    MV_REQUIRE(IsWorldStateLocked());
    if (!IsWorldStateLocked())
        return;
    // Locks nest: after two locks the first unlock only lowers the count from 2 to 1, and the
    // second reaches 0 and updates the owner. Several writes under one lock thus cost a single
    // update.
    if (--m_worldStateLocks > 0)
        return;
    if (!m_ownerLight)
        return;
    m_ownerLight->UpdateWorldState();
    MV_ENSURE(m_globalLight == m_ownerLight->GetCullingShape().IsEmpty());
}

void LightImpl::SetWorldQuaternion(const matQuaternion& q)
{
    MV_INVARIANT(IsWorldStateLocked());
    if (Light* owner = GetOwner())
        owner->EditTransform(3).SetOrientation(q);
}

void LightImpl::SetWorldPosition(const matVector3& p)
{
    MV_INVARIANT(IsWorldStateLocked());
    if (Light* owner = GetOwner())
        owner->EditTransform(3).SetPosition(p);
}

// Writes the owner's local transform, whereas the world setters go through EditTransform.
void LightImpl::SetLocalQuaternion(const matQuaternion& q)
{
    MV_INVARIANT(IsWorldStateLocked());
    if (Light* owner = GetOwner())
        owner->GetLocalTransform().SetOrientation(q);
}

void LightImpl::SetLocalPosition(const matVector3& p)
{
    MV_INVARIANT(IsWorldStateLocked());
    if (Light* owner = GetOwner())
        owner->GetLocalTransform().SetPosition(p);
}

void LightImpl::SetLocalBSphere(const matVector3& centre, float radius)
{
    MV_INVARIANT(IsWorldStateLocked());
    if (Light* owner = GetOwner())
        owner->SetCullingSphere(centre, radius);
}

void LightImpl::SetLocalBBox(const matVector3& minimum, const matVector3& maximum)
{
    MV_INVARIANT(IsWorldStateLocked());
    if (Light* owner = GetOwner())
        owner->SetCullingBox(minimum, maximum);
}

matQuaternion LightImpl::GetWorldQuaternion() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetTransform().GetOrientation() : matQuaternion::Identity;
}

matVector3 LightImpl::GetWorldPosition() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetTransform().GetPosition() : matVector3::Zero;
}

matQuaternion LightImpl::GetLocalQuaternion() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetLocalTransform().GetOrientation() : matQuaternion::Identity;
}

matVector3 LightImpl::GetLocalPosition() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetLocalTransform().GetPosition() : matVector3::Zero;
}

const phyBoundingBox& LightImpl::GetLocalBounds() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetCullingShape() : EmptyBounds();
}

bool LightImpl::IsRenderModeAllowed(int mode) const
{
    // Legacy mode needs both the kind's support and an engine light actually made in Initialize.
    return SupportsRenderMode(mode) && (mode != kLightRenderLegacy || m_supportsLegacy);
}

bool LightImpl::SetRenderMode(int mode)
{
    if (!IsRenderModeAllowed(mode))
        return false;
    // A refused mode returns above and leaves the current one in place.
    m_renderMode = mode;
    return true;
}

int LightImpl::PickDefaultRenderMode() const
{
    const uint32_t tag = GetLightTypeTag();
    const bool offersAll = tag == kDirectionalTag || tag == kHemisphericTag;
    // Tried in order of preference. A directional light takes the first allowed of all, deferred
    // and legacy; a kind other than directional or hemispheric skips the first, so with deferred
    // refused and an engine light present it can end up with legacy.
    for (int mode : {kLightRenderAll, kLightRenderDeferred, kLightRenderLegacy}) {
        if (mode == kLightRenderAll && !offersAll)
            continue;
        if (IsRenderModeAllowed(mode))
            return mode;
    }
    return kLightRenderNone;
}

int64_t LightImpl::GetID() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetID() : 0;
}

void LightImpl::SetID(int64_t id)
{
    if (Light* owner = GetOwner())
        owner->SetID(id);
}

float LightImpl::GetPriority() const
{
    Light* owner = GetOwner();
    return owner ? owner->GetPriority() : 0.0f;
}

void LightImpl::SetPriority(float priority)
{
    if (Light* owner = GetOwner())
        owner->SetPriority(priority);
}

bool LightImpl::GetEnabled() const
{
    Light* owner = GetOwner();
    // A light implementation without an owner counts as disabled.
    return owner && owner->GetEnabled();
}

void LightImpl::SetEnabled(bool enabled)
{
    if (Light* owner = GetOwner())
        owner->SetEnabled(enabled);
}

bool LightImpl::GetIsStatic() const
{
    Light* owner = GetOwner();
    return owner && owner->GetIsStatic();
}

void LightImpl::SetIsStatic(bool isStatic)
{
    if (Light* owner = GetOwner())
        owner->SetIsStatic(isStatic);
}

Light::ShadowInfo LightImpl::GetShadowInfo() const
{
    Light* owner = GetOwner();
    // Returned by value, so changing the result does not change the light; the changed copy has to
    // go back through SetShadowInfo.
    return owner ? owner->GetShadowInfo() : Light::ShadowInfo();
}

void LightImpl::SetShadowInfo(const Light::ShadowInfo& info)
{
    if (Light* owner = GetOwner())
        owner->SetShadowInfo(info);
}

void LightImpl::SetCastsShadows(bool casts)
{
    if (Light* owner = GetOwner())
        owner->SetCastsShadows(casts);
}

void LightImpl::SetShadowQuality(int32_t quality)
{
    if (Light* owner = GetOwner())
        owner->SetShadowQuality(quality);
}

void LightImpl::SetShadowOpacity(float opacity)
{
    if (Light* owner = GetOwner())
        owner->SetShadowOpacity(opacity);
}

void LightImpl::SetShadowSoftness(float softness)
{
    if (Light* owner = GetOwner())
        owner->SetShadowSoftness(softness);
}

} // namespace Morvane
