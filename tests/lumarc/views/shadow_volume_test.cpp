// Shadow-volume meshes: merging, bridging of sharp and open edges, the
// 16-bit limit, and a cube's volume drawn into the stencil on the software
// device.
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxShadowVolume.h"
#include "lumarc/graphics/gfxShapeBuilder.h"

#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/d3dx9math.h"
#include "support/engine_device.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Capture = mvtest::ReportCapture;

constexpr float kPi = 3.14159265358979f;

gfxShadowSourceVertex V(float x, float y, float z)
{
    gfxShadowSourceVertex v = {};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    return v;
}

struct Mesh {
    std::vector<gfxShadowSourceVertex> vertices;
    std::vector<uint16_t> indices;
    gfxShadowSource Source() const
    {
        gfxShadowSource s;
        s.vertices = vertices.data();
        s.vertexCount = uint32_t(vertices.size());
        s.indices = indices.data();
        s.indexCount = uint32_t(indices.size());
        return s;
    }
};

// Triangle A = (0,0,0) (1,0,0) (0.5,1,0), normal +z; triangle B runs the
// shared edge the other way, its third corner folded up by `degrees` about
// the x axis, so the face normals part by exactly that angle. Each triangle
// has its own three vertices; `shift` moves everything along x and `nudge`
// moves B's copy of the origin corner along x.
Mesh FoldedPair(float degrees, float shift = 0.0f, float nudge = 0.0f)
{
    const float a = degrees * kPi / 180.0f;
    Mesh m;
    m.vertices = {V(shift, 0, 0), V(shift + 1, 0, 0), V(shift + 0.5f, 1, 0),
                  V(shift + 1, 0, 0), V(shift + nudge, 0, 0), V(shift + 0.5f, -std::cos(a), std::sin(a))};
    m.indices = {0, 1, 2, 3, 4, 5};
    return m;
}

struct BridgeResult {
    int result;
    std::vector<uint32_t> sources, indices;
    std::vector<float> normals;
};

BridgeResult Bridge(const Mesh& m, float combine = 0.001f, float sharp = 30.0f)
{
    std::vector<float> positions;
    for (const auto& v : m.vertices)
        positions.insert(positions.end(), v.position, v.position + 3);
    std::vector<uint32_t> indices(m.indices.begin(), m.indices.end());
    const float* streams[1] = {positions.data()};
    gfxShadowBridge b;
    BridgeResult r;
    r.result = b.Run(streams, 1, uint32_t(m.vertices.size()), indices.data(), uint32_t(indices.size()), combine,
                     sharp);
    r.sources = b.GetSources();
    r.indices = b.GetIndices();
    r.normals = b.GetNormals();
    return r;
}

TEST(ShadowVolumeBridge, SmoothEdgesShareVerticesSharpAndOpenEdgesDoNot)
{
    // Worked by hand. B's corners merge into A's (4 -> 0, 3 -> 1).
    // 10 degrees: the shared edge is smooth, B reuses A's new vertices 1 and 0
    // and only its third corner is new; no bridging triangles.
    // 60 degrees: sharp, B gets three new vertices (3, 4, 5 from inputs 1, 0,
    // 5) and the edge is bridged by (b, a, b') = (4, 3, 0) and (a', b', a) = (1, 0, 3).
    // A single triangle: its three edges stay open, nothing else.
    struct Case {
        const char* name;
        Mesh mesh;
        std::vector<uint32_t> sources, indices;
    } cases[] = {
        {"10 degrees", FoldedPair(10), {0, 1, 2, 5}, {0, 1, 2, 1, 0, 3}},
        {"60 degrees", FoldedPair(60), {0, 1, 2, 1, 0, 5}, {0, 1, 2, 3, 4, 5, 4, 3, 0, 1, 0, 3}},
        {"open triangle", Mesh{{V(0, 0, 0), V(1, 0, 0), V(0.5f, 1, 0)}, {0, 1, 2}}, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        const BridgeResult r = Bridge(c.mesh);
        ASSERT_EQ(r.result, gfxShadowBridge::kBuilt);
        EXPECT_EQ(r.sources, c.sources);
        EXPECT_EQ(r.indices, c.indices);
    }
    // Every new vertex carries its triangle's face normal: +z for A, and for
    // B folded by 60 degrees (0, sin 60, cos 60).
    const BridgeResult r = Bridge(FoldedPair(60));
    ASSERT_EQ(r.normals.size(), 18u);
    const float expected[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.8660254f, 0.5f}, {0, 0.8660254f, 0.5f},
                                  {0, 0.8660254f, 0.5f}};
    for (int v = 0; v < 6; ++v)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.normals[size_t(v) * 3 + size_t(k)], expected[v][k], 1e-6f) << v;
}

