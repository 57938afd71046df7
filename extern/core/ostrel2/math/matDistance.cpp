/*
 * Computes squared distances by writing a point on a line or triangle as a base plus parameters
 * times directions and minimising the squared length over those parameters. The segment forms
 * reuse the line solutions and limit the parameters to 0..1, while the segment-box form samples
 * midpoints through the point-box distance. The sphere test tries the corners first, then solves
 * for the closest point of the triangle, and falls back to the edges when the triangle is too
 * thin. Results stay squared throughout, so callers compare them with squared radii.
 */
#include "ostrel2/math/matDistance.h"

#include <cmath>

#include "ostrel2/core/corErrorHandler.h"

namespace {
constexpr float kPointLengthSq = 0.0001f;   // shorter segments and lines are points
constexpr float kZeroLengthSq = 1e-12f;    // a line direction this short is a point
constexpr float kParallelDet = 0.00001f;    // below: the lines count as parallel
constexpr float kContactDistSq = 0.00001f;  // the segment-box search stops at contact
constexpr float kSettleDelta = 0.01f;       // ... or when the ends' distances settle

// Projects p onto the line: t is 0 at a and 1 at b, and limit keeps it on the segment. For a =
// (0,0,0), b = (4,0,0), p = (6,3,0), t is 24/16 = 1.5; the line gives (6,0,0) and 9, the segment
// gives (4,0,0) and 4 + 9 = 13. A segment too short to divide by its length answers with a.
float PointLine(const matVector3& a, const matVector3& b, const matVector3& p, matVector3* closest, bool limit) {
    const matVector3 d = b - a;
    const float lengthSq = d.MagnitudeSquared();
    matVector3 c = a;
    if (!(lengthSq < kPointLengthSq)) {
        float t = d.DotProduct(p - a) / lengthSq;
        if (limit) t = matClamp(t, 0.0f, 1.0f);
        c = a + d * t;
    }
    if (closest) *closest = c;
    return (c - p).MagnitudeSquared();
}
}  // namespace

// Only axes on which p lies outside the box add to the sum, so a point inside or on the surface
// gives 0. For a box from 0 to 1 on each axis, (3, -2, 0.5) gives 4 + 4 + 0 = 8. Each boxMin
// component must not exceed its boxMax.
float matDistanceSqPointBox(const matVector3& p, const matVector3& boxMin, const matVector3& boxMax) {
    float sum = 0.0f;
    const float pc[3] = {p.x, p.y, p.z};
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    for (int i = 0; i < 3; ++i) {
        if (pc[i] < lo[i])
            sum += matSquare(pc[i] - lo[i]);
        else if (pc[i] > hi[i])
            sum += matSquare(pc[i] - hi[i]);
    }
    return sum;
}

float matDistanceSqPointSegment(const matVector3& a, const matVector3& b, const matVector3& p, matVector3* closest) {
    return PointLine(a, b, p, closest, true);
}

float matDistanceSqPointLine(const matVector3& a, const matVector3& b, const matVector3& p, matVector3* closest) {
    return PointLine(a, b, p, closest, false);
}

// Minimises |e + s0 d0 - s1 d1| squared. Setting both derivatives to zero gives two linear
// equations, a00 s0 + a01 s1 + b0 = 0 and a01 s0 + a11 s1 + b1 = 0, solved below by determinants.
// The directions need not be unit length; s0 and s1 count in multiples of them.
float matDistanceSqLineLine(const matVector3& p0, const matVector3& d0, const matVector3& p1, const matVector3& d1,
                            float& s0, float& s1) {
    const matVector3 e = p0 - p1;
    const float a00 = d0.MagnitudeSquared();
    const float a11 = d1.MagnitudeSquared();
    const float c = e.MagnitudeSquared();
    const float b0 = e.DotProduct(d0);
    const float e1 = e.DotProduct(d1);
    // Only a direction of (nearly) zero length makes its line a point, as the
    // parallel branches below divide by its length; a short one is still a line.
    const bool point0 = a00 < kZeroLengthSq, point1 = a11 < kZeroLengthSq;
    float distSq;
    if (point0 || point1) {
        // With two points both parameters stay 0 and the result is the distance from p0 to p1.
        s0 = 0.0f;
        s1 = 0.0f;
        if (!point1) s1 = e1 / a11;             // point p0 to line 1
        else if (!point0) s0 = -b0 / a00;       // point p1 to line 0
        distSq = (p0 + d0 * s0 - (p1 + d1 * s1)).MagnitudeSquared();
        return std::fabs(distSq);
    }
    // The minus sign comes from s1 d1 being subtracted in the minimised expression; b1 below is
    // negated for the same reason. The determinant equals a00 * a11 times the squared sine of the
    // angle between the lines, so it vanishes when they are parallel.
    const float a01 = -d0.DotProduct(d1);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    if (!(det < kParallelDet)) {
        const float b1 = -e1;
        s0 = (a01 * b1 - a11 * b0) / det;
        s1 = (a01 * b0 - a00 * b1) / det;
        distSq = s0 * (a00 * s0 + a01 * s1 + 2.0f * b0) + s1 * (a01 * s0 + a11 * s1 + 2.0f * b1) + c;
    } else if (b0 < 0.0f) {
        s0 = -b0 / a00;
        s1 = 0.0f;
        distSq = b0 * s0 + c;
    } else {
        s0 = 0.0f;
        s1 = e1 / a11;
        distSq = c - s1 * e1;
    }
    // Cancellation between large terms can leave a tiny negative value where the lines meet; the
    // absolute value keeps the result usable as a square.
    return std::fabs(distSq);
}

