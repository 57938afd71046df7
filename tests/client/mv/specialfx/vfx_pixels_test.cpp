// The procedural effects drawn by the world scene on the software device in
// a 64 x 64 view looking straight down, through the effect files the build
// compiles: a quad of four colours, a blob shadow multiplied into a white
// ground, and a beam's ribbon. Every pixel is worked out by hand from the
// view's projection and the rules the effects' headers state.
#include "../graphics/scene_device_fixture.h"

#include "client/mv/specialfx/vfxmanager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "support/effects_fixture.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::SceneBody;
using Morvane::VfxManager;
using Morvane::VfxPoint;
using Morvane::VfxSegment;

constexpr int kSize = 64;
constexpr uint32_t kRed = 0xFF0000u, kGreen = 0x00FF00u, kBlue = 0x0000FFu, kWhite = 0xFFFFFFu;
constexpr uint32_t kCaster = 0x3060C0u;

bool Replace(std::string& text, const std::string& from, const std::string& to)
{
    bool any = false;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        any = true;
    }
    return any;
}

class VfxPixelsTest : public scenetest::SceneDeviceFixture {
protected:
    VfxPixelsTest() : SceneDeviceFixture(kSize, kSize, "VfxPixelsMaterial.fx") {}
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }

    void PrepareEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        // The phases under names of their own: a phase whose file once
        // failed to load in this process is never tried again.
        std::string opaque = resolver->files["PhaseOpaque.fx"], material = resolver->files["MVMaterialNoMapStatic.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "VfxPixels"));
        ASSERT_EQ(Compile("PhaseVfxPixels.fx", opaque), "");
        ASSERT_EQ(Compile("VfxPixelsMaterial.fx", material), "");
        ASSERT_EQ(Compile("PhaseVfxPixelsBlended.fx", resolver->files["PhaseTranslucent.fx"]), "");
        for (const char* name : {"MVDiffMapNoLight.fx", "MVSurfaceTrace.fx", "MVBeam.fx"}) {
            std::string text = resolver->files[name];
            ASSERT_TRUE(Rename(text, "Translucent", "VfxPixelsBlended")) << name;
            // The quads' texels read exactly, so the quadrants are the texels.
            if (std::string(name) == "MVDiffMapNoLight.fx")
                ASSERT_TRUE(Replace(text, "Filter = LINEAR", "Filter = POINT"));
            ASSERT_EQ(Compile(name, text), "");
        }
    }
    void SetUp() override
    {
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        resolver->files["white.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
        resolver->files["vfx_shadow_blob.dds"] = efftest::SolidDds(2, 2, 0xFF808080u);
        // Texels in rows: red, green over blue, white.
        std::string quadrants = d3dx9test::DdsFile(2, 2, 0, 1, d3dx9test::kDdsArgb);
        for (uint32_t texel : {0xFF000000u | kRed, 0xFF000000u | kGreen, 0xFF000000u | kBlue, 0xFF000000u | kWhite})
            d3dx9test::Put32(quadrants, texel);
        resolver->files["quadrants.dds"] = quadrants;
        vfx = std::make_unique<VfxManager>(scene.get());
        scene->AddListener(vfx.get());
    }
    void TearDown() override
    {
        // As the client's shutdown: the world ends every body, then the manager goes.
        if (scene && vfx) {
            scene->DestroyAllBodies();
            scene->RemoveListener(vfx.get());
        }
        vfx.reset();
        SceneDeviceFixture::TearDown();
    }
    void BuildTree()
    {
        const matVector3 worldMin(-50, -50, -50), worldMax(50, 50, 50);
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr,
                                                &worldMin, &worldMax);
        ASSERT_TRUE(scene->GetBodyContainer()->IsBSPConstructed());
    }
    // A body of one bone at p in the world, outside the tree.
    SceneBody* Marker(const matVector3& p)
    {
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        engine->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        body->BitFlagSet(SceneBody::eBitNoPartition);
        scene->AddBody(body);
        return body;
    }
    static VfxPoint On(SceneBody* body)
    {
        VfxPoint p;
        p.SetBody(body->GetGfxBody(), 0);
        return p;
    }
    // The pixels that differ from `want` by more than `tolerance` in a
    // channel, the first few reported.
    static int Wrong(const std::vector<uint32_t>& pixels, const std::function<uint32_t(int, int)>& want,
                     int tolerance = 0)
    {
        if (pixels.size() != size_t(kSize * kSize))
            return -1;
        int wrong = 0;
        for (int py = 0; py < kSize; ++py)
            for (int px = 0; px < kSize; ++px) {
                const uint32_t got = pixels[size_t(py * kSize + px)], w = want(px, py);
                bool off = false;
                for (int c = 0; c < 3; ++c)
                    off = off || std::abs(int(got >> (8 * c) & 255) - int(w >> (8 * c) & 255)) > tolerance;
                if (off && wrong++ < 6)
                    ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got << ", not " << w;
            }
        return wrong;
    }

    mvtest::ReportCapture engineReports;
    std::unique_ptr<VfxManager> vfx;
};

