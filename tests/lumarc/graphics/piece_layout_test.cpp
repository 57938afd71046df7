// Geometry pieces over the vertex layouts a stored piece may bring: elements
// of other types or sizes than the code reading them expects, and streams
// merged past what the stored form holds; and stored pieces without their
// optional chunks.
#include "graphics_fixture.h"
#include "support/engine_device.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr BYTE F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4;
constexpr BYTE COLOUR = D3DDECLTYPE_D3DCOLOR, UBYTE4 = D3DDECLTYPE_UBYTE4, UNUSED = D3DDECLTYPE_UNUSED;
constexpr BYTE POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, TEX = D3DDECLUSAGE_TEXCOORD;
constexpr BYTE COL = D3DDECLUSAGE_COLOR, TAN = D3DDECLUSAGE_TANGENT;
constexpr BYTE WEIGHTS = D3DDECLUSAGE_BLENDWEIGHT, BONES = D3DDECLUSAGE_BLENDINDICES;

// One element of a stored layout: type, usage, usage index.
struct Element {
    BYTE type, usage, index;
};

// The bits of a float, for vertices given as 4-byte words.
uint32_t F(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Vertices read from a binary 'VERT' chunk: the layout in stored order (the
// reader lays the elements out in it) and each vertex's 4-byte words.
gfxVertexBuffer Stored(const std::vector<Element>& layout, const std::vector<std::vector<uint32_t>>& vertices)
{
    stoFileMemory file(4096);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        w.BeginChunk(assFourCC('V', 'E', 'R', 'T'), 2);
        w.BeginChunk(assFourCC('D', 'E', 'C', 'L'), 2);
        const int32_t n = int32_t(layout.size());
        w.WriteInt32(&n);
        for (const Element& e : layout) {
            const uint8_t bytes[4] = {e.type, D3DDECLMETHOD_DEFAULT, e.usage, e.index};
            for (const uint8_t& b : bytes)
                w.WriteByte(&b);
        }
        w.EndChunk();
        const uint32_t count = uint32_t(vertices.size());
        w.WriteUint32(&count);
        for (const auto& v : vertices)
            for (const uint32_t& word : v)
                w.WriteUint32(&word);
        w.EndChunk();
    }
    file.Rewind();
    stoChunkReader reader(&file);
    gfxVertexBuffer vb;
    EXPECT_EQ(vb.Unserialize(reader), 0);
    return vb;
}

gfxIndexBuffer Indices(const std::vector<uint16_t>& indices)
{
    gfxIndexBuffer ib;
    EXPECT_EQ(ib.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(ib.SetData(indices.data(), 0), 0);
    return ib;
}

// One vertex of zeros in the layout the elements make (sorted, as a piece
// builds its own).
gfxVertexBuffer Zeros(const std::vector<Element>& layout)
{
    std::vector<D3DVERTEXELEMENT9> elements;
    for (const Element& e : layout)
        elements.push_back({0, 0, e.type, D3DDECLMETHOD_DEFAULT, e.usage, e.index});
    elements.push_back(D3DDECL_END());
    effVertexDecl declaration;
    EXPECT_EQ(declaration.SetElements(int(elements.size()), elements.data()), 0);
    gfxVertexBuffer vb;
    EXPECT_EQ(vb.Create(declaration, 1, gfxBufferManaged, nullptr), 0);
    const std::vector<uint8_t> zeros(vb->GetStride(), 0);
    EXPECT_EQ(vb.SetData(zeros.data(), 0, 0), 0);
    return vb;
}

// A binary 'GPCE' chunk of `version` (8 to 12) drawing one point: the effect
// by name, the indices when there are any, the streams as the version stores
// them (from 10 one chunk, before it their count first) and the rest empty.
void WritePiece(stoChunkWriter& w, uint32_t version, const std::vector<gfxVertexBuffer*>& streams,
                gfxIndexBuffer* indices)
{
    w.BeginChunk(gfxGeometryPiece::kTag, version);
    const uint8_t pickDisabled = 1;
    if (version >= 9)
        w.WriteByte(&pickDisabled);
    w.BeginChunk(assFourCC('E', 'F', 'C', 'T'), 2);
    w.WriteString("missing.fx");
    w.EndChunk();
    if (indices) {
        EXPECT_EQ((*indices)->Serialize(w), 0);
    }
    const int32_t count = int32_t(streams.size());
    if (version <= 9)
        w.WriteInt32(&count);
    for (gfxVertexBuffer* stream : streams)
        EXPECT_EQ((*stream)->Serialize(w), 0);
    phyBoundingBox().Serialize(w);
    const uint32_t zero = 0;
    const int32_t faces = 1, points = gfxFacePointList, none = 0;
    w.WriteString("");
    w.WriteUint32(&zero);
    w.WriteInt32(&none);
    w.WriteString("");
    w.WriteString("");
    w.BeginChunk(gfxGeometryPiece::kUserDataTag, 1);
    w.WriteUint32(&zero);
    w.EndChunk();
    w.WriteInt32(&faces);
    w.WriteInt32(&points);
    w.WriteInt32(&none);
    if (version >= 12)
        w.WriteInt32(&none);
    if (version >= 11)
        w.WriteUint32(&zero);
    w.EndChunk();
}

// The piece the file's chunk makes, and what reading it answered.
std::unique_ptr<gfxGeometryPiece> ReadPiece(stoFileMemory& file, int& result)
{
    file.Rewind();
    stoChunkReader reader(&file);
    gfxGeometryPiece* made = nullptr;
    result = gfxGeometryPiece::CreateAndRead(reader, made);
    return std::unique_ptr<gfxGeometryPiece>(made);
}

class PieceLayoutTest : public ::testing::Test {
protected:
    mvtest::EngineDevice engine;
    gfxtest::Capture capture;
};

// Pieces read from written chunks. No file serves the effect they name:
// the factory gives its stand-in.
class StoredPieceTest : public PieceLayoutTest {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        effects = std::make_unique<effEffectFactory>();
        gfxGeometryPiece::RegisterCreators();
        gfxGeometryPieceMorphed::RegisterCreator();
    }
    void TearDown() override
    {
        effects.reset();
        manager.reset();
    }
    std::unique_ptr<assManager> manager;
    std::unique_ptr<effEffectFactory> effects;
};

// A position or normal is read as three floats: an element of another type
// holds none, and reading one ending the vertex would run past the slice.
TEST_F(PieceLayoutTest, WorldVerticesComeOnlyFromThreeFloatElements)
{
    const std::vector<float> none(9, -7.0f);
    const std::vector<float> normals = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    const std::vector<float> positions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        std::vector<Element> layout;
        std::vector<std::vector<uint32_t>> vertices;
        std::vector<float> positions, normals;
    } cases[] = {
        {"a float1 position ahead of texture coordinates",
         {{F1, POS, 0}, {F2, TEX, 0}, {F3, NRM, 0}},
         {{F(1), F(2), F(3), F(0), F(0), F(1)},
          {F(4), F(5), F(6), F(0), F(1), F(0)},
          {F(7), F(8), F(9), F(1), F(0), F(0)}},
         none,
         normals},
        {"a float1 position ending the vertex",
         {{F3, NRM, 0}, {F2, TEX, 0}, {F1, POS, 0}},
         {{F(0), F(0), F(1), F(2), F(3), F(1)},
          {F(0), F(1), F(0), F(5), F(6), F(4)},
          {F(1), F(0), F(0), F(8), F(9), F(7)}},
         none,
         normals},
        {"a float2 position",
         {{F2, POS, 0}, {F3, NRM, 0}},
         {{F(1), F(2), F(0), F(0), F(1)}, {F(4), F(5), F(0), F(1), F(0)}, {F(7), F(8), F(1), F(0), F(0)}},
         none,
         normals},
        {"a colour as position",
         {{COLOUR, POS, 0}, {F3, NRM, 0}},
         {{0xFF0000FFu, F(0), F(0), F(1)}, {0xFF00FF00u, F(0), F(1), F(0)}, {0xFFFF0000u, F(1), F(0), F(0)}},
         none,
         normals},
        {"a float1 normal ending the vertex",
         {{F3, POS, 0}, {F1, NRM, 0}},
         {{F(1), F(2), F(3), F(1)}, {F(4), F(5), F(6), F(1)}, {F(7), F(8), F(9), F(1)}},
         positions,
         none},
        {"a float4 position gives its first three",
         {{F4, POS, 0}, {F3, NRM, 0}},
         {{F(1), F(2), F(3), F(1), F(0), F(0), F(1)},
          {F(4), F(5), F(6), F(1), F(0), F(1), F(0)},
          {F(7), F(8), F(9), F(1), F(1), F(0), F(0)}},
         positions,
         normals},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxVertexBuffer vb = Stored(c.layout, c.vertices);
        ASSERT_EQ(vb.GetCount(), 3u);
        gfxGeometryPiece piece;
        piece.SetGeometry(vb.Get(), nullptr, 1, gfxFaceTriList, 0);
        std::vector<float> p = none, n = none;
        ASSERT_EQ(piece.GetWorldVertices(p.data(), n.data()), 0);
        EXPECT_EQ(p, c.positions);
        EXPECT_EQ(n, c.normals);
    }
}

