// Sky layers without a body: the alpha and offset keys with their wrap over
// midnight, the fades with their reversal, the spin of the day, and the
// material colour the tint, the opacity and the fog colour give.
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace Morvane;

class SkyLayers : public ::testing::Test {
protected:
    void SetUp() override { layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather); }
    void At(float t, uint32_t day = 0) { layer->Update(matVector3(0.0f, 0.0f, 0.0f), day, t); }

    LightMaster lights;
    WorldSceneManager scene;
    BaseWeatherManager weather{&scene};
    std::unique_ptr<SkyLayer> layer;
};

TEST_F(SkyLayers, AlphaKeysInterpolateOverMidnight)
{
    // The first key is the opacity at once; a second waits for an update.
    ASSERT_TRUE(layer->AddAlphaKey(0.2f, 0.0f));
    EXPECT_EQ(layer->GetAlpha(), 0.0f);
    ASSERT_TRUE(layer->AddAlphaKey(0.8f, 1.0f));
    EXPECT_EQ(layer->GetAlpha(), 0.0f);
    struct Row {
        float t, alpha;
    };
    // Span 0.4 over midnight: 0.9 is 0.1 into it, 0.1 is 0.3, 0.0 is 0.2.
    const Row rows[] = {{0.5f, 0.5f}, {0.9f, 0.75f}, {0.1f, 0.25f}, {0.0f, 0.5f}, {0.2f, 0.0f}, {0.8f, 1.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        At(row.t);
        EXPECT_NEAR(layer->GetAlpha(), row.alpha, 1e-5f);
    }
    // A time already present changes nothing, also once brought into the
    // day (1.5 is 0.5 exactly in floats).
    EXPECT_FALSE(layer->AddAlphaKey(0.8f, 0.3f));
    ASSERT_TRUE(layer->AddAlphaKey(0.5f, 0.5f));
    EXPECT_FALSE(layer->AddAlphaKey(1.5f, 0.3f));
    EXPECT_FALSE(layer->AddAlphaKey(-0.5f, 0.3f));
    ASSERT_TRUE(layer->RemoveAlphaKey(0.5f));
    EXPECT_FALSE(layer->AddAlphaKey(std::numeric_limits<float>::quiet_NaN(), 0.3f));
    EXPECT_EQ(layer->GetAlphaKeys().size(), 2u);
    // Removing to one key: its value; to none: 1.
    EXPECT_FALSE(layer->RemoveAlphaKey(0.5f));
    EXPECT_TRUE(layer->RemoveAlphaKey(0.8f));
    EXPECT_EQ(layer->GetAlpha(), 0.0f);
    EXPECT_TRUE(layer->RemoveAlphaKey(0.2f));
    EXPECT_EQ(layer->GetAlpha(), 1.0f);
    // Stored wrapped.
    ASSERT_TRUE(layer->AddAlphaKey(1.25f, 0.5f));
    EXPECT_EQ(layer->GetAlphaKeys()[0].time, 0.25f);
    // One key is constant.
    At(0.9f);
    EXPECT_EQ(layer->GetAlpha(), 0.5f);
    // Without keys only a fade writes the opacity.
    layer->ClearAlphaKeys();
    EXPECT_EQ(layer->GetAlpha(), 1.0f);
    At(0.3f);
    EXPECT_EQ(layer->GetAlpha(), 1.0f);
}

TEST_F(SkyLayers, OffsetKeys)
{
    ASSERT_TRUE(layer->AddOffsetKey(0.0f, 0.0f, 0.0f, 0.0f));
    ASSERT_TRUE(layer->AddOffsetKey(0.5f, 0.0f, 10.0f, 0.0f));
    At(0.25f);
    EXPECT_NEAR(layer->GetOffset().y, 5.0f, 1e-5f);
    At(0.75f);
    EXPECT_NEAR(layer->GetOffset().y, 5.0f, 1e-5f);
    EXPECT_FALSE(layer->RemoveOffsetKey(0.25f));
    EXPECT_TRUE(layer->RemoveOffsetKey(0.0f));
    EXPECT_EQ(layer->GetOffset().y, 10.0f);
    EXPECT_TRUE(layer->RemoveOffsetKey(0.5f));
    EXPECT_EQ(layer->GetOffset().y, 0.0f);
    ASSERT_TRUE(layer->AddOffsetKey(0.1f, 1.0f, 2.0f, 3.0f));
    EXPECT_EQ(layer->GetOffset().z, 3.0f);
    layer->ClearOffsetKeys();
    EXPECT_EQ(layer->GetOffset().z, 0.0f);
    EXPECT_TRUE(layer->GetOffsetKeys().empty());
}

TEST_F(SkyLayers, Fades)
{
    struct Row {
        const char* name;
        bool fadeIn;
        float start, end;
        float t;
        float fade;
        SkyLayer::FadeType state;
    };
    const Row rows[] = {
        {"in over midnight, halfway", true, 0.95f, 0.05f, 0.0f, 0.5f, SkyLayer::eFadeType_In},
        {"in, ended outside", true, 0.95f, 0.05f, 0.06f, 1.0f, SkyLayer::eFadeType_None},
        {"out over midnight, halfway", false, 0.95f, 0.05f, 0.0f, 0.5f, SkyLayer::eFadeType_Out},
        {"out, ended outside", false, 0.95f, 0.05f, 0.06f, 0.0f, SkyLayer::eFadeType_Done},
        {"in, empty window", true, 0.3f, 0.3f, 0.3f, 1.0f, SkyLayer::eFadeType_None},
        {"out, empty window", false, 0.3f, 0.3f, 0.3f, 1.0f, SkyLayer::eFadeType_Done},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather);
        layer->Fade(row.start, row.end, row.fadeIn);
        EXPECT_NEAR(layer->GetCurrentFade(row.t), row.fade, 1e-5f);
        EXPECT_EQ(layer->GetFadeType(), row.state);
    }

    // Ignored while fading out, and a fade-in while fading in.
    layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather);
    layer->Fade(0.1f, 0.2f, false);
    layer->Fade(0.3f, 0.4f, true);
    EXPECT_EQ(layer->GetFadeType(), SkyLayer::eFadeType_Out);
    EXPECT_EQ(layer->GetFadeStart(), 0.1f);
    layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather);
    layer->Fade(0.1f, 0.2f, true);
    layer->Fade(0.3f, 0.4f, true);
    EXPECT_EQ(layer->GetFadeStart(), 0.1f);

    // Reversal: out asked at 0.55 while fading in over [0.5, 0.6): the
    // window that gives 0.5 at 0.55, downwards from there.
    layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather);
    layer->Fade(0.5f, 0.6f, true);
    layer->Fade(0.55f, 0.65f, false);
    EXPECT_EQ(layer->GetFadeType(), SkyLayer::eFadeType_Out);
    EXPECT_NEAR(layer->GetFadeStart(), 0.5f, 1e-6f);
    EXPECT_NEAR(layer->GetFadeEnd(), 0.6f, 1e-6f);
    EXPECT_NEAR(layer->GetCurrentFade(0.55f), 0.5f, 1e-5f);
    EXPECT_NEAR(layer->GetCurrentFade(0.575f), 0.25f, 1e-5f);

    // A fade writes the opacity of a layer without keys; Done answers 1.
    layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather);
    layer->Fade(0.95f, 0.05f, true);
    At(0.0f);
    EXPECT_NEAR(layer->GetAlpha(), 0.5f, 1e-5f);
    layer->AddAlphaKey(0.5f, 0.5f);
    At(0.0f);
    EXPECT_NEAR(layer->GetAlpha(), 0.25f, 1e-5f);
    layer = std::make_unique<SkyLayer>(&lights, nullptr, &weather);
    layer->Fade(0.2f, 0.2f, false);
    EXPECT_EQ(layer->GetCurrentFade(0.5f), 1.0f);
}

