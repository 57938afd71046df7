/*
 * Keeps walkable surfaces copied from skeleton bones and answers movement and sight questions
 * against them and the terrain. Registering puts a copy's vertices in world space and records it
 * under its entity-and-name key, in the reverse map, and as a spatial object in both a map and the
 * partition; these records must be made and dropped together. Probes, sweeps and sight tests ask
 * the partition for candidates around a box and then test them one by one. Several share the
 * scratch list m_candidates, whose contents last only until the next such query. Terrain heights
 * come from GetGroundHeight, which writes into the point's y.
 */
#include "shared/mv/collision/walkablesurfacemanager.h"

#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/utlHash.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace Morvane {

namespace {

const char kModule[] = "src/shared/mv/collision/walkablesurfacemanager";

// The caller passes its own line, so a report points to the check that failed and not to this
// helper.
void Report(int level, const char* function, const char* text, int line)
{
    ReportErrorOrAbort(level, function, text, kModule, line);
}

// The bone index must be in range. A true answer is what permits AddWalkableSurface to cast the
// bone's volume to the surface type.
bool IsWalkableSurfaceBone(const phySkeleton& skeleton, int bone)
{
    const phyBoundingVolume* v = skeleton.GetBone(bone).GetBoundingVolume();
    return v && v->GetType() == phyBVTypes::WalkableSurface;
}

template <typename Map>
void Prepare(Map& map)
{
    // The load factor is set first because reserve works out its bucket count from it; at 1 the
    // table holds 100 entries before it has to rehash.
    map.max_load_factor(1.0f);
    map.reserve(100);
}

}  // namespace

// The name takes part in comparisons only through its hash, so two names for which
// HashStringNoCase gives the same id are one key within an entity. The text is kept for messages
// and for GetWalkableSurfaceName.
WalkableSurfaceKey MakeWalkableSurfaceKey(std::uint64_t entityId, const std::string& name)
{
    WalkableSurfaceKey key;
    key.entityId = entityId;
    key.name = name;
    key.nameId = HashStringNoCase(name);
    return key;
}

WalkableSurfaceManager::WalkableSurfaceManager() : m_partition(std::make_unique<SpatialPartitionBucket>(80))
{
    Prepare(m_surfacesByKey);
    Prepare(m_keysBySurface);
    Prepare(m_flagsByKey);
    Prepare(m_entities);
    Prepare(m_spatialObjects);
    Prepare(m_frameTable);
    // Clearing the list before a query keeps its storage, so repeated probes seldom allocate.
    m_candidates.reserve(1024);
}

// The maps hold raw owning pointers, so surfaces and spatial objects must be deleted by hand, and
// while the partition still exists.
WalkableSurfaceManager::~WalkableSurfaceManager()
{
    ClearWalkableSurfaces();
}

// Fixed corners that do not depend on what is registered, unlike GetBounds, which asks the
// partition.
void WalkableSurfaceManager::GetWorldExtents(matVector3& minCorner, matVector3& maxCorner)
{
    minCorner.Set(-4000.0f, -4000.0f, -4000.0f);
    maxCorner.Set(4000.0f, 4000.0f, 4000.0f);
}

// Registers a surface for each walkable bone of the skeleton. The answer is 1 also when there is
// no skeleton or no such bone, and 0 for a null or already recorded entity or when one bone fails.
int WalkableSurfaceManager::AddWalkableSurfaces(EntityBodyBase* entity)
{
    static const char kFunction[] = "Morvane::WalkableSurfaceManager::AddWalkableSurfaces";
    char text[kFormatTextSize];
    if (!entity) {
        Report(LEVEL_ERROR, kFunction, "Attemping to add a NULL entity.", __LINE__);
        return 0;
    }
    const std::uint64_t id = entity->GetEntityId();
    if (m_entities.count(id)) {
        FormatText(text, "Attemping to add a duplicate entity [%llu].", static_cast<unsigned long long>(id));
        Report(LEVEL_ERROR, kFunction, text, __LINE__);
        return 0;
    }
    phySkeleton* skeleton = entity->GetSkeleton();
    const EntityBodyBase::BonePropertyTable& properties = entity->GetBoneProperties();
    // A failure takes back this call's surfaces, so an entity is either
    // registered whole or not at all (and can be added again later).
    std::vector<std::string> added;
    const auto rollBack = [&] {
        for (const std::string& name : added)
            RemoveWalkableSurface(entity, name);
    };
    bool seen = false;
    for (int bone = 0; skeleton && bone < skeleton->GetNumBones(); ++bone) {
        if (!IsWalkableSurfaceBone(*skeleton, bone))
            continue;
        seen = true;
        // The name is part of the key, so a surface without one cannot be registered and the whole
        // call fails.
        const std::string* name = GetBoneSurfaceName(properties, bone);
        if (!name) {
            FormatText(text, "Walkable Surface on entity [ %llu ] has no name!", static_cast<unsigned long long>(id));
            Report(LEVEL_ERROR, kFunction, text, __LINE__);
            rollBack();
            return 0;
        }
        WalkableSurface* surface = nullptr;
        if (AddWalkableSurface(entity, bone, *name, &surface) != 1) {
            rollBack();
            return 0;
        }
        // Noted only after success, so rolling back touches only surfaces this call made. If a
        // third bone repeats the first one's name, the third is refused and the first two are
        // removed again.
        added.push_back(*name);
        if (surface && HasBoneSurfaceFlag(properties, bone))
            surface->noLineOfSight = true;
    }
    // An entity without walkable bones is neither flagged nor recorded, so adding it again is not
    // a duplicate.
    if (seen) {
        entity->SetFlags(EntityBodyBase::FLAG_WALKABLE_SURFACES_REGISTERED, true);
        m_entities[id] = entity;
    }
    return 1;
}

