/*
 * Answers ground height and ground flag queries from the terrain, and draws the walkable surfaces
 * of entities when showing them is switched on. The base class does the registration and is called
 * first; this class then keeps one table entry per registered entity, whose scene body is null
 * while surfaces are hidden. The two piece tables only point at pieces belonging to those bodies,
 * so they must lose their entries whenever a body is destroyed. Entities are keyed by pointer and
 * are read again when showing is switched on, so they have to be removed here before they are
 * deleted.
 */
#include "client/mv/gameclient/clientwalkablesurfacemanager.h"

#include "client/mv/gameclient/clientcollisionmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/terrain/terrainmanagerbase.h"
#include "shared/mv/terrain/terrainsample.h"

#include <cfloat>

namespace Morvane {

namespace {

// One record each for the two hooks, kept for the whole run: the hooks are
// asked many times a frame.
TerrainSample g_heightSample;
TerrainSample g_flagSample;

const char* const kColourNames[] = {"SolidMatDiffuse", "SolidMatEmissive", "WireMatDiffuse", "WireMatEmissive"};
// Row i belongs to name i of kColourNames, as the constructor pairs them by index.
const float kWalkableColours[4][4] = {
    {0.0f, 0.1f, 1.0f, 0.5f},
    {0.0f, 0.1f, 1.0f, 0.5f},
    {0.0f, 0.0f, 0.9f, 1.0f},
    {0.0f, 0.0f, 0.9f, 1.0f},
};

template <typename Map>
void Prepare(Map& map)
{
    // The load factor comes first because reserve uses it to work out the buckets: at 1.0, a
    // hundred entries fit without a rehash.
    map.max_load_factor(1.0f);
    map.reserve(100);
}

}  // namespace

ClientWalkableSurfaceManager::ClientWalkableSurfaceManager(TerrainManagerBase& terrain) : m_terrain(terrain)
{
    Prepare(m_walkablePieces);
    Prepare(m_noWalkPieces);
    Prepare(m_surfaceBodies);
    Prepare(m_trackedKeys);
    const assId id("LumVisibleBoundingShape.fx");
    m_walkableEffect.Load(id);
    for (int i = 0; i < 4; ++i)
        m_walkableEffect.SetVector(kColourNames[i], kWalkableColours[i]);
    m_noWalkEffect.Load(id);
    // The no-walk colours are derived from what the walkable effect really holds, so changing the
    // table above changes both. A parameter the effect lacks falls back to the inverse of opaque
    // black.
    for (const char* name : kColourNames) {
        float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (m_walkableEffect.GetParameterIndex(name) >= 0)
            m_walkableEffect.GetVector(name, colour);
        float inverse[4];
        InvertEffectColour(colour, inverse);
        m_noWalkEffect.SetVector(name, inverse);
    }
}

ClientWalkableSurfaceManager::~ClientWalkableSurfaceManager()
{
    // The bodies hold this manager's pieces and a reference each.
    DestroyAllSurfaceBodies();
    // The effects go last, after the bodies whose pieces were given them.
    m_walkableEffect.Release();
    m_noWalkEffect.Release();
}

// Without an initialized terrain both corners are left as they were, so callers should fill them
// beforehand.
void ClientWalkableSurfaceManager::GetWorldExtents(matVector3& minCorner, matVector3& maxCorner)
{
    if (!m_terrain.IsInitialized())
        return;
    minCorner = m_terrain.GetMin();
    maxCorner = m_terrain.GetMax();
}

// Only y is written, and nothing at all when false is returned. True does not promise ground: a
// sample whose first flag is clear yields -FLT_MAX, which callers must expect before calculating
// with the height.
bool ClientWalkableSurfaceManager::GetGroundHeight(matVector3& position)
{
    if (!m_terrain.IsInitialized() || !m_terrain.GetInterpolatedSample(position.x, position.z, g_heightSample))
        return false;
    position.y = g_heightSample.flags[0] ? g_heightSample.position.y : -FLT_MAX;
    return true;
}

// False means either that the second flag is clear or that there is no sample here; the two cannot
// be told apart.
bool ClientWalkableSurfaceManager::TestGroundFlag(const matVector3& position)
{
    if (!m_terrain.IsInitialized() || !m_terrain.GetInterpolatedSample(position.x, position.z, g_flagSample))
        return false;
    return g_flagSample.flags[1];
}

float ClientWalkableSurfaceManager::GetTerrainSampleSpacing()
{
    // Without terrain the spacing is as large as a float allows, so a caller dividing a distance
    // by it gets next to nothing, not a division by zero.
    return m_terrain.IsInitialized() ? m_terrain.GetSampleSpacing() : FLT_MAX;
}

int ClientWalkableSurfaceManager::AddWalkableSurfaces(EntityBodyBase* entity)
{
    // Any other answer from the base class is reported as 0 and leaves no entry here.
    if (WalkableSurfaceManager::AddWalkableSurfaces(entity) != 1)
        return 0;
    // Only an entity with surfaces is recorded, so only its body is built.
    if (entity->TestFlags(EntityBodyBase::FLAG_WALKABLE_SURFACES_REGISTERED))
        m_surfaceBodies.emplace(entity, m_showWalkableSurfaces ? BuildSurfaceBody(*entity) : nullptr);
    return 1;
}

void ClientWalkableSurfaceManager::RemoveWalkableSurfaces(EntityBodyBase* entity)
{
    WalkableSurfaceManager::RemoveWalkableSurfaces(entity);
    const auto it = entity ? m_surfaceBodies.find(entity) : m_surfaceBodies.end();
    if (it == m_surfaceBodies.end())
        return;
    // A null body means surfaces were hidden and there are no pieces to look for.
    if (SceneBody* body = it->second) {
        // Its pieces go with it: no table may keep them.
        const std::uint64_t id = entity->GetEntityId();
        // Keys combine entity id and surface name, and one entity can have several names, so both
        // tables are searched by id alone. The iterator is taken from erase because the erased one
        // is no longer valid.
        for (PieceTable* table : {&m_walkablePieces, &m_noWalkPieces})
            for (auto p = table->begin(); p != table->end();)
                p = p->first.entityId == id ? table->erase(p) : std::next(p);
        DestroySurfaceBody(body);
    }
    m_surfaceBodies.erase(it);
}

// The piece entries are dropped only for a surface recorded by AddTrackedWalkableSurface; for
// others just the base class acts.
void ClientWalkableSurfaceManager::RemoveWalkableSurface(EntityBodyBase* entity, const std::string& name)
{
    WalkableSurfaceManager::RemoveWalkableSurface(entity, name);
    if (!entity)
        return;
    const WalkableSurfaceKey key = MakeWalkableSurfaceKey(entity->GetEntityId(), name);
    const auto range = m_trackedKeys.equal_range(entity);
    for (auto it = range.first; it != range.second; ++it) {
        // The key does not say which kind of surface it was, so both tables are tried; erasing an
        // absent key does nothing.
        if (it->second == key) {
            m_walkablePieces.erase(key);
            m_noWalkPieces.erase(key);
            m_trackedKeys.erase(it);
            // The erase has invalidated the iterator, so the loop must not go on.
            return;
        }
    }
}

void ClientWalkableSurfaceManager::ClearWalkableSurfaces()
{
    WalkableSurfaceManager::ClearWalkableSurfaces();
    // Destroy before clearing: the table holds the pointers needed to reach the bodies.
    DestroyAllSurfaceBodies();
    m_surfaceBodies.clear();
    m_walkablePieces.clear();
    m_noWalkPieces.clear();
}

void ClientWalkableSurfaceManager::SetShowWalkableSurfaces(bool show)
{
    if (show == m_showWalkableSurfaces)
        return;
    m_showWalkableSurfaces = show;
    // Entries stay in the table either way and only their bodies come and go, so the surfaces can
    // be shown again without registering the entities anew.
    for (auto& entry : m_surfaceBodies) {
        if (show) {
            if (!entry.second)
                entry.second = BuildSurfaceBody(*entry.first);
        } else {
            SceneBody* body = entry.second;
            entry.second = nullptr;
            DestroySurfaceBody(body);
            // Clearing both tables whole is right here, since every body is being destroyed in
            // this loop.
            m_walkablePieces.clear();
            m_noWalkPieces.clear();
        }
    }
}

int ClientWalkableSurfaceManager::AddTrackedWalkableSurface(EntityBodyBase* entity, std::int32_t boneIndex,
                                                            const std::string& name)
{
    if (!entity || AddWalkableSurface(entity, boneIndex, name, nullptr) != 1)
        return 0;
    // Recorded only after the base class has accepted the surface. RemoveWalkableSurface looks for
    // this very key, so both must build it from the same id and name.
    m_trackedKeys.emplace(entity, MakeWalkableSurfaceKey(entity->GetEntityId(), name));
    return 1;
}

// Makes one piece for each bone whose bounding volume is a walkable surface. An entity without a
// skeleton still gets a body, an empty one, so the result is not null. The caller keeps it in
// m_surfaceBodies and ends it through DestroySurfaceBody.
SceneBody* ClientWalkableSurfaceManager::BuildSurfaceBody(EntityBodyBase& entity)
{
    auto* body = new gfxBody;
    if (phySkeleton* skeleton = entity.GetSkeleton()) {
        for (int i = 0; i < skeleton->GetNumBones(); ++i) {
            phyBone& bone = skeleton->GetBone(i);
            phyBoundingVolume* v = bone.GetBoundingVolume();
            if (!v || v->GetType() != phyBVTypes::WalkableSurface)
                continue;
            auto& surface = static_cast<phyBVWalkableSurface&>(*v);
            matTransform world;
            if (skeleton->GetBoneTransform(i, world) != 0)
                continue;
            // The builder reads the surface, so its world vertices are brought up to date first,
            // unless they already are.
            if (!surface.IsWorldValid())
                surface.TransformVertices(world);
            gfxWalkableSurfaceBuilder builder;
            builder.Build(surface);
            auto* piece = new gfxGeometryPiece;
            piece->SetFlags(0x2u);
            piece->GetEffect() = surface.GetNoWalk() ? m_noWalkEffect : m_walkableEffect;
            piece->SetFlags(0x180u);
            piece->SetFromShapeBuilder(builder);
            body->AddPiece(piece);
            // Adding applies the body's own pick flags: set ours again after it.
            piece->SetFlags(0x180u);
            piece->SetTransform(&bone.m_world);
            const std::string* name = GetBoneSurfaceName(entity.GetBoneProperties(), i);
            // The key must match the one made when a surface is removed. A bone without a surface
            // name is still told apart from other entities by the id.
            const WalkableSurfaceKey key = MakeWalkableSurfaceKey(entity.GetEntityId(), name ? *name : std::string());
            (surface.GetNoWalk() ? m_noWalkPieces : m_walkablePieces).emplace(key, piece);
        }
    }
    auto* scene = new SceneBody;
    // This is the manager's own reference, held until DestroySurfaceBody. The pieces are all in
    // place before the body enters the scene.
    scene->Acquire();
    scene->SetGfxBody(body);
    // Without a scene the body exists but belongs to no world, which DestroySurfaceBody allows
    // for.
    if (m_scene)
        m_scene->AddBody(scene);
    return scene;
}

void ClientWalkableSurfaceManager::DestroySurfaceBody(SceneBody* body)
{
    if (!body)
        return;
    // The body is taken out of the world it is really in, not out of m_scene, and before it is
    // destroyed, so that the world does not keep it.
    if (WorldSceneManager* world = body->GetWorld())
        world->RemoveBody(body);
    body->Destroy();
}

// The entries remain with null bodies. A caller that wants the entities forgotten too must clear
// m_surfaceBodies afterwards, as ClearWalkableSurfaces does.
void ClientWalkableSurfaceManager::DestroyAllSurfaceBodies()
{
    for (auto& entry : m_surfaceBodies) {
        SceneBody* body = entry.second;
        entry.second = nullptr;
        DestroySurfaceBody(body);
    }
    m_walkablePieces.clear();
    m_noWalkPieces.clear();
}

}  // namespace Morvane
