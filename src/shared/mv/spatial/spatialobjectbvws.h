#pragma once
// The spatial object of a walkable surface, and the process-wide cache that
// lets surfaces with one mesh share one collision model.
#include "shared/mv/spatial/spatialobject.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class phyBVWalkableSurface;

namespace Morvane {

class CollisionModel3D;
struct WalkableSurface;

struct SharedCollisionModel {
    std::unique_ptr<CollisionModel3D> model;
    int refCount = 0;
    // The mesh the model was built from, so that a checksum match is
    // confirmed before the model is shared.
    std::uint32_t vertexCount = 0;
    std::vector<float> vertices;
    std::vector<std::uint16_t> indices;

    SharedCollisionModel();
    ~SharedCollisionModel();
    SharedCollisionModel(SharedCollisionModel&&) noexcept;
    SharedCollisionModel& operator=(SharedCollisionModel&&) noexcept;
};

// Entries under one checksum are chained: meshes that only share the
// checksummed bytes get models of their own.
using CollisionModelCache = std::multimap<std::uint32_t, SharedCollisionModel>;

// The single reference walkable-surface objects read; set by the game client.
CollisionModelCache* GetCollisionModelCache();
void SetCollisionModelCache(CollisionModelCache* cache);
// Drops every entry (and its model), then clears the global reference.
void ClearCollisionModelCache(CollisionModelCache* cache);

// The entry for a mesh, built when new; its count gains one reference, which
// is also stored in extra for the caller to drop after taking its own.
// Triangles with an index at or beyond the vertex count are skipped (one
// report per mesh).
SharedCollisionModel& AcquireModel(std::uint32_t vertexCount, CollisionModelCache& cache,
                                   SharedCollisionModel*& extra, const float* vertices,
                                   const std::uint16_t* indices, std::uint32_t indexCount);

class SpatialObjectBVWS : public iSpatialObject {
public:
    SpatialObjectBVWS(WalkableSurface* surface, std::uint64_t entityId);
    ~SpatialObjectBVWS() override;

    SpatialObjectType GetTypeTag() const override { return SOWALKABLESURFACE; }
    // Hands the surface's mesh to the shared model and releases its arrays,
    // so it is built once, by the constructor.
    SpatialKey& BuildKey(SpatialKey& out) override;
    virtual WalkableSurface* GetWalkableSurface() const { return m_surface; }
    virtual phyBVWalkableSurface* GetVolume() const;
    std::uint64_t GetEntityID() const { return m_entityId; }
    const SharedCollisionModel* GetModelEntry() const { return m_model; }

    // First hit along start + t * direction, 0 < t <= length; a surface
    // marked for no line of sight never blocks.
    bool BlocksRay(const matVector3& start, const matVector3& direction, float length);
    // The unit normal of the touched triangle when asked.
    bool TouchesSphere(const matVector3& centre, float radius, matVector3* normal);
    // Closest hit: the fraction of length and the touched triangle's normal
    // scaled by twice its area.
    bool IntersectRay(const matVector3& start, const matVector3& direction, float length, float* fraction,
                      matVector3* normal);

private:
    WalkableSurface* m_surface;
    SharedCollisionModel* m_model = nullptr;
    float m_inverse[16];
    float m_world[16];
    std::uint64_t m_entityId;
};

}  // namespace Morvane
