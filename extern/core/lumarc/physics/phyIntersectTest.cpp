/*
 * Answers overlap, containment, distance and segment questions about bounding volumes, each volume
 * placed in the world by its own transform. The general entries read the volumes' types and go
 * through a table or a switch to the test for that pair; the Bounded variants first reject pairs
 * whose bounding spheres are apart. Surfaces are read from their world-space vertices, three per
 * triangle, so their transform is ignored by the exact tests and the world copy must be current
 * before a call. An unknown type is reported and answered with false or FLT_MAX. The sole state
 * kept between calls is a pair of triangle counters.
 */
#include "lumarc/physics/phyIntersectTest.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matDistance.h"
#include "ostrel2/math/matTransform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Running totals over the calls of SegmentSurface. The first counts triangles looked at, the
// second those that pass the height check, so the second stays at or below the first.
uint64_t phyIntersectTest::s_trianglesConsidered = 0;
uint64_t phyIntersectTest::s_trianglesTested = 0;

namespace {

const char kSource[] = "phyIntersectTest";

// Returns false so that a caller can report and answer "no overlap" in one return statement.
bool BadType(int type)
{
    COR_REPORT(kSource, corLevelError, "Invalid value [ %d ] for phyBVTypes::bvType.", type);
    return false;
}

// Relies on the type values running without a gap from Sphere to AlignedCylinder. Intersect
// depends on this check before it computes a table index.
bool ValidType(int type) { return type >= phyBVTypes::Sphere && type <= phyBVTypes::AlignedCylinder; }

matVector3 Through(matTransform& t, const matVector3& p) { return matVector3::TransformCoord(p, t.GetMatrix()); }

// The x scale stands for all three axes here, so radii and heights scaled through it assume a
// uniform scale.
float Scale(const matTransform& t) { return t.GetScale().x; }

// Used where a sphere must still enclose a stretched volume: a scale of (1, 3, 2) gives 3, while
// Scale gives 1. The y and z parts are read only when the transform is marked non-uniform.
float LargestScale(const matTransform& t)
{
    const matVector3& s = t.GetScale();
    if (!t.IsNonUniform())
        return s.x;
    return std::fmax(s.x, std::fmax(s.y, s.z));
}

// The capsule's core segment in the world.
phyIntersectTest::Segment CoreSegment(const phyBVCapsule& c, matTransform& t)
{
    const matVector3 centre = Through(t, c.GetCentre());
    // The half axis is a direction with a length, so it is rotated and scaled but not translated;
    // the two ends then lie evenly about the transformed centre.
    const matVector3 axis = t.RotateVector(c.GetHalfAxis()) * Scale(t);
    return {centre - axis, centre + axis};
}

// An upright body of vertical reach vReach and horizontal reach hReach about
// c against a cylinder; only the cylinder's position and scale count.
bool UprightCylinder(const matVector3& c, float vReach, float hReach, const phyBVAlignedCylinder& y, matTransform& ty)
{
    const matVector3 base = Through(ty, y.GetBase());
    // The body spans bottom to bottom + 2 * vReach. With c.y = 5 and vReach = 2 that is 3 to 7: a
    // cylinder from 0 to 2 ends below 3 and is rejected here, and one based at 8 is rejected by
    // the next check. Heights that just touch pass both checks.
    const float bottom = c.y - vReach;
    if (base.y <= bottom && base.y + Scale(ty) * y.GetHeight() < bottom)
        return false;
    if (bottom <= base.y && bottom + 2.0f * vReach < base.y)
        return false;
    // What remains is two circles seen from above, so only x and z count. The comparison is
    // strict: circles that exactly touch do not overlap, unlike touching heights.
    const float reach = Scale(ty) * y.GetCylinderRadius() + hReach;
    const float dx = base.x - c.x, dz = base.z - c.z;
    return reach * reach > dx * dx + dz * dz;
}

// An unchecked cast. The caller must already know the volume's type, from a switch or from the
// position in the pair table.
template <class T>
const T& As(const phyBoundingVolume& v)
{
    return static_cast<const T&>(v);
}

}  // namespace

// Solves for the hit in barycentric form with a and b still multiplied by det, so misses are
// rejected before any division. One-sided: det is positive only when the direction runs against
// the normal (v1 - v0) x (v2 - v0). The outputs are left untouched on a miss. The distance is in
// multiples of the direction's length and can be negative, as the line is also followed behind the
// origin.
bool matIntersectRayTriangle(const matVector3& v0, const matVector3& v1, const matVector3& v2, const matVector3& origin,
                             const matVector3& direction, float* distance, float* u, float* v)
{
    const matVector3 e1 = v1 - v0, e2 = v2 - v0;
    const matVector3 p = CrossProduct(direction, e2);
    const float det = e1.DotProduct(p);
    // Rejects back faces, rays nearly parallel to the plane and degenerate triangles. Written as a
    // negation so that a NaN is rejected too.
    if (!(det > 0.00001f))
        return false;
    const matVector3 s = origin - v0;
    const float a = s.DotProduct(p);
    if (a < 0.0f || a > det)
        return false;
    const matVector3 q = CrossProduct(s, e1);
    const float b = direction.DotProduct(q);
    if (b < 0.0f || a + b > det)
        return false;
    // For the triangle (0,0,0), (1,0,0), (0,1,0), a ray from (0.25, 0.25, 1) along (0, 0, -1) has
    // det 1, a and b 0.25 and distance 1.
    if (distance)
        *distance = e2.DotProduct(q) / det;
    // The two coordinates are written together or not at all; passing just one pointer gives
    // nothing.
    if (u && v) {
        *u = a / det;
        *v = b / det;
    }
    return true;
}

// --- triangle and segment helpers

