// Piece combining: groups formed from the last piece backwards, within the
// vertex limit (never past 0xFFFF) and the bone limit; a group whose merge
// fails keeps its pieces; a static body absorbed and combined draws as before.
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPieceCombining.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "ostrel2/math/matTransform.h"
#include "support/engine_device.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Built once and shared by the pieces made here. A position alone is three floats, which is the
// 12-byte step used both when filling the buffers and when reading them back in Markers.
const effVertexDecl& PositionOnly()
{
    static effVertexDecl d(D3DFVF_XYZ);
    return d;
}

// `vertices` vertices at x = marker, one triangle (0, 1, 2) and an optional bone.
gfxGeometryPiece* Piece(uint32_t vertices, float marker, const char* bone = nullptr, int faceType = 4,
                        std::vector<uint16_t> indices = {0, 1, 2})
{
    std::vector<float> data(size_t(vertices) * 3, 0.0f);
    // All vertices share x, which marks the piece they came from. The y and z values cycle through
    // (0,0), (1,0), (0,1) and (1,1), so triangle 0, 1, 2 has a real area.
    for (uint32_t i = 0; i < vertices; ++i) {
        data[size_t(i) * 3] = marker;
        data[size_t(i) * 3 + 1] = float(i % 2);
        data[size_t(i) * 3 + 2] = float(i / 2 % 2);
    }
    gfxVertexBuffer vb;
    EXPECT_EQ(vb.Create(PositionOnly(), vertices, gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(vb.SetData(data.data(), 0, 12), 0);
    gfxIndexBuffer ib;
    EXPECT_EQ(ib.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr), 0);
    EXPECT_EQ(ib.SetData(indices.data(), 0), 0);
    auto* piece = new gfxGeometryPiece();
    // The face count is taken from the index count, three to a triangle. The caller owns the
    // returned piece; the tests put it in the fixture's list, from which it is deleted.
    piece->SetGeometry(vb.Get(), ib.Get(), int(indices.size() / 3), faceType, 0);
    if (bone)
        piece->SetBoneId(utlStringTable::GetGlobal().AddString(bone));
    return piece;
}

// Gives one entry for each run of equal x, so a merged piece shows its sources in the order they
// were laid down. Only neighbours are folded together: a marker that came back later would be
// listed again.
std::vector<float> Markers(gfxGeometryPiece& piece)
{
    gfxVertexBufferImpl* s = piece.GetStream(0).Get();
    const uint8_t* p = s->Lock(0, s->GetCount(), D3DLOCK_READONLY);
    std::vector<float> out;
    for (uint32_t i = 0; i < s->GetCount(); ++i) {
        float x;
        std::memcpy(&x, p + size_t(i) * 12, 4);
        if (out.empty() || out.back() != x)
            out.push_back(x);
    }
    s->Unlock();
    return out;
}

// The values are copied out before Unlock, since the pointer may be used only while the buffer is
// locked.
std::vector<uint16_t> Indices(gfxGeometryPiece& piece)
{
    gfxIndexBufferImpl* b = piece.GetIndexBuffer().Get();
    const uint16_t* p = b->Lock(0, b->GetCount(), D3DLOCK_READONLY);
    std::vector<uint16_t> out(p, p + b->GetCount());
    b->Unlock();
    return out;
}

struct CombineTest : ::testing::Test {
    void SetUp() override
    {
        // The options must exist before they are written to; a failed assertion here keeps the
        // test body from running. Both limits are set for every test because the limits test
        // lowers them.
        ASSERT_NE(gfxDeviceOptions::Get(), nullptr);
        gfxDeviceOptions::Get()->skinningPaletteSize = 20;
        rig.device->GetCaps().MaxVertexIndex = 0xFFFFFF;
    }
    void TearDown() override
    {
        // CombinePieceGroup rewrites the list, so only the pieces still in it are deleted here. A
        // test must not use a pointer to a piece that was merged away, nor delete a piece and
        // leave it in the list. The device is a member and is still alive at this point.
        for (gfxGeometryPiece* p : pieces)
            delete p;
    }
    mvtest::EngineDevice rig;
    mvtest::ReportCapture reports;
    std::vector<gfxGeometryPiece*> pieces;
};

} // namespace

