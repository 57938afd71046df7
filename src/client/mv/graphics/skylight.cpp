/*
 * Blends colour and shadow-opacity keys by time of day and writes the result to one light through
 * its bound properties. Keys are stored sorted by wrapped time, so UpdateLight can blend the two
 * neighbours of the current time, scale the colours by the fade, and write them or switch the
 * light off. The direction sent is a fixed base direction turned by the latest orientation. Asking
 * for the current fade can also end it, so reading it changes state. ReleaseLight has to come
 * before destruction, and after it the property setters no longer reach the light.
 */
#include "client/mv/graphics/skylight.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "client/mv/graphics/skydata.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

// How far a length may stray from 1 after normalising before a default replaces the value.
constexpr float kUnitTolerance = 1e-6f;

// A key's time of the day: wrapped into [0, 1), so that no two keys lie a
// whole day or more apart (their interpolation would divide by zero).
float DayTime(float t)
{
    // NaN would survive the wrapping below and break the sorted order of the keys.
    if (!std::isfinite(t))
        return 0.0f;
    // Floor rounds down for negatives too: 1.25 gives 0.25 and -0.25 gives 0.75.
    const float wrapped = t - std::floor(t);
    // A tiny negative such as -1e-9 rounds up to exactly 1 in float, which lies outside the range.
    return wrapped >= 1.0f ? 0.0f : wrapped;
}

// Absolute values let a negative colour count as strongly as a positive one. The weights add up to
// 1, so a grey of 0.5 has brightness 0.5.
float Brightness(const matColor& c)
{
    return 0.3f * std::fabs(c.r) + 0.59f * std::fabs(c.g) + 0.11f * std::fabs(c.b);
}

matVector3 Cross(const matVector3& a, const matVector3& b)
{
    return matVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Computes v + w*t + u x t with t = 2(u x v), which is a pure rotation only for a unit quaternion.
// A quarter turn about y, (0, 0.7071, 0, 0.7071), takes (1, 0, 0) to (0, 0, -1).
matVector3 Rotate(const matQuaternion& q, const matVector3& v)
{
    const matVector3 u(q.x, q.y, q.z);
    const matVector3 c = Cross(u, v);
    const matVector3 t(2.0f * c.x, 2.0f * c.y, 2.0f * c.z);
    const matVector3 ut = Cross(u, t);
    return matVector3(v.x + q.w * t.x + ut.x, v.y + q.w * t.y + ut.y, v.z + q.w * t.z + ut.z);
}

// The share of the way from p to n at t, each interval wrapping past 1.
float Between(float pTime, float nTime, float t)
{
    // From a key at 0.9 to one at 0.1, time 0.05 counts as 1.05: 0.15 of a span of 0.2, so 0.75. A
    // lone key is its own neighbour and gets a span of a whole day.
    const float from = (t >= pTime ? t : t + 1.0f) - pTime;
    const float span = (nTime > pTime ? nTime : nTime + 1.0f) - pTime;
    return span > 0.0f ? from / span : 0.0f;
}

} // namespace

SkyLight::SkyLight(Light* light, bool flare, bool castsShadows, bool hemispheric)
    : m_light(light), m_lightProps(light), m_flare(flare), m_hemispheric(hemispheric), m_castsShadows(castsShadows)
{
    MV_REQUIRE(m_light);
    MV_ENSURE(m_lightProps.IsBound());
    // A hemispheric light has no direction and gets none of the shadow settings below.
    if (m_hemispheric || !m_lightProps.IsBound())
        return;
    m_lightProps.SetProperty("Direction", m_baseDirection);
    m_lightProps.SetProperty("IsStatic", false);
    // The depth over which the sun's shadow fades in behind a caster: a
    // metre left a person's legs (within a metre of the ground along the
    // light) casting next to nothing, the shadow a block of the shoulders.
    m_lightProps.SetProperty("ShadowSoftness", kSunShadowSoftness);
    m_lightProps.SetProperty("ShadowQuality", 3);
    m_lightProps.SetProperty("CastsShadows", m_castsShadows);
}

