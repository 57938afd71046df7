#pragma once
// The start zone's ground: a height field of 512 x 512 samples one metre
// apart around the centre (kCentreX, kCentreZ), flat at height 0 within
// kFlatRadius of it, rising into noisy hills towards the edges, with a
// valley running from the flat centre along kValleyAxis to a lake whose
// water stands at kWaterLevel.
// Three texture layers paint it: grass everywhere, dirt over it by the
// water, on the valley floor and in patches, rock over both on steep and
// high ground. Pure functions of the seed and the position.
#include <cstdint>

namespace Morvane::zonegen {

struct StartTerrain {
    // The terrain's identifiers: its files are named "t00000001_...", and
    // the scripts enter it with AddTerrain(kTerrainId, kTerrainNumber, "start").
    static constexpr uint32_t kTerrainId = 1;
    static constexpr int32_t kTerrainNumber = 0;
    static constexpr const char* kMapName = "start";

    // The zone's centre, where the server plays it: positions travel as
    // unsigned fixed point, so the whole ground lies at positive x and z.
    static constexpr float kCentreX = 512.0f;
    static constexpr float kCentreZ = 512.0f;
    // The header writer gives an axis trunc(extent / spacing / 128 + 1)
    // pieces of 128 samples: 511 m at 1 m makes four, 512 samples a side.
    static constexpr float kSpacing = 1.0f;
    static constexpr float kHalfSide = 256.0f;
    static constexpr float kMinX = kCentreX - kHalfSide;
    static constexpr float kMaxX = kCentreX + kHalfSide - kSpacing;
    static constexpr float kMinZ = kCentreZ - kHalfSide;
    static constexpr float kMaxZ = kCentreZ + kHalfSide - kSpacing;
    // The height range the 12-bit samples quantize: 80 m in 4095 steps.
    static constexpr float kMinY = -16.0f;
    static constexpr float kMaxY = 64.0f;
    static constexpr int32_t kSamplesPerSide = 512;

    // Distances below are from the centre. The flat holds the server's
    // spawn at the centre and its walkers' square, whose far corner lies
    // 40 m along x and z from it (56.6 m).
    static constexpr float kFlatRadius = 60.0f;
    static constexpr float kHillRadius = 250.0f;
    // The valley's direction from the centre (a unit vector in x, z).
    static constexpr float kValleyAxisX = 0.6f;
    static constexpr float kValleyAxisZ = 0.8f;
    // The lake: an ellipse along the valley, its centre kLakeDistance along
    // the axis, its half-lengths along and across the axis.
    static constexpr float kLakeDistance = 165.0f;
    static constexpr float kLakeHalfLength = 48.0f;
    static constexpr float kLakeHalfWidth = 30.0f;
    static constexpr float kLakeDepth = 6.0f;
    static constexpr float kWaterLevel = -2.0f;
    // The valley's floor between the flat and the lake.
    static constexpr float kValleyFloor = 0.8f;
    // Inside this fraction of the lake's ellipse (its squared radius) the
    // floor is the bowl alone, at least kLakeShelf under the water.
    static constexpr float kLakeInner = 0.75f;
    static constexpr float kLakeShelf = 0.8f;

    // The texture layers, in channel order (channel = index + 1): a higher
    // channel paints over the lower ones.
    enum Layer { kGrass = 0, kDirt = 1, kRock = 2, kLayerCount = 3 };

    explicit StartTerrain(uint32_t seed) : seed(seed) {}

    // Positions below are the world's (x, z), not the centre's offsets.
    // The ground's height at (x, z), inside [kMinY, kMaxY].
    float Height(float x, float z) const;
    // The squared elliptic radius of (x, z) in the lake: below 1 inside.
    static float LakeRadius2(float x, float z);
    // The opacities of the dirt and rock layers painted over the grass at a
    // point of the given height and slope (rise over run), each in [0, 1].
    struct Paint {
        float dirt;
        float rock;
    };
    Paint LayerPaint(float x, float z, float height, float slope) const;

    uint32_t seed;
};

}  // namespace Morvane::zonegen
