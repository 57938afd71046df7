#pragma once
// The codecs of pack entries: the stored bytes of an entry back into the
// bytes of its file, whole buffers in one call.
#include <cstdint>

enum assPackCodec : uint16_t {
    assPackCodecStored = 0,
    assPackCodecZlib = 1,
    assPackCodecBzip2 = 2,
    // Never written into packs; always fails.
    assPackCodecUnused = 3,
};

// On entry *outputLength is the output's capacity, on success the number of
// bytes produced; 0 or -1. Nothing is ever written beyond the capacity, and
// a codec number a pack cannot hold fails.
int assPackUncompress(int codec, const void* input, uint32_t inputLength, void* output, uint32_t* outputLength);
