// Visible normals of deformed pieces: the normals copy of a skinned piece
// follows its bones and that of a morphed piece its weights, on the device
// and on the processor alike. Lines are drawn straight in clip space on the
// 64 x 64 target (clip x -> 32 (x + 1), clip y -> 32 (1 - y)); a line is a
// one-pixel-wide band along its major axis, covering the pixel centres
// (integer coordinates) inside it. Every line is 16 pixels long (0.5 in
// clip space): the multiplier is set against the LineLength that the
// source's bounding radius R gives, 0.05 (ln R + 1), at least 0.005.
// Also: another piece's vertices appended to a normals piece.
#include "support/body_fixture.h"
#include "support/piece_draw.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"

#include "compat/d3d9/d3d9.h"

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

using bodytest::BodyFixture;
using Pixels = std::set<std::pair<int, int>>; // (x, y)

// The normals effect with the deformed techniques the copies ask for: the
// palette blends two bones by one stored weight; the packed morph takes
// one target scaled by weight 1.
const char* const kNormalFx = R"(
string Phase = "opaque";
float4x4 gWorld : World;
float4x4 gPalette[4] : WorldArray;
float gWeights[4] : MorphArray;
float LineLength; float LineLengthMultiplier; float4 LineColor;
float4 VSRigid(float3 p : POSITION, float3 n : NORMAL, float t : TEXCOORD0) : POSITION
{ return mul(float4(p + n * t * LineLength * LineLengthMultiplier, 1), gWorld); }
float4 VSSkin(float3 p : POSITION, float w : BLENDWEIGHT, float4 i : BLENDINDICES, float3 n : NORMAL,
              float t : TEXCOORD0) : POSITION
{
    int4 b = D3DCOLORtoUBYTE4(i);
    float3 q = mul(float4(p, 1), gPalette[b.x]).xyz * w + mul(float4(p, 1), gPalette[b.y]).xyz * (1 - w);
    float3 m = mul(n, (float3x3)gPalette[b.x]) * w + mul(n, (float3x3)gPalette[b.y]) * (1 - w);
    return float4(q + normalize(m) * t * LineLength * LineLengthMultiplier, 1);
}
float4 VSPacked(float3 p : POSITION0, float3 p1 : POSITION1, float3 n : NORMAL0, float3 n1 : NORMAL1,
                float t : TEXCOORD0) : POSITION
{
    float w = gWeights[1];
    float3 m = normalize(n1 * w + n * (1 - w));
    return mul(float4(p + p1 * w + m * t * LineLength * LineLengthMultiplier, 1), gWorld);
}
float4 PS() : COLOR { return LineColor; }
technique Rigid < string VertexDecl = "position0 float3 normal0 float3 tex0 float1"; >
{ pass P0 { ZEnable = false; CullMode = None; VertexShader = compile vs_2_0 VSRigid(); PixelShader = compile ps_2_0 PS(); } }
technique Skin < int TransformMode = TM_SKINNING;
                 string VertexDecl = "position0 float3 blendweight float1 blendindices d3dcolor normal0 float3 tex0 float1"; >
{ pass P0 { ZEnable = false; CullMode = None; VertexShader = compile vs_2_0 VSSkin(); PixelShader = compile ps_2_0 PS(); } }
technique Packed < int TransformMode = 2; int NumShaderInputs = 4; string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { ZEnable = false; CullMode = None; VertexShader = compile vs_2_0 VSPacked(); PixelShader = compile ps_2_0 PS(); } }
)";

