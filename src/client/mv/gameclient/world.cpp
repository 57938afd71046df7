/*
 * Keeps the entity bodies in the world in step with the managers that need them: collision,
 * walkable surfaces and the scene. AddToWorld lists a body and registers it with each of these
 * unless a flag keeps it out, while a body still loading waits in m_loading until
 * UpdateLoadingBodies lets it in. RemoveFromWorld undoes this for a living body and Forget for one
 * being destroyed. The spatial questions walk m_bodies or send a ray through terrain and scene.
 * The scene is borrowed and may be null; the terrain and foliage are owned, and the foliage must
 * go before the terrain data it reads.
 */
#include "client/mv/gameclient/world.h"

#include "client/mv/gameclient/clientcollisionmanager.h"
#include "client/mv/gameclient/clientwalkablesurfacemanager.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxPieceCombining.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/world";

// The caller hands in its own line number, because __LINE__ in here would name this helper for
// every report.
void Report(int level, const char* function, const char* format, unsigned long long value, int line)
{
    char text[kFormatTextSize];
    FormatText(text, format, value);
    ReportErrorOrAbort(level, function, text, kSource, line);
}

}  // namespace

// The map keeps each body's list iterator. A std::list iterator stays valid while other entries
// come and go, which lets Remove erase without walking the list.
bool OrderedBodyList::PushBack(EntityBody* body)
{
    if (m_where.count(body))
        return false;
    m_items.push_back(body);
    m_where.emplace(body, std::prev(m_items.end()));
    return true;
}

// The list entry is erased before the map entry, since the iterator to it is stored in the map.
bool OrderedBodyList::Remove(EntityBody* body)
{
    ++m_searchSteps;
    const auto it = m_where.find(body);
    if (it == m_where.end())
        return false;
    m_items.erase(it->second);
    m_where.erase(it);
    return true;
}

void OrderedBodyList::Clear()
{
    m_items.clear();
    m_where.clear();
}

World* World::s_instance = nullptr;

// Members are initialised in the order of their declaration, which puts m_walkableSurfaces before
// m_terrain. It therefore starts as null and is made in the body, once the terrain exists.
World::World()
    : m_collision(new ClientCollisionManager), m_walkableSurfaces(nullptr), m_terrain(new TerrainManagerClient),
      m_movementCollision(nullptr)
{
    // The surfaces answer ground questions from the terrain, made just before them.
    m_walkableSurfaces = new ClientWalkableSurfaceManager(*m_terrain);
    // It is built from both managers, so it is made after them and the destructor deletes it
    // before either.
    m_movementCollision = new SurfaceMovementCollision(*m_walkableSurfaces, m_collision);
    s_instance = this;
    SetMovementCollision(m_movementCollision);
    // A module that cannot be created is printed as a script error and the world is still built.
    if (Py_IsInitialized() && !CreateWorldModule())
        PyErr_Print();
}

World::~World()
{
    // The combined bodies are the world's own, not bodies left behind.
    for (EntityBody* body : m_combined) {
        // The body is taken out while it and the managers still exist, because RemoveFromWorld
        // reads its flags and its scene body. It also leaves m_bodies, so the report below does
        // not count it.
        if (body->IsInWorld())
            RemoveFromWorld(body);
        delete body;
    }
    m_combined.clear();
    if (!m_bodies.Empty())
        Report(LEVEL_ERROR, "Morvane::World::~World", "%u bodies left in the world.  oops!",
               static_cast<unsigned>(m_bodies.Size()), __LINE__);
    // Only this world's own answers are uninstalled; if others were installed meanwhile, they
    // stay.
    if (&GetMovementCollision() == m_movementCollision)
        SetMovementCollision(nullptr);
    delete m_movementCollision;
    // The foliage's loader thread reads the terrain, so the foliage goes before the terrain is
    // deleted.
    DeleteFoliage();
    delete m_terrain;
    delete m_walkableSurfaces;
    delete m_collision;
    m_loading.Clear();
    m_bodies.Clear();
    if (s_instance == this)
        s_instance = nullptr;
}