// Registers a single bone's surface and gives 1, or 0 with nothing kept. out is written only on
// success. The entity itself is not recorded here; AddWalkableSurfaces does that once all its
// bones are in.
int WalkableSurfaceManager::AddWalkableSurface(EntityBodyBase* entity, std::int32_t boneIndex,
                                               const std::string& name, WalkableSurface** out)
{
    static const char kFunction[] = "Morvane::WalkableSurfaceManager::AddWalkableSurface";
    if (!entity)
        return 0;
    char text[kFormatTextSize];
    const std::uint64_t id = entity->GetEntityId();
    const WalkableSurfaceKey key = MakeWalkableSurfaceKey(id, name);
    if (m_surfacesByKey.count(key)) {
        FormatText(text, "Adding duplicate walkable surface [ %llu, %s ]", static_cast<unsigned long long>(id),
                   name.c_str());
        Report(LEVEL_ERROR, kFunction, text, __LINE__);
        return 0;
    }
    phySkeleton* skeleton = entity->GetSkeleton();
    // The range check comes before the bone is looked at, because GetBone is given this index
    // unchecked below.
    const bool validBone = skeleton && boneIndex >= 0 && boneIndex < skeleton->GetNumBones();
    auto* surface = validBone && IsWalkableSurfaceBone(*skeleton, boneIndex)
                        ? new WalkableSurface(*static_cast<const phyBVWalkableSurface*>(
                              skeleton->GetBone(boneIndex).GetBoundingVolume()))
                        : new WalkableSurface;
    // A no-walk surface is only warned about and still gets registered.
    if (surface->volume.GetNoWalk()) {
        FormatText(text, "AddWalkableSurface: got a no-walk: %llu %s %d", static_cast<unsigned long long>(id),
                   name.c_str(), int(boneIndex));
        Report(LEVEL_WARNING, kFunction, text, __LINE__);
    }
    m_surfacesByKey[key] = surface;
    m_keysBySurface[surface] = key;
    matTransform world;
    if (!validBone || skeleton->GetBoneTransform(boneIndex, world) != 0) {
        // Without a place the surface is not kept: nothing would free it.
        m_surfacesByKey.erase(key);
        m_keysBySurface.erase(surface);
        delete surface;
        return 0;
    }
    // The vertices go to world space before the object is made and handed to the partition, since
    // the queries work with world-space boxes and rays.
    surface->volume.TransformVertices(world);
    auto* object = new SpatialObjectBVWS(surface, id);
    m_spatialObjects[surface] = object;
    m_partition->AddObject(object);
    if (out)
        *out = surface;
    return 1;
}

// An entity that is not recorded is passed over without a report, so a second removal does
// nothing; a null one is reported.
void WalkableSurfaceManager::RemoveWalkableSurfaces(EntityBodyBase* entity)
{
    if (!entity) {
        Report(LEVEL_ERROR, "Morvane::WalkableSurfaceManager::RemoveWalkableSurfaces",
               "Attemping to remove a NULL entity.", __LINE__);
        return;
    }
    const auto it = m_entities.find(entity->GetEntityId());
    if (it == m_entities.end())
        return;
    // Names are read again from the skeleton and bone properties, so both must still be as they
    // were when the surfaces were added. A changed name would look up a different key.
    if (phySkeleton* skeleton = entity->GetSkeleton()) {
        for (int bone = 0; bone < skeleton->GetNumBones(); ++bone) {
            if (!IsWalkableSurfaceBone(*skeleton, bone))
                continue;
            const std::string* name = GetBoneSurfaceName(entity->GetBoneProperties(), bone);
            RemoveWalkableSurface(entity, name ? *name : std::string());
        }
    }
    m_entities.erase(entity->GetEntityId());
}

// Takes one surface out of every record and frees it. A missing surface or object is reported, but
// the remaining steps still run, so flags stored under the key go as well.
void WalkableSurfaceManager::RemoveWalkableSurface(EntityBodyBase* entity, const std::string& name)
{
    static const char kFunction[] = "Morvane::WalkableSurfaceManager::RemoveWalkableSurface";
    if (!entity)
        return;
    char text[kFormatTextSize];
    const unsigned long long id = static_cast<unsigned long long>(entity->GetEntityId());
    const WalkableSurfaceKey key = MakeWalkableSurfaceKey(entity->GetEntityId(), name);
    WalkableSurface* surface = nullptr;
    const auto found = m_surfacesByKey.find(key);
    if (found != m_surfacesByKey.end()) {
        surface = found->second;
        m_surfacesByKey.erase(found);
    }
    if (!surface) {
        FormatText(text, "WS [%llu] (%s) not found!", id, name.c_str());
        Report(LEVEL_ERROR, kFunction, text, __LINE__);
    }
    // A missing surface takes the end iterator and so falls into the report branch without a
    // lookup.
    const auto object = surface ? m_spatialObjects.find(surface) : m_spatialObjects.end();
    if (object != m_spatialObjects.end()) {
        iSpatialObject* o = object->second;
        m_spatialObjects.erase(object);
        if (!m_partition->RemoveObject(o)) {
            FormatText(text, "could not remove spatial object for entity [%llu] surface=%s", id, name.c_str());
            Report(LEVEL_ERROR, kFunction, text, __LINE__);
        }
        // Destroyed either way: it points at the surface freed below.
        delete o;
    } else {
        FormatText(text, "could not find spatial object for entity [%llu] surface=%s", id, name.c_str());
        Report(LEVEL_ERROR, kFunction, text, __LINE__);
    }
    // The reverse entry is keyed by the surface's address, so it goes before the surface is freed.
    if (surface)
        m_keysBySurface.erase(surface);
    m_flagsByKey.erase(key);
    delete surface;
}

