// The cell geometry: grid widths and counts per level, the vertex order with
// a transition's edge row, the shared index patterns (a flat cell covered
// exactly once, stitched edges meeting the finer neighbour's vertices), and
// the pool of vertex buffers by kind.
#include "cell_fixture.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/terrain/terraincellgeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Morvane::TerrainCellGeometry;
using Morvane::TerrainCellLOD;
using Point = TerrainCellGeometry::GridPoint;

TerrainCellLOD Lod(int level, int transition = TerrainCellLOD::kTE_None)
{
    TerrainCellLOD lod;
    lod.m_level = level;
    lod.m_transition = transition;
    return lod;
}

class CellGeometry : public celltest::CellFixture {
protected:
    void TearDown() override
    {
        geometry.Free();
        CellFixture::TearDown();
    }

    TerrainCellGeometry geometry;
};

TEST_F(CellGeometry, WidthsAndCountsPerLevel)
{
    const struct {
        uint32_t cellSize;
        uint32_t widths[5];
    } table[] = {{31, {32, 17, 9, 5, 3}}, {63, {64, 33, 17, 9, 5}}, {127, {128, 65, 33, 17, 9}}};
    for (const auto& row : table) {
        ASSERT_TRUE(geometry.Initialize(row.cellSize)) << row.cellSize;
        for (int level = 0; level < 5; ++level) {
            const uint32_t w = row.widths[level];
            EXPECT_EQ(geometry.GetWidth(Lod(level)), w) << row.cellSize << " level " << level;
            EXPECT_EQ(geometry.GetNumVerts(Lod(level)), w * w);
            EXPECT_EQ(geometry.GetNumTris(Lod(level)), 2 * (w - 1) * (w - 1));
            if (level > 0) {
                EXPECT_EQ(geometry.GetNumVerts(Lod(level, TerrainCellLOD::kTE_NegX)), w * w + w);
                EXPECT_EQ(geometry.GetNumTris(Lod(level, TerrainCellLOD::kTE_NegX)), 2 * (w - 1) * (w - 1) + w - 1);
            }
        }
    }
    // The figures of a 63-step cell at level 1, and level 0 of every size.
    ASSERT_TRUE(geometry.Initialize(63));
    EXPECT_EQ(geometry.GetNumVerts(Lod(1)), 1089u);
    EXPECT_EQ(geometry.GetNumTris(Lod(1)), 2048u);
    EXPECT_EQ(geometry.GetNumVerts(Lod(1, TerrainCellLOD::kTE_PosZ)), 1122u);
    EXPECT_EQ(geometry.GetNumTris(Lod(1, TerrainCellLOD::kTE_PosZ)), 2080u);
    EXPECT_EQ(geometry.GetNumVerts(Lod(0)), 64u * 64u);
    EXPECT_EQ(geometry.GetNumTris(Lod(0)), 2u * 63u * 63u);

    const struct {
        int level, transition, ib, vb;
    } kinds[] = {{0, 0, 0, 0}, {1, 0, 1, 2}, {1, 4, 5, 3}, {2, 4, 10, 5}, {4, 4, 20, 9}, {3, 1, 12, 7}, {4, 0, 16, 8}};
    for (const auto& k : kinds) {
        EXPECT_EQ(Lod(k.level, k.transition).GetIBIndex(), k.ib) << k.level << "/" << k.transition;
        EXPECT_EQ(Lod(k.level, k.transition).GetVBIndex(), k.vb) << k.level << "/" << k.transition;
    }
    // A level outside 0-4 has no grid and gets no buffer.
    for (int bad : {-1, 5}) {
        EXPECT_EQ(geometry.GetWidth(Lod(bad)), 0u) << bad;
        EXPECT_EQ(geometry.GetNumVerts(Lod(bad)), 0u) << bad;
        EXPECT_TRUE(geometry.GridPoints(0, 0, 63, 63, Lod(bad)).empty()) << bad;
        EXPECT_FALSE(geometry.GetAllocatedVB(Lod(bad)).IsValid()) << bad;
    }
    // LODs compare by level and transition only.
    TerrainCellLOD far = Lod(2, 1), near = Lod(2, 1);
    far.m_distance = 9;
    EXPECT_TRUE(far == near);
    EXPECT_TRUE(far != Lod(2, 3));
}

