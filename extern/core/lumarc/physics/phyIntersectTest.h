#pragma once
// Stateless geometric tests between bounding volumes, each placed in the
// world by its own transform: pair overlaps and their dispatch, plane
// classification, point containment, distances and segment queries.
// Transforms are taken by reference because their matrices are rebuilt on
// first read.
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>

class matTransform;
class phyBoundingVolume;
class phyBVSphere;
class phyBVBox;
class phyBVCapsule;
class phyBVAlignedCylinder;
class phyBVSurface;

// One-sided ray/triangle test: a hit only from the side against which
// (v1 - v0) x (v2 - v0) points, never edge-on. distance is in multiples of
// direction; u and v are written only when both are given.
bool matIntersectRayTriangle(const matVector3& v0, const matVector3& v1, const matVector3& v2, const matVector3& origin,
                             const matVector3& direction, float* distance, float* u = nullptr, float* v = nullptr);

class phyIntersectTest {
public:
    struct Triangle {
        matVector3 v0, v1, v2;
    };
    struct Segment {
        matVector3 a, b;
    };

    // --- pair overlaps
    static bool SphereSphere(const phyBVSphere& a, const phyBVSphere& b, matTransform& ta, matTransform& tb);
    static bool SphereBox(const phyBVSphere& s, const phyBVBox& b, matTransform& ts, matTransform& tb);
    static bool SphereCapsule(const phyBVSphere& s, const phyBVCapsule& c, matTransform& ts, matTransform& tc);
    static bool SphereSurface(const phyBVSphere& s, const phyBVSurface& f, matTransform& ts, matTransform& tf);
    static bool SphereCylinder(const phyBVSphere& s, const phyBVAlignedCylinder& c, matTransform& ts, matTransform& tc);
    static bool BoxBox(const phyBVBox& a, const phyBVBox& b, matTransform& ta, matTransform& tb);
    static bool BoxCapsule(const phyBVBox& b, const phyBVCapsule& c, matTransform& tb, matTransform& tc);
    static bool CapsuleCapsule(const phyBVCapsule& a, const phyBVCapsule& b, matTransform& ta, matTransform& tb);
    static bool CapsuleSurface(const phyBVCapsule& c, const phyBVSurface& f, matTransform& tc, matTransform& tf);
    static bool CapsuleCylinder(const phyBVCapsule& c, const phyBVAlignedCylinder& y, matTransform& tc,
                                matTransform& ty);
    static bool CylinderCylinder(const phyBVAlignedCylinder& a, const phyBVAlignedCylinder& b, matTransform& ta,
                                 matTransform& tb);

    // The same with the bounding-sphere check first.
    static bool SphereSphereBounded(const phyBVSphere& a, const phyBVSphere& b, matTransform& ta, matTransform& tb);
    static bool SphereBoxBounded(const phyBVSphere& s, const phyBVBox& b, matTransform& ts, matTransform& tb);
    static bool SphereCapsuleBounded(const phyBVSphere& s, const phyBVCapsule& c, matTransform& ts, matTransform& tc);
    static bool SphereSurfaceBounded(const phyBVSphere& s, const phyBVSurface& f, matTransform& ts, matTransform& tf);
    static bool SphereCylinderBounded(const phyBVSphere& s, const phyBVAlignedCylinder& c, matTransform& ts,
                                      matTransform& tc);
    static bool BoxBoxBounded(const phyBVBox& a, const phyBVBox& b, matTransform& ta, matTransform& tb);
    static bool BoxCapsuleBounded(const phyBVBox& b, const phyBVCapsule& c, matTransform& tb, matTransform& tc);
    static bool CapsuleCapsuleBounded(const phyBVCapsule& a, const phyBVCapsule& b, matTransform& ta,
                                      matTransform& tb);
    static bool CapsuleSurfaceBounded(const phyBVCapsule& c, const phyBVSurface& f, matTransform& tc,
                                      matTransform& tf);
    static bool CapsuleCylinderBounded(const phyBVCapsule& c, const phyBVAlignedCylinder& y, matTransform& tc,
                                       matTransform& ty);
    static bool CylinderCylinderBounded(const phyBVAlignedCylinder& a, const phyBVAlignedCylinder& b,
                                        matTransform& ta, matTransform& tb);

    // --- dispatch
    static bool Intersect(const phyBoundingVolume& a, const phyBoundingVolume& b, matTransform& ta, matTransform& tb);
    static bool IntersectBounded(const phyBoundingVolume& a, const phyBoundingVolume& b, matTransform& ta,
                                 matTransform& tb);
    // The first volume is of the named kind; switches on the other's kind.
    static bool IntersectSphere(const phyBVSphere& s, matTransform& ts, const phyBoundingVolume& o, matTransform& to);
    static bool IntersectBox(const phyBVBox& b, matTransform& tb, const phyBoundingVolume& o, matTransform& to);
    static bool IntersectCapsule(const phyBVCapsule& c, matTransform& tc, const phyBoundingVolume& o,
                                 matTransform& to);
    static bool IntersectCylinder(const phyBVAlignedCylinder& c, matTransform& tc, const phyBoundingVolume& o,
                                  matTransform& to);
    static bool IntersectSurface(const phyBVSurface& f, matTransform& tf, const phyBoundingVolume& o,
                                 matTransform& to);
    static bool IntersectWalkableSurface(const phyBoundingVolume& f, matTransform& tf, const phyBoundingVolume& o,
                                         matTransform& to);
    static bool IntersectSphereBounded(const phyBVSphere& s, matTransform& ts, const phyBoundingVolume& o,
                                       matTransform& to);
    static bool IntersectBoxBounded(const phyBVBox& b, matTransform& tb, const phyBoundingVolume& o, matTransform& to);
    static bool IntersectCapsuleBounded(const phyBVCapsule& c, matTransform& tc, const phyBoundingVolume& o,
                                        matTransform& to);

