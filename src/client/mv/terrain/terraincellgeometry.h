#pragma once
// The geometry of the tool visualiser's terrain cells: a regular grid of a
// cell's samples at one of five levels of detail, drawn as an indexed
// triangle list. Every cell shares one of 21 index buffers (one per level
// and stitched edge); a transition cell, bordering a finer neighbour, adds a
// row of vertices at the midpoints of that edge so that it meets the
// neighbour's vertices without cracks. Vertex buffers are pooled by kind
// (five levels, with and without the edge row). Main thread only.
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class TerrainGeoPiece;
class TerrainPatchRectCompressed;

// The level of a cell and the edge it stitches to a finer neighbour.
struct TerrainCellLOD {
    enum Transition { kTE_None = 0, kTE_PosZ = 1, kTE_PosX = 2, kTE_NegZ = 3, kTE_NegX = 4 };
    int32_t m_level = 0; // 0 full detail .. 4 coarsest
    int32_t m_transition = kTE_None;
    void* m_reserved = nullptr;
    int32_t m_distance = 0; // ring distance in cells from the camera

    // Compared by level and transition only.
    bool operator==(const TerrainCellLOD& o) const { return m_level == o.m_level && m_transition == o.m_transition; }
    bool operator!=(const TerrainCellLOD& o) const { return !(*this == o); }
    int GetIBIndex() const;
    int GetVBIndex() const { return 2 * m_level + (m_transition != kTE_None ? 1 : 0); }
};

class TerrainCellGeometry {
public:
    static constexpr int kDL_max_vb_index = 10;
    static constexpr int kNumIndexBuffers = 21;
    static constexpr int kNumLevels = 5;
    static constexpr size_t kMaxSpares = 25;
    static constexpr uint32_t kVertexFVF = 0x12; // position and normal
    static constexpr uint32_t kVertexStride = 24;

    // A sample point of the grid (column, row), global sample coordinates.
    struct GridPoint {
        int32_t x, z;
        bool operator==(const GridPoint& o) const { return x == o.x && z == o.z; }
    };

    TerrainCellGeometry() = default;
    ~TerrainCellGeometry();
    TerrainCellGeometry(const TerrainCellGeometry&) = delete;
    TerrainCellGeometry& operator=(const TerrainCellGeometry&) = delete;

    // Fills the vertex counts and builds the 21 index buffers for cells of
    // cellSize sample steps, from patterns made once for each size in the
    // process; false when a buffer cannot be made (the others are kept).
    bool Initialize(uint32_t cellSize);
    // Releases the index buffers, takes back every buffer in use and
    // releases the spares.
    void Free();
    bool IsInitialized() const { return m_cellSize != 0; }
    uint32_t GetCellSize() const { return m_cellSize; }

    uint32_t GetWidth(const TerrainCellLOD& lod) const;
    uint32_t GetNumTris(const TerrainCellLOD& lod) const;
    // 0 for a level outside 0-4.
    uint32_t GetNumVerts(const TerrainCellLOD& lod) const
    {
        const int kind = lod.GetVBIndex();
        return kind >= 0 && kind < kDL_max_vb_index ? m_numVertsPerDL[kind] : 0;
    }

    // The grid's points in vertex order for the rectangle (x0, z0)-(x1, z1):
    // rows, then the edge row of a transition.
    std::vector<GridPoint> GridPoints(int32_t x0, int32_t z0, int32_t x1, int32_t z1, const TerrainCellLOD& lod) const;
    // The index pattern of a level and transition.
    std::vector<uint16_t> BuildIndices(const TerrainCellLOD& lod) const;

    const gfxIndexBuffer& GetIndexBuffer(const TerrainCellLOD& lod) const { return m_indexBuffers[lod.GetIBIndex()]; }

    // A buffer of the LOD's kind, a spare one when there is one; an empty
    // handle when none can be made.
    gfxVertexBuffer GetAllocatedVB(const TerrainCellLOD& lod);
    // Back into the spares of its kind (at most 25 are kept); a buffer not
    // handed out here is ignored.
    void ReleaseAllocatedVB(gfxVertexBufferImpl* vb);
    // Writes the patch's positions and normals at the grid's points.
    bool InitializeAllocatedVB(const TerrainPatchRectCompressed* patch, gfxVertexBufferImpl* vb,
                               const TerrainCellLOD& lod);
    // The piece's geometry at the LOD from the locked patch; without a
    // vertex buffer the piece draws nothing until the next call.
    void TessellateGeo(const TerrainCellLOD& lod, TerrainGeoPiece* piece, const TerrainPatchRectCompressed* patch);

    size_t GetSpareCount(int kind) const { return m_spares[kind].size(); }
    size_t GetInUseCount() const { return m_inUse.size(); }

private:
    bool AllocateAndInitializeIndexBuffer(gfxIndexBuffer& ib, const TerrainCellLOD& lod);

    uint32_t m_cellSize = 0;
    uint32_t m_numVertsPerDL[kDL_max_vb_index] = {};
    gfxIndexBuffer m_indexBuffers[kNumIndexBuffers];
    std::vector<gfxVertexBuffer> m_spares[kDL_max_vb_index];
    struct InUse {
        gfxVertexBufferImpl* impl;
        gfxVertexBuffer handle;
        int kind;
    };
    // In the order they were handed out, not by address, so that the same
    // cells made the same way walk them the same way; one for each loaded
    // cell, so a release's search is short.
    std::vector<InUse> m_inUse;
};

} // namespace Morvane
