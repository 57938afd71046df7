/*
 * Builds a colour from two owned generators, one for the point and one for the alpha, both sampled
 * at the same t. A new object starts with constants that give opaque black. Either input may be
 * null: Reset skips it and Generate uses the default value, but Clone and Serialize fail, since a
 * copy or a chunk needs both.
 */
#include "lumarc/particle/pfxPointColorGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxPointColorGenerator, "pfxColorGenerator", proCreate<pfxPointColorGenerator>)
PFX_PROPERTY_OWNED(pfxPointColorGenerator, PointGenerator, pfxPointGenerator,
                   o->GetPointGenerator(), o->SetPointGenerator(t))
PFX_PROPERTY_OWNED(pfxPointColorGenerator, AlphaGenerator, pfxFloatGenerator,
                   o->GetAlphaGenerator(), o->SetAlphaGenerator(t))

pfxPointColorGenerator::pfxPointColorGenerator()
    : m_point(new pfxConstPointGenerator(matVector3(0.0f, 0.0f, 0.0f))), m_alpha(new pfxConstFloatGenerator(1.0f))
{
}

pfxPointColorGenerator::~pfxPointColorGenerator()
{
    delete m_point;
    delete m_alpha;
}

void pfxPointColorGenerator::Reset()
{
    if (m_alpha)
        m_alpha->Reset();
    if (m_point)
        m_point->Reset();
}

// Each input is cloned so that the copy owns its own pair. If one clone fails the other is
// deleted, which is why both are tried before the check; deleting the null one does nothing.
pfxColorGenerator* pfxPointColorGenerator::Clone()
{
    if (!m_point || !m_alpha)
        return nullptr;
    pfxFloatGenerator* alpha = m_alpha->Clone();
    pfxPointGenerator* point = m_point->Clone();
    if (!alpha || !point) {
        delete alpha;
        delete point;
        return nullptr;
    }
    return new pfxPointColorGenerator(point, alpha);
}

matColor pfxPointColorGenerator::Generate(float t)
{
    const matVector3 p = m_point ? m_point->Generate(t) : matVector3(0.0f, 0.0f, 0.0f);
    const float a = m_alpha ? m_alpha->Generate(t) : 1.0f;
    return matColor(p.x, p.y, p.z, a);
}

int pfxPointColorGenerator::Serialize(stoChunkWriter& writer)
{
    // Nothing is written when an input is missing.
    if (!m_point || !m_alpha)
        return -1;
    // The point goes first and the alpha second, the order Unserialize reads them in. EndChunk
    // runs even after a failure, so the chunk opened here is closed on each path.
    writer.BeginChunk(kTag, 1);
    int result = m_point->Serialize(writer);
    if (result >= 0)
        result = m_alpha->Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxPointColorGenerator::Unserialize(stoChunkReader& reader)
{
    // The old inputs go before the chunk is opened, so a failed read does not bring them back.
    pfxReplaceOwned<pfxFloatGenerator>(m_alpha, nullptr);
    pfxReplaceOwned<pfxPointGenerator>(m_point, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxPointColorGenerator",
                       "pfxPointColorGenerator", __LINE__, __LINE__))
        return -1;
    int result = pfxTaggedFactory<pfxPointGenerator>::Create(reader, m_point);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_alpha);
    return result < 0 ? result : 0;
}
