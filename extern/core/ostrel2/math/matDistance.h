#pragma once
// Squared distances and closest points between points, lines, segments,
// axis-aligned boxes and triangles. No square root is taken; closest-point
// outputs are optional (pass null to skip them). Segments and lines shorter
// than 0.01 count as points and nearly parallel lines take their own branch,
// so no operation divides by a zero length.
#include "ostrel2/math/matVector3.h"

float matDistanceSqPointBox(const matVector3& p, const matVector3& boxMin, const matVector3& boxMax);
float matDistanceSqPointSegment(const matVector3& a, const matVector3& b, const matVector3& p,
                                matVector3* closest = nullptr);
// The infinite line through a and b.
float matDistanceSqPointLine(const matVector3& a, const matVector3& b, const matVector3& p,
                             matVector3* closest = nullptr);
// Lines p0 + s0 d0 and p1 + s1 d1; s0 and s1 receive the closest points' parameters.
float matDistanceSqLineLine(const matVector3& p0, const matVector3& d0, const matVector3& p1, const matVector3& d1,
                            float& s0, float& s1);
// Lines through a0, b0 and through a1, b1.
float matDistanceSqLineLinePoints(const matVector3& a0, const matVector3& b0, const matVector3& a1,
                                  const matVector3& b1, matVector3* closest0 = nullptr,
                                  matVector3* closest1 = nullptr);
// The line parameters each limited to 0..1 (no re-projection): exact when the
// unlimited closest points lie on both segments, an approximation otherwise.
float matDistanceSqSegmentSegment(const matVector3& a0, const matVector3& b0, const matVector3& a1,
                                  const matVector3& b1, matVector3* closest0 = nullptr,
                                  matVector3* closest1 = nullptr);
// Approximation by bisection, at most iterations halvings.
float matDistanceSqSegmentBox(const matVector3& a, const matVector3& b, const matVector3& boxMin,
                              const matVector3& boxMax, int iterations, matVector3* closest = nullptr);
// True when the sphere reaches the triangle; contact receives the centre.
bool matIntersectSphereTriangle(const matVector3& v0, const matVector3& v1, const matVector3& v2,
                                const matVector3& centre, float radiusSq, matVector3* contact = nullptr);

// Not implemented: each reports and returns 0.
float matDistanceSqSegmentTriangle(const matVector3& a, const matVector3& b, const matVector3& v0,
                                   const matVector3& v1, const matVector3& v2);
float matDistanceSqTriangleTriangle(const matVector3& a0, const matVector3& a1, const matVector3& a2,
                                    const matVector3& b0, const matVector3& b1, const matVector3& b2);
