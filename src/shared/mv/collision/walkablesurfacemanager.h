#pragma once
// The registry of one world's walkable surfaces: a world-space copy of every
// walkable-surface bone of the entities in the world, keyed by entity and
// surface name, placed in an 80 x 80 bucket grid for the ground probes.
#include "shared/mv/collision/walkablesurface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Morvane {

class EntityBodyBase;
class iSpatialObject;
class iSpatialPartition;

class WalkableSurfaceManager {
public:
    WalkableSurfaceManager();
    virtual ~WalkableSurfaceManager();
    WalkableSurfaceManager(const WalkableSurfaceManager&) = delete;
    WalkableSurfaceManager& operator=(const WalkableSurfaceManager&) = delete;

    // 1 on success, 0 on failure; a failure leaves none of this call's
    // surfaces registered.
    virtual int AddWalkableSurfaces(EntityBodyBase* entity);
    virtual void RemoveWalkableSurfaces(EntityBodyBase* entity);
    virtual float GetProbeStep() { return 1.0f; }
    virtual void GetWorldExtents(matVector3& minCorner, matVector3& maxCorner);
    virtual bool IsAvailable() { return true; }
    // The highest surface hit by a segment from up above p to down below it.
    virtual bool DropToWalkableSurface(matVector3& position, float up, float down, matVector3* normal);
    // The floor from two close vertical rays and the ground hook.
    virtual bool FindFloorHeight(matVector3& position, float up, float down, float unused1, float unused2,
                                 std::uint64_t* entityId);
    // The ground hooks: without a ground source there is no ground. A known
    // height is written into position.y (-FLT_MAX: a hole).
    virtual bool GetGroundHeight(matVector3& position) { return false; }
    virtual bool TestGroundFlag(const matVector3& position) { return true; }
    virtual bool IsInProbeRegion(const matVector3& position) { return false; }

    // A moving body as stacked rays: one at the start height (0.1 up for a
    // body with a radius), three raised ones and one at the step height.
    // True when a surface is hit before the end: fraction (below 0.05 taken
    // as 0), the hit's normal turned to face up and the hit object. The ray
    // at the step height writes how far it got into stepDistance (needed
    // when radius > 0).
    virtual bool SweepMove(const matVector3& start, const matVector3& direction, float length, float radius,
                           float& fraction, float stepHeight, float* stepDistance, matVector3& normal,
                           iSpatialObject** hit);
    // A sphere marched over direction in N = 1 + 4 / radius parts (the
    // length sizes only the search box; N at most 1024): true at the first
    // contact, fraction (k - 1) / N. A radius that is not positive is refused.
    virtual bool SweepSphere(const matVector3& start, const matVector3& direction, float length, float radius,
                             float unused, float& fraction, matVector3* normal, iSpatialObject** hit);
    // Six sight lines between the two entities' sight points, then the
    // ground between their tops.
    virtual bool CanEntitiesSee(EntityBodyBase& a, EntityBodyBase& b);
    // The ground, then every surface but the two entities' (a surface marked
    // for no line of sight never blocks). candidates, when given, replaces
    // the partition query.
    virtual bool IsLineOfSightClear(const matVector3& a, const matVector3& b, std::uint64_t excluded1,
                                    std::uint64_t excluded2, std::vector<iSpatialObject*>* candidates);
    virtual bool IsLineOfSightClear(const matVector3& a, const matVector3& b, const EntityBodyBase* entityA,
                                    const EntityBodyBase* entityB, std::vector<iSpatialObject*>* candidates);
    // The share of rays lines from a's top to points spread down b's upper
    // half that are clear; 0 for no rays.
    virtual float GetVisibleFraction(EntityBodyBase& a, EntityBodyBase& b, int rays);
    // The ground between the two roots, raised by their primary bones' radii
    // and, failing that, by twice them.
    virtual bool CanEntitiesSeeOverTerrain(EntityBodyBase& a, EntityBodyBase& b);
    // Whether the ground stays on one side of the segment, sampled about
    // every two units of horizontal travel (step when above 0; at most 65536
    // samples). blocking receives where a crossing was found.
    virtual bool IsTerrainLineClear(const matVector3& a, const matVector3& b, matVector3* blocking, float step);
    // The nearest surface on the segment as a fraction of it with its unit
    // normal; a segment of no length meets nothing.
    bool SweepSegment(const matVector3& a, const matVector3& b, float& fraction, matVector3* normal);
    // Lowers a sphere from up above p onto the surfaces; 1 when it comes to
    // rest. firstContactStep receives the step count of the first contact
    // when it holds INT32_MAX.
    virtual int SphereDrop(const matVector3& position, float& height, float& radius, float up,
                           std::int32_t& firstContactStep, matVector3* normal, std::uint64_t* entityId);
    // 0 free, 1 a step up onto the ground, 3 blocked; the ground hook only.
    virtual int TestTerrainStep(const matVector3& position, float& height, float& radius, float stepUp,
                                matVector3* normal, const matVector3* previous);
    virtual void ClearFrameTable();
    virtual void SetWalkableSurfaceFlags(std::uint64_t entityId, const std::string& name, std::int32_t flags);
    virtual std::int32_t GetWalkableSurfaceFlags(std::uint64_t entityId, const std::string& name);
    virtual void ClearWalkableSurfaces();
    virtual int AddWalkableSurface(EntityBodyBase* entity, std::int32_t boneIndex, const std::string& name,
                                   WalkableSurface** out);
    virtual void RemoveWalkableSurface(EntityBodyBase* entity, const std::string& name);

