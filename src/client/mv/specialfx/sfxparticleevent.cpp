/*
 * Holds the chunk format, the firing logic and the running product that the particle events share,
 * plus the older event that picks its kind by orientation. Read and Write move a Fields record
 * through a layout that decides which optional bytes are present. Trigger walks the package's
 * target pairs, starts a particle system where the kind requires, and hands the package a product
 * carrying the system's id. From then on the product is driven by updates, stops and body changes,
 * and it ends once its system is gone. Systems are reached by id through the particle manager,
 * which is looked up afresh for each use and may be absent.
 */
#include "client/mv/specialfx/sfxparticleevent.h"

#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "client/mv/specialfx/sfxparticlesurfaceevent.h"
#include "client/mv/specialfx/sfxparticletowardsevent.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/game/connectionpointutil.h"

#include <cmath>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxparticleevent";

// Read and Write both ask this and HasTargetField which bytes exist, so the two stay in step.
// Attach stores marker, particle, target mode, source and accessory; Towards adds the target
// point; General adds the orientation after that; Surface and Position end at the target mode.
bool HasSourceFields(ParticleEvents::Layout layout)
{
    return layout == ParticleEvents::Layout::Attach || layout == ParticleEvents::Layout::Towards ||
           layout == ParticleEvents::Layout::General;
}

bool HasTargetField(ParticleEvents::Layout layout)
{
    return layout == ParticleEvents::Layout::Towards || layout == ParticleEvents::Layout::General;
}

// The socket of the hard point named cp on the body: -1 for cp 0 (the
// origin) and, with found false, for a point the body lacks.
int Socket(gfxBody* body, int cp, bool& found)
{
    // The result -1 has two meanings, so callers must look at found: cp 0 gives -1 with found true
    // even for a null body, while a missing point gives -1 with found false.
    found = cp == ConnectionPointUtil::CPNAME_INVALID;
    if (found || !body)
        return -1;
    const phyCPDefinitionImpl* point = ConnectionPointUtil::FindHardPointSocket(&body->GetConnectionPoints(), cp);
    found = point != nullptr;
    return point ? point->m_id : -1;
}

// The world of the first target, or null when it is not in one.
WorldSceneManager* WorldOf(SceneBody* scene) { return scene && !scene->IsDestroyed() ? scene->GetWorld() : nullptr; }

} // namespace

// ---- chunks

int ParticleEvents::Read(stoChunkReader& reader, Layout layout, const char* className, uint32_t& tag, Fields& fields)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    // Set before the version check, so the caller's tag changes even when the chunk is then
    // refused.
    tag = scope.GetTag();
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing %s", className);
        return -1;
    }
    int result = reader.ReadByte(&fields.marker);
    // The particle id is not parsed once the marker has already run past the end. The result is
    // still non-negative at that point; the check after the last field turns it into -1.
    if (result >= 0 && !SfxReadPastEnd(reader))
        result = fields.particle.Unserialize(reader);
    if (result >= 0)
        result = reader.ReadByte(&fields.targetMode);
    if (result >= 0 && HasSourceFields(layout)) {
        result = reader.ReadByte(&fields.sourceCP);
        if (result >= 0)
            result = reader.ReadByte(&fields.accessoryCP);
    }
    if (result >= 0 && HasTargetField(layout))
        result = reader.ReadByte(&fields.targetCP);
    if (result >= 0 && layout == Layout::General)
        result = reader.ReadByte(&fields.orientation);
    if (result >= 0 && SfxReadPastEnd(reader))
        result = -1;
    // Positive results from the reader are folded into 0, so callers see either a negative error
    // or 0.
    return result < 0 ? result : 0;
}

