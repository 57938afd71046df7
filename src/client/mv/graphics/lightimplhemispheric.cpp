/*
 * Drives an ambient light made of a top and a bottom colour. Both public setters go through one
 * private SetColor, which stores a changed colour, hands it to the engine light of the legacy path
 * and marks the effect parameters stale. SubmitGeometry sends stale colours and draws the volume,
 * for deferred-lighting views only. The property set reaches the light through a checked cast and
 * reads opaque black without one.
 */
#include "client/mv/graphics/lightimplhemispheric.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {

constexpr int kDeferredLightingMode = 5;

} // namespace

LightImplHemispheric::LightImplHemispheric() : LightImpl(true)
{
    const int res = LoadLightEffect(m_effect, "MVHemiLight.fx");
    MV_ENSURE(res == ER_Success);
}

LightImplHemispheric::~LightImplHemispheric()
{
    m_effect.Release();
    if (m_createdLegacy)
        m_createdLegacy->Release();
}

gfxLightImpl* LightImplHemispheric::CreateLegacyLightImpl()
{
    // Gives back the reference from an earlier creation before the member is overwritten;
    // otherwise that reference could no longer be released.
    if (m_createdLegacy)
        m_createdLegacy->Release();
    m_createdLegacy = CreateEngineLight("Hemispheric");
    return m_createdLegacy;
}

void LightImplHemispheric::SetColor(matColor& stored, const matColor& color, const char* legacyName)
{
    const matColor c = FiniteColor(color);
    // Compares the filtered colour, the value that would be stored, and compares it exactly. With
    // (0, 0, 0, 1) stored, the same colour returns here, while a change of alpha alone to 0.5 goes
    // on to both render paths.
    if (c.r == stored.r && c.g == stored.g && c.b == stored.b && c.a == stored.a)
        return;
    stored = c;
    SetEngineLightValue(GetLegacyLightImpl(), legacyName, stored);
    m_parametersDirty = true;
}

void LightImplHemispheric::SetColorTop(const matColor& color)
{
    // The engine light calls this value "ColorTop", but the effect parameter written in
    // SubmitGeometry is "TopColor"; the bottom colour differs in the same way.
    SetColor(m_colorTop, color, "ColorTop");
}

void LightImplHemispheric::SetColorBottom(const matColor& color)
{
    SetColor(m_colorBottom, color, "ColorBottom");
}

int LightImplHemispheric::SubmitGeometry(gfxDisplayList& list)
{
    const gfxView* view = list.GetView();
    if (!view || view->GetRenderMode() != kDeferredLightingMode)
        return 0;
    // The flag starts out true, so the first deferred submit sends the default colours even if no
    // setter ran.
    if (m_parametersDirty) {
        SendColor(m_effect, "TopColor", m_colorTop);
        SendColor(m_effect, "BottomColor", m_colorBottom);
        m_parametersDirty = false;
    }
    GetLightVolume().Submit(list, m_effect);
    return 0;
}

// ---- the property set ---------------------------------------------------------------------

namespace {

// A null pointer and a light of another kind both give null, so callers need one test.
LightImplHemispheric* Hemispheric(LightImpl* impl)
{
    return dynamic_cast<LightImplHemispheric*>(impl);
}

} // namespace

matColor LightImplPropsHemispheric::GetColorTop() const
{
    LightImplHemispheric* impl = Hemispheric(GetBoundImpl());
    return impl ? impl->GetColorTop() : matColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsHemispheric::SetColorTop(const matColor& color)
{
    if (LightImplHemispheric* impl = Hemispheric(GetBoundImpl()))
        impl->SetColorTop(color);
}

matColor LightImplPropsHemispheric::GetColorBottom() const
{
    LightImplHemispheric* impl = Hemispheric(GetBoundImpl());
    return impl ? impl->GetColorBottom() : matColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsHemispheric::SetColorBottom(const matColor& color)
{
    if (LightImplHemispheric* impl = Hemispheric(GetBoundImpl()))
        impl->SetColorBottom(color);
}

} // namespace Morvane