SkyLight::~SkyLight()
{
    // The light must have been handed back through ReleaseLight by now; it is not destroyed here.
    MV_INVARIANT(m_light == nullptr);
    m_primary.clear();
    m_secondary.clear();
    m_directions.clear();
    m_opacity.clear();
    m_lightProps.Unbind();
}

// Clearing the pointer and the binding together keeps later setters away from a light the caller
// may have destroyed. A second call returns null.
Light* SkyLight::ReleaseLight()
{
    Light* light = m_light;
    m_light = nullptr;
    m_lightProps.Unbind();
    return light;
}

void SkyLight::Configure(const LightData& data)
{
    if (!data.GetHemi())
        SetBaseDirection(data.GetOrientation());
    m_flare = data.GetFlare();
    SetCastsShadows(data.GetCastsShadows());
    SetRenderMode(int(data.GetRenderMode()));
    // This value lasts only while there are no opacity keys; with them, UpdateLight writes its
    // own.
    if (m_lightProps.IsBound())
        SetShadowOpacity(data.GetShadowOpacity());
    AddColorKeyFrames(data.GetKeyFrames());
}

// Replaces the whole key set rather than adding to it.
void SkyLight::AddColorKeyFrames(const std::list<LightKeyFrame>& keys)
{
    m_primary.clear();
    m_secondary.clear();
    m_directions.clear();
    m_opacity.clear();
    for (const LightKeyFrame& key : keys)
        AddColorKeyFrame(key);
}

// Keys of equal time keep their order of arrival. Evaluate then blends towards the first of them
// before that time and away from the last of them after it, which makes a sharp step.
template <class Key>
void SkyLight::Insert(std::vector<Key>& keys, const Key& key)
{
    const auto at =
        std::upper_bound(keys.begin(), keys.end(), key.time, [](float t, const Key& k) { return t < k.time; });
    keys.insert(at, key);
}

bool SkyLight::AddColorKeyFrame(const LightKeyFrame& key)
{
    const matColorInt packed = key.GetDiffuse();
    const float i = key.GetDIntensity();
    // Sky files may carry any intensity: kept within the lights' own limits
    // (no number as 0), so that blending two keys never overflows.
    const matColor colour = FiniteColor(matColor(packed.GetRed() / 255.0f * i, packed.GetGreen() / 255.0f * i,
                                                 packed.GetBlue() / 255.0f * i, 1.0f));
    const float time = DayTime(key.GetTime());
    const int type = key.GetType();
    // Types 1 and 3 feed the primary colour, and 3 brings a shadow opacity as well; any other type
    // feeds the secondary colour.
    if (type == 1 || type == 3) {
        Insert(m_primary, ColorKey{time, colour});
        if (type == 3)
            Insert(m_opacity, OpacityKey{time, FiniteValue(key.GetShadowOpacity())});
    } else {
        Insert(m_secondary, ColorKey{time, colour});
    }
    // A lone key means one colour all day, so it is written at once, without the fade, rather than
    // at the next UpdateLight.
    if (m_primary.size() == 1)
        SetSingleColour(true);
    if (m_secondary.size() == 1)
        SetSingleColour(false);
    return true;
}

void SkyLight::SetSingleColour(bool primary)
{
    const std::vector<ColorKey>& keys = primary ? m_primary : m_secondary;
    if (keys.size() != 1 || !m_lightProps.IsBound())
        return;
    const char* name = m_hemispheric ? (primary ? "ColorTop" : "ColorBottom") : (primary ? "Color" : "BackColor");
    m_lightProps.SetProperty(name, keys.front().color);
}

void SkyLight::RemoveColorKeys(bool primary, float time)
{
    std::vector<ColorKey>& keys = primary ? m_primary : m_secondary;
    time = DayTime(time); // as the keys were stored
    // Exact comparison works because both times went through DayTime: 1.25 removes a key stored at
    // 0.25. Keys sharing the time all go.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [time](const ColorKey& k) { return k.time == time; }),
               keys.end());
    if (keys.size() == 1 && (primary || m_hemispheric))
        SetSingleColour(primary);
}