TEST(ShadowVolumeBridge, MergeToleranceScalesWithTheSquareOfTheCombineDistance)
{
    // The nudged corner merges when its x agrees within 0.000001, or within
    // d * d * |x|; merged, the flat pair shares an edge (4 vertices), apart it
    // has two open triangles (6 vertices).
    struct Case {
        float shift, nudge, d;
        size_t vertices;
    } cases[] = {
        {0, 0.0000005f, 0.0f, 4},   // half a millionth: merged whatever d is
        {0, 0.0000005f, 0.1f, 4},
        {0, 0.000002f, 0.001f, 6},  // d^2 * 2e-6 is far below the gap
        {1000, 0.0005f, 0.001f, 4}, // d^2 * 1000 = 0.001 covers 0.0005
        {1000, 0.01f, 0.001f, 6},   // within d * 1000 = 1, but not d^2 * 1000
        {1000, 0.0005f, 0.0001f, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " nudge " << c.nudge << " d " << c.d);
        Capture capture;
        const BridgeResult r = Bridge(FoldedPair(0, c.shift, c.nudge), c.d);
        ASSERT_EQ(r.result, gfxShadowBridge::kBuilt);
        EXPECT_EQ(r.sources.size(), c.vertices);
        EXPECT_EQ(r.indices.size(), 6u) << "a flat or open edge is never bridged";
    }
}

TEST(ShadowVolumeBridge, NothingToBridgeAndBadIndices)
{
    struct Case {
        const char* name;
        Mesh mesh;
        int result;
        const char* report;
    } cases[] = {
        // All three corners merge into one: the triangle is dropped.
        {"collapsed", Mesh{{V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)}, {0, 1, 2}}, 1, "Shadow contains no vertices"},
        {"no triangles", Mesh{{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {0, 1}}, 1, "Shadow contains no faces"},
        {"index past the vertices", Mesh{{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {0, 1, 3}}, -1,
         "Failed removing Redundant verts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        EXPECT_EQ(Bridge(c.mesh).result, c.result);
        EXPECT_TRUE(capture.Saw(c.report));
        gfxShadowMesh out;
        const gfxShadowSource s = c.mesh.Source();
        EXPECT_EQ(gfxBuildStaticShadowMesh(&s, 1, 0.001f, 2.0f, out), c.result);
        EXPECT_TRUE(out.vertices.empty());
    }
    // A skinned piece with 2 vertices is refused before any work.
    Capture capture;
    Mesh two{{V(0, 0, 0), V(1, 0, 0)}, {0, 1, 1}};
    gfxShadowMesh out;
    EXPECT_EQ(gfxBuildSkinnedShadowMesh(two.Source(), 0.001f, 2.0f, out), 1);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0], "Shadow contains no vertices");
}

// `count` triangles around one shared centre vertex, no two sharing an
// edge: every corner needs its own vertex, 3 per triangle.
Mesh Fan(int count)
{
    Mesh m;
    m.vertices.push_back(V(0, 0, 0));
    for (int i = 0; i < count; ++i) {
        const float a = float(i) * 0.0001f;
        m.vertices.push_back(V(std::cos(a) * 10, std::sin(a) * 10, float(i)));
        m.vertices.push_back(V(std::cos(a) * 10, std::sin(a) * 10, float(i) + 0.5f));
        const uint16_t base = uint16_t(1 + 2 * i);
        m.indices.insert(m.indices.end(), {0, base, uint16_t(base + 1)});
    }
    return m;
}

