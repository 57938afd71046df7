#pragma once
// The game client world's walkable surfaces: the base registry, with the
// ground hooks answered from the client terrain (extents, ground height and
// ground flag under a point) and the terrain's sample spacing.
#include "shared/mv/collision/walkablesurfacemanager.h"

namespace Morvane {

class TerrainManagerBase;

class ClientWalkableSurfaceManager : public WalkableSurfaceManager {
public:
    // The terrain (not owned) outlives every call; it may be uninitialised.
    explicit ClientWalkableSurfaceManager(TerrainManagerBase& terrain) : m_terrain(terrain) {}

    // The terrain's corners; untouched without a terrain.
    void GetWorldExtents(matVector3& minCorner, matVector3& maxCorner) override;
    // The terrain's height at position.x, position.z written into position.y
    // (the lowest float over a hole); false, untouched, off the terrain.
    bool GetGroundHeight(matVector3& position) override;
    // The sample's second flag; false off the terrain.
    bool TestGroundFlag(const matVector3& position) override;
    bool IsInProbeRegion(const matVector3&) override { return false; }
    // The largest float without a terrain.
    virtual float GetTerrainSampleSpacing();

private:
    TerrainManagerBase& m_terrain;
};

}  // namespace Morvane