TEST_F(SkyLayers, TheSpinOfTheDay)
{
    ASSERT_TRUE(layer->SetRotationAxis(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(layer->GetRotationAxis().y, 1.0f);
    // A quarter turn: (0, sin 45, 0, cos 45).
    At(0.25f);
    EXPECT_NEAR(layer->GetOrientation().y, 0.70711f, 1e-5f);
    EXPECT_NEAR(layer->GetOrientation().w, 0.70711f, 1e-5f);

    // Half a turn a day, day 3 at 0.2: 1.5 + 0.1 turns, 0.6 of a turn.
    ASSERT_TRUE(layer->SetRotationSpeed(0.5f));
    At(0.2f, 3);
    const float angle = 0.6f * 6.2831855f;
    EXPECT_NEAR(layer->GetOrientation().y, std::sin(angle / 2.0f), 1e-5f);
    EXPECT_NEAR(layer->GetOrientation().w, std::cos(angle / 2.0f), 1e-5f);

    // Continuous over midnight: day 1 at 0.9999 and day 2 at 0.0 are
    // 0.00005 of a turn apart.
    At(0.9999f, 1);
    const double before = 2.0 * std::atan2(double(layer->GetOrientation().y), double(layer->GetOrientation().w));
    At(0.0f, 2);
    const double after = 2.0 * std::atan2(double(layer->GetOrientation().y), double(layer->GetOrientation().w));
    const double turn = 6.283185307179586;
    double apart = std::fmod(std::fabs(after - before), turn);
    apart = std::min(apart, turn - apart);
    EXPECT_NEAR(apart, 0.00005 * turn, 1e-5);

    // A huge rate ends at once with a finite orientation; not a number is refused.
    ASSERT_TRUE(layer->SetRotationSpeed(1e30f));
    At(0.3f, 7);
    EXPECT_TRUE(std::isfinite(layer->GetOrientation().w));
    EXPECT_FALSE(layer->SetRotationSpeed(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(layer->GetRotationSpeed(), 1e30f);

    // The base orientation follows the spin.
    layer->SetRotationSpeed(0.0f);
    layer->SetOrientation(matQuaternion(0.0f, 0.0f, 0.6f, 0.8f));
    At(0.5f);
    EXPECT_NEAR(layer->GetOrientation().z, 0.6f, 1e-6f);
    EXPECT_NEAR(layer->GetOrientation().w, 0.8f, 1e-6f);
}

TEST_F(SkyLayers, TheMaterialColour)
{
    // The tint is doubled; the opacity is kept in alpha.
    layer->SetColor(matColor(0.25f, 0.25f, 0.25f, 1.0f));
    EXPECT_EQ(layer->GetMaterialColor(), matColor(0.5f, 0.5f, 0.5f, 1.0f));
    layer->SetAlpha(0.75f);
    EXPECT_EQ(layer->GetMaterialColor(), matColor(0.5f, 0.5f, 0.5f, 0.75f));
    // With the fog's colour (128, 64, 255): times twice that.
    weather.SetLengthOfDay(0);
    ASSERT_TRUE(weather.AddFogKey(0.0f, 10.0f, 100.0f, 128, 64, 255));
    layer->SetUseFogColor(true);
    EXPECT_NEAR(layer->GetMaterialColor().r, 0.50196f, 1e-5f);
    EXPECT_NEAR(layer->GetMaterialColor().g, 0.25098f, 1e-5f);
    EXPECT_NEAR(layer->GetMaterialColor().b, 1.0f, 1e-5f);
    // Fog off: white.
    weather.SetFogEnabled(false);
    layer->UpdateMaterial();
    EXPECT_EQ(layer->GetMaterialColor(), matColor(0.5f, 0.5f, 0.5f, 0.75f));
}

}  // namespace
