// The lake's water drawn as the client draws it: the generator's surface
// and look on the water effect, built from the tree's effect sources, in a
// world scene on the engine's own device, over a lake bed and under a
// shore, seen from 60 m above, one metre a pixel. Where the water lies over
// the bed the pixels are the water's, worked out from the look's numbers:
// with refraction, the bed veiled by the deep colour in the copy of the
// frame, tinted, and a twenty-fifth of the sky by the Fresnel term seen
// from above; without it, the same colours blended over the bed. The shore,
// above the water, hides it; beyond the rim the bed shows bare.
#include "tools/zonegen/startwater.h"

#include "../../client/mv/graphics/scene_device_fixture.h"

#include "lumarc/graphics/Effects/effGlobalEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace zg = Morvane::zonegen;
using T = zg::StartTerrain;
using W = zg::StartWater;

constexpr int kWidth = 128, kHeight = 112;
constexpr uint32_t kBed = 0x806040u, kShore = 0x40A030u;
// The bed 3 m under the water, the shore's top 1 m over it, east of x = 30.
constexpr float kBedTop = -3.0f, kShoreTop = 1.0f, kShoreWest = 30.0f;

struct Rgb {
    double r, g, b;
};

Rgb Unpack(uint32_t c)
{
    return {double(c >> 16 & 255) / 255.0, double(c >> 8 & 255) / 255.0, double(c & 255) / 255.0};
}

Rgb Mix(const Rgb& a, const Rgb& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A channel of an 8-bit target.
double Stored(double v)
{
    return std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0;
}

uint32_t Pack(const Rgb& c)
{
    return uint32_t(Stored(c.r) * 255.0) << 16 | uint32_t(Stored(c.g) * 255.0) << 8 | uint32_t(Stored(c.b) * 255.0);
}

bool Near(uint32_t pixel, uint32_t want, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int(pixel >> shift & 255) - int(want >> shift & 255)) > tolerance)
            return false;
    return true;
}

// The Fresnel term seen from straight above: the facing reflectivity, the
// edge-on share being (1 - cos of the ripples' tilt, under 0.01)^5.
constexpr double kFresnelAbove = double(W::kFacingReflectivity);

Rgb Sky()
{
    float sky[4];
    W::SkyColour(sky);
    return {sky[0], sky[1], sky[2]};
}

Rgb Deep()
{
    return {W::kDeepColour[0], W::kDeepColour[1], W::kDeepColour[2]};
}

// The water over the bed with refraction: the veil's blend into the 8-bit
// copy, the copy tinted, the sky's share over it.
uint32_t RefractedWater()
{
    const double veil = W::kDeepColour[3];
    const Rgb bed = Unpack(kBed), deep = Deep();
    const Rgb copy = {Stored(bed.r + (deep.r - bed.r) * veil), Stored(bed.g + (deep.g - bed.g) * veil),
                      Stored(bed.b + (deep.b - bed.b) * veil)};
    const Rgb under = {copy.r * W::kTint[0], copy.g * W::kTint[1], copy.b * W::kTint[2]};
    return Pack(Mix(under, Sky(), kFresnelAbove));
}

// Without refraction: the deep colour and the sky's share, blended over the
// bed at 0.8 + 0.2 of the term.
uint32_t PlainWater()
{
    const double alpha = 0.8 + 0.2 * kFresnelAbove;
    return Pack(Mix(Unpack(kBed), Mix(Deep(), Sky(), kFresnelAbove), alpha));
}

// The elliptic radius of a point of the body's frame in the lake, turned
// back off the valley's axis.
double LakeRadius(double x, double z)
{
    const double along = x * T::kValleyAxisX + z * T::kValleyAxisZ;
    const double across = -x * T::kValleyAxisZ + z * T::kValleyAxisX;
    return std::sqrt(along * along / (T::kLakeHalfLength * T::kLakeHalfLength) +
                     across * across / (T::kLakeHalfWidth * T::kLakeHalfWidth));
}

class WaterFrameTest : public scenetest::SceneDeviceFixture {
protected:
    WaterFrameTest() : SceneDeviceFixture(kWidth, kHeight, "MVMaterialNoMapStatic.fx") {}
    void PrepareEffects() override { ASSERT_EQ(efftest::BuildEngineEffects(*resolver), ""); }

