/*
 * Turns back particles whose next step would cross the surface of an owned space. Apply places the
 * space once per call, asks it for a normal for each particle, and rewrites the velocity from its
 * parts across and along the surface. Friction and cutoff are held in the form that loop needs,
 * one minus the friction and the squared cutoff, and are stored in chunks in that form too.
 */
#include "lumarc/particle/pfxBounce.h"

#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "lumarc/particle/pfxSpace.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {
const char* const kSource = "particle/pfxBounce";
}

PRO_IMPLEMENT_CLASS(pfxBounce, "pfxParticleOperator", proCreate<pfxBounce>)
PFX_PROPERTY_ENABLED(pfxBounce)
PFX_PROPERTY_FLOAT(pfxBounce, Friction, GetFriction, SetFriction)
PFX_PROPERTY_FLOAT(pfxBounce, Resilience, GetResilience, SetResilience)
PFX_PROPERTY_FLOAT(pfxBounce, Cutoff, GetCutoff, SetCutoff)
PFX_PROPERTY_OWNED(pfxBounce, Domain, pfxSpace, o->GetDomain(), o->SetDomain(t))

pfxBounce::pfxBounce() : m_domain(new (std::nothrow) pfxHalfSpace) {}

pfxBounce::~pfxBounce()
{
    delete m_domain;
}

float pfxBounce::GetCutoff() const
{
    // The sign is lost in the square: a cutoff set to -2 is held as 4 and read back as 2.
    return std::sqrt(m_cutoffSquared);
}

void pfxBounce::SetDomain(pfxSpace* domain)
{
    pfxReplaceOwned(m_domain, domain);
}

pfxParticleOperator* pfxBounce::Clone()
{
    auto* clone = new (std::nothrow) pfxBounce;
    if (!clone)
        return nullptr;
    clone->m_oneMinusFriction = m_oneMinusFriction;
    clone->m_resilience = m_resilience;
    clone->m_cutoffSquared = m_cutoffSquared;
    // Replaces the default half-space from the constructor; with no domain here, the clone ends up
    // with none either.
    clone->SetDomain(m_domain ? m_domain->Clone() : nullptr);
    clone->PropertyChanged("Domain");
    clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxBounce::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !m_domain || !group)
        return;
    m_domain->UpdateTransform(group->GetReferenceFrame() == pfxFrameObject ? nullptr : group->GetTransform());
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        // Advances before the test below, so that a particle that misses the surface does not hold
        // up the iteration.
        group->NextParticle();
        const matVector3 next = p->Pos + p->Vel * dt;
        matVector3 n;
        if (!m_domain->Intersect(p->Pos, next, n))
            continue;
        // The split relies on a normal of unit length. With velocity (3, -4, 0) and normal (0, 1,
        // 0), vn is (0, -4, 0) and vt is (3, 0, 0).
        const matVector3 vn = n * n.DotProduct(p->Vel);
        const matVector3 vt = p->Vel - vn;
        // Squared speeds are compared, which saves a root per particle. With vt (3, 0, 0), 9
        // exceeds a cutoff of 1, so friction 0.5 and resilience 0.5 turn (3, -4, 0) into (1.5, 2,
        // 0).
        if (vt.DotProduct(vt) <= m_cutoffSquared)
            p->Vel = vt - vn * m_resilience;
        else
            p->Vel = vt * m_oneMinusFriction - vn * m_resilience;
    }
}

int pfxBounce::Serialize(stoChunkWriter& writer)
{
    // Tested before the chunk is begun, so nothing is written without a domain.
    if (!m_domain)
        return -1;
    writer.BeginChunk(kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    for (const float* f : {&m_oneMinusFriction, &m_resilience, &m_cutoffSquared})
        if (result >= 0)
            result = writer.WriteFloat(f);
    if (result >= 0)
        result = m_domain->Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxBounce::Unserialize(stoChunkReader& reader)
{
    SetDomain(nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxBounce");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxBounce");
        return -1;
    }
    int result = 0;
    // Version 1 has no enabled byte and starts with the floats; the current flag is then kept.
    if (version == 2) {
        uint8_t enabled = 1;
        result = reader.ReadByte(&enabled);
        if (result < 0)
            return result;
        SetEnabled(enabled != 0);
    }
    for (float* f : {&m_oneMinusFriction, &m_resilience, &m_cutoffSquared})
        if (result >= 0)
            result = reader.ReadFloat(f);
    if (result < 0)
        return result;
    // Create fills the member directly, which is why the old domain had to be destroyed and
    // cleared first.
    result = pfxTaggedFactory<pfxSpace>::Create(reader, m_domain);
    if (result < 0) {
        SetDomain(nullptr);
        return result;
    }
    return 0;
}
