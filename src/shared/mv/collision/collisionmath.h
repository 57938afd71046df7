#pragma once
// Geometry shared by the triangle-mesh collision model: triangles with their
// planes and projection axes, the point-in-triangle and sphere-box tests, the
// relative frame of a box pair, and the triangle-pair tests.
#include "ostrel2/math/matVector3.h"

#include <cstdint>

namespace Morvane {

struct Triangle {
    matVector3 p1{0.0f, 0.0f, 0.0f};
    matVector3 p2{0.0f, 0.0f, 0.0f};
    matVector3 p3{0.0f, 0.0f, 0.0f};
    matVector3 centre{0.0f, 0.0f, 0.0f};
    // Unit normal of (p2 - p1) x (p3 - p1), zero for a triangle without
    // area; n . x + d > 0 on the positive side.
    matVector3 normal{0.0f, 0.0f, 0.0f};
    float d = 0.0f;
    // The plane the point test projects onto: the largest normal component's
    // axis is dropped.
    std::uint8_t axis1 = 0;
    std::uint8_t axis2 = 1;

    Triangle() = default;
    Triangle(const matVector3& a, const matVector3& b, const matVector3& c);

    // A triangle without a usable normal (no area, or corners not numbers).
    bool IsDegenerate() const;
    // Edges and corners count as inside.
    bool ContainsProjected(const matVector3& x) const;
};

// Projection axes chosen from a given normal by the triangle rule.
void ProjectionAxes(const matVector3& normal, int& axis1, int& axis2);
// The point-in-triangle test of a triangle projected onto the axes i, j.
bool PointInProjectedTriangle(const matVector3& x, const matVector3& p1, const matVector3& p2,
                              const matVector3& p3, int i, int j);

// A box given by its minimum corner and size against a sphere; touching
// overlaps.
bool SphereIntersectsBox(const matVector3& position, const matVector3& size, const matVector3& centre,
                         float radius);

// The frame carrying one model's space into another's: the matrix (row
// vectors, translation in elements 12-14) and the images of the x, y and z
// axes (its first three rows).
struct CollisionFrame {
    explicit CollisionFrame(const float matrix[16]);
    matVector3 TransformPoint(const matVector3& p) const;
    float m[16];
    matVector3 axis[3];
};

// The interval-overlap test of two triangles with its 1e-6 tolerances; the
// coplanar case projects along the first triangle's largest normal axis.
bool TrianglesIntersect(const matVector3& t1, const matVector3& t2, const matVector3& t3, const matVector3& v1,
                        const matVector3& v2, const matVector3& v3);

// Where an edge of one triangle crosses the blend of the two planes, inside
// the other triangle; the zero vector when no candidate qualifies.
matVector3 TriangleIntersectionPoint(const Triangle& a, const Triangle& b);

}  // namespace Morvane
