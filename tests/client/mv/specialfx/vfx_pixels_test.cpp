// The procedural effects drawn by the world scene on the software device in
// a 64 x 64 view looking straight down, through the effect files the build
// compiles: a quad of four colours, a blob shadow multiplied into a white
// ground, a beam's ribbon, and an afterimage of a body in the engine's lit
// material added to the ground behind it. Every pixel is worked out by hand from the
// view's projection and the rules the effects' headers state.
#include "../graphics/scene_device_fixture.h"

#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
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
        std::string lit = resolver->files["LumDiffMap.fx"];
        ASSERT_TRUE(Rename(lit, "Opaque", "VfxPixels"));
        ASSERT_EQ(Compile("VfxPixelsDiffMap.fx", lit), "");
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

// A square of the engine's lit material from -8.5 to 7.5 in x and z at
// height 1, over a ground of colour B whose top is at 0: its afterimage
// covers the centres -8 to 7 each way. Its diffuse colour is black, so no
// light reaches it and, the texture white, the pixel shader gives its
// emissive colour C = (96, 64, 32) / 255 (stored at the modulate scale and
// taken back); its alpha is the diffuse alpha 1 times "Additive". The
// additive phase adds C x alpha to the ground: B + C as the afterimage is
// made (f = 0), B + C / 4 three quarters through its life of 1 s, B once it
// has gone. A box whose top is at 3 over the centres x 4 to 7 (z -14 to 14)
// hides it there, as the depth test finds. The body itself, moved 20 to the
// right after the spawn, stays solid C there (centres x 12 to 27).
TEST_F(VfxPixelsTest, AnAfterimageAddsItsFadingColourToWhatLiesBehindIt)
{
    constexpr uint32_t kGround = 0x305070u, kCover = 0xC0C0C0u;
    Box(matVector3(0, -1, 0), matVector3(80, 2, 80), kGround);
    Box(matVector3(5.5f, 2, 0), matVector3(4, 2, 29), kCover);
    BuildTree();
    if (HasFatalFailure())
        return;
    auto* piece = new gfxGeometryPiece;
    ASSERT_EQ(piece->GetEffect().Load(assId("VfxPixelsDiffMap.fx")), 0);
    piece->GetEffect().MakeUnique();
    const float black[4] = {0, 0, 0, 1}, emissive[4] = {96 / 255.0f, 64 / 255.0f, 32 / 255.0f, 1};
    ASSERT_EQ(piece->GetEffect().SetVector("MatDiffuse", black), 0);
    ASSERT_EQ(piece->GetEffect().SetVector("MatEmissive", emissive), 0);
    piece->GetEffect().LoadTexture("DiffuseTexture", assId("white.dds"));
    struct V {
        float p[3], n[3], t[2];
    };
    const V vertices[4] = {{{-8.5f, 1, -8.5f}, {0, 1, 0}, {0, 1}},
                           {{7.5f, 1, -8.5f}, {0, 1, 0}, {1, 1}},
                           {{-8.5f, 1, 7.5f}, {0, 1, 0}, {0, 0}},
                           {{7.5f, 1, 7.5f}, {0, 1, 0}, {1, 0}}};
    // Clockwise as the camera above sees them.
    const uint16_t indices[6] = {2, 3, 1, 2, 1, 0};
    gfxVertexBuffer stream;
    ASSERT_EQ(stream.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 4, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(stream.SetData(vertices, 4, sizeof(V)), 0);
    gfxIndexBuffer index;
    ASSERT_EQ(index.Create(6, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(index.SetData(indices, 6), 0);
    ASSERT_EQ(piece->SetGeometry(stream.Get(), index.Get(), 2, gfxFaceTriList, 0), 0);
    phyBoundingBox bounds;
    bounds.SetMinMax(matVector3(-8.5f, 1, -8.5f), matVector3(7.5f, 1, 7.5f));
    piece->SetBounds(bounds);
    auto* body = new gfxBody;
    body->AddPiece(piece);
    auto* runner = new SceneBody;
    runner->Acquire();
    runner->SetGfxBody(body);
    scene->AddBody(runner);

    const auto over = [&](int weight) {
        return [=](int px, int py) -> uint32_t {
            const int x = px - 32, z = 32 - py;
            if (x >= 4 && x <= 7 && z >= -14 && z <= 14)
                return kCover;
            if (x >= 12 && x <= 27 && z >= -8 && z <= 7)
                return 0x604020u;
            if (x < -8 || x > 7 || z < -8 || z > 7)
                return kGround;
            return kGround + ((96u << 16 | 64u << 8 | 32u) / 4u) * uint32_t(weight);
        };
    };
    vfx->MotionBlur(body, 0.0f, 10.0f, 1.0f, 1.0f);
    vfx->Update(1.0f);
    ASSERT_EQ(vfx->GetMotionBlurManager().GetAfterimages().size(), 1u);
    body->SetPosition(matVector3(20, 0, 0));
    EXPECT_EQ(Wrong(Frame(), over(4), 1), 0) << "made: the whole colour added";
    vfx->StopMotionBlur(body);
    vfx->Update(1.75f);
    EXPECT_EQ(Wrong(Frame(), over(1), 1), 0) << "three quarters faded";
    vfx->Update(2.5f);
    EXPECT_EQ(Wrong(Frame(), over(0), 1), 0) << "gone";
    for (size_t i = 0; i < engineReports.messages.size(); ++i)
        EXPECT_LT(engineReports.levels[i], corLevelWarning) << engineReports.messages[i];
}

}  // namespace