// First means lowest bone index. A walkable bone whose surface is not registered is reported and
// the search goes on with the next bone.
WalkableSurface* WalkableSurfaceManager::GetFirstWalkableSurfaceFromEntity(EntityBodyBase* entity)
{
    static const char kFunction[] = "Morvane::WalkableSurfaceManager::GetFirstWalkableSurfaceFromEntity";
    if (!entity) {
        Report(LEVEL_ERROR, kFunction, "Attemping to find a NULL entity.", __LINE__);
        return nullptr;
    }
    if (!m_entities.count(entity->GetEntityId()))
        return nullptr;
    phySkeleton* skeleton = entity->GetSkeleton();
    for (int bone = 0; skeleton && bone < skeleton->GetNumBones(); ++bone) {
        if (!IsWalkableSurfaceBone(*skeleton, bone))
            continue;
        const std::string* name = GetBoneSurfaceName(entity->GetBoneProperties(), bone);
        const std::string text = name ? *name : std::string();
        if (WalkableSurface* s = FindWalkableSurface(entity->GetEntityId(), text))
            return s;
        char message[kFormatTextSize];
        FormatText(message, "WS [%llu] (%s) not found!", static_cast<unsigned long long>(entity->GetEntityId()),
                   text.c_str());
        Report(LEVEL_ERROR, kFunction, message, __LINE__);
    }
    return nullptr;
}

// The table holds the sight answers remembered for pairs of entities. Adding or removing a surface
// leaves it as it is, so this has to be called for sight to be worked out afresh.
void WalkableSurfaceManager::ClearFrameTable()
{
    if (!m_frameTable.empty())
        m_frameTable.clear();
}

void WalkableSurfaceManager::SetWalkableSurfaceFlags(std::uint64_t entityId, const std::string& name,
                                                     std::int32_t flags)
{
    // emplace does not replace: a key that already has flags keeps them until the surface is
    // removed or everything is cleared. The surface need not be registered yet.
    m_flagsByKey.emplace(MakeWalkableSurfaceKey(entityId, name), flags);
}

std::int32_t WalkableSurfaceManager::GetWalkableSurfaceFlags(std::uint64_t entityId, const std::string& name)
{
    const auto it = m_flagsByKey.find(MakeWalkableSurfaceKey(entityId, name));
    return it == m_flagsByKey.end() ? 0 : it->second;
}

// Frees everything and empties every table, including the remembered sight answers. Pointers to
// surfaces handed out earlier are dead afterwards.
void WalkableSurfaceManager::ClearWalkableSurfaces()
{
    // The spatial object goes before its surface because it points at it. The map's keys dangle
    // from here until the map is cleared below.
    for (auto& entry : m_spatialObjects) {
        delete entry.second;  // leaves the partition
        delete entry.first;
    }
    m_partition->Clear();
    if (!m_spatialObjects.empty())
        m_spatialObjects.clear();
    if (!m_surfacesByKey.empty())
        m_surfacesByKey.clear();
    if (!m_keysBySurface.empty())
        m_keysBySurface.clear();
    if (!m_flagsByKey.empty())
        m_flagsByKey.clear();
    if (!m_entities.empty())
        m_entities.clear();
    ClearFrameTable();
}

bool WalkableSurfaceManager::HasEntity(std::uint64_t entityId) const
{
    return m_entities.count(entityId) != 0;
}

WalkableSurface* WalkableSurfaceManager::FindWalkableSurface(const WalkableSurfaceKey& key) const
{
    const auto it = m_surfacesByKey.find(key);
    return it == m_surfacesByKey.end() ? nullptr : it->second;
}

// The placeholder text does no harm, as neither the key's hash nor its comparison reads it.
WalkableSurface* WalkableSurfaceManager::FindWalkableSurface(std::uint64_t entityId, std::uint32_t nameId) const
{
    WalkableSurfaceKey key;
    key.entityId = entityId;
    key.name = "<wsNameId only>";
    key.nameId = nameId;
    return FindWalkableSurface(key);
}

WalkableSurface* WalkableSurfaceManager::FindWalkableSurface(std::uint64_t entityId, const std::string& name) const
{
    return FindWalkableSurface(MakeWalkableSurfaceKey(entityId, name));
}

// The surface pointer serves only as a map key and is not followed. For an unknown surface out is
// left unchanged.
bool WalkableSurfaceManager::GetWalkableSurfaceKey(const WalkableSurface* surface, WalkableSurfaceKey& out) const
{
    const auto it = m_keysBySurface.find(surface);
    if (it == m_keysBySurface.end())
        return false;
    out = it->second;
    return true;
}

bool WalkableSurfaceManager::GetWalkableSurfaceIds(const WalkableSurface* surface, std::uint64_t& entityId,
                                                   std::uint32_t& nameId) const
{
    const auto it = m_keysBySurface.find(surface);
    if (it == m_keysBySurface.end())
        return false;
    entityId = it->second.entityId;
    nameId = it->second.nameId;
    return true;
}

