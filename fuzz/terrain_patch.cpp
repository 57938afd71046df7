// A compressed patch's block damaged in place or replaced by any bytes: Lock
// either fails and leaves the patch unlocked with its scratch buffer given
// back, or succeeds with every sample of the rectangle readable.
#include "fuzz_support.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Morvane {
class TerrainPatchBlockAccess {
public:
    static uint8_t*& Block(TerrainPatchRectCompressed& p) { return p.m_block; }
    static uint32_t& Size(TerrainPatchRectCompressed& p) { return p.m_blockSize; }
};
}  // namespace Morvane

namespace {

using mvfuzz::PutU32;
using mvfuzz::PutF32;

// 8 x 8 samples in four 4 x 4 pieces; no piece file exists, so every sample
// reads as the default one.
Morvane::TerrainManagerBase& Terrain()
{
    static Morvane::TerrainManagerBase* manager = [] {
        std::vector<uint8_t> h;
        for (uint32_t v : {1u, 2u, 12u, 12u})
            PutU32(h, v);
        for (float f : {0.0f, 0.0f, 0.0f, 7.0f, 40.95f, 7.0f, 1.0f})
            PutF32(h, f);
        for (uint32_t v : {4u, 4u, 2u, 2u})
            PutU32(h, v);
        auto* m = new Morvane::TerrainManagerBase;
        Morvane::TerrainManagerBase::InitParams params;
        params.cacheLimit = 1 << 20;
        if (m->InitializeFromHeader(h.data(), h.size(), params) != 0)
            std::abort();
        return m;
    }();
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    // Each refused block prints a line to standard output; libFuzzer speaks on standard error.
    static const bool silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)silenced;
    using Access = Morvane::TerrainPatchBlockAccess;
    mvfuzz::ByteCursor in{data, data + size};
    // A rectangle (corners modulo 8), then the way of damage.
    const int x0 = in.Next<uint8_t>() % 8, z0 = in.Next<uint8_t>() % 8;
    const int x1 = x0 + in.Next<uint8_t>() % (8 - x0), z1 = z0 + in.Next<uint8_t>() % (8 - z0);
    const uint8_t mode = in.Next<uint8_t>();

    Morvane::TerrainPatchRectCompressed patch;
    patch.SetExtents(Morvane::TerrainPoint(x0, z0), Morvane::TerrainPoint(x1, z1));
    if (!Terrain().InitializePatch(&patch))
        std::abort();
    if (mode & 1) {
        // The rest of the input is the whole block.
        const size_t n = size_t(in.end - in.p);
        auto* block = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        if (!block)
            return 0;
        if (n)
            std::memcpy(block, in.p, n);
        std::free(Access::Block(patch));
        Access::Block(patch) = block;
        Access::Size(patch) = uint32_t(n);
    } else {
        // Pairs of (offset, xor), then a new length no larger than the block.
        const uint32_t full = Access::Size(patch);
        while (size_t(in.end - in.p) >= 3) {
            const uint16_t at = in.Next<uint16_t>();
            const uint8_t x = in.Next<uint8_t>();
            if (full)
                Access::Block(patch)[at % full] ^= x;
        }
        if (in.p < in.end && full)
            Access::Size(patch) = *in.p % (full + 1);
    }
    if (patch.Lock()) {
        for (int z = z0; z <= z1; ++z) {
            for (int x = x0; x <= x1; ++x) {
                Morvane::TerrainSample sample;
                matVector3 normal;
                if (!patch.GetSample(Morvane::TerrainPoint(x, z), &sample, normal))
                    std::abort();
                if (normal.x < -1.0f || normal.x > 1.0f)
                    std::abort();
            }
        }
        patch.Unlock();
    } else if (patch.IsLocked()) {
        std::abort();
    }
    // Both scratch buffers are free again: a kept one would make this wait forever.
    void* a = Morvane::TerrainPatchRectCompressed::LockStaticBuffer(16);
    void* b = Morvane::TerrainPatchRectCompressed::LockStaticBuffer(16);
    Morvane::TerrainPatchRectCompressed::UnlockStaticBuffer(a);
    Morvane::TerrainPatchRectCompressed::UnlockStaticBuffer(b);
    patch.Free();
    return 0;
}
