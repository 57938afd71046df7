// The skinned piece: processor skinning's blend rules, the choice between
// hardware and processor skinning, 'GSKN', palette binding, bounds in the
// piece's own space, pick reuse, and one skinned quad drawn both ways.
#include "support/effect_instance_fixture.h"
#include "support/piece_draw.h"
#include "support/report_capture.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

utlStringId Name(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

// The blended quad's effect: a rigid technique for processor skinning and a
// skinning technique that blends two palette entries on the device.
const char* const kSkinEffect = R"(
float4x4 gWorld : World;
float4x4 gPalette[4] : WorldArray;
struct VOut { float4 p : POSITION; float4 c : COLOR0; };
VOut VSRigid(float3 p : POSITION, float4 c : COLOR0)
{
    VOut o;
    o.p = mul(float4(p, 1), gWorld);
    o.c = c;
    return o;
}
VOut VSSkin(float3 p : POSITION, float w : BLENDWEIGHT, float4 i : BLENDINDICES, float4 c : COLOR0)
{
    int4 b = D3DCOLORtoUBYTE4(i);
    float4 q = mul(float4(p, 1), gPalette[b.x]) * w + mul(float4(p, 1), gPalette[b.y]) * (1 - w);
    VOut o;
    o.p = float4(q.xyz, 1);
    o.c = c;
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique Rigid < string VertexDecl = "position0 float3 diffuse d3dcolor"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSRigid(); PixelShader = compile ps_2_0 PS(); } }
technique Skin < int TransformMode = TM_SKINNING;
                 string VertexDecl = "position0 float3 blendweight float1 blendindices d3dcolor diffuse d3dcolor"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSSkin(); PixelShader = compile ps_2_0 PS(); } }
)";

const char* const kRigidOnlyEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return 1; }
technique Rigid < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A vertex layout from (usage, type) pairs; offsets in the canonical order.
effVertexDecl Layout(std::initializer_list<std::pair<BYTE, BYTE>> elements)
{
    std::vector<D3DVERTEXELEMENT9> list;
    for (auto& e : elements)
        list.push_back({0, 0, e.second, D3DDECLMETHOD_DEFAULT, e.first, 0});
    list.push_back(D3DDECL_END());
    effVertexDecl d;
    d.SetElements(int(list.size()), list.data());
    d.ComputeOffsets();
    return d;
}

// One vertex written by element; absent elements are skipped.
struct VertexWriter {
    const effVertexDecl& layout;
    std::vector<uint8_t> bytes;
    void Put(size_t vertex, int usage, const void* value, size_t size)
    {
        const D3DVERTEXELEMENT9* e = layout.FindElement(0, usage);
        ASSERT_NE(e, nullptr) << usage;
        const size_t stride = layout.GetVertexSize();
        if (bytes.size() < (vertex + 1) * stride)
            bytes.resize((vertex + 1) * stride);
        std::memcpy(&bytes[vertex * stride + e->Offset], value, size);
    }
};

class SkinTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("skin.fx", kSkinEffect);
        AddEffect("rigid.fx", kRigidOnlyEffect);
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations = std::make_unique<effVertexDeclFactory>();
        effDeviceServices::Get().settings.MatrixArraySize = 4;
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = false;
    }
    void TearDown() override
    {
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = false;
        declarations.reset();
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }
    gfxDevice* gfx = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
};

// ---- processor skinning ----