// Writes the vector as given, without normalising it. The next SetOrientation or SetBaseDirection
// replaces it.
bool SkyLight::SetDirection(const matVector3& direction)
{
    if (m_hemispheric || !m_lightProps.IsBound())
        return false;
    m_lightProps.SetProperty("Direction", direction);
    m_currentDirection = direction;
    return true;
}

bool SkyLight::GetDirection(matVector3& out) const
{
    if (m_hemispheric || !m_lightProps.IsBound())
        return false;
    out = m_currentDirection;
    return true;
}

void SkyLight::SetBaseDirection(const matVector3& direction)
{
    matVector3 d = direction;
    const float length = d.Magnitude();
    if (length > 0.0f && std::isfinite(length))
        d = matVector3(d.x / length, d.y / length, d.z / length);
    // The negated test also catches NaN, which fails every comparison. (0, -3, 4) becomes (0,
    // -0.6, 0.8) and passes; a zero vector ends up as (0, -1, 0).
    if (!(std::fabs(d.Magnitude() - 1.0f) <= kUnitTolerance))
        d = matVector3(0.0f, -1.0f, 0.0f);
    m_baseDirection = d;
    // Applies the stored orientation to the new base, so the two setters may be called in either
    // order.
    SetOrientation(m_orientation);
}

// Turns the base direction, not the current one, so repeated calls replace each other instead of
// adding up. Rotate needs the unit length made sure of here.
void SkyLight::SetOrientation(const matQuaternion& orientation)
{
    matQuaternion q = orientation;
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (length > 0.0f && std::isfinite(length))
        q = matQuaternion(q.x / length, q.y / length, q.z / length, q.w / length);
    const float again = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero or non-finite quaternion becomes the identity.
    if (!(std::fabs(again - 1.0f) <= kUnitTolerance))
        q = matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
    m_orientation = q;
    SetDirection(Rotate(q, m_baseDirection));
}

void SkyLight::SetCastsShadows(bool casts)
{
    m_castsShadows = casts;
    if (m_lightProps.IsBound())
        m_lightProps.SetProperty("CastsShadows", casts);
}

// Reads back what the light holds, including the fade UpdateLight multiplied in; black when
// unbound.
matColor SkyLight::GetColor() const
{
    matColor c(0.0f, 0.0f, 0.0f, 1.0f);
    if (m_lightProps.IsBound())
        m_lightProps.GetProperty(m_hemispheric ? "ColorTop" : "Color", c);
    return c;
}

void SkyLight::SetShadowOpacity(float opacity)
{
    if (m_lightProps.IsBound())
        m_lightProps.SetProperty("ShadowOpacity", opacity);
}

float SkyLight::GetShadowOpacity() const
{
    float v = 0.0f;
    if (m_lightProps.IsBound())
        m_lightProps.GetProperty("ShadowOpacity", v);
    return v;
}

void SkyLight::SetRenderMode(int mode)
{
    if (m_lightProps.IsBound())
        m_lightProps.SetProperty("RenderMode", mode);
}

int SkyLight::GetRenderMode() const
{
    int mode = 0;
    if (m_lightProps.IsBound())
        m_lightProps.GetProperty("RenderMode", mode);
    return mode;
}

matColor SkyLight::Evaluate(const std::vector<ColorKey>& keys, float t)
{
    if (keys.empty())
        return matColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Finds the first key later than t; the one before it starts the interval, and both ends wrap.
    // With keys at 0.25 and 0.75, time 0.9 blends from the second to the first with u = 0.15 / 0.5
    // = 0.3. A time exactly on a key gives that key's value.
    size_t n = 0;
    while (n < keys.size() && !(keys[n].time > t))
        ++n;
    if (n == keys.size())
        n = 0;
    const size_t p = n == 0 ? keys.size() - 1 : n - 1;
    const float u = Between(keys[p].time, keys[n].time, t);
    const matColor& a = keys[p].color;
    const matColor& b = keys[n].color;
    return matColor(a.r * (1.0f - u) + b.r * u, a.g * (1.0f - u) + b.g * u, a.b * (1.0f - u) + b.b * u,
                    a.a * (1.0f - u) + b.a * u);
}