    static bool BoundingSpheresOverlap(const phyBoundingVolume& a, matTransform& ta, const phyBoundingVolume& b,
                                       matTransform& tb);

    // planes: count entries of (a, b, c, d), normals pointing inside.
    // -1 outside, 1 crossing, 0 inside all.
    static int ClassifySphere(const float (*planes)[4], int count, const matVector3& centre, float radius);

    // --- triangle and segment helpers
    static matVector3 ClosestPointOnTriangle(const matVector3& p, const matVector3& v0, const matVector3& v1,
                                             const matVector3& v2);
    static bool SphereTriangle(const matVector3& centre, float radius, const Triangle& triangle, matVector3& closest);
    // A sphere of radius moving from start to end; fraction in 0..1 of the way.
    static bool SweepSphereTriangle(const matVector3& start, const matVector3& end, float radius,
                                    const Triangle& triangle, float& fraction, matVector3& hitPoint);
    static float SegmentSegmentDistanceSq(const Segment& a, const Segment& b);
    static bool SegmentSegmentWithin(const Segment& a, const Segment& b, float radiusA, float radiusB);
    // For each of A's local axes, B's interval (B through relative into A's
    // space) and A's interval overlap, ends included.
    static bool BoxFaceAxesOverlap(const phyBVBox& a, const phyBVBox& b, const matMatrix4x4& relative);

    // --- points
    static bool PointInBoundingSphere(matTransform& t, const phyBoundingVolume& v, const matVector3& p);
    static bool ContainsPoint(const phyBoundingVolume& v, matTransform& t, const matVector3& p);
    static bool PointInSphere(const phyBVSphere& s, matTransform& t, const matVector3& p);
    static bool PointInBox(const phyBVBox& b, matTransform& t, const matVector3& p);
    static bool PointInCapsule(const phyBVCapsule& c, matTransform& t, const matVector3& p);
    static bool PointInCylinder(const phyBVAlignedCylinder& c, matTransform& t, const matVector3& p);

    // --- distances (the largest float for a kind not handled)
    static float DistanceToPoint(const phyBoundingVolume& v, matTransform& t, const matVector3& p);
    static float PointSphereDistance(const phyBVSphere& s, matTransform& t, const matVector3& p);
    static float PointBoxDistance(const phyBVBox& b, matTransform& t, const matVector3& p);
    static float PointCapsuleDistance(const phyBVCapsule& c, matTransform& t, const matVector3& p);
    static float Distance(const phyBoundingVolume& a, matTransform& ta, const phyBoundingVolume& b, matTransform& tb);
    static float CapsuleBoxDistance(const phyBVCapsule& c, matTransform& tc, const phyBVBox& b, matTransform& tb);
    static float CapsuleCapsuleDistance(const phyBVCapsule& a, matTransform& ta, const phyBVCapsule& b,
                                        matTransform& tb);

    // --- segments: start, unit direction and length in world space. A
    // surface's hit also gives, when hitNormal is given, the unit normal of
    // the nearest triangle hit (its front, which faces the start); the
    // solid volumes leave hitNormal untouched.
    static bool IntersectSegment(const phyBoundingVolume& v, matTransform& t, const matVector3& start,
                                 const matVector3& direction, float length, matVector3* hitPoint,
                                 matVector3* hitNormal = nullptr);
    static bool SegmentSphere(const phyBVSphere& s, matTransform& t, const matVector3& start,
                              const matVector3& direction, float length, matVector3* hitPoint);
    static bool SegmentBox(const phyBVBox& b, matTransform& t, const matVector3& start, const matVector3& direction,
                           float length, matVector3* hitPoint);
    static bool SegmentCapsule(const phyBVCapsule& c, matTransform& t, const matVector3& start,
                               const matVector3& direction, float length, matVector3* hitPoint);
    static bool SegmentSurface(const phyBVSurface& f, matTransform& t, const matVector3& start,
                               const matVector3& direction, float length, matVector3* hitPoint,
                               matVector3* hitNormal = nullptr);
    static bool RayHitsSurface(matTransform& t, const matVector3& start, const matVector3& direction,
                               const phyBVSurface& f);
    static bool SegmentAABB(const matVector3& boxMax, const matVector3& boxMin, const matVector3& segmentStart,
                            const matVector3& segmentEnd);

    // Statistics of SegmentSurface: triangles considered and tested.
    static uint64_t s_trianglesConsidered;
    static uint64_t s_trianglesTested;
};
