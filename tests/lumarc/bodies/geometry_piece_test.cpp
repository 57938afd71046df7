// The plain geometry piece: its stored form in both chunk modes and every
// readable version, the piece factory, geometry from shape builders,
// visibility and depth at submission, bone binding, copies.
#include "support/effect_instance_fixture.h"
#include "support/phase_recorder.h"
#include "support/piece_draw.h"
#include "support/report_capture.h"

#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxFirst.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxRenderSettings.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kGPCE = assFourCC('G', 'P', 'C', 'E');

const char* const kPieceEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return 1; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

const char* const kFlatEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return float4(1, 1, 1, 1); }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The engine's effects draw solids with CullMode = CCW.
const char* const kCulledEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return float4(1, 1, 1, 1); }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { CullMode = CCW; ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

utlStringId Name(const char* text) { return utlStringTable::GetGlobal().AddString(text); }


// Vertex positions (the first three floats of each vertex) of a stream.
std::vector<float> Positions(const gfxVertexBuffer& stream, int usage = D3DDECLUSAGE_POSITION, int floats = 3)
{
    std::vector<float> out;
    gfxVertexBufferImpl* s = stream.Get();
    if (!s)
        return out;
    const D3DVERTEXELEMENT9* e = s->GetDeclaration().FindElement(0, usage);
    if (!e)
        return out;
    const uint8_t* p = s->Lock(0, s->GetCount(), D3DLOCK_READONLY);
    if (!p)
        return out;
    for (uint32_t i = 0; i < s->GetCount(); ++i) {
        float v[3];
        std::memcpy(v, p + i * s->GetStride() + e->Offset, sizeof(float) * size_t(floats));
        out.insert(out.end(), v, v + floats);
    }
    s->Unlock();
    return out;
}

std::vector<uint16_t> Indices(const gfxIndexBuffer& buffer)
{
    std::vector<uint16_t> out;
    if (!buffer.IsValid() || buffer.GetCount() == 0)
        return out;
    const uint16_t* p = buffer->Lock(0, buffer.GetCount(), D3DLOCK_READONLY);
    if (p)
        out.assign(p, p + buffer.GetCount());
    if (p)
        buffer->Unlock();
    return out;
}

class PieceTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("piece.fx", kPieceEffect);
        AddEffect("flat.fx", kFlatEffect);
        AddEffect("culled.fx", kCulledEffect);
        // The engine device for the buffer pools; it shares the fixture's device.
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations = std::make_unique<effVertexDeclFactory>();
        gfxGeometryPiece::RegisterCreators();
        gfxRenderSettings::Get() = gfxRenderSettings();
        gfxVisibilityStamp() = 0;
    }
    void TearDown() override
    {
        declarations.reset();
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }
    // A piece with the test effect and a builder box of 24 vertices, 12 triangles.
    std::unique_ptr<gfxGeometryPiece> BoxPiece()
    {
        auto piece = std::make_unique<gfxGeometryPiece>();
        EXPECT_GE(piece->GetEffect().Load(assId("piece.fx")), 0);
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(1, 2, 3), matVector3(2, 4, 6), 1.0f);
        EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
        return piece;
    }
    static std::string Write(gfxGeometryPiece& piece, int mode)
    {
        stoFileMemory file(4096);
        stoChunkWriter writer(&file, mode);
        EXPECT_EQ(piece.Serialize(writer), 0);
        return efftest::MemoryBytes(file);
    }
    // Reads the bytes with the asset reader's form (flags left alone).
    static int Read(const std::string& bytes, std::unique_ptr<gfxGeometryPiece>& out)
    {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        gfxGeometryPiece* made = nullptr;
        const int result = gfxGeometryPiece::CreateAndRead(reader, made);
        out.reset(made);
        return result;
    }

    gfxDevice* gfx = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
};

// ---- stored form ----

