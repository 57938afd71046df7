// Meshes: adjacency across shared edges, and optimisation that keeps every
// triangle while dropping unreferenced vertices.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9mesh.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

using namespace d3d9test;

namespace {

// Builds a small grid mesh with known triangles, runs adjacency and in-place optimisation on it,
// and checks that only order and numbering change. Key turns a face into a value that does not
// depend on vertex numbers, Grid creates the mesh and records the keys of its source data, and
// Tris reads the keys back from the mesh for comparison. Two further tests need no grid: one
// converts vertex declarations to FVF codes, the other offers bad arguments to mesh creation.
// Vertices move as raw bytes, so this struct and kDecl have to describe the same 16 bytes.
struct Vert {
    float x, y, z;
    float u;
};
// The second element starts at byte 12, right after the three position floats, and ends at 16,
// which is sizeof(Vert). Adding a field to Vert means adding an element here too.
const D3DVERTEXELEMENT9 kDecl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                   {0, 12, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                   D3DDECL_END()};

using Tri = std::array<float, 9>;

// A triangle by its corner positions, starting from the smallest corner so rotations compare equal.
Tri Key(const Vert* v, const uint16_t* idx) {
    // The smallest corner is chosen by x, then y. The strict comparison keeps the earlier corner
    // on a tie. For (1,0), (0,0), (0,1) it picks corner 1, and the key then runs (0,0), (0,1),
    // (1,0).
    int first = 0;
    for (int k = 1; k < 3; ++k)
        if (std::tie(v[idx[k]].x, v[idx[k]].y) < std::tie(v[idx[first]].x, v[idx[first]].y)) first = k;
    Tri t;
    for (int k = 0; k < 3; ++k) {
        // Wrapping with % 3 keeps the cyclic order of the corners, so a rotated face gives the
        // same key but a face with flipped winding gives a different one.
        const Vert& p = v[idx[(first + k) % 3]];
        t[k * 3] = p.x;
        t[k * 3 + 1] = p.y;
        // The third slot holds u, not z: z is 0 on the whole grid, while u carries the grid number
        // of the vertex. A vertex whose u got separated from its position therefore changes the
        // key.
        t[k * 3 + 2] = p.u;
    }
    return t;
}

// Fixture for tests that need a mesh. Grid passes its reference to the caller, who must release
// the mesh; Tris only borrows it.
class MeshTest : public DeviceTest {
protected:
    // A 3x3 grid of quads over 4x4 vertices, with unused vertices between them, faces in scrambled order.
    ID3DXMesh* Grid(std::multiset<Tri>* tris) {
        std::vector<Vert> verts;
        // Maps a grid vertex number to its slot in verts. The two differ because the unused
        // vertices push later ones back: grid vertex 2 sits in slot 3 and vertex 15 in slot 18.
        std::vector<int> at(16);
        for (int i = 0; i < 16; ++i) {
            // True for i = 2, 7 and 12, so three fillers join the 16 grid vertices and make 19.
            // The first filler lands in slot 2, which the adjacency test later overwrites.
            if (i % 5 == 2) verts.push_back({99, 99, 99, -1}); // never referenced
            // Taken after a possible filler and before the push, so the size is exactly the slot
            // the next vertex gets.
            at[size_t(i)] = int(verts.size());
            verts.push_back({float(i % 4), float(i / 4), 0, float(i)});
        }
        std::vector<uint16_t> idx;
        // Counting down puts the last quad first. For q = 8, x and y are 2 and a is 10, so face 0
        // uses grid vertices 10, 11, 14 and face 1 uses 11, 15, 14. The adjacency test relies on
        // these two faces.
        for (int q = 8; q >= 0; --q) {
            int x = q % 3, y = q / 3, a = y * 4 + x;
            // The quad is split along the diagonal from a + 1 to a + 4. Both halves wind the same
            // way, so they run along the shared diagonal in opposite directions.
            for (int c : {a, a + 1, a + 4, a + 1, a + 5, a + 4}) idx.push_back(uint16_t(at[size_t(c)]));
        }
        ID3DXMesh* mesh = nullptr;
        // 54 indices make 18 faces. D3DXMESH_32BIT is not requested, so the index buffer holds
        // 16-bit indices, as the copy below and the casts in the tests expect.
        EXPECT_EQ(D3DXCreateMesh(DWORD(idx.size() / 3), DWORD(verts.size()), D3DXMESH_SYSTEMMEM, kDecl, dev, &mesh),
                  D3D_OK);
        void* p = nullptr;
        mesh->LockVertexBuffer(0, &p);
        std::memcpy(p, verts.data(), verts.size() * sizeof(Vert));
        mesh->UnlockVertexBuffer();
        mesh->LockIndexBuffer(0, &p);
        std::memcpy(p, idx.data(), idx.size() * 2);
        mesh->UnlockIndexBuffer();
        // The keys come from the source arrays, not from the mesh, so a later comparison with Tris
        // also checks what the mesh stored.
        for (size_t f = 0; f < idx.size(); f += 3) tris->insert(Key(verts.data(), &idx[f]));
        return mesh;
    }
    // Collects the keys of the mesh's current faces. A multiset ignores face order but still
    // counts, so a lost or doubled triangle shows. The keys hold copies of the floats and stay
    // valid after the buffers are unlocked.
    std::multiset<Tri> Tris(ID3DXMesh* mesh) {
        void* vp = nullptr;
        void* ip = nullptr;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &vp);
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &ip);
        std::multiset<Tri> out;
        for (DWORD f = 0; f < mesh->GetNumFaces(); ++f)
            out.insert(Key(static_cast<Vert*>(vp), static_cast<uint16_t*>(ip) + f * 3));
        mesh->UnlockIndexBuffer();
        mesh->UnlockVertexBuffer();
        return out;
    }
};

