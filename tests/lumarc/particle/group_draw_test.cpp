// Particle groups drawn on the software device through the engine's particle
// effects: the world matrix Render binds, what Submit queues, and pictures
// worked by hand.
//
// The pictures use an identity view and projection, so a world position is
// its clip position: on the 64 x 64 target screen x sits at clip x / 32 - 1
// and screen y at 1 - y / 32, and pixel (x, y) has its centre at screen
// (x, y) (the device's pixel centres are whole). The effects' corner rule
// puts corner c at (-1, +1), (+1, +1), (-1, -1), (+1, -1) times the size,
// turned by the rotation, in the camera's plane (here x and y).
#include "particle_test_support.h"

#include "support/effect_instance_fixture.h"
#include "support/engine_effect_build.h"
#include "support/phase_recorder.h"
#include "support/piece_draw.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleGroupSorted.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

using namespace pfxtest;

namespace {

// Clip position of screen position (x, y) on the 64 x 64 target.
float ClipX(float x)
{
    return x / 32.0f - 1.0f;
}
float ClipY(float y)
{
    return 1.0f - y / 32.0f;
}

int Channel(uint32_t argb, int shift)
{
    return int((argb >> shift) & 0xFF);
}

} // namespace

class GroupDrawTest : public efftest::InstanceFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        InstanceFixture::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        engine = std::make_unique<gfxDevice>(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations = std::make_unique<effVertexDeclFactory>();
        resolver->files["white.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
        Morvane::g_MersenneTwister.Seed(4357);
    }
    void TearDown() override
    {
        declarations.reset();
        engine.reset();
        InstanceFixture::TearDown();
    }
    // Set up with fog off and the identity view and projection.
    void Make(pfxParticleGroup& group, int type, int count, int blend = pfxBlendAdditive)
    {
        ASSERT_EQ(group.Setup(type, count, assId("white.dds"), 5, 2, 1, 3, false, true), 0);
        group.SetBlendType(blend);
        ID3DXEffect* fx = group.GetEffect().GetImpl()->GetDeviceEffect()->GetEffect();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        ASSERT_EQ(fx->SetMatrix("gViewMatrix", &identity), D3D_OK);
        ASSERT_EQ(fx->SetMatrix("gViewProjectionMatrix", &identity), D3D_OK);
    }
    static pfxParticle* Add(pfxParticleGroup& group, float x, float y, float size, const matColor& color)
    {
        pfxParticle* p = group.NewParticle();
        *p = pfxParticle{};
        p->Pos = matVector3(x, y, 0.5f);
        p->Size = size;
        p->Color = color;
        return p;
    }
    std::vector<uint32_t> Draw(pfxParticleGroup& group, D3DCOLOR background = 0xFF000000)
    {
        group.Update(0.0f, true);
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        return mvtest::DrawPiece(group, group.GetEffect(), engine.get(), dev, nullptr, background);
    }
    // The pixels that are not the background.
    static std::set<std::pair<int, int>> Lit(const std::vector<uint32_t>& pixels, uint32_t background = 0xFF000000)
    {
        std::set<std::pair<int, int>> lit;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if ((pixels[size_t(y * 64 + x)] & 0xFFFFFF) != (background & 0xFFFFFF))
                    lit.insert({x, y});
        return lit;
    }
    static std::set<std::pair<int, int>> Square(int x0, int y0, int x1, int y1)
    {
        std::set<std::pair<int, int>> s;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                s.insert({x, y});
        return s;
    }
    static D3DXMATRIX WorldOf(pfxParticleGroup& group)
    {
        D3DXMATRIX m;
        group.GetEffect().GetImpl()->GetDeviceEffect()->GetEffect()->GetMatrix("gWorldMatrix", &m);
        return m;
    }

    mvtest::ReportCapture reports;
    std::unique_ptr<gfxDevice> engine;
    std::unique_ptr<effVertexDeclFactory> declarations;
};