// Every stored field survives binary and text, for an indexed box, a
// non-indexed line list and a piece without geometry (the writer leaves out
// 'INDX' and 'VERT' for those; the reader takes their absence as none).
TEST_F(PieceTest, RoundTripInBothModesKeepsEveryField)
{
    struct Case {
        const char* name;
        int kind; // 0 box, 1 lines, 2 empty
    } cases[] = {{"indexed box", 0}, {"line list", 1}, {"no geometry", 2}};
    for (const Case& c : cases) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(testing::Message() << c.name << (mode == stoChunkText ? " text" : " binary"));
            std::unique_ptr<gfxGeometryPiece> piece;
            if (c.kind == 0) {
                piece = BoxPiece();
            } else {
                piece = std::make_unique<gfxGeometryPiece>();
                ASSERT_GE(piece->GetEffect().Load(assId("piece.fx")), 0);
            }
            if (c.kind == 1) {
                gfxShapeSelectionBoxBuilder lines;
                lines.Build();
                ASSERT_EQ(piece->SetFromShapeBuilder(lines), 0);
                ASSERT_EQ(piece->GetFaceType(), gfxFaceLineList);
                ASSERT_FALSE(piece->GetIndexBuffer().IsValid());
            }
            piece->SetBoneId(Name("Spine"));
            piece->SetVisibilityMode(3);
            piece->SetSwappablePieceID(-7);
            piece->SetLabels(Name("Hull"), utlStringId());
            piece->GetUserData() = {{Name("material"), Name("steel")}, {Name("empty"), utlStringId()}};
            piece->SetDirectionSet(2);
            piece->SetFlags(gfxPiecePickTreeDisabled);

            std::unique_ptr<gfxGeometryPiece> back;
            ASSERT_EQ(Read(Write(*piece, mode), back), 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->GetTypeTag(), kGPCE);
            EXPECT_EQ(back->GetBoneId(), Name("Spine"));
            EXPECT_EQ(back->GetVisibilityMode(), 3u);
            EXPECT_EQ(back->GetSwappablePieceID(), -7);
            EXPECT_EQ(back->GetFirstLabel(), Name("Hull"));
            EXPECT_FALSE(back->GetSecondLabel().IsValid()) << "an empty name reads back as none";
            ASSERT_EQ(back->GetUserData().size(), 2u);
            EXPECT_EQ(back->GetUserData()[0].second, Name("steel"));
            EXPECT_FALSE(back->GetUserData()[1].second.IsValid());
            EXPECT_EQ(back->GetDirectionSet(), 2);
            EXPECT_TRUE(back->GetFlags() & gfxPiecePickTreeDisabled);
            EXPECT_EQ(back->GetNumFaces(), piece->GetNumFaces());
            EXPECT_EQ(back->GetFaceType(), piece->GetFaceType());
            EXPECT_EQ(back->GetNumWeightsPerVertex(), 0);
            EXPECT_EQ(Positions(back->GetStream(0)), Positions(piece->GetStream(0)));
            EXPECT_EQ(Positions(back->GetStream(0), D3DDECLUSAGE_TEXCOORD, 2),
                      Positions(piece->GetStream(0), D3DDECLUSAGE_TEXCOORD, 2));
            EXPECT_EQ(Indices(back->GetIndexBuffer()), Indices(piece->GetIndexBuffer()));
            EXPECT_EQ(back->GetIndexBuffer().IsValid(), piece->GetIndexBuffer().IsValid());
            const phyBoundingBox& a = piece->GetBounds();
            const phyBoundingBox& b = back->GetBounds();
            EXPECT_EQ(b.IsEmpty(), a.IsEmpty());
            EXPECT_EQ(b.GetMin(), a.GetMin());
            EXPECT_EQ(b.GetMax(), a.GetMax());
            EXPECT_EQ(back->GetEffect().GetImpl()->GetDeviceEffect(), piece->GetEffect().GetImpl()->GetDeviceEffect());
        }
    }
}

// Writes a 'GPCE' of `version` field by field, as files of that version
// hold it; `streams` 2 stores positions and texture coordinates apart
// (versions 8 and 9 only).
struct OldPiece {
    int version;
    int streams;
    uint8_t pickDisabled;
    int32_t faces;
};