TEST_F(CellGeometry, VertexColumnsAndTheEdgeRowOfATransition)
{
    ASSERT_TRUE(geometry.Initialize(63));
    const int32_t x0 = 126, z0 = 63, x1 = x0 + 63, z1 = z0 + 63;
    std::vector<Point> plain = geometry.GridPoints(x0, z0, x1, z1, Lod(1));
    ASSERT_EQ(plain.size(), 1089u);
    std::vector<int32_t> columns;
    for (int i = 0; i < 33; ++i)
        columns.push_back(plain[size_t(i)].x);
    std::vector<int32_t> expected;
    for (int k = 0; k <= 31; ++k)
        expected.push_back(x0 + 2 * k);
    expected.push_back(x0 + 63);
    EXPECT_EQ(columns, expected);
    EXPECT_EQ(plain[33].z, z0 + 2);               // the second row
    EXPECT_EQ(plain.back().x, x1);                // the last vertex is the far corner
    EXPECT_EQ(plain.back().z, z1);

    std::vector<Point> edge = geometry.GridPoints(x0, z0, x1, z1, Lod(1, TerrainCellLOD::kTE_PosZ));
    ASSERT_EQ(edge.size(), 1122u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), edge.begin()));
    for (int k = 0; k <= 31; ++k)
        EXPECT_EQ(edge[size_t(1089 + k)], (Point{x0 + 1 + 2 * k, z1})) << k;
    EXPECT_EQ(edge[1089 + 31], (Point{x1, z1})); // the last middle is the corner
    EXPECT_EQ(edge.back(), (Point{x0 + 62, z1}));
    // Nothing draws the last one.
    const std::vector<uint16_t> indices = geometry.BuildIndices(Lod(1, TerrainCellLOD::kTE_PosZ));
    EXPECT_EQ(std::count(indices.begin(), indices.end(), uint16_t(1121)), 0);

    // Level 0: every sample, rows along z.
    std::vector<Point> full = geometry.GridPoints(x0, z0, x1, z1, Lod(0));
    ASSERT_EQ(full.size(), 64u * 64u);
    EXPECT_EQ(full[64 * 5 + 7], (Point{x0 + 7, z0 + 5}));

    // The other edges put their row on their own side.
    const struct {
        int transition;
        Point first, last;
    } sides[] = {{TerrainCellLOD::kTE_PosX, {x1, z0 + 1}, {x1, z1 - 1}},
                 {TerrainCellLOD::kTE_NegZ, {x0 + 1, z0}, {x1 - 1, z0}},
                 {TerrainCellLOD::kTE_NegX, {x0, z0 + 1}, {x0, z1 - 1}}};
    for (const auto& s : sides) {
        std::vector<Point> p = geometry.GridPoints(x0, z0, x1, z1, Lod(1, s.transition));
        ASSERT_EQ(p.size(), 1122u);
        EXPECT_EQ(p[1089], s.first) << s.transition;
        EXPECT_EQ(p.back(), s.last) << s.transition;
    }
}