bool WalkableSurfaceManager::GetWalkableSurfaceName(const WalkableSurface* surface, std::uint64_t& entityId,
                                                    std::string& name) const
{
    const auto it = m_keysBySurface.find(surface);
    if (it == m_keysBySurface.end())
        return false;
    entityId = it->second.entityId;
    name = it->second.name;
    return true;
}

iSpatialObject* WalkableSurfaceManager::GetSpatialObject(const WalkableSurface* surface) const
{
    if (!surface)
        return nullptr;
    const auto it = m_spatialObjects.find(surface);
    return it == m_spatialObjects.end() ? nullptr : it->second;
}

void WalkableSurfaceManager::GetBounds(matVector3& minCorner, matVector3& maxCorner) const
{
    static_cast<const SpatialPartitionBucket&>(*m_partition).GetBounds(minCorner, maxCorner);
}

// Takes the partition's candidates as the answer and does not test the surfaces themselves against
// the box.
bool WalkableSurfaceManager::AnySurfaceInBox(const matVector3& minCorner, const matVector3& maxCorner)
{
    m_candidates.clear();
    m_partition->Query(maxCorner, minCorner, m_candidates);
    return !m_candidates.empty();
}

}  // namespace Morvane

// ---- ground probes -----------------------------------------------------------

namespace Morvane {

namespace {

constexpr std::uint64_t kProbeLogChannel = 0x40000000u;
const matVector3 kDownVector(0.0f, -1.0f, 0.0f);

// The tag is checked before the cast, since a query may hand back other kinds of spatial object;
// those give null and the loops skip them.
SpatialObjectBVWS* AsSurfaceObject(iSpatialObject* o)
{
    return o && o->GetTypeTag() == SOWALKABLESURFACE ? static_cast<SpatialObjectBVWS*>(o) : nullptr;
}

// The channel is asked first, so nothing is logged while it is off.
void ProbeLog(const char* text, int line)
{
    if (ShouldLog(LEVEL_WARNING, kProbeLogChannel))
        LogMessage(text, LEVEL_WARNING, kModule, unsigned(line), "Morvane::WalkableSurfaceManager::SphereDrop");
}

}  // namespace

// Shoots one ray straight down from up above p and keeps the highest surface hit. p.y changes only
// on a hit; normal, when given, becomes zero on a miss.
bool WalkableSurfaceManager::DropToWalkableSurface(matVector3& p, float up, float down, matVector3* normal)
{
    BoundsAccumulator box;
    const matVector3 start(p.x, p.y + up, p.z);
    box.Add(p);
    box.Add(start);
    box.Add(matVector3(p.x, p.y - down, p.z));
    // The probe is a line without width, so the margin keeps the box from being flat in x and z.
    box.Inflate(matVector3(0.05f, 0.05f, 0.05f));
    m_candidates.clear();
    m_partition->Query(box.max, box.min, m_candidates);
    const float length = std::fabs(down) + up;
    bool hit = false;
    float best = -FLT_MAX;
    matVector3 bestNormal(0.0f, 0.0f, 0.0f);
    for (iSpatialObject* o : m_candidates) {
        SpatialObjectBVWS* s = AsSurfaceObject(o);
        float t = 0.0f;
        matVector3 n(0.0f, 0.0f, 0.0f);
        if (!s || !s->IntersectRay(start, kDownVector, length, &t, &n))
            continue;
        // t is a fraction of the ray. With p.y 10, up 2 and down 3 the ray starts at 12 and is 5
        // long, so t 0.6 gives a height of 9.
        const float h = start.y - length * t;
        if (!hit || h > best) {
            hit = true;
            best = h;
            bestNormal = n;
        }
    }
    if (normal)
        *normal = hit ? bestNormal : matVector3(0.0f, 0.0f, 0.0f);
    if (hit)
        p.y = best;
    return hit;
}

// Finds the highest floor between up above p and down below it, on surfaces or terrain. p.y is
// changed only when something is found; entityId becomes 0 for terrain and for a miss. The two
// unnamed arguments are not used.
bool WalkableSurfaceManager::FindFloorHeight(matVector3& p, float up, float down, float, float,
                                             std::uint64_t* entityId)
{
    if (entityId)
        *entityId = 0;
    const float length = std::fabs(down) + up;
    const matVector3 a(p.x, p.y + up, p.z);
    // A second ray slightly to the side can still find a surface that the first one misses, for
    // instance through a narrow gap.
    const matVector3 b(p.x + 0.2f, p.y + up, p.z + 0.2f);
    BoundsAccumulator box;
    box.Add(a);
    box.Add(b);
    box.Inflate(matVector3(1.0f, length, 1.0f));
    m_candidates.clear();
    m_partition->Query(box.max, box.min, m_candidates);
    float best = -FLT_MAX;
    for (iSpatialObject* o : m_candidates) {
        SpatialObjectBVWS* s = AsSurfaceObject(o);
        if (!s)
            continue;
        float t = 1.0f, f = 1.0f;
        if (s->IntersectRay(a, kDownVector, length, &f, nullptr) && f < t)
            t = f;
        if (s->IntersectRay(b, kDownVector, length, &f, nullptr) && f < t)
            t = f;
        // A hit exactly at the end of the ray leaves t at 1 and does not count.
        if (t < 1.0f) {
            const float h = (p.y + up) - length * t;
            // The id follows the surface that gives the chosen height.
            if (h > best) {
                best = h;
                if (entityId)
                    *entityId = s->GetEntityID();
            }
        }
    }
    matVector3 ground(p.x, 0.0f, p.z);
    if (GetGroundHeight(ground)) {
        const float g = ground.y;
        // Terrain must beat the best surface and lie strictly inside the search window. With p.y
        // 5, up 1 and down 2 only heights between 3 and 6 qualify. On a tie the surface keeps its
        // id.
        if (g > best && g < p.y + up && g > p.y - std::fabs(down)) {
            best = g;
            if (entityId)
                *entityId = 0;
        }
    }
    // best still holds its starting value when neither surface nor terrain gave a height.
    if (!(best > -FLT_MAX))
        return false;
    p.y = best;
    return true;
}

// Lowers a sphere in steps of half its radius from up above its resting place at p, and on contact
// narrows the step to find the resting height. It returns 1 with a height or 0 for a miss; height
// must not be read after a 0, as one path leaves it unwritten and another sets it to the lowest
// float.
int WalkableSurfaceManager::SphereDrop(const matVector3& p, float& height, float& radius, float up,
                                       std::int32_t& firstContactStep, matVector3* normal, std::uint64_t* entityId)
{
    const float r = radius;
    if (p.y == FLT_MAX || p.y == -FLT_MAX)
        ProbeLog("WalkableSurfaceManager::SphereDrop was called with MAX_FLT value\n", __LINE__);
    // These are heights of the sphere's centre: resting on p puts it one radius higher than p.
    const float bottom = p.y + r;
    const float top = p.y + r + up;
    BoundsAccumulator box;
    box.Add(matVector3(p.x, bottom, p.z));
    box.Add(matVector3(p.x, top, p.z));
    box.Inflate(matVector3(r, r, r));
    std::vector<iSpatialObject*> candidates;
    m_partition->Query(box.max, box.min, candidates);

    // The start is rounded down to an eighth: p.y 1, r 0.5 and up 0.6 make top 2.1 and the start
    // 2.0.
    matVector3 c(p.x, std::floor(top * 8.0f) / 8.0f, p.z);
    matVector3 step = kDownVector * (r / 2.0f);
    int steps = 0;
    float previous = -FLT_MAX;
    float lastFree = -FLT_MAX;
    bool contactEver = false;
    char text[kFormatTextSize];
    // With up below 0.125 the rounding can put the start under bottom; then nothing is tested and
    // the drop is a miss.
    if (!(c.y < bottom)) {
        for (;;) {
            // A step too small to change a float of this size would repeat the same test, so an
            // unmoved centre ends the loop, as does the limit on steps.
            if (c.y == previous || steps >= 10000)
                break;
            previous = c.y;
            bool contact = false;
            for (iSpatialObject* o : candidates) {
                SpatialObjectBVWS* s = AsSurfaceObject(o);
                matVector3 n(0.0f, 0.0f, 0.0f);
                if (!s || !s->TouchesSphere(c, r, &n))
                    continue;
                // With several surfaces touched at once the last candidate gives the normal and
                // the id.
                if (normal)
                    *normal = n;
                if (entityId)
                    *entityId = s->GetEntityID();
                contact = contactEver = true;
                // Only a caller that passes the largest int32 gets the step number, and later
                // contacts cannot overwrite it.
                if (firstContactStep == 2147483647)
                    firstContactStep = steps;
            }
            if (contact) {
                // Halves the step and backs off by the new step, closing in on the height of
                // contact. With r 0.5 the step shrinks from 0.25 to about 0.00195 in seven
                // halvings, which is below the limit. Without m_refineContact the first contact
                // ends the search.
                if (m_refineContact && std::fabs(step.y) >= 0.002f) {
                    step = step * 0.5f;
                    c = c - step;
                } else {
                    // step.y is negative, so this is the centre one step above the contact. Taking
                    // off r gives the sphere's lowest point, and 0.002 keeps it just clear of the
                    // surface.
                    height = (c.y - step.y) - r + 0.002f;
                    return 1;
                }
            } else {
                lastFree = c.y;
                // The lowest position has been tested and is free, so nothing lies within the
                // drop.
                if (c.y == bottom)
                    return 0;
                c = c + step;
                // The last step is cut short so that bottom itself is tested and not jumped over.
                if (c.y <= bottom)
                    c.y = bottom;
            }
            ++steps;
        }
    }
    if (steps >= 10000) {
        FormatText(text, "WalkableSurfaceManager::SphereDrop exhausted test count at %3.3f %3.3f %3.3f\n",
                   double(c.x), double(c.y), double(c.z));
        ProbeLog(text, __LINE__);
    }
    if (c.y == previous) {
        FormatText(text,
                   "WalkableSurfaceManager::SphereDrop stopped making progress (precision error) at %3.3f %3.3f "
                   "%3.3f\n",
                   double(c.x), double(c.y), double(c.z));
        ProbeLog(text, __LINE__);
        if (contactEver) {
            height = lastFree;
            return 1;
        }
    }
    height = -FLT_MAX;
    return 0;
}

// Tells whether the terrain at p can be stepped up onto: 1 with a height when it lies above p by
// less than stepUp, 3 when it is out of reach but lies at or below the previous point, else 0. A p
// above the terrain gives 0 with its own height.
int WalkableSurfaceManager::TestTerrainStep(const matVector3& p, float& height, float& radius, float stepUp,
                                            matVector3* normal, const matVector3* previous)
{
    matVector3 ground = p;
    if (!GetGroundHeight(ground) || ground.y == -FLT_MAX) {
        height = -FLT_MAX;
        return 0;
    }
    const float g = ground.y;
    if (p.y > g) {
        height = p.y;
        return 0;
    }
    // The small lift puts the result just above the terrain, so that a repeated test from there
    // finds the point above ground and not under it.
    if (p.y < g && g < p.y + stepUp) {
        height = g + 0.001f;
        if (normal) {
            const float r = radius;
            // Three terrain samples around p, about one radius away, span the plane whose normal
            // is taken. Their order makes the cross product face up on level ground.
            matVector3 a(p.x - 0.707f * r, p.y, p.z - 0.707f * r);
            matVector3 b(p.x - 0.707f * r, p.y, p.z + 0.707f * r);
            matVector3 c(p.x + r, p.y, p.z);
            GetGroundHeight(a);
            GetGroundHeight(b);
            GetGroundHeight(c);
            matVector3 n = CrossProduct(b - a, c - a);
            // Shrinking y makes slopes read steeper than they are. A 45 degree slope has a normal
            // with y about 0.707; here 1 and 0.75 normalise to a y of 0.6.
            n.y *= 0.75f;
            n.Normalize();
            *normal = n;
        }
        return 1;
    }
    if (previous) {
        matVector3 q = *previous;
        if (GetGroundHeight(q) && q.y <= previous->y && q.y > -FLT_MAX) {
            // The terrain rises between the previous point and p by more than a step. The largest
            // float as height marks this as a wall, and the normal is a fixed sideways one.
            height = FLT_MAX;
            if (normal)
                normal->Set(1.0f, 0.0f, 0.0f);
            return 3;
        }
    }
    height = -FLT_MAX;
    return 0;
}

}  // namespace Morvane