TEST_F(MeshTest, OptimisedMeshKeepsItsTrianglesAndDropsUnusedVertices) {
    std::multiset<Tri> before;
    ID3DXMesh* mesh = Grid(&before);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), sizeof(Vert));
    // 16 grid vertices plus the 3 fillers, before anything is compacted.
    EXPECT_EQ(mesh->GetNumVertices(), 19u);
    // Adjacency has one entry per face edge, 54 here, and the face remap one entry per face.
    std::vector<DWORD> adj(mesh->GetNumFaces() * 3), faceRemap(mesh->GetNumFaces());
    ASSERT_EQ(mesh->GenerateAdjacency(0, adj.data()), D3D_OK);
    ID3DXBuffer* remap = nullptr;
    // The null argument declines the new adjacency; the last two receive the face order and a
    // buffer with the vertex remap.
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_COMPACT | D3DXMESHOPT_DEVICEINDEPENDENT,
                                    adj.data(), nullptr, faceRemap.data(), &remap),
              D3D_OK);
    // Only the three fillers may go: 19 - 3 = 16.
    EXPECT_EQ(mesh->GetNumVertices(), 16u);
    EXPECT_EQ(mesh->GetNumFaces(), 18u);
    EXPECT_EQ(Tris(mesh), before);
    // Once sorted, the remap must read 0, 1, 2 up to 17, which holds only if each face number
    // occurs exactly once.
    std::sort(faceRemap.begin(), faceRemap.end());
    for (DWORD f = 0; f < 18; ++f) EXPECT_EQ(faceRemap[f], f) << "a permutation of the faces";
    ASSERT_NE(remap, nullptr);
    // One DWORD for each of the 16 vertices that remain.
    EXPECT_EQ(remap->GetBufferSize(), 16u * 4);
    remap->Release();
    // Release returns the references left, so 0 shows that optimisation kept none of its own.
    EXPECT_EQ(mesh->Release(), 0u);
}

