// The binary chunk reader over damaged data.
#include "fuzz/chunk_reader_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzChunkReader(data, size, stoChunkBinary);
}
