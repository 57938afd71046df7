/*
 * Turns the stored bytes of one entry back into its file's bytes, choosing a plain copy, zlib or
 * bzip2 by the codec number. One length pointer carries the capacity in and the produced size out.
 * It is rewritten only on success, so a failed call leaves the caller's number as it was.
 */
#include "lumarc/assets/assPackCodec.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

int UncompressZlib(const void* input, uint32_t inputLength, void* output, uint32_t* outputLength)
{
    // zlib's length type can be wider than 32 bits, so the capacity goes through a local of that
    // type.
    uLongf length = *outputLength;
    const int result = uncompress(static_cast<Bytef*>(output), &length, static_cast<const Bytef*>(input), inputLength);
    switch (result) {
    case Z_OK:
        *outputLength = uint32_t(length);
        return 0;
    // Printed, not reported: the caller reports the failed entry itself.
    case Z_BUF_ERROR:
        printf("Error: uncompress buffer not large enough.\n");
        return -1;
    case Z_MEM_ERROR:
        printf("Error: Not enough memory.\n");
        return -1;
    case Z_DATA_ERROR:
        printf("Error: compressed data is bad!.\n");
        return -1;
    default:
        // No other answer means the output was filled.
        return -1;
    }
}

int UncompressBzip2(const void* input, uint32_t inputLength, void* output, uint32_t* outputLength)
{
    if (!input || !output)
        return -1;
    bz_stream stream;
    // Null allocator fields make bzlib use its own malloc-based ones.
    memset(&stream, 0, sizeof stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return -1;
    stream.next_in = const_cast<char*>(static_cast<const char*>(input));
    stream.avail_in = inputLength;
    stream.next_out = static_cast<char*>(output);
    stream.avail_out = *outputLength;
    int result = BZ_OK;
    // One call normally does it all; go on only while both sides have room.
    do {
        result = BZ2_bzDecompress(&stream);
    } while (result == BZ_OK && stream.avail_in > 0 && stream.avail_out > 0);
    // With a capacity of 100 and 30 bytes left over, the caller is told 70.
    const unsigned left = stream.avail_out;
    BZ2_bzDecompressEnd(&stream);
    // Input that runs out early, or an output that fills first, ends the loop with BZ_OK, so
    // partial data counts as failure.
    if (result != BZ_STREAM_END)
        return -1;
    *outputLength -= left;
    return 0;
}

}  // namespace

int assPackUncompress(int codec, const void* input, uint32_t inputLength, void* output, uint32_t* outputLength)
{
    if (!outputLength)
        return -1;
    switch (codec) {
    case assPackCodecStored:
        // An empty entry may come with null pointers and yields length 0.
        if (inputLength > *outputLength || (inputLength > 0 && (!input || !output)))
            return -1;
        if (inputLength > 0)
            memcpy(output, input, inputLength);
        *outputLength = inputLength;
        return 0;
    case assPackCodecZlib:
        return UncompressZlib(input, inputLength, output, outputLength);
    case assPackCodecBzip2:
        return UncompressBzip2(input, inputLength, output, outputLength);
    default:
        // Only damaged packs hold other numbers: their output was never made.
        return -1;
    }
}
