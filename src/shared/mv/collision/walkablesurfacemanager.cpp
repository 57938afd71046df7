#include "shared/mv/collision/walkablesurfacemanager.h"

#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/util/utlHash.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <cfloat>
#include <cmath>

namespace Morvane {

namespace {

const char kModule[] = "src/shared/mv/collision/walkablesurfacemanager";

void Report(int level, const char* function, const char* text, int line)
{
    ReportErrorOrAbort(level, function, text, kModule, line);
}

bool IsWalkableSurfaceBone(const phySkeleton& skeleton, int bone)
{
    const phyBoundingVolume* v = skeleton.GetBone(bone).GetBoundingVolume();
    return v && v->GetType() == phyBVTypes::WalkableSurface;
}

template <typename Map>
void Prepare(Map& map)
{
    map.max_load_factor(1.0f);
    map.reserve(100);
}

}  // namespace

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
    m_candidates.reserve(1024);
}

WalkableSurfaceManager::~WalkableSurfaceManager()
{
    ClearWalkableSurfaces();
}

void WalkableSurfaceManager::GetWorldExtents(matVector3& minCorner, matVector3& maxCorner)
{
    minCorner.Set(-4000.0f, -4000.0f, -4000.0f);
    maxCorner.Set(4000.0f, 4000.0f, 4000.0f);
}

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
        added.push_back(*name);
        if (surface && HasBoneSurfaceFlag(properties, bone))
            surface->noLineOfSight = true;
    }
    if (seen) {
        entity->SetFlags(EntityBodyBase::FLAG_WALKABLE_SURFACES_REGISTERED, true);
        m_entities[id] = entity;
    }
    return 1;
}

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
    const bool validBone = skeleton && boneIndex >= 0 && boneIndex < skeleton->GetNumBones();
    auto* surface = validBone && IsWalkableSurfaceBone(*skeleton, boneIndex)
                        ? new WalkableSurface(*static_cast<const phyBVWalkableSurface*>(
                              skeleton->GetBone(boneIndex).GetBoundingVolume()))
                        : new WalkableSurface;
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
    surface->volume.TransformVertices(world);
    auto* object = new SpatialObjectBVWS(surface, id);
    m_spatialObjects[surface] = object;
    m_partition->AddObject(object);
    if (out)
        *out = surface;
    return 1;
}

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
    if (surface)
        m_keysBySurface.erase(surface);
    m_flagsByKey.erase(key);
    delete surface;
}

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

void WalkableSurfaceManager::ClearFrameTable()
{
    if (!m_frameTable.empty())
        m_frameTable.clear();
}

void WalkableSurfaceManager::SetWalkableSurfaceFlags(std::uint64_t entityId, const std::string& name,
                                                     std::int32_t flags)
{
    m_flagsByKey.emplace(MakeWalkableSurfaceKey(entityId, name), flags);
}

std::int32_t WalkableSurfaceManager::GetWalkableSurfaceFlags(std::uint64_t entityId, const std::string& name)
{
    const auto it = m_flagsByKey.find(MakeWalkableSurfaceKey(entityId, name));
    return it == m_flagsByKey.end() ? 0 : it->second;
}

void WalkableSurfaceManager::ClearWalkableSurfaces()
{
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

SpatialObjectBVWS* AsSurfaceObject(iSpatialObject* o)
{
    return o && o->GetTypeTag() == SOWALKABLESURFACE ? static_cast<SpatialObjectBVWS*>(o) : nullptr;
}

void ProbeLog(const char* text, int line)
{
    if (ShouldLog(LEVEL_WARNING, kProbeLogChannel))
        LogMessage(text, LEVEL_WARNING, kModule, unsigned(line), "Morvane::WalkableSurfaceManager::SphereDrop");
}

}  // namespace

bool WalkableSurfaceManager::DropToWalkableSurface(matVector3& p, float up, float down, matVector3* normal)
{
    BoundsAccumulator box;
    const matVector3 start(p.x, p.y + up, p.z);
    box.Add(p);
    box.Add(start);
    box.Add(matVector3(p.x, p.y - down, p.z));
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

bool WalkableSurfaceManager::FindFloorHeight(matVector3& p, float up, float down, float, float,
                                             std::uint64_t* entityId)
{
    if (entityId)
        *entityId = 0;
    const float length = std::fabs(down) + up;
    const matVector3 a(p.x, p.y + up, p.z);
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
        if (g > best && g < p.y + up && g > p.y - std::fabs(down)) {
            best = g;
            if (entityId)
                *entityId = 0;
        }
    }
    if (!(best > -FLT_MAX))
        return false;
    p.y = best;
    return true;
}

int WalkableSurfaceManager::SphereDrop(const matVector3& p, float& height, float& radius, float up,
                                       std::int32_t& firstContactStep, matVector3* normal, std::uint64_t* entityId)
{
    const float r = radius;
    if (p.y == FLT_MAX || p.y == -FLT_MAX)
        ProbeLog("WalkableSurfaceManager::SphereDrop was called with MAX_FLT value\n", __LINE__);
    const float bottom = p.y + r;
    const float top = p.y + r + up;
    BoundsAccumulator box;
    box.Add(matVector3(p.x, bottom, p.z));
    box.Add(matVector3(p.x, top, p.z));
    box.Inflate(matVector3(r, r, r));
    std::vector<iSpatialObject*> candidates;
    m_partition->Query(box.max, box.min, candidates);

    matVector3 c(p.x, std::floor(top * 8.0f) / 8.0f, p.z);
    matVector3 step = kDownVector * (r / 2.0f);
    int steps = 0;
    float previous = -FLT_MAX;
    float lastFree = -FLT_MAX;
    bool contactEver = false;
    char text[kFormatTextSize];
    if (!(c.y < bottom)) {
        for (;;) {
            if (c.y == previous || steps >= 10000)
                break;
            previous = c.y;
            bool contact = false;
            for (iSpatialObject* o : candidates) {
                SpatialObjectBVWS* s = AsSurfaceObject(o);
                matVector3 n(0.0f, 0.0f, 0.0f);
                if (!s || !s->TouchesSphere(c, r, &n))
                    continue;
                if (normal)
                    *normal = n;
                if (entityId)
                    *entityId = s->GetEntityID();
                contact = contactEver = true;
                if (firstContactStep == 2147483647)
                    firstContactStep = steps;
            }
            if (contact) {
                if (m_refineContact && std::fabs(step.y) >= 0.002f) {
                    step = step * 0.5f;
                    c = c - step;
                } else {
                    height = (c.y - step.y) - r + 0.002f;
                    return 1;
                }
            } else {
                lastFree = c.y;
                if (c.y == bottom)
                    return 0;
                c = c + step;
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
    if (p.y < g && g < p.y + stepUp) {
        height = g + 0.001f;
        if (normal) {
            const float r = radius;
            matVector3 a(p.x - 0.707f * r, p.y, p.z - 0.707f * r);
            matVector3 b(p.x - 0.707f * r, p.y, p.z + 0.707f * r);
            matVector3 c(p.x + r, p.y, p.z);
            GetGroundHeight(a);
            GetGroundHeight(b);
            GetGroundHeight(c);
            matVector3 n = CrossProduct(b - a, c - a);
            n.y *= 0.75f;
            n.Normalize();
            *normal = n;
        }
        return 1;
    }
    if (previous) {
        matVector3 q = *previous;
        if (GetGroundHeight(q) && q.y <= previous->y && q.y > -FLT_MAX) {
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