// Every level and transition of a 31-step cell at the origin: the
// triangles cover the flat cell once (each point inside one triangle), and
// the vertices along each side are exactly those of the neighbour across
// it: one level finer on the stitched side, the same level on the others.
TEST_F(CellGeometry, IndexPatternsCoverTheCellOnceAndStitchedEdgesHaveNoCrack)
{
    const int32_t c = 31;
    ASSERT_TRUE(geometry.Initialize(uint32_t(c)));
    // The sample positions along a side at a level, as the grid steps them.
    const auto line = [c](int level) {
        std::set<int32_t> at;
        for (int32_t v = 0;; v += 1 << level) {
            at.insert(std::min(v, c));
            if (v >= c)
                break;
        }
        return at;
    };
    for (int level = 0; level < 5; ++level)
        for (int t = 0; t <= 4; ++t) {
            if (level == 0 && t != 0)
                continue;
            const TerrainCellLOD lod = Lod(level, t);
            const std::vector<Point> p = geometry.GridPoints(0, 0, c, c, lod);
            const std::vector<uint16_t> idx = geometry.BuildIndices(lod);
            ASSERT_EQ(idx.size(), size_t(geometry.GetNumTris(lod)) * 3) << level << "/" << t;
            ASSERT_EQ(p.size(), size_t(geometry.GetNumVerts(lod)));
            struct Tri {
                Point a, b, d;
            };
            std::vector<Tri> tris;
            std::map<std::pair<int, int>, int> edgeUse; // vertex pairs by position index
            double area = 0.0;
            const auto key = [&](const Point& q) { return q.z * (c + 1) + q.x; };
            for (size_t i = 0; i < idx.size(); i += 3) {
                ASSERT_LT(idx[i + 2], p.size());
                ASSERT_LT(std::max(idx[i], idx[i + 1]), p.size());
                const Point a = p[idx[i]], b = p[idx[i + 1]], d = p[idx[i + 2]];
                const double s = double(b.x - a.x) * (d.z - a.z) - double(b.z - a.z) * (d.x - a.x);
                if (s == 0.0)
                    continue; // the corner's degenerate stitch
                area += std::fabs(s) / 2;
                tris.push_back({a, b, d});
                for (const auto& e : {std::make_pair(a, b), std::make_pair(b, d), std::make_pair(d, a)}) {
                    const int u = key(e.first), v = key(e.second);
                    ++edgeUse[{std::min(u, v), std::max(u, v)}];
                }
            }
            EXPECT_EQ(area, double(c) * c) << level << "/" << t;
            // Points off every grid line, each inside exactly one triangle.
            for (int j = 0; j < c; ++j)
                for (int i = 0; i < c; ++i) {
                    const double px = i + 0.31, pz = j + 0.57;
                    int inside = 0;
                    for (const Tri& tr : tris) {
                        const auto side = [&](const Point& u, const Point& v) {
                            return (v.x - u.x) * (pz - u.z) - (v.z - u.z) * (px - u.x);
                        };
                        const double s1 = side(tr.a, tr.b), s2 = side(tr.b, tr.d), s3 = side(tr.d, tr.a);
                        inside += (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0);
                    }
                    ASSERT_EQ(inside, 1) << level << "/" << t << " at " << px << "," << pz;
                }
            // Outer edges (used once) by side: the positions along it.
            std::set<int32_t> along[5]; // by the transition code of the side
            for (const auto& e : edgeUse) {
                if (e.second != 1)
                    continue;
                for (int k : {e.first.first, e.first.second}) {
                    const int32_t x = k % (c + 1), z = k / (c + 1);
                    const int32_t other = e.first.first == k ? e.first.second : e.first.first;
                    const int32_t ox = other % (c + 1), oz = other / (c + 1);
                    if (z == c && oz == c)
                        along[TerrainCellLOD::kTE_PosZ].insert(x);
                    if (x == c && ox == c)
                        along[TerrainCellLOD::kTE_PosX].insert(z);
                    if (z == 0 && oz == 0)
                        along[TerrainCellLOD::kTE_NegZ].insert(x);
                    if (x == 0 && ox == 0)
                        along[TerrainCellLOD::kTE_NegX].insert(z);
                }
            }
            for (int side = 1; side <= 4; ++side)
                EXPECT_EQ(along[side], line(side == t ? level - 1 : level))
                    << "level " << level << " transition " << t << " side " << side;
        }
}

// The index buffers of every geometry hold the patterns of their levels,
// whether the geometry made them or found them made by another of its size:
// two geometries of each size, one made after the other was freed, and
// sizes in turn.
TEST_F(CellGeometry, EveryGeometryOfASizeHoldsItsLevelsPatterns)
{
    const auto held = [](const TerrainCellGeometry& g, const TerrainCellLOD& lod) {
        std::vector<uint16_t> out;
        gfxIndexBufferImpl* ib = g.GetIndexBuffer(lod).Get();
        if (!ib)
            return out;
        if (const uint16_t* bits = ib->Lock(0, ib->GetCount(), 0)) {
            out.assign(bits, bits + ib->GetCount());
            ib->Unlock();
        }
        return out;
    };
    for (uint32_t cellSize : {31u, 63u, 31u, 127u}) {
        TerrainCellGeometry second;
        ASSERT_TRUE(geometry.Initialize(cellSize)) << cellSize;
        ASSERT_TRUE(second.Initialize(cellSize)) << cellSize;
        for (int level = 0; level < 5; ++level)
            for (int t = 0; t <= 4; ++t) {
                if (level == 0 && t != 0)
                    continue;
                const TerrainCellLOD lod = Lod(level, t);
                const std::vector<uint16_t> pattern = geometry.BuildIndices(lod);
                ASSERT_EQ(pattern.size(), size_t(geometry.GetNumTris(lod)) * 3) << cellSize;
                EXPECT_EQ(held(geometry, lod), pattern) << cellSize << " " << level << "/" << t;
                EXPECT_EQ(held(second, lod), pattern) << cellSize << " " << level << "/" << t;
            }
        geometry.Free();
    }
}

