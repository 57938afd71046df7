// The sky light: colour keys evaluated across midnight, fades in and out
// (a fade-in reversed from the brightness it reached), the light switched
// off when all but black, a directional sky light's defaults, configuration
// from the sky data's light record, and key times a day apart kept finite.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylight.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Morvane::LightKeyFrame;
using Morvane::SkyLight;
using namespace lighttest;

using SkyLightTest = LightMasterFixture;

LightKeyFrame Key(float time, uint8_t red, int type, float opacity = 0.0f)
{
    LightKeyFrame k;
    k.SetTime(time);
    k.SetDiffuse(matColorInt(red, 0, 0, 255));
    k.SetDIntensity(1.0f);
    k.SetType(type);
    k.SetShadowOpacity(opacity);
    return k;
}

float Red(Morvane::Light* light, const char* name)
{
    matColor c;
    Morvane::LightProperties(light).GetProperty(name, c);
    return c.r;
}

TEST_F(SkyLightTest, ColoursAcrossMidnightAndTheLightSwitchedOffWhenAllButBlack)
{
    Morvane::Light* sun = master->CreateLight(kLIDL);
    SkyLight sky(sun, false, true, false);
    // A directional sky light's own settings.
    Morvane::LightProperties binder(sun);
    matVector3 way;
    ASSERT_TRUE(sky.GetDirection(way));
    EXPECT_FLOAT_EQ(way.y, -0.75f);
    EXPECT_FLOAT_EQ(way.z, 0.6614f);
    EXPECT_EQ(sun->GetShadowInfo().m_quality, 3);
    EXPECT_FLOAT_EQ(sun->GetShadowInfo().m_softness, 0.25f);
    EXPECT_TRUE(sun->GetShadowInfo().m_casts);

    // Keys at 0.9 (red 200) and 0.1 (red 100): at midnight their midpoint.
    sky.AddColorKeyFrame(Key(0.9f, 200, 1));
    sky.AddColorKeyFrame(Key(0.1f, 100, 1));
    sky.UpdateLight(0.0f);
    EXPECT_TRUE(sun->GetEnabled());
    EXPECT_NEAR(Red(sun, "Color"), 150.0f / 255.0f, 1e-5f);

    // All but black: off, the colour left as it was.
    Morvane::Light* dimLight = master->CreateLight(kLIDL);
    SkyLight dim(dimLight, false, false, false);
    dim.AddColorKeyFrame(Key(0.5f, 10, 1)); // 10 / 255 * 0.3 < 0.015
    dim.UpdateLight(0.5f);
    EXPECT_FALSE(dimLight->GetEnabled());
    dim.ReleaseLight();
    sky.ReleaseLight();

    // Key times a day apart are wrapped: finite colours everywhere.
    Morvane::Light* far = master->CreateLight(kLIDL);
    SkyLight wrapped(far, false, false, false);
    wrapped.AddColorKeyFrame(Key(0.2f, 200, 1));
    wrapped.AddColorKeyFrame(Key(1.2f, 100, 1));
    for (float t : {0.0f, 0.2f, 0.5f, 0.99f}) {
        wrapped.UpdateLight(t);
        EXPECT_TRUE(std::isfinite(Red(far, "Color"))) << t;
    }
    wrapped.ReleaseLight();
}

