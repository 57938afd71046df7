/*
 * Runs one sky layer: turns its body and lights by the time of day, keeps the body centred on the
 * camera, and drives its opacity and offset from key lists sorted by time. Update takes the fade
 * factor first, then sets orientation, alpha, colour and position in turn. Colour and alpha share
 * m_materialColor, the last values asked for, and both reach the body's pieces through
 * WriteMaterial. The layer destroys its body but only points to its lights.
 */
#include "client/mv/graphics/skylayer.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/weathermanager.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

// The piece flag set before the layer writes a piece's material.
constexpr uint32_t kMaterialPieceFlag = 2;
constexpr float kTurn = 6.2831855f;

// Into [0, 1): whole days dropped.
float WrapTime(float time)
{
    // 1.25 gives 0.25 and -0.25 gives 0.75. A tiny negative time can round up to exactly 1, which
    // the next line turns into 0 to keep the range half open.
    float t = time - std::floor(time);
    return t >= 1.0f ? 0.0f : t;
}

// Keeps the list in ascending time with no two equal times; a duplicate is refused and leaves the
// existing key as it was.
template <class Key>
bool InsertKey(std::vector<Key>& keys, const Key& key)
{
    auto at = keys.begin();
    for (; at != keys.end(); ++at) {
        if (at->time == key.time)
            return false;
        if (at->time > key.time)
            break;
    }
    keys.insert(at, key);
    return true;
}

// The match is exact, against the stored time: a key added at 1.25 is found under 0.25.
template <class Key>
bool EraseKey(std::vector<Key>& keys, float time)
{
    auto at = std::find_if(keys.begin(), keys.end(), [time](const Key& k) { return k.time == time; });
    if (at == keys.end())
        return false;
    keys.erase(at);
    return true;
}

}  // namespace

SkyLayer::SkyLayer(LightMaster* lightMgr, SceneBody* body, const BaseWeatherManager* weather)
    : m_body(body), m_lightMgr(lightMgr), m_weather(weather)
{
    MV_REQUIRE(m_lightMgr);
    ApplySkyPhase();
}

// The alpha reset writes to the body's pieces, so it has to come before Destroy. Clearing m_lights
// drops the pointers and deletes no light.
SkyLayer::~SkyLayer()
{
    m_lights.clear();
    // The opacity goes back to 1 while the body still exists.
    ClearAlphaKeys();
    if (m_body) {
        m_body->Destroy();
        m_body = nullptr;
    }
    m_offsetKeys.clear();
}

void SkyLayer::ApplySkyPhase()
{
    if (m_body && m_body->GetGfxBody())
        GraphicsUtil::SetBodyPhase(m_body->GetGfxBody(), "Sky", true);
}

bool SkyLayer::SetBody(SceneBody* body)
{
    SceneBody* old = m_body;
    m_body = body;
    // Setting the same body again must not destroy the one just stored.
    if (old && old != body)
        SceneBody::RemoveFromWorldAndDestroy(old, old->GetWorld());
    ApplySkyPhase();
    return true;
}

// Not a plain query: a time outside the window, before it as well as after, ends the fade by
// changing m_fadeType. Inside it, a fraction of 0.25 gives 0.25 for a fade-in and 0.75 for a
// fade-out.
float SkyLayer::GetCurrentFade(float time)
{
    if (m_fadeType != eFadeType_In && m_fadeType != eFadeType_Out)
        return 1.0f;
    const float fraction = FadeWindowFraction(m_fadeStart, m_fadeEnd, std::clamp(time, 0.0f, 1.0f));
    if (fraction >= 0.0f)
        return m_fadeType == eFadeType_In ? fraction : 1.0f - fraction;
    if (m_fadeType == eFadeType_In) {
        m_fadeType = eFadeType_None;
        return 1.0f;
    }
    m_fadeType = eFadeType_Done;
    return 0.0f;
}

void SkyLayer::Fade(float start, float end, bool fadeIn)
{
    start = std::clamp(start, 0.0f, 1.0f);
    end = std::clamp(end, 0.0f, 1.0f);
    // A fade-out, running or finished, takes no further request, and a running fade-in ignores a
    // second one.
    if (m_fadeType == eFadeType_Out || m_fadeType == eFadeType_Done || (m_fadeType == eFadeType_In && fadeIn))
        return;
    // The lights get the window as asked for, before the layer shifts its own copy below.
    for (SkyLight* light : m_lights)
        if (light)
            light->Fade(fadeIn, start, end);
    if (m_fadeType == eFadeType_In && !fadeIn) {
        // A fade-out asked for while fading in starts from the opacity
        // reached so far.
        ReverseFadeWindow(start, end, GetCurrentFade(start));
        m_fadeType = eFadeType_None;
    }
    // Holds because the other states have returned above or, for a reversed fade-in, were just
    // reset.
    MV_REQUIRE(m_fadeType == SkyLayer::eFadeType_None);
    m_fadeStart = start;
    m_fadeEnd = end;
    m_fadeType = fadeIn ? eFadeType_In : eFadeType_Out;
    // An empty window has no fraction to pass through, so the fade goes straight to its final
    // state.
    if (start == end)
        m_fadeType = fadeIn ? eFadeType_None : eFadeType_Done;
}