TEST_F(MeshTest, AttributeSortGroupsFacesAndBuildsTheTable) {
    std::multiset<Tri> unused;
    ID3DXMesh* mesh = Grid(&unused);
    ASSERT_NE(mesh, nullptr);
    // Starts at a value that cannot be the answer, so the 0 below must have been written by the
    // call.
    DWORD entries = 99;
    ASSERT_EQ(mesh->GetAttributeTable(nullptr, &entries), D3D_OK);
    EXPECT_EQ(entries, 0u) << "no table before sorting";
    // Attributes 7, 2 and 4 interleaved over the scrambled faces; each triangle keeps its attribute.
    const DWORD ids[] = {7, 2, 4};
    DWORD* attr = nullptr;
    ASSERT_EQ(mesh->LockAttributeBuffer(0, &attr), D3D_OK);
    // The ids repeat every three faces, which gives each of them 6 of the 18 faces.
    for (DWORD f = 0; f < 18; ++f) attr[f] = ids[f % 3];
    mesh->UnlockAttributeBuffer();
    // Pairs a triangle's key with the attribute of the same face. Comparing these pairs before and
    // after a sort catches faces that moved without their attribute, which Tris alone would miss.
    auto tagged = [&] {
        std::multiset<std::pair<Tri, DWORD>> out;
        void *vp = nullptr, *ip = nullptr;
        DWORD* a = nullptr;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &vp);
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &ip);
        mesh->LockAttributeBuffer(D3DLOCK_READONLY, &a);
        for (DWORD f = 0; f < mesh->GetNumFaces(); ++f)
            out.insert({Key(static_cast<Vert*>(vp), static_cast<uint16_t*>(ip) + f * 3), a[f]});
        mesh->UnlockAttributeBuffer();
        mesh->UnlockIndexBuffer();
        mesh->UnlockVertexBuffer();
        return out;
    };
    auto before = tagged();
    // The second round works on the mesh the first one sorted. Its flags do not name ATTRSORT, yet
    // the table must still be in order afterwards. No adjacency is passed in either round.
    for (DWORD flags : {DWORD(D3DXMESHOPT_ATTRSORT), DWORD(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_COMPACT)}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(mesh->OptimizeInplace(flags, nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(tagged(), before);
        ASSERT_EQ(mesh->GetAttributeTable(nullptr, &entries), D3D_OK);
        // This must stop the test on a mismatch, because the table below has room for exactly
        // three ranges.
        ASSERT_EQ(entries, 3u);
        D3DXATTRIBUTERANGE table[3];
        ASSERT_EQ(mesh->GetAttributeTable(table, &entries), D3D_OK);
        // Ranges come in ascending id order, not in the order 7, 2, 4 in which the ids were
        // assigned.
        const DWORD sorted[] = {2, 4, 7};
        mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attr);
        void* ip = nullptr;
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &ip);
        auto* idx = static_cast<uint16_t*>(ip);
        for (DWORD r = 0; r < 3; ++r) {
            EXPECT_EQ(table[r].AttribId, sorted[r]);
            // With six faces per id the ranges start at 0, 6 and 12, without gaps.
            EXPECT_EQ(table[r].FaceStart, r * 6);
            EXPECT_EQ(table[r].FaceCount, 6u);
            for (DWORD f = table[r].FaceStart; f < table[r].FaceStart + table[r].FaceCount; ++f) {
                EXPECT_EQ(attr[f], sorted[r]);
                for (int k = 0; k < 3; ++k) {
                    // Vertex indices must lie from VertexStart up to, but not including,
                    // VertexStart + VertexCount.
                    EXPECT_GE(idx[f * 3 + k], table[r].VertexStart);
                    EXPECT_LT(idx[f * 3 + k], table[r].VertexStart + table[r].VertexCount);
                }
            }
        }
        mesh->UnlockIndexBuffer();
        mesh->UnlockAttributeBuffer();
    }
    EXPECT_EQ(mesh->GetNumVertices(), 16u);
    mesh->Release();
}

