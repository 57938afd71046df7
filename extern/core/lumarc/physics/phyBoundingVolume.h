#pragma once
// The solids bones and collision shapes are described by, in the local space
// of their owner: sphere, box, capsule, upright cylinder and triangle
// surfaces. Each kind is stored as its own chunk nesting the common 'BVOL'.
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <vector>

class stoChunkReader;
class stoChunkWriter;

namespace phyBVTypes {
enum bvType : int {
    Sphere = 1,
    Box = 2,
    Capsule = 3,
    Surface = 4,
    WalkableSurface = 5,
    AlignedCylinder = 6,
};
}

class phyBoundingVolume {
public:
    phyBoundingVolume() : m_boundingRadius(0.0f) {}
    virtual ~phyBoundingVolume() = default;
    virtual int GetType() const = 0;
    virtual void Clear() = 0;
    // The nested 'BVOL' chunk; every kind calls these inside its own chunk.
    virtual int Serialize(stoChunkWriter& writer);
    virtual int Unserialize(stoChunkReader& reader);

    // Radius of a sphere about the local origin holding the whole volume.
    float GetRadius() const { return m_boundingRadius; }

    // Points are three floats at the start of each element, stride bytes apart.
    static matVector3 ComputeCentre(int count, const void* points, int stride);
    static float ComputeRadius(int count, const void* points, int stride, const matVector3& centre);

protected:
    float m_boundingRadius;
};

class phyBVSphere : public phyBoundingVolume {
public:
    phyBVSphere() { Clear(); }
    int GetType() const override { return phyBVTypes::Sphere; }
    void Clear() override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    void Set(const matVector3& centre, float radius);
    const matVector3& GetCentre() const { return m_centre; }
    float GetSphereRadius() const { return m_radius; }

private:
    matVector3 m_centre;
    float m_radius;
};

class phyBVBox : public phyBoundingVolume {
public:
    phyBVBox() { Clear(); }
    int GetType() const override { return phyBVTypes::Box; }
    void Clear() override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    void Set(const matVector3& centre, const matVector3& halfExtents);
    const matVector3& GetCentre() const { return m_centre; }
    const matVector3& GetHalfExtents() const { return m_halfExtents; }

private:
    matVector3 m_centre;
    matVector3 m_halfExtents;
};

class phyBVCapsule : public phyBoundingVolume {
public:
    phyBVCapsule() { Clear(); }
    int GetType() const override { return phyBVTypes::Capsule; }
    void Clear() override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    // The core segment from end A to end B, swept by radius.
    void Set(const matVector3& endA, const matVector3& endB, float radius);
    const matVector3& GetCentre() const { return m_centre; }
    // From the centre to one end of the core segment; y is never negative.
    const matVector3& GetHalfAxis() const { return m_halfAxis; }
    float GetCapsuleRadius() const { return m_radius; }
    // |half axis| + radius: the reach about the centre.
    float GetExtent() const { return m_extent; }

private:
    matVector3 m_centre;
    matVector3 m_halfAxis;
    float m_radius;
    float m_extent;
};

// Stands along local +y from the centre of its bottom disc.
class phyBVAlignedCylinder : public phyBoundingVolume {
public:
    phyBVAlignedCylinder() { Clear(); }
    int GetType() const override { return phyBVTypes::AlignedCylinder; }
    void Clear() override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    void Set(const matVector3& base, float height, float radius);
    const matVector3& GetBase() const { return m_base; }
    float GetHeight() const { return m_height; }
    float GetCylinderRadius() const { return m_radius; }

private:
    matVector3 m_base;
    float m_height;
    float m_radius;
};

// Triangle geometry of both surface kinds. The world copy holds the vertices
// through the last transform given to TransformVertices and is walked as
// consecutive triples; the index array is what is stored.
class phyBVSurfaceGeometry : public phyBoundingVolume {
public:
    void Clear() override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    void SetGeometry(int vertexCount, int indexCount, const void* vertices, int vertexStride,
                     const uint16_t* indices);
    void TransformVertices(matTransform& transform);

    uint32_t GetVertexCount() const { return uint32_t(m_vertices.size()); }
    uint32_t GetTriangleCount() const { return uint32_t(m_indices.size() / 3); }
    const std::vector<matVector3>& GetVertices() const { return m_vertices; }
    const std::vector<uint16_t>& GetIndices() const { return m_indices; }
    const std::vector<matVector3>& GetWorldVertices() const { return m_world; }
    bool IsWorldValid() const { return m_worldValid; }
    const matTransform& GetTransform() const { return m_transform; }
    // The world matrix, rebuilt first when stale.
    const matMatrix4x4& GetWorldMatrix() { return m_transform.GetMatrix(); }
    // Drops the vertices, indices and world copy once a collision model holds
    // the triangles; the transform and flags stay.
    void ReleaseGeometry();
    bool GetNoWalk() const { return m_noWalk; }
    void SetNoWalk(bool noWalk) { m_noWalk = noWalk; }

protected:
    phyBVSurfaceGeometry() : m_worldValid(false), m_noWalk(false) {}
    // Copies keep the geometry and the flag; the world copy starts empty.
    phyBVSurfaceGeometry(const phyBVSurfaceGeometry& other);
    phyBVSurfaceGeometry& operator=(const phyBVSurfaceGeometry&) = delete;
    virtual void OnTransformed() {}
    virtual const char* ClassName() const = 0;

    bool m_worldValid;
    std::vector<matVector3> m_vertices;
    std::vector<uint16_t> m_indices;
    std::vector<matVector3> m_world;
    matTransform m_transform;
    bool m_noWalk;
};

class phyBVSurface : public phyBVSurfaceGeometry {
public:
    phyBVSurface() = default;
    phyBVSurface(const phyBVSurface& other) : phyBVSurfaceGeometry(other) {}
    int GetType() const override { return phyBVTypes::Surface; }
    void Clear() override;
    // Per triangle of the world copy, its lowest and highest y.
    const std::vector<float>& GetMinHeights() const { return m_minY; }
    const std::vector<float>& GetMaxHeights() const { return m_maxY; }

private:
    void OnTransformed() override;
    const char* ClassName() const override { return "phyBVSurface"; }
    std::vector<float> m_minY;
    std::vector<float> m_maxY;
};

class phyBVWalkableSurface : public phyBVSurfaceGeometry {
public:
    phyBVWalkableSurface() = default;
    phyBVWalkableSurface(const phyBVWalkableSurface& other) : phyBVSurfaceGeometry(other) {}
    // Copies the geometry only: the radius, transform and no-walk flag stay.
    phyBVWalkableSurface& operator=(const phyBVWalkableSurface& other);
    int GetType() const override { return phyBVTypes::WalkableSurface; }

private:
    const char* ClassName() const override { return "phyBVWalkableSurface"; }
};

class phyBoundingVolumeFactory {
public:
    // A new, empty volume owned by the caller, or null after a report.
    static phyBoundingVolume* CreateFromTag(uint32_t tag);
    static phyBoundingVolume* CreateFromType(int type);
};

// Four-character codes with the first character in the most significant byte.
constexpr uint32_t phyTag(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}