// p = (1, 1, 1), normal (1, 0, 0). Palette: M0 moves by (10, 0, 0); M1
// turns a quarter about z, (x, y, z) -> (-y, x, z), then moves by
// (0, 20, 0); M2 moves by (0, 0, 40); M3 by (100, 100, 100). So
// M0 p = (11, 1, 1), M1 p = (-1, 21, 1), M2 p = (1, 1, 41), M3 p = (101, 101, 101),
// and the normal goes to (1, 0, 0) under every bone but M1, which gives (0, 1, 0).
TEST_F(SkinTest, SkinVerticesBlendTable)
{
    matMatrix4x4 m[4];
    for (auto& x : m)
        x = matMatrix4x4::Identity;
    m[0].m[3][0] = 10;
    m[1].m[0][0] = 0, m[1].m[0][1] = 1, m[1].m[1][0] = -1, m[1].m[1][1] = 0, m[1].m[3][1] = 20;
    m[2].m[3][2] = 40;
    m[3].m[3][0] = m[3].m[3][1] = m[3].m[3][2] = 100;
    const matMatrix4x4* table[4] = {&m[0], &m[1], &m[2], &m[3]};

    struct Case {
        const char* name;
        int weightType; // D3DDECLTYPE_FLOAT1..3, or -1 for no weight element
        float w[3];
        uint8_t b[4];
        float p[3];
        float n[3];
    } cases[] = {
        {"first weight 1 uses its bone alone", D3DDECLTYPE_FLOAT1, {1.0f}, {1, 0, 0, 0}, {-1, 21, 1}, {0, 1, 0}},
        {"0.5 and 0.5 blend half and half", D3DDECLTYPE_FLOAT1, {0.5f}, {0, 1, 0, 0}, {5, 11, 1},
         {0.70710678f, 0.70710678f, 0}},
        // 0.5 + 0.25 + 0.24995 leave 0.00005, below the 0.0001 at which blending stops.
        {"weights summing to 0.99995 skip the fourth", D3DDECLTYPE_FLOAT3, {0.5f, 0.25f, 0.24995f}, {0, 1, 2, 3},
         {5.49995f, 5.99995f, 10.99795f}, {0.94867697f, 0.31624674f, 0}},
        // 0.5 + 0.25 + 0.2 leave 0.05 for M3: (10.5, 11, 14).
        {"the fourth takes what is left", D3DDECLTYPE_FLOAT3, {0.5f, 0.25f, 0.2f}, {0, 1, 2, 3}, {10.5f, 11, 14},
         {0.94868330f, 0.31622777f, 0}},
        {"an index past the palette uses entry 0", D3DDECLTYPE_FLOAT1, {1.0f}, {9, 0, 0, 0}, {11, 1, 1}, {1, 0, 0}},
        {"no weights: the first bone alone", -1, {0.2f}, {2, 1, 0, 0}, {1, 1, 41}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Normal and texture coordinates first in the stored vertex: the
        // offsets come from the layout, not from a fixed order.
        const bool weighted = c.weightType >= 0;
        effVertexDecl in = weighted ? Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                                   {D3DDECLUSAGE_BLENDWEIGHT, BYTE(c.weightType)},
                                                   {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_UBYTE4},
                                                   {D3DDECLUSAGE_NORMAL, D3DDECLTYPE_FLOAT3},
                                                   {D3DDECLUSAGE_TEXCOORD, D3DDECLTYPE_FLOAT2}})
                                        : Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                                  {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_UBYTE4},
                                                  {D3DDECLUSAGE_NORMAL, D3DDECLTYPE_FLOAT3},
                                                  {D3DDECLUSAGE_TEXCOORD, D3DDECLTYPE_FLOAT2}});
        VertexWriter v{in, {}};
        const float p[3] = {1, 1, 1}, n[3] = {1, 0, 0}, uv[2] = {0.25f, 0.75f};
        v.Put(0, D3DDECLUSAGE_POSITION, p, 12);
        if (weighted)
            v.Put(0, D3DDECLUSAGE_BLENDWEIGHT, c.w, effVertexDecl::GetTypeSize(c.weightType));
        v.Put(0, D3DDECLUSAGE_BLENDINDICES, c.b, 4);
        v.Put(0, D3DDECLUSAGE_NORMAL, n, 12);
        v.Put(0, D3DDECLUSAGE_TEXCOORD, uv, 8);
        gfxVertexBuffer source, out;
        ASSERT_EQ(source.Create(in, 1, gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(source.SetData(v.bytes.data(), 1, 0), 0);
        effVertexDecl rigid = in;
        rigid.RemoveSkinElements();
        ASSERT_EQ(out.Create(rigid, 1, gfxBufferSystemMemory, nullptr), 0);
        ASSERT_TRUE(gfxGeometryPieceSkinned::SkinVertices(source.Get(), table, 4, out.Get()));
        const uint8_t* o = out->Lock(0, 1, D3DLOCK_READONLY);
        ASSERT_NE(o, nullptr);
        float rp[3], rn[3], ruv[2];
        std::memcpy(rp, o + rigid.FindElement(0, D3DDECLUSAGE_POSITION)->Offset, 12);
        std::memcpy(rn, o + rigid.FindElement(0, D3DDECLUSAGE_NORMAL)->Offset, 12);
        std::memcpy(ruv, o + rigid.FindElement(0, D3DDECLUSAGE_TEXCOORD)->Offset, 8);
        out->Unlock();
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rp[k], c.p[k], 2e-5) << k;
            EXPECT_NEAR(rn[k], c.n[k], 1e-6) << k;
        }
        EXPECT_EQ(ruv[0], 0.25f);
        EXPECT_EQ(ruv[1], 0.75f);
    }
    // No table, or a layout without a position: nothing skinned.
    gfxVertexBuffer a, b;
    ASSERT_EQ(a.Create(effVertexDecl(D3DFVF_XYZ), 1, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(b.Create(Layout({{D3DDECLUSAGE_NORMAL, D3DDECLTYPE_FLOAT3}}), 1, gfxBufferManaged, nullptr), 0);
    EXPECT_FALSE(gfxGeometryPieceSkinned::SkinVertices(a.Get(), nullptr, 4, a.Get()));
    EXPECT_FALSE(gfxGeometryPieceSkinned::SkinVertices(a.Get(), table, 4, b.Get()));
}

// ---- the decision ----

// Processor skinning when forced, when the palette is larger than the
// matrix-array size (4 here), or when the effect has no skinning technique;
// the effect's transform mode follows.
TEST_F(SkinTest, HardwareOrProcessorDecisionTable)
{
    struct Case {
        bool force;
        int palette;
        const char* effect;
        bool processor;
    } cases[] = {
        {false, 4, "skin.fx", false}, {false, 5, "skin.fx", true}, {true, 1, "skin.fx", true},
        {false, 1, "rigid.fx", true}, {false, 0, "skin.fx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "force " << c.force << " palette " << c.palette << " " << c.effect);
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = c.force;
        gfxGeometryPieceSkinned piece;
        ASSERT_GE(piece.GetEffect().Load(assId(c.effect)), 0);
        gfxVertexBuffer stream;
        ASSERT_EQ(stream.Create(Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                        {D3DDECLUSAGE_BLENDWEIGHT, D3DDECLTYPE_FLOAT1},
                                        {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_UBYTE4}}),
                                3, gfxBufferManaged, nullptr),
                  0);
        piece.SetGeometry(stream.Get(), nullptr, 1, gfxFaceTriList, 1);
        std::vector<utlStringId> palette(size_t(c.palette), Name("Bone"));
        piece.SetBonePalette(palette);
        EXPECT_TRUE(piece.IsSoftwareSkinned()) << "a new piece starts on the processor";
        piece.RefreshDeformation();
        EXPECT_EQ(piece.IsSoftwareSkinned(), c.processor);
        EXPECT_EQ(piece.GetOutputStream().IsValid(), c.processor);
        EXPECT_EQ(piece.GetEffect().GetImpl()->GetTransformMode(), c.processor ? TM_STATIC : TM_SKINNING);
        EXPECT_FALSE(piece.GetFlags() & gfxPieceRefreshPending);
        if (c.processor) {
            EXPECT_EQ(piece.GetOutputStream().GetCount(), 3u);
            EXPECT_EQ(piece.GetOutputStream()->GetDeclaration().FindElement(0, D3DDECLUSAGE_BLENDWEIGHT), nullptr);
        }
    }
}

