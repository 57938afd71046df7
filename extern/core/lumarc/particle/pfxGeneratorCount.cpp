/*
 * Lets readers accept a range of chunk versions and turns an old integer count into a generator.
 */
#include "lumarc/particle/pfxGeneratorCount.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "ostrel2/storage/stoChunk.h"

bool pfxCheckChunkVersions(uint32_t tag, uint32_t version, uint32_t expectedTag, uint32_t lowest, uint32_t highest,
                           const char* source, const char* name, int tagLine, int versionLine)
{
    // A version in range is compared with itself and passes. One outside is compared with the
    // highest and fails: for 1 to 2, version 3 is checked against 2.
    const uint32_t expected = version >= lowest && version <= highest ? version : highest;
    return pfxCheckChunk(tag, version, expectedTag, expected, source, name, tagLine, versionLine);
}

int pfxReadStoredCount(stoChunkReader& reader, pfxFloatGenerator*& count)
{
    int32_t stored = 0;
    const int result = reader.ReadInt32(&stored);
    if (result < 0)
        return result;
    // The pointer is overwritten, so count must own nothing on entry. Counts beyond 2^24 may be
    // rounded by the float.
    count = new pfxConstFloatGenerator(float(stored));
    return 0;
}