// Pixel centres covered by a line between screen points: the band is
// one pixel across the major axis (half a pixel either side), the ends cut
// square to that axis. Only the cases the tests draw: axis lines and
// diagonals of slope one, with no centre on a band edge.
Pixels Band(float x0, float y0, float x1, float y1)
{
    Pixels out;
    const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    const float lo = xMajor ? std::min(x0, x1) : std::min(y0, y1);
    const float hi = xMajor ? std::max(x0, x1) : std::max(y0, y1);
    for (int a = int(std::ceil(lo)); a <= int(std::floor(hi)); ++a) {
        // The other coordinate at this column (or row), linearly along the line.
        const float f = xMajor ? (float(a) - x0) / (x1 - x0) : (float(a) - y0) / (y1 - y0);
        const float across = xMajor ? y0 + f * (y1 - y0) : x0 + f * (x1 - x0);
        const int b = int(std::floor(across + 0.5f));
        out.insert(xMajor ? std::make_pair(a, b) : std::make_pair(b, a));
    }
    return out;
}

void ExpectLit(const std::vector<uint32_t>& pixels, const Pixels& want)
{
    ASSERT_EQ(pixels.size(), 64u * 64u);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool lit = pixels[size_t(y) * 64 + size_t(x)] != 0xFF000000u;
            if (lit != (want.count({x, y}) != 0) && wrong++ < 6)
                ADD_FAILURE() << "pixel " << x << "," << y << (lit ? " lit" : " dark");
        }
    EXPECT_EQ(wrong, 0);
    // LineColor (0.5, 1, 0.5): full green.
    if (!want.empty()) {
        const auto& [x, y] = *want.begin();
        EXPECT_EQ(pixels[size_t(y) * 64 + size_t(x)] & 0x0000FF00u, 0x0000FF00u);
    }
}

// Screen to clip space.
float ClipX(float sx) { return sx / 32.0f - 1.0f; }
float ClipY(float sy) { return 1.0f - sy / 32.0f; }

class DeformedNormals : public BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("LumVisibleNormal.fx", kNormalFx);
        // The normals effect names its phase: known by name, it lands in
        // the recording group.
        phases->GetPhaseID("opaque");
        declarations = std::make_unique<effVertexDeclFactory>();
        savedPalette = effDeviceServices::Get().settings.MatrixArraySize;
        effDeviceServices::Get().settings.MatrixArraySize = 4;
        gfxRenderSettings::Get().ShowNormals = true;
        MakeList();
    }
    void TearDown() override
    {
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = false;
        gfxGeometryPieceMorphed::ForceSoftwareMorphing() = false;
        effDeviceServices::Get().settings.MatrixArraySize = savedPalette;
        if (list)
            list->Clear();
        skinned.reset();
        morphed.reset();
        declarations.reset();
        BodyFixture::TearDown();
    }

    // A slice of `layout` filled from whole vertices of floats (index
    // bytes go in as the float with those bytes).
    static gfxVertexBuffer Slice(const effVertexDecl& layout, const std::vector<std::vector<float>>& vertices)
    {
        std::vector<uint8_t> bytes;
        for (const auto& v : vertices) {
            EXPECT_EQ(v.size() * 4, layout.GetVertexSize());
            const auto* b = reinterpret_cast<const uint8_t*>(v.data());
            bytes.insert(bytes.end(), b, b + v.size() * 4);
        }
        gfxVertexBuffer s;
        EXPECT_EQ(s.Create(layout, uint32_t(vertices.size()), gfxBufferManaged, nullptr), 0);
        EXPECT_EQ(s.SetData(bytes.data(), uint32_t(vertices.size()), 0), 0);
        return s;
    }
    static float Indices(uint8_t first, uint8_t second)
    {
        const uint8_t b[4] = {first, second, 0, 0};
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
    // Lines of half the clip space for a source of bounding radius `radius`.
    static void HalfClipLines(float radius)
    {
        const float l = std::max(std::log(radius) + 1.0f, 0.1f);
        gfxRenderSettings::Get().LineLengthMultiplier = 0.5f / (0.05f * l);
    }

    // Queues the piece and its normals, then draws the normals copy alone.
    std::vector<uint32_t> DrawNormals(gfxGeometryPiece& piece, gfxGeometryPiece*& normals)
    {
        list->Reset();
        EXPECT_EQ(piece.Submit(list.get()), 0);
        const std::vector<gfxGeometryPiece*> queued = Queued();
        EXPECT_EQ(queued.size(), 2u);
        normals = queued.size() == 2 ? queued[1] : nullptr;
        if (!normals)
            return {};
        return mvtest::DrawPiece(*normals, normals->GetEffect(), gfx, dev);
    }

    std::unique_ptr<effVertexDeclFactory> declarations;
    int savedPalette = 0;
    phySkeleton skeleton;
    matTransform place;
    std::unique_ptr<gfxGeometryPieceSkinned> skinned;
    std::unique_ptr<gfxGeometryPieceMorphed> morphed;
};

