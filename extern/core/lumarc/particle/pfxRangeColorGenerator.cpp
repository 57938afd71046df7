/*
 * Produces a colour on the line between two stored colours, placed by a factor from the owned
 * float generator. Reset, Clone, Generate and the chunk methods each pass through that generator
 * first. The channel setters change one component and then announce the whole-colour property, so
 * that a view of the raw value stays in step.
 */
#include "lumarc/particle/pfxRangeColorGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxRangeColorGenerator, "pfxColorGenerator", proCreate<pfxRangeColorGenerator>)
PFX_PROPERTY_OWNED(pfxRangeColorGenerator, FloatGenerator, pfxFloatGenerator,
                   o->GetFloatGenerator(), o->SetFloatGenerator(t))
PFX_PROPERTY_COLOR(pfxRangeColorGenerator, Color1, GetColor1, SetColor1, SetColor1Raw)
PFX_PROPERTY_COLOR(pfxRangeColorGenerator, Color2, GetColor2, SetColor2, SetColor2Raw)

pfxRangeColorGenerator::pfxRangeColorGenerator() : m_floatGenerator(new pfxConstFloatGenerator(1.0f)) {}

void pfxRangeColorGenerator::Reset()
{
    if (m_floatGenerator)
        m_floatGenerator->Reset();
}

// Null when there is no generator or it cannot be cloned; the copy never shares the original's
// generator.
pfxColorGenerator* pfxRangeColorGenerator::Clone()
{
    pfxFloatGenerator* generator = m_floatGenerator ? m_floatGenerator->Clone() : nullptr;
    return generator ? new pfxRangeColorGenerator(m_color1, m_color2, generator) : nullptr;
}

matColor pfxRangeColorGenerator::Generate(float t)
{
    // With red 0.2 in the first colour and 0.8 in the second, f = 0.5 gives 0.5 and f = 1.5 gives
    // 1.1. Alpha is blended in the same way.
    const float f = m_floatGenerator ? m_floatGenerator->Generate(t) : 1.0f;
    return m_color1 + (m_color2 - m_color1) * f;
}

int pfxRangeColorGenerator::Serialize(stoChunkWriter& writer)
{
    if (!m_floatGenerator)
        return -1;
    writer.BeginChunk(kTag, 1);
    int result = m_floatGenerator->Serialize(writer);
    if (result >= 0) {
        // Writes four floats starting at r, which relies on r, g, b and a lying next to each other
        // in that order. Both colours are skipped if the generator failed, but the chunk is still
        // closed.
        writer.WriteFloatArray(4, &m_color1.r);
        writer.WriteFloatArray(4, &m_color2.r);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxRangeColorGenerator::Unserialize(stoChunkReader& reader)
{
    pfxReplaceOwned<pfxFloatGenerator>(m_floatGenerator, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxRangeColorGenerator",
                       "pfxRangeColorGenerator", 120, 138))
        return -1;
    const int result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_floatGenerator);
    if (result < 0)
        return result;
    // Both colours are read into a local array first, so a short read leaves the old colours in
    // place. The generator has already been replaced by then.
    float values[8];
    if (reader.ReadFloatArray(4, values) < 0 || reader.ReadFloatArray(4, values + 4) < 0)
        return -1;
    m_color1 = matColor(values[0], values[1], values[2], values[3]);
    m_color2 = matColor(values[4], values[5], values[6], values[7]);
    return 0;
}

void pfxRangeColorGenerator::SetColor1R(float value)
{
    m_color1.r = value;
    PropertyChanged("Color1Raw");
}

void pfxRangeColorGenerator::SetColor1G(float value)
{
    m_color1.g = value;
    PropertyChanged("Color1Raw");
}

void pfxRangeColorGenerator::SetColor1B(float value)
{
    m_color1.b = value;
    PropertyChanged("Color1Raw");
}

void pfxRangeColorGenerator::SetColor1A(float value)
{
    m_color1.a = value;
    PropertyChanged("Color1Raw");
}

void pfxRangeColorGenerator::SetColor2R(float value)
{
    m_color2.r = value;
    PropertyChanged("Color2Raw");
}

void pfxRangeColorGenerator::SetColor2G(float value)
{
    m_color2.g = value;
    PropertyChanged("Color2Raw");
}

void pfxRangeColorGenerator::SetColor2B(float value)
{
    m_color2.b = value;
    PropertyChanged("Color2Raw");
}

void pfxRangeColorGenerator::SetColor2A(float value)
{
    m_color2.a = value;
    PropertyChanged("Color2Raw");
}