// ---- stored form and binding ----

TEST_F(SkinTest, GSKNRoundTripAndPaletteBinding)
{
    gfxGeometryPieceSkinned piece;
    ASSERT_GE(piece.GetEffect().Load(assId("skin.fx")), 0);
    gfxVertexBuffer stream;
    ASSERT_EQ(stream.Create(Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                    {D3DDECLUSAGE_BLENDWEIGHT, D3DDECLTYPE_FLOAT1},
                                    {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_D3DCOLOR},
                                    {D3DDECLUSAGE_COLOR, D3DDECLTYPE_D3DCOLOR}}),
                            3, gfxBufferManaged, nullptr),
              0);
    piece.SetGeometry(stream.Get(), nullptr, 1, gfxFaceTriList, 1);
    piece.SetBonePalette({Name("Hip"), utlStringId(), Name("Knee")});
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        stoFileMemory file(4096);
        {
            stoChunkWriter w(&file, mode);
            ASSERT_EQ(piece.Serialize(w), 0);
        }
        const std::string bytes = efftest::MemoryBytes(file);
        stoFileMemory in(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&in);
        gfxGeometryPieceSkinned::RegisterCreators();
        gfxGeometryPiece* made = nullptr;
        ASSERT_EQ(gfxGeometryPiece::CreateAndRead(reader, made), 0);
        std::unique_ptr<gfxGeometryPiece> back(made);
        ASSERT_EQ(back->GetTypeTag(), gfxGeometryPieceSkinned::kTag);
        auto* skinned = static_cast<gfxGeometryPieceSkinned*>(back.get());
        EXPECT_EQ(skinned->GetBonePalette(), (std::vector<utlStringId>{Name("Hip"), utlStringId(), Name("Knee")}));
        EXPECT_EQ(skinned->GetNumWeightsPerVertex(), 1);
        EXPECT_TRUE(skinned->GetFlags() & gfxPieceSkinned);
        EXPECT_EQ(skinned->GetPickTree()->GetRoot(), nullptr) << "skinned pieces keep no pick tree";
    }

    // Binding: "Knee" is missing and the null name too: both report and use bone 0.
    phySkeleton skeleton;
    skeleton.SetNumBones(2);
    skeleton.GetBone(0).SetName("Root");
    skeleton.GetBone(1).Init(1, 0);
    skeleton.GetBone(1).SetName("Hip");
    skeleton.MarkChanged();
    piece.SetSkeleton(&skeleton);
    mvtest::ReportCapture capture;
    piece.BindToBone();
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"Bone () for skin not found in skeleton",
                                                          "Bone (Knee) for skin not found in skeleton"}));
    ASSERT_EQ(piece.GetSkinMatrices().size(), 3u);
    EXPECT_EQ(piece.GetSkinMatrices()[0], &skeleton.GetBone(1).GetSkinMatrix());
    EXPECT_EQ(piece.GetSkinMatrices()[1], &skeleton.GetBone(0).GetSkinMatrix());
    EXPECT_EQ(piece.GetSkinMatrices()[2], &skeleton.GetBone(0).GetSkinMatrix());
    piece.BindToBone();
    EXPECT_EQ(capture.messages.size(), 2u) << "bound until the skeleton changes";

    // An empty palette warns; a wrong tag is refused with its text.
    stoFileMemory file(1024);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        gfxGeometryPieceSkinned empty;
        empty.Serialize(w);
        w.BeginChunk(assFourCC('G', 'P', 'C', 'E'), 12);
        w.EndChunk();
    }
    const std::string bytes = efftest::MemoryBytes(file);
    stoFileMemory in(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&in);
    gfxGeometryPieceSkinned a, b;
    a.Unserialize(reader);
    EXPECT_TRUE(capture.Saw("No bones in skinned mesh"));
    EXPECT_EQ(b.Unserialize(reader), -1);
    EXPECT_TRUE(capture.Saw("Invalid TAG unserializing gfxGeometryPieceSkinned"));
}

