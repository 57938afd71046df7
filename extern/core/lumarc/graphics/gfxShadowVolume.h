#pragma once
// Shadow-volume meshes: a piece's triangles rebuilt so that every triangle
// carries its own face normal, with redundant vertices merged and every
// sharp or open edge bridged by degenerate triangles that the shadow
// projection stretches into the volume's side walls. Main thread only.
#include <cstdint>
#include <unordered_set>
#include <vector>

class gfxGeometryPiece;
class gfxIndexBuffer;
class gfxIndexBufferImpl;
class gfxVertexBufferImpl;

// A plain or skinned piece's vertex as the builder reads it (28 bytes).
struct gfxShadowSourceVertex {
    float position[3];
    float weights[3];
    uint8_t bones[4];
};
static_assert(sizeof(gfxShadowSourceVertex) == 28, "working input layout");

// A finished volume vertex (36 bytes): the normal is its triangle's face normal.
struct gfxShadowVertex {
    float position[3];
    float weights[2];
    uint8_t bones[4];
    float normal[3];
};
static_assert(sizeof(gfxShadowVertex) == 36, "finished volume layout");

// One piece's mesh.
struct gfxShadowSource {
    const gfxShadowSourceVertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
};

struct gfxShadowMesh {
    std::vector<gfxShadowVertex> vertices;
    std::vector<uint16_t> indices;
    uint32_t GetFaceCount() const { return uint32_t(indices.size() / 3); }
};

// Merge and bridge over positions held in one or more streams (the base and,
// for morphed meshes, one absolute position per morph target). Vertices merge
// only where they agree in every stream; an edge is sharp when the face
// normals of any stream part by more than the sharp-edge angle.
class gfxShadowBridge {
public:
    enum Result { kBuilt = 0, kNothingToBridge = 1, kFailed = -1, kTooManyVertices = -2 };
    // Largest vertex count a volume may have: its indices are 16 bits.
    static constexpr uint32_t kMaxVertices = 65535;

    // `streams` arrays of `vertexCount` positions (x, y, z), the base first.
    // kNothingToBridge (reported) when fewer than 3 vertices or indices remain
    // after merging; kFailed (reported) for an index outside the vertices;
    // kTooManyVertices (not reported) when the result would not fit 16-bit indices.
    int Run(const float* const* streams, int streamCount, uint32_t vertexCount, const uint32_t* indices,
            uint32_t indexCount, float combineDistance, float sharpEdgeDegrees);

    // Per output vertex: the input vertex it copies and one face normal per stream.
    const std::vector<uint32_t>& GetSources() const { return m_sources; }
    const std::vector<float>& GetNormals() const { return m_normals; }
    const std::vector<uint32_t>& GetIndices() const { return m_out; }

private:
    bool Merge(const float* const* streams, int streamCount, uint32_t vertexCount, const uint32_t* indices,
               uint32_t indexCount, float combineDistance);
    bool Bridge(const float* const* streams, int streamCount, float sharpEdgeDegrees);

    std::vector<uint32_t> m_redirect;
    std::vector<uint32_t> m_triangles; // merged corners of the triangles kept
    uint32_t m_vertexCount = 0; // not dropped by merging
    std::vector<uint32_t> m_sources;
    std::vector<float> m_normals;
    std::vector<uint32_t> m_out;
    // Edge table: open addressing on the directed edge's two merged vertices.
    struct Edge {
        uint64_t key;
        uint32_t a, b;     // the storing triangle's new vertices at the edge's start and end
        uint32_t normal;   // its first normal in m_faceNormals
        uint32_t next;     // another open edge with the same key
    };
    std::vector<uint32_t> m_slots;
    std::vector<Edge> m_edges;
    std::vector<float> m_faceNormals;
};

// The static volume of several pieces of one bone binding, merged into one
// mesh (each piece's indices offset by the vertices before it), bridged and
// ordered for the vertex cache. 0 with `out` filled; 1 when there is nothing
// to build; -1 on failure; -2 when the volume would pass 65535 vertices.
int gfxBuildStaticShadowMesh(const gfxShadowSource* pieces, int count, float combineDistance,
                             float sharpEdgeDegrees, gfxShadowMesh& out);