int ParticleEvents::Write(stoChunkWriter& writer, Layout layout, uint32_t tag, const Fields& fields)
{
    // The version written must be the one Read accepts.
    writer.BeginChunk(tag, 1);
    int result = writer.WriteByte(&fields.marker);
    if (result >= 0)
        result = fields.particle.Serialize(writer);
    if (result >= 0)
        result = writer.WriteByte(&fields.targetMode);
    if (result >= 0 && HasSourceFields(layout)) {
        result = writer.WriteByte(&fields.sourceCP);
        if (result >= 0)
            result = writer.WriteByte(&fields.accessoryCP);
    }
    if (result >= 0 && HasTargetField(layout))
        result = writer.WriteByte(&fields.targetCP);
    if (result >= 0 && layout == Layout::General)
        result = writer.WriteByte(&fields.orientation);
    // Reached after a failed write as well, so the writer is never left inside an open chunk.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

// ---- firing

void ParticleEvents::Trigger(SfxPackage* package, Layout layout, const Fields& fields)
{
    if (!package || fields.particle == assId::Empty())
        return;
    Layout kind = layout;
    if (layout == Layout::General)
        kind = fields.orientation == SfxParticleEvent::Attach    ? Layout::Attach
               : fields.orientation == SfxParticleEvent::Surface ? Layout::Surface
               : fields.orientation == SfxParticleEvent::Towards ? Layout::Towards
                                                                 : Layout::General;
    // These numbers match the older event's orientation values, so both forms walk the pairs
    // alike: a surface event passes 1 whether it comes from its own layout or from orientation 1.
    // Attach and Position pass 0.
    const int32_t submode = kind == Layout::Surface ? 1 : kind == Layout::Towards ? 2 : 0;
    SfxPackage::TargetPairIterator it(fields.targetMode, layout == Layout::General ? fields.orientation : submode);
    // Inside the switch, continue skips the pair without a product, while break goes on to
    // AddProduct.
    while (package->NextTargetPair(it)) {
        ParticleSystemManager* particles = ParticleSystemManager::GetInstance();
        SceneBody* firstScene = it.first.body.Get();
        gfxBody* first = firstScene && !firstScene->IsDestroyed() ? firstScene->GetGfxBody() : nullptr;
        // Stays 0 when there is no particle manager; the product is still added and ends at its
        // first update.
        int id = 0;
        gfxBody* host = nullptr;
        switch (kind) {
        case Layout::Attach: {
            // Nothing to hang on without a body.
            gfxBody* body = package->ComputeGfxBody(fields.accessoryCP, first);
            bool found = false;
            // The source point is looked up on the body ComputeGfxBody returned, so with an
            // accessory point it is a point of the mounted mesh, not of the target itself.
            const int socket = Socket(body, fields.sourceCP, found);
            if (!body || !found)
                continue;
            if (particles)
                id = particles->AddParticleToCP(fields.particle, firstScene, body, socket, false);
            host = body;
            break;
        }
        case Layout::Surface:
            // Outside a world there is no ground to trace.
            if (!WorldOf(firstScene) || !first)
                continue;
            if (particles)
                id = particles->AddParticleToSurface(fields.particle, firstScene);
            host = first;
            break;
        case Layout::Position: {
            WorldSceneManager* world = WorldOf(firstScene);
            if (!world || !first)
                continue;
            // Position and orientation are read once, at firing. The host stays null, so the
            // system neither follows the body nor ends when the body is removed.
            matTransform& placed = first->GetTransform();
            if (particles)
                id = particles->AddParticleStatic(fields.particle, world, placed.GetPosition(),
                                                  placed.GetOrientation());
            break;
        }
        case Layout::Towards: {
            gfxBody* body = package->ComputeGfxBody(fields.accessoryCP, first);
            gfxBody* aim = it.second.GetGfxBody();
            if (!body || !aim)
                continue;
            VfxPoint source, target;
            // A failed SetBody skips the pair only if a real point was named; with cp 0 the pair
            // goes on. The target point below follows the same rule.
            if (!source.SetBody(body, fields.sourceCP) && fields.sourceCP != ConnectionPointUtil::CPNAME_INVALID)
                continue;
            if (!target.SetBody(aim, fields.targetCP) && fields.targetCP != ConnectionPointUtil::CPNAME_INVALID)
                continue;
            WorldSceneManager* world = WorldOf(firstScene);
            if (!world)
                continue;
            const matVector3 from = source.UpdatePosition();
            const matVector3 d = target.UpdatePosition() - from;
            // Dividing by the length makes the direction a unit vector: an offset of (0, 3, 4) has
            // length 5 and gives (0, 0.6, 0.8). Offsets of almost no length and non-finite ones
            // must not reach the division.
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // Points that coincide face +z rather than nowhere.
            const matVector3 forward = length > 1e-6f && std::isfinite(length) ? d * (1.0f / length)
                                                                                : matVector3(0.0f, 0.0f, 1.0f);
            matQuaternion facing;
            matQuaternionFromDirection(forward, matVector3(0.0f, 1.0f, 0.0f), facing);
            if (particles)
                id = particles->AddParticleStatic(fields.particle, world, from, facing);
            // Only the older event ties a facing system to the source's body, so that removing the
            // body ends it. The host is the target's own body even when the system started from a
            // mounted mesh.
            host = layout == Layout::General ? first : nullptr;
            break;
        }
        case Layout::General:
            break;  // an orientation of no kind: a product with nothing to watch
        }
        package->AddProduct(new SfxParticleProduct(id, host));
    }
}

void ParticleEvents::CacheAssets(const assId& particle)
{
    // With no particle named there is nothing to bind.
    if (particle == assId::Empty())
        return;
    // Bound once and let go: the asset stays cached.
    pfxParticleSystem system;
    system.BindAsset(particle);
}

void ParticleEvents::ReleaseCachedAssets(const assId& particle)
{
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(particle);
}

// ---- 'PFX '

int SfxParticleEvent::Unserialize(stoChunkReader& reader)
{
    // Read into a local record, so a failed read leaves the event's members unchanged, apart from
    // m_tag, which Read fills in directly.
    ParticleEvents::Fields fields;
    const int result = ParticleEvents::Read(reader, ParticleEvents::Layout::General, "SfxParticleEvent", m_tag, fields);
    if (result < 0)
        return result;
    m_marker = fields.marker;
    particle = fields.particle;
    targetMode = fields.targetMode;
    sourceCP = fields.sourceCP;
    accessoryCP = fields.accessoryCP;
    targetCP = fields.targetCP;
    orientation = fields.orientation;
    return 0;
}

int SfxParticleEvent::Serialize(stoChunkWriter& writer) const
{
    ParticleEvents::Fields fields;
    fields.marker = uint8_t(m_marker & 0xFF);
    fields.particle = particle;
    fields.targetMode = targetMode;
    fields.sourceCP = sourceCP;
    fields.accessoryCP = accessoryCP;
    fields.targetCP = targetCP;
    // The orientation itself is not stored, since the chosen tag and layout carry it: an event
    // with orientation 2 is written as 'PFXT' and comes back as that kind. An unknown value is
    // refused before any chunk is begun.
    switch (orientation) {
    case Attach:
        return ParticleEvents::Write(writer, ParticleEvents::Layout::Attach, SfxParticleAttachEvent::kTag, fields);
    case Surface:
        return ParticleEvents::Write(writer, ParticleEvents::Layout::Surface, SfxParticleSurfaceEvent::kTag, fields);
    case Towards:
        return ParticleEvents::Write(writer, ParticleEvents::Layout::Towards, SfxParticleTowardsEvent::kTag, fields);
    default:
        COR_REPORT(kSource, corLevelError, "Unknown orientation in SfxParticleEvent::Serialize");
        return -1;
    }
}

void SfxParticleEvent::Trigger(SfxPackage* package)
{
    // The marker is left at its default because firing does not read it.
    ParticleEvents::Fields fields;
    fields.particle = particle;
    fields.targetMode = targetMode;
    fields.sourceCP = sourceCP;
    fields.accessoryCP = accessoryCP;
    fields.targetCP = targetCP;
    fields.orientation = orientation;
    ParticleEvents::Trigger(package, ParticleEvents::Layout::General, fields);
}

// ---- the product

SfxParticleProduct::~SfxParticleProduct() { DestroySystem(); }

void SfxParticleProduct::DestroySystem()
{
    // The id is cleared before the manager is called, so a second call, such as the destructor's
    // after a stop, finds 0 and does nothing.
    const int id = m_particleId;
    m_particleId = 0;
    if (id != 0)
        if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance())
            particles->DestroyParticleSystem(id);
}