// Two bones: bone 0 stays, bone 1 turns a quarter about z, (x, y, z) ->
// (-y, x, z). Normal (1, 0, 0) on bone 1 turns to (0, 1, 0).
//  A on bone 0 at screen (16.5, 16), normal +x: to (32.5, 16), row 16, columns 17..32.
//  B on bone 1 stored at clip (-0.265625, -0.25) turns to (0.25, -0.265625),
//    screen (40, 40.5), normal up the screen: to (40, 24.5), column 40, rows 25..40.
//    Unturned it would run along row 40 from column 24 to 39.
//  C on bones 0 and 1 by weight 1 for bone 0, at screen (48, 8.5), normal
//    -y (down the screen): to (48, 24.5), column 48, rows 9..24.
TEST_F(DeformedNormals, SkinnedNormalsFollowTheTurnedBoneOnBothPaths)
{
    skeleton.SetNumBones(2);
    skeleton.GetBone(0).SetName("Hip");
    skeleton.GetBone(1).SetName("Knee");
    const float s = std::sqrt(0.5f);
    skeleton.GetBone(1).m_orientation = matQuaternion(0, 0, s, s);
    skeleton.Invalidate(phySkeletonDirtyAll);
    skeleton.MarkChanged();
    skeleton.UpdateBoneTransforms();
    skeleton.GetBone(1).UpdateSkinMatrix();
    const matMatrix4x4& turn = skeleton.GetBone(1).GetSkinMatrix();
    ASSERT_NEAR(turn.m[0][1], 1.0f, 1e-6f) << "the quarter turn takes x to y";
    ASSERT_NEAR(turn.m[1][0], -1.0f, 1e-6f);

    skinned = std::make_unique<gfxGeometryPieceSkinned>();
    ASSERT_GE(skinned->GetEffect().Load(assId("piece.fx")), 0);
    skinned->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    const effVertexDecl layout(D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL);
    const gfxVertexBuffer stream = Slice(layout, {
        {ClipX(16.5f), ClipY(16), 0.5f, 1.0f, Indices(0, 1), 1, 0, 0},
        {-0.265625f, -0.25f, 0.5f, 1.0f, Indices(1, 0), 1, 0, 0},
        {ClipX(48), ClipY(8.5f), 0.5f, 1.0f, Indices(0, 1), 0, -1, 0},
    });
    skinned->SetGeometry(stream.Get(), nullptr, 1, gfxFaceTriList, 1);
    skinned->SetBonePalette({utlStringTable::GetGlobal().AddString("Hip"),
                             utlStringTable::GetGlobal().AddString("Knee")});
    skinned->SetSkeleton(&skeleton);
    skinned->SetTransform(&skeleton.GetRootTransform());
    // The bounds come from the pose: x from -0.484375 (A) to 0.5 (C), y from
    // -0.265625 (B) to 0.734375 (C); R is half the box's diagonal.
    HalfClipLines(0.5f * std::sqrt(0.984375f * 0.984375f + 1.0f));

    Pixels want = Band(16.5f, 16, 32.5f, 16);
    want.merge(Band(40, 40.5f, 40, 24.5f));
    want.merge(Band(48, 8.5f, 48, 24.5f));
    ASSERT_EQ(want.size(), 48u) << "three lines of 16 pixels";
    for (bool processor : {false, true}) {
        SCOPED_TRACE(processor ? "processor" : "device");
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = processor;
        gfxGeometryPiece* normals = nullptr;
        const std::vector<uint32_t> pixels = DrawNormals(*skinned, normals);
        ASSERT_NE(normals, nullptr);
        auto* copy = dynamic_cast<gfxGeometryPieceSkinned*>(normals);
        ASSERT_NE(copy, nullptr) << "a skinned copy";
        EXPECT_EQ(copy->IsSoftwareSkinned(), processor);
        EXPECT_EQ(copy->GetNumVertices(), 6);
        EXPECT_EQ(copy->GetBonePalette(), skinned->GetBonePalette());
        ExpectLit(pixels, want);
    }
}