// The order is listing, walkable surfaces, collision, scene. A body already in the world gives a
// warning but still answers 1, and nothing is registered twice.
int World::AddToWorld(EntityBody* body, uint32_t flags)
{
    if (!body)
        return 0;
    if (body->IsInWorld()) {
        Report(LEVEL_WARNING, "Morvane::World::AddToWorld", "EntityBody %llu is already in the world.",
               static_cast<unsigned long long>(body->GetEntityId()), __LINE__);
        return 1;
    }
    // The deferring state is the body's "geometry still loading".
    if (body->IsDeferring()) {
        // PushBack refuses a body that is already waiting, so adding it again keeps its first
        // place in the queue.
        m_loading.PushBack(body);
        return 1;
    }
    body->SetFlags(EntityBodyBase::FLAG_IN_WORLD, true);
    m_bodies.PushBack(body);
    // The flag word becomes flags on the body, which RemoveFromWorld reads later to know which
    // managers to leave alone. Leaving the world does not clear them.
    if (flags & kNoCollision)
        body->SetFlags(EntityBodyBase::FLAG_IGNORE_ABVS, true);
    if (flags & kNoWalkableSurfaces)
        body->SetFlags(EntityBodyBase::FLAG_IGNORE_WS, true);
    // A refusal ends the call before collision and scene are reached. The body is flagged and
    // listed by then, so RemoveFromWorld still accepts it.
    if (!body->TestFlags(EntityBodyBase::FLAG_IGNORE_WS) && m_walkableSurfaces->AddWalkableSurfaces(body) != 1)
        return 0;
    if (!body->TestFlags(EntityBodyBase::FLAG_IGNORE_ABVS) && !m_collision->ContainsBody(body))
        m_collision->AddBody(body);
    // Culling layer 6 is never drawn: such a render body stays out of the scene.
    SceneBody* render = body->GetSceneBody();
    if (render && body->TestFlags(EntityBodyBase::FLAG_STATIC))
        render->BitFlagSet(0);
    // The comparison with m_scene keeps a render body that is already in this scene from being
    // added twice.
    if (render && m_scene && render->GetCullingLayerType() != 6 && render->GetWorld() != m_scene)
        m_scene->AddBody(render);
    return 1;
}

// The old scene gives up the render bodies and the foliage before the pointer changes, as both
// outlive it. The new scene gets the foliage here, while bodies join a scene in AddToWorld.
void World::SetSceneManager(WorldSceneManager* scene)
{
    if (scene == m_scene)
        return;
    if (m_scene) {
        for (EntityBody* body : m_bodies.Items())
            if (SceneBody* render = body->GetSceneBody(); render && render->GetWorld() == m_scene)
                m_scene->RemoveBody(render);
        if (m_scene->GetFoliageManager() == m_foliage)
            m_scene->SetFoliageManager(nullptr);
    }
    m_scene = scene;
    if (m_scene && m_foliage)
        m_scene->SetFoliageManager(m_foliage);
}

// Needs terrain data, so it has to follow the terrain's initialisation; before that it does
// nothing and can be called again.
void World::CreateFoliage()
{
    if (m_foliage || !m_terrain->IsInitialized())
        return;
    // The foliage takes the light master's frame triage.
    m_foliage = new TribbleManager(m_terrain, false);
    if (m_scene)
        m_scene->SetFoliageManager(m_foliage);
}

// The scene lets go of the foliage before it is deleted, so it is not left with a dangling
// pointer. Without foliage the call changes nothing, since deleting null is allowed.
void World::DeleteFoliage()
{
    if (m_scene && m_scene->GetFoliageManager() == m_foliage)
        m_scene->SetFoliageManager(nullptr);
    delete m_foliage;
    m_foliage = nullptr;
}

int World::RemoveFromWorld(EntityBody* body)
{
    if (!body)
        return 0;
    if (!body->IsInWorld()) {
        Report(LEVEL_WARNING, "Morvane::World::RemoveFromWorld", "EntityBody %llu is already out of the world.",
               static_cast<unsigned long long>(body->GetEntityId()), __LINE__);
        return 0;
    }
    // The flag alone may have been set by someone else: erase only what is listed.
    m_bodies.Remove(body);
    // From here a second RemoveFromWorld warns and answers 0.
    body->SetFlags(EntityBodyBase::FLAG_IN_WORLD, false);
    if (SceneBody* render = body->GetSceneBody(); render && m_scene && render->GetWorld() == m_scene)
        m_scene->RemoveBody(render);
    // The two flags mirror AddToWorld: a manager that was never offered the body is not asked to
    // drop it.
    if (!body->TestFlags(EntityBodyBase::FLAG_IGNORE_ABVS))
        m_collision->RemoveBody(body);
    if (!body->TestFlags(EntityBodyBase::FLAG_IGNORE_WS))
        m_walkableSurfaces->RemoveWalkableSurfaces(body);
    return 1;
}

// Bodies enter in the order they were queued. With A finished, B loading and C finished, only A
// enters now; C waits until B is done.
void World::UpdateLoadingBodies()
{
    while (!m_loading.Empty()) {
        EntityBody* body = m_loading.Front();
        if (body->IsDeferring())
            break;
        // Taken off first: entering the world may call back into the list.
        m_loading.PopFront();
        if (AddToWorld(body, 0) != 1)
            Report(LEVEL_ERROR, "Morvane::World::UpdateLoadingBodies", "Error adding body to world %llu",
                   static_cast<unsigned long long>(body->GetEntityId()), __LINE__);
    }
}