float SkyLight::Evaluate(const std::vector<OpacityKey>& keys, float t)
{
    if (keys.empty())
        return 0.0f;
    size_t n = 0;
    while (n < keys.size() && !(keys[n].time > t))
        ++n;
    if (n == keys.size())
        n = 0;
    const size_t p = n == 0 ? keys.size() - 1 : n - 1;
    const float u = Between(keys[p].time, keys[n].time, t);
    return keys[p].opacity * (1.0f - u) + keys[n].opacity * u;
}

// Moves the fade state on as well as reading it. A finished fade-out stays at 0 for good.
float SkyLight::GetCurrentFade(float t)
{
    if (m_fadeType == eFadeType_None)
        return 1.0f;
    if (m_fadeType == eFadeType_Finished)
        return 0.0f;
    const float u = FadeWindowFraction(m_fadeStart, m_fadeEnd, std::clamp(t, 0.0f, 1.0f));
    if (u >= 0.0f)
        return m_fadeType == eFadeType_In ? u : 1.0f - u;
    // Outside the window the fade is over: a fade-in returns to the unfaded state, a fade-out
    // finishes.
    if (m_fadeType == eFadeType_In) {
        m_fadeType = eFadeType_None;
        return 1.0f;
    }
    m_fadeType = eFadeType_Finished;
    return 0.0f;
}

void SkyLight::Fade(bool fadeIn, float start, float end)
{
    start = std::clamp(start, 0.0f, 1.0f);
    end = std::clamp(end, 0.0f, 1.0f);
    if (m_fadeType == eFadeType_Finished)
        return;
    if (m_fadeType == eFadeType_In && fadeIn)
        return;
    // A fade-out under way keeps its window and cannot be turned back; only an empty window has an
    // effect, ending it at once.
    if (m_fadeType == eFadeType_Out) {
        if (start == end)
            m_fadeType = eFadeType_Finished;
        return;
    }
    if (m_fadeType == eFadeType_In && !fadeIn) {
        // Out from the brightness the fade-in reached.
        ReverseFadeWindow(start, end, GetCurrentFade(start));
        // GetCurrentFade may already have ended the fade-in; resetting here covers both cases
        // before the check below.
        m_fadeType = eFadeType_None;
    }
    MV_REQUIRE(m_fadeType == SkyLight::eFadeType_None);
    m_fadeStart = start;
    m_fadeEnd = end;
    m_fadeType = fadeIn ? eFadeType_In : eFadeType_Out;
    // An empty window has no time inside it, so the end state is taken directly.
    if (start == end)
        m_fadeType = fadeIn ? eFadeType_None : eFadeType_Finished;
}

void SkyLight::UpdateLight(float t)
{
    if (!m_lightProps.IsBound() || !m_light)
        return;
    // The fade takes the raw time: 1.0 is still the end of the day there, while DayTime turns it
    // into 0 for the keys.
    const float fade = GetCurrentFade(t);
    // The keys are blended at the time of the day: a time outside [0, 1)
    // would carry the blend past its two keys.
    const float day = DayTime(t);
    matColor primary = Evaluate(m_primary, day);
    matColor secondary = Evaluate(m_secondary, day);
    for (matColor* c : {&primary, &secondary}) {
        c->r *= fade;
        c->g *= fade;
        c->b *= fade;
    }
    // Both colours must be dim: a grey of 0.1 at fade 0.1 has brightness 0.01 and counts as off.
    // The properties then keep their last values.
    if (Brightness(primary) < kOffBrightness && Brightness(secondary) < kOffBrightness) {
        m_light->SetEnabled(false);
        return;
    }
    m_light->SetEnabled(true);
    if (m_hemispheric) {
        m_lightProps.SetProperty("ColorTop", primary);
        m_lightProps.SetProperty("ColorBottom", secondary);
        return;
    }
    m_lightProps.SetProperty("Color", primary);
    m_lightProps.SetProperty("BackColor", secondary);
    // Without opacity keys, the value from SetShadowOpacity stays in force.
    if (!m_opacity.empty())
        m_lightProps.SetProperty("ShadowOpacity", Evaluate(m_opacity, day));
}

} // namespace Morvane
