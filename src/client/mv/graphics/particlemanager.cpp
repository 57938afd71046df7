/*
 * Makes particle systems, keeps an entry for each in a list, ages them every frame and drops those
 * that end. An add runs TakeId, MakeSystem, then Attach, which hangs the system on the caller's
 * body, or Host, which builds a body and scene body for it. An entry holds just the raw address of
 * its system, which the body may free, so later uses go through HeldSystem. Destroy turns an entry
 * into a gap, and CloseGaps packs the list, which must wait while Update or the destructor walks
 * it by index.
 */
#include "client/mv/graphics/particlemanager.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "lumarc/assets/assId.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/graphics/particlemanager";

// How far below a surface body the ground is looked for.
constexpr float kSurfaceTraceLength = 100.0f;

TerrainManagerBase* TerrainOf(WorldSceneManager* world)
{
    auto* client = world ? dynamic_cast<TerrainVisualizerClient*>(world->GetTerrainVisualizer()) : nullptr;
    return client ? client->GetTerrainManager() : nullptr;
}

} // namespace

ParticleSystemManager* ParticleSystemManager::s_instance = nullptr;

ParticleSystemManager::ParticleSystemManager()
{
    m_registry = std::make_unique<pfxFactoryRegistry>();
    RegisterParticleFactories(*m_registry);
    s_instance = this;
}

ParticleSystemManager::~ParticleSystemManager()
{
    // As a walk: what a system's end sets off may destroy or add others.
    m_walking = true;
    // The size is read again on each pass, so a system added while another ends is destroyed too.
    // With m_walking set, Destroy leaves the list unpacked and i keeps its meaning.
    for (size_t i = 0; i < m_entries.size(); ++i)
        Destroy(i);
    m_walking = false;
    m_entries.clear();
    m_gone = 0;
    m_registry.reset();
    if (s_instance == this)
        s_instance = nullptr;
}

// Ids run 1, 2, 3 and so on. INT_MAX is tested before the increment, which would overflow a signed
// int; the id after it is 1, and m_idsWrapped then stays set, because the list is no longer sorted
// by id and Find has to stop using its binary search.
int ParticleSystemManager::TakeId()
{
    const int id = m_nextId;
    if (m_nextId == INT_MAX) {
        m_nextId = 1;
        m_idsWrapped = true;
    } else {
        ++m_nextId;
    }
    return id;
}

std::unique_ptr<pfxParticleSystem> ParticleSystemManager::MakeSystem(const assId& asset, const char* function)
{
    auto system = std::make_unique<pfxParticleSystem>();
    if (system->BindAsset(asset) < 0) {
        const std::string text = "failed to create particle: " + asset.ToString();
        ReportErrorOrAbort(LEVEL_ERROR, function, text.c_str(), kSource, __LINE__);
        return nullptr;
    }
    // SetEnabled reaches only systems already in the list, so a new one takes the current switch
    // here.
    system->SetEnabled(m_enabled);
    return system;
}

int ParticleSystemManager::AddParticleToCP(const assId& asset, SceneBody* owner, gfxBody* body, int cpId,
                                           bool visibleOnly)
{
    return Attach(asset, owner, body, cpId, visibleOnly, "Morvane::ParticleSystemManager::AddParticleToCP");
}

int ParticleSystemManager::AddParticleToBody(const assId& asset, SceneBody* owner, gfxBody* body, bool visibleOnly)
{
    return Attach(asset, owner, body, -1, visibleOnly, "Morvane::ParticleSystemManager::AddParticleToBody");
}

int ParticleSystemManager::Attach(const assId& asset, SceneBody* owner, gfxBody* body, int socket, bool visibleOnly,
                                  const char* function)
{
    MV_CHECK_TEXT("MV_REQUIRE", owner != nullptr, "pSceneBody");
    MV_CHECK_TEXT("MV_REQUIRE", body != nullptr, "pBody");
    const int id = TakeId();
    if (!body)
        return 0;
    std::unique_ptr<pfxParticleSystem> system = MakeSystem(asset, function);
    if (!system)
        return 0;
    system->EditTransform(2u).SetUniformScale(body->GetTransform().GetScale().x);
    // Anything but 0 is a refusal. The unique_ptr still owns the system then and deletes it on
    // return; ownership is given up only further down, once the body has it.
    if (body->Attach(socket, system.get(), -1, false) != 0) {
        if (socket != -1) {
            char text[1024];
            std::snprintf(text, sizeof text, "Body missing CPID=%d; body asset=%s particle=%s", socket,
                          body->GetAssetId().ToString().c_str(), asset.ToString().c_str());
            ReportErrorOrAbort(LEVEL_ERROR, function, text, kSource, __LINE__);
        }
        return 0;
    }
    if (socket != -1)
        body->UpdateConnections();

    auto entry = std::make_unique<ParticleEntry>();
    entry->id = id;
    entry->system = system.release();
    entry->sceneBody = owner;
    entry->body = body;
    entry->visibleOnly = visibleOnly;
    m_entries.push_back(std::move(entry));
    return id;
}