void SkyLayer::Update(const matVector3& cameraPosition, uint32_t day, float timeOfDay)
{
    const float fade = GetCurrentFade(timeOfDay);

    // The day term keeps slow and fast spins continuous over midnight.
    double x = double(day) * double(m_rotsPerDay);
    // On day 3 at 0.25 turns a day, time 0.5 gives 0.75 + 0.125 = 0.875 of a turn. Dropping whole
    // turns in double, before the cast to float, keeps the angle precise for large day numbers.
    x = (x - std::floor(x)) + double(timeOfDay) * double(m_rotsPerDay);
    x -= std::floor(x);
    const float angle = float(x) * kTurn;
    D3DXQUATERNION spin, orientation;
    const D3DXVECTOR3 axis(m_rotationAxis.x, m_rotationAxis.y, m_rotationAxis.z);
    D3DXQuaternionRotationAxis(&spin, &axis, angle);
    const D3DXQUATERNION base(m_baseOrientation.x, m_baseOrientation.y, m_baseOrientation.z, m_baseOrientation.w);
    // D3DX applies the left factor first: the spin about the layer's axis, then the base
    // orientation.
    D3DXQuaternionMultiply(&orientation, &spin, &base);
    m_orientation = matQuaternion(orientation.x, orientation.y, orientation.z, orientation.w);
    gfxBody* body = m_body ? m_body->GetGfxBody() : nullptr;
    if (body)
        body->SetOrientation(m_orientation);
    for (SkyLight* light : m_lights)
        if (light)
            light->SetOrientation(m_orientation);

    // Keys and fade multiply: halfway through a fade, a quarter of the way from alpha 0.2 to 0.6
    // gives 0.3 * 0.5 = 0.15. Without keys or a running fade the alpha is left alone.
    if (m_alphaKeys.empty()) {
        if (m_fadeType == eFadeType_In || m_fadeType == eFadeType_Out)
            SetAlpha(fade);
    } else if (m_alphaKeys.size() == 1) {
        SetAlpha(m_alphaKeys[0].alpha * fade);
    } else {
        const KeySpan s = FindKeysAround(m_alphaKeys, timeOfDay);
        const float a = m_alphaKeys[s.prev].alpha, b = m_alphaKeys[s.next].alpha;
        SetAlpha((a + (b - a) * s.fraction) * fade);
    }
    UpdateMaterial();
    // With fewer than two keys m_offset keeps what the add, remove and clear methods gave it.
    if (m_offsetKeys.size() >= 2) {
        const KeySpan s = FindKeysAround(m_offsetKeys, timeOfDay);
        const matVector3& a = m_offsetKeys[s.prev].offset;
        const matVector3& b = m_offsetKeys[s.next].offset;
        m_offset = matVector3(a.x + (b.x - a.x) * s.fraction, a.y + (b.y - a.y) * s.fraction,
                              a.z + (b.z - a.z) * s.fraction);
    }
    UpdatePosition(cameraPosition);
}

void SkyLayer::UpdatePosition(const matVector3& cameraPosition)
{
    if (gfxBody* body = m_body ? m_body->GetGfxBody() : nullptr)
        body->SetPosition(cameraPosition + m_offset);
}

bool SkyLayer::AddAlphaKey(float time, float alpha)
{
    // Infinity has no fraction of a day, and a NaN compares false with every key, which would
    // defeat the sorting and the duplicate check.
    if (!std::isfinite(time))
        return false;
    const bool first = m_alphaKeys.empty();
    if (!InsertKey(m_alphaKeys, AlphaKey{WrapTime(time), alpha}))
        return false;
    if (first)
        SetAlpha(alpha);
    return true;
}

bool SkyLayer::RemoveAlphaKey(float time)
{
    if (!EraseKey(m_alphaKeys, time))
        return false;
    // Applied at once because, with no keys left, Update writes alpha only during a fade and the
    // last keyed value would stay.
    if (m_alphaKeys.size() == 1)
        SetAlpha(m_alphaKeys[0].alpha);
    else if (m_alphaKeys.empty())
        SetAlpha(1.0f);
    return true;
}

void SkyLayer::ClearAlphaKeys()
{
    SetAlpha(1.0f);
    m_alphaKeys.clear();
}

bool SkyLayer::AddOffsetKey(float time, float x, float y, float z)
{
    if (!std::isfinite(time))
        return false;
    const bool first = m_offsetKeys.empty();
    if (!InsertKey(m_offsetKeys, OffsetKey{WrapTime(time), matVector3(x, y, z)}))
        return false;
    if (first)
        m_offset = matVector3(x, y, z);
    return true;
}