// The palette's count is stored: names are read only from the piece's own
// chunk, and a palette that cannot be read whole is left empty. The next
// chunk then reads from its own place.
TEST_F(SkinTest, GSKNPaletteStaysInsideItsChunk)
{
    gfxGeometryPieceSkinned source;
    ASSERT_GE(source.GetEffect().Load(assId("skin.fx")), 0);
    gfxVertexBuffer stream;
    ASSERT_EQ(stream.Create(Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                    {D3DDECLUSAGE_BLENDWEIGHT, D3DDECLTYPE_FLOAT1},
                                    {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_D3DCOLOR}}),
                            3, gfxBufferManaged, nullptr),
              0);
    source.SetGeometry(stream.Get(), nullptr, 1, gfxFaceTriList, 1);
    const uint32_t kNext = assFourCC('N', 'E', 'X', 'T');
    struct Case {
        const char* name;
        int mode;
        uint32_t count;
        const char* report;
    } cases[] = {
        {"binary, one name more than stored", stoChunkBinary, 3, nullptr},
        {"text, one name more than stored", stoChunkText, 3, nullptr},
        {"binary, 100009 names", stoChunkBinary, 100009,
         "Bone count 100009 exceeds the chunk unserializing gfxGeometryPieceSkinned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stoFileMemory file(4096);
        {
            stoChunkWriter w(&file, c.mode);
            w.BeginChunk(gfxGeometryPieceSkinned::kTag, 1);
            ASSERT_EQ(source.gfxGeometryPiece::Serialize(w), 0);
            w.WriteUint32(&c.count);
            w.WriteString("Hip");
            w.WriteString("Knee");
            w.EndChunk();
            // A sibling whose bytes would make names.
            w.BeginChunk(kNext, 1);
            for (int i = 0; i < 8; ++i)
                w.WriteString("Spine");
            w.EndChunk();
        }
        const std::string bytes = efftest::MemoryBytes(file);
        stoFileMemory in(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&in);
        mvtest::ReportCapture capture;
        gfxGeometryPieceSkinned back;
        back.SetBonePalette({Name("Old")});
        EXPECT_EQ(back.Unserialize(reader), -1);
        EXPECT_TRUE(back.GetBonePalette().empty());
        if (c.report) {
            EXPECT_TRUE(capture.Saw(c.report));
        }
        EXPECT_EQ(reader.PeekChunkTag(), kNext);
    }
}