// A, B, C in that order: C is taken first, heads the group and receives
// C's, then B's, then A's geometry.
TEST_F(CombineTest, ThreeCombinablePiecesBecomeTheLastOne)
{
    gfxGeometryPiece* a = Piece(3, 1.0f);
    gfxGeometryPiece* b = Piece(4, 2.0f);
    gfxGeometryPiece* c = Piece(5, 3.0f);
    pieces = {a, b, c};
    // The last argument asks for a pick tree. The checks at the end make sure it belongs to the
    // merged buffers and not to those the last piece came with.
    CombinePieceGroup(pieces, gfxStaticCombinePredicate, true);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0], c);
    EXPECT_EQ(c->GetStream(0).GetCount(), 12u);
    EXPECT_EQ(Markers(*c), (std::vector<float>{3, 2, 1}));
    // Indices are shifted by the vertices already laid down. C keeps 0, 1, 2; B starts after C's 5
    // and becomes 5, 6, 7; A starts after 5 + 4 = 9 and becomes 9, 10, 11.
    EXPECT_EQ(Indices(*c), (std::vector<uint16_t>{0, 1, 2, 5, 6, 7, 9, 10, 11}));
    EXPECT_EQ(c->GetNumFaces(), 3);
    ASSERT_NE(c->GetPickTree(), nullptr);
    EXPECT_TRUE(c->GetPickTree()->IsBuiltFor(c->GetStream(0).Get(), c->GetIndexBuffer().Get()));
}

TEST_F(CombineTest, GroupsStayWithinTheVertexAndBoneLimits)
{
    struct Spec {
        uint32_t vertices;
        const char* bone;
    };
    struct Case {
        const char* name;
        // The smaller of this and 0xFFFF applies. With three pieces of 30000, the last two make
        // 60000, and the third would make 90000, so it starts a group of its own.
        uint32_t maxVertexIndex;
        // Counts different bones, not pieces. With a limit of two, c and b combine to 6 vertices
        // and a is left with 3, while three pieces on one shared bone fit within a limit of one.
        uint32_t boneLimit;
        std::vector<Spec> pieces;          // in V order
        // The last piece comes first: 5000 + 5000 + 30000 is exactly 40000 and fits that limit,
        // but at 39999 the first piece is left over, giving 10000 and then 30000. A piece of 65600
        // is too big for any group, yet it must survive alone and whole.
        std::vector<uint32_t> vertexCounts; // of the results, in group order
    } cases[] = {
        {"0xFFFF even when the device allows more", 0xFFFFFF, 20, {{30000, nullptr}, {30000, nullptr}, {30000, nullptr}},
         {60000, 30000}},
        {"exactly at the device's limit", 40000, 20, {{30000, nullptr}, {5000, nullptr}, {5000, nullptr}}, {40000}},
        {"one past the device's limit", 39999, 20, {{30000, nullptr}, {5000, nullptr}, {5000, nullptr}},
         {10000, 30000}},
        {"a piece over the limit alone", 0xFFFFFF, 20, {{65600, nullptr}, {3, nullptr}}, {3, 65600}},
        {"a third bone past a limit of two", 0xFFFFFF, 2, {{3, "a"}, {3, "b"}, {3, "c"}}, {6, 3}},
        {"one bone shared", 0xFFFFFF, 1, {{3, "a"}, {3, "a"}, {3, "a"}}, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.device->GetCaps().MaxVertexIndex = c.maxVertexIndex;
        gfxDeviceOptions::Get()->skinningPaletteSize = c.boneLimit;
        // The marker is the piece's position in the list at the time it is added.
        for (const Spec& s : c.pieces)
            pieces.push_back(Piece(s.vertices, float(pieces.size()), s.bone));
        CombinePieceGroup(pieces, gfxStaticCombinePredicate, false);
        std::vector<uint32_t> counts;
        for (gfxGeometryPiece* p : pieces) {
            counts.push_back(p->GetStream(0).GetCount());
            // A missing tree and a tree without a root both count as not built.
            EXPECT_TRUE(!p->GetPickTree() || !p->GetPickTree()->GetRoot()) << "no tree asked for";
        }
        EXPECT_EQ(counts, c.vertexCounts);
        // The list is emptied here so the next case starts from nothing and TearDown does not
        // delete the same pieces again.
        for (gfxGeometryPiece* p : pieces)
            delete p;
        pieces.clear();
    }
}

TEST_F(CombineTest, PiecesThatCannotCombineStayApart)
{
    // Two pieces of face type 5 and one of the default 4. The two that share a type must stay
    // apart as well, so a matching face type alone is not enough to combine.
    pieces = {Piece(3, 1.0f, nullptr, 5), Piece(3, 2.0f, nullptr, 5), Piece(3, 3.0f)};
    gfxGeometryPiece* list = pieces[2];
    CombinePieceGroup(pieces, gfxStaticCombinePredicate, false);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], list); // taken first
    for (gfxGeometryPiece* p : pieces)
        EXPECT_EQ(p->GetStream(0).GetCount(), 3u);
    // The skinned predicate takes no plain pieces.
    pieces.push_back(Piece(3, 4.0f));
    CombinePieceGroup(pieces, gfxSkinnedCombinePredicate, false);
    EXPECT_EQ(pieces.size(), 4u);
}

