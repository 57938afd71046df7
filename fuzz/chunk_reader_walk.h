#pragma once
// The chunk reader over damaged data, in either form: every failure is reported and
// returns, nothing crashes or hangs, and nothing is allocated beyond what the
// input holds. The walker reads chunks the way asset readers do: peek, begin,
// typed fields chosen by the tag, nested chunks, end.
#include "fuzz/fuzz_support.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

int g_steps;

void Walk(stoChunkReader& reader, int depth)
{
    while (!reader.AtChunkEnd() && ++g_steps < 100000) {
        const uint32_t tag = reader.PeekChunkTag();
        if (reader.BeginChunk() != 0)
            return;
        uint32_t u = 0;
        int32_t i = 0;
        int16_t s = 0;
        uint8_t b = 0;
        bool flag = false;
        float f = 0;
        std::string text;
        switch (tag & 7) {
        case 0:
            reader.ReadUint32(&u);
            reader.ReadInt32(&i);
            reader.ReadInt16(&s);
            reader.ReadByte(&b);
            reader.ReadBool(&flag);
            reader.ReadFloat(&f);
            reader.ReadString(text);
            break;
        case 1: {
            // A careful caller bounds a stored count by what is left.
            if (reader.ReadUint32(&u) == 0) {
                std::vector<float> values(u % 257);
                reader.ReadFloatArray(int(values.size()), values.data());
                std::vector<uint16_t> shorts(u % 131);
                reader.ReadUint16Array(int(shorts.size()), shorts.data());
            }
            break;
        }
        case 2: {
            static const uint16_t layout[] = {stoBlockFloat,  stoBlockInt8,  stoBlockUint16, stoBlockInt64,
                                              stoBlockDouble, stoBlockUint8, stoBlockUint64, 0};
            unsigned char block[41 * 8];
            reader.ReadBlock(block, layout, int(tag >> 8) % 9);
            break;
        }
        case 3: {
            float matrix[16];
            reader.ReadMatrix(matrix);
            break;
        }
        case 4:
            reader.Seek(reader.Tell() + (tag >> 24));
            reader.ReadUint32(&u);
            break;
        default:
            if (depth < 48)
                Walk(reader, depth + 1);
            break;
        }
        reader.EndChunk();
        if (reader.GetDepth() < depth)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietEngineReports();
    return 0;
}

inline int FuzzChunkReader(const uint8_t* data, size_t size, int headerlessForm)
{
    if (size > (1u << 20))
        return 0;
    stoFileMemory file(data, int(size));
    // Inputs that start like a file go through the header; others are
    // headerless payloads.
    if (size >= 4 && memcmp(data, "CHNK", 4) == 0) {
        stoChunkReader reader(&file);
        if (!reader.IsValid())
            return 0;
        g_steps = 0;
        Walk(reader, 0);
    } else {
        stoChunkReader reader(&file, headerlessForm, false);
        g_steps = 0;
        Walk(reader, 0);
    }
    return 0;
}
