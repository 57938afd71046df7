#pragma once
// The game client world's walkable surfaces: the base registry, with the
// ground hooks answered from the client terrain (extents, ground height and
// ground flag under a point) and the terrain's sample spacing; and, when
// switched on, every registered entity's walkable surfaces drawn in the
// world, no-walk surfaces in the inverted colours.
#include "shared/mv/collision/walkablesurfacemanager.h"

#include "lumarc/graphics/Effects/effEffect.h"

#include <unordered_map>

class gfxGeometryPiece;

namespace Morvane {

class SceneBody;
class TerrainManagerBase;
class WorldSceneManager;

class ClientWalkableSurfaceManager : public WalkableSurfaceManager {
public:
    using PieceTable = std::unordered_map<WalkableSurfaceKey, gfxGeometryPiece*, WalkableSurfaceKeyHash>;
    using BodyTable = std::unordered_map<EntityBodyBase*, SceneBody*>;
    using TrackedTable = std::unordered_multimap<EntityBodyBase*, WalkableSurfaceKey>;

    // The terrain (not owned) outlives every call; it may be uninitialised.
    explicit ClientWalkableSurfaceManager(TerrainManagerBase& terrain);
    // Destroys the scene bodies it made.
    ~ClientWalkableSurfaceManager() override;

    int AddWalkableSurfaces(EntityBodyBase* entity) override;
    void RemoveWalkableSurfaces(EntityBodyBase* entity) override;
    // The terrain's corners; untouched without a terrain.
    void GetWorldExtents(matVector3& minCorner, matVector3& maxCorner) override;
    // The terrain's height at position.x, position.z written into position.y
    // (the lowest float over a hole); false, untouched, off the terrain.
    bool GetGroundHeight(matVector3& position) override;
    // The sample's second flag; false off the terrain.
    bool TestGroundFlag(const matVector3& position) override;
    bool IsInProbeRegion(const matVector3&) override { return false; }
    void ClearWalkableSurfaces() override;
    // A surface added by AddTrackedWalkableSurface also leaves the piece tables.
    void RemoveWalkableSurface(EntityBodyBase* entity, const std::string& name) override;

    // Builds a scene body for every recorded entity when switched on,
    // destroys them when switched off.
    virtual void SetShowWalkableSurfaces(bool show);
    virtual bool GetShowWalkableSurfaces() const { return m_showWalkableSurfaces; }
    // The largest float without a terrain.
    virtual float GetTerrainSampleSpacing();
    // The base's AddWalkableSurface for one bone, remembered under the
    // entity when it succeeds: 1, else 0.
    virtual int AddTrackedWalkableSurface(EntityBodyBase* entity, std::int32_t boneIndex, const std::string& name);

    // Where the drawn bodies go (not owned); without one they are made but
    // not shown.
    void SetWorldScene(WorldSceneManager* scene) { m_scene = scene; }

    const PieceTable& GetWalkablePieces() const { return m_walkablePieces; }
    const PieceTable& GetNoWalkPieces() const { return m_noWalkPieces; }
    const BodyTable& GetSurfaceBodies() const { return m_surfaceBodies; }
    const TrackedTable& GetTrackedKeys() const { return m_trackedKeys; }
    const effEffect& GetWalkableEffect() const { return m_walkableEffect; }
    const effEffect& GetNoWalkEffect() const { return m_noWalkEffect; }

private:
    SceneBody* BuildSurfaceBody(EntityBodyBase& entity);
    void DestroySurfaceBody(SceneBody* body);
    void DestroyAllSurfaceBodies();

    TerrainManagerBase& m_terrain;
    WorldSceneManager* m_scene = nullptr;
    bool m_showWalkableSurfaces = false;
    PieceTable m_walkablePieces;
    PieceTable m_noWalkPieces;
    BodyTable m_surfaceBodies;
    TrackedTable m_trackedKeys;
    effEffect m_walkableEffect;
    effEffect m_noWalkEffect;
};

}  // namespace Morvane
