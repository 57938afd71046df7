/*
 * Delays an owned operator: Apply adds up the step times and passes calls on once the sum exceeds
 * the set time, until Reset starts the count again. Enabling, resetting, cloning and storing all
 * reach through to the held operator. The operator may be null, so each method tests for it before
 * use.
 */
#include "lumarc/particle/pfxApplyAfter.h"

#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const char* const kSource = "particle/pfxApplyAfter";
}

PRO_IMPLEMENT_CLASS(pfxApplyAfter, "pfxParticleOperator", proCreate<pfxApplyAfter>)
PFX_PROPERTY_ENABLED(pfxApplyAfter)
PFX_PROPERTY_OWNED(pfxApplyAfter, Operator, pfxParticleOperator, o->GetOperator(), o->SetOperator(t))
PFX_PROPERTY_FLOAT(pfxApplyAfter, Time, GetTime, SetTime)

pfxApplyAfter::pfxApplyAfter()
{
    // If this allocation fails the operator is simply null, a state the other methods allow for.
    pfxReplaceOwned<pfxParticleOperator>(m_operator, new (std::nothrow) pfxDummyOp);
}

pfxApplyAfter::~pfxApplyAfter()
{
    delete m_operator;
}

void pfxApplyAfter::SetOperator(pfxParticleOperator* op)
{
    pfxReplaceOwned(m_operator, op);
}

pfxParticleOperator* pfxApplyAfter::Clone()
{
    if (!m_operator)
        return nullptr;
    auto* clone = new (std::nothrow) pfxApplyAfter;
    if (!clone)
        return nullptr;
    // Replaces the dummy made by the constructor. It must come before SetEnabled below, which
    // passes the flag on to whatever operator is held then.
    clone->SetOperator(m_operator->Clone());
    clone->m_time = m_time;
    clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxApplyAfter::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled)
        return;
    m_elapsed += dt;
    // The comparison is strict: with a time of 1 and steps of 0.25, the fourth call reaches
    // exactly 1 and does nothing, and the fifth is the first passed on.
    if (m_elapsed > m_time && m_operator)
        m_operator->Apply(group, dt);
}

void pfxApplyAfter::Reset()
{
    m_elapsed = 0.0f;
    if (m_operator)
        m_operator->Reset();
}

void pfxApplyAfter::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_operator) {
        m_operator->SetEnabled(enabled);
        m_operator->PropertyChanged("Enabled");
    }
}

int pfxApplyAfter::Serialize(stoChunkWriter& writer)
{
    if (!m_operator)
        return -1;
    writer.BeginChunk(kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    if (result >= 0)
        result = m_operator->Serialize(writer);
    if (result >= 0)
        result = writer.WriteFloat(&m_time);
    if (result >= 0)
        result = writer.WriteFloat(&m_elapsed);
    // Closes the chunk even after a failed write, so begin and end stay paired.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxApplyAfter::Unserialize(stoChunkReader& reader)
{
    SetOperator(nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxApplyAfter");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxApplyAfter");
        return -1;
    }
    if (version == 2) {
        uint8_t enabled = 1;
        reader.ReadByte(&enabled);
        // No operator is held at this point, so only the own flag changes; the operator read next
        // keeps its stored one.
        SetEnabled(enabled != 0);
    }
    pfxParticleOperator* op = nullptr;
    int result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, op);
    // Ownership is taken before the result is tested, so the failure branch destroys whatever was
    // created.
    SetOperator(op);
    if (result < 0) {
        SetOperator(nullptr);
        return result;
    }
    result = reader.ReadFloat(&m_time);
    if (result >= 0)
        result = reader.ReadFloat(&m_elapsed);
    return result < 0 ? result : 0;
}
