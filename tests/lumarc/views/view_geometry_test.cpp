#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"

#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Capture = mvtest::ReportCapture;

constexpr float kTol = 2e-6f;

void ExpectPlane(const D3DXPLANE& p, float a, float b, float c, float d, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(p.a, a, kTol);
    EXPECT_NEAR(p.b, b, kTol);
    EXPECT_NEAR(p.c, c, kTol);
    EXPECT_NEAR(p.d, d, 1e-4f);
}

TEST(ViewProjection, ScalesFollowTheLargerDimensionAndZoom)
{
    // 1 / tan(30 deg) = sqrt(3); the other axis is stretched by the aspect.
    struct Case {
        int w, h;
        float zoom, xs, ys;
    } cases[] = {
        {800, 600, 1.0f, 1.7320508f, 2.3094011f},
        {600, 800, 1.0f, 2.3094011f, 1.7320508f},
        {800, 600, 2.0f, 3.4641016f, 4.6188022f},
        {256, 256, 1.0f, 1.7320508f, 1.7320508f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        gfxView view;
        view.SetSize(c.w, c.h);
        view.SetZoom(c.zoom);
        ASSERT_EQ(view.UpdateProjection(), 0);
        EXPECT_NEAR(view.GetXScale(), c.xs, kTol);
        EXPECT_NEAR(view.GetYScale(), c.ys, kTol);
        const matMatrix4x4& m = view.GetProjection();
        EXPECT_NEAR(m._11, c.xs, kTol);
        EXPECT_NEAR(m._22, c.ys, kTol);
        EXPECT_EQ(m._34, 1.0f);
        EXPECT_EQ(m._44, 0.0f);
        EXPECT_NEAR(view.GetHalfExtentX(), 0.5f / c.xs, kTol);
    }
}

TEST(ViewProjection, PerspectiveMatrixAndPlanes)
{
    gfxView view;
    view.SetSize(800, 600);
    view.SetNearPlane(1.0f);
    view.SetFarPlane(11.0f);
    ASSERT_EQ(view.UpdateProjection(), 0);
    const matMatrix4x4& m = view.GetProjection();
    // Q = 11 / 10.
    EXPECT_NEAR(m._33, 1.1f, kTol);
    EXPECT_NEAR(m._43, -1.1f, kTol);
    EXPECT_EQ(m._12, 0.0f);
    EXPECT_EQ(m._41, 0.0f);
    // Half angles: atan(1/sqrt 3) = 30 deg; atan(1/2.3094011) = 23.413 deg.
    const D3DXPLANE* p = view.GetViewPlanes();
    ExpectPlane(p[gfxView::kNear], 0, 0, 1, -1, "near");
    ExpectPlane(p[gfxView::kFar], 0, 0, -1, 11, "far");
    ExpectPlane(p[gfxView::kTop], 0, -0.9176629f, 0.3973597f, 0, "top");
    ExpectPlane(p[gfxView::kRight], -0.8660254f, 0, 0.5f, 0, "right");
    ExpectPlane(p[gfxView::kBottom], 0, 0.9176629f, 0.3973597f, 0, "bottom");
    ExpectPlane(p[gfxView::kLeft], 0.8660254f, 0, 0.5f, 0, "left");
}

TEST(ViewProjection, OffCentreOrthographicWithZoom)
{
    gfxView view;
    view.SetSize(400, 200);
    view.SetProjectionType(gfxView::kOrthographic);
    view.SetOrthoExtents(-2, 6, -1, 3);
    view.SetNearPlane(1.0f);
    view.SetFarPlane(11.0f);
    view.SetZoom(2.0f); // extents halved: left -1, right 3, bottom -0.5, top 1.5
    ASSERT_EQ(view.UpdateProjection(), 0);
    const matMatrix4x4& m = view.GetProjection();
    const float want[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, -0.5f, -0.5f, -0.1f, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i / 4][i % 4], want[i], kTol) << "element " << i;
    EXPECT_NEAR(view.GetHalfExtentX(), 2.0f, kTol);
    EXPECT_NEAR(view.GetHalfExtentY(), 1.0f, kTol);
    const D3DXPLANE* p = view.GetViewPlanes();
    ExpectPlane(p[gfxView::kNear], 0, 0, 1, -1, "near");
    ExpectPlane(p[gfxView::kFar], 0, 0, -1, 11, "far");
    ExpectPlane(p[gfxView::kTop], 0, -1, 0, 1.5f, "top");
    ExpectPlane(p[gfxView::kRight], -1, 0, 0, 3, "right");
    ExpectPlane(p[gfxView::kBottom], 0, 1, 0, 0.5f, "bottom");
    ExpectPlane(p[gfxView::kLeft], 1, 0, 0, 1, "left");

    // The pixel under a point near the top right corner, and a ray straight
    // down the camera's axis from the matching near-plane point.
    int px[2];
    EXPECT_TRUE(view.WorldToScreen(matVector3(2.9f, 1.4f, 5.0f), px));
    EXPECT_EQ(px[0], 390); // ndc x 0.95
    EXPECT_EQ(px[1], 10);  // ndc y 0.9
    matVector3 o, d;
    const int pixel[2] = {300, 50};
    view.ScreenToRay(pixel, o, d);
    EXPECT_NEAR(o.x, 1.0f, kTol); // u 0.5 * half extent 2
    EXPECT_NEAR(o.y, 0.5f, kTol);
    EXPECT_NEAR(o.z, 1.0f, kTol);
    EXPECT_NEAR(d.z, 1.0f, kTol);
}

