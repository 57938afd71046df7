/*
 * Supplies the parts of the keyframe generators that need no template: class registration, value
 * reading and writing, and the checks made while loading. A load passes the chunk check, then the
 * count check, and only then creates keyframes. The colour operator shares the count, value and
 * record routines, passing its own name for the error messages.
 */
#include "lumarc/particle/pfxKeyframeGenerator.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cstdio>

PRO_IMPLEMENT_CLASS(pfxKeyframeFloatGenerator, "pfxFloatGenerator", proCreate<pfxKeyframeFloatGenerator>)
PRO_IMPLEMENT_CLASS(pfxKeyframePointGenerator, "pfxPointGenerator", proCreate<pfxKeyframePointGenerator>)
PRO_IMPLEMENT_CLASS(pfxKeyframeColorGenerator, "pfxColorGenerator", proCreate<pfxKeyframeColorGenerator>)

int pfxKeyframeIO::ReadValue(stoChunkReader& reader, matVector3& v)
{
    // Stops at the first failed read and returns its result. The components read before it stay in
    // v, so callers must not use v after a negative answer.
    int result = reader.ReadFloat(&v.x);
    if (result >= 0)
        result = reader.ReadFloat(&v.y);
    if (result >= 0)
        result = reader.ReadFloat(&v.z);
    return result;
}

int pfxKeyframeIO::ReadValue(stoChunkReader& reader, matColor& v)
{
    int result = reader.ReadFloat(&v.r);
    if (result >= 0)
        result = reader.ReadFloat(&v.g);
    if (result >= 0)
        result = reader.ReadFloat(&v.b);
    if (result >= 0)
        result = reader.ReadFloat(&v.a);
    return result;
}

int pfxKeyframeIO::WriteValue(stoChunkWriter& writer, const float& v)
{
    return writer.WriteFloat(&v);
}

int pfxKeyframeIO::WriteValue(stoChunkWriter& writer, const matVector3& v)
{
    // Written in the order x, y, z that ReadValue expects; changing one side alone would swap
    // components in stored data.
    writer.WriteFloat(&v.x);
    writer.WriteFloat(&v.y);
    return writer.WriteFloat(&v.z);
}

int pfxKeyframeIO::WriteValue(stoChunkWriter& writer, const matColor& v)
{
    writer.WriteFloat(&v.r);
    writer.WriteFloat(&v.g);
    writer.WriteFloat(&v.b);
    return writer.WriteFloat(&v.a);
}

int64_t pfxKeyframeIO::ReadCount(stoChunkReader& reader, int floats, size_t held, const char* source, const char* name)
{
    uint32_t count = 0;
    const int result = reader.ReadUint32(&count);
    if (result < 0) {
        COR_REPORT(source, corLevelError, "Short read unserializing %s", name);
        return result;
    }
    // Every stored float takes 4 bytes in binary and at least a digit and a
    // separator in text.
    const int64_t least = int64_t(floats) * (reader.GetMode() == stoChunkText ? 2 : 4);
    // Checked before any keyframe is allocated, so a corrupt count cannot start a huge loop. Three
    // colour records of 5 floats need at least 3 * 5 * 4 = 60 bytes in binary or 30 in text. The
    // product is taken in 64 bits, where a full 32-bit count does not overflow.
    if (int64_t(count) * least > reader.GetBytesLeft()) {
        COR_REPORT(source, corLevelError, "Keyframe count %u exceeds the chunk unserializing %s", unsigned(count), name);
        return -1;
    }
    if (held + count > pfxMaxStoredKeyframes)
        return pfxRefuseStoredCount(held, count, pfxMaxStoredKeyframes, "Keyframe", source, name);
    return count;
}

int pfxKeyframeIO::ReportShortRecord(const char* source, const char* name, int result)
{
    COR_REPORT(source, corLevelError, "Short keyframe record unserializing %s", name);
    return result;
}

bool pfxKeyframeDetail::CheckChunk(uint32_t tag, uint32_t version, uint32_t expectedTag)
{
    return pfxCheckChunk(tag, version, expectedTag, 1, "particle/pfxKeyframeGenerator", "pfxKeyframeGenerator", 168,
                         192);
}

void pfxKeyframeDetail::ChildName(char (&name)[32], int counter)
{
    // The longest int takes 11 characters, so with the 9 of the prefix and the terminator 21 of
    // the 32 bytes are enough.
    snprintf(name, sizeof name, "Keyframe %d", counter);
}
