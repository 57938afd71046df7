// Piece mesh operations: vertex transforms by hand, optimisation keeping the
// triangles, directional index buffers and the choice among them, the
// combine test, merging pieces into one; open edges and redundant vertices.
#include "compat/d3dx9/d3dx9mesh.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxRenderSettings.h"
#include "lumarc/graphics/gfxShadowVolume.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "support/engine_device.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct PN {
    float p[3];
    float n[3];
};

const effVertexDecl& PositionNormal()
{
    static effVertexDecl d(D3DFVF_XYZ | D3DFVF_NORMAL);
    return d;
}

const effVertexDecl& PositionOnly()
{
    static effVertexDecl d(D3DFVF_XYZ);
    return d;
}

template <class V>
gfxVertexBuffer MakeVertices(const std::vector<V>& v, const effVertexDecl& decl)
{
    gfxVertexBuffer b;
    EXPECT_EQ(b.Create(decl, uint32_t(v.size()), gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(b.SetData(v.data(), 0, sizeof(V)), 0);
    return b;
}

gfxIndexBuffer MakeIndices(const std::vector<uint16_t>& i)
{
    gfxIndexBuffer b;
    EXPECT_EQ(b.Create(uint32_t(i.size()), gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(b.SetData(i.data(), 0), 0);
    return b;
}

template <class V>
std::vector<V> ReadVertices(gfxVertexBufferImpl* b)
{
    std::vector<V> out(b->GetCount());
    const uint8_t* p = b->Lock(0, b->GetCount(), D3DLOCK_READONLY);
    std::memcpy(out.data(), p, out.size() * sizeof(V));
    b->Unlock();
    return out;
}

std::vector<uint16_t> ReadIndices(gfxIndexBufferImpl* b)
{
    std::vector<uint16_t> out(b->GetCount());
    const uint16_t* p = b->Lock(0, b->GetCount(), D3DLOCK_READONLY);
    std::memcpy(out.data(), p, out.size() * 2);
    b->Unlock();
    return out;
}

template <class V>
std::unique_ptr<gfxGeometryPiece> MakePiece(const std::vector<V>& v, const std::vector<uint16_t>& indices,
                                            int faceType, const effVertexDecl& decl)
{
    auto piece = std::make_unique<gfxGeometryPiece>();
    gfxVertexBuffer vb = MakeVertices(v, decl);
    gfxIndexBuffer ib;
    if (!indices.empty())
        ib = MakeIndices(indices);
    const int entries = int(indices.empty() ? v.size() : indices.size());
    const int faces = faceType == 4 ? entries / 3 : entries - 2;
    piece->SetGeometry(vb.Get(), ib.IsValid() ? ib.Get() : nullptr, faces, faceType, 0);
    return piece;
}

struct P3 {
    float p[3];
};

// Three small triangles stacked at z = 0, 1, 2 (numbers 0, 1, 2).
std::unique_ptr<gfxGeometryPiece> Stack()
{
    std::vector<P3> v;
    for (int z = 0; z < 3; ++z)
        for (const auto& c : {std::array<float, 2>{0, 0}, {0, 1}, {1, 0}})
            v.push_back({{c[0], c[1], float(z)}});
    return MakePiece(v, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 4, PositionOnly());
}

// The z of the first triangle a directional buffer draws.
float FirstZ(gfxGeometryPiece& piece, int direction)
{
    const std::vector<uint16_t> order = ReadIndices(piece.GetDirectionalIndices()[size_t(direction)].Get());
    return float(order[0] / 3);
}

class SkinnedStandIn : public gfxGeometryPiece {
public:
    uint32_t GetTypeTag() const override { return assFourCC('G', 'S', 'K', 'N'); }
};

// Keeps reports; an assertion is answered with a break, the answer that
// lets the reporting code go on.
class Reports : public mvtest::ReportCapture {
public:
    int Handle(const char* file, int line, int level, const char* function, const char* message) override
    {
        const int answer = ReportCapture::Handle(file, line, level, function, message);
        return level >= corLevelAssertionFailed ? corAnswerBreak : answer;
    }
};

struct MeshTest : ::testing::Test {
    mvtest::EngineDevice rig;
    Reports reports;
};

} // namespace

// Rows as the engine multiplies them (point times matrix): 90 degrees about
// z, z doubled, moved by (1, 2, 3).
TEST_F(MeshTest, TransformVerticesMovesPointsAndTurnsDirections)
{
    const matMatrix4x4 m(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1);
    auto piece = MakePiece<PN>({{{1, 0, 0}, {0, 0, 1}}, {{0, 1, 1}, {1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}}, {0, 1, 2}, 4,
                               PositionNormal());
    // A copy shares stream 0; the transform must not reach it.
    gfxGeometryPiece copy(*piece);
    piece->GetBounds();
    ASSERT_FALSE(piece->BoundsDirty());
    ASSERT_EQ(piece->TransformVertices(m), 0);
    EXPECT_TRUE(piece->BoundsDirty());
    const std::vector<PN> out = ReadVertices<PN>(piece->GetStream(0).Get());
    const float want[3][6] = {
        {1, 3, 3, 0, 0, 2}, // (1,0,0) -> (0,1,0) + (1,2,3); normal (0,0,1) -> (0,0,2), not renormalised
        {0, 2, 5, 0, 1, 0}, // (0,1,1) -> (-1,0,2) + (1,2,3); normal (1,0,0) -> (0,1,0)
        {1, 2, 3, -1, 0, 0},
    };
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(out[size_t(i)].p[k], want[i][k]) << i << "," << k;
            EXPECT_FLOAT_EQ(out[size_t(i)].n[k], want[i][3 + k]) << i << "," << k;
        }
    EXPECT_NE(copy.GetStream(0).Get(), piece->GetStream(0).Get());
    EXPECT_FLOAT_EQ(ReadVertices<PN>(copy.GetStream(0).Get())[0].p[0], 1.0f);
    EXPECT_FLOAT_EQ(ReadVertices<PN>(copy.GetStream(0).Get())[0].p[1], 0.0f);

    SkinnedStandIn skinned;
    reports.messages.clear();
    EXPECT_EQ(skinned.TransformVertices(m), -1);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Unimplemented code reached"});
}

// A 4 x 4 grid of quads, optimised for the vertex cache: the same triangles
// (as position triples, each in its own winding) come back.
TEST_F(MeshTest, OptimizeKeepsEveryTriangle)
{
    std::vector<P3> v;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            v.push_back({{float(x), float(y), float(x * y)}});
    std::vector<uint16_t> indices;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint16_t a = uint16_t(y * 5 + x), b = uint16_t(a + 1), c = uint16_t(a + 5), d = uint16_t(c + 1);
            for (uint16_t i : {a, c, b, b, c, d})
                indices.push_back(i);
        }
    auto triangles = [](gfxGeometryPiece& piece) {
        const std::vector<P3> vs = ReadVertices<P3>(piece.GetStream(0).Get());
        const std::vector<uint16_t> is = ReadIndices(piece.GetIndexBuffer().Get());
        std::vector<std::array<float, 9>> out;
        for (size_t t = 0; t + 2 < is.size(); t += 3) {
            std::array<std::array<float, 3>, 3> c;
            for (int k = 0; k < 3; ++k)
                c[size_t(k)] = {vs[is[t + size_t(k)]].p[0], vs[is[t + size_t(k)]].p[1], vs[is[t + size_t(k)]].p[2]};
            // Rotate the smallest corner first: the winding stays.
            const size_t first = size_t(std::min_element(c.begin(), c.end()) - c.begin());
            std::array<float, 9> key;
            for (size_t k = 0; k < 3; ++k)
                std::copy(c[(first + k) % 3].begin(), c[(first + k) % 3].end(), key.begin() + long(k * 3));
            out.push_back(key);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    auto piece = MakePiece(v, indices, 4, PositionOnly());
    const auto before = triangles(*piece);
    ASSERT_EQ(piece->Optimize(D3DXMESHOPT_VERTEXCACHE), 0);
    EXPECT_TRUE(piece->BoundsDirty());
    EXPECT_EQ(triangles(*piece), before);
    EXPECT_EQ(piece->GetNumFaces(), 32);

    // Two streams: refused before any work.
    auto two = MakePiece(v, indices, 4, PositionOnly());
    two->GetStream(1) = MakeVertices(v, PositionOnly());
    reports.messages.clear();
    EXPECT_EQ(two->Optimize(D3DXMESHOPT_VERTEXCACHE), -1);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Multi-Stream objects are not supported by the optimizer yet."});
}

// Each direction's buffer draws the triangle farthest from its eye point
// first: the bottom one for directions pointing up, the top one for those
// pointing down.
TEST_F(MeshTest, DirectionalIndicesPerSetFarthestFirst)
{
    struct Case {
        int set;
        size_t directions;
    } cases[] = {{0, 4}, {1, 8}, {2, 20}, {3, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        auto piece = Stack();
        ASSERT_EQ(piece->BuildDirectionalIndices(c.set), 0);
        ASSERT_EQ(piece->GetDirectionalIndices().size(), c.directions);
        EXPECT_EQ(piece->GetDirectionSet(), c.set);
        int up = 0, down = 0;
        for (size_t i = 0; i < c.directions; ++i) {
            const std::vector<uint16_t> order = ReadIndices(piece->GetDirectionalIndices()[i].Get());
            std::vector<uint16_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << "a permutation of whole triangles";
            const float first = FirstZ(*piece, int(i)), last = float(order[6] / 3);
            if (first == 0 && last == 2)
                ++up;
            if (first == 2 && last == 0)
                ++down;
        }
        // Every set has faces above and below the equator.
        EXPECT_GT(up, 0);
        EXPECT_GT(down, 0);
    }
    std::vector<P3> strip = {{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}, {{1, 1, 0}}};
    auto piece = MakePiece(strip, {}, 5, PositionOnly());
    EXPECT_EQ(piece->BuildDirectionalIndices(1), -1);
    EXPECT_TRUE(piece->GetDirectionalIndices().empty());
}

// The chosen buffer is the one whose eye is opposite the camera, so it
// draws the triangle nearest the camera first; a camera at the centre
// asserts and takes 0.
TEST_F(MeshTest, SelectDirectionFollowsTheCameraInThePieceSpace)
{
    matTransform flipped; // 180 degrees about x: local z is world -z
    flipped.SetOrientation(matQuaternion(1, 0, 0, 0));
    struct Case {
        const char* name;
        matVector3 camera;
        bool flip;
        float firstZ;
    } cases[] = {
        {"above", {100, 200, 300}, false, 2},
        {"below", {-100, -200, -300}, false, 0},
        {"above, piece flipped", {100, 200, 300}, true, 0},
        {"below, piece flipped", {100, -200, -300}, true, 2},
    };
    for (int set = 0; set < 4; ++set)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " set " << set);
            auto piece = Stack();
            if (c.flip)
                piece->SetTransform(&flipped);
            ASSERT_EQ(piece->BuildDirectionalIndices(set), 0);
            gfxView view;
            view.GetCamera().SetPosition(c.camera);
            reports.messages.clear();
            piece->SelectDirection(&view);
            EXPECT_TRUE(reports.messages.empty());
            EXPECT_EQ(FirstZ(*piece, piece->GetCurrentDirection()), c.firstZ);
        }

    auto piece = Stack();
    ASSERT_EQ(piece->BuildDirectionalIndices(2), 0);
    piece->SetCurrentDirection(5);
    gfxView view;
    view.GetCamera().SetPosition(piece->GetBounds().GetCentre());
    reports.messages.clear();
    reports.levels.clear();
    piece->SelectDirection(&view);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Could not find matching directional index for this view"});
    EXPECT_EQ(reports.levels, std::vector<int>{corLevelAssertionFailed});
    EXPECT_EQ(piece->GetCurrentDirection(), 0);
}

TEST_F(MeshTest, OnlyIndexedTriangleListsOfOneLayoutCombine)
{
    const std::vector<P3> tri = {{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}};
    const std::vector<PN> triPN = {{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}};
    auto base = MakePiece(tri, {0, 1, 2}, 4, PositionOnly());
    struct Case {
        const char* name;
        std::unique_ptr<gfxGeometryPiece> other;
        bool combines;
    };
    std::vector<Case> cases;
    cases.push_back({"same kind", MakePiece(tri, {0, 1, 2}, 4, PositionOnly()), true});
    cases.push_back({"not indexed", MakePiece(tri, {}, 4, PositionOnly()), false});
    cases.push_back({"strip", MakePiece(tri, {0, 1, 2}, 5, PositionOnly()), false});
    cases.push_back({"fan", MakePiece(tri, {0, 1, 2}, 6, PositionOnly()), false});
    cases.push_back({"other layout", MakePiece(triPN, {0, 1, 2}, 4, PositionNormal()), false});
    cases.push_back({"other tag", std::make_unique<SkinnedStandIn>(), false});
    auto second = MakePiece(tri, {0, 1, 2}, 4, PositionOnly());
    second->GetStream(1) = MakeVertices(tri, PositionOnly());
    cases.push_back({"second stream on one side", std::move(second), false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base->CanCombineWith(*c.other), c.combines);
        EXPECT_EQ(c.other->CanCombineWith(*base), c.combines);
    }
    // Two strips never combine, even with each other.
    auto strip = MakePiece(tri, {0, 1, 2}, 5, PositionOnly());
    auto strip2 = MakePiece(tri, {0, 1, 2}, 5, PositionOnly());
    EXPECT_FALSE(strip->CanCombineWith(*strip2));
}

// A (3 vertices, 1 triangle) receives B (4 vertices, 2 triangles): A's
// indices unchanged, B's moved on by A's 3 vertices.
TEST_F(MeshTest, StoreCombinedPiecesRebasesTheLaterIndices)
{
    auto a = MakePiece<P3>({{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}}, {0, 1, 2}, 4, PositionOnly());
    auto b = MakePiece<P3>({{{5, 0, 0}}, {{5, 1, 0}}, {{6, 0, 0}}, {{6, 1, 0}}}, {0, 1, 2, 2, 1, 3}, 4,
                           PositionOnly());
    std::vector<gfxGeometryPiece*> group = {a.get(), b.get()};

    // Sizes too small for what the pieces hold are refused, nothing changed.
    gfxVertexBufferImpl* old = a->GetStream(0).Get();
    EXPECT_EQ(a->StoreCombinedPieces(group, 5, 9), -1);
    EXPECT_EQ(a->GetStream(0).Get(), old);
    EXPECT_EQ(a->GetNumFaces(), 1);

    a->GetBounds();
    ASSERT_EQ(a->StoreCombinedPieces(group, 0, 0), 0);
    EXPECT_EQ(a->GetNumFaces(), 3);
    EXPECT_TRUE(a->BoundsDirty());
    EXPECT_EQ(ReadIndices(a->GetIndexBuffer().Get()), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 5, 4, 6}));
    const std::vector<P3> v = ReadVertices<P3>(a->GetStream(0).Get());
    const float xs[7] = {0, 0, 1, 5, 5, 6, 6};
    ASSERT_EQ(v.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(v[i].p[0], xs[i]) << i;
    // B is untouched.
    EXPECT_EQ(ReadIndices(b->GetIndexBuffer().Get()), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));

    // An index naming past its own piece's vertices would reach the next
    // piece's: refused.
    auto c = MakePiece<P3>({{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}}, {0, 1, 2}, 4, PositionOnly());
    auto d = MakePiece<P3>({{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}, {{1, 1, 0}}}, {0, 1, 3}, 4, PositionOnly());
    std::vector<P3> three = {{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}};
    d->GetStream(0) = MakeVertices(three, PositionOnly()); // 3 vertices, index 3
    std::vector<gfxGeometryPiece*> bad = {c.get(), d.get()};
    EXPECT_EQ(c->StoreCombinedPieces(bad, 0, 0), -1);
    EXPECT_EQ(c->GetNumFaces(), 1);
}

// Open edges over welded positions, by hand: a closed box has none, one face
// removed leaves its four rim edges, a quad two ways, a fan of three.
TEST_F(MeshTest, CountOpenEdgesTable)
{
    gfxShapeBoxBuilder box;
    box.Build();
    std::vector<P3> boxVertices;
    const auto* bv = static_cast<const gfxShapeVertex*>(box.GetVertices());
    for (int i = 0; i < box.GetNumVertices(); ++i)
        boxVertices.push_back({{bv[i].position.x, bv[i].position.y, bv[i].position.z}});
    const std::vector<uint16_t> boxIndices(box.GetIndices(), box.GetIndices() + box.GetNumIndices());
    const std::vector<uint16_t> openBox(boxIndices.begin() + 6, boxIndices.end());
    const std::vector<P3> quad = {{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 0}}, {{1, 1, 0}}};
    const std::vector<P3> fan = {{{0, 0, 0}}, {{0, 2, 0}}, {{2, 2, 0}}, {{2, 0, 0}}, {{2, -2, 0}}};
    struct Case {
        const char* name;
        std::vector<P3> vertices;
        std::vector<uint16_t> indices;
        int type;
        int open;
    } cases[] = {
        {"closed box, 24 vertices welded to 8", boxVertices, boxIndices, 4, 0},
        {"box without its first face", boxVertices, openBox, 4, 4},
        {"one triangle", quad, {0, 1, 2}, 4, 3},
        {"quad as a list", quad, {0, 1, 2, 2, 1, 3}, 4, 4},
        {"quad as a strip (the odd triangle turned)", quad, {}, 5, 4},
        {"fan of three", fan, {}, 6, 5},
        {"a corner past the vertices is left out", quad, {0, 1, 2, 2, 1, 9}, 4, 3},
        {"line list", quad, {0, 1}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxVertexBuffer vb = MakeVertices(c.vertices, PositionOnly());
        gfxIndexBuffer ib;
        if (!c.indices.empty())
            ib = MakeIndices(c.indices);
        EXPECT_EQ(gfxShadowVolume::CountOpenEdges(vb.Get(), ib.IsValid() ? ib.Get() : nullptr, c.type), c.open);
    }
    EXPECT_EQ(gfxShadowVolume::CountOpenEdges(nullptr, nullptr, 4), 0);
}

struct V28 {
    float p[3];
    float pad[2];
    uint32_t marker;
    float tail;
};

// Vertices 3 and 5 repeat 1 and 2 (3 within the absolute bound, 7 within the
// relative one of 6; 8 is too far); triangle (1, 3, 2) and (6, 7, 0) collapse.
TEST_F(MeshTest, RemoveRedundantVerticesMergesAndDropsCollapsedTriangles)
{
    gfxRenderSettings::Get().VertexMergeTolerance = 0.001f; // relative bound 1e-6
    const std::vector<V28> v = {
        {{0, 0, 0}, {}, 7, 0},          {{1, 0, 0}, {}, 7, 0},        {{0, 1, 0}, {}, 7, 0},
        {{1.0000005f, 0, 0}, {}, 7, 0}, {{5, 5, 5}, {}, 7, 0},        {{0, 1, 0}, {}, 7, 0},
        {{1000, 0, 0}, {}, 7, 0},       {{1000.0009f, 0, 0}, {}, 7, 0}, {{1000.002f, 0, 0}, {}, 7, 0},
    };
    static effVertexDecl decl28(D3DFVF_XYZ | D3DFVF_TEX2);
    ASSERT_EQ(decl28.GetVertexSize(), 28u);
    gfxVertexBuffer vb = MakeVertices(v, decl28);
    gfxIndexBuffer ib = MakeIndices({0, 1, 2, 0, 3, 5, 1, 3, 2, 6, 7, 0, 6, 8, 0});
    gfxIndexBufferImpl* before = ib.Get();
    ASSERT_EQ(gfxShadowVolume::RemoveRedundantVertices(vb.Get(), ib), 0);
    EXPECT_NE(ib.Get(), before);
    EXPECT_EQ(ReadIndices(ib.Get()), (std::vector<uint16_t>{0, 1, 2, 0, 1, 2, 6, 8, 0}));
    const std::vector<V28> out = ReadVertices<V28>(vb.Get());
    const uint32_t markers[9] = {255, 255, 255, 0, 0, 0, 255, 0, 255};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(out[i].marker, markers[i]) << i;

    // Nothing collapses: the index buffer stays, rewritten in place.
    gfxVertexBuffer vb2 = MakeVertices(v, decl28);
    gfxIndexBuffer ib2 = MakeIndices({0, 1, 2, 0, 3, 5});
    gfxIndexBufferImpl* same = ib2.Get();
    EXPECT_EQ(gfxShadowVolume::RemoveRedundantVertices(vb2.Get(), ib2), 0);
    EXPECT_EQ(ib2.Get(), same);
    EXPECT_EQ(ReadIndices(ib2.Get()), (std::vector<uint16_t>{0, 1, 2, 0, 1, 2}));
    // Only vertices the indices use take part: 3 and 5 stay apart from the
    // unused 1 and 2.
    gfxIndexBuffer unused = MakeIndices({0, 3, 5});
    EXPECT_EQ(gfxShadowVolume::RemoveRedundantVertices(vb2.Get(), unused), 0);
    EXPECT_EQ(ReadIndices(unused.Get()), (std::vector<uint16_t>{0, 3, 5}));

    // Everything collapses, or no indices: 1.
    gfxIndexBuffer flat = MakeIndices({1, 3, 2});
    EXPECT_EQ(gfxShadowVolume::RemoveRedundantVertices(vb2.Get(), flat), 1);
    gfxIndexBuffer none;
    EXPECT_EQ(gfxShadowVolume::RemoveRedundantVertices(vb2.Get(), none), 1);
}

// 16-byte vertices merge only where the further streams agree as well.
TEST_F(MeshTest, RemoveRedundantVerticesAsksEveryStream)
{
    struct V16 {
        float p[3];
        uint32_t marker;
    };
    static effVertexDecl decl16(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(decl16.GetVertexSize(), 16u);
    const std::vector<V16> base = {{{0, 0, 0}, 0}, {{1, 0, 0}, 0}, {{0, 1, 0}, 0}, {{1, 0, 0}, 0}, {{0, 1, 0}, 0}};
    std::vector<V16> target = base;
    target[4].p[2] = 3; // vertex 4 moves in the target, vertex 3 does not
    gfxVertexBuffer vb = MakeVertices(base, decl16);
    gfxVertexBuffer other = MakeVertices(target, decl16);
    gfxIndexBuffer ib = MakeIndices({0, 1, 2, 0, 3, 4});
    ASSERT_EQ(gfxShadowVolume::RemoveRedundantVertices(vb.Get(), ib, {other.Get()}), 0);
    EXPECT_EQ(ReadIndices(ib.Get()), (std::vector<uint16_t>{0, 1, 2, 0, 1, 4}));
}
