// The plane light on its real base: the box as the culling shape and its
// sizes, the orthographic shadow, the fall-off box the effect receives,
// activity, orientations as quaternions and as degrees, the cube globe,
// the deferred-only render mode, the smallest volume, and sizes out of range.
#include "lightkind_fixture.h"

#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplprops.h"
#include "compat/d3dx9/d3dx9math.h"

#include <cmath>

namespace {

using namespace lighttest;
using Morvane::LightImplPlane;
using Strings = std::vector<std::string>;

// Sets properties by name, as text, and checks what follows from them in the light's local box,
// its volume, its shadow data and its effect parameters. Width and length spread evenly around the
// origin, while range extends from z = 0 along +z. Submit draws the light into the list and
// returns how many entries were queued, so effect values are read after it. Contract reports and
// property change reports pile up until they are taken, which is why some tests drain them just
// before the step they measure.
class PlaneLightTest : public BoundKindFixture<LightImplPlane, Morvane::LightImplPropsPlane> {
protected:
    // A reference to the fixture's pointer, not a copy, so it follows if the fixture's light is
    // replaced.
    LightImplPlane*& plane = impl;
    matVector3 Min() const { return plane->GetLocalBBoxMin(); }
    matVector3 Max() const { return plane->GetLocalBBoxMax(); }
};

TEST_F(PlaneLightTest, BoxSizesAndShadowRange)
{
    EXPECT_EQ(Min(), matVector3(-1, -1, 0));
    EXPECT_EQ(Max(), matVector3(1, 1, 1));
    EXPECT_EQ(props.GetWidth(), 2.0f);
    EXPECT_EQ(props.GetLength(), 2.0f);
    EXPECT_EQ(props.GetRange(), 1.0f);
    Morvane::Light::ShadowInfo shadow = plane->GetShadowInfo();
    EXPECT_FALSE(shadow.m_cubeMap);
    EXPECT_FALSE(shadow.m_perspective);
    EXPECT_EQ(shadow.m_cameraFOV, 0.0f);
    EXPECT_EQ(shadow.m_range, 1.0f);
    // Width is split around the centre: 4 gives x from -2 to 2 and leaves y and z alone.
    Set(props, "Width", "4");
    EXPECT_EQ(Min(), matVector3(-2, -1, 0));
    EXPECT_EQ(Max(), matVector3(2, 1, 1));
    Set(props, "Length", "6");
    EXPECT_EQ(Min(), matVector3(-2, -3, 0));
    EXPECT_EQ(Max(), matVector3(2, 3, 1));
    // Range moves only the far face, so the near face stays at z = 0. The shadow range follows it.
    Set(props, "Range", "5");
    EXPECT_EQ(Min(), matVector3(-2, -3, 0));
    EXPECT_EQ(Max(), matVector3(2, 3, 5));
    EXPECT_EQ(plane->GetShadowInfo().m_range, 5.0f);
    // The volume's scale is the full extent of the box, max minus min: 2 - (-2) = 4, 3 - (-3) = 6,
    // 5 - 0 = 5.
    EXPECT_EQ(plane->GetLightVolume().GetTransform().GetScale(), matVector3(4, 6, 5));
    EXPECT_EQ(plane->GetRenderMode(), 1);
    // A refused mode returns false and leaves the current one in place, as the check after the
    // loop shows.
    for (int mode : {0, 2})
        EXPECT_FALSE(plane->SetRenderMode(mode));
    EXPECT_EQ(plane->GetRenderMode(), 1);
    EXPECT_TRUE(Contracts().empty());
}

// Half sizes (1, 1, 1); inner box ((1 - 0.5) 1, (1 - 0.25) 1, (1 - 0) 1).
TEST_F(PlaneLightTest, EffectReceivesTheOuterAndTheInnerBox)
{
    Set(props, "FalloffPercentVec", "0.5, 0.25, 0");
    EXPECT_EQ(Submit(*plane), 1u);
    // Width and length arrive halved, 2 / 2 = 1, but z is the whole range of 1, since the box
    // starts at the light and does not surround it.
    EXPECT_EQ(Raw(plane->GetEffect(), "LightDimensions", 3), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(Raw(plane->GetEffect(), "LightFalloffVec", 3), (std::vector<float>{0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(Raw(plane->GetEffect(), "LightIntensity", 1)[0], 1.0f);
    EXPECT_EQ(RawInt(plane->GetEffect(), "Use_Globe"), 0);
    // Intensity at 0.01 or less: not drawn.
    const struct {
        const char* intensity;
        size_t queued;
    } cases[] = {{"0.01", 0}, {"0.02", 1}};
    for (const auto& c : cases) {
        Set(props, "Intensity", c.intensity);
        EXPECT_EQ(Submit(*plane), c.queued) << c.intensity;
    }
}

TEST_F(PlaneLightTest, GlobeMapTakesCubeTexturesOnly)
{
    ServeTexture("globe_cube.dds", true);
    ServeTexture("globe_flat.dds", false);
    const struct {
        const char* file;
        const char* kept;
        int useGlobe;
    } cases[] = {{"globe_flat.dds", "", 0}, {"globe_cube.dds", "globe_cube.dds", 1}};
    // The flat texture comes first, while no globe is set, so the property stays empty and the
    // effect's switch stays 0. The cube texture comes last because the checks after the loop need
    // it still bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Set(props, "GlobeMapFile", c.file);
        EXPECT_EQ(Get(props, "GlobeMapFile"), c.kept);
        EXPECT_EQ(Submit(*plane), 1u);
        EXPECT_EQ(RawInt(plane->GetEffect(), "Use_Globe"), c.useGlobe);
    }
    effTextureImpl* bound = nullptr;
    ASSERT_EQ(plane->GetEffect().GetTexture("Tex_Globe", &bound), 0);
    ASSERT_TRUE(plane->GetGlobeMap().IsValid());
    EXPECT_EQ(bound, plane->GetGlobeMap().Get());
}

TEST_F(PlaneLightTest, OrientationAsQuaternionAndAsDegrees)
{
    // A quaternion of zero length describes no rotation; the light must end up with the identity
    // instead.
    Set(props, "WorldOrientation", "0, 0, 0, 0");
    EXPECT_TRUE(plane->GetWorldQuaternion().IsIdentity());
    // Drops the reports of the assignment above, so that the next Take shows only what the degrees
    // cause.
    reports.Take();
    Set(props, "WorldRotation", "30, 45, 60");
    // One assignment in degrees is reported three times under the same name.
    EXPECT_EQ(reports.Take(), (Strings{"WorldRotation", "WorldRotation", "WorldRotation"}));
    const matVector3 r = props.GetWorldRotation();
    EXPECT_NEAR(r.x, 30.0f, 1e-3f);
    EXPECT_NEAR(r.y, 45.0f, 1e-3f);
    EXPECT_NEAR(r.z, 60.0f, 1e-3f);
    // Yaw 45 about y, pitch 30 about x, roll 60 about z, each from the
    // half-angle formula of the extension library's composition.
    D3DXQUATERNION want;
    const float k = 0.017453292f;
    // The library takes yaw, pitch, roll, which is y, x, z, so the property's "30, 45, 60" is
    // passed as 45, 30, 60, in radians.
    D3DXQuaternionRotationYawPitchRoll(&want, 45 * k, 30 * k, 60 * k);
    const matQuaternion q = plane->GetWorldQuaternion();
    EXPECT_NEAR(q.x, want.x, 1e-6f);
    EXPECT_NEAR(q.y, want.y, 1e-6f);
    EXPECT_NEAR(q.z, want.z, 1e-6f);
    EXPECT_NEAR(q.w, want.w, 1e-6f);
    reports.Take();
    Set(props, "WorldOrientation", "0, 0, 0, 1");
    // Setting the quaternion also changes the degrees, so both names are reported, the degrees
    // first.
    EXPECT_EQ(reports.Take(), (Strings{"WorldRotation", "WorldOrientation"}));
}

TEST_F(PlaneLightTest, SmallestExtentStillGivesAVolume)
{
    // Small but still positive, so this is not the out-of-range case below. The volume's scale is
    // held at 0.001 while the light itself counts as inactive and queues nothing.
    Set(props, "Width", "0.0005");
    EXPECT_EQ(plane->GetLightVolume().GetTransform().GetScale().x, 0.001f);
    EXPECT_FALSE(plane->IsActive());
    EXPECT_EQ(Submit(*plane), 0u);
}

// Sizes from files and scripts of 0 or less: reported, then kept positive,
// so the box is never turned inside out.
TEST_F(PlaneLightTest, SizesOutOfRangeAreReportedAndClamped)
{
    const struct {
        const char* property;
        const char* value;
        const char* report;
    } cases[] = {
        {"Width", "0", "MV_REQUIRE(val > 0.0f) Morvane::LightImplPlane::SetWidth"},
        {"Width", "-1", "MV_REQUIRE(val > 0.0f) Morvane::LightImplPlane::SetWidth"},
        {"Length", "0", "MV_REQUIRE(val > 0.0f) Morvane::LightImplPlane::SetLength"},
        {"Length", "-1", "MV_REQUIRE(val > 0.0f) Morvane::LightImplPlane::SetLength"},
        {"Range", "0", "MV_REQUIRE(radius > 0.0f && radius < Light::InfiniteRadius) Morvane::LightImplPlane::SetRange"},
        {"Range", "-1", "MV_REQUIRE(radius > 0.0f && radius < Light::InfiniteRadius) Morvane::LightImplPlane::SetRange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value);
        // Every case starts again from the 2 by 2 by 1 box, so a clamped size from the case before
        // cannot leak in. Contracts() then empties the list, leaving exactly one report to expect.
        Set(props, "Width", "2");
        Set(props, "Length", "2");
        Set(props, "Range", "1");
        Contracts();
        Set(props, c.property, c.value);
        EXPECT_EQ(Contracts(), Strings{c.report});
        const matVector3 low = Min(), high = Max();
        EXPECT_LT(low.x, high.x);
        EXPECT_LT(low.y, high.y);
        EXPECT_LT(low.z, high.z);
        const matVector3 scale = plane->GetLightVolume().GetTransform().GetScale();
        for (float s : {scale.x, scale.y, scale.z})
            EXPECT_TRUE(std::isfinite(s) && s >= 0.001f);
        // A bad range must not turn the light into a global one either.
        EXPECT_FALSE(plane->GetOwner()->IsGlobal());
    }
    // The components are checked one by one: 1.5 is reported and becomes 1, 0.5 passes without a
    // report, -1 is reported and becomes 0.
    Set(props, "FalloffPercentVec", "1.5, 0.5, -1");
    EXPECT_EQ(Contracts(), (Strings{"MV_REQUIRE(per.x >= 0.0 && per.x <= 1.0) Morvane::LightImplPlane::SetFalloffPercentVec",
                                    "MV_REQUIRE(per.z >= 0.0 && per.z <= 1.0) Morvane::LightImplPlane::SetFalloffPercentVec"}));
    EXPECT_EQ(props.GetFalloffPercentVec(), matVector3(1.0f, 0.5f, 0.0f));
}

} // namespace