void SfxParticleProduct::Update(const SfxTime&)
{
    ParticleSystemManager* particles = ParticleSystemManager::GetInstance();
    // The product lives while the manager still knows its system. An id of 0, a missing manager or
    // a finished system all end it, and clearing the id keeps the destructor from destroying a
    // system that is already gone.
    if (m_particleId != 0 && particles && particles->HasParticleSystem(m_particleId))
        return;
    m_particleId = 0;
    m_alive = false;
}

// Only whether the fade is zero matters: 1 ms and 5000 ms act alike, and the time argument is
// ignored.
void SfxParticleProduct::Stop(int32_t, int32_t fade_ms)
{
    ParticleSystemManager* particles = ParticleSystemManager::GetInstance();
    if (m_particleId != 0 && particles)
        particles->StopParticleSystem(m_particleId);
    // With a fade the particles die out and a later update ends the product.
    if (fade_ms != 0)
        return;
    DestroySystem();
    m_alive = false;
}

void SfxParticleProduct::OnBodyRemoved(gfxBodyBase* body)
{
    // A product without a host never matches, so its system outlives any body.
    if (!body || !m_host || body != static_cast<gfxBodyBase*>(m_host))
        return;
    DestroySystem();
    m_alive = false;
}

void SfxParticleProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    if (!oldBody || oldBody != m_host)
        return;
    // The host is updated even when no system is held, so that a later removal or replacement is
    // matched against the new body.
    m_host = newBody;
    if (m_particleId != 0)
        if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance())
            particles->ReattachParticleSystem(m_particleId, newBody);
}

} // namespace Morvane