// ---- combining ----

// Two skinned pieces with palettes (A, B) and (B, C) combine into one with
// palette (A, B, C); the second piece's blend indices 0 and 1 (B and C)
// become 1 and 2, the first piece's stay.
TEST_F(SkinTest, CombiningMergesPalettesAndRewritesBlendIndices)
{
    const effVertexDecl layout = Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                         {D3DDECLUSAGE_BLENDWEIGHT, D3DDECLTYPE_FLOAT1},
                                         {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_UBYTE4}});
    auto make = [&](gfxGeometryPieceSkinned& piece, std::vector<utlStringId> palette) {
        VertexWriter v{layout, {}};
        for (size_t i = 0; i < 3; ++i) {
            const float p[3] = {float(i), 0, 0}, w = 0.5f;
            const uint8_t b[4] = {0, 1, 0, 0};
            v.Put(i, D3DDECLUSAGE_POSITION, p, 12);
            v.Put(i, D3DDECLUSAGE_BLENDWEIGHT, &w, 4);
            v.Put(i, D3DDECLUSAGE_BLENDINDICES, b, 4);
        }
        gfxVertexBuffer stream;
        ASSERT_EQ(stream.Create(layout, 3, gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(stream.SetData(v.bytes.data(), 3, 0), 0);
        gfxIndexBuffer indices;
        const uint16_t tri[3] = {0, 1, 2};
        ASSERT_EQ(indices.Create(3, gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(indices.SetData(tri, 3), 0);
        piece.SetGeometry(stream.Get(), indices.Get(), 1, gfxFaceTriList, 1);
        piece.SetBonePalette(palette);
    };
    gfxGeometryPieceSkinned a, b;
    make(a, {Name("A"), Name("B")});
    make(b, {Name("B"), Name("C")});
    std::vector<utlStringId> names;
    b.GetCombineBoneNames(names);
    EXPECT_EQ(names, (std::vector<utlStringId>{Name("B"), Name("C")}));
    ASSERT_EQ(a.StoreCombinedPieces({&a, &b}, 0, 0), 0);
    EXPECT_EQ(a.GetBonePalette(), (std::vector<utlStringId>{Name("A"), Name("B"), Name("C")}));
    EXPECT_EQ(a.GetBoundRevision(), -1);
    ASSERT_EQ(a.GetNumVertices(), 6);
    const uint8_t* p = a.GetStream(0)->Lock(0, 6, D3DLOCK_READONLY);
    ASSERT_NE(p, nullptr);
    const uint32_t offset = layout.FindElement(0, D3DDECLUSAGE_BLENDINDICES)->Offset;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint8_t* idx = p + i * layout.GetVertexSize() + offset;
        EXPECT_EQ(idx[0], i < 3 ? 0 : 1) << i;
        EXPECT_EQ(idx[1], i < 3 ? 1 : 2) << i;
    }
    a.GetStream(0)->Unlock();
}

// ---- the drawn quad ----

// Two quads side by side, 12 vertices of a triangle list: red from x -0.5
// to 0, green from 0 to 0.5, y -0.5 to 0.5, straight in clip space. Left
// vertices follow bone 0 (identity), the middle ones both bones half and
// half, the right ones bone 1, which stretches x by 1.5 and moves by 0.25.
// The middle line lands at 0.5 * 0 + 0.5 * 0.25 = 0.125 and the right edge
// at 0.5 * 1.5 + 0.25 = 1. On the 64 x 64 target a clip x maps to
// 32 (x + 1), a clip y to 32 (1 - y), and a pixel is covered when its
// centre (integer coordinates) lies on the inner or left/top side: red
// columns 16..35, green 36..63, rows 16..47, the rest the clear colour.
class SkinnedQuadTest : public SkinTest {
protected:
    void BuildQuad()
    {
        ASSERT_GE(piece.GetEffect().Load(assId("skin.fx")), 0);
        const effVertexDecl layout = Layout({{D3DDECLUSAGE_POSITION, D3DDECLTYPE_FLOAT3},
                                             {D3DDECLUSAGE_BLENDWEIGHT, D3DDECLTYPE_FLOAT1},
                                             {D3DDECLUSAGE_BLENDINDICES, D3DDECLTYPE_D3DCOLOR},
                                             {D3DDECLUSAGE_COLOR, D3DDECLTYPE_D3DCOLOR}});
        struct Corner {
            float x, y;
        };
        // Each quad as two triangles.
        const Corner quad[6] = {{0, -0.5f}, {0, 0.5f}, {0.5f, -0.5f}, {0.5f, -0.5f}, {0, 0.5f}, {0.5f, 0.5f}};
        VertexWriter v{layout, {}};
        size_t n = 0;
        for (int q = 0; q < 2; ++q) {
            const float left = q == 0 ? -0.5f : 0.0f;
            const uint32_t colour = q == 0 ? 0xFFFF0000u : 0xFF00FF00u;
            for (const Corner& c : quad) {
                const float x = left + c.x;
                const float p[3] = {x, c.y, 0.5f};
                // Weight of the first index; the second takes the rest.
                const float w = x < -0.25f ? 1.0f : x < 0.25f ? 0.5f : 0.0f;
                // D3DCOLORtoUBYTE4 gives the bytes in stored order, as the
                // processor reads them: first index 0, second 1.
                const uint8_t bgra[4] = {0, 1, 0, 0};
                v.Put(n, D3DDECLUSAGE_POSITION, p, 12);
                v.Put(n, D3DDECLUSAGE_BLENDWEIGHT, &w, 4);
                v.Put(n, D3DDECLUSAGE_BLENDINDICES, bgra, 4);
                v.Put(n, D3DDECLUSAGE_COLOR, &colour, 4);
                ++n;
            }
        }
        ASSERT_EQ(stream.Create(layout, uint32_t(n), gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(stream.SetData(v.bytes.data(), uint32_t(n), 0), 0);
        piece.SetGeometry(stream.Get(), nullptr, 4, gfxFaceTriList, 1);
        piece.SetBonePalette({Name("B0"), Name("B1")});

        skeleton.SetNumBones(2);
        skeleton.GetBone(0).SetName("B0");
        skeleton.GetBone(1).SetName("B1");
        skeleton.GetBone(1).m_scale = matVector3(1.5f, 1, 1);
        skeleton.GetBone(1).m_position = matVector3(0.25f, 0, 0);
        skeleton.Invalidate(phySkeletonDirtyAll);
        skeleton.MarkChanged();
        piece.SetSkeleton(&skeleton);
        // The body's transform is its skeleton's root, as in a mesh body.
        piece.SetTransform(&skeleton.GetRootTransform());
    }
    std::vector<uint32_t> Draw()
    {
        EXPECT_EQ(piece.Submit(nullptr), 0);
        return mvtest::DrawPiece(piece, piece.GetEffect(), gfx, dev);
    }
    void TearDown() override
    {
        piece.ReleaseDeviceData();
        piece.GetOutputStream().Clear();
        stream.Clear();
        SkinTest::TearDown();
    }
    static uint32_t Expected(int x, int y)
    {
        if (y < 16 || y > 47 || x < 16)
            return 0xFF000000u;
        return x <= 35 ? 0xFFFF0000u : 0xFF00FF00u;
    }

    gfxGeometryPieceSkinned piece;
    gfxVertexBuffer stream;
    phySkeleton skeleton;
};

TEST_F(SkinnedQuadTest, BentBoneMatchesHandWorkedPixelsOnBothPaths)
{
    BuildQuad();
    for (bool processor : {false, true}) {
        SCOPED_TRACE(processor ? "processor" : "hardware");
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = processor;
        piece.SetFlags(gfxPieceRefreshPending);
        const std::vector<uint32_t> pixels = Draw();
        EXPECT_EQ(piece.IsSoftwareSkinned(), processor);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (pixels[size_t(y) * 64 + size_t(x)] != Expected(x, y) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                  << pixels[size_t(y) * 64 + size_t(x)] << " not " << Expected(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

// Bounds come out in the piece's own space from the skinned pose (x -0.5
// to 1, y -0.5 to 0.5 for the pose above, wherever the body stands), and
// the bones' cached matrices are left as the next draw needs them.
TEST_F(SkinnedQuadTest, BoundsFromThePoseLeaveTheBonesAlone)
{
    BuildQuad();
    skeleton.GetRootTransform().SetPosition(matVector3(5, 0, 0));
    skeleton.Invalidate(phySkeletonDirtyAll);
    piece.RefreshSkinMatrices();
    const matMatrix4x4 before = skeleton.GetBone(1).GetSkinMatrix();
    const phyBoundingBox& b = piece.GetBounds();
    EXPECT_FALSE(piece.BoundsDirty());
    EXPECT_NEAR(b.GetMin().x, -0.5f, 1e-5);
    EXPECT_NEAR(b.GetMax().x, 1.0f, 1e-5);
    EXPECT_NEAR(b.GetMin().y, -0.5f, 1e-5);
    EXPECT_NEAR(b.GetMax().y, 0.5f, 1e-5);
    EXPECT_EQ(std::memcmp(&before, &skeleton.GetBone(1).GetSkinMatrix(), sizeof before), 0);

    // World vertices: the pose with the body's move; vertex 2 (right-hand
    // corner of the red quad, on the middle line) at x 5.125, vertex 8
    // (right edge) at 6.
    std::vector<float> positions(3 * 12);
    ASSERT_EQ(piece.GetWorldVertices(positions.data(), nullptr), 0);
    EXPECT_NEAR(positions[2 * 3], 5.125f, 1e-5);
    EXPECT_NEAR(positions[8 * 3], 6.0f, 1e-5);
}

// A triangle pick skins into the shared pick buffer once per pose: a second
// pick of the same pose reuses it, another piece's pick in between skins
// again, and so does a new pose.
TEST_F(SkinnedQuadTest, PicksReuseThePickBufferForOnePose)
{
    BuildQuad();
    gfxPickRecord r;
    r.flags = gfxPickHitPoint;
    r.origin = matVector3(0.9f, 0, -5);
    r.direction = matVector3(0, 0, 1);
    // Front or back: the quad is tested as stored; pick from the side it faces.
    gfxPickRecord back = r;
    back.origin.z = 5;
    back.direction.z = -1;
    const bool front = piece.IntersectRay(gfxRayTriangles, r);
    const bool fromBehind = piece.IntersectRay(gfxRayTriangles, back);
    ASSERT_NE(front, fromBehind) << "one-sided triangles";
    gfxPickRecord& hit = front ? r : back;
    EXPECT_EQ(hit.hitPiece, &piece);
    EXPECT_NEAR(hit.hitPoint.x, 0.9f, 1e-5) << "x 0.9 is inside the stretched pose only";
    // The quad lies at z 0.5: 5.5 from the front origin, 4.5 from behind.
    EXPECT_NEAR(hit.distance, front ? 5.5f : 4.5f, 1e-5);

    const gfxVertexBufferImpl* buffer = gfxGeometryPieceSkinned::GetPickBuffer();
    ASSERT_NE(buffer, nullptr);
    const uint32_t stamp = buffer->GetChangeStamp();
    gfxPickRecord again = front ? r : back;
    again.flags = 0;
    piece.IntersectRay(gfxRayTriangles, again);
    EXPECT_EQ(gfxGeometryPieceSkinned::GetPickBuffer()->GetChangeStamp(), stamp) << "same pose, same piece";

    gfxGeometryPieceSkinned other(piece);
    other.SetSkeleton(&skeleton);
    other.SetTransform(&skeleton.GetRootTransform());
    gfxPickRecord o = again;
    other.IntersectRay(gfxRayTriangles, o);
    const uint32_t afterOther = gfxGeometryPieceSkinned::GetPickBuffer()->GetChangeStamp();
    EXPECT_NE(afterOther, stamp);
    piece.IntersectRay(gfxRayTriangles, again);
    EXPECT_NE(gfxGeometryPieceSkinned::GetPickBuffer()->GetChangeStamp(), afterOther) << "skinned again";
}

} // namespace
