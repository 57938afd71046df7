/*
 * Computes the plane, containment and overlap maths behind a mesh collision search. A triangle
 * derives its normal, plane offset and two projection axes when it is built, and the point test
 * then works flat on such axes. TrianglesIntersect compares the intervals that two triangles cut
 * from their planes' common line, or falls back to a flat test when they are coplanar.
 * TriangleIntersectionPoint reuses the point test to locate a contact on a pair. The functions
 * keep no state between calls.
 */
#include "shared/mv/collision/collisionmath.h"

#include <cmath>
#include <cstring>

namespace Morvane {

namespace {

float At(const matVector3& v, int k)
{
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

// Unit normal of the plane through three points (zero without area).
matVector3 PlaneNormal(const matVector3& a, const matVector3& b, const matVector3& c)
{
    matVector3 n = CrossProduct(b - a, c - a);
    const float length = std::sqrt(n.MagnitudeSquared());
    // A NaN length fails this comparison too, so broken corners get the zero normal that
    // IsDegenerate rejects.
    if (length > 0.0f) {
        const float inv = 1.0f / length;
        n.Set(n.x * inv, n.y * inv, n.z * inv);
    } else {
        n.Set(0.0f, 0.0f, 0.0f);
    }
    return n;
}

}  // namespace

// Dropping the largest component keeps the flattened triangle from collapsing to a line: (0.1,
// 0.9, 0.3) drops y and keeps x and z. Among tied largest components the later one is dropped, so
// a zero normal drops z.
void ProjectionAxes(const matVector3& n, int& axis1, int& axis2)
{
    const float a = std::fabs(n.x);
    const float b = std::fabs(n.y);
    const float c = std::fabs(n.z);
    if (a > b && a > c) {
        axis1 = 1;
        axis2 = 2;
    } else if (b > c) {
        axis1 = 0;
        axis2 = 2;
    } else {
        axis1 = 0;
        axis2 = 1;
    }
}

Triangle::Triangle(const matVector3& a, const matVector3& b, const matVector3& c)
    : p1(a), p2(b), p3(c), centre((a + b + c) * 0.33333334f), normal(PlaneNormal(a, b, c))
{
    d = -normal.DotProduct(p1);
    int i, j;
    ProjectionAxes(normal, i, j);
    axis1 = std::uint8_t(i);
    axis2 = std::uint8_t(j);
}

bool Triangle::IsDegenerate() const
{
    const float l = normal.MagnitudeSquared();
    return !(l > 0.5f && l < 1.5f) || !std::isfinite(d);
}

// Solves x - p1 = w (p2 - p1) + u (p3 - p1) on the two axes. With corners (0, 0), (4, 0), (0, 4)
// and the point (1, 2), u = 8 / 16 = 0.5 and w = 1 / 4 = 0.25; both are non-negative and sum to at
// most 1, so the point is inside.
bool PointInProjectedTriangle(const matVector3& x, const matVector3& p1, const matVector3& p2,
                              const matVector3& p3, int i, int j)
{
    const float Xi = At(x, i) - At(p1, i);
    const float E1 = At(p2, i) - At(p1, i);
    const float E2 = At(p3, i) - At(p1, i);
    const float Xj = At(x, j) - At(p1, j);
    const float F1 = At(p2, j) - At(p1, j);
    const float F2 = At(p3, j) - At(p1, j);
    float u, w;
    // The other branch divides by E1, so an edge with almost no extent along i is solved through
    // E2 and F1 instead.
    if (-0.0001f < E1 && E1 < 0.0001f) {
        u = Xi / E2;
        // The negated range also rejects a NaN from a zero divisor.
        if (!(u >= 0.0f && u <= 1.0f))
            return false;
        w = (Xj - F2 * u) / F1;
    } else {
        u = (Xj * E1 - F1 * Xi) / (F2 * E1 - F1 * E2);
        if (!(u >= 0.0f && u <= 1.0f))
            return false;
        w = (Xi - E2 * u) / E1;
    }
    return w >= 0.0f && u + w <= 1.0f;
}

bool Triangle::ContainsProjected(const matVector3& x) const
{
    return PointInProjectedTriangle(x, p1, p2, p3, axis1, axis2);
}

// Adds up the squared distance from c to the box axis by axis. For a unit box at the origin, c =
// (4, 5, 0.5) gives 9 + 16 + 0 = 25, which a radius of 5 just reaches.
bool SphereIntersectsBox(const matVector3& position, const matVector3& size, const matVector3& c, float radius)
{
    const float r2 = radius * radius;
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float lo = At(position, k);
        const float hi = lo + At(size, k);
        const float v = At(c, k);
        if (v < lo)
            sum += (v - lo) * (v - lo);
        else if (v > hi)
            sum += (v - hi) * (v - hi);
        else
            continue;
        if (sum > r2)
            return false;
    }
    return sum <= r2;
}

CollisionFrame::CollisionFrame(const float matrix[16])
{
    std::memcpy(m, matrix, sizeof m);
    for (int r = 0; r < 3; ++r)
        axis[r].Set(m[r * 4], m[r * 4 + 1], m[r * 4 + 2]);
}

matVector3 CollisionFrame::TransformPoint(const matVector3& p) const
{
    return matVector3(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                      p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
}

// ---- triangle pair ---------------------------------------------------------------

namespace {

constexpr float kTriEpsilon = 1e-6f;

// One triangle's interval on the projection axis, from its corner that lies
// alone on one side of the other plane. Answers false for coplanar corners.
bool Interval(float vv0, float vv1, float vv2, float d0, float d1, float d2, float d0d1, float d0d2, float& i0,
              float& i1)
{
    // Here a is the lone corner, and both its edges are cut where the signed distance reaches
    // zero: a = 0, b = 4, da = 1, db = -3 gives 0 + 4 * 1 / 4 = 1. The two ends come out unsorted.
    const auto isect = [&](float a, float b, float c, float da, float db, float dc) {
        i0 = a + (b - a) * da / (da - db);
        i1 = a + (c - a) * da / (da - dc);
    };
    // Two corners on one side leave the third alone. The later branches deal with corners lying on
    // the plane, and pick the lone one so that the divisors in isect stay non-zero.
    if (d0d1 > 0.0f)
        isect(vv2, vv0, vv1, d2, d0, d1);
    else if (d0d2 > 0.0f)
        isect(vv1, vv0, vv2, d1, d0, d2);
    else if (d1 * d2 > 0.0f || d0 != 0.0f)
        isect(vv0, vv1, vv2, d0, d1, d2);
    else if (d1 != 0.0f)
        isect(vv1, vv0, vv2, d1, d0, d2);
    else if (d2 != 0.0f)
        isect(vv2, vv0, vv1, d2, d0, d1);
    else
        return false;
    return true;
}

// Works without dividing: d / f and e / f are the crossing's positions along the two edges, so
// both numerators must lie between 0 and f, whichever sign f has. Parallel edges give f = 0 and
// count as no crossing.
bool EdgeEdge(float ax, float ay, const matVector3& v0, const matVector3& u0, const matVector3& u1, int i0, int i1)
{
    const float bx = At(u0, i0) - At(u1, i0);
    const float by = At(u0, i1) - At(u1, i1);
    const float cx = At(v0, i0) - At(u0, i0);
    const float cy = At(v0, i1) - At(u0, i1);
    const float f = ay * bx - ax * by;
    const float d = by * cx - bx * cy;
    if ((f > 0.0f && d >= 0.0f && d <= f) || (f < 0.0f && d <= 0.0f && d >= f)) {
        const float e = ax * cy - ay * cx;
        if (f > 0.0f)
            return e >= 0.0f && e <= f;
        return e <= 0.0f && e >= f;
    }
    return false;
}

bool EdgeAgainstEdges(const matVector3& v0, const matVector3& v1, const matVector3& u0, const matVector3& u1,
                      const matVector3& u2, int i0, int i1)
{
    const float ax = At(v1, i0) - At(v0, i0);
    const float ay = At(v1, i1) - At(v0, i1);
    return EdgeEdge(ax, ay, v0, u0, u1, i0, i1) || EdgeEdge(ax, ay, v0, u1, u2, i0, i1) ||
           EdgeEdge(ax, ay, v0, u2, u0, i0, i1);
}

// Equal signs against the three edge lines mean inside, for either winding. A corner exactly on an
// edge does not count here.
bool CornerInside(const matVector3& v0, const matVector3& u0, const matVector3& u1, const matVector3& u2, int i0,
                  int i1)
{
    const auto side = [&](const matVector3& a, const matVector3& b) {
        const float pa = At(b, i1) - At(a, i1);
        const float pb = -(At(b, i0) - At(a, i0));
        const float pc = -pa * At(a, i0) - pb * At(a, i1);
        return pa * At(v0, i0) + pb * At(v0, i1) + pc;
    };
    const float d0 = side(u0, u1);
    const float d1 = side(u1, u2);
    const float d2 = side(u2, u0);
    return d0 * d1 > 0.0f && d0 * d2 > 0.0f;
}

bool Coplanar(const matVector3& n, const matVector3& v0, const matVector3& v1, const matVector3& v2,
              const matVector3& u0, const matVector3& u1, const matVector3& u2)
{
    int i0, i1;
    ProjectionAxes(n, i0, i1);
    // When no edges cross, the triangles are either apart or nested, so testing one corner of each
    // is enough.
    return EdgeAgainstEdges(v0, v1, u0, u1, u2, i0, i1) || EdgeAgainstEdges(v1, v2, u0, u1, u2, i0, i1) ||
           EdgeAgainstEdges(v2, v0, u0, u1, u2, i0, i1) || CornerInside(v0, u0, u1, u2, i0, i1) ||
           CornerInside(u0, v0, v1, v2, i0, i1);
}

}  // namespace

bool TrianglesIntersect(const matVector3& t1, const matVector3& t2, const matVector3& t3, const matVector3& v1,
                        const matVector3& v2, const matVector3& v3)
{
    // Interval compares distances with exact zero, so rounding noise must be snapped first or
    // coplanar corners would go unrecognised.
    const auto zeroSmall = [](float& f) {
        if (std::fabs(f) < kTriEpsilon)
            f = 0.0f;
    };
    // V's corners against T's plane.
    const matVector3 n1 = CrossProduct(t2 - t1, t3 - t1);
    const float d1 = -n1.DotProduct(t1);
    float dv0 = n1.DotProduct(v1) + d1;
    float dv1 = n1.DotProduct(v2) + d1;
    float dv2 = n1.DotProduct(v3) + d1;
    zeroSmall(dv0);
    zeroSmall(dv1);
    zeroSmall(dv2);
    const float dv0dv1 = dv0 * dv1;
    const float dv0dv2 = dv0 * dv2;
    if (dv0dv1 > kTriEpsilon && dv0dv2 > kTriEpsilon)
        return false;
    // T's corners against V's plane.
    const matVector3 n2 = CrossProduct(v2 - v1, v3 - v1);
    const float d2 = -n2.DotProduct(v1);
    float dt0 = n2.DotProduct(t1) + d2;
    float dt1 = n2.DotProduct(t2) + d2;
    float dt2 = n2.DotProduct(t3) + d2;
    zeroSmall(dt0);
    zeroSmall(dt1);
    zeroSmall(dt2);
    const float dt0dt1 = dt0 * dt1;
    const float dt0dt2 = dt0 * dt2;
    if (dt0dt1 > kTriEpsilon && dt0dt2 > kTriEpsilon)
        return false;

    // The planes meet in a line along dir. The coordinate with the largest part of dir keeps the
    // order of points on that line, so the intervals can be compared on it directly.
    const matVector3 dir = CrossProduct(n1, n2);
    int index = 0;
    float largest = std::fabs(dir.x);
    if (std::fabs(dir.y) > largest) {
        largest = std::fabs(dir.y);
        index = 1;
    }
    if (std::fabs(dir.z) > largest)
        index = 2;

    float a0, a1, b0, b1;
    if (!Interval(At(t1, index), At(t2, index), At(t3, index), dt0, dt1, dt2, dt0dt1, dt0dt2, a0, a1))
        return Coplanar(n1, v1, v2, v3, t1, t2, t3);
    if (!Interval(At(v1, index), At(v2, index), At(v3, index), dv0, dv1, dv2, dv0dv1, dv0dv2, b0, b1))
        return Coplanar(n1, v1, v2, v3, t1, t2, t3);
    if (a0 > a1)
        std::swap(a0, a1);
    if (b0 > b1)
        std::swap(b0, b1);
    return !(a1 < b0 || b1 < a0);
}

matVector3 TriangleIntersectionPoint(const Triangle& a, const Triangle& b)
{
    const matVector3 zero(0.0f, 0.0f, 0.0f);
    // A point on a triangle's own edge already gives zero in that triangle's plane equation, so
    // there the sum reduces to the other plane. One blend therefore serves both searches below.
    const matVector3 nSum = a.normal + b.normal;
    const float dSum = a.d + b.d;
    // Candidates on the two edges of `of`'s lone corner against `plane`,
    // accepted inside `inside` projected by its own normal.
    const auto candidates = [&](const Triangle& of, const Triangle& plane, const Triangle& inside,
                                matVector3& out) -> int {
        const matVector3 c[3] = {of.p1, of.p2, of.p3};
        const float s1 = plane.normal.DotProduct(c[0]) + plane.d;
        const float s2 = plane.normal.DotProduct(c[1]) + plane.d;
        const float s3 = plane.normal.DotProduct(c[2]) + plane.d;
        if (s1 * s2 > 0.0f && s2 * s3 > 0.0f)
            return -1;
        // Signs (+, +, -) give index 2, (+, -, +) index 1 and (+, -, -) index 0.
        const int k = s1 * s2 >= 0.0f ? 2 : (s2 * s3 < 0.0f ? 1 : 0);
        const matVector3& lone = c[k];
        int i, j;
        ProjectionAxes(inside.normal, i, j);
        for (int e = 1; e <= 2; ++e) {
            const matVector3& other = c[(k + e) % 3];
            const matVector3 edge = lone - other;
            const float t = -(dSum + nSum.DotProduct(other)) / nSum.DotProduct(edge);
            const matVector3 p = other + edge * t;
            if (PointInProjectedTriangle(p, inside.p1, inside.p2, inside.p3, i, j)) {
                out = p;
                return 1;
            }
        }
        return 0;
    };
    matVector3 p;
    const int first = candidates(a, b, b, p);
    // Negative means a stays on one side of b's plane, so the swapped search is pointless; zero
    // means a's edges miss b, while b's edges may still pass through a.
    if (first < 0)
        return zero;
    if (first > 0)
        return p;
    if (candidates(b, a, a, p) > 0)
        return p;
    return zero;
}

}  // namespace Morvane
