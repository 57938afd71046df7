/*
 * Makes the vertex and index buffers that draw a square terrain cell at several levels of detail.
 * Initialize fixes the cell size and fills an index buffer for each pairing of level and
 * transition; after that TessellateGeo takes a vertex buffer from a pool, samples a patch into it
 * and hands both to a piece. GridPoints and BuildIndices must agree on vertex order, since one
 * lays out the points and the other numbers them. Index patterns are shared across the process
 * under a lock, whereas the vertex pool belongs to one geometry and has none.
 */
#include "client/mv/terrain/terraincellgeometry.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"
#include "shared/mv/terrain/terrainsample.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace Morvane {

namespace {

constexpr int ER_Success = 0;
// The graphics channel of the client log.
constexpr uint64_t kLogChannels = 0x1;

// The index patterns depend on the cell size alone, and a 63-step cell's 21
// take some 60,000 indices to make: each size's are made once for the
// process and every geometry of that size copies them into its buffers.
// Sizes past this many are made for each geometry instead (cells come in
// 31, 63 and 127 steps).
constexpr size_t kMaxPatternSizes = 4;

// One slot per value of GetIBIndex; made tells a finished pattern from one not built yet.
struct Patterns {
    std::vector<uint16_t> indices[TerrainCellGeometry::kNumIndexBuffers];
    bool made[TerrainCellGeometry::kNumIndexBuffers] = {};
};

std::mutex g_patternGuard;

std::map<uint32_t, Patterns>& PatternsBySize()
{
    static auto* patterns = new std::map<uint32_t, Patterns>(); // kept past exit with the geometries
    return *patterns;
}

} // namespace

int TerrainCellLOD::GetIBIndex() const
{
    if (m_level == 0) {
        MV_REQUIRE(m_transition == kTE_None);
        return 0;
    }
    // Level 0 has slot 0 to itself and each coarser level takes five: level 1 starts at 5 - 4 = 1
    // and level 2 at 10 - 4 = 6, with the transition added. The clamp keeps a bad pair inside the
    // buffer array.
    return std::clamp(5 * m_level + m_transition - 4, 0, TerrainCellGeometry::kNumIndexBuffers - 1);
}

TerrainCellGeometry::~TerrainCellGeometry() { Free(); }

uint32_t TerrainCellGeometry::GetWidth(const TerrainCellLOD& lod) const
{
    MV_REQUIRE(IsInitialized());
    if (lod.m_level < 0 || lod.m_level >= kNumLevels)
        return 0;
    // A coarser level needs one more point because its last step is cut short at the border. With
    // 63 steps, level 0 has 64 points and level 1 has 32 + 1 = 33: 0, 2 and so on to 62, then 63.
    return ((m_cellSize + 1) >> lod.m_level) + (lod.m_level > 0 ? 1 : 0);
}

uint32_t TerrainCellGeometry::GetNumTris(const TerrainCellLOD& lod) const
{
    MV_REQUIRE(IsInitialized());
    const uint32_t width = GetWidth(lod);
    MV_REQUIRE(width >= 2);
    if (width < 2)
        return 0;
    // Two triangles for each grid square, and a third for each square along a transition border. A
    // width of 33 gives 2 * 32 * 32 = 2048, or 2080 with a transition.
    return 2 * (width - 1) * (width - 1) + (lod.m_transition != TerrainCellLOD::kTE_None ? width - 1 : 0);
}

bool TerrainCellGeometry::Initialize(uint32_t cellSize)
{
    Free();
    m_cellSize = cellSize;
    for (int level = 0; level < kNumLevels; ++level) {
        TerrainCellLOD lod;
        lod.m_level = level;
        const uint32_t width = GetWidth(lod);
        MV_REQUIRE(width);
        // Even entries count the plain grid, odd ones the grid plus one extra row for a
        // transition: 1089 and 1122 for a width of 33.
        m_numVertsPerDL[2 * level] = width * width;
        m_numVertsPerDL[2 * level + 1] = width * width + width;
    }
    bool made = true;
    for (int level = 0; level < kNumLevels; ++level)
        for (int t = 0; t <= TerrainCellLOD::kTE_NegX; ++t) {
            if (level == 0 && t != TerrainCellLOD::kTE_None)
                break;
            TerrainCellLOD lod;
            lod.m_level = level;
            lod.m_transition = t;
            // The call stands left of && so that the remaining buffers are still made after one
            // fails.
            made = AllocateAndInitializeIndexBuffer(m_indexBuffers[lod.GetIBIndex()], lod) && made;
        }
    return made;
}