int ParticleSystemManager::AddParticleStatic(const assId& asset, WorldSceneManager* world, const matVector3& position,
                                             const matQuaternion& orientation)
{
    MV_CHECK_TEXT("MV_REQUIRE", world != nullptr, "pWorld");
    const int id = TakeId();
    if (!world)
        return 0;
    std::unique_ptr<pfxParticleSystem> system = MakeSystem(asset, "Morvane::ParticleSystemManager::AddParticleStatic");
    if (!system)
        return 0;
    return Host(id, std::move(system), world, position, orientation, nullptr);
}

int ParticleSystemManager::AddParticleToSurface(const assId& asset, SceneBody* surfaceBody)
{
    MV_CHECK_TEXT("MV_REQUIRE", surfaceBody != nullptr, "pSurfaceBody");
    WorldSceneManager* world = surfaceBody ? surfaceBody->GetWorld() : nullptr;
    // Each check passes when an earlier pointer is already missing, so one missing link gives one
    // report.
    MV_CHECK_TEXT("MV_REQUIRE", !surfaceBody || world != nullptr, "pSurfaceBody->GetWorld()");
    gfxBody* surface = surfaceBody ? surfaceBody->GetGfxBody() : nullptr;
    MV_CHECK_TEXT("MV_REQUIRE", !world || surface != nullptr, "pSurfaceBody->GetGfxBody()");
    const int id = TakeId();
    if (!world || !surface)
        return 0;
    std::unique_ptr<pfxParticleSystem> system =
        MakeSystem(asset, "Morvane::ParticleSystemManager::AddParticleToSurface");
    if (!system)
        return 0;
    matTransform& placed = surface->GetTransform();
    system->EditTransform(2u).SetUniformScale(placed.GetScale().x);
    const matVector3 position = placed.GetPosition();

    // Distance, hit point and normal; over nothing the presets stand.
    GraphicsUtil::RayQuery ray;
    ray.flags = 7u;
    // Starting half a unit above the body lets the ray meet ground that is level with the body's
    // origin. A body at y = 10 is traced from 10.5 down to -89.5.
    ray.origin = position + matVector3(0.0f, 0.5f, 0.0f);
    ray.direction = matVector3(0.0f, -1.0f, 0.0f);
    ray.length = kSurfaceTraceLength;
    ray.hitPoint = position;
    ray.hitNormal = matVector3(0.0f, 1.0f, 0.0f);
    GraphicsUtil::TraceRay(TerrainOf(world), ray, m_collision, nullptr, nullptr);
    // Turns the up axis onto the normal, so flat ground, or the preset normal after a miss, gives
    // no turn at all.
    const matQuaternion upright = GraphicsUtil::ShortestArcRotation(matVector3(0.0f, 1.0f, 0.0f), ray.hitNormal);
    // The host stands at the body, not at the hit point.
    return Host(id, std::move(system), world, position, upright, surfaceBody);
}

