/*
 * Turns two 32-bit random draws into one normal sample and stores the mean and deviation in a
 * one-version chunk. The time argument is ignored, and each call advances the shared random
 * sequence by two draws, so the order of calls across generators affects every later result.
 */
#include "lumarc/particle/pfxGaussianGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>

PRO_IMPLEMENT_CLASS(pfxGaussianGenerator, "pfxFloatGenerator", proCreate<pfxGaussianGenerator>)
PFX_PROPERTY_FLOAT(pfxGaussianGenerator, Mean, GetMean, SetMean)
PFX_PROPERTY_FLOAT(pfxGaussianGenerator, StdDev, GetStdDev, SetStdDev)

float pfxGaussianGenerator::Generate(float)
{
    // Two separate statements: the angle's draw comes first.
    const uint32_t a = Morvane::g_MersenneTwister.Next();
    const uint32_t b = Morvane::g_MersenneTwister.Next();
    // The factor is 2 pi / 2^32, which spreads the draw over one full turn.
    const double angle = double(a) * double(1.4629181e-9f);
    const double u = double(b) * double(2.3283064e-10f);
    // u stays below 1, so the logarithm never sees 0. The largest draw leaves 2^-32, which bounds
    // the radius at about 6.66 deviations; a draw of 0 gives radius 0, the mean itself.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - u));
    return float(double(m_mean) + double(m_stdDev) * radius * std::cos(angle));
}

int pfxGaussianGenerator::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    int result = writer.WriteFloat(&m_mean);
    if (result >= 0)
        result = writer.WriteFloat(&m_stdDev);
    // Closed after a failed write too, so that begin and end stay paired.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxGaussianGenerator::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxGaussianGenerator",
                       "pfxGaussianGenerator", 88, 107))
        return -1;
    int result = reader.ReadFloat(&m_mean);
    if (result >= 0)
        result = reader.ReadFloat(&m_stdDev);
    return result < 0 ? result : 0;
}
