#pragma once
// What the generators that step through runs of calls share (holds, linear
// blends, the Catmull-Rom curve): a count drawn from a float generator as a
// whole number, the count and input pair they clone, write and read, and the
// readers' check of a tag and a version range.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

#include <cstdint>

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
int pfxReadStoredCount(stoChunkReader& reader, pfxFloatGenerator*& count);

// Clones of both (the input first), or false with neither when one is
// missing or cannot be cloned.
template <class Input>
bool pfxCloneCounted(pfxFloatGenerator* count, Input* input, pfxFloatGenerator*& countClone, Input*& inputClone)
{
    countClone = nullptr;
    inputClone = nullptr;
    if (!count || !input)
        return false;
    inputClone = static_cast<Input*>(input->Clone());
    countClone = count->Clone();
    if (countClone && inputClone)
        return true;
    delete countClone;
    delete inputClone;
    countClone = nullptr;
    inputClone = nullptr;
    return false;
}

// The count's chunk, then the input's; the first negative result.
template <class Input>
int pfxWriteCounted(stoChunkWriter& writer, pfxFloatGenerator& count, Input& input)
{
    const int result = count.Serialize(writer);
    return result < 0 ? result : input.Serialize(writer);
}

// The count (an int32 in version 1, a float generator's chunk after) and the
// input, each through its factory; the first negative result, what was read
// kept.
template <class Input>
int pfxReadCounted(stoChunkReader& reader, uint32_t version, pfxFloatGenerator*& count, Input*& input)
{
    const int result = version == 1 ? pfxReadStoredCount(reader, count)
                                    : pfxTaggedFactory<pfxFloatGenerator>::Create(reader, count);
    return result < 0 ? result : pfxTaggedFactory<Input>::Create(reader, input);
}
