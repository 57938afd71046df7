// Distances: the main cases, degenerate and parallel inputs (no division by a
// zero length), the segment approximations and the sphere-triangle test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matDistance.h"

namespace {

bool VecNear(const matVector3& a, const matVector3& b) { return a.IsNearlyEqual(b, 1e-5f, 1e-5f); }

TEST(matDistance, PointBox) {
    const matVector3 lo(0, 0, 0), hi(1, 1, 1);
    struct Case {
        matVector3 p;
        float expected;
    } cases[] = {{{0.5f, 0.5f, 0.5f}, 0}, {{1, 1, 1}, 0}, {{3, 0, 0}, 4}, {{-1, 2, 0.5f}, 2}, {{-1, -1, 3}, 6}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(matDistanceSqPointBox(c.p, lo, hi), c.expected);
}

TEST(matDistance, PointSegmentAndLine) {
    const matVector3 a(0, 0, 0), b(10, 0, 0), p(-5, 3, 0);
    matVector3 closest;
    EXPECT_FLOAT_EQ(matDistanceSqPointSegment(a, b, p, &closest), 34.0f);
    EXPECT_TRUE(closest == a);
    EXPECT_FLOAT_EQ(matDistanceSqPointLine(a, b, p, &closest), 9.0f);
    EXPECT_TRUE(VecNear(closest, matVector3(-5, 0, 0)));
    EXPECT_FLOAT_EQ(matDistanceSqPointSegment(a, b, matVector3(4, 0, -2), &closest), 4.0f);
    EXPECT_TRUE(VecNear(closest, matVector3(4, 0, 0)));
    EXPECT_FLOAT_EQ(matDistanceSqPointSegment(a, b, matVector3(12, 1, 0)), 5.0f);  // no output asked for

    // A collapsed segment is its start point.
    for (const matVector3& end : {a, matVector3(0.005f, 0, 0)}) {
        EXPECT_NEAR(matDistanceSqPointSegment(a, end, p, &closest), 34.0f, 1e-4f);
        EXPECT_TRUE(closest == a);
        EXPECT_NEAR(matDistanceSqPointLine(a, end, p, &closest), 34.0f, 1e-4f);
        EXPECT_TRUE(closest == a);
    }
}

TEST(matDistance, LineLine) {
    float s0 = -1, s1 = -1;
    // The x axis and a line through (0, 0, 2) along y.
    EXPECT_FLOAT_EQ(matDistanceSqLineLine(matVector3(0, 0, 0), matVector3(1, 0, 0), matVector3(0, 0, 2),
                                          matVector3(0, 1, 0), s0, s1),
                    4.0f);
    EXPECT_FLOAT_EQ(s0, 0.0f);
    EXPECT_FLOAT_EQ(s1, 0.0f);
    // Skew lines whose closest points are off the origins.
    EXPECT_NEAR(matDistanceSqLineLine(matVector3(-3, 0, 0), matVector3(1, 0, 0), matVector3(2, 5, 1),
                                      matVector3(0, 1, 0), s0, s1),
                1.0f, 1e-5f);
    EXPECT_NEAR(s0, 5.0f, 1e-5f);
    EXPECT_NEAR(s1, -5.0f, 1e-5f);

    // Parallel lines one unit apart, whichever starts ahead, in either direction.
    struct Parallel {
        matVector3 p0, d0, p1, d1;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {1, 0, 0}},
        {{5, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {-2, 0, 0}},
        {{5, 0, 0}, {-1, 0, 0}, {-3, 0, 1}, {1, 0, 0}},
    };
    for (const Parallel& c : cases) {
        const float d = matDistanceSqLineLine(c.p0, c.d0, c.p1, c.d1, s0, s1);
        EXPECT_NEAR(d, 1.0f, 1e-5f);
        // The parameters name points that really are that far apart.
        EXPECT_NEAR(((c.p0 + c.d0 * s0) - (c.p1 + c.d1 * s1)).MagnitudeSquared(), 1.0f, 1e-5f);
    }
}

// A direction of zero length is a point: distances stay finite and exact.
TEST(matDistance, LineLineWithZeroDirection) {
    float s0, s1;
    struct Case {
        matVector3 p0, d0, p1, d1;
        float expected;
    } cases[] = {
        {{0, 3, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 9},        // point to line
        {{0, 0, 0}, {1, 0, 0}, {7, 0, 4}, {0, 0, 0}, 16},       // line to point
        {{1, 2, 3}, {0, 0, 0}, {1, 2, 5}, {0, 0, 0}, 4},        // point to point
        {{0, 2, 0}, {0.001f, 0, 0}, {0, 0, 0}, {1, 0, 0}, 4},   // short and parallel
        {{0, 2, 0}, {1e-7f, 0, 0}, {0, 0, 0}, {0, 0, 1}, 4},    // too short to be a line
    };
    for (const Case& c : cases) {
        const float d = matDistanceSqLineLine(c.p0, c.d0, c.p1, c.d1, s0, s1);
        EXPECT_TRUE(std::isfinite(s0) && std::isfinite(s1));
        EXPECT_NEAR(d, c.expected, 1e-4f);
    }
    matVector3 c0, c1;
    EXPECT_NEAR(matDistanceSqSegmentSegment(matVector3(0, 3, 0), matVector3(0, 3, 0), matVector3(-1, 0, 0),
                                            matVector3(1, 0, 0), &c0, &c1),
                9.0f, 1e-5f);
    EXPECT_TRUE(VecNear(c1, matVector3(0, 0, 0)));
}

// A short direction still gives a line. The x axis, along (0.005, 0, 0), and
// the line through (10, 0, 1) along y: E = (-10, 0, -1), a00 = 0.000025,
// a01 = 0, a11 = 1, b0 = -0.05, b1 = 0, c = 101, det = 0.000025, so
// s0 = 0.05 / 0.000025 = 2000, s1 = 0 and the distance is
// 2000 (0.000025 * 2000 - 0.1) + 101 = 1 (as a point it would be 101).
TEST(matDistance, LineLineWithAShortDirection) {
    float s0 = -1, s1 = -1;
    EXPECT_NEAR(matDistanceSqLineLine(matVector3(0, 0, 0), matVector3(0.005f, 0, 0), matVector3(10, 0, 1),
                                      matVector3(0, 1, 0), s0, s1),
                1.0f, 1e-3f);
    EXPECT_NEAR(s0, 2000.0f, 0.05f);
    EXPECT_NEAR(s1, 0.0f, 1e-4f);
}

TEST(matDistance, LineLinePointsAndSegments) {
    matVector3 c0, c1;
    EXPECT_NEAR(matDistanceSqLineLinePoints(matVector3(-1, 0, 0), matVector3(1, 0, 0), matVector3(3, -1, 2),
                                            matVector3(3, 1, 2), &c0, &c1),
                4.0f, 1e-5f);
    EXPECT_TRUE(VecNear(c0, matVector3(3, 0, 0)));
    EXPECT_TRUE(VecNear(c1, matVector3(3, 0, 2)));

    // Crossing segments: exact.
    EXPECT_NEAR(matDistanceSqSegmentSegment(matVector3(-1, 0, 0), matVector3(1, 0, 0), matVector3(0, -1, 1),
                                            matVector3(0, 1, 1), &c0, &c1),
                1.0f, 1e-5f);
    EXPECT_TRUE(VecNear(c0, matVector3(0, 0, 0)));
    // The first parameter limited to 1, without re-projecting the second.
    EXPECT_NEAR(matDistanceSqSegmentSegment(matVector3(0, 0, 0), matVector3(1, 0, 0), matVector3(2, 1, 0),
                                            matVector3(2, -1, 0), &c0, &c1),
                1.0f, 1e-5f);
    EXPECT_TRUE(VecNear(c0, matVector3(1, 0, 0)));
    EXPECT_TRUE(VecNear(c1, matVector3(2, 0, 0)));
    EXPECT_NEAR(matDistanceSqSegmentSegment(matVector3(0, 0, 0), matVector3(1, 0, 0), matVector3(0, 1, 0),
                                            matVector3(1, 1, 0)),
                1.0f, 1e-5f);
}

TEST(matDistance, SegmentBox) {
    const matVector3 lo(0, 0, 0), hi(1, 1, 1);
    matVector3 closest;
    // An end inside the box answers at once.
    EXPECT_EQ(matDistanceSqSegmentBox(matVector3(0.5f, 0.5f, 0.5f), matVector3(9, 9, 9), lo, hi, 10, &closest), 0.0f);
    EXPECT_TRUE(closest == matVector3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(matDistanceSqSegmentBox(matVector3(9, 9, 9), matVector3(1, 1, 1), lo, hi, 10, &closest), 0.0f);
    EXPECT_TRUE(closest == matVector3(1, 1, 1));
    // Through the box: the bisection finds contact.
    EXPECT_LE(matDistanceSqSegmentBox(matVector3(-4, 0.5f, 0.5f), matVector3(4, 0.5f, 0.5f), lo, hi, 10, &closest),
              0.00001f);
    // Passing beside it: an approximation from above, never below the truth.
    const float d = matDistanceSqSegmentBox(matVector3(-4, 3, 0.5f), matVector3(6, 3, 0.5f), lo, hi, 10, &closest);
    EXPECT_GE(d, 4.0f - 1e-5f);
    EXPECT_LT(d, 4.5f);
    // Without a step the nearer end stands in.
    EXPECT_FLOAT_EQ(matDistanceSqSegmentBox(matVector3(3, 0, 0), matVector3(0, 5, 0), lo, hi, 0, &closest), 4.0f);
    EXPECT_TRUE(closest == matVector3(3, 0, 0));
}

TEST(matDistance, SphereTriangle) {
    const matVector3 v0(0, 0, 0), v1(4, 0, 0), v2(0, 4, 0);
    struct Case {
        matVector3 centre;
        float r2;
        bool hit;
    } cases[] = {
        {{0, 0, 0}, 0, true},          // on a corner: the corner test is "at most"
        {{2, 0, 0}, 0, false},         // on an edge: the final test is strictly below
        {{1, 1, 0.5f}, 0.3f, true},    // above the inside
        {{1, 1, 0.5f}, 0.2f, false},
        {{2, -1, 0}, 1.01f, true},     // beside an edge
        {{2, -1, 0}, 0.99f, false},
        {{3, 3, 0}, 2.01f, true},      // beyond the hypotenuse
        {{3, 3, 0}, 1.99f, false},
        {{-1, -1, 0}, 1.99f, false},   // beyond a corner
        {{-1, -1, 0}, 2.01f, true},
    };
    for (const Case& c : cases) {
        matVector3 contact(9, 9, 9);
        EXPECT_EQ(matIntersectSphereTriangle(v0, v1, v2, c.centre, c.r2, &contact), c.hit)
            << c.centre.x << "," << c.centre.y << "," << c.centre.z << " r2=" << c.r2;
        EXPECT_TRUE(contact == c.centre);
    }
}

// Collinear or collapsed triangles fall back to their edges.
TEST(matDistance, SphereDegenerateTriangle) {
    const matVector3 a(0, 0, 0), b(2, 0, 0), c(4, 0, 0);
    EXPECT_TRUE(matIntersectSphereTriangle(a, b, c, matVector3(3, 0.5f, 0), 0.3f));
    EXPECT_FALSE(matIntersectSphereTriangle(a, b, c, matVector3(3, 0.5f, 0), 0.2f));
    EXPECT_TRUE(matIntersectSphereTriangle(a, a, a, matVector3(0, 0, 1), 1.01f));
    EXPECT_FALSE(matIntersectSphereTriangle(a, a, a, matVector3(0, 0, 1), 0.99f));
}

class Recorder : public corErrorHandler {
public:
    int Handle(const char* file, int line, int level, const char*, const char* message) override {
        reports.push_back(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(level) + ":" +
                          message);
        return corAnswerContinue;
    }
    std::vector<std::string> reports;
};

TEST(matDistance, UnimplementedOperationsReport) {
    Recorder recorder;
    recorder.Install();
    const matVector3 z = matVector3::Zero;
    EXPECT_EQ(matDistanceSqSegmentTriangle(z, z, z, z, z), 0.0f);
    EXPECT_EQ(matDistanceSqTriangleTriangle(z, z, z, z, z, z), 0.0f);
    recorder.Uninstall();
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0], "math/matDistance:290:3:Unimplemented code reached");
    EXPECT_EQ(recorder.reports[1], "math/matDistance:312:3:Unimplemented code reached");
}

}  // namespace
