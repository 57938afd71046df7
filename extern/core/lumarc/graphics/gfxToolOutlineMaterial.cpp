/*
 * Highlights one geometry piece by queuing it a second time under a separate outline effect.
 * Initialize loads that effect and looks up three parameter handles, with -1 standing for an
 * absent one. The getters and setters test the handles first, so without a usable effect they
 * return defaults or do nothing. Submit accepts the piece given to SetPiece, refreshes its bounds
 * and writes their centre into the effect before queuing.
 */
#include "lumarc/graphics/gfxToolOutlineMaterial.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"

#include <algorithm>
#include <cstring>

int gfxToolOutlineMaterial::Initialize()
{
    m_centre = m_thickness = m_color = -1;
    const int result = m_effect.Load(assId(kEffectName));
    if (result < 0)
        return result;
    // The stand-in for a missing file has none of the outline's parameters.
    if (result > 0) {
        m_effect.Release();
        return -1;
    }
    if (effEffectImpl* impl = m_effect.GetImpl()) {
        m_centre = impl->FindParameter("OutlineCenter");
        m_thickness = impl->FindParameter("OutlineThickness");
        m_color = impl->FindParameter("OutlineColor");
    }
    return result;
}

void gfxToolOutlineMaterial::Release() { m_effect.Release(); }

void gfxToolOutlineMaterial::GetColor(float out[4]) const
{
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    effEffectImpl* impl = m_effect.GetImpl();
    // Release leaves the handles as they were, so the instance is tested as well as the handle.
    if (m_color < 0 || !impl)
        return;
    // A colour declared wider than four floats is cut to them.
    impl->GetValue(m_color, std::min<size_t>(size_t(std::max(impl->GetParameterSize(m_color), 0)), 16), out);
}

float gfxToolOutlineMaterial::GetThickness() const
{
    float value = 0.0f;
    effEffectImpl* impl = m_effect.GetImpl();
    if (m_thickness >= 0 && impl)
        impl->GetValue(m_thickness, sizeof value, &value);
    return value;
}

void gfxToolOutlineMaterial::SetColor(const float color[4])
{
    if (m_color < 0 || !m_effect.IsValid())
        return;
    m_effect.MakeUnique();
    // The instance is fetched after MakeUnique, so the write goes to the one held once that call
    // is done.
    effEffectImpl* impl = m_effect.GetImpl();
    // The size is held between 0 and 16 bytes: a 12-byte parameter takes three floats, a 64-byte
    // one takes four.
    impl->SetValue(m_color, std::min<size_t>(size_t(std::max(impl->GetParameterSize(m_color), 0)), 16), color);
}

void gfxToolOutlineMaterial::SetThickness(float thickness)
{
    if (m_thickness < 0 || !m_effect.IsValid())
        return;
    m_effect.MakeUnique();
    m_effect.GetImpl()->SetValue(m_thickness, sizeof thickness, &thickness);
}

int gfxToolOutlineMaterial::Submit(gfxDisplayList* list, gfxGeometryPiece* piece)
{
    if (m_thickness < 0 || m_color < 0 || !piece || piece != m_piece || !list)
        return 0;
    if (piece->BoundsDirty())
        piece->UpdateBounds();
    const matVector3 centre = piece->GetBounds().GetCentre();
    if (m_centre >= 0) {
        const float value[4] = {centre.x, centre.y, centre.z, 1.0f};
        m_effect.MakeUnique();
        m_effect.GetImpl()->SetValue(m_centre, sizeof value, value);
    }
    m_effect.SetTechniqueMode(piece->GetEffect().GetTechniqueMode());
    const int result = list->AddPiece(m_effect, piece, nullptr, nullptr, nullptr, nullptr);
    // Positive results become 0, so a caller needs to test for negative values only.
    return result < 0 ? result : 0;
}