int ParticleSystemManager::Host(int id, std::unique_ptr<pfxParticleSystem> system, WorldSceneManager* world,
                                const matVector3& position, const matQuaternion& orientation, SceneBody* surfaceBody)
{
    auto* host = new gfxBody;
    host->SetPieceFlags(true, true);
    host->SetPosition(position);
    host->SetOrientation(orientation);
    // Kept because release() empties the unique_ptr even when Attach refuses. On that path nothing
    // else owns the system or the host yet, so both are deleted by hand.
    pfxParticleSystem* held = system.get();
    if (host->Attach(-1, system.release(), -1, false) != 0) {
        delete held;
        delete host;
        return 0;
    }
    // The creator's reference, dropped by Destroy; the entry holds its own.
    auto* carrier = new SceneBody;
    carrier->Acquire();
    carrier->SetGfxBody(host);
    carrier->SetCullingLayerType(2);
    world->AddBody(carrier);
    if (BodyContainerAABSP* container = world->GetBodyContainer())
        container->UpdateBody(carrier);

    auto entry = std::make_unique<ParticleEntry>();
    entry->id = id;
    entry->system = held;
    entry->sceneBody = carrier;
    entry->surfaceBody = surfaceBody;
    entry->body = host;
    // Steers the entry down the hosted paths: a rebind leaves it alone, Destroy ends the carrier
    // and Update re-places a moved host. visibleOnly keeps its default of false, so a hosted
    // system ages unseen.
    entry->attached = false;
    m_entries.push_back(std::move(entry));
    return id;
}

// Answers the index, or m_entries.size() for an id that is not there. Gaps keep their ids, so the
// binary search stays valid among them and the gone flag is tested at the end. With ids 3, 5, 9
// and 5 gone, Find(9) gives 2, Find(5) lands on the gap and gives 3, and Find(7) lands on 9 and
// gives 3.
size_t ParticleSystemManager::Find(int id) const
{
    if (id <= 0)
        return m_entries.size();
    if (!m_idsWrapped) {
        const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                         [](const std::unique_ptr<ParticleEntry>& e, int v) { return e->id < v; });
        return it != m_entries.end() && (*it)->id == id && !(*it)->gone ? size_t(it - m_entries.begin())
                                                                          : m_entries.size();
    }
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i]->id == id && !m_entries[i]->gone)
            return i;
    return m_entries.size();
}

// Looks for the entry's address among the children of its body. A gap answers null as well,
// because Destroy clears its body. The search is as long as the body's list of connections.
pfxParticleSystem* ParticleSystemManager::HeldSystem(const ParticleEntry& entry)
{
    // Only the address is compared: a system its body has let go of may be
    // freed already.
    const gfxBody* body = entry.body.Get();
    if (!body)
        return nullptr;
    for (int i = 0; i < body->GetNumConnections(); ++i)
        if (body->GetConnection(i)->GetChild() == entry.system)
            return entry.system;
    return nullptr;
}

bool ParticleSystemManager::HasParticleSystem(int id) const { return Find(id) < m_entries.size(); }

pfxParticleSystem* ParticleSystemManager::GetParticleSystem(int id) const
{
    const size_t i = Find(id);
    return i < m_entries.size() ? HeldSystem(*m_entries[i]) : nullptr;
}

SceneBody* ParticleSystemManager::GetHostSceneBody(int id) const
{
    const size_t i = Find(id);
    return i < m_entries.size() && !m_entries[i]->attached ? m_entries[i]->sceneBody.Get() : nullptr;
}

void ParticleSystemManager::DisableParticleSystem(int id)
{
    const size_t i = Find(id);
    if (i < m_entries.size())
        if (pfxParticleSystem* system = HeldSystem(*m_entries[i]))
            system->SetEnabled(false);
}

void ParticleSystemManager::DestroyParticleSystem(int id)
{
    const size_t i = Find(id);
    if (i < m_entries.size())
        Destroy(i);
}

void ParticleSystemManager::RebindParticleSystem(int id, const gfxBodySafePtr& body)
{
    const size_t i = Find(id);
    if (i >= m_entries.size() || !body)
        return;
    ParticleEntry& entry = *m_entries[i];
    if (!entry.attached)
        return;
    pfxParticleSystem* system = HeldSystem(entry);
    if (!system)
        return;
    // entry.body has to name the system's real parent afterwards. HeldSystem searches that body,
    // so a wrong one would make the system look lost and the next Update would drop the entry.
    GraphicsUtil::MoveAttachedBody(entry.body.Get(), system, body.Get());
    // Refused by the new body, it stays where it was.
    if (system->GetParent() == body.Get())
        entry.body = body;
}

void ParticleSystemManager::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    for (const auto& entry : m_entries)
        if (!entry->gone)
            if (pfxParticleSystem* system = HeldSystem(*entry))
                system->SetEnabled(enabled);
}