// As above, splitting the pieces into as many volumes as keep every one
// within 16-bit indices; a single piece too large for one is reported and
// left without a volume. Volumes are appended to `out`; the number made.
int gfxBuildStaticShadowMeshes(const gfxShadowSource* pieces, int count, float combineDistance,
                               float sharpEdgeDegrees, std::vector<gfxShadowMesh>& out);
// One skinned piece's volume: the checks of an empty piece come before any work.
int gfxBuildSkinnedShadowMesh(const gfxShadowSource& piece, float combineDistance, float sharpEdgeDegrees,
                              gfxShadowMesh& out);
// Vertex-cache order, compacted; a failure (or no device) is a WARNING and
// leaves the mesh as it was. 0 or -1.
int gfxOptimizeShadowMesh(gfxShadowMesh& mesh);

// Shadow pieces: clones of geometry pieces whose buffers hold the volume,
// drawn with "LumShadowProjection.fx". The settings (combine distance and
// sharp-edge angle) come from the device's render-target cache.
class gfxShadowVolume {
public:
    // Deletes every volume already in `volumes`, then fills it: static pieces
    // of one type and bone binding share volumes, skinned and morphed pieces
    // get one each.
    static void BuildShadowVolumes(const std::vector<gfxGeometryPiece*>& pieces,
                                   std::vector<gfxGeometryPiece*>& volumes);
    // One shadow piece, or none (nothing to build, a failure, or a volume
    // that would not fit 16-bit indices).
    static gfxGeometryPiece* CreateStaticShadowVolume(gfxGeometryPiece* const* pieces, int count);
    static gfxGeometryPiece* CreateSkinnedShadowVolume(gfxGeometryPiece* piece);
    // Merged and bridged on the base positions with every morph target's
    // carried: targets in streams of their own get (offset, face normal)
    // streams; packed targets keep the piece's layout with a face normal in
    // the base's and each slot's normal.
    static gfxGeometryPiece* CreateMorphedShadowVolume(gfxGeometryPiece* piece);
    // The source mesh of a piece: its indexed or plain triangle list; false
    // for another face type or a stream without positions.
    static bool ReadSource(gfxGeometryPiece& piece, std::vector<gfxShadowSourceVertex>& vertices,
                           std::vector<uint16_t>& indices);
    // The shadow piece of `mesh`: a clone of `source` with the volume's
    // buffers, the shadow projection effect and no picking.
    static gfxGeometryPiece* MakePiece(const gfxGeometryPiece& source, const gfxShadowMesh& mesh, bool skinned);

    // ---- edges and redundant vertices (gfxShadowVolumeEdges.cpp) ----
    // Directed edges (a, b) as a << 16 | b.
    using EdgeSet = std::unordered_set<uint32_t>;
    // Removes (a, b) when present, else adds (b, a): toggled for every
    // triangle, the set keeps each edge no other triangle runs the other
    // way, stored reversed.
    static void ToggleEdge(EdgeSet& edges, uint16_t a, uint16_t b);
    // Edges of the triangles (list, strip or fan; odd strip triangles keep
    // the first one's winding) that no triangle shares in the opposite
    // direction, over positions welded where their 12 bytes are equal.
    // Triangles naming a vertex past the buffer are left out.
    static int CountOpenEdges(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int primitiveType);
    // Merges vertices whose positions agree within the render settings'
    // tolerance (every index of a later copy becomes the first one's), drops
    // the triangles that collapse, and replaces the index buffer when any
    // did. 1 when no index or no triangle remains (or the layout is not the
    // form's), else 0. Each vertex's marker word is left 0 or 255.
    // 16-byte vertices (position, marker); `others` of the same layout must
    // agree too.
    static int RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices,
                                       const std::vector<gfxVertexBufferImpl*>& others);
    // 96-byte vertices: the first `positions` float3 positions compared,
    // marker at byte 84.
    static int RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices, int positions);
    // 28-byte vertices: position, marker at byte 20.
    static int RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices);
};
