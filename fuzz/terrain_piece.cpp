// Piece data of any version and length: a piece either stays uninitialised
// or holds exactly its samples, which pack back to 12 bytes each and read
// back unchanged; single packed samples unpack only from 12 bytes or more.
#include "fuzz_support.h"
#include "shared/mv/terrain/terrainpiece.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 2)
        return 0;
    // The first byte picks the side (1 to 16), the second the version (0 to 3).
    const int side = 1 + (data[0] & 15);
    const uint32_t version = data[1] & 3;
    data += 2;
    size -= 2;

    Morvane::TerrainSampleCompressed one;
    const int used = Morvane::TerrainSampleCompressed::UnpackFromBuffer(version, one, data, size);
    if (used != ((version <= 2 && size >= 12) ? 12 : 0))
        std::abort();

    Morvane::TerrainPiece::InitParams params;
    params.width = params.height = side;
    params.yStepSize = 0.5f;
    params.sampleFreq = 1.0f;
    Morvane::TerrainPiece piece;
    const bool ok = piece.Initialize(params, version, data, size);
    const size_t count = size_t(side) * size_t(side);
    if (ok != (version <= 2 && size >= 12 * count))
        std::abort();
    if (!ok)
        return 0;
    Morvane::TerrainSample sample;
    if (piece.GetSample(Morvane::TerrainPoint(side, 0), &sample) || !piece.GetSample(Morvane::TerrainPoint(0, 0), &sample))
        std::abort();
    std::vector<uint8_t> packed(12 * count);
    if (piece.PackSamples(packed.data(), packed.size()) != int(packed.size()))
        std::abort();
    Morvane::TerrainPiece again;
    if (!again.Initialize(params, 2, packed.data(), packed.size()))
        std::abort();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            Morvane::TerrainSampleCompressed a, b;
            piece.GetSample(Morvane::TerrainPoint(x, y), &a);
            again.GetSample(Morvane::TerrainPoint(x, y), &b);
            if (!(a == b))
                std::abort();
        }
    }
    return 0;
}