// What the skinned copy keeps: one stored weight stays one, two or three
// become two; the copy asks for device skinning only while the palette fits
// the device's matrix array; the second stream is dropped.
TEST_F(DeformedNormals, SkinnedCopyLayoutAndTheDevicePalette)
{
    const struct {
        uint32_t fvf;
        int bones;
        BYTE weightType;
        int mode;
    } rows[] = {
        {D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, 2, D3DDECLTYPE_FLOAT1, TM_SKINNING},
        {D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, 4, D3DDECLTYPE_FLOAT2, TM_SKINNING},
        {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, 5, D3DDECLTYPE_FLOAT2, TM_STATIC},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bones);
        gfxGeometryPieceSkinned piece;
        const effVertexDecl layout(r.fvf);
        const std::vector<float> vertex(layout.GetVertexSize() / 4, 0.0f);
        const gfxVertexBuffer stream = Slice(layout, {vertex, vertex, vertex});
        const gfxVertexBuffer second = Slice(effVertexDecl(D3DFVF_XYZ), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
        piece.SetGeometry(stream.Get(), nullptr, 1, gfxFaceTriList, 1);
        piece.GetStream(1) = second;
        piece.SetBounds(phyBoundingBox());
        std::unique_ptr<gfxGeometryPiece> normals(gfxVisBuildNormalsPiece(&piece, r.bones));
        ASSERT_NE(normals, nullptr);
        EXPECT_EQ(normals->GetTypeTag(), gfxGeometryPieceSkinned::kTag);
        const effVertexDecl& got = normals->GetStream(0)->GetDeclaration();
        ASSERT_NE(got.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT), nullptr);
        EXPECT_EQ(got.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT)->Type, r.weightType);
        ASSERT_NE(got.FindElement(0, D3DDECLUSAGE_BLENDINDICES), nullptr);
        EXPECT_EQ(effVertexDecl::GetTypeSize(got.FindElement(0, D3DDECLUSAGE_BLENDINDICES)->Type), 4u);
        ASSERT_NE(got.FindElement(0, D3DDECLUSAGE_TEXCOORD), nullptr);
        EXPECT_EQ(got.FindElement(0, D3DDECLUSAGE_TEXCOORD)->Type, D3DDECLTYPE_FLOAT1);
        EXPECT_EQ(normals->GetEffect().GetImpl()->GetTransformMode(), r.mode);
        EXPECT_FALSE(normals->GetStream(1).IsValid());
        EXPECT_TRUE(normals->BoundsDirty());
        EXPECT_FALSE(normals->MakeVisNormals());
    }
}

// The copy is made once but draws with the piece's transform and skeleton
// of the moment: a piece handed to another body leaves no pointer into the
// old one.
TEST_F(DeformedNormals, TheCopyTakesThePiecesCurrentTransformAndSkeleton)
{
    std::unique_ptr<gfxGeometryPiece> piece(Box(matVector3(0, 0, 0), 2.0f));
    matTransform first, second;
    phySkeleton other;
    piece->SetTransform(&first);
    piece->SetSkeleton(&skeleton);
    gfxGeometryPiece* normals = nullptr;
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        list->Reset();
        ASSERT_EQ(piece->Submit(list.get()), 0);
        ASSERT_EQ(Queued().size(), 2u);
        if (frame == 1) {
            EXPECT_EQ(Queued()[1], normals) << "made once";
        }
        normals = Queued()[1];
        EXPECT_EQ(normals->GetTransform(), frame == 0 ? &first : &second);
        EXPECT_EQ(normals->GetSkeleton(), frame == 0 ? &skeleton : &other);
        piece->SetTransform(&second);
        piece->SetSkeleton(&other);
    }
    list->Clear();
}

