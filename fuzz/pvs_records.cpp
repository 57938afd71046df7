// Visible-set records of arbitrary bytes, raw (flag 0) and zlib (flag 1),
// decoded by the cache: no crash, no write past a set, and the leaf itself
// always visible. The first byte gives the leaf count (1..64), then each
// record is a length byte, a flag byte and that many bytes.
#include "fuzz/fuzz_support.h"
#include "client/mv/graphics/pvs.h"
#include "shared/mv/serialize/serializer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    mvfuzz::QuietEngineReports();
    const std::uint32_t leaves = 1u + (data[0] & 63u);
    std::size_t at = 1;
    Morvane::SerializerOutBuffer out;
    Morvane::Serializer w;
    if (!w.BeginWrite(&out, Morvane::Serializer::kTagged, 0))
        return 0;
    w.WriteInt32(2);
    w.WriteUInt32(leaves);
    for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) {
        std::uint32_t n = at < size ? data[at++] : 0;
        const std::uint32_t flag = at < size ? (data[at++] & 1u) : 0;
        if (n > size - at)
            n = std::uint32_t(size - at);
        w.WriteUInt32(n);
        w.WriteInt64(std::int64_t(leaf));
        w.WriteUInt32(flag);
        for (std::uint32_t k = 0; k < n; ++k)
            w.WriteUInt8(data[at++], true);
    }
    w.EndWrite();
    std::unique_ptr<Morvane::DataBuffer> buffer(out.TakeBuffer());
    if (!buffer)
        return 0;
    Morvane::PVS pvs(0);
    Morvane::SerializerInBuffer in(*buffer);
    Morvane::Serializer r;
    if (!r.BeginRead(&in, Morvane::Serializer::kTagged, 0) || !pvs.SerializerGet(r))
        std::abort();
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t leaf = 0; leaf < leaves; ++leaf)
            if (!pvs.GetPVS(leaf).Test(leaf))
                std::abort();
    return 0;
}
