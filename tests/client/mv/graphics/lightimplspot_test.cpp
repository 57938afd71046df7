// The spot light on its real base: the coupled cone and penumbra angles
// with their partner reports, the bounds sphere through apex and rim, the
// cone volume's scale, the cosines the effect receives, rotation angles in
// degrees, the deferred-only render mode, and angles out of range.
#include "lightkind_fixture.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightkindsupport.h"

#include <cmath>

namespace {

using namespace lighttest;
using Morvane::LightImplSpot;
using Strings = std::vector<std::string>;

class SpotLightTest : public BoundKindFixture<LightImplSpot, Morvane::LightImplPropsSpot> {
protected:
    LightImplSpot*& spot = impl;
    const matVector3& Scale() { return spot->GetLightVolume().GetTransform().GetScale(); }
};

TEST_F(SpotLightTest, ConeAndPenumbraMoveEachOtherAndReportThePartnerFirst)
{
    reports.Take();
    Set(props, "ConeAngle", "70");
    EXPECT_EQ(spot->GetPenumbraAngle(), 70.0f);
    EXPECT_EQ(reports.Take(), (Strings{"PenumbraAngle", "ConeAngle"}));
    // The wider penumbra moves bounds, volume and shadow: R = 10 / (2 cos^2 35deg).
    const float c = std::cos(35.0 * M_PI / 180.0);
    EXPECT_NEAR(spot->GetLocalBSphereRadius(), 10.0 / (2 * c * c), 1e-4);
    EXPECT_NEAR(Scale().x, 2 * 10 * std::tan(35.0 * M_PI / 180.0), 1e-4);
    EXPECT_NEAR(spot->GetShadowInfo().m_cameraFOV, 70.0 * M_PI / 180.0, 1e-6);
    // A narrower penumbra narrows the cone.
    Set(props, "ConeAngle", "45");
    Set(props, "PenumbraAngle", "60");
    reports.Take();
    Set(props, "PenumbraAngle", "30");
    EXPECT_EQ(spot->GetConeAngle(), 30.0f);
    EXPECT_EQ(reports.Take(), (Strings{"ConeAngle", "PenumbraAngle"}));
    // Its own value again: nothing in the light, both still reported.
    EXPECT_EQ(Submit(*spot), 1u);
    const float radius = spot->GetLocalBSphereRadius();
    Set(props, "PenumbraAngle", "30");
    EXPECT_FALSE(spot->AreParametersDirty());
    EXPECT_EQ(spot->GetLocalBSphereRadius(), radius);
    EXPECT_EQ(reports.Take(), (Strings{"ConeAngle", "PenumbraAngle"}));
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(SpotLightTest, BoundsAndVolumeFollowRangeAndPenumbra)
{
    // Until range or penumbra is set the light keeps the unit sphere.
    EXPECT_EQ(spot->GetLocalBSphereRadius(), 1.0f);
    // (range, penumbra) -> radius L / (2 cos^2(p / 2)), scale (2 L tan(p / 2), ..., L).
    const struct {
        float range, penumbra, radius, width;
    } cases[] = {{10.0f, 90.0f, 10.0f, 20.0f}, {10.0f, 60.0f, 6.666667f, 11.547006f}, {4.0f, 60.0f, 2.666667f, 4.618802f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.penumbra);
        props.SetPenumbraAngle(c.penumbra);
        props.SetRange(c.range);
        EXPECT_NEAR(spot->GetLocalBSphereRadius(), c.radius, 1e-5f);
        // The centre lies a radius along the axis.
        EXPECT_NEAR(spot->GetOwner()->GetCullingShape().GetCentre().z, c.radius, 1e-5f);
        EXPECT_NEAR(Scale().x, c.width, 1e-5f);
        EXPECT_NEAR(Scale().y, c.width, 1e-5f);
        EXPECT_EQ(Scale().z, c.range);
        EXPECT_EQ(spot->GetShadowInfo().m_range, c.range);
        EXPECT_TRUE(spot->GetShadowInfo().m_perspective);
        EXPECT_FALSE(spot->GetShadowInfo().m_cubeMap);
    }
    props.SetRange(0.0f);
    EXPECT_EQ(Scale(), matVector3(0.001f, 0.001f, 0.001f));
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(SpotLightTest, DefaultsReachTheEffectAsCosines)
{
    EXPECT_EQ(Submit(*spot), 1u);
    effEffect& fx = spot->GetEffect();
    EXPECT_NEAR(Raw(fx, "LightCosCone", 1)[0], 0.9238795f, 1e-6f);
    EXPECT_NEAR(Raw(fx, "LightCosPenumbra", 1)[0], 0.8660254f, 1e-6f);
    EXPECT_NEAR(Raw(fx, "LightProjDistance", 1)[0], 0.8660254f, 1e-6f);
    EXPECT_EQ(Raw(fx, "LightRange", 1)[0], 10.0f);
    EXPECT_EQ(Raw(fx, "LightFalloff", 1)[0], 7.5f);
    EXPECT_EQ(RawInt(fx, "Use_Globe"), 0);
    // A move marks them again.
    Scribble(fx, "LightRange");
    Set(props, "Position", "1, 2, 3");
    EXPECT_EQ(Submit(*spot), 1u);
    EXPECT_EQ(Raw(fx, "LightRange", 1)[0], 10.0f);
    EXPECT_EQ(spot->GetLightVolume().GetTransform().GetPosition(), matVector3(1, 2, 3));
}

TEST_F(SpotLightTest, RotationAnglesAreDegreesOfTheStoredOrientation)
{
    reports.Take();
    Set(props, "WorldRotation", "0, 90, 0");
    EXPECT_EQ(reports.Take(), (Strings{"WorldOrientation", "WorldRotation"}));
    const matVector3 r = props.GetWorldRotation();
    EXPECT_NEAR(r.x, 0.0f, 1e-4f);
    EXPECT_NEAR(r.y, 90.0f, 1e-4f);
    EXPECT_NEAR(r.z, 0.0f, 1e-4f);
    // The spot's axis, +z of its world transform, now points along +x.
    const matVector3 axis = Morvane::RotatedZ(spot->GetOwner()->GetWorldTransform().GetOrientation());
    EXPECT_NEAR(axis.x, 1.0f, 1e-6f);
    EXPECT_NEAR(axis.z, 0.0f, 1e-6f);
    Set(props, "LocalOrientation", "0, 0, 0, 0");
    EXPECT_TRUE(spot->GetLocalQuaternion().IsIdentity());
    EXPECT_EQ(reports.Take(), (Strings{"LocalRotation", "LocalOrientation"}));
    // A quaternion too long to turn by (its products overflow) is the same
    // turn at unit length: half a turn about x, the volume still in place.
    Set(props, "WorldOrientation", "3.4e38, 0, 0, 0");
    const matQuaternion& q = spot->GetOwner()->GetWorldTransform().GetOrientation();
    EXPECT_NEAR(q.x, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
    EXPECT_EQ(Submit(*spot), 1u);
    const matVector3& at = spot->GetLightVolume().GetTransform().GetPosition();
    EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
    // Deferred lighting only.
    EXPECT_EQ(spot->GetRenderMode(), 1);
    for (const char* mode : {"0", "2"}) {
        Set(props, "RenderMode", mode);
        EXPECT_EQ(spot->GetRenderMode(), 1);
    }
}

// Angles from files and scripts outside (0, 180): reported, then kept
// inside, so the bounds and the volume stay finite and positive.
TEST_F(SpotLightTest, AnglesOutOfRangeAreReportedAndClamped)
{
    const struct {
        const char* property;
        const char* value;
        const char* report;
    } cases[] = {
        {"PenumbraAngle", "0", "MV_REQUIRE(deg > 0.0f && deg < 180.0f) Morvane::LightImplSpot::SetPenumbraAngle"},
        {"PenumbraAngle", "180", "MV_REQUIRE(deg > 0.0f && deg < 180.0f) Morvane::LightImplSpot::SetPenumbraAngle"},
        {"PenumbraAngle", "-5", "MV_REQUIRE(deg > 0.0f && deg < 180.0f) Morvane::LightImplSpot::SetPenumbraAngle"},
        {"ConeAngle", "180", "MV_REQUIRE(deg >= 0.0f && deg < 180.0f) Morvane::LightImplSpot::SetConeAngle"},
        {"ConeAngle", "-5", "MV_REQUIRE(deg >= 0.0f && deg < 180.0f) Morvane::LightImplSpot::SetConeAngle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value);
        Set(props, c.property, c.value);
        const Strings seen = Contracts();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0], c.report);
        EXPECT_GT(spot->GetPenumbraAngle(), 0.0f);
        EXPECT_LT(spot->GetPenumbraAngle(), 180.0f);
        EXPECT_GE(spot->GetConeAngle(), 0.0f);
        EXPECT_LE(spot->GetConeAngle(), spot->GetPenumbraAngle());
        EXPECT_EQ(Submit(*spot), 1u);
        const float radius = spot->GetLocalBSphereRadius();
        EXPECT_TRUE(std::isfinite(radius) && radius > 0.0f);
        EXPECT_FALSE(spot->GetOwner()->IsGlobal());
        for (float s : {Scale().x, Scale().y, Scale().z})
            EXPECT_TRUE(std::isfinite(s) && s >= 0.001f);
        for (const char* name : {"LightCosCone", "LightCosPenumbra", "LightProjDistance"})
            EXPECT_TRUE(std::isfinite(Raw(spot->GetEffect(), name, 1)[0])) << name;
    }
    // In range: kept as given.
    Set(props, "PenumbraAngle", "120");
    Set(props, "ConeAngle", "100");
    EXPECT_EQ(spot->GetPenumbraAngle(), 120.0f);
    EXPECT_EQ(spot->GetConeAngle(), 100.0f);
    EXPECT_TRUE(Contracts().empty());
}

} // namespace
