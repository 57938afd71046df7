/*
 * Runs a list of owned operators as if they were one. Each operator is held twice, in the list
 * that fixes the running order and as a named child, and AddOperator and RemoveOperator keep the
 * two in step. Enabling, resetting and applying go through the list from front to back, and
 * Serialize writes it in that order.
 */
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace {
const char* const kSource = "particle/pfxCompositeParticleOperator";
}

PRO_IMPLEMENT_CLASS(pfxCompositeParticleOperator, "pfxParticleOperator", proCreate<pfxCompositeParticleOperator>)
PFX_PROPERTY_ENABLED(pfxCompositeParticleOperator)

pfxCompositeParticleOperator::~pfxCompositeParticleOperator()
{
    // Children are detached before the operators are deleted, so the child list does not point at
    // destroyed objects.
    RemoveAllChildren();
    for (pfxParticleOperator* op : m_operators)
        delete op;
}

// Takes the operator over and appends it; null is ignored.
void pfxCompositeParticleOperator::AddOperator(pfxParticleOperator* op)
{
    if (!op)
        return;
    m_operators.push_back(op);
    op->SetOwned(true);
    const proClass* cls = op->GetClass();
    // The running number tells apart children of the same class: with the counter at 2, a class
    // named pfxBounce gives pfxBounce2. Removal does not lower the counter.
    std::string name = (cls ? cls->GetName() : std::string()) + std::to_string(m_nameCounter++);
    if (name.size() > 127)
        name.resize(127);
    AddChild(op, name.c_str(), true);
}

// An operator not in the list is left alone and not deleted. Otherwise it is destroyed, and the
// caller's pointer is no longer valid.
void pfxCompositeParticleOperator::RemoveOperator(pfxParticleOperator* op)
{
    const auto at = std::find(m_operators.begin(), m_operators.end(), op);
    if (at == m_operators.end())
        return;
    m_operators.erase(at);
    RemoveChild(op);
    delete op;
}

pfxParticleOperator* pfxCompositeParticleOperator::Clone()
{
    auto* clone = new (std::nothrow) pfxCompositeParticleOperator;
    if (!clone)
        return nullptr;
    // An operator whose Clone returns null is skipped by AddOperator, so the clone may hold fewer.
    for (pfxParticleOperator* op : m_operators)
        clone->AddOperator(op->Clone());
    // Done after the operators are added, so that each of them receives the flag as well.
    clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxCompositeParticleOperator::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled)
        return;
    // Order matters: each operator works on the particles as the ones before it left them.
    for (pfxParticleOperator* op : m_operators)
        op->Apply(group, dt);
}

float pfxCompositeParticleOperator::GetDuration()
{
    float duration = 0.0f;
    // The longest wins: durations of 2, 5 and 3 give 5, and an empty list gives 0.
    for (pfxParticleOperator* op : m_operators)
        duration = std::max(duration, op->GetDuration());
    return duration;
}

void pfxCompositeParticleOperator::Reset()
{
    for (pfxParticleOperator* op : m_operators)
        op->Reset();
}

void pfxCompositeParticleOperator::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    for (pfxParticleOperator* op : m_operators) {
        // Overwrites the operator's own flag, so individual settings are lost when the composite
        // is switched.
        op->SetEnabled(enabled);
        op->PropertyChanged("Enabled");
    }
}

int pfxCompositeParticleOperator::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    const uint32_t count = uint32_t(m_operators.size());
    if (result >= 0)
        result = writer.WriteUint32(&count);
    // Stops at the first operator that fails; the count already written then exceeds the operators
    // in the chunk.
    for (size_t i = 0; i < m_operators.size() && result >= 0; ++i)
        result = m_operators[i]->Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

// Adds to the operators already held instead of replacing them. Those read before a failure stay.
int pfxCompositeParticleOperator::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxCompositeParticleOperator");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxCompositeParticleOperator");
        return -1;
    }
    int result = 0;
    if (version == 2) {
        uint8_t enabled = 1;
        result = reader.ReadByte(&enabled);
        if (result < 0)
            return result;
        // Reaches only the operators held before the read; the ones read below keep the flag from
        // their own chunks.
        SetEnabled(enabled != 0);
    }
    uint32_t count = 0;
    result = reader.ReadUint32(&count);
    if (result < 0)
        return result;
    // Nothing is reserved from the count: reading stops at the first
    // operator that is not there, or at the first past the bound.
    const size_t held = m_operators.size();
    for (uint32_t i = 0; i < count; ++i) {
        // The held count was taken before the loop because AddOperator makes the list grow; using
        // the live size plus i would count each new operator twice.
        if (held + i >= pfxMaxStoredChildren)
            return pfxRefuseStoredCount(held, count, pfxMaxStoredChildren, "Child", kSource,
                                        "pfxCompositeParticleOperator");
        pfxParticleOperator* op = nullptr;
        result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, op);
        if (result < 0) {
            // Not yet added to the list, so nobody else would destroy it.
            delete op;
            return result;
        }
        AddOperator(op);
    }
    return 0;
}