TEST_F(MeshTest, AdjacencyFollowsSharedEdges) {
    std::multiset<Tri> tris;
    ID3DXMesh* mesh = Grid(&tris);
    ASSERT_NE(mesh, nullptr);
    std::vector<DWORD> adj(18 * 3);
    ASSERT_EQ(mesh->GenerateAdjacency(0, adj.data()), D3D_OK);
    int border = 0;
    for (DWORD f = 0; f < 18; ++f)
        for (int e = 0; e < 3; ++e) {
            // Entry f * 3 + e is the face across the edge from corner e to the next corner of face
            // f.
            DWORD g = adj[f * 3 + e];
            // 0xFFFFFFFF marks an edge with no neighbour and must be sorted out before g is used
            // as a face number.
            if (g == 0xFFFFFFFFu) { ++border; continue; }
            ASSERT_LT(g, 18u);
            // If g is next to f, f must be among g's three entries; find returns the end pointer
            // when it is not.
            EXPECT_NE(std::find(&adj[g * 3], &adj[g * 3] + 3, f), &adj[g * 3] + 3) << "adjacency is mutual";
        }
    // Three edges on each of four sides. The other 42 of the 54 entries are the 21 inner edges,
    // seen from both faces.
    EXPECT_EQ(border, 12) << "the grid's outline has 12 edges";

    // Give the first face its own copy of a diagonal corner (in unused slot 2):
    // only a positional epsilon rejoins it to its neighbour.
    void* vp = nullptr;
    void* ip = nullptr;
    mesh->LockVertexBuffer(0, &vp);
    mesh->LockIndexBuffer(0, &ip);
    auto* v = static_cast<Vert*>(vp);
    auto* idx = static_cast<uint16_t*>(ip);
    // The copy has to come before idx[1] changes, since it looks up the corner through the old
    // index. idx[1] is grid vertex 11, stored in slot 13, which face 1 goes on using.
    v[2] = v[idx[1]];
    idx[1] = 2;
    mesh->UnlockIndexBuffer();
    mesh->UnlockVertexBuffer();
    std::vector<DWORD> exact(18 * 3), loose(18 * 3);
    mesh->GenerateAdjacency(0, exact.data());
    mesh->GenerateAdjacency(0.001f, loose.data());
    // Entry 1 is the diagonal of face 0. With epsilon 0 the copy in slot 2 does not count as the
    // vertex in slot 13, although their positions are equal.
    EXPECT_EQ(exact[1], 0xFFFFFFFFu) << "the split edge";
    EXPECT_EQ(loose[1], 1u);
    // Entry 3 is face 1's edge from grid vertex 11 to 15, on the outline, so the split must not
    // affect it.
    EXPECT_EQ(loose[3], exact[3]);
    EXPECT_EQ(mesh->GenerateAdjacency(-1, loose.data()), D3DERR_INVALIDCALL);

    idx[0] = 500;
    // The mesh has 19 vertices, so index 500 points past them and the mesh itself is reported as
    // invalid.
    EXPECT_EQ(mesh->GenerateAdjacency(0, exact.data()), D3DXERR_INVALIDMESH);
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT, nullptr, nullptr, nullptr, nullptr), D3DXERR_INVALIDMESH);
    mesh->Release();
}

TEST(MeshDeclTest, FvfFromDeclarator) {
    using E = D3DVERTEXELEMENT9;
    const E end = D3DDECL_END();
    const E pos = {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0};
    // Expected codes lean on FVF defaults. A coordinate set has two floats unless a TEXCOORDSIZE
    // flag says otherwise, so only the one-float and three-float sets carry one. Two weights plus
    // packed indices count as three betas, hence XYZB3 with LASTBETA_UBYTE4. In the gap case the
    // position ends at byte 12 but the normal starts at 16.
    const struct {
        const char* name;
        std::vector<E> decl;
        DWORD want; // 0: no FVF
    } cases[] = {
        {"position, normal, uv", {pos, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                  {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, end},
         D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1},
        {"screen space, both colours, 3D coordinate",
         {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}, {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
          {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1}, {0, 24, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
          end},
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0)},
        {"two weights and indices", {pos, {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                     {0, 20, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0}, end},
         D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4},
        {"second texture set of one float", {pos, {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                             {0, 20, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 1}, end},
         D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE1(1)},
        {"gap between elements", {pos, {0, 16, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}, end}, 0},
        {"out of order", {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, end}, 0},
        {"second stream", {pos, {1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}, end}, 0},
        {"tangent", {pos, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0}, end}, 0},
        {"nothing", {end}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero start shows that the output is set to 0 when the declaration is refused.
        DWORD fvf = 123;
        EXPECT_EQ(D3DXFVFFromDeclarator(c.decl.data(), &fvf), c.want ? D3D_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(fvf, c.want);
    }
}

TEST_F(MeshTest, CreationRefusesBadArguments) {
    const D3DVERTEXELEMENT9 twoStreams[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                            {1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                            D3DDECL_END()};
    // Each row breaks one rule: no faces, no vertices, more vertices than 16-bit indices can reach
    // without D3DXMESH_32BIT, a second stream, and no declaration.
    const struct {
        DWORD faces, verts, options;
        const D3DVERTEXELEMENT9* decl;
    } cases[] = {{0, 3, D3DXMESH_SYSTEMMEM, kDecl},
                 {1, 0, D3DXMESH_SYSTEMMEM, kDecl},
                 {1, 70000, D3DXMESH_SYSTEMMEM, kDecl},
                 {1, 3, D3DXMESH_SYSTEMMEM, twoStreams},
                 {1, 3, D3DXMESH_SYSTEMMEM, nullptr}};
    for (const auto& c : cases) {
        ID3DXMesh* m = nullptr;
        EXPECT_EQ(D3DXCreateMesh(c.faces, c.verts, c.options, c.decl, dev, &m), D3DERR_INVALIDCALL);
        EXPECT_EQ(m, nullptr);
    }
}

} // namespace
