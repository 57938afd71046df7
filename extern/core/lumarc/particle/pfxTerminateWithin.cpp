/*
 * Kills particles by testing their positions against an owned space, and copies, stores and loads
 * that space with the operator. The base class does the walk, the cloning and the chunk, while the
 * derived class picks the fatal side through Dies and builds copies through Make. All of them work
 * on m_domain, which can be null after a failed load, so Clone, Apply and Serialize test it first.
 */
#include "lumarc/particle/pfxTerminateWithin.h"

#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

PRO_IMPLEMENT_CLASS(pfxTerminateWithin, "pfxParticleOperator", proCreate<pfxTerminateWithin>)
PFX_PROPERTY_ENABLED(pfxTerminateWithin)
PFX_PROPERTY_OWNED(pfxTerminateWithin, Domain, pfxSpace, o->GetDomain(), o->TakeDomain(t))

pfxSpaceTermination::pfxSpaceTermination(pfxSpace* domain)
    : m_domain(domain ? domain : new (std::nothrow) pfxHalfSpace)
{
}

pfxSpaceTermination::~pfxSpaceTermination()
{
    delete m_domain;
}

void pfxSpaceTermination::SetDomain(pfxSpace* domain)
{
    // Replaced before the notice goes out, so a listener that reads the domain gets the new one.
    TakeDomain(domain);
    PropertyChanged("Domain");
}

void pfxSpaceTermination::TakeDomain(pfxSpace* domain)
{
    pfxReplaceOwned(m_domain, domain);
}

pfxParticleOperator* pfxSpaceTermination::Clone()
{
    if (!m_domain)
        return nullptr;
    // Copied rather than shared, because each operator deletes its own m_domain.
    pfxSpace* domain = m_domain->Clone();
    if (!domain)
        return nullptr;
    pfxSpaceTermination* clone = Make(domain);
    if (!clone) {
        // No operator was built to take the copied space over, so it is freed here.
        delete domain;
        return nullptr;
    }
    clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxSpaceTermination::Apply(pfxParticleGroup* group, float)
{
    if (!m_enabled || !m_domain || !group)
        return;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        // Each turn uses up one particle of the count fixed above, by a kill or by a step, not
        // both.
        if (Dies(m_domain->Contains(group->CurrentParticle()->Pos)))
            group->KillCurrentParticle();
        else
            group->NextParticle();
    }
}

int pfxSpaceTermination::Serialize(stoChunkWriter& writer)
{
    if (!m_domain)
        return -1;
    writer.BeginChunk(Tag(), 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    if (result >= 0)
        result = m_domain->Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxSpaceTermination::Unserialize(stoChunkReader& reader)
{
    delete m_domain;
    // Cleared at once, since the early returns below would otherwise leave the destructor a
    // dangling pointer to delete again.
    m_domain = nullptr;
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != Tag()) {
        COR_REPORT(Source(), corLevelError, "Invalid TAG unserializing %s", ClassName());
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT(Source(), corLevelError, "Invalid chunk version unserializing %s", ClassName());
        return -1;
    }
    if (version == 2) {
        uint8_t enabled = 1;
        const int result = reader.ReadByte(&enabled);
        if (result < 0)
            return result;
        m_enabled = enabled != 0;
    }
    const int result = pfxTaggedFactory<pfxSpace>::Create(reader, m_domain);
    if (result < 0) {
        delete m_domain;
        m_domain = nullptr;
        return result;
    }
    return 0;
}

pfxSpaceTermination* pfxTerminateWithin::Make(pfxSpace* domain) const
{
    return new (std::nothrow) pfxTerminateWithin(domain);
}
