/*
 * Draws a float between two stored bounds by scaling one 32-bit number from a shared generator,
 * and keeps the bounds in a chunk. Each draw advances that generator, so the order of calls among
 * its users affects the values they get.
 */
#include "lumarc/particle/pfxUniformGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxUniformGenerator, "pfxFloatGenerator", proCreate<pfxUniformGenerator>)
PFX_PROPERTY_FLOAT(pfxUniformGenerator, Min, GetMin, SetMin)
PFX_PROPERTY_FLOAT(pfxUniformGenerator, Max, GetMax, SetMax)

float pfxUniformGenerator::Generate(float)
{
    // The factor 0x1p-32 turns u into a share of the range: with Min 2 and Max 6, u = 0x80000000
    // gives 2 + 0.5 * 4 = 4.
    const uint32_t u = Morvane::g_MersenneTwister.Next();
    // In double, rounded to float once.
    return float(double(m_min) + double(u) * (double(m_max) - double(m_min)) * 0x1p-32);
}

int pfxUniformGenerator::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    int result = writer.WriteFloat(&m_min);
    if (result >= 0)
        result = writer.WriteFloat(&m_max);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxUniformGenerator::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxUniformGenerator",
                       "pfxUniformGenerator", 75, 94))
        return -1;
    int result = reader.ReadFloat(&m_min);
    if (result >= 0)
        result = reader.ReadFloat(&m_max);
    return result < 0 ? result : 0;
}
