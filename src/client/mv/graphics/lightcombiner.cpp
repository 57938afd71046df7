/*
 * Sums directional and hemispheric lights into one combined light per kind. AddLight picks the
 * accumulator by the light's kind tag, making it and its combined light on first use, and ForEach
 * writes the sums into the combined lights before handing them out. ForEach leaves the sums as
 * they are, so ResetAll has to run before the next frame's first AddLight, or the colours go on
 * growing. Entries outlive a reset: a kind with no light this frame is still handed out, with its
 * reset values. The map owns the accumulators, while the combined lights are deleted through the
 * master.
 */
#include "client/mv/graphics/lightcombiner.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightmaster.h"
#include "shared/mv/util/contract.h"

#include <cmath>

namespace Morvane {

namespace {

constexpr uint32_t kLIDL = LightKindTag('L', 'I', 'D', 'L');
constexpr uint32_t kLIHS = LightKindTag('L', 'I', 'H', 'S');

// The tag is compared before the cast because static_cast checks nothing at run time. A null
// light, one without an implementation or one of another kind gives null, and Accumulate and Apply
// then do nothing.
LightImplDirectional* Directional(Light* light)
{
    LightImpl* impl = light ? light->GetImpl() : nullptr;
    return impl && impl->GetLightTypeTag() == kLIDL ? static_cast<LightImplDirectional*>(impl) : nullptr;
}

LightImplHemispheric* Hemispheric(Light* light)
{
    LightImpl* impl = light ? light->GetImpl() : nullptr;
    return impl && impl->GetLightTypeTag() == kLIHS ? static_cast<LightImplHemispheric*>(impl) : nullptr;
}

} // namespace

// ---- directional ---------------------------------------------------------------------

void CombinedDirLight::Reset()
{
    m_color = matColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Straight down; it stays part of the sum.
    m_direction = matVector3(0.0f, -1.0f, 0.0f);
    m_castsShadows = false;
    m_isStatic = false;
}

void CombinedDirLight::Accumulate(Light* light)
{
    LightImplDirectional* impl = Directional(light);
    if (!impl)
        return;
    const matColor& c = impl->GetColor();
    m_color.r += c.r;
    m_color.g += c.g;
    m_color.b += c.b;
    // The weight is taken after the colour was added. Two white lights (1, 1, 1) pointing along +x
    // and then +z get the weights 1 and 2, so the sum goes from (0, -1, 0) to (1, -1, 0) to (1,
    // -1, 2). The order of the AddLight calls therefore affects the result.
    const float w = 0.3f * std::fabs(m_color.r) + 0.59f * std::fabs(m_color.g) + 0.11f * std::fabs(m_color.b);
    const matVector3 d = impl->GetDirection();
    m_direction = matVector3(m_direction.x + w * d.x, m_direction.y + w * d.y, m_direction.z + w * d.z);
    m_castsShadows = m_castsShadows || light->GetShadowInfo().m_casts;
    m_isStatic = m_isStatic || light->GetIsStatic();
}

void CombinedDirLight::Apply(Light* combined)
{
    LightImplDirectional* impl = Directional(combined);
    if (!impl)
        return;
    matVector3 d = m_direction;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // The sum can cancel out: one white light pointing straight up adds (0, 1, 0) to the initial
    // (0, -1, 0). A zero, infinite or NaN length would spoil the division, so such a sum falls
    // back to straight down.
    if (length > 0.0f && std::isfinite(length))
        d = matVector3(d.x / length, d.y / length, d.z / length);
    else
        d = matVector3(0.0f, -1.0f, 0.0f);
    impl->SetColor(m_color);
    impl->SetDirection(d);
    combined->SetCastsShadows(m_castsShadows);
    combined->SetIsStatic(m_isStatic);
}

// ---- hemispheric ---------------------------------------------------------------------

void CombinedHemiLight::Reset()
{
    // Alpha starts at 1 and stays there, since Accumulate adds only red, green and blue.
    m_top = matColor(0.0f, 0.0f, 0.0f, 1.0f);
    m_bottom = matColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void CombinedHemiLight::Accumulate(Light* light)
{
    LightImplHemispheric* impl = Hemispheric(light);
    if (!impl)
        return;
    const matColor& top = impl->GetColorTop();
    const matColor& bottom = impl->GetColorBottom();
    m_top.r += top.r;
    m_top.g += top.g;
    m_top.b += top.b;
    m_bottom.r += bottom.r;
    m_bottom.g += bottom.g;
    m_bottom.b += bottom.b;
}

void CombinedHemiLight::Apply(Light* combined)
{
    LightImplHemispheric* impl = Hemispheric(combined);
    if (!impl)
        return;
    impl->SetColorTop(m_top);
    impl->SetColorBottom(m_bottom);
}

// ---- the combiner ----------------------------------------------------------------------

LightCombiner::~LightCombiner()
{
    DestroyAll();
}

bool LightCombiner::IsCombinedKind(uint32_t tag)
{
    return tag == kLIDL || tag == kLIHS;
}

Light* LightCombiner::GetCombinedLight(uint32_t tag) const
{
    auto it = m_CombinedLight.find(tag);
    return it == m_CombinedLight.end() ? nullptr : it->second.first;
}

CombinedLight* LightCombiner::GetAccumulator(uint32_t tag) const
{
    auto it = m_CombinedLight.find(tag);
    return it == m_CombinedLight.end() ? nullptr : it->second.second;
}

bool LightCombiner::IsCombinedLight(const Light* light) const
{
    for (const auto& entry : m_CombinedLight)
        if (entry.second.first == light)
            return true;
    return false;
}

void LightCombiner::AddLight(Light* light)
{
    MV_INVARIANT(light && light->IsInitialized());
    if (!light || !light->IsInitialized())
        return;
    const uint32_t t = light->GetLightTypeTag();
    if (!IsCombinedKind(t) || !m_master)
        return;
    auto it = m_CombinedLight.find(t);
    if (it == m_CombinedLight.end()) {
        Light* combined = m_master->CreateLight(t);
        if (!combined)
            return;
        if (LightImpl* impl = combined->GetImpl())
            if (impl->SupportsRenderMode(kLightRenderLegacy) && impl->SupportsLegacyMode())
                combined->SetRenderMode(kLightRenderLegacy);
        CombinedLight* sums = nullptr;
        if (t == kLIDL)
            sums = new CombinedDirLight;
        else
            sums = new CombinedHemiLight;
        it = m_CombinedLight.emplace(t, std::make_pair(combined, sums)).first;
        MV_INVARIANT(it != m_CombinedLight.end());
    }
    // Combined lights are ordinary lights of the master, so one may be passed in here. Adding it
    // would feed its earlier sums back into the new ones.
    if (light != it->second.first && it->second.second)
        it->second.second->Accumulate(light);
}

void LightCombiner::ResetAll()
{
    for (auto& entry : m_CombinedLight)
        if (entry.second.second)
            entry.second.second->Reset();
}

void LightCombiner::ForEach(Functor& functor)
{
    for (auto& entry : m_CombinedLight) {
        if (entry.second.second)
            entry.second.second->Apply(entry.second.first);
        functor(entry.second.first);
    }
}

void LightCombiner::Forget(Light* light)
{
    for (auto it = m_CombinedLight.begin(); it != m_CombinedLight.end(); ++it) {
        if (it->second.first != light)
            continue;
        // Only the accumulator is deleted, as the master is already destroying the light. The
        // erase invalidates the iterator, so the loop must end here.
        delete it->second.second;
        m_CombinedLight.erase(it);
        return;
    }
}

void LightCombiner::DestroyAll()
{
    // The map is emptied before any light is deleted, so a Forget called by the master during
    // DeleteLight finds no entry. Otherwise it would delete the accumulator and erase the entry
    // under this loop.
    auto entries = std::move(m_CombinedLight);
    m_CombinedLight.clear();
    for (auto& entry : entries) {
        if (m_master && entry.second.first)
            m_master->DeleteLight(entry.second.first);
        delete entry.second.second;
    }
}

} // namespace Morvane
