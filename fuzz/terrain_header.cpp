// Terrain header bytes of any length: refused or accepted without a crash,
// and an accepted header answers sample, range and ray queries without reading
// past anything (no piece file exists, so no piece loads).
#include "fuzz_support.h"
#include "shared/mv/terrain/terrainmanagerbase.h"

#include <cstdlib>

// Each input gets a fresh manager, so no terrain carries over between runs. A refusal ends the run
// once the manager reports itself uninitialised; after an acceptance, the bounds it reports supply
// the points and rays for the queries. Query answers are dropped, so a fault there shows only as a
// crash or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    Morvane::TerrainManagerBase manager;
    Morvane::TerrainManagerBase::InitParams params;
    params.cacheLimit = 1 << 20;
    const int result = manager.InitializeFromHeader(data, size, params);
    if (result != 0 && result != 3)
        std::abort();
    if (result != 0) {
        if (manager.IsInitialized())
            std::abort();
        return 0;
    }
    if (manager.GetPieceWidth() <= 0 || manager.GetSamplesX() <= 0 || manager.GetSamplesZ() <= 0)
        std::abort();
    const matVector3 lo = manager.GetMin(), hi = manager.GetMax();
    // Bounds of 0 and 7 give x values 0, 7, 3.5 and -1: both edges, the middle and one outside.
    const float xs[] = {lo.x, hi.x, (lo.x + hi.x) * 0.5f, lo.x - 1.0f};
    const float zs[] = {lo.z, hi.z, (lo.z + hi.z) * 0.5f, hi.z + 1.0f};
    for (float x : xs) {
        for (float z : zs) {
            Morvane::TerrainSample sample;
            manager.GetInterpolatedSample(x, z, sample);
            // Interpolation above also takes outside points; the nearest-sample lookups run only
            // for points in range.
            if (manager.IsInRange(matVector2(x, z))) {
                const Morvane::TerrainPoint pt = manager.GetSampleNearest(matVector2(x, z));
                manager.GetSample(pt, sample);
                matVector3 normal;
                manager.GetNormal(pt, normal);
            }
        }
    }
    for (int edges : {0, 4}) {
        matVector3 end(hi.x + 1.0f, lo.y, hi.z + 1.0f);
        manager.IntersectRay(matVector3(lo.x - 1.0f, hi.y, lo.z - 1.0f), end, edges, false);
        // Sharing x and z with its start makes this ray exactly vertical.
        matVector3 down((lo.x + hi.x) * 0.5f, lo.y - 1.0f, (lo.z + hi.z) * 0.5f);
        manager.IntersectRay(matVector3(down.x, hi.y + 1.0f, down.z), down, edges, true);
    }
    // Converting 1e30 to an integer before clamping would be undefined behaviour.
    matVector3 far(1e30f, -1e30f, 0.0f);
    manager.ClampToRange(far);
    manager.Free();
    return 0;
}
