#pragma once
// An exact collision model of a rigid triangle mesh: triangles in model space
// under a box tree, queried in world space through the model's transform.
// Misuse throws Inconsistency; a model query past its time limit throws
// TimeoutExpired.
#include <memory>

namespace Morvane {

class Inconsistency {};
class TimeoutExpired {};

class CollisionModel3D {
public:
    virtual ~CollisionModel3D() = default;
    virtual void ReserveTriangles(int count) = 0;
    virtual void AddTriangle(const float* p1, const float* p2, const float* p3) = 0;
    virtual void AddTriangle(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3,
                             float z3) = 0;
    virtual void Finalize() = 0;
    virtual void ComputeInverse(const float* matrix, float* inverse) = 0;
    virtual void SetTransform(const float* matrix, const float* inverse) = 0;
    virtual void SetTransform(const float* matrix) = 0;
    // The accuracy depth is not used; a limit of 0 means 16777215 ms.
    virtual bool CollideModel(CollisionModel3D& other, int accuracyDepth, int maxTimeMs,
                              const float* otherTransform) = 0;
    // Segment origin + t * direction for start < t <= end (model space t).
    virtual bool CollideRay(const float* origin, const float* direction, bool closest, float segmentStart,
                            float segmentEnd) = 0;
    virtual bool CollideSphere(const float* centre, float radius) = 0;
    virtual bool GetHitTriangleIndices(int& first, int& second) = 0;
    virtual bool GetHitTriangles(float* first, float* second, bool modelSpace) = 0;
    virtual bool GetHitPoint(float* point, bool modelSpace) = 0;
};

// A static model keeps its inverse up to date when its transform is set;
// another computes it at every query.
std::unique_ptr<CollisionModel3D> NewCollisionModel3D(bool isStatic);

}  // namespace Morvane
