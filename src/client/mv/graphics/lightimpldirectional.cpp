/*
 * Drives a scene-wide light from two colours and the +Z axis of an orientation. Setters and owner
 * updates store the new state and raise m_parametersDirty; the next submit for a deferred-lighting
 * view copies that state into the effect and draws the light's volume with it. The engine light of
 * the legacy path gets colour and direction as soon as they change. The property set at the end
 * forwards to the bound implementation and answers with defaults when there is none of this kind.
 */
#include "client/mv/graphics/lightimpldirectional.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "shared/mv/util/contract.h"

#include <cstring>

namespace Morvane {

namespace {

constexpr int kDeferredLightingMode = 5;

} // namespace

LightImplDirectional::LightImplDirectional() : LightImpl(true)
{
    // Indices are looked up only in a valid effect. After a failed load they stay at -1, which
    // SubmitGeometry reads as "do not write this parameter".
    const int res = LoadLightEffect(m_effect, "MVDirLight.fx");
    if (m_effect.IsValid()) {
        m_colorIndex = m_effect.GetParameterIndex("LightColor");
        m_backColorIndex = m_effect.GetParameterIndex("LightBackColor");
        m_directionIndex = m_effect.GetParameterIndex("LightDirection");
        m_softnessIndex = m_effect.GetParameterIndex("g_ShadowSoftness");
    }
    MV_ENSURE(res == ER_Success);
}

LightImplDirectional::~LightImplDirectional()
{
    m_effect.Release();
    if (m_createdLegacy)
        m_createdLegacy->Release();
}

gfxLightImpl* LightImplDirectional::CreateLegacyLightImpl()
{
    // A repeated call drops the reference kept from the previous creation first, so
    // m_createdLegacy stands for one reference at a time, the one the destructor gives back.
    if (m_createdLegacy)
        m_createdLegacy->Release();
    m_createdLegacy = CreateEngineLight("Directional");
    return m_createdLegacy;
}

void LightImplDirectional::SetColor(const matColor& color)
{
    m_color = FiniteColor(color);
    SetEngineLightValue(GetLegacyLightImpl(), "Color", m_color);
    m_parametersDirty = true;
}

void LightImplDirectional::SetBackColor(const matColor& color)
{
    // The back colour goes to the effect alone; unlike SetColor, nothing is passed to the engine
    // light.
    m_backColor = FiniteColor(color);
    m_parametersDirty = true;
}

matVector3 LightImplDirectional::GetDirection() const
{
    return RotatedZ(GetLocalQuaternion());
}

matVector3 LightImplDirectional::GetWorldDirection() const
{
    // Reads the owner's world transform, not the local orientation that GetDirection uses, so a
    // turned owner turns the light. The owner must be bound by then.
    return RotatedZ(GetOwner()->GetWorldTransform().GetOrientation());
}

void LightImplDirectional::SetDirection(const matVector3& requested)
{
    const matVector3 direction = FiniteVector(requested);
    LockWorldState();
    // The up vector must not be parallel to the direction, or the two span no basis. Straight up
    // (0, 1, 0) therefore takes +X as up, while a direction such as (0, 0, 1) keeps +Y.
    const matVector3 up = direction == matVector3(0.0f, 1.0f, 0.0f) ? matVector3(1.0f, 0.0f, 0.0f) : matVector3(0.0f, 1.0f, 0.0f);
    matMatrix4x4 orientation;
    matBuildOrientationMatrix(direction, up, orientation);
    D3DXMATRIX m;
    std::memcpy(&m, &orientation, sizeof m);
    D3DXQUATERNION q;
    D3DXQuaternionRotationMatrix(&q, &m);
    SetLocalQuaternion(UsableOrientation(matQuaternion(q.x, q.y, q.z, q.w)));
    // Reads the stored orientation back. For unit vectors a dot product above 0.99 means an error
    // under about 8 degrees; a half-length input would reach only about 0.5, hence the need for a
    // unit direction.
    MV_ENSURE(direction.DotProduct(GetDirection()) > 0.99f);
    UnlockWorldState();
}

void LightImplDirectional::OnUpdateWorldState(const Light::UpdateFlags&)
{
    SetEngineLightValue(GetLegacyLightImpl(), "Direction", GetWorldDirection());
    // The flags are ignored: any owner update resends the direction. SetDirection relies on this,
    // as it does not raise the dirty flag itself.
    m_parametersDirty = true;
}

int LightImplDirectional::OnShadowInfoChanged(const Light::ShadowInfo& now, const Light::ShadowInfo& old)
{
    if (now.m_softness != old.m_softness)
        m_parametersDirty = true;
    return 0;
}

int LightImplDirectional::SubmitGeometry(gfxDisplayList& list)
{
    const gfxView* view = list.GetView();
    // Leaving early keeps m_parametersDirty set, so changes wait for the next deferred-lighting
    // view.
    if (!view || view->GetRenderMode() != kDeferredLightingMode)
        return 0;
    if (m_parametersDirty) {
        // MakeUnique has to come before the writes, so that this light's values land in its own
        // instance of the effect.
        if (m_colorIndex >= 0 || m_backColorIndex >= 0 || m_directionIndex >= 0 || m_softnessIndex >= 0)
            m_effect.MakeUnique();
        const float color[4] = {m_color.r, m_color.g, m_color.b, m_color.a};
        const float back[4] = {m_backColor.r, m_backColor.g, m_backColor.b, m_backColor.a};
        const matVector3 d = GetWorldDirection();
        const float direction[3] = {d.x, d.y, d.z};
        const float softness = GetShadowSoftness();
        if (m_colorIndex >= 0)
            m_effect.SetVector(m_colorIndex, color);
        if (m_backColorIndex >= 0)
            m_effect.SetVector(m_backColorIndex, back);
        if (m_directionIndex >= 0)
            m_effect.SetParameterValue(m_directionIndex, direction);
        if (m_softnessIndex >= 0)
            m_effect.SetParameterValue(m_softnessIndex, &softness);
        m_parametersDirty = false;
    }
    GetLightVolume().Submit(list, m_effect);
    return 0;
}

// ---- the property set ---------------------------------------------------------------------

LightImplDirectional* LightImplPropsDirectional::GetImpl() const
{
    LightImpl* impl = GetBoundImpl();
    return dynamic_cast<LightImplDirectional*>(impl);
}

matVector3 LightImplPropsDirectional::GetDirection() const
{
    LightImplDirectional* impl = GetImpl();
    // The fallback +Z is the direction an unrotated light has.
    return impl ? impl->GetDirection() : matVector3(0.0f, 0.0f, 1.0f);
}

void LightImplPropsDirectional::SetDirection(const matVector3& direction)
{
    if (LightImplDirectional* impl = GetImpl())
        impl->SetDirection(direction);
}

matColor LightImplPropsDirectional::GetColor() const
{
    LightImplDirectional* impl = GetImpl();
    return impl ? impl->GetColor() : matColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void LightImplPropsDirectional::SetColor(const matColor& color)
{
    if (LightImplDirectional* impl = GetImpl())
        impl->SetColor(color);
}

matColor LightImplPropsDirectional::GetBackColor() const
{
    LightImplDirectional* impl = GetImpl();
    return impl ? impl->GetBackColor() : matColor(1.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsDirectional::SetBackColor(const matColor& color)
{
    if (LightImplDirectional* impl = GetImpl())
        impl->SetBackColor(color);
}

} // namespace Morvane
