/*
 * Pulls each particle to its Pos2, through Vel while time remains and by writing Pos once it has
 * run out. Apply reads m_remaining, works out two factors shared by the whole group and has Steer
 * turn them into one velocity per axis; the countdown drops by dt only after the loop. Clone and
 * the storage methods carry the remaining time alone, so a copy or a reloaded operator continues
 * from where this one stood.
 */
#include "lumarc/particle/pfxRestore.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const pfxOperatorChunk kChunk = {"particle/pfxRestore", "pfxRestore", pfxRestore::kTag, 1, 2, 2, true};

// The velocity after dt on the cubic from (x, v) that reaches the goal at
// rest after T.
float Steer(float x, float goal, float v, float T, float g, float f)
{
    // With x 0, goal 1, v 0, T 1 and dt 0.5, g is 1 and f is 0.75, which gives 3 - 1.5 = 1.5. With
    // dt equal to T the terms cancel to 0, the arrival at rest.
    const float d = goal - x;
    return v + g * (3.0f * d - 2.0f * T * v) + f * (T * v - 2.0f * d);
}
} // namespace

PRO_IMPLEMENT_CLASS(pfxRestore, "pfxParticleOperator", proCreate<pfxRestore>)
PFX_PROPERTY_FLOAT(pfxRestore, RestoreTime, GetRestoreTime, SetRestoreTime)

void pfxRestore::SetRestoreTime(float time)
{
    // A NaN fails this test too and is ignored.
    if (time >= 0.0f) {
        m_restoreTime = time;
        Reset();
    }
}

pfxParticleOperator* pfxRestore::Clone()
{
    auto* clone = new (std::nothrow) pfxRestore;
    if (clone) {
        // Reset on the clone returns to this value: cloned with 2 of 5 seconds left, it restarts
        // at 2.
        clone->m_restoreTime = m_remaining;
        clone->m_remaining = m_remaining;
        clone->SetEnabled(GetEnabled());
    }
    return clone;
}

void pfxRestore::Apply(pfxParticleGroup* group, float dt)
{
    // The countdown stands still while disabled.
    if (!m_enabled || !group)
        return;
    const float T = m_remaining;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    // Tested before the divisions by T below; the negated form sends a NaN here as well.
    if (!(T > 0.0f)) {
        for (int i = 0; i < count; ++i) {
            pfxParticle* p = group->CurrentParticle();
            group->NextParticle();
            p->Pos = p->Pos2;
            p->Vel = matVector3(0.0f, 0.0f, 0.0f);
        }
        return;
    }
    const float g = 2.0f * dt / (T * T);
    const float f = 3.0f * dt * dt / (T * T * T);
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        group->NextParticle();
        p->Vel.x = Steer(p->Pos.x, p->Pos2.x, p->Vel.x, T, g, f);
        p->Vel.y = Steer(p->Pos.y, p->Pos2.y, p->Vel.y, T, g, f);
        p->Vel.z = Steer(p->Pos.z, p->Pos2.z, p->Vel.z, T, g, f);
    }
    m_remaining = T - dt;
}

int pfxRestore::Serialize(stoChunkWriter& writer)
{
    int result = pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    if (result >= 0)
        result = writer.WriteFloat(&m_remaining);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxRestore::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    // Read into a local, so a short read leaves both times as they were.
    float time = m_remaining;
    result = reader.ReadFloat(&time);
    if (result < 0)
        return pfxShortRead(kChunk, result);
    m_restoreTime = time;
    m_remaining = time;
    return 0;
}