// Sky files may carry intensities of no number or beyond any light, and
// the weather may pass any time: the keys stay within the lights' limits
// (no number as 0) and the blend is taken at the time of the day.
TEST_F(SkyLightTest, AnyIntensityAndAnyTimeGiveFiniteColoursOfTheDay)
{
    Morvane::Light* sun = master->CreateLight(kLIDL);
    SkyLight sky(sun, false, false, false);
    LightKeyFrame huge = Key(0.2f, 255, 3, std::nanf(""));
    huge.SetDIntensity(INFINITY);
    LightKeyFrame none = Key(1.8f, 255, 1);
    none.SetDIntensity(std::nanf(""));
    LightKeyFrame below = Key(0.5f, 255, 2);
    below.SetDIntensity(-1e30f);
    sky.AddColorKeyFrames({huge, none, below});
    // Primary keys 1e6 at 0.2 and 0 at 0.8 (1.8): at 0.5 halfway.
    for (float t : {0.5f, 1.5f, -0.5f, 3.5f}) {
        SCOPED_TRACE(t);
        sky.UpdateLight(t);
        EXPECT_NEAR(Red(sun, "Color"), 0.5e6f, 1.0f);
        EXPECT_FLOAT_EQ(Red(sun, "BackColor"), -1e6f);
        EXPECT_FLOAT_EQ(sky.GetShadowOpacity(), 0.0f);
    }
    for (float t : {1e30f, -1e30f, INFINITY, std::nanf("")}) {
        SCOPED_TRACE(t);
        sky.UpdateLight(t);
        EXPECT_TRUE(std::isfinite(Red(sun, "Color")));
        EXPECT_LE(std::fabs(Red(sun, "Color")), 1e6f);
    }
    // A key removed by the time it was given.
    sky.RemoveColorKeys(true, 1.8f);
    sky.UpdateLight(0.6f);
    EXPECT_FLOAT_EQ(Red(sun, "Color"), 1e6f) << "the one key left";
    sky.ReleaseLight();
}

TEST_F(SkyLightTest, FadesInOutAndReversedFromTheBrightnessReached)
{
    SkyLight sky(master->CreateLight(kLIHS), false, false, true);
    sky.Fade(true, 0.95f, 0.05f);
    EXPECT_NEAR(sky.GetCurrentFade(0.0f), 0.5f, 1e-6f) << "across midnight";

    SkyLight reversed(master->CreateLight(kLIHS), false, false, true);
    reversed.Fade(true, 0.0f, 0.4f);
    EXPECT_NEAR(reversed.GetCurrentFade(0.1f), 0.25f, 1e-6f);
    reversed.Fade(false, 0.1f, 0.3f);
    EXPECT_EQ(reversed.GetFadeType(), SkyLight::eFadeType_Out);
    EXPECT_NEAR(reversed.GetCurrentFade(0.1f), 0.25f, 1e-5f) << "from the brightness reached";
    EXPECT_NEAR(reversed.GetFadeEnd(), 0.15f, 1e-5f) << "ends 0.05 after the request";

    SkyLight out(master->CreateLight(kLIHS), false, false, true);
    out.Fade(false, 0.5f, 0.5f);
    EXPECT_EQ(out.GetFadeType(), SkyLight::eFadeType_Finished);
    EXPECT_EQ(out.GetCurrentFade(0.3f), 0.0f);
    out.Fade(true, 0.1f, 0.2f);
    EXPECT_EQ(out.GetFadeType(), SkyLight::eFadeType_Finished) << "nothing revives it";
    sky.ReleaseLight();
    reversed.ReleaseLight();
    out.ReleaseLight();
}

// Types 1 and 3 drive the sky colour (3 the shadow opacity too); others the
// ground's; one key left sets its colour at once.
TEST_F(SkyLightTest, ConfiguredFromTheSkyDatasLightRecord)
{
    Morvane::Light* hemi = master->CreateLight(kLIHS);
    SkyLight sky(hemi, false, false, true);
    Morvane::LightData data;
    data.SetHemi(true);
    data.AddKeyFrame(Key(0.25f, 51, 1));
    data.AddKeyFrame(Key(0.75f, 102, 3, 0.5f));
    data.AddKeyFrame(Key(0.5f, 204, 2));
    data.AddKeyFrame(Key(0.6f, 153, 7));
    sky.Configure(data);
    sky.UpdateLight(0.25f);
    EXPECT_NEAR(Red(hemi, "ColorTop"), 51.0f / 255.0f, 1e-5f);
    sky.UpdateLight(0.5f);
    EXPECT_NEAR(Red(hemi, "ColorBottom"), 204.0f / 255.0f, 1e-5f);
    sky.RemoveColorKeys(true, 0.75f);
    EXPECT_NEAR(Red(hemi, "ColorTop"), 51.0f / 255.0f, 1e-5f) << "the one key left";
    sky.ReleaseLight();
}

} // namespace