TEST(ShadowVolumeBuild, VolumesStayWithinSixteenBitIndices)
{
    // 21,846 open triangles need 65,538 vertices: one piece cannot have a
    // volume. Two pieces of 12,000 (36,000 vertices each) fit one working
    // mesh (48,002 vertices) but not one volume (72,000): they get one each.
    Capture capture;
    const Mesh big = Fan(21846);
    ASSERT_LE(big.vertices.size(), 65535u);
    std::vector<gfxShadowMesh> out;
    const gfxShadowSource one = big.Source();
    EXPECT_EQ(gfxBuildStaticShadowMeshes(&one, 1, 0.001f, 2.0f, out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(capture.Saw("needs more than 65535 verts"));

    const Mesh half = Fan(12000);
    const gfxShadowSource two[2] = {half.Source(), half.Source()};
    ASSERT_EQ(gfxBuildStaticShadowMeshes(two, 2, 0.001f, 2.0f, out), 2);
    ASSERT_EQ(out.size(), 2u);
    for (const gfxShadowMesh& m : out) {
        EXPECT_EQ(m.vertices.size(), 36000u);
        EXPECT_EQ(m.GetFaceCount(), 12000u);
        uint16_t highest = 0;
        for (uint16_t i : m.indices)
            highest = std::max(highest, i);
        EXPECT_EQ(highest, 35999);
    }
    // Together they fit: one volume of both.
    out.clear();
    const Mesh small = Fan(100);
    const gfxShadowSource pair[2] = {small.Source(), small.Source()};
    ASSERT_EQ(gfxBuildStaticShadowMeshes(pair, 2, 0.001f, 2.0f, out), 1);
    EXPECT_EQ(out[0].vertices.size(), 600u);
}

// The unit cube's 8 corners and 12 triangles wound so that (p1 - p0) x (p2 - p0) points out.
Mesh Cube()
{
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back(V(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
    auto corner = [](const float* p) { return uint16_t((p[0] > 0) | (p[1] > 0) << 1 | (p[2] > 0) << 2); };
    // Outward normal n with axes u, v where u x v = n.
    const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const auto& f : faces) {
        auto at = [&](float a, float b) {
            float p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = f[0][k] + a * f[1][k] + b * f[2][k];
            return corner(p);
        };
        m.indices.insert(m.indices.end(), {at(-1, -1), at(1, -1), at(1, 1), at(-1, -1), at(1, 1), at(-1, 1)});
    }
    return m;
}

// The engine device on a 32 x 32 software device with depth and stencil.
class ShadowVolumeDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(engine.device, nullptr); }
    mvtest::EngineDevice engine;
    gfxDevice* device = engine.device;
    Capture capture;
};

TEST_F(ShadowVolumeDevice, CubeVolumeDarkensExactlyTheShadowedPixels)
{
    Mesh cube = Cube();
    gfxShadowMesh volume;
    const gfxShadowSource s = cube.Source();
    ASSERT_EQ(gfxBuildStaticShadowMesh(&s, 1, 0.001f, 2.0f, volume), 0);
    EXPECT_FALSE(capture.Saw("Unable to optimize shadow mesh"));
    // Four vertices a face (its diagonal is flat); 12 faces plus two
    // bridging triangles on each of the 12 edges.
    EXPECT_EQ(volume.vertices.size(), 24u);
    EXPECT_EQ(volume.GetFaceCount(), 36u);
    EXPECT_TRUE(capture.Saw("Initial Mesh Piece Contains: 8 verts, 12 faces"));
    EXPECT_TRUE(capture.Saw("After adding degenerate quads at sharp edges: 24 verts, 36 faces"));

    // The light travels along L = (0.5, 0, 1); vertices of faces turned away
    // from it (n . L > 0: the +x and +z faces) move 100 L. An orthographic
    // camera at z = -10 sees x, y in [-4.125, 3.875] on 32 x 32 pixels (so
    // that no edge of the shadow passes through a pixel centre); a receiver
    // plane at z = 3 takes the depth.
    const float L[3] = {0.5f, 0.0f, 1.0f};
    std::vector<D3DXVECTOR3> positions;
    for (const gfxShadowVertex& v : volume.vertices) {
        const float d = v.normal[0] * L[0] + v.normal[1] * L[1] + v.normal[2] * L[2];
        const float t = d > 0 ? 100.0f : 0.0f;
        positions.emplace_back(v.position[0] + t * L[0], v.position[1] + t * L[1], v.position[2] + t * L[2]);
    }
    IDirect3DDevice9* dev = device->GetD3DDevice();
    D3DXMATRIX view, projection, world;
    D3DXMatrixIdentity(&world);
    D3DXMatrixTranslation(&view, 0, 0, 10);
    D3DXMatrixOrthoOffCenterLH(&projection, -4.125f, 3.875f, -4.125f, 3.875f, 0.5f, 1000);
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &projection);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFFFFFFFF, 1.0f, 0);
    struct Coloured {
        float x, y, z;
        DWORD colour;
    };
    const Coloured plane[4] = {
        {-8, -8, 3, 0xFFFFFFFF}, {-8, 8, 3, 0xFFFFFFFF}, {8, -8, 3, 0xFFFFFFFF}, {8, 8, 3, 0xFFFFFFFF}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, plane, sizeof(Coloured)), D3D_OK);

    // Z-pass: front faces count up, back faces down; nothing but the stencil is written.
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    dev->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    dev->SetFVF(D3DFVF_XYZ);
    ASSERT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(positions.size()), volume.GetFaceCount(),
                                          volume.indices.data(), D3DFMT_INDEX16, positions.data(),
                                          sizeof(D3DXVECTOR3)),
              D3D_OK);

    // Darken where the count is not 0.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, 0);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    struct Screen {
        float x, y, z, rhw;
        DWORD colour;
    };
    const Screen dark[4] = {{0, 0, 0, 1, 0xFF000000}, {32, 0, 0, 1, 0xFF000000}, {0, 32, 0, 1, 0xFF000000},
                            {32, 32, 0, 1, 0xFF000000}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, dark, sizeof(Screen)), D3D_OK);
    dev->EndScene();

    // A receiver point (x, y, 3) is shadowed when (x - 0.5 t, y, 3 - t) lies in
    // the cube for some t: t in [2, 4], so x in [0, 3] and y in [-1, 1].
    // Pixel centres lie on whole screen coordinates: column i's centre is
    // x = (i - 16.5) / 4 and row j's y = (15.5 - j) / 4, so columns 17..28 and
    // rows 12..19.
    std::vector<float> rgba(32 * 32 * 4);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    const HRESULT read = mvd3d9::ReadSurfaceTexels(back, rgba.data());
    back->Release();
    ASSERT_EQ(read, D3D_OK);
    int wrong = 0;
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) {
            const bool shadowed = i >= 17 && i <= 28 && j >= 12 && j <= 19;
            const float red = rgba[size_t(j * 32 + i) * 4];
            if (red != (shadowed ? 0.0f : 1.0f) && ++wrong < 10)
                ADD_FAILURE() << "pixel " << i << "," << j << " red " << red;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(ShadowVolumePieces, StaticPiecesOfOneBindingShareAVolume)
{
    // Box pieces: 24 vertices (four a face, each with its face normal), 12
    // triangles; merged they are the 8-corner cube: 24 volume vertices and 36
    // faces a box. Two boxes apart on no bone share one volume; a box on a
    // bone gets its own.
    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    Capture capture;
    auto box = [](float x, const char* bone) {
        gfxShapeBoxBuilder b;
        b.SetAndBuild(matVector3(x, 0, 0), matVector3(2, 2, 2), 1.0f);
        auto* p = new gfxGeometryPiece;
        EXPECT_EQ(p->SetFromShapeBuilder(b), 0);
        if (bone)
            p->SetBoneId(utlStringTable::GetGlobal().AddString(bone));
        return p;
    };
    std::vector<gfxGeometryPiece*> pieces = {box(0, nullptr), box(10, "Hand"), box(20, nullptr)};
    ASSERT_EQ(pieces[0]->GetNumVertices(), 24);
    ASSERT_EQ(pieces[0]->GetNumFaces(), 12);
    // Volumes already in the list are deleted first.
    std::vector<gfxGeometryPiece*> volumes = {new gfxGeometryPiece};
    gfxShadowVolume::BuildShadowVolumes(pieces, volumes);
    ASSERT_EQ(volumes.size(), 2u);
    struct Want {
        int vertices, faces;
        bool onBone;
    } want[] = {{48, 72, false}, {24, 36, true}};
    for (size_t i = 0; i < volumes.size(); ++i) {
        SCOPED_TRACE(i);
        gfxGeometryPiece* v = volumes[i];
        EXPECT_EQ(v->GetNumVertices(), want[i].vertices);
        EXPECT_EQ(v->GetNumFaces(), want[i].faces);
        EXPECT_EQ(v->GetNumIndices(), want[i].faces * 3);
        EXPECT_EQ(v->GetFaceType(), gfxFaceTriList);
        EXPECT_EQ(v->GetBoneId().IsValid(), want[i].onBone);
        EXPECT_TRUE(v->GetFlags() & gfxPieceNotPickable);
        EXPECT_FALSE(v->GetStream(1).IsValid());
        // Without the shadow effect: position and normal.
        const effVertexDecl& decl = v->GetStream(0)->GetDeclaration();
        EXPECT_NE(decl.FindElement(0, D3DDECLUSAGE_POSITION), nullptr);
        EXPECT_NE(decl.FindElement(0, D3DDECLUSAGE_NORMAL), nullptr);
        EXPECT_EQ(v->GetStream(0)->GetStride(), 24u);
    }
    // The first volume's normals are unit face normals of the boxes' faces.
    gfxVertexBufferImpl* stream = volumes[0]->GetStream(0).Get();
    const auto* data = reinterpret_cast<const float*>(stream->Lock(0, stream->GetCount(), D3DLOCK_READONLY));
    ASSERT_NE(data, nullptr);
    int axisNormals = 0;
    for (uint32_t k = 0; k < stream->GetCount(); ++k) {
        const float* n = data + k * 6 + 3;
        axisNormals += std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) == 1.0f;
    }
    stream->Unlock();
    EXPECT_EQ(axisNormals, 48);
    for (gfxGeometryPiece* v : volumes)
        delete v;
    for (gfxGeometryPiece* p : pieces)
        delete p;
}

