/*
 * Builds points by asking three owned float generators for x, y and z in turn. Generate copes with
 * a missing input, while Clone and Serialize need all three. The order x, y, z is kept in drawing,
 * writing and reading, and stored data depends on it.
 */
#include "lumarc/particle/pfxBoxPointGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxBoxPointGenerator, "pfxPointGenerator", proCreate<pfxBoxPointGenerator>)
PFX_PROPERTY_OWNED(pfxBoxPointGenerator, X, pfxFloatGenerator, o->GetX(), o->SetX(t))
PFX_PROPERTY_OWNED(pfxBoxPointGenerator, Y, pfxFloatGenerator, o->GetY(), o->SetY(t))
PFX_PROPERTY_OWNED(pfxBoxPointGenerator, Z, pfxFloatGenerator, o->GetZ(), o->SetZ(t))

pfxBoxPointGenerator::pfxBoxPointGenerator()
    : m_x(new pfxConstFloatGenerator(1.0f)), m_y(new pfxConstFloatGenerator(1.0f)), m_z(new pfxConstFloatGenerator(1.0f))
{
}

pfxBoxPointGenerator::~pfxBoxPointGenerator()
{
    delete m_x;
    delete m_y;
    delete m_z;
}

void pfxBoxPointGenerator::Reset()
{
    if (m_x)
        m_x->Reset();
    if (m_y)
        m_y->Reset();
    if (m_z)
        m_z->Reset();
}

pfxPointGenerator* pfxBoxPointGenerator::Clone()
{
    // A copy is made only of a complete generator, although Generate itself would accept a gap.
    if (!m_x || !m_y || !m_z)
        return nullptr;
    pfxFloatGenerator* x = m_x->Clone();
    pfxFloatGenerator* y = m_y->Clone();
    pfxFloatGenerator* z = m_z->Clone();
    // If one copy fails, the others have no owner yet and must be destroyed here; deleting a null
    // pointer does nothing.
    if (!x || !y || !z) {
        delete x;
        delete y;
        delete z;
        return nullptr;
    }
    return new pfxBoxPointGenerator(x, y, z);
}

matVector3 pfxBoxPointGenerator::Generate(float t)
{
    // One statement per input: the draws keep their order.
    const float x = m_x ? m_x->Generate(t) : 1.0f;
    const float y = m_y ? m_y->Generate(t) : 1.0f;
    const float z = m_z ? m_z->Generate(t) : 1.0f;
    // C++ does not fix the order in which arguments are evaluated, so drawing inside this call
    // could swap the draws.
    return matVector3(x, y, z);
}

int pfxBoxPointGenerator::Serialize(stoChunkWriter& writer)
{
    // Begun first: with an input missing the chunk stays empty.
    writer.BeginChunk(kTag, 1);
    int result = -1;
    if (m_x && m_y && m_z) {
        result = m_x->Serialize(writer);
        if (result >= 0)
            result = m_y->Serialize(writer);
        if (result >= 0)
            result = m_z->Serialize(writer);
    }
    // Reached on failure too, so the chunk begun above is closed in every case.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxBoxPointGenerator::Unserialize(stoChunkReader& reader)
{
    // The three slots are emptied first because Create writes straight into them. They stay empty
    // if the chunk is refused.
    pfxReplaceOwned<pfxFloatGenerator>(m_x, nullptr);
    pfxReplaceOwned<pfxFloatGenerator>(m_y, nullptr);
    pfxReplaceOwned<pfxFloatGenerator>(m_z, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxBoxPointGenerator",
                       "pfxBoxPointGenerator", 148, 171))
        return -1;
    // Each read runs only if the one before succeeded. When y fails, the new x stays in place and
    // z is still null.
    int result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_x);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_y);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_z);
    return result < 0 ? result : 0;
}