    WalkableSurface* GetFirstWalkableSurfaceFromEntity(EntityBodyBase* entity);
    bool HasEntity(std::uint64_t entityId) const;
    WalkableSurface* FindWalkableSurface(const WalkableSurfaceKey& key) const;
    WalkableSurface* FindWalkableSurface(std::uint64_t entityId, std::uint32_t nameId) const;
    WalkableSurface* FindWalkableSurface(std::uint64_t entityId, const std::string& name) const;
    bool GetWalkableSurfaceKey(const WalkableSurface* surface, WalkableSurfaceKey& out) const;
    bool GetWalkableSurfaceIds(const WalkableSurface* surface, std::uint64_t& entityId, std::uint32_t& nameId) const;
    bool GetWalkableSurfaceName(const WalkableSurface* surface, std::uint64_t& entityId, std::string& name) const;
    iSpatialObject* GetSpatialObject(const WalkableSurface* surface) const;
    void GetBounds(matVector3& minCorner, matVector3& maxCorner) const;
    bool AnySurfaceInBox(const matVector3& minCorner, const matVector3& maxCorner);

    iSpatialPartition& GetPartition() { return *m_partition; }
    std::size_t GetNumSurfaces() const { return m_surfacesByKey.size(); }
    bool GetRefineContact() const { return m_refineContact; }

    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const
        {
            // The exclusive-or of the key's four 32-bit halves.
            return std::size_t(std::uint32_t(p.first) ^ std::uint32_t(p.first >> 32) ^ std::uint32_t(p.second) ^
                               std::uint32_t(p.second >> 32));
        }
    };
    struct IdHash {
        std::size_t operator()(std::uint64_t id) const { return std::size_t(std::uint32_t(id) ^ std::uint32_t(id >> 32)); }
    };
    // The per-frame sight memo, keyed by the two entity ids, smaller first.
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, bool, PairHash>& GetFrameTable() { return m_frameTable; }

protected:
    // The candidates list shared by the queries that use the partition.
    std::vector<iSpatialObject*> m_candidates;
    // Lets SphereDrop refine a contact by bisection.
    bool m_refineContact = true;

private:
    std::unordered_map<WalkableSurfaceKey, WalkableSurface*, WalkableSurfaceKeyHash> m_surfacesByKey;
    std::unordered_map<const WalkableSurface*, WalkableSurfaceKey> m_keysBySurface;
    std::unordered_map<WalkableSurfaceKey, std::int32_t, WalkableSurfaceKeyHash> m_flagsByKey;
    std::unordered_map<std::uint64_t, EntityBodyBase*, IdHash> m_entities;
    std::unique_ptr<iSpatialPartition> m_partition;
    std::unordered_map<const WalkableSurface*, iSpatialObject*> m_spatialObjects;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, bool, PairHash> m_frameTable;
};

WalkableSurfaceKey MakeWalkableSurfaceKey(std::uint64_t entityId, const std::string& name);

}  // namespace Morvane