// Pixel centres lie at whole coordinates: x = px - 32, z = 32 - py. The
// quad's corners: 0 at (-8.5, 8.5) top left, 1 at (7.5, 8.5), 2 at
// (-8.5, -7.5), 3 at (7.5, -7.5), so it covers the centres x -8 to 7 and z
// -7 to 8 (pixels 24 to 39 each way); u = (x + 8.5) / 16 and v =
// (8.5 - z) / 16 meet 0.5 between centres (x -0.5, z 0.5), so the texel
// is red left of px 32 and above py 32, green right of it, blue below on
// the left, white below on the right. Corners 1 and 3 ride bodies; moved 8
// to the right, the quad reaches x 15.5 and u = 0.5 falls at x 3.5.
TEST_F(VfxPixelsTest, AQuadShowsItsTextureQuadrantsAndFollowsItsCorners)
{
    SceneBody* right[2] = {Marker(matVector3(7.5f, 0, 8.5f)), Marker(matVector3(7.5f, 0, -7.5f))};
    BuildTree();
    if (HasFatalFailure())
        return;
    vfx->AddQuad(VfxPoint(matVector3(-8.5f, 0, 8.5f)), On(right[0]), VfxPoint(matVector3(-8.5f, 0, -7.5f)),
                 On(right[1]), assId("quadrants.dds"), 0.0f);
    const auto quadrants = [](int rightEdge, int split) {
        return [=](int px, int py) -> uint32_t {
            const int x = px - 32, z = 32 - py;
            if (x < -8 || x > rightEdge || z < -7 || z > 8)
                return 0u;
            const bool left = x < split, top = z >= 1;
            return top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
        };
    };
    vfx->Update(0.02f);
    EXPECT_EQ(Wrong(Frame(), quadrants(7, 0)), 0) << "the quad where its corners stand";
    for (SceneBody* b : right)
        b->GetGfxBody()->SetPosition(b->GetGfxBody()->GetTransform().GetPosition() + matVector3(8, 0, 0));
    vfx->Update(0.04f);
    EXPECT_EQ(Wrong(Frame(), quadrants(15, 4)), 0) << "stretched to the moved corners";
    for (size_t i = 0; i < engineReports.messages.size(); ++i)
        EXPECT_LT(engineReports.levels[i], corLevelWarning) << engineReports.messages[i];
}

// A white ground with its top at y 0; a caster box of half-extent 2 about
// (0.5, 0, 0.5), whose bounding radius is 2 sqrt(3): its blob is a square
// of half-side 3.464 0.03 above the ground, covering the centres x and z
// -2 to 3, and the grey blob texture (128) halves the white to 128 there.
// The box's top covers x and z -1 to 2 in its own colour. Not drawn in the
// latest frame, the caster casts nothing.
TEST_F(VfxPixelsTest, ABlobShadowDarkensTheGroundUnderADrawnCaster)
{
    Box(matVector3(0, -1, 0), matVector3(80, 2, 80), kWhite);
    SceneBody* caster = Box(matVector3(0.5f, 0, 0.5f), matVector3(4, 4, 4), kCaster);
    BuildTree();
    if (HasFatalFailure())
        return;
    vfx->AddBlobShadow(caster);
    const auto shaded = [](bool withBlob) {
        return [=](int px, int py) -> uint32_t {
            const int x = px - 32, z = 32 - py;
            if (x >= -1 && x <= 2 && z >= -1 && z <= 2)
                return kCaster;
            if (withBlob && x >= -2 && x <= 3 && z >= -2 && z <= 3)
                return 0x808080u;
            return kWhite;
        };
    };
    Frame();
    vfx->Update(0.02f);
    EXPECT_EQ(Wrong(Frame(), shaded(true)), 0) << "the blob under the drawn caster";
    caster->SetVisibilityStamp(-1);
    vfx->Update(0.04f);
    EXPECT_EQ(Wrong(Frame(), shaded(false)), 0) << "no blob under a caster not drawn";
}

// Five pixels a unit: centres at x = (px - 32) / 5, z = (32 - py) / 5. A
// beam of width 0.5 from (-4.1, 0, 0) to (4.1, 0, 0), noise off: the
// ribbon reaches 0.25 either side of the line, so it covers the rows z 0
// and +-0.2 (py 31 to 33) and not +-0.4, between x -4 and 4 (px 12 to 52).
// Its far end has no connection point, so its alpha falls from 1 to 0 along
// the line: white added at (4.1 - x) / 8.2 of full.
TEST_F(VfxPixelsTest, ABeamCoversItsWidthAndFadesTowardItsFreeEnd)
{
    view->SetOrthoExtents(-6.4f, 6.4f, -6.4f, 6.4f);
    BuildTree();
    if (HasFatalFailure())
        return;
    VfxSegment::Ptr line(new VfxSegment(VfxPoint::Ptr(new VfxPoint(matVector3(-4.1f, 0, 0))),
                                        VfxPoint::Ptr(new VfxPoint(matVector3(4.1f, 0, 0)))));
    const int64_t id = vfx->AddBeam({line}, assId("white.dds"), 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0);
    vfx->GetBeamManager().FindBeam(id)->seed = 0.0f;
    vfx->Update(0.02f);
    const std::vector<uint32_t> pixels = Frame();
    EXPECT_EQ(Wrong(pixels,
                    [](int px, int py) -> uint32_t {
                        if (py < 31 || py > 33 || px < 12 || px > 52)
                            return 0u;
                        const float x = float(px - 32) / 5.0f;
                        const int v = int(std::lround(255.0f * (4.1f - x) / 8.2f));
                        return uint32_t(v) * 0x010101u;
                    },
                    3),
              0);
}

}  // namespace