bool SkyLayer::RemoveOffsetKey(float time)
{
    if (!EraseKey(m_offsetKeys, time))
        return false;
    if (m_offsetKeys.size() == 1)
        m_offset = m_offsetKeys[0].offset;
    else if (m_offsetKeys.empty())
        m_offset = matVector3(0.0f, 0.0f, 0.0f);
    return true;
}

void SkyLayer::ClearOffsetKeys()
{
    m_offset = matVector3(0.0f, 0.0f, 0.0f);
    m_offsetKeys.clear();
}

bool SkyLayer::AddLight(SkyLight* light)
{
    // Removing first keeps a light in the list once, so it is not updated or faded twice.
    RemoveLight(light);
    m_lights.push_back(light);
    return true;
}

bool SkyLayer::RemoveLight(SkyLight* light)
{
    m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), light), m_lights.end());
    return true;
}

bool SkyLayer::SetRotationSpeed(float rotsPerDay)
{
    if (!std::isfinite(rotsPerDay))
        return false;
    m_rotsPerDay = rotsPerDay;
    return true;
}

bool SkyLayer::SetAdjustFlags(bool adjustAnim, bool adjustAnimByRot)
{
    m_adjustAnim = adjustAnim;
    m_adjustAnimByRot = adjustAnimByRot;
    return true;
}

bool SkyLayer::SetRotationAxis(float x, float y, float z)
{
    D3DXVECTOR3 axis(x, y, z), unit;
    D3DXVec3Normalize(&unit, &axis);
    m_rotationAxis = matVector3(unit.x, unit.y, unit.z);
    return true;
}

// Sets the base that Update combines with the spin; until then the body shows it unspun.
void SkyLayer::SetOrientation(const matQuaternion& orientation)
{
    m_baseOrientation = orientation;
    if (gfxBody* body = m_body ? m_body->GetGfxBody() : nullptr)
        body->SetOrientation(orientation);
}

void SkyLayer::SetColor(const matColor& color)
{
    m_color = color;
    UpdateMaterial();
}

void SkyLayer::SetUseFogColor(bool use)
{
    m_useFogColor = use;
    UpdateMaterial();
}

void SkyLayer::UpdateMaterial()
{
    // Colours are doubled, so 0.5 is neutral: 0.5 with a fog component of 0.25 gives 1.0 * 0.5 =
    // 0.5. Alpha is carried over, since SetAlpha governs it.
    matColor c(2.0f * m_color.r, 2.0f * m_color.g, 2.0f * m_color.b, m_materialColor.a);
    if (m_useFogColor && m_weather && m_weather->IsFogEnabled()) {
        const matColor fog = m_weather->GetFogColor();
        c.r *= 2.0f * fog.r;
        c.g *= 2.0f * fog.g;
        c.b *= 2.0f * fog.b;
    }
    // A write gives each piece its own effect instance: only on a change.
    if (c == m_materialColor)
        return;
    m_materialColor = c;
    WriteMaterial(c, false);
}

void SkyLayer::SetAlpha(float alpha)
{
    if (alpha == m_materialColor.a)
        return;
    m_materialColor.a = alpha;
    WriteMaterial(m_materialColor, true);
}

// With keepColour each piece keeps its own diffuse colour and takes only the new alpha; otherwise
// the whole colour is replaced. Pieces without an effect or a MatDiffuse parameter are passed
// over.
void SkyLayer::WriteMaterial(const matColor& colour, bool keepColour)
{
    gfxBody* body = m_body ? m_body->GetGfxBody() : nullptr;
    if (!body)
        return;
    const float emissive[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (gfxGeometryPiece* piece : body->GetPieces()) {
        if (!piece)
            continue;
        piece->SetFlags(kMaterialPieceFlag);
        effEffect& effect = piece->GetEffect();
        effEffectImpl* impl = effect.GetImpl();
        if (!impl)
            continue;
        const int diffuse = impl->FindParameter("MatDiffuse");
        if (diffuse < 0)
            continue;
        if (keepColour) {
            float read[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            // A failed read may leave the array partly filled, so it is put back to opaque black.
            if (impl->GetVector(diffuse, read) < 0) {
                read[0] = read[1] = read[2] = 0.0f;
                read[3] = 1.0f;
            }
            // Skips the write, and the effect instance it would cost, when the piece already has
            // this alpha.
            if (read[3] == colour.a)
                continue;
            const float value[4] = {read[0], read[1], read[2], colour.a};
            effect.SetVector("MatDiffuse", value);
            effect.SetVector("MatEmissive", emissive);
        } else if (impl->FindParameter("MatEmissive") >= 0) {
            const float value[4] = {colour.r, colour.g, colour.b, colour.a};
            effect.SetVector("MatDiffuse", value);
            effect.SetVector("MatEmissive", emissive);
        }
    }
}

}  // namespace Morvane