void TerrainCellGeometry::Free()
{
    for (gfxIndexBuffer& ib : m_indexBuffers)
        ib.Clear();
    // Releasing can move a buffer to the spares, so the spares are emptied afterwards. Each call
    // erases the entry it was given, which ends the loop.
    while (!m_inUse.empty())
        ReleaseAllocatedVB(m_inUse.front().impl);
    for (auto& spares : m_spares)
        spares.clear();
    m_cellSize = 0;
    std::fill(std::begin(m_numVertsPerDL), std::end(m_numVertsPerDL), 0u);
}

std::vector<TerrainCellGeometry::GridPoint> TerrainCellGeometry::GridPoints(int32_t x0, int32_t z0, int32_t x1,
                                                                            int32_t z1,
                                                                            const TerrainCellLOD& lod) const
{
    std::vector<GridPoint> out;
    if (lod.m_level < 0 || lod.m_level >= kNumLevels || x1 < x0 || z1 < z0)
        return out;
    const int32_t step = 1 << lod.m_level, half = step / 2;
    const auto line = [step](int32_t from, int32_t to) {
        std::vector<int32_t> at;
        // The last point is clamped to the end, so a span that is no multiple of the step still
        // reaches the border: 0 to 63 by 16 gives 0, 16, 32, 48, 63.
        for (int32_t v = from;; v += step) {
            at.push_back(std::min(v, to));
            if (v >= to)
                break;
        }
        return at;
    };
    const std::vector<int32_t> xs = line(x0, x1), zs = line(z0, z1);
    // Row by row in z with x running fastest, which is the r * w + c order BuildIndices counts on.
    for (int32_t z : zs)
        for (int32_t x : xs)
            out.push_back({x, z});
    if (lod.m_transition == TerrainCellLOD::kTE_None || lod.m_level == 0)
        return out;
    const uint32_t width = GetWidth(lod);
    const bool alongX = lod.m_transition == TerrainCellLOD::kTE_PosZ || lod.m_transition == TerrainCellLOD::kTE_NegZ;
    const int32_t start = alongX ? x0 : z0, end = alongX ? x1 : z1;
    const int32_t fixed = lod.m_transition == TerrainCellLOD::kTE_PosZ   ? z1
                          : lod.m_transition == TerrainCellLOD::kTE_PosX ? x1
                          : lod.m_transition == TerrainCellLOD::kTE_NegZ ? z0
                                                                         : x0;
    const auto edge = [&](int32_t along) { out.push_back(alongX ? GridPoint{along, fixed} : GridPoint{fixed, along}); };
    // These midpoints are where a cell one level finer has its own border points, so both borders
    // can share them. At level 2 from 0 to 63 they are 2, 6 and so on to 62. At level 1 the last
    // is 63, the corner itself, so one triangle there has no area.
    for (uint32_t k = 0; k + 1 < width; ++k)
        edge(std::min(start + half + int32_t(k) * step, end));
    edge(end - half); // keeps the kind's vertex count; no triangle uses it
    return out;
}

