// A 256 x 256 deferred-lighting frame of a floor and a box under a point
// light and a shadow-casting spot light: the surfaces written into the
// G-buffer through the G-buffer include's writer, the lights submitted into
// the view's display list, the deferred-lighting phase drawing the spot's
// shadow map from the world scene (the box a scene body of a caster
// material there), adding both lights into the accumulation buffer and
// compositing with the surfaces' colours into the view's target; pixels
// worked out by hand from the effects' header formulas.
#include "deferred_scene_fixture.h"

#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"

namespace {

using namespace lighttest;

// The camera looks straight down from (0, 8, 0) with a field of view of 90
// degrees: pixel (px, py) shows the floor point ((px - 128) / 16, 0,
// (128 - py) / 16) and the box top (y = 1) at 7 / 8 of that. The box (grey
// 0.5) stands on the white floor from (-0.5, 0, -0.5) to (0.5, 1, 0.5).
// Colours reach the effects times the colour scale 0.5, which the composite
// takes back out.
//   spot at (-2, 4, 0) shining down, range 8, cone 90, penumbra 120, fading
//     all the way (1 - d / 8), casting with opacity 0.75 and softness 0.01
//     (a full shadow a hair behind the caster);
//   point at (2, 2, -2), colour (1, 0.5, 0.25), range 4, fading all the way
//     (1 - d / 4).
class DeferredFrameTest : public ShadowSceneFixture {
protected:
    void SetUp() override
    {
        ShadowSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        Aim(256, matVector3(0.0f, 8.0f, 0.0f), matVector3(0.0f, -1.0f, 0.0f), matVector3(0.0f, 0.0f, 1.0f),
            1.5707964f);
        MakeGBuffer();
        surfaces.push_back({Floor(10.0f), 1.0f});
        surfaces.push_back({Box(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f)), 0.5f});
        // The box casts the spot's shadow from the world scene.
        Caster(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 1.0f, 0.5f));
        BuildTree();
    }
};

TEST_F(DeferredFrameTest, AFloorAndABoxUnderAPointAndAShadowedSpot)
{
    auto* spot = Make<Morvane::LightImplSpot>();
    Morvane::LightImplPropsSpot spotProps;
    spotProps.SetBoundImpl(spot);
    spotProps.SetPosition(matVector3(-2.0f, 4.0f, 0.0f));
    spotProps.SetWorldRotation(matVector3(90.0f, 0.0f, 0.0f));
    spotProps.SetRange(8.0f);
    spotProps.SetPenumbraAngle(120.0f);
    spotProps.SetConeAngle(90.0f);
    spotProps.SetFalloffPercent(1.0f);
    spotProps.SetCastsShadows(true);
    spotProps.SetIsStatic(true);
    spotProps.SetShadowOpacity(0.75f);
    spotProps.SetShadowSoftness(0.01f);
    auto* point = Make<Morvane::LightImplPoint>();
    Morvane::LightImplPropsPoint pointProps;
    pointProps.SetBoundImpl(point);
    pointProps.SetPosition(matVector3(2.0f, 2.0f, -2.0f));
    pointProps.SetColor(matColor(1.0f, 0.5f, 0.25f, 1.0f));
    pointProps.SetRange(4.0f);
    pointProps.SetFalloffPercent(1.0f);

    // The frame draws the spot's map from the scene before the lights.
    ASSERT_EQ(LightFrame({spot, point}), 0);

    // Worked out per pixel, floor and box top facing up (N.L = the height
    // difference / d); the output is the surface's grey times twice the
    // light (the colour scale taken back out).
    //  (1, 0, 0), behind the box from the spot (its ray crosses the top at
    //    x = 0.25): spot d = 5, cone 1, 0.5 x (1 - 5 / 8) x 0.8 = 0.15, a
    //    quarter of it through the shadow: 0.0375 -> 9.56; point d = 3,
    //    0.5 x 0.25 x 2 / 3 = 0.0833 (1, 0.5, 0.25) -> (21.25, 10.63, 5.31).
    //  (-1, 0, 0): spot d = 4.1231, cos 0.97014, 0.5 x 0.48461 x 0.97014
    //    -> 59.94; the point is out of range (d = 4.1231).
    //  box top (0, 1, 0): spot d = 3.60555, cos 0.83205, 0.5 x 0.54931 x
    //    0.83205 -> 58.27, unshadowed (the top is the nearest caster); point
    //    d = 3, 0.5 x 0.25 / 3 -> (10.63, 5.31, 2.66); grey 0.5: half.
    //  (-6, 0, 6): beyond both ranges.
    struct Expected {
        int x, y;
        double r, g, b;
    } pixels[] = {
        {144, 128, 2 * (9.56 + 21.25), 2 * (9.56 + 10.63), 2 * (9.56 + 5.31)},
        {112, 128, 2 * 59.94, 2 * 59.94, 2 * 59.94},
        {128, 128, 58.27 + 10.63, 58.27 + 5.31, 58.27 + 2.66},
        {32, 32, 0, 0, 0},
    };
    const Texels out = Output();
    for (const Expected& p : pixels) {
        const std::array<double, 3> got = out.At(p.x, p.y);
        const double want[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[size_t(c)], want[c], 2.0) << p.x << "," << p.y << " channel " << c;
    }
}

} // namespace