// The copy shows the piece's vertices of the moment: a new stream given by
// SetGeometry, or the same stream written again, gets a copy of its own;
// untouched geometry keeps the copy it has.
TEST_F(DeformedNormals, TheCopyFollowsNewGeometry)
{
    gfxGeometryPiece piece;
    ASSERT_GE(piece.GetEffect().Load(assId("piece.fx")), 0);
    piece.GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    const effVertexDecl layout(D3DFVF_XYZ | D3DFVF_NORMAL);
    const gfxVertexBuffer first = Slice(layout, {{1, 2, 3, 1, 0, 0}});
    gfxVertexBuffer second = Slice(layout, {{4, 5, 6, 1, 0, 0}, {7, 8, 9, 0, 1, 0}});
    // Positions of the queued copy's vertices, each source vertex twice
    // (both ends of its line).
    const gfxGeometryPiece* copy = nullptr;
    auto starts = [&]() {
        list->Reset();
        EXPECT_EQ(piece.SubmitVisNormals(list.get()), 0);
        const std::vector<gfxGeometryPiece*> queued = Queued();
        std::vector<float> out;
        copy = queued.size() == 1 ? queued[0] : nullptr;
        if (!copy)
            return out;
        gfxVertexBufferImpl* s = copy->GetStream(0).Get();
        const D3DVERTEXELEMENT9* p = s ? s->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION) : nullptr;
        const uint8_t* bytes = p ? s->Lock(0, s->GetCount(), D3DLOCK_READONLY) : nullptr;
        if (!bytes)
            return out;
        for (uint32_t v = 0; v < s->GetCount(); ++v) {
            float xyz[3];
            std::memcpy(xyz, bytes + size_t(v) * s->GetStride() + p->Offset, sizeof xyz);
            out.insert(out.end(), xyz, xyz + 3);
        }
        s->Unlock();
        return out;
    };
    piece.SetGeometry(first.Get(), nullptr, 0, gfxFaceTriList, 0);
    EXPECT_EQ(starts(), (std::vector<float>{1, 2, 3, 1, 2, 3}));
    const gfxGeometryPiece* made = copy;
    EXPECT_EQ(starts(), (std::vector<float>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(copy, made) << "untouched geometry keeps its copy";

    piece.SetGeometry(second.Get(), nullptr, 0, gfxFaceTriList, 0);
    EXPECT_EQ(starts(), (std::vector<float>{4, 5, 6, 4, 5, 6, 7, 8, 9, 7, 8, 9}));

    const float moved[2][6] = {{-4, -5, -6, 1, 0, 0}, {-7, -8, -9, 0, 1, 0}};
    ASSERT_EQ(second.SetData(moved, 2, 0), 0);
    EXPECT_EQ(starts(), (std::vector<float>{-4, -5, -6, -4, -5, -6, -7, -8, -9, -7, -8, -9}));
    list->Clear();
}

// One vertex of base normal +x with one target: offset (4, -10.5) pixels,
// target normal +y (up the screen). The base sits at screen (16.25, 40).
//  weight 0: the base line, (16.25, 40) to (32.25, 40): row 40, columns 17..32;
//  weight 1: from (20.25, 29.5) straight up to (20.25, 13.5): column 20, rows 14..29;
//  weight 0.5: from (18.25, 34.75) along the diagonal (1, 1) / sqrt 2, 11.3137
//    pixels each way, to (29.5637, 23.4363): columns 19..29, row 53 - column.
TEST_F(DeformedNormals, MorphedNormalsFollowTheWeights)
{
    const float x = ClipX(16.25f), y = ClipY(40), ox = 4.0f / 32, oy = 10.5f / 32;
    const struct {
        const char* name;
        bool packed;
        bool processor;
    } layouts[] = {{"packed on the device", true, false},
                   {"packed on the processor", true, true},
                   {"in buffers of their own, on the processor", false, true}};
    const struct {
        float weight;
        Pixels want;
    } weights[] = {
        {0.0f, Band(16.25f, 40, 32.25f, 40)},
        {0.5f, Band(18.25f, 34.75f, 18.25f + 8 * std::sqrt(2.0f), 34.75f - 8 * std::sqrt(2.0f))},
        {1.0f, Band(20.25f, 29.5f, 20.25f, 13.5f)},
    };
    ASSERT_EQ(weights[1].want.count({19, 34}) + weights[1].want.count({29, 24}), 2u);
    ASSERT_EQ(weights[1].want.size(), 11u);
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        gfxGeometryPieceMorphed::ForceSoftwareMorphing() = l.processor;
        morphed = std::make_unique<gfxGeometryPieceMorphed>();
        ASSERT_GE(morphed->GetEffect().Load(assId("piece.fx")), 0);
        morphed->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        if (l.packed) {
            effVertexDecl layout(D3DFVF_XYZ | D3DFVF_NORMAL);
            ASSERT_EQ(layout.AddMorphElements(1), 0);
            // Offsets of position 0 in the layout's own order.
            std::vector<float> v(layout.GetVertexSize() / 4, 0.0f);
            auto put = [&](int usage, int index, std::vector<float> values) {
                const D3DVERTEXELEMENT9* e = layout.FindElement(index, usage);
                ASSERT_NE(e, nullptr);
                std::memcpy(&v[e->Offset / 4], values.data(), values.size() * 4);
            };
            put(D3DDECLUSAGE_POSITION, 0, {x, y, 0.5f});
            put(D3DDECLUSAGE_POSITION, 1, {ox, oy, 0});
            put(D3DDECLUSAGE_NORMAL, 0, {1, 0, 0});
            put(D3DDECLUSAGE_NORMAL, 1, {0, 1, 0});
            put(D3DDECLUSAGE_BLENDINDICES, 0, {Indices(1, 0)});
            morphed->SetGeometry(Slice(layout, {v}).Get(), nullptr, 1, gfxFaceTriList, 1);
        } else {
            morphed->SetGeometry(Slice(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), {{x, y, 0.5f, 1, 0, 0}}).Get(),
                                 nullptr, 1, gfxFaceTriList, 0);
            morphed->SetPackedTargets(false);
            morphed->GetTargetStreams().push_back(Slice(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), {{ox, oy, 0, 0, 1, 0}}));
        }
        utlRefHandle<gfxMorphWeightArrayImpl> array(new gfxMorphWeightArrayImpl);
        array->Init(2, utlStringTable::GetGlobal().AddString("Face"));
        morphed->SetWeights(array.Get());
        morphed->SetTransform(&place);
        // One base vertex: radius 0.
        HalfClipLines(0.0f);
        for (const auto& w : weights) {
            SCOPED_TRACE(w.weight);
            array->GetWeights()[1] = w.weight;
            gfxGeometryPiece* normals = nullptr;
            const std::vector<uint32_t> pixels = DrawNormals(*morphed, normals);
            ASSERT_NE(normals, nullptr);
            auto* copy = dynamic_cast<gfxGeometryPieceMorphed*>(normals);
            ASSERT_NE(copy, nullptr) << "a morphed copy";
            EXPECT_EQ(copy->GetWeights(), array.Get()) << "the weights are shared";
            EXPECT_EQ(copy->IsSoftwareMorphed(), l.processor);
            EXPECT_EQ(copy->GetNumVertices(), 2);
            ExpectLit(pixels, w.want);
        }
    }
}