// The flat pair of FoldedPair(0) as a morphed piece with one target: each
// vertex's target offset from `offsets` (six float3), in a stream of its own
// or packed beside the base.
gfxGeometryPieceMorphed* MorphedPair(bool packed, const std::vector<float>& offsets)
{
    const Mesh base = FoldedPair(0);
    auto* piece = new gfxGeometryPieceMorphed;
    gfxVertexBuffer stream;
    gfxIndexBuffer index;
    EXPECT_EQ(index.Create(6, 0, nullptr), 0);
    EXPECT_EQ(index.SetData(base.indices.data(), 6), 0);
    std::vector<float> bytes;
    effVertexDecl decl;
    if (packed) {
        // Positions of the base and slot 0, the slots' tags, normals of the
        // base and slot 0 (the layout's own element order).
        const D3DVERTEXELEMENT9 e[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 1},
            {0, 24, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
            {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
            {0, 40, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 1}};
        decl.SetElements(5, e);
        for (size_t v = 0; v < 6; ++v) {
            bytes.insert(bytes.end(), base.vertices[v].position, base.vertices[v].position + 3);
            bytes.insert(bytes.end(), &offsets[v * 3], &offsets[v * 3] + 3);
            const uint32_t tags = 1; // slot 0 drives target 1
            float asFloat;
            std::memcpy(&asFloat, &tags, 4);
            bytes.push_back(asFloat);
            bytes.insert(bytes.end(), 6, 0.0f);
        }
        piece->SetPackedTargets(true);
    } else {
        decl = effVertexDecl(D3DFVF_XYZ);
        for (const auto& v : base.vertices)
            bytes.insert(bytes.end(), v.position, v.position + 3);
        std::vector<float> target;
        for (size_t v = 0; v < 6; ++v) {
            target.insert(target.end(), &offsets[v * 3], &offsets[v * 3] + 3);
            target.insert(target.end(), 3, 0.0f);
        }
        gfxVertexBuffer t;
        EXPECT_EQ(t.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), 6, 0, nullptr), 0);
        EXPECT_EQ(t.SetData(target.data(), 6, 24), 0);
        piece->SetPackedTargets(false);
        piece->GetTargetStreams().push_back(t);
    }
    EXPECT_EQ(stream.Create(decl, 6, 0, nullptr), 0);
    EXPECT_EQ(stream.SetData(bytes.data(), 6, 0), 0);
    piece->SetGeometry(stream.Get(), index.Get(), 2, gfxFaceTriList, packed ? 1 : 0);
    return piece;
}