// The identity for World and Hybrid whatever the owner's transform is, the
// owner's matrix for Object, the identity when there is no owner.
TEST_F(GroupDrawTest, RenderBindsTheWorldMatrixOfTheReferenceFrame)
{
    matTransform owner;
    owner.SetPosition(matVector3(1, 2, 3));
    struct Case {
        int frame;
        matTransform* transform;
        float tx, ty, tz;
    } cases[] = {
        {pfxFrameObject, &owner, 1, 2, 3},
        {pfxFrameObject, nullptr, 0, 0, 0},
        {pfxFrameWorld, &owner, 0, 0, 0},
        {pfxFrameHybrid, &owner, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << (c.transform ? " owned" : " alone"));
        pfxParticleGroup group;
        Make(group, pfxPrimitivePoint, 2);
        group.SetReferenceFrame(c.frame);
        group.SetTransform(c.transform);
        Add(group, 0, 0, 0, matColor(1, 1, 1, 1));
        group.Update(0.0f, true);
        effEffectImpl* impl = group.GetEffect().GetImpl();
        gfxDisplayListEntry entry;
        entry.piece = &group;
        entry.effect = impl;
        entry.technique = impl->SelectTechnique(0, 0);
        ASSERT_NE(entry.technique, nullptr);
        ASSERT_EQ(group.Render(&entry), 0);
        const D3DXMATRIX m = WorldOf(group);
        EXPECT_EQ(m._11, 1.0f);
        EXPECT_EQ(m._22, 1.0f);
        EXPECT_EQ(m._33, 1.0f);
        EXPECT_EQ(m._41, c.tx);
        EXPECT_EQ(m._42, c.ty);
        EXPECT_EQ(m._43, c.tz);
    }
}

// Queued only with primitives, whatever the visibility mode; the depth of
// an Object group goes through its owner, a World group's bounds are world
// positions already.
TEST_F(GroupDrawTest, SubmitQueuesGroupsWithPrimitivesOnly)
{
    gfxPhaseManager phases;
    phases.AddMapper(new mvtest::RecordingMapper);
    gfxView view;
    view.GetCamera().SetPosition(matVector3(0, 0, -10));  // view z = world z + 10
    gfxDisplayList list(&view);
    matTransform owner;
    owner.SetPosition(matVector3(0, 0, 5));
    struct Case {
        int frame;
        bool geometry;
        uint32_t visibility;
        bool queued;
        float depth;
    } cases[] = {
        {pfxFrameObject, true, 0, true, 15.5f},  {pfxFrameWorld, true, 0, true, 10.5f},
        {pfxFrameHybrid, true, 0, true, 10.5f},  {pfxFrameObject, true, 1, true, 15.5f},
        {pfxFrameObject, false, 0, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " geometry " << c.geometry << " mode "
                                        << c.visibility);
        list.Reset();
        pfxParticleGroup group;
        Make(group, pfxPrimitivePoint, 2);
        group.GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        group.SetReferenceFrame(c.frame);
        group.SetTransform(&owner);
        group.SetVisibilityMode(c.visibility);
        Add(group, 0, 0, 0, matColor(1, 1, 1, 1));
        group.Update(0.0f, c.geometry);
        EXPECT_EQ(group.Submit(&list), 0);
        ASSERT_EQ(list.GetEntries().size(), c.queued ? 1u : 0u);
        if (c.queued) {
            EXPECT_FLOAT_EQ(list.GetEntries()[0]->zDepth, c.depth);
        }
    }
    list.Clear();
}