float matDistanceSqLineLinePoints(const matVector3& a0, const matVector3& b0, const matVector3& a1,
                                  const matVector3& b1, matVector3* closest0, matVector3* closest1) {
    const matVector3 d0 = b0 - a0, d1 = b1 - a1;
    float s0, s1;
    const float distSq = matDistanceSqLineLine(a0, d0, a1, d1, s0, s1);
    if (closest0) *closest0 = a0 + d0 * s0;
    if (closest1) *closest1 = a1 + d1 * s1;
    return distSq;
}

float matDistanceSqSegmentSegment(const matVector3& a0, const matVector3& b0, const matVector3& a1,
                                  const matVector3& b1, matVector3* closest0, matVector3* closest1) {
    const matVector3 d0 = b0 - a0, d1 = b1 - a1;
    float s0, s1;
    // The returned line distance is ignored because limiting the parameters can move the points.
    // Segments (0,0,0)-(1,0,0) and (3,1,0)-(3,2,0) lie on lines that cross, with s0 = 3 and s1 =
    // -1; limited to 1 and 0 they give the points (1,0,0) and (3,1,0), and 5.
    matDistanceSqLineLine(a0, d0, a1, d1, s0, s1);
    s0 = matClamp(s0, 0.0f, 1.0f);
    s1 = matClamp(s1, 0.0f, 1.0f);
    const matVector3 c0 = a0 + d0 * s0, c1 = a1 + d1 * s1;
    if (closest0) *closest0 = c0;
    if (closest1) *closest1 = c1;
    return (c0 - c1).MagnitudeSquared();
}

// An end that touches the box answers at once. Otherwise each step measures the midpoint and goes
// on with one half; the result is the last midpoint measured. With iterations at 0 or below, the
// nearer end is returned.
float matDistanceSqSegmentBox(const matVector3& a, const matVector3& b, const matVector3& boxMin,
                              const matVector3& boxMax, int iterations, matVector3* closest) {
    matVector3 from = a, to = b;
    float dFrom = matDistanceSqPointBox(from, boxMin, boxMax);
    if (dFrom <= kContactDistSq) {
        if (closest) *closest = from;
        return dFrom;
    }
    float dTo = matDistanceSqPointBox(to, boxMin, boxMax);
    if (dTo <= kContactDistSq) {
        if (closest) *closest = to;
        return dTo;
    }
    // Without a single step the nearer end stands for the segment.
    matVector3 mid = dFrom <= dTo ? from : to;
    float dMid = dFrom <= dTo ? dFrom : dTo;
    for (int i = 0; i < iterations; ++i) {
        mid = from + (to - from) * 0.5f;
        dMid = matDistanceSqPointBox(mid, boxMin, boxMax);
        if (dMid <= kContactDistSq) break;
        // The half whose end distance differs less from the middle's is kept, the second on a tie.
        // With distances 9, 4 and 1 at from, mid and to, the differences are 5 and 3, so from
        // moves to mid.
        const float l = std::fabs(dFrom - dMid), m = std::fabs(dTo - dMid);
        float kept;
        if (l < m) {
            to = mid;
            dTo = dMid;
            kept = l;
        } else {
            from = mid;
            dFrom = dMid;
            kept = m;
        }
        if (kept <= kSettleDelta) break;
    }
    if (closest) *closest = mid;
    return dMid;
}