TEST(ShadowVolumePieces, MorphedVolumesFollowEveryTarget)
{
    // The base pair is flat. A target that lifts B's third corner by
    // (0, 1 - cos 60, sin 60) folds it 60 degrees: sharp in the target, so
    // bridged (6 vertices, 4 faces). One that moves B's copy of the origin
    // corner alone keeps the two copies apart: two open triangles. Equal
    // offsets: merged and smooth (4 vertices, 2 faces).
    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    Capture capture;
    const float lift[3] = {0, 1 - 0.5f, 0.8660254f};
    std::vector<float> none(18, 0.0f), fold = none, apart = none;
    std::copy(lift, lift + 3, fold.begin() + 15);
    apart[13] = 0.25f;
    struct Case {
        const char* name;
        std::vector<float> offsets;
        int vertices, faces, folded; // folded: vertices whose target normal is B's folded one
    } cases[] = {{"equal offsets", none, 4, 2, 0}, {"fold in the target", fold, 6, 4, 3}, {"apart", apart, 6, 2, 0}};
    for (bool packed : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (packed ? " packed" : " streamed"));
            gfxGeometryPieceMorphed* piece = MorphedPair(packed, c.offsets);
            std::vector<gfxGeometryPiece*> volumes;
            gfxShadowVolume::BuildShadowVolumes({piece}, volumes);
            ASSERT_EQ(volumes.size(), 1u);
            auto* v = dynamic_cast<gfxGeometryPieceMorphed*>(volumes[0]);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->GetNumVertices(), c.vertices);
            EXPECT_EQ(v->GetNumFaces(), c.faces);
            // Base normals +z throughout; the target's normals where they are kept.
            gfxVertexBufferImpl* base = v->GetStream(0).Get();
            gfxVertexBufferImpl* target = packed ? base : v->GetTargetStreams().at(0).Get();
            const uint32_t baseNormal = packed ? 28 : 12, targetNormal = packed ? 40 : 12;
            ASSERT_EQ(target->GetCount(), uint32_t(c.vertices));
            const uint8_t* b = base->Lock(0, base->GetCount(), D3DLOCK_READONLY);
            int up = 0, folded = 0;
            for (uint32_t k = 0; k < base->GetCount(); ++k) {
                float n[3];
                std::memcpy(n, b + k * base->GetStride() + baseNormal, 12);
                up += n[0] == 0 && n[1] == 0 && n[2] == 1;
            }
            base->Unlock();
            const uint8_t* t = target->Lock(0, target->GetCount(), D3DLOCK_READONLY);
            for (uint32_t k = 0; k < target->GetCount(); ++k) {
                float n[3];
                std::memcpy(n, t + k * target->GetStride() + targetNormal, 12);
                folded += std::fabs(n[1] - 0.8660254f) < 1e-5f && std::fabs(n[2] - 0.5f) < 1e-5f;
            }
            target->Unlock();
            EXPECT_EQ(up, c.vertices);
            EXPECT_EQ(folded, c.folded);
            delete volumes[0];
            delete piece;
        }
    // Fewer than 3 vertices: refused before any work.
    auto* two = new gfxGeometryPieceMorphed;
    EXPECT_EQ(gfxShadowVolume::CreateMorphedShadowVolume(two), nullptr);
    EXPECT_TRUE(capture.Saw("Shadow contains no vertices"));
    delete two;
}