TEST(ViewProjection, FailuresReportAndKeepTheOldProjection)
{
    Capture capture;
    gfxView view;
    EXPECT_EQ(view.UpdateProjection(), -1); // a new view is 0 by 0
    view.SetSize(800, 600);
    ASSERT_EQ(view.UpdateProjection(), 0);
    const float xs = view.GetProjection()._11;
    view.SetNearPlane(0.5f);
    view.SetFarPlane(0.505f);
    EXPECT_EQ(view.UpdateProjection(), -1);
    EXPECT_EQ(view.GetProjection()._11, xs);
    ASSERT_EQ(capture.messages.size(), 2u);
    EXPECT_EQ(capture.messages[0], "View dimension(s) were 0 when trying to build projection matrix");
    EXPECT_EQ(capture.messages[1], "Couldn't create projection matrix, near and far planes too close.");
    EXPECT_EQ(capture.levels[0], corLevelError);
}

TEST(ViewProjection, ZoomAloneRebuildsOnNextUse)
{
    gfxView view;
    view.SetSize(800, 600);
    ASSERT_EQ(view.UpdateProjection(), 0);
    view.SetZoom(2.0f);
    int px[2];
    view.WorldToScreen(matVector3(0, 0, 10), px);
    EXPECT_NEAR(view.GetProjection()._11, 3.4641016f, kTol);
}

TEST(ViewGeometry, WorldToScreenPixels)
{
    gfxView view;
    view.SetSize(800, 600);
    // x = 0.5 * 10 / sqrt 3 and y = 0.5 * 10 / 2.3094011 sit at ndc (0.5, 0.5).
    struct Case {
        matVector3 p;
        int x, y;
        bool inside;
    } cases[] = {
        {{0, 0, 10}, 400, 300, true},
        {{2.8867513f, 2.1650635f, 10}, 600, 150, true},
        {{-2.8867513f, -2.1650635f, 10}, 200, 450, true},
        {{8.6602540f, 0, 10}, 1000, 300, false}, // ndc x 1.5
        {{0, 0, -5}, 400, 300, false},           // behind the camera
        {{0, 0, 20000}, 400, 300, false},        // past the far plane
    };
    for (const Case& c : cases) {
        int px[2] = {-1, -1};
        EXPECT_EQ(view.WorldToScreen(c.p, px), c.inside) << c.p.x << "," << c.p.z;
        if (c.p.z > 0) {
            EXPECT_EQ(px[0], c.x);
            EXPECT_EQ(px[1], c.y);
        }
    }
}

TEST(ViewGeometry, ScreenToRayAndWorldToScreenAgree)
{
    for (int type : {gfxView::kPerspective, gfxView::kOrthographic}) {
        gfxView view;
        view.SetSize(640, 480);
        view.SetProjectionType(type);
        view.SetOrthoExtents(-32, 32, -24, 24);
        view.GetCamera().SetPosition(matVector3(10, 5, -3));
        view.GetCamera().SetYawPitchRoll(0.7f, -0.3f, 0.2f);
        const int pixels[][2] = {{320, 240}, {17, 463}, {600, 30}, {100, 100}};
        for (const auto& px : pixels) {
            matVector3 origin, dir;
            view.ScreenToRay(px, origin, dir);
            EXPECT_NEAR(dir.Magnitude(), 1.0f, 1e-5f);
            int back[2];
            EXPECT_TRUE(view.WorldToScreen(origin + dir * 25.0f, back));
            EXPECT_EQ(back[0], px[0]) << "type " << type;
            EXPECT_EQ(back[1], px[1]) << "type " << type;
        }
    }
}

TEST(ViewGeometry, ZeroSizeRayIgnoresTheCamera)
{
    gfxView view;
    view.GetCamera().SetPosition(matVector3(4, 5, 6));
    view.GetCamera().SetYawPitchRoll(1.0f, 0.5f, 0.0f);
    matVector3 o, d;
    const int px[2] = {10, 10};
    view.ScreenToRay(px, o, d);
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.y, 0.0f);
    EXPECT_EQ(o.z, 0.0f);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, 1.0f);
}

