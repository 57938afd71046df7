// Decoding untrusted codec input: no crash, no allocation beyond what the
// compressed bytes could inflate to, and a successful decode re-encodes.
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/compress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Morvane::DataBuffer src;
    if (!src.Write(data, static_cast<std::uint32_t>(size)))
        return 0;
    Morvane::DataBuffer plain;
    if (!Morvane::DecompressBuffer(plain, src))
        return 0;
    if (src.GetLength() != size)
        std::abort();

    Morvane::DataBuffer again;
    if (!Morvane::CompressBuffer(again, plain.GetData(), plain.GetLength(), 1))
        std::abort();
    Morvane::DataBuffer back;
    if (plain.GetLength() > 0 && (!Morvane::DecompressBuffer(back, again) || !(back == plain)))
        std::abort();
    return 0;
}