TEST_F(CellGeometry, SpareBuffersAreKeptByKindUpTo25)
{
    ASSERT_TRUE(geometry.Initialize(31));
    const TerrainCellLOD a = Lod(2), b = Lod(2, TerrainCellLOD::kTE_PosX);
    std::vector<gfxVertexBuffer> taken;
    for (int i = 0; i < 26; ++i) {
        taken.push_back(geometry.GetAllocatedVB(a));
        ASSERT_TRUE(taken.back().IsValid());
        EXPECT_EQ(taken.back().GetCount(), 81u);
    }
    gfxVertexBuffer other = geometry.GetAllocatedVB(b);
    ASSERT_TRUE(other.IsValid());
    EXPECT_EQ(other.GetCount(), 90u);
    EXPECT_EQ(geometry.GetInUseCount(), 27u);
    for (const gfxVertexBuffer& vb : taken)
        geometry.ReleaseAllocatedVB(vb.Get());
    EXPECT_EQ(geometry.GetSpareCount(a.GetVBIndex()), 25u); // the 26th went
    EXPECT_EQ(geometry.GetSpareCount(b.GetVBIndex()), 0u);
    // A buffer not handed out, or handed back already, is ignored.
    geometry.ReleaseAllocatedVB(taken[0].Get());
    geometry.ReleaseAllocatedVB(nullptr);
    EXPECT_EQ(geometry.GetSpareCount(a.GetVBIndex()), 25u);
    // The next of the kind is the last spare.
    gfxVertexBuffer again = geometry.GetAllocatedVB(a);
    EXPECT_EQ(again.Get(), taken[24].Get());
    EXPECT_EQ(geometry.GetSpareCount(a.GetVBIndex()), 24u);
    // Freeing takes back what is in use and drops every spare.
    geometry.Free();
    EXPECT_EQ(geometry.GetInUseCount(), 0u);
    EXPECT_EQ(geometry.GetSpareCount(a.GetVBIndex()), 0u);
    EXPECT_FALSE(geometry.IsInitialized());
    EXPECT_FALSE(geometry.GetAllocatedVB(a).IsValid());
}