// A view without its size yet (a world display hidden before its window was
// laid out) is asked where bodies are: nothing lies on a screen of no size,
// so every point answers false at pixel (0, 0) and nothing is reported,
// neither from a new view (its matrix the identity, under which the points
// at z 0.5 and 10 would pass as inside) nor from one whose height went to 0
// (its old 800 by 600 matrix kept). With its size back it projects again:
// the axis point at the centre (400, 300), the ndc (0.5, 0.5) point of
// WorldToScreenPixels at (600, 150).
TEST(ViewGeometry, WithoutASizeNothingProjectsAndNothingIsReported)
{
    Capture capture;
    gfxView fresh, flattened;
    flattened.SetSize(800, 600);
    ASSERT_EQ(flattened.UpdateProjection(), 0);
    flattened.SetSize(800, 0);
    const matVector3 points[] = {{0, 0, 0.5f}, {0, 0, 10}, {2.8867513f, 2.1650635f, 10}};
    for (gfxView* view : {&fresh, &flattened})
        for (const matVector3& p : points) {
            int px[2] = {-1, -1};
            EXPECT_FALSE(view->WorldToScreen(p, px)) << p.z;
            EXPECT_EQ(px[0], 0);
            EXPECT_EQ(px[1], 0);
        }
    EXPECT_TRUE(capture.messages.empty()) << capture.messages.front();

    flattened.SetSize(800, 600);
    struct Case {
        matVector3 p;
        int x, y;
    } sized[] = {{{0, 0, 10}, 400, 300}, {{2.8867513f, 2.1650635f, 10}, 600, 150}};
    for (const Case& c : sized) {
        int px[2] = {-1, -1};
        EXPECT_TRUE(flattened.WorldToScreen(c.p, px));
        EXPECT_EQ(px[0], c.x);
        EXPECT_EQ(px[1], c.y);
    }
    EXPECT_TRUE(capture.messages.empty()) << capture.messages.front();
}

TEST(ViewGeometry, CentreRayAndWorldPlanesFollowTheCamera)
{
    gfxView view;
    view.SetSize(800, 600);
    view.SetFarPlane(100.0f);
    view.GetCamera().SetPosition(matVector3(0, 0, -10));
    view.UpdateFrustum();
    ASSERT_EQ(view.GetWorldPlanes().size(), 6u);
    ExpectPlane(view.GetWorldPlanes()[gfxView::kNear], 0, 0, 1, 9.5f, "near");
    ExpectPlane(view.GetWorldPlanes()[gfxView::kFar], 0, 0, -1, 90, "far");
    matVector3 o, d;
    const int px[2] = {400, 300};
    view.ScreenToRay(px, o, d);
    EXPECT_NEAR(o.z, -9.5f, kTol);
    EXPECT_NEAR(d.z, 1.0f, kTol);
}

TEST(ViewGeometry, SphereClassification)
{
    gfxView view;
    view.SetSize(800, 600);
    view.SetFarPlane(100.0f);
    phyBoundingBox unit;
    unit.SetSphere(matVector3(0, 0, 0), 1.0f);
    // The right plane at z = 10 passes x = 10 * tan 30 deg = 5.7735; the
    // top plane's distance from (0, 0, 10) is 3.9736.
    struct Case {
        matVector3 at;
        float scale;
        int want;
    } cases[] = {
        {{0, 0, 10}, 1, 0},
        {{0, 0, -10}, 1, -1},
        {{0, 0, 100}, 1, 1},  // on the far plane
        {{6.27f, 0, 10}, 1, 1}, // 0.43 past the right plane
        {{10, 0, 10}, 1, -1},
        {{0, 0, 10}, 3, 0},   // radius 3 still clears the top plane
        {{0, 0, 10}, 4, 1},   // radius 4 crosses it
        {{0, 0, 0.2f}, 1, 1}, // crosses the near plane
    };
    for (const Case& c : cases) {
        matTransform body;
        body.SetPosition(c.at);
        body.SetUniformScale(c.scale);
        EXPECT_EQ(view.TestBodyVisibility(body, unit), c.want) << c.at.x << "," << c.at.z << " x" << c.scale;
    }
    // Moving the camera past the sphere puts it behind.
    matTransform body;
    body.SetPosition(matVector3(0, 0, 10));
    view.GetCamera().SetPosition(matVector3(0, 0, 20));
    EXPECT_EQ(view.TestBodyVisibility(body, unit), -1);
    phyBoundingBox empty;
    EXPECT_EQ(view.TestBodyVisibility(body, empty), 0);
}

} // namespace
