/*
 * Runs the stages' operators against a clock that Apply advances by dt on every call. Apply walks
 * the list from m_firstIndex and leaves at the first stage that has not begun, so stages have to
 * be added in rising time order. The list owns the stages while the property system knows them as
 * children too, so adding and removing touch both. Clone and Unserialize build their stages
 * through AddStage, and Reset rewinds the clock together with the operators.
 */
#include "lumarc/particle/pfxSequence.h"

#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {
const pfxOperatorChunk kChunk = {"particle/pfxSequence", "pfxSequence", pfxSequence::kTag, 1, 2, 2, true};
// The end of the last stage's window.
const float kOpenEnd = 100000.0f;
} // namespace

PRO_IMPLEMENT_CLASS(pfxSequence, "pfxParticleOperator", proCreate<pfxSequence>)
PFX_PROPERTY_ENABLED(pfxSequence)

pfxSequence::~pfxSequence()
{
    // The child record is emptied first, so that it does not keep pointers to deleted stages.
    RemoveAllChildren();
    for (pfxSequenceStage* stage : m_stages)
        delete stage;
}

void pfxSequence::AddStage(pfxSequenceStage* stage)
{
    if (!stage)
        return;
    m_stages.push_back(stage);
    char name[32];
    snprintf(name, sizeof name, "Stage %u", m_nameCounter);
    ++m_nameCounter;
    AddChild(stage, name, true);
}

void pfxSequence::AddStage(float time, pfxParticleOperator* op)
{
    // The operator is taken over even on failure: with no stage to hold it, it is deleted here. A
    // null operator makes a stage that plays nothing but still ends the window of the one before.
    auto* stage = new (std::nothrow) pfxSequenceStage(op, time);
    if (stage)
        AddStage(stage);
    else
        delete op;
}

void pfxSequence::RemoveStage(pfxSequenceStage* stage)
{
    const auto at = std::find(m_stages.begin(), m_stages.end(), stage);
    if (at == m_stages.end())
        return;
    m_stages.erase(at);
    RemoveChild(stage);
    delete stage;
}

pfxParticleOperator* pfxSequence::Clone()
{
    auto* clone = new (std::nothrow) pfxSequence;
    if (!clone)
        return nullptr;
    // Done before any stage is added, because SetEnabled would otherwise overwrite the flag of
    // each cloned operator.
    clone->SetEnabled(GetEnabled());
    for (pfxSequenceStage* stage : m_stages) {
        pfxParticleOperator* op = stage->GetOperator();
        // An operator that cannot be cloned leaves a stage without one, which keeps the windows of
        // its neighbours in place.
        clone->AddStage(stage->GetTime(), op ? op->Clone() : nullptr);
    }
    return clone;
}

void pfxSequence::Apply(pfxParticleGroup* group, float dt)
{
    const float t0 = m_elapsed;
    const float t1 = t0 + dt;
    // Time that passes here is not played later: the next enabled frame starts from the moved
    // clock.
    if (!m_enabled || !m_running) {
        m_elapsed = t1;
        return;
    }
    const size_t count = m_stages.size();
    for (size_t i = m_firstIndex; i < count; ++i) {
        const float start = m_stages[i]->GetTime();
        if (start > t1)
            break;
        pfxParticleOperator* op = m_stages[i]->GetOperator();
        if (!op)
            continue;
        const float end = i + 1 < count ? m_stages[i + 1]->GetTime() : kOpenEnd;
        // With stages at 1 and 3 and a frame from 2.75 to 3.25, the first gets 3 - 2.75 = 0.25 and
        // the second 3.25 - 3 = 0.25.
        const float slice = std::min(end, t1) - std::max(t0, start);
        // A stage with no share of this frame becomes the start of the next walk; those before it
        // are not visited again until Reset.
        if (slice > 0.0f)
            op->Apply(group, slice);
        else
            m_firstIndex = unsigned(i);
    }
    // An empty list arrives here with 0 >= 0 and stops; stages added afterwards play only once
    // Reset has set m_running again.
    if (m_firstIndex >= count)
        m_running = false;
    m_elapsed = t1;
}

float pfxSequence::GetDuration()
{
    // Folds over the stages: r rises to the operator's duration and is then cut to the next
    // stage's time. A stage without an operator only cuts, and an empty list gives 0.
    float r = 0.0f;
    for (size_t i = 0; i < m_stages.size(); ++i) {
        const float next = i + 1 < m_stages.size() ? m_stages[i + 1]->GetTime() : kOpenEnd;
        if (pfxParticleOperator* op = m_stages[i]->GetOperator())
            r = std::min(std::max(r, op->GetDuration()), next);
        else
            r = std::min(r, next);
    }
    return r;
}

void pfxSequence::Reset()
{
    m_running = true;
    m_firstIndex = 0;
    m_elapsed = 0.0f;
    for (pfxSequenceStage* stage : m_stages)
        stage->Reset();
}

void pfxSequence::SetEnabled(bool enabled)
{
    // The flag reaches the stages held now; one added later keeps its operator's own.
    m_enabled = enabled;
    for (pfxSequenceStage* stage : m_stages)
        stage->SetEnabled(enabled);
}

int pfxSequence::Serialize(stoChunkWriter& writer)
{
    int result = pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    const uint32_t count = uint32_t(m_stages.size());
    if (result >= 0)
        result = writer.WriteUint32(&count);
    for (size_t i = 0; i < m_stages.size() && result >= 0; ++i) {
        // Stages are written inline as time, flag byte and operator, without the chunk that
        // pfxSequenceStage::Serialize makes. Unserialize depends on this order.
        const float time = m_stages[i]->GetTime();
        pfxParticleOperator* op = m_stages[i]->GetOperator();
        const uint8_t hasOperator = op ? 1 : 0;
        result = writer.WriteFloat(&time);
        if (result >= 0)
            result = writer.WriteByte(&hasOperator);
        if (result >= 0 && op)
            result = op->Serialize(writer);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxSequence::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    uint32_t count = 0;
    result = reader.ReadUint32(&count);
    if (result < 0)
        return pfxShortRead(kChunk, result);
    // Nothing is reserved from the count: the first read that finds nothing
    // ends the loop, and so does the first stage past the bound.
    const size_t held = m_stages.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (held + i >= pfxMaxStoredChildren)
            return pfxRefuseStoredCount(held, count, pfxMaxStoredChildren, "Child", kChunk.source, kChunk.name);
        float time = 0.0f;
        uint8_t hasOperator = 0;
        result = reader.ReadFloat(&time);
        if (result >= 0)
            result = reader.ReadByte(&hasOperator);
        if (result < 0)
            return pfxShortRead(kChunk, result);
        pfxParticleOperator* op = nullptr;
        if (hasOperator) {
            result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, op);
            if (result < 0) {
                // The failed operator may already exist and belongs to no stage yet.
                delete op;
                return result;
            }
        } else {
            // A stage stored without an operator comes back with a dummy one, so its flag byte is
            // 1 when it is written again.
            op = new (std::nothrow) pfxDummyOp;
        }
        AddStage(time, op);
    }
    return 0;
}
