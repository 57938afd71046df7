/*
 * Scales one number from the shared generator to the unit range; having no settings to store, it
 * writes a chunk without content.
 */
#include "lumarc/particle/pfxUniformUnaryGenerator.h"

#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxUniformUnaryGenerator, "pfxFloatGenerator", proCreate<pfxUniformUnaryGenerator>)

float pfxUniformUnaryGenerator::Generate(float)
{
    // Dividing by 2^32 makes 0x40000000 into 0.25.
    return float(double(Morvane::g_MersenneTwister.Next()) * 0x1p-32);
}

int pfxUniformUnaryGenerator::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    // Even empty, the chunk is needed: Unserialize checks its tag and version.
    writer.EndChunk();
    return 0;
}

int pfxUniformUnaryGenerator::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxUniformUnaryGenerator",
                       "pfxUniformUnaryGenerator", 48, 59))
        return -1;
    return 0;
}
