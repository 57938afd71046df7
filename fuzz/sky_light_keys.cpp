// Arbitrary bytes as a sky light's key frames (any time, intensity, colour,
// opacity and type) given through AddColorKeyFrames, then UpdateLight at
// arbitrary times with fades between: every colour the light holds is
// finite and no farther from black than the farthest key of its list (or
// the light's own colour before the keys), a light left on shows a colour
// at least as bright as the switch-off level, the shadow opacity is finite
// and the fade lies in [0, 1].
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylight.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

// The broken invariant's line, then abort.
#define Check(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "sky_light_keys:%d: %s\n", __LINE__, #condition); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Has(size_t n) const { return m_size - m_at >= n; }
    uint8_t Byte() { return Has(1) ? m_data[m_at++] : 0; }
    float Float()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The lights keep every channel within this (no number as 0).
constexpr float kLimit = 1000000.0f;
constexpr size_t kMostKeys = 64;
constexpr size_t kMostUpdates = 256;

float Brightness(const matColor& c)
{
    return 0.3f * std::fabs(c.r) + 0.59f * std::fabs(c.g) + 0.11f * std::fabs(c.b);
}

float Farthest(const matColor& c)
{
    return std::max({std::fabs(c.r), std::fabs(c.g), std::fabs(c.b)});
}

// The largest channel a key can give, as the light would hold it.
float KeyBound(const Morvane::LightKeyFrame& key)
{
    const matColorInt packed = key.GetDiffuse();
    const int most = std::max({int(packed.GetRed()), int(packed.GetGreen()), int(packed.GetBlue())});
    const float i = key.GetDIntensity();
    if (!std::isfinite(i))
        return kLimit;
    return std::min(float(most) / 255.0f * std::fabs(i), kLimit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    static const bool initialised = (proClassRegistry::Initialize(), true);
    (void)initialised;

    Reader in(data, size);
    const uint8_t flags = in.Byte();
    const bool hemispheric = flags & 1;
    const size_t keyCount = std::min<size_t>(in.Byte(), kMostKeys);
    std::list<Morvane::LightKeyFrame> keys;
    for (size_t k = 0; k < keyCount && in.Has(16); ++k) {
        Morvane::LightKeyFrame key;
        key.SetTime(in.Float());
        key.SetDIntensity(in.Float());
        key.SetShadowOpacity(in.Float());
        const uint8_t r = in.Byte(), g = in.Byte(), b = in.Byte();
        key.SetDiffuse(matColorInt(r, g, b, 255));
        key.SetType(int8_t(in.Byte()));
        keys.push_back(key);
    }

    gfxLightImplFactory kinds;
    kinds.RegisterEngineKinds(true, true);
    gfxLightManagerFactory managers;
    managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
    auto* master = static_cast<Morvane::LightMaster*>(managers.CreateLightManager());
    if (!master)
        std::abort();
    const uint32_t kind =
        hemispheric ? Morvane::LightKindTag('L', 'I', 'H', 'S') : Morvane::LightKindTag('L', 'I', 'D', 'L');
    Morvane::Light* light = master->CreateLight(kind);
    Check(light != nullptr);
    {
        Morvane::SkyLight sky(light, false, (flags & 2) != 0, hemispheric);
        Morvane::LightProperties binder(light);
        Check(binder.IsBound());
        const char* primaryName = hemispheric ? "ColorTop" : "Color";
        const char* secondaryName = hemispheric ? "ColorBottom" : "BackColor";
        matColor primary, secondary;
        binder.GetProperty(primaryName, primary);
        binder.GetProperty(secondaryName, secondary);
        float primaryBound = Farthest(primary), secondaryBound = Farthest(secondary);
        for (const Morvane::LightKeyFrame& key : keys) {
            float& bound = key.GetType() == 1 || key.GetType() == 3 ? primaryBound : secondaryBound;
            bound = std::max(bound, KeyBound(key));
        }
        sky.AddColorKeyFrames(keys);

        for (size_t u = 0; u < kMostUpdates && in.Has(5); ++u) {
            const float t = in.Float();
            const uint8_t op = in.Byte();
            // The weather asks for fades of times of the day.
            const float start = float(op >> 2) / 64.0f;
            if ((op & 3) == 1)
                sky.Fade(true, start, std::fmod(start + 0.125f, 1.0f));
            else if ((op & 3) == 2)
                sky.Fade(false, start, std::fmod(start + 0.25f, 1.0f));
            sky.UpdateLight(t);
            binder.GetProperty(primaryName, primary);
            binder.GetProperty(secondaryName, secondary);
            for (const matColor* c : {&primary, &secondary}) {
                const float bound = (c == &primary ? primaryBound : secondaryBound) * 1.00001f + 1e-6f;
                for (float channel : {c->r, c->g, c->b}) {
                    Check(std::isfinite(channel));
                    Check(std::fabs(channel) <= bound);
                }
            }
            // The level itself within rounding: the sky light weighs the
            // channels in its own compile.
            const float on = Morvane::SkyLight::kOffBrightness - 1e-6f;
            if (light->GetEnabled())
                Check(Brightness(primary) >= on || Brightness(secondary) >= on);
            if (!hemispheric)
                Check(std::isfinite(sky.GetShadowOpacity()));
            const float fade = sky.GetCurrentFade(t);
            Check(fade >= 0.0f && fade <= 1.0f);
        }
        Check(sky.ReleaseLight() == light);
    }
    master->DestroyLight(light);
    managers.DestroyLightManager(master);
    return 0;
}