// A merge that fails (the second piece's index names no vertex of its own)
// gives every piece of the group back with its geometry.
TEST_F(CombineTest, AFailedMergeKeepsEveryPiece)
{
    gfxGeometryPiece* good = Piece(3, 1.0f);
    // Three vertices allow indices 0 to 2, so the 3 makes the merge fail.
    gfxGeometryPiece* bad = Piece(3, 2.0f, nullptr, 4, {0, 1, 3});
    // The stream pointers are kept to show that the pieces get back the very same buffers, not
    // equal copies.
    gfxVertexBufferImpl* goodStream = good->GetStream(0).Get();
    gfxVertexBufferImpl* badStream = bad->GetStream(0).Get();
    pieces = {good, bad};
    CombinePieceGroup(pieces, gfxStaticCombinePredicate, false);
    ASSERT_EQ(pieces.size(), 2u);
    // The list comes back in the order the pieces were taken, last one first, even though nothing
    // was merged.
    EXPECT_EQ(pieces[0], bad);
    EXPECT_EQ(pieces[1], good);
    EXPECT_EQ(good->GetStream(0).Get(), goodStream);
    EXPECT_EQ(bad->GetStream(0).Get(), badStream);
    EXPECT_EQ(Indices(*good), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(good->GetNumFaces(), 1);
}

namespace {

// Every piece of the body drawn with its own buffers and transform, plain
// white, seen from -z through an orthographic 16 x 16 window: the pixels.
std::vector<uint32_t> Draw(IDirect3DDevice9* dev, const gfxBody& body)
{
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* old = nullptr;
    // Created lockable and without multisampling, because the pixels are read straight from this
    // surface with LockRect.
    EXPECT_EQ(dev->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
    // GetRenderTarget adds a reference, which is released below once the old target is back in
    // place.
    dev->GetRenderTarget(0, &old);
    dev->SetRenderTarget(0, target);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->BeginScene();
    // With no lighting, culling or depth test and a single colour, neither the order of the pieces
    // nor the winding of their triangles can change the picture.
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    D3DMATRIX identity = {}, projection = {};
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    // 0.125 is 1/8, so x and y from -8 to 8 fill the window. Depth becomes 0.5 + 0.01 z, which
    // keeps z from -50 to 50 inside the clip range.
    projection._11 = projection._22 = 0.125f;
    projection._33 = 0.01f;
    projection._43 = 0.5f;
    projection._44 = 1;
    dev->SetTransform(D3DTS_VIEW, &identity);
    dev->SetTransform(D3DTS_PROJECTION, &projection);
    for (gfxGeometryPiece* p : body.GetPieces()) {
        gfxVertexBufferImpl* vb = p->GetStream(0).Get();
        gfxIndexBufferImpl* ib = p->GetIndexBuffer().Get();
        D3DMATRIX world;
        std::memcpy(&world, &p->GetTransform()->GetMatrix(), sizeof world);
        dev->SetTransform(D3DTS_WORLD, &world);
        dev->SetFVF(vb->GetDeclaration().ToFVF());
        dev->SetStreamSource(0, vb->GetRecord()->buffer, 0, vb->GetStride());
        dev->SetIndices(ib->GetRecord()->buffer);
        // The stream is bound at byte offset 0, so the start of the piece's own range within the
        // buffer is passed as the base vertex, and the first index in the same way.
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(vb->GetStart()), 0, vb->GetCount(), ib->GetStart(),
                                  UINT(p->GetNumFaces()));
    }
    dev->EndScene();
    dev->SetRenderTarget(0, old);
    old->Release();
    IDirect3DSurface9* back = target;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    D3DLOCKED_RECT rect;
    std::vector<uint32_t> pixels;
    // On failure the surface is still released and an empty list is returned, along with a
    // recorded test failure.
    if (back->LockRect(&rect, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        ADD_FAILURE() << "target not readable";
        back->Release();
        return pixels;
    }
    // Pitch is in bytes and may be wider than the row, so it is divided by 4 to step in pixels.
    // The mask drops alpha and leaves only the colour.
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
            pixels.push_back(static_cast<const uint32_t*>(rect.pBits)[y * UINT(rect.Pitch) / 4 + x] & 0xFFFFFF);
    back->UnlockRect();
    back->Release();
    return pixels;
}

} // namespace

// Three boxes of a static body, scaled and moved by it, absorbed into an
// empty body and combined there: one piece that draws exactly the pixels
// the three did, the source unchanged.
TEST_F(CombineTest, AMergedStaticBodyDrawsTheSamePixels)
{
    gfxBody source;
    const matVector3 centres[3] = {{-2, -1, 0}, {0, 1, 1}, {2, 0, 2}};
    for (const matVector3& c : centres) {
        gfxShapeBoxBuilder box;
        box.SetAndBuild(c, matVector3(1, 1, 1), 1.0f);
        auto* piece = new gfxGeometryPiece();
        ASSERT_EQ(piece->SetFromShapeBuilder(box), 0);
        source.AddPiece(piece);
    }
    source.EditTransform(matTransformDirtyAll).SetScale(2, 2, 2);
    source.EditTransform(matTransformDirtyAll).SetPosition(matVector3(-1, 0, 0));
    // Draw uses the transform of each piece, so the body's new scale and position have to reach
    // the pieces before the first picture is taken.
    source.UpdateConnections();
    const std::vector<uint32_t> before = Draw(rig.device->GetD3DDevice(), source);
    // Also fails if the read-back gave nothing, since an empty list equals the empty list it is
    // compared with.
    EXPECT_NE(before, std::vector<uint32_t>(before.size(), 0u)) << "the boxes are in view";

    // Without the static bone nothing combines.
    CombineStaticPieces(source, false);
    EXPECT_EQ(source.GetPieces().size(), 3u);

    gfxBody target;
    // Absorbing alone does not combine: zero means success, and the target then holds three
    // separate pieces.
    ASSERT_EQ(MergeStaticBody(target, source, false), 0);
    ASSERT_EQ(target.GetPieces().size(), 3u);
    CombineStaticPieces(target, true);
    ASSERT_EQ(target.GetPieces().size(), 1u);
    // A box has 12 triangles, so three of them give 36, and none may be lost in the merge.
    EXPECT_EQ(target.GetPieces()[0]->GetNumFaces(), 36);
    EXPECT_EQ(target.GetPieces()[0]->GetBoneId(), utlStringTable::GetGlobal().AddString("lumStaticGeometry"));
    // The comparison is exact, pixel by pixel. The merged piece has only one transform, so its
    // vertices and that transform together must put all three boxes where they were.
    EXPECT_EQ(Draw(rig.device->GetD3DDevice(), target), before);
    // The source is counted and drawn once more to show that absorbing it took no pieces away and
    // moved none.
    EXPECT_EQ(source.GetPieces().size(), 3u);
    EXPECT_EQ(Draw(rig.device->GetD3DDevice(), source), before);
}