std::vector<uint16_t> TerrainCellGeometry::BuildIndices(const TerrainCellLOD& lod) const
{
    std::vector<uint16_t> out;
    const int32_t w = int32_t(GetWidth(lod));
    if (w < 2)
        return out;
    out.reserve(size_t(GetNumTris(lod)) * 3);
    const auto at = [w](int32_t c, int32_t r) { return uint16_t(r * w + c); };
    int32_t c0 = 0, c1 = w - 1, r0 = 0, r1 = w - 1;
    // Leaves out the strip of squares along the transition border, which the second loop fills
    // with three triangles a square.
    switch (lod.m_transition) {
    case TerrainCellLOD::kTE_PosZ: r1 = w - 2; break;
    case TerrainCellLOD::kTE_PosX: c1 = w - 2; break;
    case TerrainCellLOD::kTE_NegZ: r0 = 1; break;
    case TerrainCellLOD::kTE_NegX: c0 = 1; break;
    default: break;
    }
    const auto tri = [&out](uint16_t a, uint16_t b, uint16_t c) {
        out.push_back(a);
        out.push_back(b);
        out.push_back(c);
    };
    for (int32_t r = r0; r < r1; ++r)
        for (int32_t c = c0; c < c1; ++c) {
            const uint16_t a = at(c, r), b = at(c, r + 1), d = at(c + 1, r), e = at(c + 1, r + 1);
            // The diagonal flips from square to square like a chessboard. Both cases, and the
            // border triangles below, wind the same way round; one that did not would face the
            // other way.
            if ((c + r) % 2 == 0) {
                tri(a, b, d);
                tri(d, b, e);
            } else {
                tri(a, b, e);
                tri(e, d, a);
            }
        }
    for (int32_t k = 0; k + 1 < w && lod.m_transition != TerrainCellLOD::kTE_None; ++k) {
        // The midpoints follow the w * w grid points, so for a width of 33 they run from 1089 to
        // 1120. Each splits the border side of its square in two.
        const uint16_t E = uint16_t(w * w + k);
        switch (lod.m_transition) {
        case TerrainCellLOD::kTE_PosZ: {
            const uint16_t A = at(k, w - 2), B = at(k, w - 1), C = at(k + 1, w - 2), D = at(k + 1, w - 1);
            tri(A, B, E), tri(A, E, C), tri(C, E, D);
            break;
        }
        case TerrainCellLOD::kTE_PosX: {
            const uint16_t A = at(w - 2, k), B = at(w - 1, k), C = at(w - 2, k + 1), D = at(w - 1, k + 1);
            tri(B, A, E), tri(E, A, C), tri(E, C, D);
            break;
        }
        case TerrainCellLOD::kTE_NegZ: {
            const uint16_t A = at(k, 0), B = at(k, 1), C = at(k + 1, 0), D = at(k + 1, 1);
            tri(A, B, E), tri(E, B, D), tri(E, D, C);
            break;
        }
        case TerrainCellLOD::kTE_NegX: {
            const uint16_t A = at(0, k), B = at(1, k), C = at(0, k + 1), D = at(1, k + 1);
            tri(A, E, B), tri(E, D, B), tri(E, C, D);
            break;
        }
        default: break;
        }
    }
    return out;
}

bool TerrainCellGeometry::AllocateAndInitializeIndexBuffer(gfxIndexBuffer& ib, const TerrainCellLOD& lod)
{
    const uint32_t numTris = GetNumTris(lod);
    const int res = ib.Create(numTris * 3, gfxBufferManaged, nullptr);
    MV_REQUIRE(res == ER_Success);
    if (res != ER_Success) {
        ib.Clear();
        return false;
    }
    std::vector<uint16_t> own;
    const std::vector<uint16_t>* indices = &own;
    {
        // Held while a missing pattern is built too, so two geometries of one size cannot both
        // fill the same slot.
        std::lock_guard<std::mutex> guard(g_patternGuard);
        std::map<uint32_t, Patterns>& sizes = PatternsBySize();
        auto found = sizes.find(m_cellSize);
        if (found == sizes.end() && sizes.size() < kMaxPatternSizes)
            found = sizes.emplace(m_cellSize, Patterns()).first;
        if (found != sizes.end()) {
            // Entries are never erased, so the pattern stays where it is
            // after the lock.
            const int at = lod.GetIBIndex();
            if (!found->second.made[at]) {
                found->second.indices[at] = BuildIndices(lod);
                found->second.made[at] = true;
            }
            indices = &found->second.indices[at];
        }
    }
    if (indices == &own)
        own = BuildIndices(lod);
    MV_REQUIRE(indices->size() == size_t(numTris) * 3);
    return ib.SetData(indices->data(), uint32_t(std::min<size_t>(indices->size(), size_t(numTris) * 3))) >= 0;
}

gfxVertexBuffer TerrainCellGeometry::GetAllocatedVB(const TerrainCellLOD& lod)
{
    const int kind = lod.GetVBIndex();
    gfxVertexBuffer vb;
    if (kind < 0 || kind >= kDL_max_vb_index || !IsInitialized())
        return vb;
    // A spare may still hold its former vertices, so the caller has to fill it before drawing.
    if (!m_spares[kind].empty()) {
        vb = m_spares[kind].back();
        m_spares[kind].pop_back();
    } else if (vb.Create(effVertexDecl(kVertexFVF), m_numVertsPerDL[kind], gfxBufferManaged, nullptr) < 0 ||
               !vb.IsValid()) {
        if (ShouldLog(LEVEL_ERROR, kLogChannels))
            LogMessage("Allocation of vertex buffer failed.", LEVEL_ERROR, __FILE__, __LINE__,
                       "Morvane::TerrainCellGeometry::GetAllocatedVB");
        return gfxVertexBuffer();
    }
    m_inUse.push_back({vb.Get(), vb, kind});
    return vb;
}