    // The water body at the origin: the generator's surface and look.
    void AddWater()
    {
        auto* piece = new gfxGeometryPiece;
        ASSERT_GE(piece->GetEffect().Load(assId(W::kEffect)), 0);
        ASSERT_TRUE(zg::SetWaterLook(piece->GetEffect()));
        ASSERT_EQ(piece->SetFromShapeBuilder(zg::WaterSurface()), 0);
        auto* engine = new gfxBody;
        engine->AddPiece(piece);
        auto* body = new Morvane::SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        body->BitFlagSet(0);
        body->BitFlagSet(Morvane::SceneBody::eBitNoPartition);
        scene->AddBody(body);
    }
    void BuildLake()
    {
        Box(matVector3(0, kBedTop - 0.5f, 0), matVector3(200, 1, 200), kBed, false);
        const float east = 0.5f * float(kWidth);
        Box(matVector3(0.5f * (kShoreWest + east + 10.0f), kShoreTop - 0.5f, 0),
            matVector3(east + 10.0f - kShoreWest, 1, 200), kShore, false);
        AddWater();
        // The scene's tree, empty: the bodies are level geometry beside it.
        Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams params;
        params.maxObjects = 4;
        params.minNodeSize = matVector3(2, 2, 2);
        params.maxDepth = 16;
        const matVector3 worldMin(-100, -10, -100), worldMax(100, 100, 100);
        scene->GetBodyContainer()->ConstructBSP(params, nullptr, &worldMin, &worldMax);
        ASSERT_TRUE(scene->GetBodyContainer()->IsBSPConstructed());
    }
    // Pixel (px, py) looks down at x = px - 64, z = 56 - py.
    static double X(int px) { return double(px - kWidth / 2); }
    static double Z(int py) { return double(kHeight / 2 - py); }

    // Counts the pixels off what the layout gives, naming the first few.
    int CountWrong(const std::vector<uint32_t>& p, uint32_t water)
    {
        if (p.size() != size_t(kWidth) * kHeight)
            return -1;
        int wrong = 0, watery = 0;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                const double x = X(px), z = Z(py), r = LakeRadius(x, z);
                // Left out: the ripples bend the look-up by up to 0.01 x 1.3
                // of the frame (1.7 pixels), so near the shore's edge and the
                // rim (its corners at 1.197) the water may show what lies
                // beside.
                if (std::fabs(x - kShoreWest) < 3.0 || (r > 1.1 && r < 1.25))
                    continue;
                const uint32_t want = x > kShoreWest ? kShore : r < 1.1 ? water : kBed;
                const uint32_t got = p[size_t(py) * kWidth + size_t(px)];
                watery += want == water;
                if (!Near(got, want, 2) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << px << ", " << py << " (" << x << ", " << z << ") is " << std::hex
                                  << got << ", not " << want;
            }
        EXPECT_GT(watery, 2000) << "the lake fills much of the frame";
        return wrong;
    }
};

TEST_F(WaterFrameTest, TheLakeShowsTheRefractedBedUnderTheDeepColourNotTheBedItself)
{
    ASSERT_NO_FATAL_FAILURE(BuildLake());
    const uint32_t water = RefractedWater();
    EXPECT_FALSE(Near(water, kBed, 20)) << std::hex << water;
    EXPECT_EQ(CountWrong(Frame(), water), 0);
}

TEST_F(WaterFrameTest, WithoutRefractionTheLakeBlendsTheDeepColourOverTheBed)
{
    quality->BeginChanges();
    quality->SetFeature(Morvane::VisualQuality::DisableRefractions, true);
    quality->EndChanges();
    ASSERT_NO_FATAL_FAILURE(BuildLake());
    const uint32_t water = PlainWater();
    EXPECT_FALSE(Near(water, kBed, 20)) << std::hex << water;
    EXPECT_EQ(CountWrong(Frame(), water), 0);
}

// A stone on the bed under the water, its edges at x -20 and -10, z -5
// and 5: the ripples bend the look-up into the copy by at most 0.01 x 1.3
// of the frame, 1.7 pixels across and 1.5 down, and travel with the time
// the client gives the effects, so between two moments the water's pixels
// change only beside the stone's edges (and the rim's and the shore's),
// and some of them do.
TEST_F(WaterFrameTest, TheRipplesBendWhatLiesUnderTheWaterAndTravel)
{
    ASSERT_NO_FATAL_FAILURE(BuildLake());
    Box(matVector3(-15, kBedTop + 0.25f, 0), matVector3(10, 0.5f, 10), kShore, false);
    effGlobalEffect* global = effGlobalEffect::Get();
    ASSERT_NE(global, nullptr);
    const D3DXHANDLE time = global->GetParameterHandle("gTime");
    ASSERT_NE(time, nullptr);
    ASSERT_EQ(global->SetFloat(time, 0.0f), 0);
    const std::vector<uint32_t> before = Frame();
    ASSERT_EQ(global->SetFloat(time, 1.3f), 0);
    const std::vector<uint32_t> after = Frame();
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const size_t i = size_t(py) * kWidth + size_t(px);
            if (before[i] == after[i])
                continue;
            ++changed;
            const double x = X(px), z = Z(py);
            const bool besideX = (std::fabs(x + 20) < 2.5 || std::fabs(x + 10) < 2.5) && std::fabs(z) < 7.5;
            const bool besideZ = (std::fabs(z + 5) < 2.5 || std::fabs(z - 5) < 2.5) && x > -22.5 && x < -7.5;
            // The rim and the shore's edge show what lies beside them too.
            const double r = LakeRadius(x, z);
            const bool edge = (r > 1.1 && r < 1.25) || std::fabs(x - kShoreWest) < 3.0;
            EXPECT_TRUE(besideX || besideZ || edge) << "pixel " << px << ", " << py << " (" << x << ", " << z << ")";
        }
    EXPECT_GT(changed, 0);
}

}  // namespace