void World::GetBodiesInRadius(const matVector3& point, float radius, uint32_t mask,
                              std::vector<EntityBody*>& out) const
{
    // Squared distances are compared, which spares a square root for each body. The edge counts as
    // inside: with radius 5, a body offset by (3, 4, 0) gives 25 <= 25. Only the body's position
    // is measured, not its size.
    const float limit = radius * radius;
    for (EntityBody* body : m_bodies.Items()) {
        if (mask && !body->TestFlags(mask))
            continue;
        const matVector3 d = body->GetPosition() - point;
        if (d.x * d.x + d.y * d.y + d.z * d.z <= limit)
            out.push_back(body);
    }
}

void World::GetBodiesInCone(const matVector3& origin, const matVector3& direction, float range, float halfAngle,
                            float closeRadius, uint32_t mask, std::vector<EntityBody*>& out) const
{
    for (EntityBody* body : m_bodies.Items()) {
        if (mask && !body->TestFlags(mask))
            continue;
        // Either test is enough, so a body close to the origin is found even behind the direction
        // of view.
        if (body->InRangeOfPosition(origin, closeRadius) || body->InViewCone(origin, direction, range, halfAngle))
            out.push_back(body);
    }
}

bool World::PickFilter::Accept(gfxBodyBase* body)
{
    if (!body)
        return false;
    // The engine body names its entity body; that is believed only for a
    // body of this world's list (compared, never reached through).
    auto* owner = static_cast<EntityBody*>(body->GetUserData());
    if (!owner || !m_world.m_bodies.Contains(owner))
        return false;
    // The owner's current render body must be this very one; an engine body that merely names a
    // listed owner is refused.
    return owner->GetGfxBody() == body && owner->IsPickable();
}

// The terrain is asked first and its hit shortens the ray for the scene bodies. With maxDistance
// 100 and ground at 30, a body at 45 is ignored and one at 12 gives the answer.
matVector3 World::GetPickLocation(const matVector3& start, const matVector3& direction, float maxDistance,
                                  gfxBodyPredicate* filter)
{
    matVector3 unit = direction;
    const float length = std::sqrt(unit.x * unit.x + unit.y * unit.y + unit.z * unit.z);
    // A zero direction is left as it is instead of being divided by zero, so the end point is then
    // start itself.
    if (length > 0.0f)
        unit = unit * (1.0f / length);
    matVector3 end = start + unit * maxDistance;
    float pickDistance = maxDistance;
    if (m_terrain->IsInitialized()) {
        // IntersectRay takes the far end of the segment in hit and, when it succeeds, leaves the
        // meeting point there.
        matVector3 hit = end;
        if (m_terrain->IntersectRay(start, hit, 0, false)) {
            end = hit;
            const matVector3 d = hit - start;
            pickDistance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        }
    }
    // Only a body nearer than the ground counts; a ray without a direction
    // or a length meets nothing.
    if (!m_scene || !(length > 0.0f) || !std::isfinite(length) || !(pickDistance > 0.0f) ||
        !std::isfinite(pickDistance))
        return end;
    gfxPickRecord record;
    record.origin = start;
    record.direction = unit;
    record.distance = pickDistance;
    PickFilter own(*this);
    // The distance is checked again after the pick, so a hit recorded beyond the ground or the
    // limit falls back to the end point.
    if (m_scene->PickFirstBody(gfxRayTriangles, record, filter ? filter : &own) && record.distance <= pickDistance &&
        record.distance <= maxDistance)
        return record.hitPoint;
    return end;
}

// AddToWorld makes the same registration by itself; this one is for a body already in the world,
// for instance after RemoveCollisionBody. Neither of the two changes the body's flags.
void World::AddCollisionBody(EntityBody* body)
{
    if (body && body->IsInWorld() && !body->TestFlags(EntityBodyBase::FLAG_IGNORE_ABVS))
        m_collision->AddBody(body);
}

void World::RemoveCollisionBody(EntityBody* body)
{
    if (body && body->IsInWorld() && !body->TestFlags(EntityBodyBase::FLAG_IGNORE_ABVS))
        m_collision->RemoveBody(body);
}

bool World::HasCollisionBody(const EntityBody* body) const
{
    return body && m_collision->ContainsBody(body);
}

