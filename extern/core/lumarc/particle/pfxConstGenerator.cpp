/*
 * Registers the constant float, point and colour generators with the property system and gives
 * them their shared chunk code and announcing setters. The class template hands its value over as
 * a plain run of floats, so one writer and one reader serve the three kinds, told apart by tag and
 * count. The setters store first and then announce, so a listener that reads the value back gets
 * the new one.
 */
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

namespace {
const char* const kSource = "particle/pfxConstGenerator";
}

// The class named here is the generator base, not the pfxConstGenerator template in between, which
// declares no class of its own.
PRO_IMPLEMENT_CLASS(pfxConstFloatGenerator, "pfxFloatGenerator", proCreate<pfxConstFloatGenerator>)
PFX_PROPERTY_FLOAT(pfxConstFloatGenerator, Value, GetValue, SetValue)
PRO_IMPLEMENT_CLASS(pfxConstPointGenerator, "pfxPointGenerator", proCreate<pfxConstPointGenerator>)
PFX_PROPERTY_VECTOR(pfxConstPointGenerator, Value, GetValue, SetValue)
PRO_IMPLEMENT_CLASS(pfxConstColorGenerator, "pfxColorGenerator", proCreate<pfxConstColorGenerator>)
PFX_PROPERTY_COLOR(pfxConstColorGenerator, Value, GetValue, SetValue, SetValueRaw)

int pfxWriteConstValue(stoChunkWriter& writer, uint32_t tag, int count, const float* values)
{
    writer.BeginChunk(tag, 1);
    // pfxReadConstValue makes the same split between a single float and an array; the two must
    // stay paired.
    if (count == 1)
        writer.WriteFloat(values);
    else
        writer.WriteFloatArray(count, values);
    writer.EndChunk();
    return 0;
}

int pfxReadConstValue(stoChunkReader& reader, uint32_t tag, int count, float* values)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), tag, 1, kSource, "pfxConstGenerator", 67, 79))
        return -1;
    if (count == 1) {
        // A float that cannot be read is not looked at.
        float value = values[0];
        if (reader.ReadFloat(&value) == 0)
            values[0] = value;
        return 0;
    }
    // Holds four floats, enough for a colour; a larger count would overrun it. Reading here first
    // keeps values whole when the chunk is short.
    float read[4];
    if (reader.ReadFloatArray(count, read) < 0) {
        COR_REPORT_AT(kSource, 84, corLevelError, "Short value unserializing pfxConstGenerator");
        return -1;
    }
    for (int i = 0; i < count; ++i)
        values[i] = read[i];
    return 0;
}

void pfxConstPointGenerator::SetValueX(float x)
{
    m_value.x = x;
    PropertyChanged("Value");
}

void pfxConstPointGenerator::SetValueY(float y)
{
    m_value.y = y;
    PropertyChanged("Value");
}

void pfxConstPointGenerator::SetValueZ(float z)
{
    m_value.z = z;
    PropertyChanged("Value");
}

// Stores directly instead of calling the component setters, which would announce "Value" three
// times.
void pfxConstPointGenerator::SetValue(const matVector3& value)
{
    m_value = value;
    PropertyChanged("ValueX");
    PropertyChanged("ValueY");
    PropertyChanged("ValueZ");
}

void pfxConstColorGenerator::SetValueR(float r)
{
    m_value.r = r;
    PropertyChanged("ValueRaw");
}

void pfxConstColorGenerator::SetValueG(float g)
{
    m_value.g = g;
    PropertyChanged("ValueRaw");
}

void pfxConstColorGenerator::SetValueB(float b)
{
    m_value.b = b;
    PropertyChanged("ValueRaw");
}

void pfxConstColorGenerator::SetValueA(float a)
{
    m_value.a = a;
    PropertyChanged("ValueRaw");
}