matVector3 phyIntersectTest::ClosestPointOnTriangle(const matVector3& p, const matVector3& a, const matVector3& b,
                                                    const matVector3& c)
{
    // Finds which region of the triangle p projects into: corners first, then edges, then the
    // face. The dot products d1 to d6 place p along ab and ac as seen from each corner and are
    // reused by the later tests, which assume the earlier regions have been ruled out.
    const matVector3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = ab.DotProduct(ap), d2 = ac.DotProduct(ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return a;
    const matVector3 bp = p - b;
    const float d3 = ab.DotProduct(bp), d4 = ac.DotProduct(bp);
    if (d3 >= 0.0f && d4 <= d3)
        return b;
    const matVector3 cp = p - c;
    const float d5 = ab.DotProduct(cp), d6 = ac.DotProduct(cp);
    if (d6 >= 0.0f && d5 <= d6)
        return c;
    // vc, vb and va are scaled weights of the corners c, b and a. A weight that is zero or
    // negative means p lies on or outside the opposite edge.
    const float vc = d1 * d4 - d3 * d2;
    // d1 - d3 is the squared length of ab, so the quotient is p's fraction along the edge. With a
    // at the origin, b = (4,0,0), c = (0,4,0) and p = (1,-1,0), d1 is 4 and d3 is -12, which gives
    // 4 / 16 and the point (1,0,0).
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return a + ab * (d1 / (d1 - d3));
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    // The edge bc. The two differences are p's distances along it from b and from c, in the same
    // scale, so the first over their sum is the fraction from b.
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float sum = va + vb + vc;
    if (!(sum != 0.0f))
        return a;  // degenerate triangle: every region test above failed
    // Dividing by the sum turns the weights into barycentric coordinates; a's share is implied
    // because the offsets start at a.
    const float inv = 1.0f / sum;
    return a + ab * (vb * inv) + ac * (vc * inv);
}

// The closest point is written whether or not the sphere reaches it. A sphere that just touches
// the triangle counts as a hit.
bool phyIntersectTest::SphereTriangle(const matVector3& centre, float radius, const Triangle& t, matVector3& closest)
{
    closest = ClosestPointOnTriangle(centre, t.v0, t.v1, t.v2);
    return radius * radius >= (closest - centre).MagnitudeSquared();
}

// Conservative advancement. The probe moves by its free distance (the
// distance to the triangle less the radius), at least one step, measured in
// world units and turned into fractions of the sweep: a sweep of any length
// neither steps through a triangle nor overshoots a contact near its end.
bool phyIntersectTest::SweepSphereTriangle(const matVector3& start, const matVector3& end, float radius,
                                           const Triangle& t, float& fraction, matVector3& hitPoint)
{
    // On a miss the fraction stays 1 and hitPoint is not written. On a hit, hitPoint is the
    // sphere's centre at that fraction, not the contact point on the triangle.
    fraction = 1.0f;
    if (!(radius > 0.0f))
        return false;
    const matVector3 d = end - start;
    const float length = d.Magnitude();
    const float r2 = radius * radius;
    // Steps of at most half a radius; a bound keeps absurd ratios finite.
    const float stepsF = std::fmin(length * 2.0f / radius, 1.0e6f);
    // The added 3 keeps the divisor above zero for a sweep of no length. The cap on stepsF also
    // keeps the conversion to int in range.
    const int steps = int(stepsF) + 3;
    const float step = 1.0f / float(steps);
    float reached = 0.0f, previous = 0.0f;
    matVector3 probe = start;
    for (;;) {
        // With length 10, radius 1 and a triangle straight across at 5, the first probe is 5 away
        // and may move (5 - 1) / 10 = 0.4. There it only touches, so it moves one minimum step of
        // 1 / 23, is found to overlap, and 0.4 is returned.
        const matVector3 q = ClosestPointOnTriangle(probe, t.v0, t.v1, t.v2);
        const float dist2 = (q - probe).MagnitudeSquared();
        if (dist2 < r2) {
            // The last position found free is returned rather than the overlapping one, so a
            // caller that moves the sphere there does not start in contact. An overlap at the
            // start gives 0.
            fraction = previous;
            hitPoint = start + d * fraction;
            return true;
        }
        // Comes after the overlap test so that the end position is tested as well, and before the
        // division by length so that a sweep of no length is tested once and then stops.
        if (reached >= 1.0f || !(length > 0.0f))
            return false;
        previous = reached;
        const float free = (std::sqrt(dist2) - radius) / length;
        // The minimum step makes the loop end even when the free distance shrinks towards zero, as
        // it does when gliding close to the triangle. The clamp makes the last probe land exactly
        // on the end.
        reached = std::fmin(reached + std::fmax(free, step), 1.0f);
        probe = start + d * reached;
    }
}

// Finds the parameters s on the first segment and t on the second, both in 0 to 1, at which the
// two are closest, and returns the squared distance there. Segments without length are handled as
// points.
float phyIntersectTest::SegmentSegmentDistanceSq(const Segment& s1, const Segment& s2)
{
    const matVector3 d1 = s1.b - s1.a, d2 = s2.b - s2.a, r = s1.a - s2.a;
    const float a = d1.MagnitudeSquared(), e = d2.MagnitudeSquared(), f = d2.DotProduct(r);
    // Compared with squared lengths, so a segment shorter than about 1e-6 counts as a point. This
    // keeps a and e out of the divisions below when they are nearly zero.
    const float eps = 1e-12f;
    float s, t;
    if (a <= eps && e <= eps)
        return r.MagnitudeSquared();
    if (a <= eps) {
        s = 0.0f;
        t = std::fmin(std::fmax(f / e, 0.0f), 1.0f);
    } else {
        const float c = d1.DotProduct(r);
        if (e <= eps) {
            t = 0.0f;
            s = std::fmin(std::fmax(-c / a, 0.0f), 1.0f);
        } else {
            const float b = d1.DotProduct(d2);
            const float denom = a * e - b * b;
            // The denominator is zero for parallel segments. Any s serves as a start then, so 0 is
            // taken and t is fitted to it.
            s = denom > 0.0f ? std::fmin(std::fmax((b * f - c * e) / denom, 0.0f), 1.0f) : 0.0f;
            // t is the best match for the chosen s. If it leaves 0 to 1 it is clamped, and s has
            // to be computed again for that end. For (0,0,0)-(2,0,0) and (5,1,0)-(5,3,0), s clamps
            // from 2.5 to 1, t from -0.5 to 0, s stays 1, and the squared distance is 10.
            t = (b * s + f) / e;
            if (t < 0.0f) {
                t = 0.0f;
                s = std::fmin(std::fmax(-c / a, 0.0f), 1.0f);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = std::fmin(std::fmax((b - c) / a, 0.0f), 1.0f);
            }
        }
    }
    const matVector3 c1 = s1.a + d1 * s, c2 = s2.a + d2 * t;
    return (c1 - c2).MagnitudeSquared();
}

// Two rounded segments overlap when their cores are no farther apart than the sum of the radii;
// exact touching counts.
bool phyIntersectTest::SegmentSegmentWithin(const Segment& a, const Segment& b, float radiusA, float radiusB)
{
    const float reach = radiusA + radiusB;
    return SegmentSegmentDistanceSq(a, b) <= reach * reach;
}

// Looks for a gap between the boxes along a's three face axes, in a's space; m must take b's space
// into a's. True means that none of these axes separates them, so BoxBox also asks with the roles
// exchanged.
bool phyIntersectTest::BoxFaceAxesOverlap(const phyBVBox& a, const phyBVBox& b, const matMatrix4x4& m)
{
    const matVector3 cb = matVector3::TransformCoord(b.GetCentre(), m);
    const float bc[3] = {cb.x, cb.y, cb.z};
    const float ac[3] = {a.GetCentre().x, a.GetCentre().y, a.GetCentre().z};
    const float ah[3] = {a.GetHalfExtents().x, a.GetHalfExtents().y, a.GetHalfExtents().z};
    const float bh[3] = {b.GetHalfExtents().x, b.GetHalfExtents().y, b.GetHalfExtents().z};
    for (int i = 0; i < 3; ++i) {
        // Half the width of b's shadow on axis i. A cube of half extent 1 turned 45 degrees about
        // z reaches 0.707 + 0.707 = 1.414 along x. The absolute values make the direction of b's
        // axes irrelevant.
        const float reach = std::fabs(m.m[0][i]) * bh[0] + std::fabs(m.m[1][i]) * bh[1] + std::fabs(m.m[2][i]) * bh[2];
        if (bc[i] + reach < ac[i] - ah[i] || bc[i] - reach > ac[i] + ah[i])
            return false;
    }
    return true;
}

// --- pair overlaps

bool phyIntersectTest::SphereSphere(const phyBVSphere& a, const phyBVSphere& b, matTransform& ta, matTransform& tb)
{
    // Comparing squares avoids a square root. The test is strict, so spheres that exactly touch do
    // not overlap.
    const float reach = Scale(ta) * a.GetSphereRadius() + Scale(tb) * b.GetSphereRadius();
    return reach * reach > (Through(ta, a.GetCentre()) - Through(tb, b.GetCentre())).MagnitudeSquared();
}

bool phyIntersectTest::SphereBox(const phyBVSphere& s, const phyBVBox& b, matTransform& ts, matTransform& tb)
{
    // In the box's own space the box is aligned with the axes, which makes the distance a simple
    // clamp. The radius has to follow: a radius of 1 at sphere scale 2 against a box at scale 4
    // becomes 1 * 2 * 0.25 = 0.5.
    const matVector3 local = tb.InverseTransformPoint(Through(ts, s.GetCentre()));
    const float r = s.GetSphereRadius() * Scale(ts) * tb.GetInverseScaleX();
    const matVector3& c = b.GetCentre();
    const matVector3& h = b.GetHalfExtents();
    return matDistanceSqPointBox(local, c - h, c + h) <= r * r;
}

bool phyIntersectTest::SphereCapsule(const phyBVSphere& s, const phyBVCapsule& c, matTransform& ts, matTransform& tc)
{
    // The capsule is its core segment thickened by a radius, so the test is point against segment
    // with both radii added. Touching counts.
    const Segment core = CoreSegment(c, tc);
    const float reach = Scale(ts) * s.GetSphereRadius() + Scale(tc) * c.GetCapsuleRadius();
    return matDistanceSqPointSegment(core.a, core.b, Through(ts, s.GetCentre())) <= reach * reach;
}

bool phyIntersectTest::SphereSurface(const phyBVSphere& s, const phyBVSurface& f, matTransform& ts, matTransform&)
{
    const matVector3 c = Through(ts, s.GetCentre());
    const float r = Scale(ts) * s.GetSphereRadius();
    const std::vector<matVector3>& w = f.GetWorldVertices();
    matVector3 closest;
    // Runs from the last triangle to the first and stops at the first hit. The order does not
    // change the answer. Vertices left over after the last full triple are ignored, and an empty
    // surface is never hit.
    for (size_t t = w.size() / 3; t-- > 0;) {
        if (SphereTriangle(c, r, {w[3 * t], w[3 * t + 1], w[3 * t + 2]}, closest))
            return true;
    }
    return false;
}

bool phyIntersectTest::SphereCylinder(const phyBVSphere& s, const phyBVAlignedCylinder& y, matTransform& ts,
                                      matTransform& ty)
{
    // The sphere is treated as an upright cylinder of radius r and height 2r around its centre,
    // hence the same reach both ways.
    const float r = Scale(ts) * s.GetSphereRadius();
    return UprightCylinder(Through(ts, s.GetCentre()), r, r, y, ty);
}

bool phyIntersectTest::BoxBox(const phyBVBox& a, const phyBVBox& b, matTransform& ta, matTransform& tb)
{
    // The half extents' magnitude is the radius of the sphere through the corners, so this cheap
    // test spares distant pairs the two relative matrices. It is measured between the box centres,
    // which may lie away from the transforms' positions.
    const float reach = Scale(ta) * a.GetHalfExtents().Magnitude() + Scale(tb) * b.GetHalfExtents().Magnitude();
    if (!(reach * reach > (Through(ta, a.GetCentre()) - Through(tb, b.GetCentre())).MagnitudeSquared()))
        return false;
    matMatrix4x4 ba, ab;
    // ba takes b's space into a's and ab the reverse; each must go with the call whose first box
    // owns the target space.
    matTransform::GetRelativeMatrix(ta, tb, ba);
    matTransform::GetRelativeMatrix(tb, ta, ab);
    return BoxFaceAxesOverlap(a, b, ba) && BoxFaceAxesOverlap(b, a, ab);
}

// Goes from cheap to costly: box sphere against capsule sphere, box sphere against the capsule's
// axis, capsule centre against the box, and last the core segment against the box. The first two
// work in world space, the rest in the box's space.
bool phyIntersectTest::BoxCapsule(const phyBVBox& b, const phyBVCapsule& c, matTransform& tb, matTransform& tc)
{
    const matVector3 cb = Through(tb, b.GetCentre());
    const matVector3& h = b.GetHalfExtents();
    const matVector3& sb = tb.GetScale();
    const float rb = matVector3(h.x * sb.x, h.y * sb.y, h.z * sb.z).Magnitude();
    const matVector3 cc = Through(tc, c.GetCentre());
    const float sc = Scale(tc);
    const float outer = rb + sc * c.GetExtent();
    if (!(outer * outer > (cb - cc).MagnitudeSquared()))
        return false;
    const matVector3 axis = tc.RotateVector(c.GetHalfAxis()) * sc;
    const float inner = rb + sc * c.GetCapsuleRadius();
    // The axis is taken as an endless line here. If even that passes the box's sphere at more than
    // the capsule radius, the shorter core cannot reach it either.
    if (matDistanceSqPointLine(cc, cc + axis, cb) > inner * inner)
        return false;
    matMatrix4x4 r;
    matTransform::GetRelativeMatrix(tb, tc, r);
    const matVector3 local = matVector3::TransformCoord(c.GetCentre(), r);
    // Converts capsule lengths to box units: the capsule's scale brings them to the world, the
    // box's inverse scale into the box.
    const float s = sc * tb.GetInverseScaleX();
    const matVector3 lo = b.GetCentre() - h, hi = b.GetCentre() + h;
    const float d2 = matDistanceSqPointBox(local, lo, hi);
    const float extent = s * c.GetExtent(), radius = s * c.GetCapsuleRadius();
    // Settles the clear cases from the centre alone. With extent 3 and radius 1 in box units, a
    // squared distance above 9 is out of reach and one below 1 is an overlap; a value between
    // them, such as 4, depends on how the capsule is turned and needs the segment test.
    if (d2 > extent * extent)
        return false;
    if (d2 < radius * radius)
        return true;
    const matVector3& ha = c.GetHalfAxis();
    // Applies only the upper 3x3 part of the matrix. A half axis is an offset, so the translation
    // in the fourth row must be left out.
    const matVector3 localAxis(ha.x * r._11 + ha.y * r._21 + ha.z * r._31, ha.x * r._12 + ha.y * r._22 + ha.z * r._32,
                               ha.x * r._13 + ha.y * r._23 + ha.z * r._33);
    return matDistanceSqSegmentBox(local - localAxis, local + localAxis, lo, hi, 10) < radius * radius;
}

bool phyIntersectTest::CapsuleCapsule(const phyBVCapsule& a, const phyBVCapsule& b, matTransform& ta, matTransform& tb)
{
    return SegmentSegmentWithin(CoreSegment(a, ta), CoreSegment(b, tb), Scale(ta) * a.GetCapsuleRadius(),
                                Scale(tb) * b.GetCapsuleRadius());
}

bool phyIntersectTest::CapsuleSurface(const phyBVCapsule& c, const phyBVSurface& f, matTransform& tc, matTransform&)
{
    // The capsule is the volume a sphere covers while moving from one core end to the other, so
    // the sweep test answers the overlap. The fraction and point it finds are not needed.
    const matVector3 a = Through(tc, c.GetCentre() - c.GetHalfAxis());
    const matVector3 b = Through(tc, c.GetCentre() + c.GetHalfAxis());
    const float r = Scale(tc) * c.GetCapsuleRadius();
    const std::vector<matVector3>& w = f.GetWorldVertices();
    float fraction;
    matVector3 hit;
    for (size_t t = w.size() / 3; t-- > 0;) {
        if (SweepSphereTriangle(a, b, r, {w[3 * t], w[3 * t + 1], w[3 * t + 2]}, fraction, hit))
            return true;
    }
    return false;
}

bool phyIntersectTest::CapsuleCylinder(const phyBVCapsule& c, const phyBVAlignedCylinder& y, matTransform& tc,
                                       matTransform& ty)
{
    // The capsule is treated as standing upright: its full extent counts vertically and its radius
    // sideways, whatever way it is turned.
    return UprightCylinder(Through(tc, c.GetCentre()), Scale(tc) * c.GetExtent(), Scale(tc) * c.GetCapsuleRadius(), y,
                           ty);
}

bool phyIntersectTest::CylinderCylinder(const phyBVAlignedCylinder& a, const phyBVAlignedCylinder& b,
                                        matTransform& ta, matTransform& tb)
{
    const matVector3 ba = Through(ta, a.GetBase()), bb = Through(tb, b.GetBase());
    const float reach = Scale(tb) * b.GetCylinderRadius() + Scale(ta) * a.GetCylinderRadius();
    const float dx = ba.x - bb.x, dz = ba.z - bb.z;
    // Side by side, exact touching passes this check, but the height test below is strict. Of the
    // two, the cylinder with the lower base must rise above the other's base: one from 0 to 2 does
    // not overlap one standing on it at 2.
    if (reach * reach < dx * dx + dz * dz)
        return false;
    return (ba.y <= bb.y && ba.y + Scale(ta) * a.GetHeight() > bb.y) ||
           (bb.y <= ba.y && bb.y + Scale(tb) * b.GetHeight() > ba.y);
}

// --- dispatch

namespace {
using PairTest = bool (*)(const phyBoundingVolume&, const phyBoundingVolume&, matTransform&, matTransform&);
using PT = phyIntersectTest;

// Fills the table cells of pairs that have no test, so that each cell can be called without a null
// check.
bool Never(const phyBoundingVolume&, const phyBoundingVolume&, matTransform&, matTransform&) { return false; }

// Entry for a test whose operands come in table order, or swapped.
template <class A, class B, bool (*Test)(const A&, const B&, matTransform&, matTransform&)>
bool Direct(const phyBoundingVolume& a, const phyBoundingVolume& b, matTransform& ta, matTransform& tb)
{
    // The casts are right only because the table puts each entry in the row and column of its own
    // types; a misplaced entry would read a volume as the wrong class.
    return Test(As<A>(a), As<B>(b), ta, tb);
}
// The B volume arrives first here. For a box and a sphere, Swapped<S, X, PT::SphereBox> receives
// the box first and passes the sphere first, with the transforms exchanged in step.
template <class A, class B, bool (*Test)(const A&, const B&, matTransform&, matTransform&)>
bool Swapped(const phyBoundingVolume& b, const phyBoundingVolume& a, matTransform& tb, matTransform& ta)
{
    return Test(As<A>(a), As<B>(b), ta, tb);
}

using S = phyBVSphere;
using X = phyBVBox;
using C = phyBVCapsule;
using F = phyBVSurface;
using Y = phyBVAlignedCylinder;

// Rows: first kind; columns: second kind; both in type order.
const PairTest kTable[36] = {
    // sphere
    Direct<S, S, PT::SphereSphere>, Direct<S, X, PT::SphereBox>, Direct<S, C, PT::SphereCapsule>,
    Direct<S, F, PT::SphereSurface>, Never, Direct<S, Y, PT::SphereCylinder>,
    // box
    Swapped<S, X, PT::SphereBox>, Direct<X, X, PT::BoxBox>, Direct<X, C, PT::BoxCapsule>, Never, Never, Never,
    // capsule
    Swapped<S, C, PT::SphereCapsule>, Swapped<X, C, PT::BoxCapsule>, Direct<C, C, PT::CapsuleCapsule>,
    Direct<C, F, PT::CapsuleSurface>, Never, Direct<C, Y, PT::CapsuleCylinder>,
    // surface
    Swapped<S, F, PT::SphereSurface>, Never, Swapped<C, F, PT::CapsuleSurface>, Never, Never, Never,
    // walkable surface
    Never, Never, Never, Never, Never, Never,
    // cylinder
    Swapped<S, Y, PT::SphereCylinder>, Never, Swapped<C, Y, PT::CapsuleCylinder>, Never, Never,
    Direct<Y, Y, PT::CylinderCylinder>,
};
}  // namespace

bool phyIntersectTest::Intersect(const phyBoundingVolume& a, const phyBoundingVolume& b, matTransform& ta,
                                 matTransform& tb)
{
    const int typeA = a.GetType(), typeB = b.GetType();
    // Both types must be checked before the lookup, since a value out of range would index outside
    // the table.
    if (!ValidType(typeA))
        return BadType(typeA);
    if (!ValidType(typeB))
        return BadType(typeB);
    // Type values start at 1 and a row has six cells. Box (2) against capsule (3) gives 1 * 6 + 2
    // = 8, the BoxCapsule entry.
    return kTable[(typeA - 1) * 6 + (typeB - 1)](a, b, ta, tb);
}

bool phyIntersectTest::IntersectBounded(const phyBoundingVolume& a, const phyBoundingVolume& b, matTransform& ta,
                                        matTransform& tb)
{
    // The sphere test comes first because it is cheap and settles distant pairs. A pair rejected
    // there never has its types checked, so an unknown type goes unreported.
    return BoundingSpheresOverlap(a, ta, b, tb) && Intersect(a, b, ta, tb);
}

bool phyIntersectTest::IntersectSphere(const phyBVSphere& s, matTransform& ts, const phyBoundingVolume& o,
                                       matTransform& to)
{
    // The first volume's class is known, so one switch replaces the table. The answers should
    // match the sphere row of kTable; a new pair test has to be added in both places.
    switch (o.GetType()) {
    case phyBVTypes::Sphere: return SphereSphere(s, As<S>(o), ts, to);
    case phyBVTypes::Box: return SphereBox(s, As<X>(o), ts, to);
    case phyBVTypes::Capsule: return SphereCapsule(s, As<C>(o), ts, to);
    case phyBVTypes::Surface: return SphereSurface(s, As<F>(o), ts, to);
    case phyBVTypes::WalkableSurface: return false;
    case phyBVTypes::AlignedCylinder: return SphereCylinder(s, As<Y>(o), ts, to);
    default: return BadType(o.GetType());
    }
}

bool phyIntersectTest::IntersectBox(const phyBVBox& b, matTransform& tb, const phyBoundingVolume& o, matTransform& to)
{
    switch (o.GetType()) {
    // SphereBox wants the sphere first, so the volumes change places and the transforms must
    // change with them.
    case phyBVTypes::Sphere: return SphereBox(As<S>(o), b, to, tb);
    case phyBVTypes::Box: return BoxBox(b, As<X>(o), tb, to);
    case phyBVTypes::Capsule: return BoxCapsule(b, As<C>(o), tb, to);
    case phyBVTypes::Surface:
    case phyBVTypes::WalkableSurface:
    case phyBVTypes::AlignedCylinder: return false;
    default: return BadType(o.GetType());
    }
}

bool phyIntersectTest::IntersectCapsule(const phyBVCapsule& c, matTransform& tc, const phyBoundingVolume& o,
                                        matTransform& to)
{
    switch (o.GetType()) {
    // Sphere and box come before the capsule in the pair tests, so these two calls exchange
    // volumes and transforms; the others keep the given order.
    case phyBVTypes::Sphere: return SphereCapsule(As<S>(o), c, to, tc);
    case phyBVTypes::Box: return BoxCapsule(As<X>(o), c, to, tc);
    case phyBVTypes::Capsule: return CapsuleCapsule(c, As<C>(o), tc, to);
    case phyBVTypes::Surface: return CapsuleSurface(c, As<F>(o), tc, to);
    case phyBVTypes::WalkableSurface: return false;
    case phyBVTypes::AlignedCylinder: return CapsuleCylinder(c, As<Y>(o), tc, to);
    default: return BadType(o.GetType());
    }
}

bool phyIntersectTest::IntersectCylinder(const phyBVAlignedCylinder& y, matTransform& ty, const phyBoundingVolume& o,
                                         matTransform& to)
{
    switch (o.GetType()) {
    case phyBVTypes::Sphere: return SphereCylinder(As<S>(o), y, to, ty);
    case phyBVTypes::Capsule: return CapsuleCylinder(As<C>(o), y, to, ty);
    case phyBVTypes::AlignedCylinder: return CylinderCylinder(y, As<Y>(o), ty, to);
    // A cylinder has no test against these three kinds, the same as the empty cells of its table
    // row. They are valid types, so nothing is reported.
    case phyBVTypes::Box:
    case phyBVTypes::Surface:
    case phyBVTypes::WalkableSurface: return false;
    default: return BadType(o.GetType());
    }
}

bool phyIntersectTest::IntersectSurface(const phyBVSurface& f, matTransform& tf, const phyBoundingVolume& o,
                                        matTransform& to)
{
    switch (o.GetType()) {
    case phyBVTypes::Sphere: return SphereSurface(As<S>(o), f, to, tf);
    case phyBVTypes::Capsule: return CapsuleSurface(As<C>(o), f, to, tf);
    case phyBVTypes::Box:
    case phyBVTypes::Surface:
    case phyBVTypes::WalkableSurface:
    // Surfaces are tested against spheres and capsules alone; the other valid kinds answer false
    // without a report.
    case phyBVTypes::AlignedCylinder: return false;
    default: return BadType(o.GetType());
    }
}

bool phyIntersectTest::IntersectWalkableSurface(const phyBoundingVolume&, matTransform&, const phyBoundingVolume& o,
                                                matTransform&)
{
    // Walkable surfaces overlap nothing here, but the other type is still checked so that a bad
    // value is reported as in the sibling functions.
    return ValidType(o.GetType()) ? false : BadType(o.GetType());
}

// Defines the Bounded form of a pair test. The sphere check takes each volume followed by its
// transform, while the pair tests take both volumes and then both transforms, so the arguments are
// regrouped between the calls.
#define PHY_BOUNDED_PAIR_(NAME, A, B)                                                                         \
    bool phyIntersectTest::NAME##Bounded(const A& a, const B& b, matTransform& ta, matTransform& tb)              \
    {                                                                                                          \
        return BoundingSpheresOverlap(a, ta, b, tb) && NAME(a, b, ta, tb);                                     \
    }
PHY_BOUNDED_PAIR_(SphereSphere, phyBVSphere, phyBVSphere)
PHY_BOUNDED_PAIR_(SphereBox, phyBVSphere, phyBVBox)
PHY_BOUNDED_PAIR_(SphereCapsule, phyBVSphere, phyBVCapsule)
PHY_BOUNDED_PAIR_(SphereSurface, phyBVSphere, phyBVSurface)
PHY_BOUNDED_PAIR_(SphereCylinder, phyBVSphere, phyBVAlignedCylinder)
PHY_BOUNDED_PAIR_(BoxBox, phyBVBox, phyBVBox)
PHY_BOUNDED_PAIR_(BoxCapsule, phyBVBox, phyBVCapsule)
PHY_BOUNDED_PAIR_(CapsuleCapsule, phyBVCapsule, phyBVCapsule)
PHY_BOUNDED_PAIR_(CapsuleSurface, phyBVCapsule, phyBVSurface)
PHY_BOUNDED_PAIR_(CapsuleCylinder, phyBVCapsule, phyBVAlignedCylinder)
PHY_BOUNDED_PAIR_(CylinderCylinder, phyBVAlignedCylinder, phyBVAlignedCylinder)
#undef PHY_BOUNDED_PAIR_

bool phyIntersectTest::IntersectSphereBounded(const phyBVSphere& s, matTransform& ts, const phyBoundingVolume& o,
                                              matTransform& to)
{
    // The type switch runs only for volumes whose bounding spheres overlap, so a bad type far away
    // is not reported. The box and capsule versions below work the same way.
    return BoundingSpheresOverlap(s, ts, o, to) && IntersectSphere(s, ts, o, to);
}

bool phyIntersectTest::IntersectBoxBounded(const phyBVBox& b, matTransform& tb, const phyBoundingVolume& o,
                                           matTransform& to)
{
    return BoundingSpheresOverlap(b, tb, o, to) && IntersectBox(b, tb, o, to);
}

bool phyIntersectTest::IntersectCapsuleBounded(const phyBVCapsule& c, matTransform& tc, const phyBoundingVolume& o,
                                               matTransform& to)
{
    return BoundingSpheresOverlap(c, tc, o, to) && IntersectCapsule(c, tc, o, to);
}

bool phyIntersectTest::BoundingSpheresOverlap(const phyBoundingVolume& a, matTransform& ta, const phyBoundingVolume& b,
                                              matTransform& tb)
{
    // The spheres are centred on the transforms' positions, not on the volumes' own centres.
    // GetRadius therefore has to cover a volume's offset from its origin, or real overlaps would
    // be rejected. The largest scale keeps a stretched volume inside.
    const float reach = LargestScale(ta) * a.GetRadius() + LargestScale(tb) * b.GetRadius();
    return reach * reach > (ta.GetPosition() - tb.GetPosition()).MagnitudeSquared();
}

// Returns -1 when the sphere is wholly behind some plane, 0 when it is in front of all of them and
// 1 when it crosses at least one. The plane normals must point inwards and have length 1, so that
// d is a distance. With no planes the answer is 0.
int phyIntersectTest::ClassifySphere(const float (*planes)[4], int count, const matVector3& c, float radius)
{
    int answer = 0;
    for (int i = 0; i < count; ++i) {
        const float* p = planes[i];
        const float d = p[0] * c.x + p[1] * c.y + p[2] * c.z + p[3];
        if (d < -radius)
            return -1;
        // Crossing one plane is only noted, as a later plane may still put the sphere outside.
        // With radius 2, distances 5, 1 and -3 leave 0, set 1 and then return -1.
        if (d < radius)
            answer = 1;
    }
    return answer;
}

// --- points

bool phyIntersectTest::PointInBoundingSphere(matTransform& t, const phyBoundingVolume& v, const matVector3& p)
{
    // A point exactly at the radius is outside, and a radius of zero contains nothing.
    const float r = Scale(t) * v.GetRadius();
    return r * r > (t.GetPosition() - p).MagnitudeSquared();
}

bool phyIntersectTest::ContainsPoint(const phyBoundingVolume& v, matTransform& t, const matVector3& p)
{
    const int type = v.GetType();
    if (!ValidType(type))
        return BadType(type);
    // Applied before each exact test, so a point must lie in the bounding sphere as well as in the
    // shape to be contained.
    if (!PointInBoundingSphere(t, v, p))
        return false;
    switch (type) {
    case phyBVTypes::Sphere: return PointInSphere(As<S>(v), t, p);
    case phyBVTypes::Box: return PointInBox(As<X>(v), t, p);
    case phyBVTypes::Capsule: return PointInCapsule(As<C>(v), t, p);
    case phyBVTypes::AlignedCylinder: return PointInCylinder(As<Y>(v), t, p);
    // The two surface kinds enclose no space, so they contain no point. Unknown types have already
    // been reported above.
    default: return false;
    }
}

bool phyIntersectTest::PointInSphere(const phyBVSphere& s, matTransform& t, const matVector3& p)
{
    const float r = Scale(t) * s.GetSphereRadius();
    return r * r >= (Through(t, s.GetCentre()) - p).MagnitudeSquared();
}

bool phyIntersectTest::PointInBox(const phyBVBox& b, matTransform& t, const matVector3& p)
{
    // Taking the point into the box's space lets the unscaled half extents be compared axis by
    // axis. Points on a face are inside.
    const matVector3 d = t.InverseTransformPoint(p) - b.GetCentre();
    const matVector3& h = b.GetHalfExtents();
    return std::fabs(d.x) <= h.x && std::fabs(d.y) <= h.y && std::fabs(d.z) <= h.z;
}

bool phyIntersectTest::PointInCapsule(const phyBVCapsule& c, matTransform& t, const matVector3& p)
{
    const matVector3 a = Through(t, c.GetCentre() - c.GetHalfAxis());
    const matVector3 b = Through(t, c.GetCentre() + c.GetHalfAxis());
    const float r = Scale(t) * c.GetCapsuleRadius();
    // Strict, so a point exactly on the capsule's surface is outside, whereas the sphere, box and
    // cylinder tests count their surface as inside.
    return matDistanceSqPointSegment(a, b, p) < r * r;
}

bool phyIntersectTest::PointInCylinder(const phyBVAlignedCylinder& y, matTransform& t, const matVector3& p)
{
    const matVector3 base = Through(t, y.GetBase());
    // The cylinder stands along world y whatever its transform's rotation; only the base point is
    // carried through the full transform. Both end faces belong to it.
    if (p.y < base.y || base.y + Scale(t) * y.GetHeight() < p.y)
        return false;
    const float r = Scale(t) * y.GetCylinderRadius();
    const float dx = p.x - base.x, dz = p.z - base.z;
    return dx * dx + dz * dz <= r * r;
}

// --- distances

float phyIntersectTest::PointSphereDistance(const phyBVSphere& s, matTransform& t, const matVector3& p)
{
    // Negative when the point is closer to the centre than the radius.
    return (Through(t, s.GetCentre()) - p).Magnitude() - s.GetSphereRadius();
}

float phyIntersectTest::PointBoxDistance(const phyBVBox& b, matTransform& t, const matVector3& p)
{
    const matVector3& c = b.GetCentre();
    const matVector3& h = b.GetHalfExtents();
    // Measured in the box's own space, where its sides follow the axes. A point inside gives 0,
    // never a negative value.
    return std::sqrt(matDistanceSqPointBox(t.InverseTransformPoint(p), c - h, c + h));
}

float phyIntersectTest::PointCapsuleDistance(const phyBVCapsule& c, matTransform& t, const matVector3& p)
{
    const matVector3& centre = c.GetCentre();
    const matVector3& h = c.GetHalfAxis();
    // Measured in the capsule's own space from the core segment, so a point inside the capsule
    // gives a negative value.
    return std::sqrt(matDistanceSqPointSegment(centre - h, centre + h, t.InverseTransformPoint(p))) -
           c.GetCapsuleRadius();
}

float phyIntersectTest::DistanceToPoint(const phyBoundingVolume& v, matTransform& t, const matVector3& p)
{
    switch (v.GetType()) {
    case phyBVTypes::Sphere: return PointSphereDistance(As<S>(v), t, p);
    case phyBVTypes::Box: return PointBoxDistance(As<X>(v), t, p);
    case phyBVTypes::Capsule: return PointCapsuleDistance(As<C>(v), t, p);
    // Surfaces and cylinders have no distance test and end here with the unknown types. FLT_MAX
    // makes a search for the nearest volume pass over them.
    default: BadType(v.GetType()); return FLT_MAX;
    }
}

float phyIntersectTest::CapsuleBoxDistance(const phyBVCapsule& c, matTransform& tc, const phyBVBox& b, matTransform& tb)
{
    const matVector3 a = Through(tc, c.GetCentre() - c.GetHalfAxis());
    const matVector3 e = Through(tc, c.GetCentre() + c.GetHalfAxis());
    const matVector3 p = Through(tb, b.GetCentre() - b.GetHalfExtents());
    const matVector3 q = Through(tb, b.GetCentre() + b.GetHalfExtents());
    // A transform can exchange the low and high corner on an axis: half a turn about y takes
    // (-1,-1,-1) and (1,1,1) to (1,-1,1) and (-1,1,-1). Sorting each axis restores lo <= hi, which
    // the segment and box routine is given.
    const matVector3 lo(std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmin(p.z, q.z));
    const matVector3 hi(std::fmax(p.x, q.x), std::fmax(p.y, q.y), std::fmax(p.z, q.z));
    return std::sqrt(matDistanceSqSegmentBox(a, e, lo, hi, 3)) - c.GetCapsuleRadius();
}

float phyIntersectTest::CapsuleCapsuleDistance(const phyBVCapsule& a, matTransform& ta, const phyBVCapsule& b,
                                               matTransform& tb)
{
    const Segment sa{Through(ta, a.GetCentre() - a.GetHalfAxis()), Through(ta, a.GetCentre() + a.GetHalfAxis())};
    const Segment sb{Through(tb, b.GetCentre() - b.GetHalfAxis()), Through(tb, b.GetCentre() + b.GetHalfAxis())};
    // Distance between the core segments less both radii, so overlapping capsules give a negative
    // value.
    return std::sqrt(SegmentSegmentDistanceSq(sa, sb)) - a.GetCapsuleRadius() - b.GetCapsuleRadius();
}

// Chooses by b's type first and then by a's, reusing one routine for both orders of a mixed pair.
// Only spheres, boxes and capsules have distances; other types are reported and give FLT_MAX.
float phyIntersectTest::Distance(const phyBoundingVolume& a, matTransform& ta, const phyBoundingVolume& b,
                                 matTransform& tb)
{
    const int typeA = a.GetType(), typeB = b.GetType();
    switch (typeB) {
    case phyBVTypes::Sphere:
        // A sphere is a point with a radius, so this covers each a that DistanceToPoint knows. For
        // the rest FLT_MAX comes back, and taking off an ordinary radius is too small a change to
        // alter it.
        return DistanceToPoint(a, ta, Through(tb, As<S>(b).GetCentre())) - As<S>(b).GetSphereRadius();
    case phyBVTypes::Box:
        switch (typeA) {
        case phyBVTypes::Sphere:
            return DistanceToPoint(b, tb, Through(ta, As<S>(a).GetCentre())) - As<S>(a).GetSphereRadius();
        // For two boxes this is the distance from a's centre to b; a's half extents take no part,
        // so the order of the arguments matters.
        case phyBVTypes::Box: return PointBoxDistance(As<X>(b), tb, Through(ta, As<X>(a).GetCentre()));
        case phyBVTypes::Capsule: return CapsuleBoxDistance(As<C>(a), ta, As<X>(b), tb);
        default: break;
        }
        BadType(typeA);
        return FLT_MAX;
    case phyBVTypes::Capsule:
        switch (typeA) {
        case phyBVTypes::Sphere:
            return DistanceToPoint(b, tb, Through(ta, As<S>(a).GetCentre())) - As<S>(a).GetSphereRadius();
        case phyBVTypes::Box: return CapsuleBoxDistance(As<C>(b), tb, As<X>(a), ta);
        case phyBVTypes::Capsule: return CapsuleCapsuleDistance(As<C>(a), ta, As<C>(b), tb);
        default: break;
        }
        BadType(typeA);
        return FLT_MAX;
    default: break;
    }
    BadType(typeB);
    return FLT_MAX;
}

// --- segments

bool phyIntersectTest::IntersectSegment(const phyBoundingVolume& v, matTransform& t, const matVector3& start,
                                        const matVector3& direction, float length, matVector3* hitPoint,
                                        matVector3* hitNormal)
{
    // hitPoint may be null and is written only on a hit. hitNormal is filled by the surface test
    // alone, so for the other shapes the caller's value stays as it was.
    switch (v.GetType()) {
    case phyBVTypes::Sphere: return SegmentSphere(As<S>(v), t, start, direction, length, hitPoint);
    case phyBVTypes::Box: return SegmentBox(As<X>(v), t, start, direction, length, hitPoint);
    case phyBVTypes::Capsule: return SegmentCapsule(As<C>(v), t, start, direction, length, hitPoint);
    case phyBVTypes::Surface: return SegmentSurface(As<F>(v), t, start, direction, length, hitPoint, hitNormal);
    case phyBVTypes::WalkableSurface:
    case phyBVTypes::AlignedCylinder: return false;
    default: return BadType(v.GetType());
    }
}

bool phyIntersectTest::SegmentSphere(const phyBVSphere& s, matTransform& t, const matVector3& start,
                                     const matVector3& direction, float length, matVector3* hitPoint)
{
    const matVector3 c = Through(t, s.GetCentre());
    const float r = Scale(t) * s.GetSphereRadius();
    // A start inside the sphere is a hit at the start itself. Handling it first means that the
    // code below only has to find an entry from outside.
    if ((start - c).MagnitudeSquared() <= r * r) {
        if (hitPoint)
            *hitPoint = start;
        return true;
    }
    const matVector3 l = direction * length;
    const float l2 = l.MagnitudeSquared();
    // A segment of no length that starts outside cannot hit, and l2 is the divisor in the next
    // step.
    if (!(l2 > 0.0f))
        return false;
    // The point of the endless line nearest to the centre. If it lies outside the sphere, so does
    // the whole line.
    const matVector3 p = start + l * ((c - start).DotProduct(l) / l2);
    const float p2 = (p - c).MagnitudeSquared();
    if (p2 > r * r)
        return false;
    // Steps back by half the chord, which needs a direction of length 1. From the origin along x,
    // with the centre at (5,3,0) and radius 5, p is (5,0,0), the half chord is sqrt(25 - 9) = 4
    // and the entry is (1,0,0).
    const matVector3 entry = p - direction * std::sqrt(r * r - p2);
    const float along = (entry - start).DotProduct(direction);
    // The line was treated as endless so far; this drops entries before the start or past the end.
    if (along < 0.0f || along > length)
        return false;
    if (hitPoint)
        *hitPoint = entry;
    return true;
}

bool phyIntersectTest::SegmentBox(const phyBVBox& b, matTransform& t, const matVector3& startWorld,
                                  const matVector3& directionWorld, float length, matVector3* hitPoint)
{
    const matVector3 start = t.InverseTransformPoint(startWorld);
    const matVector3 direction = t.InverseRotateVector(directionWorld);
    const matVector3 end = start + direction * length;
    const matVector3 lo = b.GetCentre() - b.GetHalfExtents(), hi = b.GetCentre() + b.GetHalfExtents();
    const float s[3] = {start.x, start.y, start.z};
    const float e[3] = {end.x, end.y, end.z};
    const float mn[3] = {lo.x, lo.y, lo.z};
    const float mx[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; ++i) {
        // Both ends beyond the same face means the segment cannot touch the box. This settles most
        // misses without a division.
        if ((s[i] < mn[i] && e[i] < mn[i]) || (s[i] > mx[i] && e[i] > mx[i]))
            return false;
    }
    // A start inside is a hit at the start, returned in world space as it was given.
    if (s[0] >= mn[0] && s[0] <= mx[0] && s[1] >= mn[1] && s[1] <= mx[1] && s[2] >= mn[2] && s[2] <= mx[2]) {
        if (hitPoint)
            *hitPoint = startWorld;
        return true;
    }
    for (int face = 0; face < 6; ++face) {
        // Faces run min x, max x, min y, max y, min z, max z, so face 3 is axis 1 on its max side.
        const int a = face / 2;
        const bool maxSide = (face & 1) != 0;
        const float plane = maxSide ? mx[a] : mn[a];
        // Only crossings from outside to inside count. Since the box is convex, such a crossing
        // within the face's borders is the entry point, so the first one found can be returned.
        const bool crosses = maxSide ? (s[a] > plane && e[a] <= plane) : (s[a] < plane && e[a] >= plane);
        if (!crosses)
            continue;
        // A crossing means the two ends differ on this axis, so the divisor is not zero. From x =
        // -3 to 3 against a face at -1, k is 2 / 6.
        const float k = (plane - s[a]) / (e[a] - s[a]);
        float p[3];
        // The crossed axis takes the plane's value directly, so rounding cannot shift the point
        // off the face.
        for (int j = 0; j < 3; ++j)
            p[j] = j == a ? plane : s[j] + (e[j] - s[j]) * k;
        const int u = (a + 1) % 3, w = (a + 2) % 3;
        if (p[u] >= mn[u] && p[u] <= mx[u] && p[w] >= mn[w] && p[w] <= mx[w]) {
            if (hitPoint)
                *hitPoint = Through(t, matVector3(p[0], p[1], p[2]));
            return true;
        }
    }
    return false;
}

bool phyIntersectTest::SegmentCapsule(const phyBVCapsule& c, matTransform& t, const matVector3& start,
                                      const matVector3& direction, float length, matVector3* hitPoint)
{
    const matVector3 s = t.InverseTransformPoint(start);
    // The direction is taken through the same inverse as the start, so the segment can be compared
    // with the unscaled core and radius in the capsule's space.
    const matVector3 d = t.InverseTransformNormal(direction);
    const Segment local{s, s + d * length};
    const Segment core{c.GetCentre() - c.GetHalfAxis(), c.GetCentre() + c.GetHalfAxis()};
    const float r = c.GetCapsuleRadius();
    if (SegmentSegmentDistanceSq(local, core) > r * r)
        return false;
    // The distance test yields no entry point, so a hit reports the start of the segment.
    if (hitPoint)
        *hitPoint = start;
    return true;
}

// The world copy is already in world space, so the segment is tested as
// given and distances are measured along its length.
bool phyIntersectTest::SegmentSurface(const phyBVSurface& f, matTransform&, const matVector3& start,
                                      const matVector3& direction, float length, matVector3* hitPoint,
                                      matVector3* hitNormal)
{
    const std::vector<matVector3>& w = f.GetWorldVertices();
    const std::vector<float>& lowest = f.GetMinHeights();
    const std::vector<float>& highest = f.GetMaxHeights();
    const float y0 = start.y, y1 = start.y + length * direction.y;
    // Takes the shortest of the three arrays, so a height list that does not match the vertices
    // cannot be read past its end.
    const size_t triangles = std::min(w.size() / 3, std::min(lowest.size(), highest.size()));
    // Holds the nearest hit so far and begins at the full length, so a triangle exactly at the end
    // is not hit. Of two at equal distance the earlier one wins.
    float best = length;
    bool found = false;
    size_t nearest = 0;
    for (size_t t = 0; t < triangles; ++t) {
        ++s_trianglesConsidered;
        // Skips a triangle when both ends of the segment are below its lowest or above its highest
        // point. For level segments this avoids most of the ray tests.
        if ((y0 < lowest[t] && y1 < lowest[t]) || (y0 > highest[t] && y1 > highest[t]))
            continue;
        ++s_trianglesTested;
        float distance;
        // The ray test reaches behind the start too; the segment does not.
        if (matIntersectRayTriangle(w[3 * t], w[3 * t + 1], w[3 * t + 2], start, direction, &distance) &&
            distance >= 0.0f && distance < best) {
            best = distance;
            found = true;
            nearest = t;
        }
    }
    if (found && hitPoint)
        *hitPoint = start + direction * best;
    // A triangle the one-sided test hit has an area, so its normal has a length.
    if (found && hitNormal) {
        const matVector3& a = w[3 * nearest];
        // Worked out once for the winner instead of for each candidate. It follows the same
        // winding as the ray test, so it points against the segment's direction.
        matVector3 n = CrossProduct(w[3 * nearest + 1] - a, w[3 * nearest + 2] - a);
        *hitNormal = n * (1.0f / n.Magnitude());
    }
    return found;
}

bool phyIntersectTest::RayHitsSurface(matTransform&, const matVector3& start, const matVector3& direction,
                                      const phyBVSurface& f)
{
    const std::vector<matVector3>& w = f.GetWorldVertices();
    for (size_t t = 0; t + 2 < w.size(); t += 3) {
        // No distance is asked for, so a triangle behind the start counts too. Back faces do not,
        // and the first hit ends the search.
        if (matIntersectRayTriangle(w[t], w[t + 1], w[t + 2], start, direction, nullptr))
            return true;
    }
    return false;
}

bool phyIntersectTest::SegmentAABB(const matVector3& boxMax, const matVector3& boxMin, const matVector3& segmentStart,
                                   const matVector3& segmentEnd)
{
    // A separating axis test on centres and half sizes: first the three box axes, then the three
    // cross products of the segment with them. The box's maximum corner is the first argument.
    // Touching counts as a hit.
    const matVector3 c = (boxMax + boxMin) * 0.5f;
    const matVector3 e = boxMax - c;
    const matVector3 m = (segmentStart + segmentEnd) * 0.5f;
    const matVector3 d = segmentStart - m;
    const matVector3 mc = m - c;
    float ad[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    if (std::fabs(mc.x) > e.x + ad[0] || std::fabs(mc.y) > e.y + ad[1] || std::fabs(mc.z) > e.z + ad[2])
        return false;
    // When the segment runs along a box axis, a cross product is nearly zero on both sides of the
    // comparisons below and rounding could report a gap. The margin prevents that, and it is added
    // only now so that the box axes are tested exactly.
    for (float& v : ad)
        v += 0.0001f;
    if (std::fabs(mc.y * d.z - mc.z * d.y) > e.y * ad[2] + e.z * ad[1])
        return false;
    if (std::fabs(mc.z * d.x - mc.x * d.z) > e.x * ad[2] + e.z * ad[0])
        return false;
    // For a box of half size 1 at the origin and a segment from (0,3,0) to (3,0,0), the box axes
    // find no gap, but here 4.5 exceeds about 3 and the corner is seen to be missed.
    if (std::fabs(mc.x * d.y - mc.y * d.x) > e.x * ad[1] + e.y * ad[0])
        return false;
    return true;
}
