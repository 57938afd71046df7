#pragma once
// The bounds of a body, piece, particle system, light or terrain piece in its
// owner's local space: an axis-aligned box and a bounding sphere kept side by
// side, with an empty state. Stored as chunk 'BBOX'.
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matVector3.h"

class matTransform;
class stoChunkReader;
class stoChunkWriter;

class phyBoundingBox {
public:
    phyBoundingBox() { Clear(); }

    void Clear();
    // Returns the min corner.
    const matVector3& SetSphere(const matVector3& centre, float radius);
    void SetMinMax(const matVector3& min, const matVector3& max);
    // Grows the box by count points (three floats at the start of each element).
    void FromPoints(const void* points, int stride, int count);

    bool Merge(const phyBoundingBox& source);
    void Transform(matTransform& transform);
    bool TransformUniform(matTransform& transform);
    bool TransformByMatrix(const matMatrix4x4& matrix);
    // Grows this (parent) box by a child's box brought into the parent's space.
    bool MergeTransformed(matTransform& childTransform, const phyBoundingBox& childBox, matTransform& parentTransform);

    bool SphereContainsPoint(matTransform& transform, const matVector3& point) const;
    bool IntersectRay(matTransform& transform, const matVector3& origin, const matVector3& direction,
                      float* distance) const;
    bool IntersectRaySphere(const matVector3& direction, const matVector3& origin, matTransform& transform,
                            float* distance) const;
    bool IntersectRayLocalSphere(const matVector3& origin, const matVector3& direction, float* distance) const;
    bool SpheresOverlap(const phyBoundingBox& other, matTransform& transform, matTransform& otherTransform) const;

    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    bool IsValid() const;
    bool IsEmpty() const { return m_empty; }
    const matVector3& GetCentre() const { return m_centre; }
    float GetRadius() const { return m_radius; }
    const matVector3& GetMin() const { return m_min; }
    const matVector3& GetMax() const { return m_max; }

private:
    void MergeSphere(const matVector3& centre, float radius);
    void SetCube(const matVector3& centre, float radius);
    void Include(const matVector3& p);

    matVector3 m_centre;
    float m_radius;
    matVector3 m_min;
    matVector3 m_max;
    bool m_empty;
};