// Picking reads a triangle's corners as three floats too, from the pick
// tree or, when the tree cannot be built, straight from the vertices. The
// words are laid out so that a float1 position read as three floats makes
// the triangle (-1,-1,0) (-1,2,0) (2,-1,0), which the ray down z at (0.1, 0.2)
// crosses.
TEST_F(PieceLayoutTest, PicksHitOnlyThreeFloatPositions)
{
    struct Case {
        const char* name;
        std::vector<Element> layout;
        std::vector<std::vector<uint32_t>> vertices;
        std::vector<uint16_t> indices;
        bool hit;
    } cases[] = {
        // The tree copies the positions of a float1 followed by two floats.
        {"a float1 position ahead of texture coordinates",
         {{F1, POS, 0}, {F2, TEX, 0}},
         {{F(-1), F(-1), F(0)}, {F(-1), F(2), F(0)}, {F(2), F(-1), F(0)}},
         {},
         false},
        // No tree (a position ending the vertex has no three floats): the
        // corners are read vertex by vertex, each from the next's bytes.
        {"a float1 position ending the vertex",
         {{F2, TEX, 0}, {F1, POS, 0}},
         {{F(0), F(0), F(-1)}, {F(-1), F(0), F(-1)}, {F(2), F(0), F(2)}, {F(-1), F(0), F(0)}},
         {0, 1, 2},
         false},
        {"a float3 position",
         {{F3, POS, 0}},
         {{F(-1), F(-1), F(0)}, {F(-1), F(2), F(0)}, {F(2), F(-1), F(0)}},
         {},
         true},
        {"a float4 position",
         {{F4, POS, 0}},
         {{F(-1), F(-1), F(0), F(1)}, {F(-1), F(2), F(0), F(1)}, {F(2), F(-1), F(0), F(1)}},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxVertexBuffer vb = Stored(c.layout, c.vertices);
        gfxIndexBuffer ib;
        if (!c.indices.empty())
            ib = Indices(c.indices);
        gfxGeometryPiece piece;
        piece.SetGeometry(vb.Get(), ib.Get(), 1, gfxFaceTriList, 0);
        gfxPickRecord r;
        r.origin = matVector3(0.1f, 0.2f, -10);
        r.direction = matVector3(0, 0, 1);
        EXPECT_EQ(piece.IntersectRay(gfxRayTriangles, r), c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(r.distance, 10.0f);
        }
    }
}

// Processor skinning blends positions as three floats and reads four index
// bytes a vertex: a layout whose elements cannot give them is refused, not
// read (or written) past its vertices.
TEST_F(PieceLayoutTest, SkinningRefusesPositionsAndIndicesOutsideTheVertex)
{
    const std::vector<Element> positionNormal = {{F3, POS, 0}, {F3, NRM, 0}};
    struct Case {
        const char* name;
        std::vector<Element> in;
        std::vector<uint32_t> vertex;
        std::vector<Element> out; // empty: position and normal
        bool skins;
    } cases[] = {
        {"blend indices of a type without bytes ending the vertex",
         {{F3, POS, 0}, {F1, WEIGHTS, 0}, {UNUSED, BONES, 0}},
         {F(1), F(2), F(3), F(0.5f)},
         {},
         false},
        {"a float1 position ending the vertex", {{F3, NRM, 0}, {F1, POS, 0}}, {F(0), F(0), F(1), F(1)}, {}, false},
        {"a float2 position", {{F2, POS, 0}, {F3, NRM, 0}}, {F(1), F(2), F(0), F(0), F(1)}, {}, false},
        {"a float1 position to write, ending the vertex",
         positionNormal,
         {F(1), F(2), F(3), F(0), F(0), F(1)},
         {{F3, NRM, 0}, {F1, POS, 0}},
         false},
        {"float3 positions and four index bytes",
         {{F3, POS, 0}, {F1, WEIGHTS, 0}, {UBYTE4, BONES, 0}},
         {F(1), F(2), F(3), F(0.5f), 0u},
         {},
         true},
    };
    const matMatrix4x4 identity = matMatrix4x4::Identity;
    const matMatrix4x4* const table[1] = {&identity};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxVertexBuffer in = Stored(c.in, {c.vertex, c.vertex});
        gfxVertexBuffer out;
        if (c.out.empty()) {
            ASSERT_EQ(out.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 2, gfxBufferManaged, nullptr), 0);
        } else {
            out = Stored(c.out, {{0, 0, 0, 0}, {0, 0, 0, 0}});
        }
        ASSERT_EQ(in.GetCount(), 2u);
        ASSERT_EQ(out.GetCount(), 2u);
        EXPECT_EQ(gfxGeometryPieceSkinned::SkinVertices(in.Get(), table, 1, out.Get()), c.skins);
        if (!c.skins)
            continue;
        const uint8_t* p = out->Lock(0, 2, D3DLOCK_READONLY);
        ASSERT_NE(p, nullptr);
        float position[3];
        std::memcpy(position, p + out->GetStride(), sizeof position);
        out->Unlock();
        EXPECT_EQ(position[0], 1.0f);
        EXPECT_EQ(position[1], 2.0f);
        EXPECT_EQ(position[2], 3.0f);
    }
}