void TerrainCellGeometry::ReleaseAllocatedVB(gfxVertexBufferImpl* vb)
{
    auto found = std::find_if(m_inUse.begin(), m_inUse.end(), [vb](const InUse& e) { return e.impl == vb; });
    if (found == m_inUse.end())
        return;
    // Copied before the erase, which destroys the entry and the handle inside it.
    gfxVertexBuffer handle = found->handle;
    const int vbi = found->kind;
    m_inUse.erase(found);
    MV_REQUIRE(vbi < kDL_max_vb_index);
    if (vbi < 0 || vbi >= kDL_max_vb_index)
        return;
    // Past the limit the handle goes out of scope and its reference is dropped.
    if (m_spares[vbi].size() < kMaxSpares)
        m_spares[vbi].push_back(handle);
}

bool TerrainCellGeometry::InitializeAllocatedVB(const TerrainPatchRectCompressed* patch, gfxVertexBufferImpl* vb,
                                                const TerrainCellLOD& lod)
{
    MV_REQUIRE(vb && (vb->GetCount() == GetNumVerts(lod)));
    MV_REQUIRE(patch && patch->IsLocked());
    if (!vb || !patch || !patch->IsLocked() || vb->GetCount() != GetNumVerts(lod) || GetNumVerts(lod) == 0)
        return false;
    const TerrainPoint& lo = patch->GetMinExtent();
    const TerrainPoint& hi = patch->GetMaxExtent();
    // The extents' y is the grid's z. They have to span the cell size, as the check below compares
    // points laid out from the extents with a buffer sized from the cell.
    const std::vector<GridPoint> points = GridPoints(lo.x, lo.y, hi.x, hi.y, lod);
    MV_REQUIRE(points.size() == size_t(vb->GetCount()));
    if (points.size() != size_t(vb->GetCount()))
        return false;
    uint8_t* bits = vb->Lock(0, vb->GetCount(), 0);
    if (!bits)
        return false;
    for (size_t i = 0; i < points.size(); ++i) {
        matVector3 position(0.0f, 0.0f, 0.0f), normal(0.0f, 1.0f, 0.0f);
        // Midpoints are sampled from the patch like the others, not averaged from their
        // neighbours.
        patch->GetPosition(TerrainPoint(points[i].x, points[i].z), position, normal);
        const float v[6] = {position.x, position.y, position.z, normal.x, normal.y, normal.z};
        std::memcpy(bits + i * kVertexStride, v, sizeof v);
    }
    vb->Unlock();
    return true;
}

void TerrainCellGeometry::TessellateGeo(const TerrainCellLOD& lod, TerrainGeoPiece* piece,
                                        const TerrainPatchRectCompressed* patch)
{
    MV_REQUIRE(patch && patch->IsLocked());
    if (!piece || !patch)
        return;
    piece->SetFlags(gfxPieceBoundsDirty);
    // The old buffer goes back first so that GetAllocatedVB can hand the same one out again when
    // the kind is unchanged. Until SetGeometry or ReleaseGeometry the piece may still point at it,
    // so each path below must end in one of the two.
    if (const gfxVertexBufferImpl* old = piece->GetVertexSlice())
        ReleaseAllocatedVB(const_cast<gfxVertexBufferImpl*>(old));
    gfxVertexBuffer vb = GetAllocatedVB(lod);
    if (!vb.IsValid()) {
        piece->ReleaseGeometry();
        return;
    }
    const gfxIndexBuffer& ib = GetIndexBuffer(lod);
    if (!InitializeAllocatedVB(patch, vb.Get(), lod) || !ib.IsValid()) {
        ReleaseAllocatedVB(vb.Get());
        piece->ReleaseGeometry();
        return;
    }
    // The index buffer stays this geometry's own and is shared by pieces of the same level and
    // transition; the vertex buffer serves this piece alone.
    piece->SetGeometry(vb.Get(), ib.Get(), int(GetNumTris(lod)), gfxFaceTriList, 0);
    phyBoundingBox box;
    box.SetMinMax(patch->GetBoundsMin(), patch->GetBoundsMax());
    piece->SetBounds(box);
}

} // namespace Morvane
