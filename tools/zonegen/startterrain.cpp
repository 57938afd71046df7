#include "tools/zonegen/startterrain.h"

#include "tools/zonegen/noise.h"

#include <algorithm>
#include <cmath>

namespace Morvane::zonegen {

namespace {

// Seeds of the separate noises, apart from the zone's seed.
constexpr uint32_t kHillNoise = 0x1000;
constexpr uint32_t kRidgeNoise = 0x2000;
constexpr uint32_t kDirtNoise = 0x3000;

// Exactly a at t = 0 and b at t = 1, so the flat and the lake's floor are
// the same whatever the hills around them.
float Lerp(float a, float b, float t)
{
    return t >= 1.0f ? b : a + (b - a) * t;
}

// Along and across the valley's axis, from the centre.
void ValleyCoordinates(float x, float z, float& along, float& across)
{
    x -= StartTerrain::kCentreX;
    z -= StartTerrain::kCentreZ;
    along = x * StartTerrain::kValleyAxisX + z * StartTerrain::kValleyAxisZ;
    across = -x * StartTerrain::kValleyAxisZ + z * StartTerrain::kValleyAxisX;
}

}  // namespace

float StartTerrain::LakeRadius2(float x, float z)
{
    float along, across;
    ValleyCoordinates(x, z, along, across);
    const float a = (along - kLakeDistance) / kLakeHalfLength;
    const float b = across / kLakeHalfWidth;
    return a * a + b * b;
}

float StartTerrain::Height(float x, float z) const
{
    // The noises follow the centre: the hills keep their shape wherever it is.
    const float cx = x - kCentreX, cz = z - kCentreZ;
    const float r = std::sqrt(cx * cx + cz * cz);
    const float n = FractalNoise(seed + kHillNoise, cx / 80.0f, cz / 80.0f, 5);
    const float ridge = FractalNoise(seed + kRidgeNoise, cx / 36.0f, cz / 36.0f, 4);
    const float outward = SmoothStep(kFlatRadius, kHillRadius, r);
    const float hills = 3.0f + 38.0f * outward + 14.0f * (0.5f + 0.5f * n) * SmoothStep(kFlatRadius, kFlatRadius + 80.0f, r) +
                        5.0f * ridge * SmoothStep(80.0f, 200.0f, r);
    // Nothing but the flat within kFlatRadius: the ramp starts there.
    float h = hills * SmoothStep(kFlatRadius, kFlatRadius + 50.0f, r);

    // The valley: its floor a little above the water, widening outwards.
    // Its along-axis ramp starts past the flat, which it never reaches
    // (a point's distance along the axis is at most its radius).
    float along, across;
    ValleyCoordinates(x, z, along, across);
    const float halfWidth = 14.0f + 10.0f * SmoothStep(kFlatRadius, kHillRadius, along);
    const float inValley = (1.0f - SmoothStep(halfWidth * 0.5f, halfWidth * 1.6f, std::fabs(across))) *
                           SmoothStep(kFlatRadius + 4.0f, kFlatRadius + 30.0f, along);
    const float floor = kValleyFloor + 3.0f * SmoothStep(200.0f, 330.0f, along);
    h = Lerp(h, floor, inValley);

    // The lake's bowl, deepest at its centre, blended into the valley
    // between kLakeInner and 1.8 times that.
    const float e = LakeRadius2(x, z);
    const float bowl = kWaterLevel - kLakeShelf - kLakeDepth * std::max(0.0f, 1.0f - e);
    h = Lerp(h, bowl, 1.0f - SmoothStep(kLakeInner, kLakeInner * 1.8f, e));
    return std::clamp(h, kMinY + 0.5f, kMaxY - 0.5f);
}

StartTerrain::Paint StartTerrain::LayerPaint(float x, float z, float height, float slope) const
{
    Paint paint;
    // Rock on slopes from about 25 to 40 degrees, and on the high tops.
    paint.rock = std::max(SmoothStep(0.45f, 0.85f, slope), 0.7f * SmoothStep(46.0f, 56.0f, height));
    // Dirt on the shore and the lake's floor, along the valley floor, and
    // in patches the noise lays over the grass.
    const float shore = (1.0f - SmoothStep(kWaterLevel + 0.5f, kWaterLevel + 2.0f, height)) *
                        (1.0f - SmoothStep(1.2f, 2.0f, LakeRadius2(x, z)));
    float along, across;
    ValleyCoordinates(x, z, along, across);
    const float patches = FractalNoise(seed + kDirtNoise, (x - kCentreX) / 24.0f, (z - kCentreZ) / 24.0f, 4);
    const float path = (1.0f - SmoothStep(2.0f, 6.0f, std::fabs(across))) * SmoothStep(kFlatRadius - 8.0f, kFlatRadius + 8.0f, along);
    paint.dirt = std::max({shore, 0.85f * path * (0.7f + 0.3f * patches), 0.8f * SmoothStep(0.2f, 0.5f, patches)});
    paint.dirt = std::clamp(paint.dirt, 0.0f, 1.0f);
    paint.rock = std::clamp(paint.rock, 0.0f, 1.0f);
    return paint;
}

}  // namespace Morvane::zonegen
