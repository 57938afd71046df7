// The directional and hemispheric lights on their real base with their
// engine lights: defaults, the direction through the orientation builder,
// effect writes only in deferred-lighting views and only when marked, what
// reaches the engine light, a light turning with its body, an effect that
// does not load, and the hemispheric colours.
#include "lightkind_fixture.h"

#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplprops.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace lighttest;
using Morvane::LightImplDirectional;
using Morvane::LightImplHemispheric;
using Strings = std::vector<std::string>;

void ExpectNear(const matVector3& a, const matVector3& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

class DirectionalLightTest : public BoundKindFixture<LightImplDirectional, Morvane::LightImplPropsDirectional> {
protected:
    LightImplDirectional*& sun = impl;
    gfxLightImpl* Legacy() const { return sun->GetLegacyLightImpl(); }
};

TEST_F(DirectionalLightTest, NewLightIsGlobalWithItsDefaults)
{
    EXPECT_EQ(props.GetDirection(), matVector3(0, 0, 1));
    EXPECT_EQ(props.GetColor(), matColor(1, 1, 1, 1));
    EXPECT_EQ(props.GetBackColor(), matColor(1, 0, 0, 1));
    EXPECT_TRUE(sun->GetOwner()->IsGlobal());
    EXPECT_EQ(sun->GetRenderMode(), 2);
    EXPECT_TRUE(sun->SupportsLegacyMode());
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(DirectionalLightTest, DirectionReadsBackThroughTheOrientation)
{
    std::mt19937 random(19141);
    std::normal_distribution<float> normal;
    matVector3 drawn(normal(random), normal(random), normal(random));
    drawn.Normalize();
    const struct {
        matVector3 direction;
        float tolerance;
    } cases[] = {{{0, 1, 0}, 1e-6f},   // the up vector becomes (1, 0, 0)
                 {{0, -1, 0}, 1e-2f},  // through the builder's fallback, within the check's 0.99
                 {drawn, 1e-5f},
                 {{1, 0, 0}, 1e-6f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction.y);
        props.SetDirection(c.direction);
        ExpectNear(props.GetDirection(), c.direction, c.tolerance);
        EXPECT_GT(props.GetDirection().DotProduct(c.direction), 0.99f);
        ExpectNear(Engine<matVector3>(Legacy(), "Direction"), c.direction, c.tolerance);
    }
    EXPECT_TRUE(Contracts().empty());
    // Far from unit length the built turn misses it: reported, kept as built.
    props.SetDirection(matVector3(0.0f, 0.0f, 0.001f));
    EXPECT_EQ(Contracts(), Strings{"MV_ENSURE(direction.DotProduct(GetDirection()) > 0.99f) "
                                   "Morvane::LightImplDirectional::SetDirection"});
}

TEST_F(DirectionalLightTest, EffectIsWrittenInDeferredViewsOnlyWhenMarked)
{
    // Another mode: nothing queued, the parameters stay marked.
    EXPECT_EQ(Submit(*sun, 0), 0u);
    EXPECT_TRUE(sun->AreParametersDirty());
    props.SetDirection(matVector3(1, 0, 0));
    EXPECT_EQ(Submit(*sun), 1u);
    EXPECT_FALSE(sun->AreParametersDirty());
    effEffect& fx = sun->GetEffect();
    // Colours as stored, times the colour scale of the fixture (0.5).
    EXPECT_EQ(Raw(fx, "LightColor", 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(Raw(fx, "LightBackColor", 4), (std::vector<float>{0.5f, 0.0f, 0.0f, 1.0f}));
    const std::vector<float> d = Raw(fx, "LightDirection", 3);
    ExpectNear(matVector3(d[0], d[1], d[2]), matVector3(1, 0, 0), 1e-6f);
    EXPECT_EQ(Raw(fx, "g_ShadowSoftness", 1)[0], 0.5f);
    // Unchanged: nothing is written again.
    for (const char* name : {"LightColor", "LightBackColor", "LightDirection", "g_ShadowSoftness"})
        Scribble(fx, name);
    EXPECT_EQ(Submit(*sun), 1u);
    EXPECT_EQ(Raw(fx, "LightColor", 1)[0], -7.0f);
    // The back colour reaches the effect only, the colour the engine light too.
    const int32_t changes = Legacy()->GetChangeCount();
    Set(props, "BackColor", "0, 1, 0, 1");
    EXPECT_EQ(Legacy()->GetChangeCount(), changes);
    Set(props, "Color", "0.25, 0.5, 1, 1");
    EXPECT_EQ(Engine<matColor>(Legacy(), "Color"), matColor(0.25f, 0.5f, 1.0f, 1.0f));
    EXPECT_EQ(Submit(*sun), 1u);
    EXPECT_EQ(Raw(fx, "LightBackColor", 4), (std::vector<float>{0.0f, 0.5f, 0.0f, 1.0f}));
    EXPECT_EQ(Raw(fx, "LightColor", 4), (std::vector<float>{0.125f, 0.25f, 0.5f, 1.0f}));
    // The softness marks the parameters, the opacity does not.
    Set(props, "ShadowOpacity", "0.25");
    EXPECT_FALSE(sun->AreParametersDirty());
    Set(props, "ShadowSoftness", "2");
    EXPECT_TRUE(sun->AreParametersDirty());
    EXPECT_EQ(Submit(*sun), 1u);
    EXPECT_EQ(Raw(fx, "g_ShadowSoftness", 1)[0], 2.0f);
}

// The body turns a quarter about +y: the light's +z goes to +x.
TEST_F(DirectionalLightTest, LightOnATurningBodyShinesAlongTheTurnedAxis)
{
    ParentBody parent(matVector3(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(sun->GetOwner()->AttachToBody(&parent, 7), 0);
    const float h = std::sqrt(0.5f);
    parent.GetTransform().SetOrientation(matQuaternion(0.0f, h, 0.0f, h));
    parent.UpdateConnections();
    EXPECT_EQ(Submit(*sun), 1u);
    const std::vector<float> d = Raw(sun->GetEffect(), "LightDirection", 3);
    ExpectNear(matVector3(d[0], d[1], d[2]), matVector3(1, 0, 0), 1e-5f);
    ExpectNear(Engine<matVector3>(Legacy(), "Direction"), matVector3(1, 0, 0), 1e-5f);
    EXPECT_EQ(props.GetDirection(), matVector3(0, 0, 1));
    sun->GetOwner()->DetachFromBody();
}

class DirectionalLightWithoutEffect : public DirectionalLightTest {
protected:
    void SetUp() override
    {
        editEffects = [](std::string& name, std::string&) {
            if (name == "MVDirLight.fx")
                name.clear();
        };
        DirectionalLightTest::SetUp();
    }
};

TEST_F(DirectionalLightWithoutEffect, LoadFailureIsReportedAndTheVolumeStillQueued)
{
    lights.clear();
    Contracts();
    sun = Make<LightImplDirectional>();
    const Strings reports = Contracts();
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        "MV_ENSURE(res == ER_Success) Morvane::LightImplDirectional::LightImplDirectional"),
              reports.end());
    props.SetBoundImpl(sun);
    props.SetColor(matColor(0, 0, 1, 1));
    sun->GetOwner()->SubmitGeometry(*list);
    EXPECT_FALSE(sun->AreParametersDirty());
    list->Reset();
}

class HemisphericLightTest : public BoundKindFixture<LightImplHemispheric, Morvane::LightImplPropsHemispheric> {
protected:
    LightImplHemispheric*& sky = impl;
};

TEST_F(HemisphericLightTest, ColoursReachTheEngineLightAtOnceAndTheEffectAtTheNextDrawing)
{
    EXPECT_TRUE(sky->GetOwner()->IsGlobal());
    effEffect& fx = sky->GetEffect();
    Scribble(fx, "TopColor");
    Scribble(fx, "BottomColor");
    EXPECT_EQ(Submit(*sky), 1u);
    EXPECT_EQ(Raw(fx, "TopColor", 4), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(Raw(fx, "BottomColor", 4), (std::vector<float>{0, 0, 0, 1}));
    // An unchanged colour writes nothing anywhere but is still reported.
    reports.Take();
    const int32_t changes = sky->GetLegacyLightImpl()->GetChangeCount();
    Set(props, "ColorTop", "0, 0, 0, 1");
    EXPECT_EQ(sky->GetLegacyLightImpl()->GetChangeCount(), changes);
    EXPECT_FALSE(sky->AreParametersDirty());
    EXPECT_EQ(reports.Take(), Strings{"ColorTop"});
    // A new one: the engine light at once, the effect at the next drawing.
    Set(props, "ColorBottom", "0.2, 0.3, 0.4, 1");
    EXPECT_EQ(Engine<matColor>(sky->GetLegacyLightImpl(), "ColorBottom"), matColor(0.2f, 0.3f, 0.4f, 1.0f));
    EXPECT_EQ(Raw(fx, "BottomColor", 4), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(Submit(*sky, 0), 0u);
    EXPECT_EQ(Submit(*sky), 1u);
    EXPECT_EQ(Raw(fx, "BottomColor", 4), (std::vector<float>{0.1f, 0.15f, 0.2f, 1.0f}));
    EXPECT_EQ(props.GetColorBottom(), matColor(0.2f, 0.3f, 0.4f, 1.0f));
}

TEST_F(HemisphericLightTest, ChosenDefaultRenderModeIsAllModes)
{
    ASSERT_TRUE(sky->SetRenderMode(0));
    Set(props, "RenderMode", "99");
    EXPECT_EQ(sky->GetRenderMode(), 2);
}

} // namespace