// Appending: the normals of a two-vertex piece take the three vertices of
// another as three more lines after their own, each vertex twice with the
// end marks 0 and 1; what cannot be appended leaves the normals as they were.
TEST_F(DeformedNormals, AnotherPiecesVerticesAppendAsMoreLines)
{
    const effVertexDecl layout(D3DFVF_XYZ | D3DFVF_NORMAL);
    gfxGeometryPiece first, second;
    first.SetGeometry(Slice(layout, {{1, 2, 3, 0, 0, 1}, {4, 5, 6, 0, 1, 0}}).Get(), nullptr, 0, gfxFaceTriList, 0);
    second.SetGeometry(Slice(layout, {{7, 8, 9, 1, 0, 0}, {10, 11, 12, 0, 0, -1}, {13, 14, 15, 0, -1, 0}}).Get(),
                       nullptr, 1, gfxFaceTriList, 0);
    first.SetBounds(phyBoundingBox());
    std::unique_ptr<gfxGeometryPiece> normals(gfxVisBuildNormalsPiece(&first, 0));
    ASSERT_NE(normals, nullptr);
    ASSERT_EQ(gfxVisAppendNormals(&second, normals.get()), 0);
    EXPECT_EQ(normals->GetNumFaces(), 5);
    EXPECT_EQ(normals->GetFaceType(), int(gfxFaceLineList));
    ASSERT_EQ(normals->GetNumVertices(), 10);
    // Position, normal and end mark of every vertex, in order.
    const float want[10][7] = {
        {1, 2, 3, 0, 0, 1, 0},     {1, 2, 3, 0, 0, 1, 1},     {4, 5, 6, 0, 1, 0, 0},   {4, 5, 6, 0, 1, 0, 1},
        {7, 8, 9, 1, 0, 0, 0},     {7, 8, 9, 1, 0, 0, 1},     {10, 11, 12, 0, 0, -1, 0}, {10, 11, 12, 0, 0, -1, 1},
        {13, 14, 15, 0, -1, 0, 0}, {13, 14, 15, 0, -1, 0, 1},
    };
    gfxVertexBufferImpl* s = normals->GetStream(0).Get();
    ASSERT_EQ(s->GetStride(), 28u);
    const uint8_t* bytes = s->Lock(0, 10, D3DLOCK_READONLY);
    ASSERT_NE(bytes, nullptr);
    for (int v = 0; v < 10; ++v) {
        float got[7];
        std::memcpy(got, bytes + size_t(v) * 28, sizeof got);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(got[k], want[v][k]) << "vertex " << v << " float " << k;
    }
    s->Unlock();

    // Refused: no piece, no normals, a piece without a stream, and normals
    // whose targets sit in buffers of their own (they could not follow).
    gfxGeometryPiece empty;
    gfxGeometryPieceMorphed streamed;
    streamed.SetGeometry(Slice(layout, {{0, 0, 0, 1, 0, 0}}).Get(), nullptr, 1, gfxFaceTriList, 0);
    streamed.SetPackedTargets(false);
    streamed.GetTargetStreams().push_back(Slice(layout, {{0, 1, 0, 0, 1, 0}}));
    streamed.SetBounds(phyBoundingBox());
    std::unique_ptr<gfxGeometryPiece> streamedNormals(gfxVisBuildNormalsPiece(&streamed, 0));
    ASSERT_NE(streamedNormals, nullptr);
    const struct {
        const char* name;
        gfxGeometryPiece* piece;
        gfxGeometryPiece* normals;
        int vertices;
    } refused[] = {{"no piece", nullptr, normals.get(), 10},
                   {"no normals", &second, nullptr, 0},
                   {"a piece without a stream", &empty, normals.get(), 10},
                   {"target buffers", &second, streamedNormals.get(), 2}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gfxVisAppendNormals(r.piece, r.normals), -1);
        if (r.normals) {
            EXPECT_EQ(r.normals->GetNumVertices(), r.vertices);
        }
    }
}

} // namespace