// ---- sweeps and line of sight ------------------------------------------------

namespace Morvane {

namespace {

// Ground sides along a terrain line.
enum class Side { Unknown, Below, Above };

// The most samples a terrain line takes and the most parts a sphere sweep
// marches, so that a tiny step or radius still ends.
constexpr double kMaxTerrainSamples = 65536.0;
// See SweepSphere for how this bounds its loop.
constexpr unsigned kMaxSphereSteps = 1024;

// Query takes the upper corner first. out is not cleared here, so callers pass an empty list.
void QueryBox(iSpatialPartition& partition, std::initializer_list<matVector3> points, float margin,
              std::vector<iSpatialObject*>& out)
{
    BoundsAccumulator box;
    for (const matVector3& p : points)
        box.Add(p);
    if (margin != 0.0f)
        box.Inflate(matVector3(margin, margin, margin));
    partition.Query(box.max, box.min, out);
}

}  // namespace

// Casts level copies of the move at several heights against each surface and keeps the nearest hit
// as a fraction of length. normal and hit are written only when something is struck, while
// fraction is 1 otherwise.
bool WalkableSurfaceManager::SweepMove(const matVector3& p, const matVector3& v, float length, float r,
                                       float& fraction, float stepHeight, float* stepDistance, matVector3& normal,
                                       iSpatialObject** hit)
{
    fraction = 1.0f;
    m_candidates.clear();
    QueryBox(*m_partition, {p, p + v * length}, r, m_candidates);
    const float y0 = p.y + (r > 0.0f ? 0.1f : 0.0f);
    const float y1 = y0 + 0.1f;
    const float y2 = y1 + r;
    const float y3 = y2 + r;
    // With p.y 0 and r 0.5 the rays run at 0.1 and then at 0.2, 0.7 and 1.2, from foot to about
    // full height. With r 0 only the ray at p.y is cast.
    const float raised[3] = {y1, y2, y3};
    const matVector3 stepOrigin(p.x, p.y + stepHeight, p.z);
    for (iSpatialObject* o : m_candidates) {
        SpatialObjectBVWS* s = AsSurfaceObject(o);
        if (!s)
            continue;
        float best = FLT_MAX;
        matVector3 candidateNormal(0.0f, 0.0f, 0.0f);
        float t = 0.0f;
        matVector3 n(0.0f, 0.0f, 0.0f);
        if (s->IntersectRay(matVector3(p.x, y0, p.z), v, length, &t, &n)) {
            // A hit in the first twentieth of the move counts as touching at the start: with
            // length 2 a hit at 0.08 has t 0.04 and becomes 0.
            best = t < 0.05f ? 0.0f : t;
            candidateNormal = n;
        }
        if (r > 0.0f) {
            for (int i = 0; i < 3 && best > 0.0f; ++i) {
                if (!s->IntersectRay(matVector3(p.x, raised[i], p.z), v, length, &t, &n))
                    continue;
                if (t < best) {
                    best = t;
                    candidateNormal = n;
                }
                if (best < 0.05f)
                    best = 0.0f;
            }
            // This ray at step height does not affect fraction. It gives the distance to an
            // obstacle too tall to step over, and stepDistance stays unwritten when the ray meets
            // nothing.
            if (s->IntersectRay(stepOrigin, v, length, &t, nullptr) && stepDistance)
                *stepDistance = t * length;
        }
        if (best < FLT_MAX) {
            // Triangles may wind either way, so a downward normal is turned to face up.
            if (candidateNormal.y <= 0.0f)
                candidateNormal = candidateNormal * -1.0f;
            // Strictly below the starting 1, so a hit at the very end of the move is not reported,
            // and on a tie the earlier candidate stays.
            if (best < fraction) {
                fraction = best;
                normal = candidateNormal;
                if (hit)
                    *hit = o;
            }
        }
    }
    return fraction < 1.0f;
}

bool WalkableSurfaceManager::SweepSphere(const matVector3& p, const matVector3& v, float length, float r, float,
                                         float& fraction, matVector3* normal, iSpatialObject** hit)
{
    fraction = 1.0f;
    if (!(r > 0.0f))
        return false;
    m_candidates.clear();
    QueryBox(*m_partition, {p, p + v * length}, r, m_candidates);
    const float parts = std::floor(fraction / r * 4.0f);
    // The limit is compared as a float before the cast, because a tiny radius can give a number
    // that does not fit in unsigned. A radius of 0.5 gives 8 parts and so n 9.
    const unsigned n = parts >= float(kMaxSphereSteps - 1) ? kMaxSphereSteps : 1u + unsigned(parts);
    for (unsigned k = 1; k < n; ++k) {
        const matVector3 centre = p + v * (float(k) / float(n));
        for (iSpatialObject* o : m_candidates) {
            SpatialObjectBVWS* s = AsSurfaceObject(o);
            matVector3 contact(0.0f, 0.0f, 0.0f);
            if (!s || !s->TouchesSphere(centre, r, &contact))
                continue;
            // Reports the last part before the contact and not the contact itself: touching at k 3
            // of 9 gives 2/9.
            fraction = float(k - 1) / float(n);
            if (hit)
                *hit = o;
            if (normal)
                *normal = contact;
            return true;
        }
    }
    return false;
}

// Finds the nearest surface along a to b. fraction is 1 on a miss, and normal is written only for
// a hit.
bool WalkableSurfaceManager::SweepSegment(const matVector3& a, const matVector3& b, float& fraction,
                                          matVector3* normal)
{
    m_candidates.clear();
    QueryBox(*m_partition, {a, b}, 0.0f, m_candidates);
    fraction = 1.0f;
    const matVector3 d = b - a;
    const float length = d.Magnitude();
    // The length is divided by below, so a segment of no length, or one with NaN or infinity, ends
    // here as a miss.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    const matVector3 direction = d * (1.0f / length);
    for (iSpatialObject* o : m_candidates) {
        SpatialObjectBVWS* s = AsSurfaceObject(o);
        float t = 1.0f;
        matVector3 n(0.0f, 0.0f, 0.0f);
        if (!s || !s->IntersectRay(a, direction, length, &t, &n) || !(t < fraction))
            continue;
        fraction = t;
        if (normal)
            *normal = n.Normalize();
        // No hit can be nearer than the start, so the other candidates need no test.
        if (fraction == 0.0f)
            return true;
    }
    return fraction < 1.0f;
}

// Sight needs a clear terrain line and no blocking surface, except those of the two excluded
// entities, which would otherwise hide themselves. A caller testing several lines can pass
// candidates gathered once; they must cover the whole segment.
bool WalkableSurfaceManager::IsLineOfSightClear(const matVector3& a, const matVector3& b, std::uint64_t excluded1,
                                                std::uint64_t excluded2, std::vector<iSpatialObject*>* candidates)
{
    if (!IsTerrainLineClear(a, b, nullptr, 0.0f))
        return false;
    std::vector<iSpatialObject*> own;
    if (!candidates) {
        QueryBox(*m_partition, {a, b}, 0.0f, own);
        candidates = &own;
    }
    if (candidates->empty())
        return true;
    matVector3 direction = b - a;
    const float length = direction.Magnitude();
    direction.Normalize();
    for (iSpatialObject* o : *candidates) {
        SpatialObjectBVWS* s = AsSurfaceObject(o);
        if (!s || s->GetEntityID() == excluded1 || s->GetEntityID() == excluded2)
            continue;
        if (s->BlocksRay(a, direction, length))
            return false;
    }
    return true;
}

bool WalkableSurfaceManager::IsLineOfSightClear(const matVector3& a, const matVector3& b,
                                                const EntityBodyBase* entityA, const EntityBodyBase* entityB,
                                                std::vector<iSpatialObject*>* candidates)
{
    // A null entity passes 0 as its excluded id.
    return IsLineOfSightClear(a, b, entityA ? entityA->GetEntityId() : 0, entityB ? entityB->GetEntityId() : 0,
                              candidates);
}

// Tries six lines between the feet, middles and tops of the two bodies. The first clear one
// settles the surfaces, but the terrain between the two tops must then be clear as well.
bool WalkableSurfaceManager::CanEntitiesSee(EntityBodyBase& a, EntityBodyBase& b)
{
    matVector3 footA, middleA, topA, footB, middleB, topB;
    CollisionUtils::GetSightPoints(this, a, middleA, topA, &footA);
    CollisionUtils::GetSightPoints(this, b, middleB, topB, &footB);
    std::vector<iSpatialObject*> candidates;
    // One box around all six points also holds every line between them, so a single query serves
    // all the tests.
    QueryBox(*m_partition, {footA, middleA, topA, footB, middleB, topB}, 0.0f, candidates);
    const std::uint64_t idA = a.GetEntityId(), idB = b.GetEntityId();
    const std::pair<const matVector3*, const matVector3*> pairs[] = {
        {&middleA, &middleB}, {&middleA, &topB}, {&topA, &middleB},
        {&topA, &topB},       {&middleA, &footB}, {&middleB, &footA},
    };
    for (const auto& pair : pairs) {
        if (IsLineOfSightClear(*pair.first, *pair.second, idA, idB, &candidates))
            return IsTerrainLineClear(topA, topB, nullptr, 0.0f);
    }
    return false;
}

// Gives the share of clear lines from the top of a to evenly spaced heights on b, from 0 to 1. The
// order of the entities therefore matters.
float WalkableSurfaceManager::GetVisibleFraction(EntityBodyBase& a, EntityBodyBase& b, int rays)
{
    if (rays <= 0)
        return 0.0f;
    matVector3 middleA, topA, middleB, topB;
    CollisionUtils::GetSightPoints(this, a, middleA, topA, nullptr);
    CollisionUtils::GetSightPoints(this, b, middleB, topB, nullptr);
    // The middle is taken as halfway up, so twice the distance from it to the top is the full
    // height.
    const float span = 2.0f * (topB.y - middleB.y);
    const float step = span / float(rays);
    std::vector<iSpatialObject*> candidates;
    QueryBox(*m_partition, {matVector3(topB.x, topB.y - span, topB.z), topA, topB}, 0.0f, candidates);
    const std::uint64_t idA = a.GetEntityId(), idB = b.GetEntityId();
    unsigned clear = 0;
    for (int k = 0; k < rays; ++k) {
        // With b's top at 2, its middle at 1 and 4 rays, the span is 2 and the heights are 2, 1.5,
        // 1 and 0.5. If three are clear the result is 0.75.
        if (IsLineOfSightClear(topA, matVector3(topB.x, topB.y - float(k) * step, topB.z), idA, idB, &candidates))
            ++clear;
    }
    return float(clear) / float(unsigned(rays));
}

// Looks only at terrain and ignores surfaces. The line runs between the root bones, raised by each
// body's primary bone radius, and is tried again at twice that height. A body without a usable
// skeleton cannot be seen or see.
bool WalkableSurfaceManager::CanEntitiesSeeOverTerrain(EntityBodyBase& a, EntityBodyBase& b)
{
    phySkeleton* skeletonA = a.GetSkeleton();
    phySkeleton* skeletonB = b.GetSkeleton();
    matTransform rootA, rootB;
    if (!skeletonA || !skeletonB || skeletonA->GetNumBones() < 1 || skeletonB->GetNumBones() < 1 ||
        skeletonA->GetBoneTransform(0, rootA) != 0 ||
        skeletonB->GetBoneTransform(0, rootB) != 0)
        return false;
    const auto primaryRadius = [](const phySkeleton& s) {
        // A primary index outside the skeleton gives radius 0, which leaves the line at the root
        // bones.
        const int i = s.GetPrimaryBoneIndex();
        return i >= 0 && i < s.GetNumBones() ? s.GetBone(i).m_radius : 0.0f;
    };
    const float ra = primaryRadius(*skeletonA), rb = primaryRadius(*skeletonB);
    const matVector3 pa = rootA.GetPosition(), pb = rootB.GetPosition();
    if (IsTerrainLineClear(pa + matVector3(0.0f, ra, 0.0f), pb + matVector3(0.0f, rb, 0.0f), nullptr, 0.0f))
        return true;
    return IsTerrainLineClear(pa + matVector3(0.0f, 2.0f * ra, 0.0f), pb + matVector3(0.0f, 2.0f * rb, 0.0f), nullptr,
                              0.0f);
}

// Samples the line and remembers on which side of the terrain it runs. A change of side blocks it
// in either direction, going into the ground or coming out of it. blocking is written only when
// the line is blocked.
bool WalkableSurfaceManager::IsTerrainLineClear(const matVector3& a, const matVector3& b, matVector3* blocking,
                                                float s)
{
    // A vertical line has a single terrain height, so it is enough that both ends lie on the same
    // side. Without terrain there it is clear.
    if (a.x == b.x && a.z == b.z) {
        matVector3 ground = a;
        if (!GetGroundHeight(ground))
            return true;
        return (a.y >= ground.y) == (b.y >= ground.y);
    }
    const matVector3 d = b - a;
    const float length = d.Magnitude();
    // Nothing to walk along (not numbers, or too long for a float).
    if (!std::isfinite(length) || !(length > 0.0f))
        return true;
    const matVector3 u = d * (1.0f / length);
    float m = std::fabs(u.x) > std::fabs(u.z) ? std::fabs(u.x) : std::fabs(u.z);
    // The floor bounds the step for steep lines, whose horizontal part is near 0: 2 / 0.7071 is
    // about 2.83. A line along x has m 1 and a step of 2.
    if (m < 0.7071f)
        m = 0.7071f;
    float step = s > 0.0f ? s : 2.0f / m;
    // A short line still gets two samples: length 3 with a step of 2 turns into steps of 1.5, at 0
    // and 1.5.
    if (2.0f * step > length)
        step = length / 2.0f;
    double count = std::floor(double(length) / double(step));
    if (count < 1.0)
        count = 1.0;
    if (count > kMaxTerrainSamples) {
        count = kMaxTerrainSamples;
        // The step is widened to match the cap, so the samples still spread over the whole line.
        step = float(double(length) / kMaxTerrainSamples);
    }
    matVector3 ground = a;
    Side side = Side::Below;
    if (GetGroundHeight(ground))
        side = ground.y == -FLT_MAX ? Side::Unknown : a.y <= ground.y ? Side::Below : Side::Above;
    const int samples = int(count);
    for (int k = 0; k < samples; ++k) {
        const matVector3 sample = a + u * (float(k) * step);
        ground = sample;
        if (!GetGroundHeight(ground))
            continue;
        // A terrain height of the lowest float makes the side unknown, so the line may go on above
        // or below the ground after it without being blocked.
        if (ground.y == -FLT_MAX) {
            side = Side::Unknown;
            continue;
        }
        const bool under = sample.y < ground.y;
        if ((under && side == Side::Above) || (!under && side == Side::Below)) {
            if (blocking)
                *blocking = matVector3(sample.x, ground.y, sample.z) - u * step;
            return false;
        }
        side = under ? Side::Below : Side::Above;
    }
    return true;
}

}  // namespace Morvane
