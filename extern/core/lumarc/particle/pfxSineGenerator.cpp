/*
 * Evaluates a sine wave from three floats and stores them as one chunk. Serialize and Unserialize
 * handle amplitude, frequency and offset in the same order, which must stay matched because the
 * chunk carries no field names.
 */
#include "lumarc/particle/pfxSineGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>

PRO_IMPLEMENT_CLASS(pfxSineGenerator, "pfxFloatGenerator", proCreate<pfxSineGenerator>)
PFX_PROPERTY_FLOAT(pfxSineGenerator, Amplitude, GetAmplitude, SetAmplitude)
PFX_PROPERTY_FLOAT(pfxSineGenerator, Frequency, GetFrequency, SetFrequency)
PFX_PROPERTY_FLOAT(pfxSineGenerator, Offset, GetOffset, SetOffset)

float pfxSineGenerator::Generate(float t)
{
    // Amplitude 2, Frequency 1, Offset 0.25 and t 0.5 give a quarter turn, so the answer is 2.
    const float angle = 6.2831855f * m_frequency * (t - m_offset);
    return float(double(m_amplitude) * std::sin(double(angle)));
}

int pfxSineGenerator::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    int result = writer.WriteFloat(&m_amplitude);
    if (result >= 0)
        result = writer.WriteFloat(&m_frequency);
    if (result >= 0)
        result = writer.WriteFloat(&m_offset);
    // Closed after a failed write too, so that the BeginChunk above is always paired.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxSineGenerator::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxSineGenerator", "pfxSineGenerator",
                       100, 123))
        return -1;
    // Reads go straight into the members, so a later failure leaves the earlier fields changed.
    int result = reader.ReadFloat(&m_amplitude);
    if (result >= 0)
        result = reader.ReadFloat(&m_frequency);
    if (result >= 0)
        result = reader.ReadFloat(&m_offset);
    return result < 0 ? result : 0;
}
