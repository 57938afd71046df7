/*
 * Turns bytes into a self-describing block and back, the first byte telling the decoder which form
 * follows. Both directions build their result in a local buffer and swap it into the destination
 * at the end, so source and destination may be the same object. The decompression limit is the one
 * piece of shared state and can be changed from another thread.
 */
#include "shared/mv/util/compress.h"

#include "shared/mv/serialize/databuffer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace Morvane {

namespace {

constexpr std::uint8_t kMethodStored = 0;
constexpr std::uint8_t kMethodZlib = 1;

// Deflate cannot expand a stream by more than this factor, so a declared
// length above it is a lie and is refused before anything is allocated.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Relaxed access is enough because the limit is a lone number that guards no other data.
std::atomic<std::uint32_t> g_decompressLimit{64u * 1024 * 1024};

bool EncodeStored(DataBuffer& out, const void* source, std::uint32_t n)
{
    // Widened before adding the method byte, so the largest n cannot wrap to 0.
    if (!out.Reserve(std::uint64_t(n) + 1))
        return false;
    return out.AppendByte(kMethodStored) && out.Write(source, n);
}

// Level 1, window 15, memory level 8: what the peers' encoder uses, and the
// fastest deflate.
bool EncodeZlib(DataBuffer& out, const void* source, std::uint32_t n)
{
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const uLong bound = deflateBound(&stream, n);
    if (std::uint64_t(bound) + 5 > DataBuffer::kMaxSize) {
        deflateEnd(&stream);
        return false;
    }
    // Five bytes in front hold the method and the length. The deflateBound size after them lets a
    // single deflate call finish the stream.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bound + 5]);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = n;
    stream.next_out = block.get() + 5;
    stream.avail_out = static_cast<uInt>(bound);
    const int rc = deflate(&stream, Z_FINISH);
    const uLong packedLength = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return false;
    // Compares the stream without its header: 100 bytes that deflate to 100 go out stored as 101
    // bytes, not as 105.
    if (packedLength >= n)
        return EncodeStored(out, source, n);
    block[0] = kMethodZlib;
    // Lowest byte first: 300 is written as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        block[1 + i] = std::uint8_t(n >> (8 * i));
    std::uint8_t* raw = block.release();
    return out.Assign(raw, static_cast<std::uint32_t>(packedLength + 5), true);
}

} // namespace

void SetDecompressLimit(std::uint32_t bytes)
{
    g_decompressLimit.store(bytes, std::memory_order_relaxed);
}

std::uint32_t GetDecompressLimit()
{
    return g_decompressLimit.load(std::memory_order_relaxed);
}

int CompressBuffer(DataBuffer& destination, const void* source, std::uint32_t n, int method)
{
    // Encode aside: the source may be the destination's own bytes.
    DataBuffer encoded;
    bool ok = false;
    // An empty input is the stored form with no bytes, so it decodes again.
    if (n == 0 && (method == 0 || method == 1))
        ok = encoded.AppendByte(kMethodStored);
    else if (method == 0)
        ok = EncodeStored(encoded, source, n);
    else if (method == 1)
        ok = EncodeZlib(encoded, source, n);
    // An unknown method also ends here, with the destination untouched.
    if (!ok)
        return 0;
    destination.Allocate(0);
    destination.Swap(encoded);
    return 1;
}

int DecompressBuffer(DataBuffer& destination, const DataBuffer& source)
{
    DataBuffer decoded;
    const std::uint8_t* in = source.GetData();
    const std::uint32_t inLength = source.GetLength();
    bool ok = false;
    if (inLength >= 1 && in[0] == kMethodStored) {
        ok = decoded.Write(in + 1, inLength - 1);
    } else if (inLength >= 5 && in[0] == kMethodZlib) {
        const std::uint32_t declared = std::uint32_t(in[1]) | std::uint32_t(in[2]) << 8 |
                                       std::uint32_t(in[3]) << 16 | std::uint32_t(in[4]) << 24;
        const std::uint32_t packedLength = inLength - 5;
        // Ten packed bytes may declare at most 10320; 10321 is refused before the allocation.
        if (declared <= GetDecompressLimit() &&
            declared <= std::uint64_t(packedLength) * kMaxInflateRatio) {
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[declared > 0 ? declared : 1]);
            uLongf outLength = declared;
            uLong consumed = packedLength;
            const int rc = uncompress2(block.get(), &outLength, in + 5, &consumed);
            // A stream that yields fewer bytes than declared fails here; one that yields more does
            // not fit and fails in uncompress2.
            if (rc == Z_OK && outLength == declared) {
                std::uint8_t* raw = block.release();
                ok = decoded.Assign(raw, declared, true);
            }
        }
    }
    // A failed decode in place keeps the source bytes; a separate destination is emptied either
    // way.
    if (&destination != &source || ok)
        destination.Allocate(0);
    if (!ok)
        return 0;
    destination.Swap(decoded);
    return 1;
}

} // namespace Morvane