// Buffers handed back in an order of their own, kinds interleaved: each goes
// to its own kind's spares, and a kind's next buffer is the last of it handed
// back, whatever the buffers' addresses.
TEST_F(CellGeometry, SpareBuffersFollowTheOrderTheyAreHandedBackIn)
{
    ASSERT_TRUE(geometry.Initialize(31));
    const TerrainCellLOD a = Lod(1), b = Lod(3, TerrainCellLOD::kTE_NegZ);
    std::vector<gfxVertexBuffer> as, bs;
    for (int i = 0; i < 4; ++i) {
        as.push_back(geometry.GetAllocatedVB(a));
        bs.push_back(geometry.GetAllocatedVB(b));
        ASSERT_TRUE(as.back().IsValid() && bs.back().IsValid());
    }
    const struct Row {
        const char* what;
        std::vector<int> aOrder, bOrder; // indices handed back, in turn
    } rows[] = {
        {"as handed out", {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"reversed", {3, 2, 1, 0}, {3, 2, 1, 0}},
        {"shuffled", {2, 0, 3, 1}, {1, 3, 0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (size_t k = 0; k < row.aOrder.size(); ++k) {
            geometry.ReleaseAllocatedVB(as[size_t(row.aOrder[k])].Get());
            geometry.ReleaseAllocatedVB(bs[size_t(row.bOrder[k])].Get());
        }
        EXPECT_EQ(geometry.GetInUseCount(), 0u);
        EXPECT_EQ(geometry.GetSpareCount(a.GetVBIndex()), 4u);
        EXPECT_EQ(geometry.GetSpareCount(b.GetVBIndex()), 4u);
        // Taken again, last handed back first.
        for (int k = 3; k >= 0; --k) {
            gfxVertexBuffer again = geometry.GetAllocatedVB(a);
            EXPECT_EQ(again.Get(), as[size_t(row.aOrder[size_t(k)])].Get()) << k;
            gfxVertexBuffer otherKind = geometry.GetAllocatedVB(b);
            EXPECT_EQ(otherKind.Get(), bs[size_t(row.bOrder[size_t(k)])].Get()) << k;
        }
        EXPECT_EQ(geometry.GetInUseCount(), 8u);
        EXPECT_EQ(geometry.GetSpareCount(a.GetVBIndex()), 0u);
    }
    geometry.Free();
    EXPECT_EQ(geometry.GetInUseCount(), 0u);
}

TEST_F(CellGeometry, AVertexBufferThatCannotBeMadeIsReportedAndALaterRequestSucceeds)
{
    ASSERT_TRUE(geometry.Initialize(127));
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateOtherPoolBuffer, 100);
    gfxVertexBuffer none = geometry.GetAllocatedVB(Lod(0));
    EXPECT_FALSE(none.IsValid());
    EXPECT_TRUE(Logged("Allocation of vertex buffer failed."));
    EXPECT_EQ(geometry.GetInUseCount(), 0u);
    mvd3d9::ClearFailures(d3d);
    EXPECT_TRUE(geometry.GetAllocatedVB(Lod(0)).IsValid());
    EXPECT_EQ(geometry.GetInUseCount(), 1u);
}


// Heights rising 0.01 a column and 0.02 a row, and the cell (0, 0)-(31, 31).
class CellTessellation : public CellGeometry {
protected:
    void SetUp() override
    {
        CellGeometry::SetUp();
        MakeTerrain([](int x, int z, Morvane::TerrainSample& s) { s.position.y = Height(x, z); });
        LockCell(0, 0, 31);
    }
    static float Height(int x, int z) { return 0.01f * float(x) + 0.02f * float(z); }
};

TEST_F(CellTessellation, APieceTakesTheGridAndAFailedBufferLeavesItEmptyUntilTheNextTry)
{
    ASSERT_TRUE(geometry.Initialize(31));
    AddEffect(Morvane::TerrainGeoPiece::kEffectName, bodytest::kEffect);
    Morvane::TerrainGeoPiece piece(32);
    const TerrainCellLOD lod = Lod(2, TerrainCellLOD::kTE_NegZ);
    // No buffer can be made: the piece has no geometry.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateOtherPoolBuffer, 100);
    geometry.TessellateGeo(lod, &piece, &patch);
    EXPECT_EQ(piece.GetVertexSlice(), nullptr);
    EXPECT_EQ(piece.GetNumFaces(), 0);
    EXPECT_EQ(geometry.GetInUseCount(), 0u);
    // The next tessellation builds it.
    mvd3d9::ClearFailures(d3d);
    geometry.TessellateGeo(lod, &piece, &patch);
    ASSERT_NE(piece.GetVertexSlice(), nullptr);
    EXPECT_EQ(piece.GetNumFaces(), int(geometry.GetNumTris(lod)));
    EXPECT_EQ(piece.GetFaceType(), gfxFaceTriList);
    EXPECT_EQ(piece.GetIndexBuffer().Get(), geometry.GetIndexBuffer(lod).Get());
    EXPECT_FLOAT_EQ(piece.GetBounds().GetMax().y, Height(31, 31));
    // The vertices: the grid's points at their heights, then the edge row.
    auto* vb = const_cast<gfxVertexBufferImpl*>(piece.GetVertexSlice());
    ASSERT_EQ(vb->GetCount(), 90u);
    const auto* v = reinterpret_cast<const float*>(vb->Lock(0, 90, 0));
    ASSERT_NE(v, nullptr);
    const struct {
        int index, x, z;
    } expected[] = {{0, 0, 0}, {1, 4, 0}, {8, 31, 0}, {9, 0, 4}, {80, 31, 31}, {81, 2, 0}, {88, 30, 0}, {89, 29, 0}};
    for (const auto& e : expected) {
        EXPECT_NEAR(v[e.index * 6 + 0], float(e.x), 1e-4) << e.index;
        EXPECT_NEAR(v[e.index * 6 + 1], Height(e.x, e.z), 0.006) << e.index; // 12-bit levels of 0.01
        EXPECT_NEAR(v[e.index * 6 + 2], float(e.z), 1e-4) << e.index;
        EXPECT_NEAR(v[e.index * 6 + 4], 1.0f, 0.01) << e.index; // a gentle slope: normals nearly up
    }
    vb->Unlock();
    // Another level: the old buffer goes back to its kind's spares.
    geometry.TessellateGeo(Lod(0), &piece, &patch);
    ASSERT_NE(piece.GetVertexSlice(), nullptr);
    EXPECT_EQ(piece.GetNumFaces(), 2 * 31 * 31);
    EXPECT_EQ(geometry.GetInUseCount(), 1u);
    EXPECT_EQ(geometry.GetSpareCount(lod.GetVBIndex()), 1u);
}

} // namespace