void ParticleSystemManager::Destroy(size_t index)
{
    // Out of the list first: what the destruction tells others may come
    // back here. The place stays as a gap, so no index of a walk moves.
    ParticleEntry& place = *m_entries[index];
    if (place.gone)
        return;
    place.gone = true;
    ++m_gone;
    // Asked before place.body is cleared below, as HeldSystem needs the body to answer. The locals
    // carry what the rest of the method needs, since CloseGaps may free the entry behind place.
    pfxParticleSystem* const system = HeldSystem(place);
    const bool attached = place.attached;
    const gfxBodySafePtr body = place.body;
    const utlRefHandle<SceneBody> sceneBody = place.sceneBody;
    place.sceneBody = utlRefHandle<SceneBody>();
    place.surfaceBody = utlRefHandle<SceneBody>();
    place.body = gfxBodySafePtr();
    place.system = nullptr;
    // Packing waits until more than half the list is gaps, so each pass over it is paid for by
    // many removals. With 10 entries the fifth removal leaves the list alone (10 > 10 fails) and
    // the sixth packs it, moving 4 at most.
    if (!m_walking && m_gone * 2 > m_entries.size())
        CloseGaps();
    if (attached) {
        if (system) {
            // Detached before it is deleted, or the body would keep a freed child. A null system
            // means its body let go of it earlier, and there is nothing to delete.
            body->Detach(system);
            delete system;
        }
        return;
    }
    // The host and its system go with the scene body, in a world or not.
    SceneBody* carrier = sceneBody.Get();
    if (carrier && !carrier->IsDestroyed()) {
        if (WorldSceneManager* world = carrier->GetWorld())
            SceneBody::RemoveFromWorldAndDestroy(carrier, world);
        else
            carrier->Destroy();
    }
}

// Packs the kept entries to the front in one pass, in order, so ids stay sorted for Find. From a,
// gap, c, d, the move puts c in place 1 and d in place 2, counts two moves and cuts the list to 3.
// Entries before the first gap are neither moved nor counted.
void ParticleSystemManager::CloseGaps()
{
    if (m_gone == 0)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i]->gone)
            continue;
        if (kept != i) {
            m_entries[kept] = std::move(m_entries[i]);
            ++m_entriesMoved;
        }
        ++kept;
    }
    m_entries.resize(kept);
    m_gone = 0;
}

void ParticleSystemManager::Update(float seconds)
{
    const VisualQuality* quality = VisualQuality::GetSingleton();
    const bool disabled = quality && quality->GetFeature(VisualQuality::DisableParticles);
    // A walk by index over places that stay where they are, so nothing is
    // skipped or visited twice whatever the systems' ends set off: systems
    // made meanwhile are reached by the same walk, those that end leave
    // gaps, closed once the walk is over.
    if (m_walking)
        return;
    m_walking = true;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // The entry lives on the heap behind its unique_ptr, so this reference outlives a growth
        // of m_entries when a system's end adds another.
        ParticleEntry& entry = *m_entries[i];
        if (entry.gone)
            continue;
        pfxParticleSystem* system = HeldSystem(entry);
        if (!system) {
            // Its body took it along: nothing left to advance.
            Destroy(i);
            continue;
        }
        system->UpdateConnections();
        const utlRefHandle<SceneBody> carrier = entry.sceneBody;
        WorldSceneManager* world = carrier.IsValid() ? carrier->GetWorld() : nullptr;
        if (!entry.attached && world) {
            gfxBody* host = entry.body.Get();
            // The stamp is compared with the one last seen, so a host that stands still costs one
            // comparison a frame, and a moved one has its connections and its place in the
            // container renewed.
            const int32_t stamp = host->GetTransform().GetChangeCount();
            if (stamp != entry.transformStamp) {
                entry.transformStamp = stamp;
                host->UpdateConnections();
                if (BodyContainerAABSP* container = world->GetBodyContainer())
                    container->UpdateBody(carrier.Get());
            }
        }
        // Drawn: stamped by the world's latest submission. A visible-only
        // system does not age unseen; the others age, building vertices
        // only when they can be seen and particles are not switched off.
        const bool drawn = world && carrier->GetVisibilityStamp() == world->GetFrameCounter();
        if (entry.visibleOnly && !drawn)
            continue;
        // A false answer means the system has ended; its place becomes a gap here and is dropped
        // after the loop. A visible-only system skipped above is not asked, so it cannot end while
        // unseen.
        if (!system->Update(seconds, !disabled && drawn))
            Destroy(i);
    }
    m_walking = false;
    CloseGaps();
}

} // namespace Morvane
