// A directional light's camera-following shadow map in a deferred frame:
// a floor and a box written into the G-buffer, the box also a caster body
// of the world scene, the light's map drawn by the deferred-lighting phase
// from the main view's camera, and the composited floor read back where the
// box's shadow falls and beside it, against values worked out by hand from
// the light's numbers.
#include "deferred_scene_fixture.h"

#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplprops.h"

namespace {

using namespace lighttest;

// The camera looks straight down from (0, 8, 0) with a field of view of 90
// degrees over 256 pixels: pixel (px, py) shows the floor point
// ((px - 128) / 16, 0, (128 - py) / 16). The white floor spans 20 m; the
// grey box stands on it from (-0.5, 0, -0.5) to (0.5, 1, 0.5).
// The sun shines along D = (1, -1, 0) / sqrt 2 in white (the colour scale
// it reaches the effects with taken back out by the composite); on the
// floor N.(-D) = 1 / sqrt 2, so the lit floor shows 0.70711 x 255 = 180.31
// in every channel. A
// floor point (x, 0, z) lies in the box's shadow when the ray back to the
// sun, (x - t, t, z) for t in 0..1, passes through the box: |z| < 0.5 and
// -0.5 < x < 1.5; what the camera sees of that (the box's top hides
// x < 0.57) shows 1 - opacity 0.75 of the light, 45.08.
// The map (quality 1: 512 texels, 512 x 0.035 = 17.92 m wide) is centred
// on the line along D through the camera (looking straight down it has no
// horizontal forward), 300 m up it; the floor points checked lie at most
// 5.7 m from that line, well inside the map's half width.
struct Spot {
    const char* what;
    int x, y;
    bool shaded; // in the box's shadow when the box is there
};
constexpr double kLit = 0.70710678 * 255.0, kShaded = 0.25 * kLit;
const Spot kSpots[] = {
    {"behind the box from the sun (1, 0, 0)", 144, 128, true},
    {"at the shadow's far end (1.4, 0, 0.3)", 150, 123, true},
    {"beyond the shadow's end (1.7, 0, 0)", 155, 128, false},
    {"beside the shadow (1, 0, 0.8)", 144, 115, false},
    {"beside the shadow (1, 0, -0.8)", 144, 141, false},
    {"on the sun's side (-1.5, 0, 0)", 104, 128, false},
    {"far off (-6, 0, 6)", 32, 32, false},
};

class GlobalShadowFrameTest : public ShadowSceneFixture {
protected:
    void SetUp() override
    {
        ShadowSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        AimAt(matVector3(0.0f, 8.0f, 0.0f));
        MakeGBuffer();
        surfaces.push_back({Floor(10.0f), 1.0f});
    }
    void AimAt(const matVector3& eye, float farPlane = 100.0f)
    {
        Aim(256, eye, matVector3(0.0f, -1.0f, 0.0f), matVector3(0.0f, 0.0f, 1.0f), 1.5707964f, farPlane);
    }
    void ExpectSpots(const Texels& out, bool boxThere)
    {
        for (const Spot& s : kSpots) {
            SCOPED_TRACE(s.what);
            const std::array<double, 3> got = out.At(s.x, s.y);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[size_t(c)], s.shaded && boxThere ? kShaded : kLit, 2.0) << "channel " << c;
        }
    }
    Morvane::LightImpl* Sun()
    {
        auto* sun = Make<Morvane::LightImplDirectional>();
        Morvane::LightImplPropsDirectional props;
        props.SetBoundImpl(sun);
        props.SetDirection(matVector3(0.70710678f, -0.70710678f, 0.0f));
        props.SetColor(matColor(1.0f, 1.0f, 1.0f, 1.0f));
        props.SetBackColor(matColor(0.0f, 0.0f, 0.0f, 1.0f));
        props.SetCastsShadows(true);
        props.SetShadowQuality(1);
        props.SetShadowOpacity(0.75f);
        props.SetShadowSoftness(0.01f);
        props.SetIsStatic(true);
        return sun;
    }
};

TEST_F(GlobalShadowFrameTest, TheBoxsShadowDarkensTheFloorBehindItByTheShadowsOpacity)
{
    surfaces.push_back({Box(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f)), 0.5f});
    Caster(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f));
    BuildTree();
    ASSERT_EQ(LightFrame({Sun()}), 0);
    const Texels out = Output();
    ExpectSpots(out, true);
    // The box's top (grey 0.5) faces up in full light: the nearest caster.
    EXPECT_NEAR(out.At(128, 128)[0], 0.5 * kLit, 2.0);
}

TEST_F(GlobalShadowFrameTest, WithoutCastersTheFloorIsEvenlyLit)
{
    BuildTree();
    ASSERT_EQ(LightFrame({Sun()}), 0);
    ExpectSpots(Output(), false);
}

TEST_F(GlobalShadowFrameTest, AStillSunsMapFollowsTheCamera)
{
    // The first frame's map is drawn around a camera 200 m away, where the
    // box is not; the camera back over the box, the map must follow it
    // there though the sun has not moved.
    surfaces.push_back({Box(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f)), 0.5f});
    Caster(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f));
    BuildTree(300.0f);
    Morvane::LightImpl* sun = Sun();
    AimAt(matVector3(200.0f, 8.0f, 0.0f));
    ASSERT_EQ(LightFrame({sun}), 0);
    AimAt(matVector3(0.0f, 8.0f, 0.0f));
    ASSERT_EQ(LightFrame({sun}), 0);
    ExpectSpots(Output(), true);
}

TEST_F(GlobalShadowFrameTest, ABodyTakenAwayTakesItsShadowWithIt)
{
    // The same still sun and camera in both frames: the map holds what
    // stands now.
    surfaces.push_back({Box(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f)), 0.5f});
    Caster(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f));
    BuildTree();
    Morvane::LightImpl* sun = Sun();
    ASSERT_EQ(LightFrame({sun}), 0);
    ExpectSpots(Output(), true);
    scene->DestroyAllBodies();
    scene->GetBodyContainer()->ResetBSP();
    BuildTree();
    surfaces.pop_back();
    ASSERT_EQ(LightFrame({sun}), 0);
    ExpectSpots(Output(), false);
}

TEST_F(GlobalShadowFrameTest, GroundBeyondTheMapsFarPlaneIsLit)
{
    // The floor 150 m down, seen out to 1000 m: the map's axis (along D
    // through the camera) meets it at x = 158, 523 m from the map's camera,
    // past its far plane (400), yet within its square: pixel (250, 128)
    // shows the floor point (150.6, -150, 0), 5.2 m off that axis. No
    // caster stands anywhere.
    surfaces.clear();
    std::vector<SurfaceVertex> deep = Floor(200.0f);
    for (SurfaceVertex& v : deep)
        v.y = -150.0f;
    surfaces.push_back({deep, 1.0f});
    BuildTree(300.0f);
    AimAt(matVector3(0.0f, 8.0f, 0.0f), 1000.0f);
    ASSERT_EQ(LightFrame({Sun()}), 0);
    const Texels out = Output();
    for (int x : {128, 200, 250})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out.At(x, 128)[size_t(c)], kLit, 2.0) << "pixel " << x << " channel " << c;
}

} // namespace