// Skinning reads the first weights element (usage index 0): the influences
// are counted from its type, not from whichever weights come first in a
// stored layout, or a float1 element would be read as three floats.
TEST_F(PieceLayoutTest, InfluencesAreCountedFromTheWeightsSkinningReads)
{
    struct Case {
        const char* name;
        std::vector<Element> layout;
        int bones;
    } cases[] = {
        {"second weights of three floats ahead of a first of one", {{F3, WEIGHTS, 1}, {F1, WEIGHTS, 0}}, 2},
        {"second weights of one float ahead of a first of three", {{F1, WEIGHTS, 1}, {F3, WEIGHTS, 0}}, 4},
        {"second weights alone", {{F3, WEIGHTS, 1}}, 1},
        {"first weights of two floats", {{F2, WEIGHTS, 0}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> zeros;
        for (const Element& e : c.layout)
            zeros.resize(zeros.size() + effVertexDecl::GetTypeSize(e.type) / 4);
        gfxVertexBuffer vb = Stored(c.layout, {zeros});
        ASSERT_TRUE(vb.IsValid());
        EXPECT_EQ(vb->GetDeclaration().GetBonesPerVertex(), c.bones);
    }

    // A quarter on bone 0 (identity), the rest on bone 1 (4 along x):
    // (1, 2, 3) goes to 0.25 (1, 2, 3) + 0.75 (5, 2, 3) = (4, 2, 3).
    gfxVertexBuffer in = Stored({{F3, WEIGHTS, 1}, {F1, WEIGHTS, 0}, {UBYTE4, BONES, 0}, {F3, POS, 0}},
                                {{F(0.5f), F(0.5f), F(0.5f), F(0.25f), 0x00000100u, F(1), F(2), F(3)}});
    gfxVertexBuffer out;
    ASSERT_EQ(out.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 1, gfxBufferManaged, nullptr), 0);
    matMatrix4x4 moved = matMatrix4x4::Identity;
    moved.m[3][0] = 4.0f;
    const matMatrix4x4* const table[2] = {&matMatrix4x4::Identity, &moved};
    ASSERT_TRUE(gfxGeometryPieceSkinned::SkinVertices(in.Get(), table, 2, out.Get()));
    const uint8_t* p = out->Lock(0, 1, D3DLOCK_READONLY);
    ASSERT_NE(p, nullptr);
    float position[3];
    std::memcpy(position, p, sizeof position);
    out->Unlock();
    EXPECT_FLOAT_EQ(position[0], 4.0f);
    EXPECT_FLOAT_EQ(position[1], 2.0f);
    EXPECT_FLOAT_EQ(position[2], 3.0f);
}

// Before version 10 a piece could store two streams, which it merges into
// one layout. That layout must fit the stored form (64 elements, none
// starting past byte 255), or the piece would write a 'DECL' its own reader
// refuses: such a piece is refused as it is read.
TEST_F(StoredPieceTest, TwoStreamsMergeOnlyWithinTheStoredForm)
{
    std::vector<Element> texture64, colour64, wide1 = {{F3, POS, 0}}, wide2;
    for (BYTE k = 0; k < 64; ++k) {
        texture64.push_back({F1, TEX, k});
        colour64.push_back({F1, COL, k});
    }
    for (BYTE k = 0; k < 15; ++k) {
        wide1.push_back({F4, TEX, k});
        wide2.push_back({F4, TAN, k});
    }
    struct Case {
        const char* name;
        std::vector<Element> first, second;
        bool reads;
    } cases[] = {
        {"64 elements and 64 more", texture64, colour64, false},
        // 12 + 15 x 16 bytes and 15 x 16 more: the last starts at byte 476.
        {"elements past byte 255", wide1, wide2, false},
        {"a position and normal with texture coordinates", {{F3, POS, 0}, {F3, NRM, 0}}, {{F2, TEX, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.messages.clear();
        gfxVertexBuffer first = Zeros(c.first), second = Zeros(c.second);
        gfxIndexBuffer indices = Indices({0});
        stoFileMemory file(4096);
        {
            stoChunkWriter w(&file, stoChunkBinary);
            WritePiece(w, 9, {&first, &second}, &indices);
        }
        int result = 0;
        std::unique_ptr<gfxGeometryPiece> piece = ReadPiece(file, result);
        ASSERT_NE(piece, nullptr);
        if (!c.reads) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(capture.Saw("past a stored layout"));
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(piece->GetStream(0)->GetDeclaration().GetElementCount(), 3);
        // What reads writes, and reads back.
        stoFileMemory again(4096);
        {
            stoChunkWriter w(&again, stoChunkBinary);
            EXPECT_EQ(piece->Serialize(w), 0);
        }
        std::unique_ptr<gfxGeometryPiece> back = ReadPiece(again, result);
        EXPECT_EQ(result, 0);
    }
}

// The indices' chunk of a piece, and the weights' chunk of a morphed one,
// are optional: where they are left out a plain value follows (before
// version 10 the stream count, in a morphed piece the packing byte). Looking
// for the chunk must not take those bytes for a damaged chunk and fail the
// read, in either mode.
TEST_F(StoredPieceTest, PiecesReadWithoutTheirOptionalChunks)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (uint32_t version : {8u, 9u, 10u, 12u}) {
            for (bool indexed : {false, true}) {
                SCOPED_TRACE(testing::Message() << (mode == stoChunkBinary ? "binary" : "text") << ", version "
                                                << version << (indexed ? ", indexed" : ", without indices"));
                gfxVertexBuffer stream = Zeros({{F3, POS, 0}});
                gfxIndexBuffer indices = Indices({0});
                stoFileMemory file(4096);
                {
                    stoChunkWriter w(&file, mode);
                    WritePiece(w, version, {&stream}, indexed ? &indices : nullptr);
                }
                int result = -1;
                std::unique_ptr<gfxGeometryPiece> piece = ReadPiece(file, result);
                ASSERT_NE(piece, nullptr);
                EXPECT_EQ(result, 0);
                EXPECT_EQ(piece->GetNumVertices(), 1);
                EXPECT_EQ(piece->GetNumIndices(), indexed ? 1 : 0);
            }
        }

        // A morphed piece of one target stream, without weights.
        SCOPED_TRACE(mode == stoChunkBinary ? "binary morphed" : "text morphed");
        gfxVertexBuffer stream = Zeros({{F3, POS, 0}, {F3, NRM, 0}}), target = Zeros({{F3, POS, 0}, {F3, NRM, 0}});
        stoFileMemory file(4096);
        {
            stoChunkWriter w(&file, mode);
            w.BeginChunk(gfxGeometryPieceMorphed::kTag, 2);
            WritePiece(w, gfxGeometryPiece::kVersion, {&stream}, nullptr);
            const uint8_t packed = 0;
            const uint32_t targets = 1;
            w.WriteByte(&packed);
            w.WriteUint32(&targets);
            EXPECT_EQ(target->Serialize(w), 0);
            w.EndChunk();
        }
        int result = -1;
        std::unique_ptr<gfxGeometryPiece> piece = ReadPiece(file, result);
        auto* morphed = dynamic_cast<gfxGeometryPieceMorphed*>(piece.get());
        ASSERT_NE(morphed, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(morphed->GetWeights(), nullptr);
        EXPECT_FALSE(morphed->HasPackedTargets());
        ASSERT_EQ(morphed->GetTargetStreams().size(), 1u);
        EXPECT_EQ(morphed->GetTargetStreams()[0].GetCount(), 1u);
    }
}

} // namespace