void World::ClearLevel()
{
    // The display's loader thread reads the terrain: it goes first.
    if (GameClient* client = GameClient::Get())
        client->UnloadTerrain();
    DeleteFoliage();
    // The view distances are process-wide and would otherwise carry over from this level into the
    // next.
    TerrainVisualizer::SetGlobalDistances(TerrainVisualizer::kDefaultFarDistance,
                                          TerrainVisualizer::kDefaultFadeStartDistance);
    if (m_terrain->IsInitialized())
        m_terrain->Free();
}

// Works in stages so that a failure costs the sources nothing: find every body, merge them all
// into a new engine body, and only then take the plain pieces from the sources. An empty id list
// gives a body without geometry, with pick byte and mesh id left as constructed.
EntityBody* World::CombineObjects(uint64_t newId, const std::vector<uint64_t>& ids, std::string& error)
{
    // Every source is found before anything is made, so a bad id leaves no
    // partial body and takes nothing from the bodies before it.
    EntityManager* entities = EntityManager::Get();
    std::vector<EntityBody*> sources;
    for (uint64_t id : ids) {
        EntityBodyBase* found = entities ? entities->FindEntityBody(id) : nullptr;
        auto* body = dynamic_cast<EntityBody*>(found);
        // An unknown id, another kind of entity body and a body without an engine body all end
        // here, since dynamic_cast turns null into null.
        if (!body || !body->GetGfxBody()) {
            char text[96];
            std::snprintf(text, sizeof text, "No entity body with id %llu to combine",
                          static_cast<unsigned long long>(id));
            error = text;
            return nullptr;
        }
        sources.push_back(body);
    }

    auto* combined = new gfxBody;
    std::vector<gfxBody*> absorbed;
    for (EntityBody* source : sources) {
        gfxBody* engine = source->GetGfxBody();
        // The list is empty only for the first source, so that one's transform becomes the
        // placement of the whole.
        if (absorbed.empty())
            combined->EditTransform(phySkeletonDirtyAll) = engine->GetTransform();
        // A body listed twice has given its pieces the first time.
        if (std::find(absorbed.begin(), absorbed.end(), engine) != absorbed.end())
            continue;
        // For the ids 7, 9, 7 this runs twice, as the last one's engine body is already in
        // absorbed.
        if (MergeStaticBody(*combined, *engine, false) < 0) {
            delete combined;
            error = "failure to absorb static body";
            return nullptr;
        }
        absorbed.push_back(engine);
    }
    // Their geometry is drawn by the combined body from now on.
    for (gfxBody* engine : absorbed) {
        // The pieces are gathered into a list of their own first, so that removing them does not
        // disturb the search. Pieces with another tag stay where they are.
        std::vector<gfxGeometryPiece*> plain;
        engine->CollectPiecesByTag(gfxGeometryPiece::kTag, &plain, nullptr);
        for (gfxGeometryPiece* piece : plain) {
            engine->RemovePiece(piece);
            delete piece;
        }
    }
    CombineStaticPieces(*combined, true);

    auto* body = new EntityBody(newId, combined, 0);
    body->SetFlags(EntityBodyBase::FLAG_STATIC, true);
    if (!sources.empty()) {
        body->SetPickable(sources.front()->IsPickable());
        body->SetMeshId(sources.front()->GetMeshId());
    }
    // The world owns the body from here on, and the destructor deletes it.
    m_combined.push_back(body);
    AddToWorld(body, 0);
    return body;
}

void World::SetDimension(int dimension)
{
    if (BodyContainerAABSP* container = m_scene ? m_scene->GetBodyContainer() : nullptr)
        container->SetCurrentDimension(dimension);
}

// Unlike RemoveFromWorld, this neither warns nor looks at the body's flags, and it covers a body
// that is still waiting to load. The body is only compared until it is found in m_bodies; if it is
// not there, the managers are left alone.
void World::Forget(EntityBody* body)
{
    m_loading.Remove(body);
    if (!m_bodies.Remove(body))
        return;
    // The collision world must not keep a pointer to a body being destroyed.
    m_collision->RemoveBody(body);
    m_walkableSurfaces->RemoveWalkableSurfaces(body);
}

void World::SetTerrainVisSettings(float farDistance, float fadeStartDistance)
{
    // The pair is read back below instead of passed on, because the stored values can differ from
    // the arguments: a negative distance reaches the display as the default.
    TerrainVisualizer::SetGlobalDistances(farDistance, fadeStartDistance);
    // The display rebuilds only when the pair changed.
    if (GameClient* client = GameClient::Get(); client && client->GetTerrain())
        client->GetTerrain()->SetSettings(TerrainVisualizer::GetGlobalFarDistance(),
                                          TerrainVisualizer::GetGlobalFadeStartDistance());
}

}  // namespace Morvane
