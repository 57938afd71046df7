#pragma once
// Computing a level's potentially visible sets on the client's own
// renderer. For every BSP leaf of the range: pick camera locations inside
// it (camera hints, then a grid whose candidates must stand on terrain or on
// a walkable surface and pass a probe of twelve rays), render the opaque
// bodies from each location in six directions (four at search level 1) into
// a 512 x 512 off-screen view, and ask, with one occlusion query per BSP
// node box in passes of at most 384, which leaves show more than 13 pixels.
// The answer is stored with PVS::SetPVS; a leaf without camera locations, or
// whose queries never finish, is left all-visible.
//
// Everything the computation changes (container flags, visual quality, the
// asynchronous-loading switch, the terrain visualiser's settings) is saved
// first and restored at the end, also after a cancel. Main thread only,
// with the engine device current; nothing in the client runs it (the zone
// generator does).
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Morvane {

class BodyContainerAABSP;
class TerrainManagerBase;
class TerrainVisualizer;
class WalkableSurfaceManager;

struct PVSCameraHint {
    enum Type : int { kCameraLocation = 0, kSearchHarder = 1 };
    matVector3 position{0.0f, 0.0f, 0.0f};
    int type = kCameraLocation;
};

// Told a fraction and a text as the computation goes; asked after each
// query pass whether to go on.
class PVSProgress {
public:
    virtual ~PVSProgress() = default;
    virtual void Report(float fraction, const char* text) = 0;
    virtual bool Continue() { return true; }
};

struct PVSBuildParams {
    // 0..4: the density of the candidate grid; 0 gives no camera locations
    // at all, 1 also renders four directions instead of six.
    int cameraSearchLevel = 1;
    // Leaf indices; negative means the first and the last, swapped when
    // reversed.
    int firstLeaf = -1;
    int lastLeaf = -1;
    // The leaf ground test grows the leaf box by this; negative: no test.
    float groundMargin = -1.0f;
    // Far clip of the view, the terrain's draw distance and the probe
    // rays' length (there at most 150).
    float farDistance = 1000.0f;
    // Leaves whose set is younger than this many hours are kept; 0 (or
    // negative) recomputes every leaf.
    float maxAgeHours = 0.0f;
    TerrainVisualizer* terrainVisualizer = nullptr;
    TerrainManagerBase* terrainManager = nullptr;
    WalkableSurfaceManager* walkableSurfaces = nullptr;
    std::vector<PVSCameraHint> hints;
    // Told each leaf index of the range once it is done, unless cancelled.
    std::function<void(int leaf)> leafDone;
    PVSProgress* progress = nullptr;
    // How often one location and direction is rendered again after its
    // queries did not finish, before the leaf is given up as all-visible.
    int maxRetries = 3;
    // The pause before a device reset; null sleeps for real.
    std::function<void(int milliseconds)> sleep;
};

// The camera locations of one leaf (its node id) at the parameters' search
// level, as the computation chooses them; the same in every run.
void ComputeValidCameraLocationsWithinLeaf(BodyContainerAABSP& container, std::int32_t leafNode,
                                           const PVSBuildParams& params, std::vector<matVector3>& out);

// The leaf ground test: walkable surfaces in the grown leaf box, else a
// terrain sample with flag bit 1 inside it.
bool LeafHasGround(BodyContainerAABSP& container, std::int32_t leafNode, const PVSBuildParams& params);

// The MINSTD generator (48271, 2^31 - 1) the camera choice draws with; the
// seed is the leaf index, 342 for leaf 0.
class MinStdRandom {
public:
    explicit MinStdRandom(std::uint32_t seed);
    std::uint32_t Next();

private:
    std::uint64_t m_state;
};

}  // namespace Morvane
