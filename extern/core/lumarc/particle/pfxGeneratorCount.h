#pragma once
// What the generators that step through runs of calls share: a count drawn
// from a float generator as a whole number, and the readers' check of a tag
// and a version range.
#include <cstdint>

class stoChunkReader;
template <class T>
class pfxGenerator;

// Truncated toward zero, saturating at the int32 range; NaN gives 0. A count
// generator may answer anything, and an out-of-range float has no integer.
inline int32_t pfxCountFromFloat(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

// pfxCheckChunk with any version from lowest to highest accepted.
bool pfxCheckChunkVersions(uint32_t tag, uint32_t version, uint32_t expectedTag, uint32_t lowest, uint32_t highest,
                           const char* source, const char* name, int tagLine, int versionLine);

// A version-1 count stored as an int32, made a constant generator in count;
// the read's negative result leaves count alone.
int pfxReadStoredCount(stoChunkReader& reader, pfxGenerator<float>*& count);