// Every byte of a piece's vertex streams (the base, then each morph
// target's) and its indices.
std::vector<uint8_t> MeshBytes(gfxGeometryPiece& piece)
{
    std::vector<uint8_t> out;
    std::vector<gfxVertexBufferImpl*> streams = {piece.GetStream(0).Get()};
    if (auto* morphed = dynamic_cast<gfxGeometryPieceMorphed*>(&piece))
        for (const gfxVertexBuffer& t : morphed->GetTargetStreams())
            streams.push_back(t.Get());
    for (gfxVertexBufferImpl* s : streams) {
        const uint8_t* p = s ? s->Lock(0, s->GetCount(), D3DLOCK_READONLY) : nullptr;
        EXPECT_NE(p, nullptr);
        if (!p)
            continue;
        out.insert(out.end(), p, p + size_t(s->GetCount()) * s->GetStride());
        s->Unlock();
    }
    gfxIndexBufferImpl* index = piece.GetIndexBuffer().Get();
    const uint16_t* i = index ? index->Lock(0, index->GetCount(), D3DLOCK_READONLY) : nullptr;
    EXPECT_NE(i, nullptr);
    if (i) {
        const auto* b = reinterpret_cast<const uint8_t*>(i);
        out.insert(out.end(), b, b + size_t(index->GetCount()) * 2);
        index->Unlock();
    }
    return out;
}