std::string WriteOldPiece(const OldPiece& p, effEffect& effect, int mode = stoChunkBinary)
{
    // Three vertices of one triangle: positions (0,0,0) (1,0,0) (0,2,0),
    // texture coordinates (0.25, 0.5) per vertex index i: (i/4, 1/2).
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    const float uv[6] = {0.0f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f};
    gfxVertexBuffer positions, coordinates, joined;
    effVertexDecl posDecl(D3DFVF_XYZ);
    const D3DVERTEXELEMENT9 texElements[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
    effVertexDecl texDecl;
    texDecl.SetElements(2, texElements);
    effVertexDecl both(D3DFVF_XYZ | D3DFVF_TEX1);
    EXPECT_EQ(positions.Create(posDecl, 3, gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(positions.SetData(xyz, 3, 12), 0);
    EXPECT_EQ(coordinates.Create(texDecl, 3, gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(coordinates.SetData(uv, 3, 8), 0);
    EXPECT_EQ(joined.Create(both, 3, gfxBufferManaged, nullptr), 0);
    float interleaved[15];
    for (int i = 0; i < 3; ++i) {
        std::memcpy(interleaved + i * 5, xyz + i * 3, 12);
        std::memcpy(interleaved + i * 5 + 3, uv + i * 2, 8);
    }
    EXPECT_EQ(joined.SetData(interleaved, 3, 20), 0);
    gfxIndexBuffer indices;
    const uint16_t tri[3] = {0, 1, 2};
    EXPECT_EQ(indices.Create(3, gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(indices.SetData(tri, 3), 0);
    phyBoundingBox box;
    box.SetMinMax(matVector3(0, 0, 0), matVector3(1, 2, 0));

    stoFileMemory file(4096);
    stoChunkWriter w(&file, mode);
    w.BeginChunk(kGPCE, uint32_t(p.version));
    if (p.version >= 9)
        w.WriteByte(&p.pickDisabled);
    effect.Serialize(w);
    indices->Serialize(w);
    if (p.version <= 9) {
        const int32_t count = p.streams;
        w.WriteInt32(&count);
        if (p.streams == 2) {
            positions->Serialize(w);
            coordinates->Serialize(w);
        } else {
            joined->Serialize(w);
        }
    } else {
        joined->Serialize(w);
    }
    box.Serialize(w);
    w.WriteString("Head");
    const uint32_t visibility = 5;
    w.WriteUint32(&visibility);
    const int32_t swap = 11;
    w.WriteInt32(&swap);
    w.WriteString("Label");
    w.WriteString("");
    w.BeginChunk(assFourCC('U', 'S', 'D', 'A'), 1);
    const uint32_t pairs = 1;
    w.WriteUint32(&pairs);
    w.WriteString("key");
    w.WriteString("value");
    w.EndChunk();
    w.WriteInt32(&p.faces);
    const uint32_t faceType = 4;
    w.WriteUint32(&faceType);
    const int32_t weights = 0;
    w.WriteInt32(&weights);
    if (p.version >= 12) {
        const int32_t set = 1;
        w.WriteInt32(&set);
    }
    if (p.version >= 11) {
        const uint32_t directional = 1;
        w.WriteUint32(&directional);
        indices->Serialize(w);
    }
    w.EndChunk();
    return efftest::MemoryBytes(file);
}

// Versions 8 to 12 read (9 and 8 with two stored streams merged into one
// stream 0); 7 and 13 are refused with the version message.
TEST_F(PieceTest, VersionTable)
{
    effEffect effect;
    ASSERT_GE(effect.Load(assId("piece.fx")), 0);
    struct Case {
        OldPiece piece;
        int result;
        bool pickDisabled; // the stored flag (ignored before version 9)
        int directional;
        int directionSet;
    } cases[] = {
        {{12, 1, 1, 1}, 0, true, 1, 1},  {{11, 1, 1, 1}, 0, true, 1, 0},  {{10, 1, 0, 1}, 0, false, 0, 0},
        {{9, 2, 1, 1}, 0, true, 0, 0},   {{9, 1, 0, 1}, 0, false, 0, 0},  {{8, 2, 1, 1}, 0, false, 0, 0},
        {{7, 1, 0, 1}, -1, false, 0, 0}, {{13, 1, 0, 1}, -1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.piece.version << ", streams " << c.piece.streams);
        mvtest::ReportCapture capture;
        std::unique_ptr<gfxGeometryPiece> piece;
        ASSERT_EQ(Read(WriteOldPiece(c.piece, effect), piece), c.result);
        ASSERT_NE(piece, nullptr);
        if (c.result < 0) {
            EXPECT_TRUE(capture.Saw("Invalid chunk version unserializing gfxGeometryPiece"));
            continue;
        }
        EXPECT_EQ(bool(piece->GetFlags() & gfxPiecePickTreeDisabled), c.pickDisabled);
        EXPECT_EQ(int(piece->GetDirectionalIndices().size()), c.directional);
        EXPECT_EQ(piece->GetDirectionSet(), c.directionSet);
        EXPECT_EQ(piece->GetBoneId(), Name("Head"));
        EXPECT_EQ(piece->GetVisibilityMode(), 5u);
        EXPECT_EQ(piece->GetSwappablePieceID(), 11);
        EXPECT_EQ(piece->GetFirstLabel(), Name("Label"));
        ASSERT_EQ(piece->GetUserData().size(), 1u);
        EXPECT_EQ(piece->GetUserData()[0].first, Name("key"));
        EXPECT_EQ(piece->GetNumFaces(), 1);
        EXPECT_EQ(piece->GetFaceType(), gfxFaceTriList);
        EXPECT_FALSE(piece->GetStream(1).IsValid());
        EXPECT_EQ(Indices(piece->GetIndexBuffer()), (std::vector<uint16_t>{0, 1, 2}));
        // One stream 0 with positions and coordinates, whatever the storage.
        EXPECT_EQ(Positions(piece->GetStream(0)), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 2, 0}));
        EXPECT_EQ(Positions(piece->GetStream(0), D3DDECLUSAGE_TEXCOORD, 2),
                  (std::vector<float>{0.0f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f}));
        // The effect needs normals the file lacks: they were added.
        EXPECT_NE(piece->GetStream(0)->GetDeclaration().FindElement(0, D3DDECLUSAGE_NORMAL), nullptr);
        EXPECT_FALSE(piece->BoundsDirty()) << "stored bounds are taken";
        EXPECT_EQ(piece->GetBounds().GetMax(), matVector3(1, 2, 0));
        EXPECT_EQ(bool(piece->GetFlags() & gfxPieceRefreshPending), true);
    }
}

// Faces beyond what the buffers hold are clamped; an index naming no vertex
// fails the read and leaves the piece unpickable; a user-data count beyond
// its chunk keeps the data as it was and the rest of the piece still reads.
TEST_F(PieceTest, DamagedPiecesAreBoundedNotTrusted)
{
    effEffect effect;
    ASSERT_GE(effect.Load(assId("piece.fx")), 0);
    {
        mvtest::ReportCapture capture;
        std::unique_ptr<gfxGeometryPiece> piece;
        EXPECT_EQ(Read(WriteOldPiece({12, 1, 0, 40}, effect), piece), 0);
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->GetNumFaces(), 1) << "three indices make one triangle";
        EXPECT_TRUE(capture.Saw("Piece draws 40 faces, its buffers hold 1"));
    }
    {
        std::string bytes = WriteOldPiece({12, 1, 0, 1}, effect);
        // The index list's last entry (2) becomes 9: 'INDX' holds the count, then 0, 1, 2.
        const std::string tail("\x03\x00\x00\x00\x00\x00\x01\x00\x02\x00", 10);
        const size_t at = bytes.find(tail);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 8] = 9;
        mvtest::ReportCapture capture;
        std::unique_ptr<gfxGeometryPiece> piece;
        EXPECT_EQ(Read(bytes, piece), -1);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(piece->GetFlags() & gfxPieceNotPickable);
        EXPECT_TRUE(capture.Saw("Index 9 names no vertex of 3 unserializing gfxGeometryPiece"));
    }
    // The user-data pair count 1 becomes 0x7FFFFFFF, or 2: the second pair
    // would be the strings the bytes after the chunk make (the face count 1
    // gives "\x01" and "").
    for (uint32_t count : {0x7FFFFFFFu, 2u}) {
        SCOPED_TRACE(count);
        std::string bytes = WriteOldPiece({12, 1, 0, 1}, effect);
        const std::string usda("USDA", 4);
        std::string tag = usda;
        std::reverse(tag.begin(), tag.end()); // stored least significant byte first
        const size_t at = bytes.find(tag);
        ASSERT_NE(at, std::string::npos);
        std::memcpy(&bytes[at + 16], &count, 4);
        std::unique_ptr<gfxGeometryPiece> piece;
        EXPECT_EQ(Read(bytes, piece), 0);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(piece->GetUserData().empty());
        EXPECT_EQ(piece->GetNumFaces(), 1) << "fields after the damaged chunk are read from their place";
        EXPECT_EQ(piece->GetDirectionSet(), 1);
    }
}

// ---- factory ----

// The tag picks the class; CreateFromChunk switches picking off whatever the
// piece stored; an unknown tag gives no piece and its chunk is stepped over
// so the next chunk reads from its own place.
TEST_F(PieceTest, FactoryByTag)
{
    auto box = BoxPiece();
    const std::string stored = Write(*box, stoChunkBinary);
    {
        stoFileMemory file(stored.data(), int(stored.size()));
        stoChunkReader reader(&file);
        gfxGeometryPiece* made = nullptr;
        EXPECT_EQ(gfxGeometryPiece::CreateFromChunk(reader, made), 0);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetFlags() & (gfxPiecePickTreeDisabled | gfxPieceNotPickable),
                  gfxPiecePickTreeDisabled | gfxPieceNotPickable);
        delete made;
    }
    stoFileMemory file(4096);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        w.BeginChunk(assFourCC('X', 'P', 'C', 'E'), 1);
        const uint32_t junk = 0x47504345;
        w.WriteUint32(&junk);
        w.EndChunk();
        box->Serialize(w);
    }
    const std::string bytes = efftest::MemoryBytes(file);
    stoFileMemory in(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&in);
    gfxGeometryPiece* made = nullptr;
    EXPECT_EQ(gfxGeometryPiece::CreateAndRead(reader, made), -1);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(gfxGeometryPiece::CreateAndRead(reader, made), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetNumFaces(), 12);
    delete made;
    std::unique_ptr<gfxGeometryPiece> byTag(gfxGeometryPiece::Create(kGPCE));
    ASSERT_NE(byTag, nullptr);
    EXPECT_EQ(byTag->GetTypeTag(), kGPCE);
    EXPECT_EQ(byTag->GetFlags(), gfxPieceBoundsDirty | gfxPieceRefreshPending);
    EXPECT_EQ(gfxGeometryPiece::Create(assFourCC('G', 'X', 'X', 'X')), nullptr);

    // A second creator for a tag warns and takes over.
    mvtest::ReportCapture capture;
    static bool madeByOther = false;
    gfxGeometryPiece::RegisterCreator(kGPCE, [] {
        madeByOther = true;
        return new gfxGeometryPiece();
    });
    EXPECT_TRUE(capture.Saw("Inserting duplicate creator tag to factory"));
    std::unique_ptr<gfxGeometryPiece> other(gfxGeometryPiece::Create(kGPCE));
    EXPECT_TRUE(madeByOther);
    gfxGeometryPiece::RegisterCreators();
}

// ---- geometry ----

// A builder's box lands in the effect's layout: 24 vertices, 36 indices,
// 12 triangles; bounds from the positions (centre (1,2,3), size (2,4,6)).
TEST_F(PieceTest, ShapeBuilderGeometryAndBounds)
{
    auto piece = BoxPiece();
    EXPECT_EQ(piece->GetNumVertices(), 24);
    EXPECT_EQ(piece->GetNumIndices(), 36);
    EXPECT_EQ(piece->GetNumFaces(), 12);
    EXPECT_EQ(piece->GetFaceType(), gfxFaceTriList);
    EXPECT_EQ(piece->GetStream(0)->GetStride(), 32u) << "position, normal, texture coordinate";
    EXPECT_TRUE(piece->BoundsDirty());
    const phyBoundingBox& b = piece->GetBounds();
    EXPECT_FALSE(piece->BoundsDirty());
    EXPECT_EQ(b.GetMin(), matVector3(0, 0, 0));
    EXPECT_EQ(b.GetMax(), matVector3(2, 4, 6));
    EXPECT_EQ(b.GetCentre(), matVector3(1, 2, 3));

    // A write-only stream: one warning, bounds still found, tree disabled.
    gfxVertexBuffer writeOnly;
    ASSERT_EQ(writeOnly.Create(effVertexDecl(D3DFVF_XYZ), 3, gfxBufferWriteOnly, nullptr), 0);
    const float xyz[9] = {-1, 0, 0, 1, 0, 0, 0, 5, 0};
    ASSERT_EQ(writeOnly.SetData(xyz, 3, 12), 0);
    gfxGeometryPiece plain;
    plain.SetGeometry(writeOnly.Get(), nullptr, 1, gfxFaceTriList, 0);
    mvtest::ReportCapture capture;
    plain.GetBounds();
    plain.SetFlags(gfxPieceBoundsDirty);
    plain.GetBounds();
    int warnings = 0;
    for (const std::string& m : capture.messages)
        warnings += m == "Disabling pick tree on geometry because its vertex buffer was created as WRITEONLY";
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(plain.GetFlags() & gfxPiecePickTreeDisabled);
    EXPECT_EQ(plain.GetBounds().GetMax().y, 5.0f);

    // Vertices of a colour alone hold no position: no bounds, and nothing
    // read past the last vertex of a buffer of exactly their size.
    effVertexDecl colourOnly;
    colourOnly.AddElement({0, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0});
    gfxVertexBuffer colours;
    ASSERT_EQ(colours.Create(colourOnly, 3, gfxBufferSystemMemory, nullptr), 0);
    ASSERT_EQ(colours->GetStride(), 4u);
    const uint32_t argb[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    ASSERT_EQ(colours.SetData(argb, 3, 4), 0);
    gfxGeometryPiece unplaced;
    unplaced.SetGeometry(colours.Get(), nullptr, 1, gfxFaceTriList, 0);
    EXPECT_TRUE(unplaced.GetBounds().IsEmpty());
    EXPECT_FALSE(unplaced.BoundsDirty());

    // Releasing device data drops geometry and effect and the swap id.
    piece->SetSwappablePieceID(4);
    piece->ReleaseDeviceData();
    EXPECT_EQ(piece->GetSwappablePieceID(), 0);
    EXPECT_EQ(piece->GetNumVertices(), 0);
    EXPECT_EQ(piece->GetNumFaces(), 0);
    EXPECT_FALSE(piece->GetEffect().IsValid());
}

TEST(TriangleSteps, FaceTypeTable)
{
    struct Case {
        int faceType;
        int result, a, b, c;
    } cases[] = {{4, 0, 3, 3, 3}, {5, 0, 1, 1, 1}, {6, 0, 0, 1, 1}, {2, -1, 9, 9, 9}, {-1, -1, 9, 9, 9}};
    for (const Case& c : cases) {
        mvtest::ReportCapture capture;
        int a = 9, b = 9, d = 9;
        EXPECT_EQ(GetTriangleVertexSteps(c.faceType, &a, &b, &d), c.result) << c.faceType;
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(d, c.c);
        EXPECT_EQ(capture.Saw("Invalid face type in GetTriangleVertexSteps()"), c.result < 0);
    }
}

// ---- submission ----

// Visibility modes decide queuing; a piece without faces is never queued;
// the depth is the view-space z of the bounds centre through the piece's
// and the camera's transforms.
TEST_F(PieceTest, SubmitVisibilityAndDepth)
{
    gfxPhaseManager phases;
    auto* mapper = new mvtest::RecordingMapper;
    phases.AddMapper(mapper);
    gfxView view;
    // Camera at z = -10 looking down +z: view z = world z + 10.
    view.GetCamera().SetPosition(matVector3(0, 0, -10));
    gfxDisplayList list(&view);
    auto piece = BoxPiece();
    piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    matTransform body;
    body.SetPosition(matVector3(0, 0, 5));
    piece->SetTransform(&body);

    struct Case {
        uint32_t mode;
        int32_t value;
        int stamp;
        bool queued;
    } cases[] = {
        {0, 0, 0, true}, {7, 0, 0, true},  {1, 1, 1, false}, {2, 3, 3, true},
        {2, 3, 4, false}, {3, 0, 0, false}, {3, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value << " stamp " << c.stamp);
        list.Reset();
        piece->SetVisibilityMode(c.mode);
        piece->SetVisibilityValue(c.value);
        gfxVisibilityStamp() = c.stamp;
        EXPECT_EQ(piece->Submit(&list), 0);
        ASSERT_EQ(list.GetEntries().size(), c.queued ? 1u : 0u);
        if (c.queued) {
            EXPECT_EQ(list.GetEntries()[0]->piece, piece.get());
            // Centre (1,2,3) moved to z 8, seen from z -10.
            EXPECT_FLOAT_EQ(list.GetEntries()[0]->zDepth, 18.0f);
        }
    }
    list.Reset();
    gfxGeometryPiece empty;
    empty.GetEffect() = piece->GetEffect();
    EXPECT_EQ(empty.Submit(&list), 0);
    EXPECT_TRUE(list.GetEntries().empty());
    list.Clear();
}

// ---- drawing ----

// An indexed rectangle x -1..1, y -0.5..0.5 drawn straight into clip space
// through its body's world matrix: scale 0.5, a quarter turn about z, then
// a move by (0.25 + 1/64, 0.25 - 1/64). Scaled it spans x -0.5..0.5,
// y -0.25..0.25; turned, x -0.25..0.25, y -0.5..0.5; moved, x 1/64..33/64,
// y -17/64..47/64. On the 64 x 64 target (pixel x = 32 (x + 1),
// y = 32 (1 - y)) the edges fall between pixel centres, at 32.5 and 48.5
// across and 8.5 and 40.5 down: white columns 33..48, rows 9..40.
TEST_F(PieceTest, RenderAndDrawThroughTheWorldMatrix)
{
    gfxGeometryPiece piece;
    ASSERT_GE(piece.GetEffect().Load(assId("flat.fx")), 0);
    gfxVertexBuffer vertices;
    const float xyz[12] = {-1, -0.5f, 0.5f, 1, -0.5f, 0.5f, -1, 0.5f, 0.5f, 1, 0.5f, 0.5f};
    ASSERT_EQ(vertices.Create(effVertexDecl(D3DFVF_XYZ), 4, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(vertices.SetData(xyz, 4, 12), 0);
    gfxIndexBuffer indices;
    const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(indices.Create(6, gfxBufferManaged, nullptr), 0);
    ASSERT_EQ(indices.SetData(quad, 6), 0);
    piece.SetGeometry(vertices.Get(), indices.Get(), 2, gfxFaceTriList, 0);
    matTransform body;
    body.SetUniformScale(0.5f);
    body.SetYawPitchRoll(0.0f, 0.0f, float(M_PI / 2));
    body.SetPosition(matVector3(0.25f + 1.0f / 64, 0.25f - 1.0f / 64, 0));
    piece.SetTransform(&body);

    const std::vector<uint32_t> pixels = mvtest::DrawPiece(piece, piece.GetEffect(), gfx, dev);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t expected = x >= 33 && x <= 48 && y >= 9 && y <= 40 ? 0xFFFFFFFFu : 0xFF000000u;
            if (pixels[size_t(y) * 64 + size_t(x)] != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pixels[size_t(y) * 64 + size_t(x)];
        }
    EXPECT_EQ(wrong, 0);

    // No faces: nothing is drawn (and the draw call is not made).
    piece.SetGeometry(nullptr, nullptr, 0, gfxFaceTriList, 0);
    EXPECT_EQ(piece.DrawPrimitives(nullptr), 0);
}

// ---- picking ----

// A builder box of half-size 1 on a body scaled 2, turned a quarter about y
// and moved to x = 10 spans x 8..12, y and z -2..2 in the world. The ray
// starts at (0, 0, 0.5) along (2, 0, 0): distances count in multiples of
// that direction. Worked by hand:
//   sphere: centre (10,0,0), radius 2*sqrt(3); world entry at
//           10 - sqrt(12 - 0.25) = 6.57218, so 3.28609 multiples;
//   box:    entry at x = 8, 4 multiples;
//   triangles: the test accepts the side (b - a) x (c - a) faces, the
//           outside of the builder's winding, so the ray from outside hits
//           the near wall x = 8: 4 multiples, at (8, 0, 0.5), normal
//           (-1, 0, 0) -- the local face z = -1 turned onto -x, its outward
//           normal (0, 0, -1) turned onto -x.
TEST_F(PieceTest, IntersectRayKindsThroughAScaledTurnedBody)
{
    auto piece = std::make_unique<gfxGeometryPiece>();
    ASSERT_GE(piece->GetEffect().Load(assId("piece.fx")), 0);
    gfxShapeBoxBuilder box;
    box.SetAndBuild(matVector3(0, 0, 0), matVector3(2, 2, 2), 1.0f);
    ASSERT_EQ(piece->SetFromShapeBuilder(box), 0);
    matTransform body;
    body.SetUniformScale(2.0f);
    body.SetYawPitchRoll(float(M_PI / 2), 0.0f, 0.0f);
    body.SetPosition(matVector3(10, 0, 0));
    piece->SetTransform(&body);

    const float far = 6.57218f / 2.0f;
    struct Case {
        const char* name;
        int kind;
        bool tree;
        uint32_t flags;
        float limit;
        bool hit;
        float distance;
        matVector3 point;
        matVector3 normal;
    } cases[] = {
        {"sphere", gfxRaySphere, true, gfxPickHitPoint, 0, true, far, {6.57218f, 0, 0.5f}, {}},
        {"box", gfxRayBox, true, gfxPickHitPoint, 0, true, 4.0f, {8, 0, 0.5f}, {}},
        {"sphere then box", gfxRaySphereBox, true, 0, 0, true, far, {}, {}},
        {"triangles (tree)", gfxRayTriangles, true, gfxPickHitPoint | gfxPickHitNormal, 0, true, 4.0f,
         {8, 0, 0.5f}, {-1, 0, 0}},
        {"triangles (every one)", gfxRayTriangles, false, gfxPickHitPoint | gfxPickHitNormal, 0, true, 4.0f,
         {8, 0, 0.5f}, {-1, 0, 0}},
        {"triangles within 5", gfxRayTriangles, true, gfxPickNearer | gfxPickHitPoint, 5.0f, true, 4.0f,
         {8, 0, 0.5f}, {-1, 0, 0}},
        {"triangles within 3", gfxRayTriangles, true, gfxPickNearer, 3.0f, false, 0, {}, {}},
        {"box within 3", gfxRayBox, true, gfxPickNearer, 3.0f, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxGeometryPiece::PickTreeSwitch() = c.tree;
        gfxPickRecord r;
        r.flags = c.flags;
        r.origin = matVector3(0, 0, 0.5f);
        r.direction = matVector3(2, 0, 0);
        r.distance = c.limit;
        EXPECT_EQ(piece->IntersectRay(c.kind, r), c.hit);
        if (!c.hit) {
            EXPECT_EQ(r.hitPiece, nullptr);
            continue;
        }
        EXPECT_EQ(r.hitPiece, piece.get());
        EXPECT_NEAR(r.distance, c.distance, 1e-4);
        if (c.flags & gfxPickHitPoint) {
            EXPECT_NEAR(r.hitPoint.x, c.point.x, 1e-4);
            EXPECT_NEAR(r.hitPoint.y, c.point.y, 1e-4);
            EXPECT_NEAR(r.hitPoint.z, c.point.z, 1e-4);
        }
        if (c.kind == gfxRayTriangles) {
            EXPECT_NEAR(r.hitNormal.x, c.normal.x, 1e-5);
            EXPECT_NEAR(r.hitNormal.y, c.normal.y, 1e-5);
            EXPECT_NEAR(r.hitNormal.z, c.normal.z, 1e-5);
        }
    }
    gfxGeometryPiece::PickTreeSwitch() = true;
    EXPECT_NE(piece->GetPickTree()->GetRoot(), nullptr) << "built with the bounds";

    // From the centre straight up (the origin inside the sphere skips the
    // sphere test): the wall y = 2 is seen from its inside, which is never
    // drawn, so nothing is hit. From above looking down: its outside, 3
    // units down.
    gfxPickRecord up;
    up.flags = gfxPickHitPoint | gfxPickHitNormal;
    up.origin = matVector3(10, 0, 0);
    up.direction = matVector3(0, 1, 0);
    EXPECT_FALSE(piece->IntersectRay(gfxRayTriangles, up));
    gfxPickRecord down;
    down.flags = gfxPickHitPoint | gfxPickHitNormal;
    down.origin = matVector3(10, 5, 0);
    down.direction = matVector3(0, -1, 0);
    EXPECT_TRUE(piece->IntersectRay(gfxRayTriangles, down));
    EXPECT_NEAR(down.distance, 3.0f, 1e-5);
    EXPECT_NEAR(down.hitNormal.y, 1.0f, 1e-5);

    // An unknown kind, an unpickable piece and a line piece: no hit.
    mvtest::ReportCapture capture;
    gfxPickRecord r;
    r.origin = matVector3(0, 0, 0.5f);
    r.direction = matVector3(2, 0, 0);
    EXPECT_FALSE(piece->IntersectRay(7, r));
    EXPECT_TRUE(capture.Saw("Unimplemented code reached"));
    piece->SetFlags(gfxPieceNotPickable);
    EXPECT_FALSE(piece->IntersectRay(gfxRaySphere, r));
    gfxGeometryPiece lines;
    gfxShapeSelectionBoxBuilder selection;
    selection.Build();
    ASSERT_EQ(lines.SetFromShapeBuilder(selection), 0);
    r.origin = matVector3(0, 0, -5);
    r.direction = matVector3(0, 0, 1);
    EXPECT_TRUE(lines.IntersectRay(gfxRaySphere, r)) << "the sphere is there";
    EXPECT_FALSE(lines.IntersectRay(gfxRayTriangles, r)) << "but no triangles";
}

// Builder solids drawn the way the engine's effects draw them (CullMode =
// CCW, so only faces wound clockwise on screen show) and picked from the
// viewer's side: a ray through a pixel's centre along +z (the device's
// clip space, the piece untransformed) hits exactly where a face was drawn,
// on the front of the solid, with a normal facing the viewer. Front depths
// worked by hand at the centre pixel's ray (x = y = 1/64): the box's face
// z = 0.25; the sphere of radius 0.4 about z = 0.5 at 0.1; the cylinder
// and capsule about the y axis of radius 0.3 and 0.2 at 0.2 and 0.3; the
// cone from y = -0.4 (radius 0.3) to its tip at y = 0.4, 0.15 wide at
// y = 0, at 0.35; faceted solids lie up to a few thousandths behind.
TEST_F(PieceTest, BuilderSolidsArePickedWhereTheyAreDrawn)
{
    const matVector3 centre(0, 0, 0.5f);
    struct Solid {
        const char* name;
        std::function<int(gfxGeometryPiece&)> make;
        float frontZ, tolerance;
    } solids[] = {
        {"box",
         [&](gfxGeometryPiece& p) {
             gfxShapeBoxBuilder b;
             b.SetAndBuild(centre, matVector3(1.0f, 1.0f, 0.5f), 1.0f);
             return p.SetFromShapeBuilder(b);
         },
         0.25f, 1e-5f},
        {"sphere",
         [&](gfxGeometryPiece& p) {
             gfxSphereBuilder b;
             b.Build(centre, 0.4f, 1.0f, 320);
             return p.SetFromShapeBuilder(b);
         },
         0.1f, 0.02f},
        {"cylinder",
         [&](gfxGeometryPiece& p) {
             gfxShapeCylinderBuilder b;
             b.SetAndBuild(matVector3(0, -0.5f, 0.5f), matVector3(0, 0.5f, 0.5f), 0.3f, 32, 1.0f);
             return p.SetFromShapeBuilder(b);
         },
         0.2f, 0.01f},
        {"cone",
         [&](gfxGeometryPiece& p) {
             gfxShapeConeBuilder b;
             b.SetAndBuild(matVector3(0, -0.4f, 0.5f), matVector3(0, 1, 0), 0.8f, 0.3f, 32, 1.0f);
             return p.SetFromShapeBuilder(b);
         },
         0.35f, 0.01f},
        {"capsule",
         [&](gfxGeometryPiece& p) {
             gfxCapsuleBuilder b;
             b.Build(matVector3(0, -0.3f, 0.5f), matVector3(0, 0.3f, 0.5f), 0.2f, 32);
             return p.SetFromShapeBuilder(b);
         },
         0.3f, 0.01f},
    };
    for (const Solid& solid : solids) {
        SCOPED_TRACE(solid.name);
        gfxGeometryPiece piece;
        ASSERT_GE(piece.GetEffect().Load(assId("culled.fx")), 0);
        ASSERT_EQ(solid.make(piece), 0);
        piece.ClearFlags(gfxPiecePickTreeDisabled);
        const std::vector<uint32_t> pixels = mvtest::DrawPiece(piece, piece.GetEffect(), gfx, dev);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        auto lit = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < 64 && y < 64 && pixels[size_t(y) * 64 + size_t(x)] == 0xFFFFFFFFu;
        };
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                gfxPickRecord r;
                r.flags = gfxPickHitPoint | gfxPickHitNormal;
                r.origin = matVector3((float(x) + 0.5f) / 32 - 1, 1 - (float(y) + 0.5f) / 32, -1);
                r.direction = matVector3(0, 0, 1);
                const bool hit = piece.IntersectRay(gfxRayTriangles, r);
                // A ray along the silhouette may fall either way of the rasteriser's rule.
                const bool edge = lit(x - 1, y) != lit(x, y) || lit(x + 1, y) != lit(x, y) ||
                                  lit(x, y - 1) != lit(x, y) || lit(x, y + 1) != lit(x, y);
                if (hit != lit(x, y) && !edge && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << (hit ? " hit but not drawn" : " drawn but not hit");
                if (hit && !(r.hitNormal.z < 0.0f) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " hit a face turned away, normal z " << r.hitNormal.z;
            }
        EXPECT_EQ(wrong, 0);
        // The centre pixel: drawn, and hit on the front.
        EXPECT_TRUE(lit(32, 31));
        gfxPickRecord r;
        r.flags = gfxPickHitPoint | gfxPickHitNormal;
        r.origin = matVector3(1.0f / 64, 1.0f / 64, -1);
        r.direction = matVector3(0, 0, 1);
        ASSERT_TRUE(piece.IntersectRay(gfxRayTriangles, r));
        EXPECT_GE(r.hitPoint.z, solid.frontZ - 1e-5f);
        EXPECT_LE(r.hitPoint.z, solid.frontZ + solid.tolerance);
        EXPECT_NEAR(r.distance, r.hitPoint.z + 1, 1e-5);
    }
}

// A clone shares the tree; new geometry gives a piece a tree of its own
// instead of reusing one built for buffers it no longer has.
TEST_F(PieceTest, PickTreeFollowsTheBuffers)
{
    auto piece = BoxPiece();
    piece->GetBounds();
    gfxKDTriangleTree* first = piece->GetPickTree();
    ASSERT_NE(first->GetRoot(), nullptr);
    std::unique_ptr<gfxGeometryPiece> copy(piece->Clone());
    copy->GetBounds();
    EXPECT_EQ(copy->GetPickTree(), first);

    gfxShapeBoxBuilder other;
    other.SetAndBuild(matVector3(0, 0, 0), matVector3(1, 1, 1), 1.0f);
    ASSERT_EQ(copy->SetFromShapeBuilder(other), 0);
    copy->GetBounds();
    EXPECT_NE(copy->GetPickTree(), first);
    EXPECT_TRUE(copy->GetPickTree()->IsBuiltFor(copy->GetStream(0).Get(), copy->GetIndexBuffer().Get()));
    EXPECT_TRUE(first->IsBuiltFor(piece->GetStream(0).Get(), piece->GetIndexBuffer().Get()));

    // A disabled tree: picks fall back to every triangle, with the same answer.
    piece->SetFlags(gfxPiecePickTreeDisabled);
    EXPECT_EQ(piece->BuildPickTree(), -1);
    gfxPickRecord r;
    r.origin = matVector3(1, 2, -10);
    r.direction = matVector3(0, 0, 1);
    EXPECT_TRUE(piece->IntersectRay(gfxRayTriangles, r));
    EXPECT_NEAR(r.distance, 10.0f, 1e-5) << "the near wall z = 0";
}

// ---- binding and copies ----

// A bone the skeleton has: the piece follows its world transform; a missing
// one reports once per binding and follows the root, and tries again after
// the skeleton changes.
TEST_F(PieceTest, BoneBindingFollowsTheSkeleton)
{
    phySkeleton skeleton;
    skeleton.SetNumBones(2);
    skeleton.GetBone(0).SetName("Root");
    skeleton.GetBone(1).Init(1, 0);
    skeleton.GetBone(1).SetName("Arm");
    skeleton.MarkChanged();

    gfxGeometryPiece piece;
    piece.SetSkeleton(&skeleton);
    piece.SetBoneId(Name("Arm"));
    EXPECT_EQ(piece.GetTransform(), &skeleton.GetBone(1).m_world);
    EXPECT_EQ(piece.GetBoundRevision(), skeleton.GetChangeCounter());

    mvtest::ReportCapture capture;
    piece.SetBoneId(Name("Tail"));
    EXPECT_EQ(piece.GetTransform(), &skeleton.GetRootTransform());
    piece.GetTransform();
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"Bone (Tail) for piece not found in skeleton"}));
    skeleton.MarkChanged();
    piece.GetTransform();
    EXPECT_EQ(capture.messages.size(), 2u) << "a new revision binds again";
}

// A clone shares buffers and effect, copies the stored fields, and starts
// unbound with bounds and refresh pending.
TEST_F(PieceTest, CloneSharesGeometry)
{
    auto piece = BoxPiece();
    phySkeleton skeleton;
    matTransform t;
    piece->SetSkeleton(&skeleton);
    piece->SetTransform(&t);
    piece->SetLabels(Name("A"), Name("B"));
    piece->GetUserData() = {{Name("k"), Name("v")}};
    piece->GetBounds();
    piece->RefreshDeformation();
    std::unique_ptr<gfxGeometryPiece> copy(piece->Clone());
    EXPECT_EQ(copy->GetStream(0).Get(), piece->GetStream(0).Get());
    EXPECT_EQ(copy->GetIndexBuffer().Get(), piece->GetIndexBuffer().Get());
    EXPECT_EQ(copy->GetEffect().GetImpl(), piece->GetEffect().GetImpl());
    EXPECT_EQ(copy->GetSecondLabel(), Name("B"));
    EXPECT_EQ(copy->GetUserData().size(), 1u);
    EXPECT_EQ(copy->GetSkeleton(), nullptr);
    EXPECT_EQ(copy->GetTransform(), nullptr);
    EXPECT_EQ(copy->GetBoundRevision(), -1);
    EXPECT_EQ(copy->GetFlags() & (gfxPieceBoundsDirty | gfxPieceRefreshPending),
              gfxPieceBoundsDirty | gfxPieceRefreshPending);
    EXPECT_EQ(piece->GetFlags() & (gfxPieceBoundsDirty | gfxPieceRefreshPending), 0u);
}

} // namespace