// A sprite of size 0.125 (4 pixels) at screen (31.5, 31.5) spans 27.5 to
// 35.5: columns and rows 28..35. Turned an eighth of a turn about screen
// (32, 32) its corners lie 0.125 * sqrt 2 (5.66 pixels) from it: a pixel is
// inside when |dx| + |dy| of its centre is at most 5 (the sums are whole),
// 61 pixels.
TEST_F(GroupDrawTest, SpritesCoverTheirQuads)
{
    {
        pfxParticleGroup group;
        Make(group, pfxPrimitiveSprite, 1);
        Add(group, ClipX(31.5f), ClipY(31.5f), 0.125f, matColor(1, 1, 1, 1));
        const std::vector<uint32_t> pixels = Draw(group);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        EXPECT_EQ(Lit(pixels), Square(28, 28, 35, 35));
        EXPECT_EQ(pixels[32 * 64 + 32] & 0xFFFFFF, 0xFFFFFFu);
    }
    {
        pfxParticleGroup group;
        Make(group, pfxPrimitiveSprite, 1);
        Add(group, 0, 0, 0.125f, matColor(1, 1, 1, 1))->Rotation = 0.125f;
        std::set<std::pair<int, int>> diamond;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (std::abs(x - 32) + std::abs(y - 32) <= 5)
                    diamond.insert({x, y});
        ASSERT_EQ(diamond.size(), 61u);
        EXPECT_EQ(Lit(Draw(group)), diamond);
    }
}

// A point at pixel (40, 20)'s centre lights that pixel alone; a line from
// pixel (10, 50)'s centre moving along +x runs 0.1 (3.2 pixels) along row 50
// (its first pixel lit or not by the device's line rule).
TEST_F(GroupDrawTest, PointsAndLines)
{
    {
        pfxParticleGroup group;
        Make(group, pfxPrimitivePoint, 1);
        Add(group, ClipX(40), ClipY(20), 0, matColor(1, 1, 1, 1));
        EXPECT_EQ(Lit(Draw(group)), Square(40, 20, 40, 20));
    }
    {
        pfxParticleGroup group;
        Make(group, pfxPrimitiveLine, 1);
        Add(group, ClipX(10), ClipY(50), 0, matColor(1, 1, 1, 1))->Vel = matVector3(2, 0, 0);
        const std::set<std::pair<int, int>> lit = Lit(Draw(group));
        const std::set<std::pair<int, int>> run = Square(10, 50, 13, 50);
        for (const auto& pixel : lit)
            EXPECT_TRUE(run.count(pixel)) << pixel.first << ", " << pixel.second;
        for (int x = 11; x <= 12; ++x)
            EXPECT_TRUE(lit.count({x, 50})) << x;
    }
}

