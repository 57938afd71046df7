/*
 * Couples an owned operator with a start time and passes Reset and SetEnabled through to it. The
 * scheduling is done by pfxSequence, which reads both values; nothing here compares times.
 */
#include "lumarc/particle/pfxSequenceStage.h"

#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const char* const kSource = "particle/pfxSequenceStage";
}

PRO_IMPLEMENT_CLASS(pfxSequenceStage, "proObject", proCreate<pfxSequenceStage>)
PFX_PROPERTY_FLOAT(pfxSequenceStage, Time, GetTime, SetTime)
PFX_PROPERTY_OWNED(pfxSequenceStage, Operator, pfxParticleOperator, o->GetOperator(), o->SetOperator(t))

pfxSequenceStage::pfxSequenceStage()
{
    // Starts with an operator in place because Serialize refuses a stage that has none.
    pfxReplaceOwned<pfxParticleOperator>(m_operator, new (std::nothrow) pfxDummyOp);
}

pfxSequenceStage::pfxSequenceStage(pfxParticleOperator* op, float time) : m_time(time)
{
    pfxReplaceOwned(m_operator, op);
}

pfxSequenceStage::~pfxSequenceStage()
{
    delete m_operator;
}

void pfxSequenceStage::Reset()
{
    if (m_operator)
        m_operator->Reset();
}

void pfxSequenceStage::SetEnabled(bool enabled)
{
    // The flag is not remembered by the stage: without an operator it is lost, and one set later
    // keeps its own.
    if (m_operator) {
        m_operator->SetEnabled(enabled);
        m_operator->PropertyChanged("Enabled");
    }
}

void pfxSequenceStage::SetOperator(pfxParticleOperator* op)
{
    pfxReplaceOwned(m_operator, op);
}

int pfxSequenceStage::Serialize(stoChunkWriter& writer)
{
    // Refused before the chunk is opened, so nothing is written.
    if (!m_operator)
        return -1;
    writer.BeginChunk(kTag, 1);
    writer.WriteFloat(&m_time);
    const int result = m_operator->Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxSequenceStage::Unserialize(stoChunkReader& reader)
{
    // Dropped before the first check, so that each failing return below leaves the stage without
    // an operator rather than with the old one.
    SetOperator(nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxSequenceStage");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxSequenceStage");
        return -1;
    }
    reader.ReadFloat(&m_time);
    pfxParticleOperator* op = nullptr;
    const int result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, op);
    if (result < 0) {
        // An operator that was made but failed its read is still owned by this function.
        delete op;
        return result;
    }
    SetOperator(op);
    return 0;
}
