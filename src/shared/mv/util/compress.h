// Codec that compresses data buffers.
//
// Encoded form: a method byte, then for method 0 the bytes unchanged, for
// method 1 the original length (4 bytes little-endian) and the zlib stream.
#pragma once

#include <cstdint>

namespace Morvane {

class DataBuffer;

// Empties destination and writes the encoded form of n source bytes into it.
// method 0 stores the bytes (after the method byte 0); method 1 compresses
// them, falling back to method 0's form when that is not shorter. An empty
// input is the single byte 0 under either method. 1 or 0.
int CompressBuffer(DataBuffer& destination, const void* source, std::uint32_t n, int method);

// Empties destination and decodes the unread bytes of source, which is not
// consumed. Fails when the declared length exceeds the decompression limit
// or more than the compressed bytes could ever inflate to. 1 or 0.
int DecompressBuffer(DataBuffer& destination, const DataBuffer& source);

// Largest original length DecompressBuffer accepts (default 64 MiB).
void SetDecompressLimit(std::uint32_t bytes);
std::uint32_t GetDecompressLimit();

} // namespace Morvane