// Colour (0.5, 0.25, 1, 1) packs to 128, 64, 255 (0.502, 0.251, 1) over
// grey 128 (0.502): Additive adds (1.004, 0.753, 1.502), Multiply keeps
// grey times one minus the colour (0.251, 0.376, 0), Diffuse with alpha 1
// is the colour, Subtractive takes the colour from grey (0, 0.251, 0).
TEST_F(GroupDrawTest, BlendModesOverGrey)
{
    struct Case {
        int blend;
        int r, g, b;
    } cases[] = {
        {pfxBlendAdditive, 255, 192, 255},
        {pfxBlendMultiply, 64, 96, 0},
        {pfxBlendDiffuse, 128, 64, 255},
        {pfxBlendSubtractive, 0, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        pfxParticleGroup group;
        Make(group, pfxPrimitiveSprite, 1, c.blend);
        Add(group, 0, 0, 0.125f, matColor(0.5f, 0.25f, 1.0f, 1.0f));
        const std::vector<uint32_t> pixels = Draw(group, 0xFF808080);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        const uint32_t centre = pixels[32 * 64 + 32];
        EXPECT_NEAR(Channel(centre, 16), c.r, 1);
        EXPECT_NEAR(Channel(centre, 8), c.g, 1);
        EXPECT_NEAR(Channel(centre, 0), c.b, 1);
        EXPECT_EQ(pixels[10 * 64 + 10] & 0xFFFFFF, 0x808080u);
    }
}

// Red (alpha 0.5, packed 128) born before blue over black. Drawn blue
// first (Oldest in Front): blue 0.502, then red over it: red 0.502, blue
// 0.502 * 0.498 = 0.25; drawn red first, the other way round.
TEST_F(GroupDrawTest, SortOrderDecidesWhichDiffuseParticleIsInFront)
{
    struct Case {
        int order;
        int r, b;
    } cases[] = {{pfxOldestInFront, 128, 64}, {pfxYoungestInFront, 64, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        pfxParticleGroupSorted group;
        Make(group, pfxPrimitiveSprite, 2, pfxBlendDiffuse);
        group.SetSortOrder(c.order);
        Add(group, 0, 0, 0.125f, matColor(1, 0, 0, 0.5f));
        Add(group, 0, 0, 0.125f, matColor(0, 0, 1, 0.5f));
        const std::vector<uint32_t> pixels = Draw(group);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        const uint32_t centre = pixels[32 * 64 + 32];
        EXPECT_NEAR(Channel(centre, 16), c.r, 1);
        EXPECT_EQ(Channel(centre, 8), 0);
        EXPECT_NEAR(Channel(centre, 0), c.b, 1);
    }
}

// 20,000 sprites on a grid, all of size 0 but four of 2 pixels (0.0625):
// 3615, the last two of the first batch of 16,384 and the first of the
// next, and the last, 19,999. With 16-bit indices over the whole buffer,
// quad 19,999 would reuse quad 3615's vertices (4 x 19,999 wraps to
// 4 x 3615) and quad 16,384 quad 0's.
TEST_F(GroupDrawTest, SpritesBeyondSixteenBitIndicesDrawWhereTheyAre)
{
    constexpr int kCount = 20000;
    pfxParticleGroup group;
    Make(group, pfxPrimitiveSprite, kCount);
    struct Marked {
        int index;
        int x, y;  // the sprite spans screen x - 2.5 .. x + 1.5, y likewise
    } marked[] = {{3615, 6, 6}, {16383, 20, 6}, {16384, 36, 6}, {19999, 52, 52}};
    for (int i = 0; i < kCount; ++i)
        Add(group, -0.9f + 0.009f * float(i % 200), -0.9f + 0.018f * float(i / 200), 0.0f, matColor(1, 1, 1, 1));
    std::set<std::pair<int, int>> expected;
    for (const Marked& m : marked) {
        pfxParticle* p = group.GetParticle(m.index);
        p->Pos = matVector3(ClipX(float(m.x) - 0.5f), ClipY(float(m.y) - 0.5f), 0.5f);
        p->Size = 0.0625f;
        const std::set<std::pair<int, int>> quad = Square(m.x - 2, m.y - 2, m.x + 1, m.y + 1);
        expected.insert(quad.begin(), quad.end());
    }
    const std::vector<uint32_t> pixels = Draw(group);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_EQ(group.GetNumFaces(), 2 * kCount);
    EXPECT_EQ(Lit(pixels), expected);
}

// The device reads each field where the builders write it: the element
// types of the buffer each sprite kind draws from, by offset, are the
// layout's (position, [second position,] size, colour, [normal,] corner,
// rotation, stretch[, tangent]).
TEST_F(GroupDrawTest, SpriteBuffersPlaceEachFieldWhereTheBuildersWriteIt)
{
    constexpr int F1 = D3DDECLTYPE_FLOAT1, F3 = D3DDECLTYPE_FLOAT3, C = D3DDECLTYPE_D3DCOLOR;
    struct Case {
        int type;
        std::vector<std::pair<int, int>> fields;  // offset, type
    } cases[] = {
        {pfxPrimitiveSprite, {{0, F3}, {12, F1}, {16, C}, {20, F1}, {24, F1}, {28, F1}}},
        {pfxPrimitiveAlignedSprite, {{0, F3}, {12, F3}, {24, F1}, {28, C}, {32, F1}, {36, F1}, {40, F1}}},
        {pfxPrimitiveOrientedSprite, {{0, F3}, {12, F1}, {16, C}, {20, F3}, {32, F1}, {36, F1}, {40, F1}, {44, F3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pfxParticleGroup group;
        Make(group, c.type, 1);
        const effVertexDecl& declaration = group.GetStream(0)->GetDeclaration();
        std::vector<std::pair<int, int>> fields;
        for (int i = 0; i < declaration.GetElementCount(); ++i)
            fields.push_back({declaration.GetElements()[i].Offset, declaration.GetElements()[i].Type});
        EXPECT_EQ(fields, c.fields);
    }
}