TEST(ShadowVolumePieces, VolumesKeepTheirMeshOverADeviceReset)
{
    // Volumes are built once, with their body: nothing could refill
    // buffers that a reset released, so their mesh must survive it.
    mvtest::EngineDevice engine;
    ASSERT_NE(engine.device, nullptr);
    Capture capture;
    const float lift[3] = {0, 1 - 0.5f, 0.8660254f};
    std::vector<float> fold(18, 0.0f);
    std::copy(lift, lift + 3, fold.begin() + 15);
    struct Case {
        const char* name;
        std::function<gfxGeometryPiece*()> make;
    } cases[] = {
        {"box",
         [] {
             gfxShapeBoxBuilder b;
             b.SetAndBuild(matVector3(0, 0, 0), matVector3(2, 2, 2), 1.0f);
             auto* p = new gfxGeometryPiece;
             EXPECT_EQ(p->SetFromShapeBuilder(b), 0);
             return p;
         }},
        {"morphed, streamed", [&] { return MorphedPair(false, fold); }},
        {"morphed, packed", [&] { return MorphedPair(true, fold); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxGeometryPiece* piece = c.make();
        std::vector<gfxGeometryPiece*> volumes;
        gfxShadowVolume::BuildShadowVolumes({piece}, volumes);
        ASSERT_EQ(volumes.size(), 1u);
        const std::vector<uint8_t> before = MeshBytes(*volumes[0]);
        ASSERT_FALSE(before.empty());
        ASSERT_NE(std::count(before.begin(), before.end(), uint8_t(0)), std::ptrdiff_t(before.size()));
        ASSERT_EQ(engine.device->ResetWithCurrentSettings(), 0);
        EXPECT_EQ(MeshBytes(*volumes[0]), before);
        delete volumes[0];
        delete piece;
    }
}

} // namespace