namespace {
// Squared distance from p to the triangle through its edges alone: the
// answer for a triangle too thin for the region method.
float DistanceSqToEdges(const matVector3& v0, const matVector3& v1, const matVector3& v2, const matVector3& p) {
    // A collapsed edge is handled as a point by the segment function, so even a triangle with all
    // corners equal gets an answer.
    const float d01 = matDistanceSqPointSegment(v0, v1, p);
    const float d12 = matDistanceSqPointSegment(v1, v2, p);
    const float d20 = matDistanceSqPointSegment(v2, v0, p);
    return std::fmin(d01, std::fmin(d12, d20));
}

// The closest point of the triangle V2 + s E0 + t E1 to the centre, over the
// seven regions of its plane; returns the squared distance.
float DistanceSqPointTriangle(float a, float b, float c, float d, float e, float f, float det, float s, float t) {
    // The squared distance is a s² + 2b st + c t² + 2d s + 2e t + f. Here s and t still carry the
    // factor det, so s + t is compared with det rather than 1, and the division waits until region
    // 0 needs it. The signs of s, t and det - s - t select the region.
    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) {  // region 4
                // On the edge t = 0 the minimum lies at s = -d/a. From 1 upwards the corner V2 +
                // E0 answers with a + 2d + f, and at 0 or below V2 answers with f. The edge s = 0
                // works alike with e and c.
                if (d < 0.0f) {
                    if (-d >= a) return a + 2.0f * d + f;
                    return -d * d / a + f;
                }
                if (e >= 0.0f) return f;
                if (-e >= c) return c + 2.0f * e + f;
                return -e * e / c + f;
            }
            // region 3
            if (e >= 0.0f) return f;
            if (-e >= c) return c + 2.0f * e + f;
            return -e * e / c + f;
        }
        if (t < 0.0f) {  // region 5
            if (d >= 0.0f) return f;
            if (-d >= a) return a + 2.0f * d + f;
            return -d * d / a + f;
        }
        // region 0: inside
        const float inv = 1.0f / det;
        s *= inv;
        t *= inv;
        return s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
    }
    if (s < 0.0f) {  // region 2
        // Either the edge s + t = 1 or the edge s = 0 can hold the closest point. At their shared
        // corner V2 + E1, tmp1 > tmp0 means that the distance falls along s + t = 1, so that edge
        // is searched; otherwise s = 0 is.
        const float tmp0 = b + d, tmp1 = c + e;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = a - 2.0f * b + c;
            if (numer >= denom) return a + 2.0f * d + f;
            s = numer / denom;
            t = 1.0f - s;
            return s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
        }
        if (tmp1 <= 0.0f) return c + 2.0f * e + f;
        if (e >= 0.0f) return f;
        return -e * e / c + f;
    }
    if (t < 0.0f) {  // region 6
        // Mirror of region 2 with s and t, a and c, d and e exchanged; the shared corner is V2 +
        // E0.
        const float tmp0 = b + e, tmp1 = a + d;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = a - 2.0f * b + c;
            if (numer >= denom) return c + 2.0f * e + f;
            t = numer / denom;
            s = 1.0f - t;
            return s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
        }
        if (tmp1 <= 0.0f) return a + 2.0f * d + f;
        if (d >= 0.0f) return f;
        return -d * d / a + f;
    }
    // region 1
    const float numer = c + e - b - d;
    if (numer <= 0.0f) return c + 2.0f * e + f;
    const float denom = a - 2.0f * b + c;
    if (numer >= denom) return a + 2.0f * d + f;
    s = numer / denom;
    t = 1.0f - s;
    return s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
}
}  // namespace

// A corner exactly at the radius counts as a hit, but the later test of the whole triangle is
// strict. The contact output is written before any test, so it is set on a false return too.
bool matIntersectSphereTriangle(const matVector3& v0, const matVector3& v1, const matVector3& v2,
                                const matVector3& centre, float radiusSq, matVector3* contact) {
    if (contact) *contact = centre;
    if ((centre - v0).MagnitudeSquared() <= radiusSq || (centre - v1).MagnitudeSquared() <= radiusSq ||
        (centre - v2).MagnitudeSquared() <= radiusSq)
        return true;
    const matVector3 e0 = v1 - v2, e1 = v0 - v2, fv = v2 - centre;
    const float a = e0.DotProduct(e0), b = e0.DotProduct(e1), c = e1.DotProduct(e1);
    const float d = e0.DotProduct(fv), e = e1.DotProduct(fv), f = fv.DotProduct(fv);
    // This is a * c times the squared sine of the angle at v2. The thinness test below therefore
    // compares it with a * c, which makes the limit depend on shape and not on size.
    const float det = std::fabs(a * c - b * b);
    float distSq;
    // A degenerate (collinear or collapsed) triangle has det 0; its region
    // formulas would divide by it, so its edges answer instead.
    if (det < 1e-12f * (a * c + 1e-30f) || !(det > 0.0f))
        distSq = DistanceSqToEdges(v0, v1, v2, centre);
    else
        distSq = DistanceSqPointTriangle(a, b, c, d, e, f, det, b * e - c * d, b * d - a * e);
    return std::fabs(distSq) < radiusSq;
}

float matDistanceSqSegmentTriangle(const matVector3&, const matVector3&, const matVector3&, const matVector3&,
                                   const matVector3&) {
    COR_REPORT_AT("math/matDistance", 290, corLevelError, "Unimplemented code reached");
    return 0.0f;
}

float matDistanceSqTriangleTriangle(const matVector3&, const matVector3&, const matVector3&, const matVector3&,
                                    const matVector3&, const matVector3&) {
    COR_REPORT_AT("math/matDistance", 312, corLevelError, "Unimplemented code reached");
    return 0.0f;
}
