/*
 * Builds small artificial terrains in a test directory and checks what the terrain loader makes of
 * them: height fields, split trees, triangles or outlines, and alpha masks. Make writes the
 * samples through a manager and then hooks up the visualizer, after which most tests run a loader
 * of their own on the test's thread with BuildAt and inspect its pending result. Two checkers
 * carry the general rules: CheckTessellation for crack-free triangles and CheckCoarsestRestricted
 * for the shape of the tree. Other tests call single steps such as LoadHeightField or
 * BuildRenderData directly, and the last one works with the visualizer's own loader as it runs in
 * the background.
 */
#include "shared/mv/terrain/terrain_fixture.h"

#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

using Morvane::TerrainLoaderClient;
using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainVisualizerClient;
using QuadNode = TerrainLoaderClient::QuadNode;
using namespace terraintest;

using SampleFn = std::function<void(int x, int z, TerrainSample& s)>;

// The texture doubles as the layer's name, so two layers whose names differ only in letter case
// also have textures that differ only in case.
Morvane::Terrain::TextureLayer Layer(const std::string& texture, float scale = 1.0f)
{
    Morvane::Terrain::TextureLayer layer;
    layer.SetName(texture);
    layer.SetTextureName(texture);
    layer.SetScale(scale);
    return layer;
}

// A writable terrain of pieces x pieces square pieces of 64 samples at
// spacing 1 from (0, 0, 0), heights 0 to 40.95, each sample given to fill.
class LoaderTest : public TerrainDirTest {
protected:
    // Must run before any loader is built, since it creates the manager and initialises the
    // visualizer. A failed ASSERT leaves Make but not the calling test. Layer i of the list
    // becomes channel i + 1 for the samples that fill paints.
    void Make(int pieces, const SampleFn& fill, const std::vector<Morvane::Terrain::TextureLayer>& layers = {},
              int side = 64)
    {
        HeaderFields h;
        // The extent is the position of the last sample: 4 pieces of 64 give 256 samples, at 0 to
        // 255.
        h.max[0] = h.max[2] = float(pieces * side - 1);
        h.max[1] = 40.95f;
        h.pieceW = h.pieceH = side;
        h.piecesX = h.piecesZ = pieces;
        WriteHeader(h);
        manager = std::make_unique<TerrainManagerClient>(true);
        manager->SetOutputDirectory(kDir);
        TerrainManagerClient::InitParams params;
        params.cacheLimit = 64u << 20;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        ASSERT_EQ(manager->Initialize(params), 0);
        for (const auto& layer : layers)
            manager->AddTextureLayer(layer);
        // The layers are in place before the samples that name their channels are written.
        manager->ApplyChanges(1, nullptr);
        const int n = pieces * side;
        for (int pz = 0; pz < pieces; ++pz) {
            for (int px = 0; px < pieces; ++px) {
                // Pieces are numbered along x first: in a 4 x 4 terrain the piece at px 1, pz 2 is
                // number 9.
                Morvane::TerrainPiece* piece = manager->AcquirePieceWrite(pz * pieces + px);
                ASSERT_NE(piece, nullptr);
                for (int lz = 0; lz < side; ++lz) {
                    for (int lx = 0; lx < side; ++lx) {
                        // The fill function sees coordinates over the whole terrain, while the
                        // piece is addressed by local ones.
                        const int x = px * side + lx, z = pz * side + lz;
                        TerrainSample s;
                        // Read first so that the sample keeps its own x and z; only height, flags
                        // and texture slots are reset here.
                        ASSERT_TRUE(piece->GetSample(TerrainPoint(lx, lz), &s));
                        s.position.y = 0.0f;
                        s.flags[0] = s.flags[1] = true;
                        for (auto& slot : s.textureLayers) {
                            slot.SetChannelID(0);
                            slot.SetOpacityByte(0);
                        }
                        // An empty function is allowed and leaves flat ground at height 0 with no
                        // paint.
                        if (fill)
                            fill(x, z, s);
                        piece->SetSample(TerrainPoint(lx, lz), s);
                    }
                }
                manager->ReleasePiece(piece);
            }
        }
        (void)n;
        // Comes last, when all the pieces are written and released.
        visualizer.Initialize(manager.get());
        ASSERT_TRUE(visualizer.IsInitialized());
    }
    void TearDown() override
    {
        // The visualizer was given a plain pointer to the manager, so it is shut down before the
        // manager goes, and the directory is cleared up only after both.
        visualizer.Shutdown();
        manager.reset();
        TerrainDirTest::TearDown();
    }
    // A build on the test's thread by a loader of its own.
    static void BuildAt(TerrainLoaderClient& loader, float x, float z)
    {
        {
            std::lock_guard<std::mutex> guard(loader.GetStateMutex());
            // The camera is set under the state mutex. The guard's block ends before Reset and
            // Build, so this thread does not hold the lock while they run.
            loader.SetCameraPosition(matVector3(x, 0.0f, z), true);
        }
        loader.Reset();
        loader.Build();
    }
    // Tests set detail and view range here, and the loader takes them up without being handed this
    // object. Being declared first, it is destroyed after the manager and the visualizer.
    Morvane::VisualQuality quality;
    std::unique_ptr<TerrainManagerClient> manager;
    TerrainVisualizerClient visualizer;
};

// Lists leaves depth first in child order. A null node adds nothing, so an empty result can be
// passed in.
void Leaves(const QuadNode* n, std::vector<const QuadNode*>& out)
{
    if (!n)
        return;
    if (n->IsLeaf()) {
        out.push_back(n);
        return;
    }
    for (const QuadNode* c : n->children)
        Leaves(c, out);
}

// Stops at the first node on each path that has render data, since its range of indices covers
// everything below it. The node itself must not be null.
void Chunks(const QuadNode* n, std::vector<const QuadNode*>& out)
{
    if (n->renderData) {
        out.push_back(n);
        return;
    }
    if (!n->IsLeaf())
        for (const QuadNode* c : n->children)
            Chunks(c, out);
}

struct Pt {
    int x, z;
    // Orders by x and then z, so that points can be keys in the maps and sets below.
    bool operator<(const Pt& o) const { return x != o.x ? x < o.x : z < o.z; }
    bool operator==(const Pt& o) const { return x == o.x && z == o.z; }
};

// The sample point of a vertex on a terrain at spacing 1 from the origin.
Pt At(const TerrainLoaderClient& l, uint16_t i)
{
    // Positions are floats, so they are rounded to the nearest sample; cutting off the fraction
    // could land one sample too low.
    const matVector3& p = l.GetVertices()[i].position;
    return Pt{int(std::lround(p.x)), int(std::lround(p.z))};
}

// Twice the signed area of a triangle in the ground plane.
long Area2(Pt a, Pt b, Pt c) { return long(b.x - a.x) * (c.z - a.z) - long(b.z - a.z) * (c.x - a.x); }

// Everything a triangle result must be: every index in range; a watertight
// tiling of the window (every inner edge used once in each direction, each
// border edge once, one orientation, the window's area); leaves at most one
// level apart across every shared edge; each leaf covered exactly by the
// triangles inside it, with every leaf corner on its edge among its
// vertices; chunks that are a leaf or a subtree at most 12 wide, in index
// order, with bounds holding their vertices.
void CheckTessellation(const TerrainLoaderClient& l, int w, int h, int ox, int oz)
{
    const auto& idx = l.GetIndices();
    const auto& verts = l.GetVertices();
    // Indices are 16 bits wide, so a larger list could not be addressed.
    ASSERT_LT(verts.size(), 65536u);
    ASSERT_EQ(idx.size() % 3, 0u);
    for (uint16_t i : idx)
        ASSERT_LT(i, verts.size());
    // Counts directed edges: a-b and b-a are separate keys. Two triangles wound the same way use
    // their common edge once in each direction.
    std::map<std::pair<Pt, Pt>, int> edges;
    long area = 0;
    std::vector<std::array<Pt, 3>> tris;
    for (size_t t = 0; t < idx.size(); t += 3) {
        const Pt a = At(l, idx[t]), b = At(l, idx[t + 1]), c = At(l, idx[t + 2]);
        // For (32, 0), (0, 0), (0, 32) this is -1024, twice the area of half a 32 x 32 square,
        // negative for the winding wanted here.
        const long a2 = Area2(a, b, c);
        // Clockwise seen from above in this left-handed frame, the normal
        // up; a sliver standing on an edge closes the step to a finer
        // neighbour's midpoint.
        ASSERT_LE(a2, 0) << "triangle " << t / 3;
        area += -a2;
        ++edges[{a, b}];
        ++edges[{b, c}];
        ++edges[{c, a}];
        tris.push_back({a, b, c});
    }
    // Both sides are doubled areas: a window of 64 x 64 samples has 63 x 63 cells, so 7938. With
    // one winding everywhere, an overlap cannot cancel out a hole.
    EXPECT_EQ(area, 2L * (w - 1) * (h - 1));
    // Both ends must lie on the same border line; an edge from one border to another crosses the
    // window and needs its partner.
    auto onBorder = [&](Pt p, Pt q) {
        return (p.x == q.x && (p.x == ox || p.x == ox + w - 1)) || (p.z == q.z && (p.z == oz || p.z == oz + h - 1));
    };
    for (const auto& [e, n] : edges) {
        ASSERT_EQ(n, 1) << "edge used twice the same way";
        // A missing reverse edge is how a crack shows. If one side runs (0, 0)-(32, 0) in one
        // piece and the other goes through (16, 0), none of the three edges finds its reverse.
        const bool back = edges.count({e.second, e.first}) != 0;
        EXPECT_TRUE(back || onBorder(e.first, e.second))
            << "crack at (" << e.first.x << "," << e.first.z << ")-(" << e.second.x << "," << e.second.z << ")";
    }

    std::vector<const QuadNode*> leaves;
    Leaves(l.GetPendingRoot(), leaves);
    // The leaf of each unit cell of the window, and every leaf corner.
    std::vector<int> owner(size_t(w) * size_t(h), -1);
    std::set<Pt> corners;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const QuadNode* n = leaves[i];
        // Nodes are placed relative to the window and measured in samples, so the last sample is
        // at x + width - 1. Neighbouring nodes share that row or column.
        const int x0 = n->x, z0 = n->z, x1 = x0 + n->width - 1, z1 = z0 + n->height - 1;
        for (int z = z0; z < z1; ++z)
            for (int x = x0; x < x1; ++x) {
                // Cells are counted up to but not including the far edge, so the shared samples do
                // not count as an overlap.
                ASSERT_EQ(owner[size_t(z) * size_t(w) + size_t(x)], -1) << "leaves overlap";
                owner[size_t(z) * size_t(w) + size_t(x)] = int(i);
            }
        // Corners are stored in terrain coordinates, like the triangle points, hence the added
        // origin.
        corners.insert({ox + x0, oz + z0});
        corners.insert({ox + x1, oz + z0});
        corners.insert({ox + x1, oz + z1});
        corners.insert({ox + x0, oz + z1});
    }
    // Cells run to w - 2 and h - 2, one fewer than samples. Anything outside the window has owner
    // -1, which the neighbour checks skip.
    auto ownerAt = [&](int x, int z) {
        return x < 0 || z < 0 || x >= w - 1 || z >= h - 1 ? -1 : owner[size_t(z) * size_t(w) + size_t(x)];
    };
    std::vector<long> leafArea(leaves.size(), 0);
    std::vector<std::set<Pt>> own(leaves.size());
    for (const auto& t : tris) {
        const long a2 = -Area2(t[0], t[1], t[2]);
        // Local cells of the centroid; a sliver belongs to both sides of its edge.
        const double cx = (t[0].x + t[1].x + t[2].x) / 3.0 - ox, cz = (t[0].z + t[1].z + t[2].z) / 3.0 - oz;
        // The centroid of a triangle with area lies strictly inside it, so its cell belongs to the
        // leaf the triangle is in, even when all three corners are on the leaf's edge.
        std::vector<int> at{ownerAt(int(std::floor(cx)), int(std::floor(cz)))};
        // A sliver's centroid lies on the line itself, where rounding down picks only the cell on
        // the high side. The cells one lower in x and in z bring in the leaf on the other side.
        if (a2 == 0) {
            at.push_back(ownerAt(int(std::floor(cx)) - 1, int(std::floor(cz))));
            at.push_back(ownerAt(int(std::floor(cx)), int(std::floor(cz)) - 1));
        }
        ASSERT_GE(at[0], 0);
        // A sliver adds zero here but still hands its points to the leaves on both sides below.
        leafArea[size_t(at[0])] += a2;
        for (int i : at)
            if (i >= 0)
                own[size_t(i)].insert(t.begin(), t.end());
    }
    for (size_t i = 0; i < leaves.size(); ++i) {
        const QuadNode* n = leaves[i];
        const int x0 = n->x, z0 = n->z, x1 = x0 + n->width - 1, z1 = z0 + n->height - 1;
        // A leaf one sample wide or high has no cells and so no triangles to check.
        if (x1 == x0 || z1 == z0)
            continue;
        // The exact area is asked for: a leaf 33 samples wide and high must be covered by 2048
        // doubled units.
        ASSERT_EQ(leafArea[i], 2L * (x1 - x0) * (z1 - z0)) << "leaf at " << x0 << "," << z0;
        std::vector<Pt> edge;
        for (int x = x0; x <= x1; ++x) {
            edge.push_back({x, z0});
            edge.push_back({x, z1});
        }
        for (int z = z0; z <= z1; ++z) {
            edge.push_back({x0, z});
            edge.push_back({x1, z});
        }
        // Each sample on this leaf's edge that is a corner of some leaf must be a vertex of this
        // leaf's triangles. A finer neighbour's midpoint missing here would leave a gap once
        // heights differ.
        for (const Pt& p : edge)
            if (corners.count({ox + p.x, oz + p.z})) {
                EXPECT_TRUE(own[i].count({ox + p.x, oz + p.z})) << "leaf " << x0 << "," << z0 << " misses " << p.x << ","
                                                                 << p.z;
            }
        // Neighbours across each edge, through the cells just outside it.
        for (int x = x0; x < x1; ++x)
            for (int j : {ownerAt(x, z0 - 1), ownerAt(x, z1)})
                if (j >= 0) {
                    // The cells just outside the edge are looked up one by one, since several
                    // finer leaves may lie along it.
                    EXPECT_LE(std::abs(int(leaves[size_t(j)]->level) - int(n->level)), 1);
                }
        for (int z = z0; z < z1; ++z)
            for (int j : {ownerAt(x0 - 1, z), ownerAt(x1, z)})
                if (j >= 0) {
                    EXPECT_LE(std::abs(int(leaves[size_t(j)]->level) - int(n->level)), 1);
                }
    }

    std::vector<const QuadNode*> chunks;
    Chunks(l.GetPendingRoot(), chunks);
    // Where the next chunk must start. Chunks have to follow one another without gaps in the order
    // of the tree, and the last must end at the end of the index list.
    uint32_t next = 0;
    for (const QuadNode* c : chunks) {
        // Larger chunks are allowed only as single leaves; a subtree joined into one chunk is at
        // most 12 samples wide.
        EXPECT_TRUE(c->IsLeaf() || c->width <= 12);
        EXPECT_EQ(c->renderData->firstIndex, next);
        // Moves on by three indices a triangle before the loop below, which therefore runs over
        // this chunk's range alone.
        next += c->renderData->triangleCount * 3;
        const auto& b = c->renderData->bounds;
        for (uint32_t i = c->renderData->firstIndex; i < next; ++i) {
            const matVector3& p = verts[idx[i]].position;
            EXPECT_TRUE(p.x >= b.GetMin().x && p.x <= b.GetMax().x && p.y >= b.GetMin().y && p.y <= b.GetMax().y &&
                        p.z >= b.GetMin().z && p.z <= b.GetMax().z);
        }
    }
    EXPECT_EQ(next, idx.size());
}

TEST_F(LoaderTest, RandomGroundAndCamerasGiveCrackFreeRestrictedTrees)
{
    std::mt19937 rng(7);
    // Smooth hills, a rough patch and a cliff.
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    // One value for each sample of the 4 x 4 pieces of 64, drawn beforehand so that a sample's
    // height does not depend on the order in which Make visits it.
    std::vector<float> rough(256 * 256);
    for (float& r : rough)
        r = noise(rng);
    Make(4, [&](int x, int z, TerrainSample& s) {
        float y = 10.0f + 6.0f * std::sin(x * 0.05f) * std::cos(z * 0.07f);
        // The rough patch lies at x 101 to 159 and the cliff starts at 201, so the two do not add
        // up. The highest ground stays at or below 28, inside the terrain's 40.95.
        if (x > 100 && x < 160 && z > 40 && z < 120)
            y += 8.0f * rough[size_t(z * 256 + x)];
        if (x > 200)
            y += 12.0f;
        s.position.y = y;
    });
    visualizer.SetSettings(60.0f, 50.0f);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        TerrainLoaderClient loader(&visualizer);
        // Details 0, 0.5 and 1, each used in two of the six rounds.
        quality.SetTerrainQuality(round % 3 * 0.5f);
        // Cameras stay between 10 and 245 on ground that runs from 0 to 255, so some windows reach
        // the terrain's edge.
        const float cx = 10.0f + 235.0f * noise(rng), cz = 10.0f + 235.0f * noise(rng);
        BuildAt(loader, cx, cz);
        ASSERT_EQ(loader.GetState(), TerrainLoaderClient::kStateReady);
        ASSERT_NE(loader.GetPendingRoot(), nullptr);
        const auto& f = loader.GetHeightField();
        // The origin is a TerrainPoint, whose y holds the z sample.
        CheckTessellation(loader, f.GetWidth(), f.GetHeight(), f.GetOrigin().x, f.GetOrigin().y);
    }
}

// Whether node n reaches across edge e of node m (0 high z, 1 high x, 2 low
// x, 3 low z): it overlaps the strip two samples wide along that edge by
// more than a line.
bool Across(const QuadNode* m, int e, const QuadNode* n)
{
    // Works on first and last samples, not on widths: a node at 0 with width 5 runs from 0 to 4,
    // and its strip across edge 1 is x 4 to 5.
    const int x0 = m->x, z0 = m->z, x1 = x0 + m->width - 1, z1 = z0 + m->height - 1;
    int sx0 = x0, sx1 = x1, sz0 = z0, sz1 = z1;
    switch (e) {
    case 0:
        sz0 = z1, sz1 = z1 + 1;
        break;
    case 1:
        sx0 = x1, sx1 = x1 + 1;
        break;
    case 2:
        sx0 = x0 - 1, sx1 = x0;
        break;
    default:
        sz0 = z0 - 1, sz1 = z0;
        break;
    }
    const int nx1 = n->x + n->width - 1, nz1 = n->z + n->height - 1;
    // The strict comparisons demand a real overlap. For a node over 0 to 4 each way, one that
    // starts at (4, 4) touches only the corner and is not across any edge.
    return n->x < sx1 && sx0 < nx1 && n->z < sz1 && sz0 < nz1;
}

// The tree is the coarsest restricted one over the splits the variance rule
// asks for: the root and every child of a node so split that the rule wants
// split are split; no leaf has a leaf more than one level coarser across an
// edge; and every other split node had to be, with a node two or more
// levels finer across one of its edges.
void CheckCoarsestRestricted(const TerrainLoaderClient& l)
{
    // The list grows as it is walked: it starts with the root and takes in each child that the
    // variance rule wants split. Nodes that are split for another reason are not followed.
    std::vector<const QuadNode*> nodes, wanted{l.GetPendingRoot()};
    std::set<const QuadNode*> wantedSet;
    // Walked by index, since push_back may move the vector's storage and would break iterators.
    for (size_t i = 0; i < wanted.size(); ++i) {
        const QuadNode* n = wanted[i];
        wantedSet.insert(n);
        // Fatal, because the loop below reads the children.
        ASSERT_FALSE(n->IsLeaf()) << "unsplit at " << n->x << "," << n->z << " " << n->width << "x" << n->height;
        for (const QuadNode* c : n->children)
            if (l.ShouldSplitNode(c))
                wanted.push_back(c);
    }
    // Collects the whole tree, split nodes and leaves alike, for the pairwise checks below.
    std::vector<const QuadNode*> stack{l.GetPendingRoot()};
    while (!stack.empty()) {
        const QuadNode* n = stack.back();
        stack.pop_back();
        nodes.push_back(n);
        if (!n->IsLeaf())
            stack.insert(stack.end(), std::begin(n->children), std::end(n->children));
    }
    for (const QuadNode* m : nodes) {
        if (!m->IsLeaf())
            continue;
        for (const QuadNode* n : nodes)
            for (int e = 0; e < 4; ++e)
                if (n->IsLeaf() && Across(m, e, n)) {
                    // Checks one direction only, that n is not more than one level coarser than m.
                    // The loops meet each pair of leaves in both orders, so the other direction is
                    // covered too.
                    ASSERT_GE(int(n->level), int(m->level) - 1)
                        << "leaf " << n->x << "," << n->z << " across edge " << e << " of " << m->x << "," << m->z;
                }
    }
    for (const QuadNode* n : nodes) {
        // Leaves have nothing to justify, and the wanted nodes are justified by the variance rule.
        if (n->IsLeaf() || wantedSet.count(n))
            continue;
        bool needed = false;
        // A split node at level 3 is justified by a node at level 5 or deeper beside it: left
        // whole, it would lie two levels from that neighbour. Without such a node the split only
        // costs triangles.
        for (const QuadNode* m : nodes)
            for (int e = 0; e < 4 && !needed; ++e)
                needed = int(m->level) >= int(n->level) + 2 && Across(m, e, n);
        EXPECT_TRUE(needed) << "split for nothing at " << n->x << "," << n->z << " " << n->width << "x" << n->height;
    }
}

// Windows of every size the terrain's edges cut (sides that halve into
// one-sample-wide leaves among them), rough and smooth, at each detail.
TEST_F(LoaderTest, TreesAreTheCoarsestRestrictedOnesOverTheVarianceSplits)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    // Three pieces of 16 make ground of 48 x 48 samples, small enough to compare every node with
    // every other.
    Make(3, [&](int x, int z, TerrainSample& s) {
        float y = 12.0f + 5.0f * std::sin(x * 0.2f) * std::cos(z * 0.15f);
        // The rough corner ends at z 29 and the step begins at z 41, so each window can hold one,
        // both or neither.
        if (x > 20 && z < 30)
            y += 6.0f * noise(rng);
        if (z > 40)
            y += 9.0f;
        s.position.y = y;
    }, {}, 16);
    struct Row {
        float far, x, z, detail;
    };
    // A far of 100 takes in the whole ground, while the small ones, with cameras near corners and
    // sides, give windows cut to uneven widths and heights. Details other than 0 and 1 test
    // thresholds between the two ends.
    const Row rows[] = {
        {100.0f, 24.0f, 24.0f, 1.0f}, {100.0f, 24.0f, 24.0f, 0.0f}, {11.0f, 30.0f, 12.0f, 1.0f},
        {11.0f, 3.0f, 44.0f, 0.5f},   {5.0f, 46.0f, 1.0f, 1.0f},    {17.5f, 40.0f, 31.0f, 0.75f},
        {8.0f, 20.0f, 20.0f, 1.0f},   {33.0f, 47.0f, 47.0f, 0.25f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "far " << row.far << " at " << row.x << "," << row.z << " detail "
                                        << row.detail);
        // Set before the loader is built, so the first window already has this row's size.
        visualizer.SetSettings(row.far, row.far);
        quality.SetTerrainQuality(row.detail);
        TerrainLoaderClient loader(&visualizer);
        BuildAt(loader, row.x, row.z);
        ASSERT_EQ(loader.GetState(), TerrainLoaderClient::kStateReady);
        ASSERT_NE(loader.GetPendingRoot(), nullptr);
        CheckCoarsestRestricted(loader);
    }
}

TEST_F(LoaderTest, AFineDetailOverAWideRoughWindowStaysInSixteenBitIndices)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(0.0f, 40.0f);
    // An independent height at each sample makes the variance rule ask for splits almost
    // everywhere.
    Make(12, [&](int, int, TerrainSample& s) { s.position.y = noise(rng); });
    quality.SetTerrainQuality(1.0f);
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 384.0f, 384.0f);
    const auto& f = loader.GetHeightField();
    // The window holds 701 x 701 = 491,401 samples, more than seven times what 16-bit indices can
    // address, so splitting down to each sample would overflow.
    ASSERT_EQ(f.GetWidth(), 701);
    ASSERT_NE(loader.GetPendingRoot(), nullptr);
    // Guards against the easy way out, a tree so coarse that the limit is met by losing the
    // detail.
    EXPECT_GT(loader.GetVertices().size(), 10000u);
    CheckTessellation(loader, f.GetWidth(), f.GetHeight(), f.GetOrigin().x, f.GetOrigin().y);
}

TEST_F(LoaderTest, SplitRulesAndRingThresholds)
{
    // A spike at (2, 2) inside flat ground.
    Make(1, [](int x, int z, TerrainSample& s) { s.position.y = (x == 2 && z == 2) ? 20.0f : 0.0f; });
    TerrainLoaderClient loader(&visualizer);
    visualizer.SetSettings(32.0f, 32.0f);
    quality.SetTerrainQuality(1.0f);
    BuildAt(loader, 32.0f, 32.0f);
    // The window asked for would be 65 samples wide, but the ground has only 64, so it is cut at
    // the edge.
    ASSERT_EQ(loader.GetHeightField().GetWidth(), 64);

    // These nodes belong to no tree; the split rule needs only their place and size over the
    // height field that the build above has loaded.
    QuadNode wide;
    wide.x = 0;
    wide.z = 40;
    wide.width = 65;
    wide.height = 3;
    // small3 covers 1 to 3 each way, with the spike in its middle. small2 has the spike as its own
    // corner, so no sample lies between its corners that a split could bring out.
    QuadNode small3, small2;
    small3.x = small3.z = 1;
    small3.width = small3.height = 3;
    small2.x = small2.z = 2;
    small2.width = small2.height = 2;
    EXPECT_TRUE(loader.ShouldSplitNode(&wide));  // planar, but wider than 64
    EXPECT_TRUE(loader.ShouldSplitNode(&small3));
    EXPECT_FALSE(loader.ShouldSplitNode(&small2));
    // Four 2 x 2 leaves around the spike, sharing its row and column.
    std::vector<const QuadNode*> leaves;
    Leaves(loader.GetPendingRoot(), leaves);
    std::set<std::vector<int>> around;
    // Splitting the 3 x 3 node gives halves that share the middle sample, so the spike becomes a
    // corner of all four leaves and its height is met exactly.
    for (const QuadNode* n : leaves)
        if (n->x >= 1 && n->x <= 2 && n->z >= 1 && n->z <= 2)
            around.insert({n->x, n->z, n->width, n->height});
    EXPECT_EQ(around, (std::set<std::vector<int>>{{1, 1, 2, 2}, {2, 1, 2, 2}, {1, 2, 2, 2}, {2, 2, 2, 2}}));

    // Ring thresholds t2 + (t1 - t2) d; beyond the rings 10.
    const struct {
        float detail;
        float t[4];
    } rings[] = {{1.0f, {0.0015f, 0.05f, 1.0f, 2.0f}},
                 {0.0f, {0.01f, 0.25f, 3.0f, 5.0f}},
                 {0.5f, {0.00575f, 0.15f, 2.0f, 3.5f}}};
    // At detail 0.5 the first ring gives 0.01 + (0.0015 - 0.01) x 0.5 = 0.00575. The rows for
    // details 1 and 0 are t1 and t2 themselves.
    for (const auto& r : rings) {
        quality.SetTerrainQuality(r.detail);
        BuildAt(loader, 32.0f, 32.0f);
        // Fatal, as the loop below takes four rings by index.
        ASSERT_EQ(loader.GetLODRegions().size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(loader.GetLODRegions()[size_t(i)].threshold, r.t[i], 1e-6f) << r.detail << " ring " << i;
    }
    // The camera sample (32, 32) of a window from (0, 0): the first ring
    // reaches 60 samples out, clamped into the window.
    const auto& r0 = loader.GetLODRegions()[0];
    // Before clamping, the ring runs from 32 - 60 = -28 to 32 + 60 = 92. The high end stops at 64,
    // the window's width, not at its last sample 63.
    EXPECT_EQ(std::vector<int>({r0.x0, r0.z0, r0.x1, r0.z1}), std::vector<int>({0, 0, 64, 64}));
}

TEST_F(LoaderTest, RingsEndAtTheirDistancesAndNodesBeyondUseTen)
{
    Make(12, {});
    TerrainLoaderClient loader(&visualizer);
    quality.SetTerrainQuality(1.0f);
    // Far enough from every edge of the 768 samples that nothing is cut, so the rings show their
    // full reach.
    BuildAt(loader, 384.0f, 384.0f);
    // Window 34..734; camera sample 384, local 350.
    ASSERT_EQ(loader.GetHeightField().GetOrigin().x, 34);
    // Distances in samples from the camera: the first ring covers 290 to 410 and the last 15 to
    // 685.
    const int ends[4] = {60, 110, 185, 335};
    for (int i = 0; i < 4; ++i) {
        const auto& r = loader.GetLODRegions()[size_t(i)];
        EXPECT_EQ(r.x0, 350 - ends[i]) << i;
        EXPECT_EQ(r.x1, 350 + ends[i]) << i;
    }
    // This node covers 0 to 8 and ends before the last ring begins at 15, so it gets the value
    // used beyond the rings. Moved to 10 it covers 10 to 18 and takes the last ring's 2.
    QuadNode corner;
    corner.x = corner.z = 0;
    corner.width = corner.height = 9;
    EXPECT_EQ(loader.GetSplitThreshold(&corner), 10.0f);
    corner.x = corner.z = 10;  // touches the last ring at 15
    EXPECT_EQ(loader.GetSplitThreshold(&corner), 2.0f);
}

// Hand-made trees over flat (or saddle) ground: the root 65 wide with four
// 33-wide children, child 1 and child 3 split or not. The leaf child 0 cuts
// along (32, 0)-(0, 32) on flat ground and fans its second half over the
// midpoints its finer neighbours map.
TEST_F(LoaderTest, LeafTrianglesFollowTheDiagonalRuleAndTheFanTable)
{
    Make(2, [](int x, int z, TerrainSample& s) { s.position.y = x <= 32 && z <= 32 ? 0.0f : 0.0f; });
    visualizer.SetSettings(32.0f, 32.0f);
    TerrainLoaderClient loader(&visualizer);
    // The build loads the height field that the hand-made trees are laid over; its own tree is not
    // used.
    BuildAt(loader, 32.0f, 32.0f);
    ASSERT_EQ(loader.GetHeightField().GetOrigin(), TerrainPoint(0, 0));
    ASSERT_EQ(loader.GetHeightField().GetWidth(), 65);

    using Tri = std::array<Pt, 3>;
    // Each row gives the triangles of child 0's second half. A split child 1 adds the midpoint
    // (16, 32), a split child 3 adds (32, 16), and with both the half becomes three triangles.
    const struct {
        bool split1, split3;
        std::vector<Tri> second;
    } cases[] = {
        {false, false, {{{{0, 32}, {32, 32}, {32, 0}}}}},
        {true, false, {{{{0, 32}, {16, 32}, {32, 0}}}, {{{16, 32}, {32, 32}, {32, 0}}}}},
        {false, true, {{{{0, 32}, {32, 16}, {32, 0}}}, {{{0, 32}, {32, 32}, {32, 16}}}}},
        {true, true, {{{{0, 32}, {16, 32}, {32, 0}}}, {{{16, 32}, {32, 16}, {32, 0}}}, {{{16, 32}, {32, 32}, {32, 16}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.split1 << c.split3);
        std::vector<std::unique_ptr<QuadNode>> nodes;
        // The vector owns the nodes through unique_ptr, so the pointers held by parents and
        // children stay good while it grows.
        auto node = [&](QuadNode* parent, int x, int z, int w, int h) {
            nodes.push_back(std::make_unique<QuadNode>());
            QuadNode* n = nodes.back().get();
            n->parent = parent;
            n->x = uint16_t(x);
            n->z = uint16_t(z);
            n->width = uint16_t(w);
            n->height = uint16_t(h);
            // Set from the parent, as the rule for neighbours compares levels, not sizes.
            n->level = parent ? uint16_t(parent->level + 1) : 0;
            return n;
        };
        // Child order is low corner, then high z, then high x and z, then high x. Halves share the
        // middle sample: 65 / 2 = 32 gives children of 33 samples, at 0 to 32 and 32 to 64.
        auto split = [&](QuadNode* n) {
            const int hw = n->width / 2, hh = n->height / 2;
            n->children[0] = node(n, n->x, n->z, hw + 1, hh + 1);
            n->children[1] = node(n, n->x, n->z + hh, hw + 1, hh + 1);
            n->children[2] = node(n, n->x + hw, n->z + hh, hw + 1, hh + 1);
            n->children[3] = node(n, n->x + hw, n->z, hw + 1, hh + 1);
        };
        QuadNode* root = node(nullptr, 0, 0, 65, 65);
        split(root);
        if (c.split1)
            split(root->children[1]);
        if (c.split3)
            split(root->children[3]);
        // Runs the triangle step alone, on this tree in place of the loader's own.
        loader.BuildRenderData(root);
        // Child 0 is a leaf 33 wide, too wide to be joined into a larger chunk, so it carries its
        // own record.
        const auto* rd = root->children[0]->renderData;
        ASSERT_NE(rd, nullptr);
        std::vector<Tri> got;
        for (uint32_t t = 0; t < rd->triangleCount; ++t) {
            const uint32_t i = rd->firstIndex + 3 * t;
            got.push_back(
                {At(loader, loader.GetIndices()[i]), At(loader, loader.GetIndices()[i + 1]), At(loader, loader.GetIndices()[i + 2])});
        }
        // The first half is the same in all four cases, since no finer neighbour touches it. The
        // order of triangles and of corners counts in the comparison.
        std::vector<Tri> want{{{{32, 0}, {0, 0}, {0, 32}}}};
        want.insert(want.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(got, want);
        // The record pool owns render data; these nodes are the test's.
        std::vector<const QuadNode*> all;
        for (auto& n : nodes)
            n->renderData = nullptr;
    }
}

TEST_F(LoaderTest, SaddleGroundCutsAlongTheOtherDiagonal)
{
    // h(32, 0) + h(0, 32) < h(0, 0) + h(32, 32) on the first quarter.
    Make(2, [](int x, int z, TerrainSample& s) { s.position.y = 0.01f * float(x * z) / 32.0f; });
    visualizer.SetSettings(32.0f, 32.0f);
    TerrainLoaderClient loader(&visualizer);
    // As above, this loads the field; at the four corners of the first quarter the heights are 0,
    // 0, 0 and 0.32.
    BuildAt(loader, 32.0f, 32.0f);
    QuadNode root, kids[4];
    root.width = root.height = 65;
    // The same child order as in the hand-made trees above: low corner, high z, both high, high x.
    const int at[4][2] = {{0, 0}, {0, 32}, {32, 32}, {32, 0}};
    for (int i = 0; i < 4; ++i) {
        kids[i].parent = &root;
        kids[i].x = uint16_t(at[i][0]);
        kids[i].z = uint16_t(at[i][1]);
        kids[i].width = kids[i].height = 33;
        kids[i].level = 1;
        root.children[i] = &kids[i];
    }
    loader.BuildRenderData(&root);
    const auto* rd = kids[0].renderData;
    ASSERT_NE(rd, nullptr);
    ASSERT_EQ(rd->triangleCount, 2u);
    const auto& idx = loader.GetIndices();
    std::vector<Pt> got;
    for (uint32_t i = 0; i < 6; ++i)
        got.push_back(At(loader, idx[rd->firstIndex + i]));
    // The shared edge is now (0, 0)-(32, 32). The sums compared are 0 for (32, 0) with (0, 32) and
    // 0.32 for the other pair; equal sums, as on flat ground, cut along (32, 0)-(0, 32) instead.
    EXPECT_EQ(got, (std::vector<Pt>{{32, 32}, {32, 0}, {0, 0}, {0, 0}, {0, 32}, {32, 32}}));
    for (auto& k : kids)
        k.renderData = nullptr;
}

TEST_F(LoaderTest, PlanarGroundSplitsOnlyWhereWiderThanSixtyFourAndOutlinesAreLinePairs)
{
    Make(2, [](int x, int z, TerrainSample& s) { s.position.y = 0.1f * float(x) + 0.05f * float(z); });
    visualizer.SetSettings(32.0f, 32.0f);
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 32.0f, 32.0f);
    const QuadNode* root = loader.GetPendingRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->width, 65);
    std::vector<const QuadNode*> leaves;
    Leaves(root, leaves);
    // The root is 65 samples wide and is split for its width alone. Its children are 33 wide and
    // lie in a plane, so they stay whole.
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(root->children[0]->width, 33);
    EXPECT_EQ(root->children[3]->x, 32);
    EXPECT_EQ(root->children[3]->width, 33);
    // Four leaves of two triangles each.
    EXPECT_EQ(loader.GetIndices().size(), 4u * 2 * 3);
    EXPECT_EQ(loader.GetResultKind(), TerrainLoaderClient::kResultTriangles);
    // Smooth normals of a plane are the plane's normal.
    const matVector3 want = matVector3(-0.1f, 1.0f, -0.05f) * (1.0f / std::sqrt(0.01f + 1.0f + 0.0025f));
    for (const auto& v : loader.GetVertices())
        EXPECT_TRUE(v.normal.IsNearlyEqual(want, 1e-3f, 1e-3f));

    // The same loader now lists the leaves' outlines in place of triangles, over the same tree.
    loader.SetFlag(TerrainLoaderClient::kFlagOutlines, true);
    BuildAt(loader, 32.0f, 32.0f);
    EXPECT_EQ(loader.GetResultKind(), TerrainLoaderClient::kResultOutlines);
    // Each leaf gives four edges of two indices.
    EXPECT_EQ(loader.GetIndices().size(), 4u * 8);
    // The four leaves share their corners, so only the 3 x 3 points at 0, 32 and 64 are listed.
    EXPECT_EQ(loader.GetVertices().size(), 9u);
    std::vector<const QuadNode*> chunks;
    Chunks(loader.GetPendingRoot(), chunks);
    // Outlines are not drawn by chunk, so no node has render data.
    EXPECT_TRUE(chunks.empty());
    // Edges of each leaf in order, as pairs.
    const auto& idx = loader.GetIndices();
    EXPECT_EQ(At(loader, idx[0]), (Pt{0, 0}));
    EXPECT_EQ(At(loader, idx[1]), (Pt{32, 0}));
    EXPECT_EQ(At(loader, idx[2]), (Pt{32, 0}));
    EXPECT_EQ(At(loader, idx[3]), (Pt{32, 32}));
}

// The tessellator's numbering of the root's local sample points: a point
// gets the next vertex the first time it is asked for and the same one ever
// after; Find never adds; after Clear the numbering goes on from the
// vertices already listed.
TEST_F(LoaderTest, TessellatorNumbersEachPointOnceInTheOrderFirstAsked)
{
    using P = std::array<uint16_t, 2>;
    // want gives, for each entry of asks, the number it must get. Repeats are part of the data, so
    // one pass tests both adding and finding.
    struct Row {
        const char* what;
        std::vector<P> asks;
        std::vector<uint16_t> want;
    };
    const Row rows[] = {
        {"repeats keep their number", {{0, 0}, {5, 0}, {0, 0}, {5, 0}, {5, 5}}, {0, 1, 0, 1, 2}},
        {"x and z are not interchangeable", {{3, 7}, {7, 3}, {3, 7}, {7, 3}}, {0, 1, 0, 1}},
        {"the ends of the 16-bit grid",
         {{65535, 65535}, {0, 65535}, {65535, 0}, {0, 0}, {65535, 65535}},
         {0, 1, 2, 3, 0}},
        {"neighbours one apart each way", {{10, 10}, {11, 10}, {10, 11}, {9, 10}, {10, 9}, {11, 10}}, {0, 1, 2, 3, 4, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Morvane::TerrainVertex> vertices;
        std::vector<uint16_t> indices;
        // The helper fills the vertex list passed in, which is why the list's size can be checked
        // beside the helper's own count.
        TerrainLoaderClient::TessellatorHelper helper(vertices, indices);
        for (size_t i = 0; i < row.asks.size(); ++i)
            EXPECT_EQ(helper.GetOrAddVertex(row.asks[i][0], row.asks[i][1]), row.want[i]) << i;
        // Numbers are given out without gaps from 0, so the highest wanted one plus 1 is the count
        // of different points.
        const size_t distinct = size_t(*std::max_element(row.want.begin(), row.want.end())) + 1;
        EXPECT_EQ(helper.GetCount(), distinct);
        EXPECT_EQ(vertices.size(), distinct);
        for (size_t i = 0; i < row.asks.size(); ++i)
            EXPECT_EQ(helper.Find(row.asks[i][0], row.asks[i][1]), int32_t(row.want[i])) << i;
        // No row asks for (1, 2). The count checked next shows that looking for it has not added
        // it.
        EXPECT_EQ(helper.Find(1, 2), -1);
        EXPECT_EQ(helper.GetCount(), distinct);
        // Forgets the points but leaves the vertex list alone. In the first row, with three
        // different points, (0, 0) would then come back as vertex 3, not 0.
        helper.Clear();
        EXPECT_EQ(helper.GetCount(), 0u);
        EXPECT_EQ(helper.Find(row.asks[0][0], row.asks[0][1]), -1);
        EXPECT_EQ(helper.GetOrAddVertex(row.asks[0][0], row.asks[0][1]), distinct);
    }

    // A 250 x 250 grid asked in one shuffled order, then in another: each
    // point keeps the number of its place in the first.
    std::vector<P> grid;
    // 62,500 points, just under the 65,536 that 16-bit numbers can tell apart.
    for (uint16_t z = 0; z < 250; ++z)
        for (uint16_t x = 0; x < 250; ++x)
            grid.push_back({x, z});
    std::mt19937 rng(17);
    // Shuffled so that numbers cannot follow from the position in the grid by chance.
    std::shuffle(grid.begin(), grid.end(), rng);
    std::map<P, uint16_t> first;
    for (size_t i = 0; i < grid.size(); ++i)
        first[grid[i]] = uint16_t(i);
    std::vector<Morvane::TerrainVertex> vertices;
    std::vector<uint16_t> indices;
    TerrainLoaderClient::TessellatorHelper helper(vertices, indices);
    for (size_t i = 0; i < grid.size(); ++i)
        ASSERT_EQ(helper.GetOrAddVertex(grid[i][0], grid[i][1]), uint16_t(i));
    std::shuffle(grid.begin(), grid.end(), rng);
    for (const P& p : grid) {
        ASSERT_EQ(helper.GetOrAddVertex(p[0], p[1]), first[p]);
        ASSERT_EQ(helper.Find(p[0], p[1]), int32_t(first[p]));
        // The second coordinate is at least 250, outside the grid, so this point was not asked
        // for, however close its key may be to a stored one.
        ASSERT_EQ(helper.Find(p[1], uint16_t(p[0] + 250)), -1);
    }
    EXPECT_EQ(helper.GetCount(), grid.size());
    EXPECT_EQ(vertices.size(), grid.size());
}

// A vertex takes its sample's position (and, when asked, its normal) from
// the height field at the point plus the origin, and zero off the field.
TEST_F(LoaderTest, TessellatorVerticesComeFromTheFieldAndAreZeroOffIt)
{
    // One piece of 64 samples at spacing 1, heights 0.25 x + 0.125 z.
    Make(1, [](int x, int z, TerrainSample& s) { s.position.y = 0.25f * float(x) + 0.125f * float(z); });
    TerrainLoaderClient loader(&visualizer);
    // none stays unloaded and is passed where LoadHeightField takes a second field.
    TerrainLoaderClient::LoadedHeightField field, none;
    // Samples 40 to 70 each way: those past 63 are the edge's, pointing up.
    loader.LoadHeightField(field, TerrainPoint(40, 40), TerrainPoint(70, 70), none);
    ASSERT_TRUE(field.IsInitialized());
    struct Row {
        const char* what;
        uint16_t x, z;  // from the origin (38, 38)
        bool onField;
        matVector3 position, up;
    };
    // Adding the origin 38 gives the sample: (2, 2) is sample (40, 40), with height 10 + 5 = 15.
    // (28, 12) is (66, 50), past the last column 63, so it holds the values of (63, 50), height
    // 22. (1, 5) is column 39, before the field starts at 40.
    const matVector3 zero(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    const Row rows[] = {
        {"the field's first sample", 2, 2, true, {40.0f, 15.0f, 40.0f}, zero},
        {"inside the grid", 25, 10, true, {63.0f, 21.75f, 48.0f}, zero},
        {"past the grid's edge", 28, 12, true, {63.0f, 22.0f, 50.0f}, up},
        {"the field's last sample", 32, 32, true, {63.0f, 23.625f, 63.0f}, up},
        {"one before the field", 1, 5, false, zero, zero},
        {"one past the field", 33, 2, false, zero, zero},
        {"far off", 60000, 60000, false, zero, zero},
    };
    for (bool normals : {false, true}) {
        SCOPED_TRACE(normals ? "with normals" : "without normals");
        std::vector<Morvane::TerrainVertex> vertices;
        std::vector<uint16_t> indices;
        TerrainLoaderClient::TessellatorHelper helper(vertices, indices);
        // The points all differ, so row i becomes vertex i and the loop below can use one index
        // for both.
        for (const Row& row : rows)
            helper.GetOrAddVertex(row.x, row.z);
        // Stale values are overwritten.
        for (auto& v : vertices)
            v = Morvane::TerrainVertex{matVector3(7.0f, 7.0f, 7.0f), matVector3(7.0f, 7.0f, 7.0f)};
        // The helper knows only local points; the origin passed here turns them into samples of
        // the field.
        helper.BuildVerts(field, 38, 38, normals);
        for (size_t i = 0; i < std::size(rows); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.what);
            const auto& v = vertices[i];
            EXPECT_NEAR(v.position.x, row.position.x, 1e-3f);
            EXPECT_NEAR(v.position.y, row.position.y, 1e-2f);
            EXPECT_NEAR(v.position.z, row.position.z, 1e-3f);
            // Inside the grid the field's normals are still zero at this stage, so up can come
            // only from the samples past the edge. Without normals asked for, zero must replace
            // the stale value.
            EXPECT_EQ(v.normal, normals && row.onField ? row.up : zero);
        }
    }
}

TEST_F(LoaderTest, ChunksListEveryPaintedMask)
{
    // 30 distinct layers painted one per sample across the first columns.
    std::vector<Morvane::Terrain::TextureLayer> layers;
    for (int i = 0; i < 30; ++i)
        layers.push_back(Layer("tex" + std::to_string(i)));
    Make(1, [](int x, int z, TerrainSample& s) {
        if (x < 6 && z < 5) {
            // Channels 1 to 30, one a sample, row by row over a block of 6 x 5.
            s.textureLayers[0].SetChannelID(uint8_t(1 + (z * 6 + x) % 30));
            s.textureLayers[0].SetOpacityByte(255);
        }
    }, layers);
    visualizer.SetSettings(32.0f, 32.0f);
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 32.0f, 32.0f);
    // One mask for each layer, since no two share a texture, and the base mask 0.
    ASSERT_EQ(loader.GetAlphaMasks().size(), 31u);
    std::vector<const QuadNode*> chunks;
    Chunks(loader.GetPendingRoot(), chunks);
    const QuadNode* first = nullptr;
    // The painted block starts at the window's low corner, so the chunk that starts there is the
    // one holding it.
    for (const QuadNode* c : chunks)
        if (c->x == 0 && c->z == 0)
            first = c;
    ASSERT_NE(first, nullptr);
    // More masks than one sample has slots, so the list must be gathered from the whole chunk. It
    // runs upward from 1 and leaves out the base mask.
    ASSERT_EQ(first->renderData->maskCount, 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(first->renderData->maskIndices[i], i + 1);
}

TEST_F(LoaderTest, CameraMovesAndQualityChangesThatCount)
{
    Make(2, {});
    TerrainLoaderClient loader(&visualizer);
    // Sets the camera under the state mutex, as the background thread's users must, and passes
    // false where BuildAt passes true, so small moves can be ignored.
    auto move = [&](float x, float z) {
        std::lock_guard<std::mutex> guard(loader.GetStateMutex());
        loader.SetCameraPosition(matVector3(x, 3.0f, z), false);
    };
    move(40.0f, 40.0f);
    EXPECT_TRUE(loader.IsAborted());
    EXPECT_TRUE(loader.IsCameraChanged());
    // Takes up the waiting camera, which becomes the point that later moves are measured from.
    loader.Build();
    EXPECT_EQ(loader.GetBuildPosition(), matVector3(40.0f, 3.0f, 40.0f));
    // Measured from the built position (40, 40): (70, 40) is 30 away, and (58, 64) is too, by 18
    // and 24. Exactly 30 does not count; 30.01 does. Measured from the move before, the last one
    // would be under 27 and would not count.
    const struct {
        float x, z;
        bool counts;
    } moves[] = {{70.0f, 40.0f, false}, {58.0f, 64.0f, false}, {70.01f, 40.0f, true}};
    for (const auto& m : moves) {
        move(m.x, m.z);
        EXPECT_EQ(loader.IsAborted(), m.counts) << m.x << "," << m.z;
    }
    loader.Build();
    ASSERT_FALSE(loader.IsAborted());
    // The camera then stays where it is, so the abort can come only from the changed view
    // distance, and further down from the changed terrain quality.
    quality.SetViewDistance(0.5f);
    move(70.01f, 40.0f);
    EXPECT_TRUE(loader.IsAborted());
    loader.Build();
    quality.SetTerrainQuality(0.25f);
    move(70.01f, 40.0f);
    EXPECT_TRUE(loader.IsAborted());
}

TEST_F(LoaderTest, WindowSizeFollowsViewDistanceAndRangeFactor)
{
    Make(12, {});
    // The width is twice the reach plus 1. A far of 350 reaches 350 at full range and 225 at half,
    // a far of 90 keeps its 90 at half range, and 1000 is held at 350.
    const struct {
        float far, range;
        int width;
    } cases[] = {{350.0f, 1.0f, 701}, {350.0f, 0.5f, 451}, {90.0f, 0.5f, 181}, {1000.0f, 1.0f, 701}};
    for (const auto& c : cases) {
        visualizer.SetSettings(c.far, c.far);
        quality.SetViewDistance(c.range);
        TerrainLoaderClient loader(&visualizer);
        // The camera is in the middle of 768 samples, so even a reach of 350 stays on the ground
        // and the edge does not alter the width.
        BuildAt(loader, 384.0f, 384.0f);
        ASSERT_EQ(loader.GetState(), TerrainLoaderClient::kStateReady);
        EXPECT_EQ(loader.GetHeightField().GetWidth(), c.width) << c.far << " " << c.range;
        EXPECT_EQ(loader.GetHeightField().GetHeight(), c.width) << c.far << " " << c.range;
    }
    // A negative window holds nothing: ready, without a tree.
    visualizer.SetSettings(-100.0f, -100.0f);
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 384.0f, 384.0f);
    EXPECT_EQ(loader.GetState(), TerrainLoaderClient::kStateReady);
    EXPECT_EQ(loader.GetPendingRoot(), nullptr);
    EXPECT_TRUE(loader.GetVertices().empty());
}

TEST_F(LoaderTest, MasksFromChannelsLayersAndOpacities)
{
    // Channels 1 to 4; the layers of 2 and 3 share a texture and a scale.
    Make(2, [](int x, int z, TerrainSample& s) {
        // Column x gets opacity x, from 0 to 4, to find where faint paint starts to show.
        if (z == 10 && x < 5) {
            // Opacities 1/255 to 4/255 of channel 1.
            s.textureLayers[0].SetChannelID(1);
            s.textureLayers[0].SetOpacityByte(uint8_t(x));
        }
        if (z == 11 && x == 0) {
            // Layer 4 at 128 over layer 1 at 255: 1 shows 1 - 128/255.
            s.textureLayers[0].SetChannelID(1);
            s.textureLayers[0].SetOpacityByte(255);
            s.textureLayers[1].SetChannelID(4);
            s.textureLayers[1].SetOpacityByte(128);
        }
        // Clears the first flag of one sample, which must empty the base mask there.
        if (z == 12 && x == 0)
            s.flags[0] = false;
    }, {Layer("a"), Layer("b"), Layer("B"), Layer("c")});
    visualizer.SetSettings(32.0f, 32.0f);
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 32.0f, 32.0f);
    // The base mask, a, the one shared by b and B, and c. Textures are compared without regard to
    // letter case.
    ASSERT_EQ(loader.GetAlphaMasks().size(), 4u);
    const int want[5] = {0, 1, 2, 2, 3};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(loader.GetMaskOfChannel(c), want[c]) << c;
    // There are only four layers, so channel 5 has no mask.
    EXPECT_EQ(loader.GetMaskOfChannel(5), -1);
    // A shared mask answers with the lowest of its channels, here 2 and not 3.
    EXPECT_EQ(loader.GetFirstChannelOfMask(2), 2);
    EXPECT_EQ(loader.GetFirstChannelOfMask(3), 4);
    const int w = loader.GetMaskWidth();
    const auto& masks = loader.GetAlphaMasks();
    const TerrainPoint o = loader.GetOriginSample();
    // Masks cover the window only, row by row, so a terrain sample is first moved by the origin;
    // o.y is the origin's z.
    auto byte = [&](int m, int x, int z) { return int(masks[size_t(m)].data[(z - o.y) * w + (x - o.x)]); };
    // Opacities 1 to 3 are dropped and come out as 0; 4 is the first that is kept, unchanged.
    const int opacity[5] = {0, 0, 0, 0, 4};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(byte(1, x, 10), opacity[x]) << x;
    // 255 x (127 / 255) rounds to 127: the later slot covers the earlier one in part, while its
    // own mask keeps the full 128.
    EXPECT_EQ(byte(1, 0, 11), int(255 * (1 - 128 / 255.0) + 0.5));
    EXPECT_EQ(byte(3, 0, 11), 128);
    // The base mask is not thinned by the layers painted over it, even where layer 1 is at full
    // opacity.
    EXPECT_EQ(byte(0, 0, 11), 255);
    EXPECT_EQ(byte(0, 0, 12), 0);
    // Two channels of one mask add up and saturate.
    loader.AccumulateMask(2, 3, 3, 200);
    // Channels 2 and 3 both write to mask 2: 200 + 200 would be 400, or 144 if the byte wrapped
    // round, and is held at 255. The point (3, 3) is counted from the window's corner.
    loader.AccumulateMask(3, 3, 3, 200);
    EXPECT_EQ(int(masks[2].data[3 * w + 3]), 255);
    // The alpha transform maps the window's corners to (0, 0) and (1, 1).
    const auto& f = loader.GetHeightField();
    // The height of 7 is there to show that it has no effect: the result's y comes from the
    // point's z.
    const matVector3 lo(float(f.GetOrigin().x), 7.0f, float(f.GetOrigin().y));
    const matVector3 hi(float(f.GetMax().x), 7.0f, float(f.GetMax().y));
    const matVector3 a = matVector3::TransformCoord(lo, loader.GetAlphaTransform());
    const matVector3 b = matVector3::TransformCoord(hi, loader.GetAlphaTransform());
    EXPECT_NEAR(a.x, 0.0f, 1e-6f);
    EXPECT_NEAR(a.y, 0.0f, 1e-6f);
    EXPECT_NEAR(b.x, 1.0f, 1e-6f);
    EXPECT_NEAR(b.y, 1.0f, 1e-6f);
}

TEST_F(LoaderTest, WithoutTextureLayersOnlyTheBaseMaskIsMade)
{
    // Paints channels 1 to 3 at full opacity although the manager has no layers for them. The
    // build must pass over them and still make a tree.
    Make(1, [](int x, int, TerrainSample& s) {
        s.textureLayers[0].SetChannelID(uint8_t(1 + x % 3));
        s.textureLayers[0].SetOpacityByte(255);
    });
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 32.0f, 32.0f);
    EXPECT_EQ(loader.GetAlphaMasks().size(), 1u);
    ASSERT_NE(loader.GetPendingRoot(), nullptr);
}

TEST_F(LoaderTest, SamplesBeyondTheTerrainComeClampedWithAnUpwardNormal)
{
    Make(4, [](int x, int z, TerrainSample& s) { s.position.y = 0.01f * float(x + z); });
    visualizer.SetSettings(90.0f, 90.0f);
    TerrainLoaderClient loader(&visualizer);
    BuildAt(loader, 128.0f, 128.0f);
    // 2 x 90 + 1 samples, the size that the next build must keep.
    ASSERT_EQ(loader.GetMaskWidth(), 181);
    // At the edge the window keeps the masks' size and reaches past it.
    BuildAt(loader, 250.0f, 128.0f);
    const auto& f = loader.GetHeightField();
    // The window runs from 250 - 90 = 160 to 340, while the ground ends at 255. It is not cut
    // here, unlike in a loader's first build at an edge.
    ASSERT_EQ(f.GetWidth(), 181);
    ASSERT_EQ(f.GetOrigin().x, 160);
    // Sample 300 lies beyond the ground and repeats column 255 of the same row, position included.
    // Its cleared first flag marks it as outside.
    const auto& out = f.At(300, 128);
    EXPECT_EQ(out.sample.position, f.At(255, 128).sample.position);
    EXPECT_EQ(out.normal, matVector3(0.0f, 1.0f, 0.0f));
    EXPECT_FALSE(out.sample.flags[0]);
    const int w = loader.GetMaskWidth();
    const int row = 128 - f.GetOrigin().y;
    // Outside the ground the base mask is empty, so the repeated samples do not show, while sample
    // 250 has the full 255.
    EXPECT_EQ(loader.GetAlphaMasks()[0].data[row * w + (300 - 160)], 0);
    EXPECT_EQ(loader.GetAlphaMasks()[0].data[row * w + (250 - 160)], 255);
    const auto& in = f.At(250, 128);
    // Inside, the loaded normal is zero; only the samples past the edge are given one by the load
    // itself.
    EXPECT_EQ(in.normal, matVector3(0.0f, 0.0f, 0.0f));
}

TEST_F(LoaderTest, AWindowAcrossPiecesAndEdgesHoldsEachSampleOrItsNearestEdge)
{
    // 2 x 2 pieces of 16: samples 0 to 31 each way at height 0.01 (x + 3 z).
    Make(2, [](int x, int z, TerrainSample& s) { s.position.y = 0.01f * float(x + 3 * z); }, {}, 16);
    TerrainLoaderClient loader(&visualizer);
    struct Row {
        const char* what;
        TerrainPoint min, max;
    };
    // Bounds are inclusive and may be negative. In the last row every sample is the far corner's:
    // x and z are 31 and the height is 0.01 x (31 + 93) = 1.24.
    const Row rows[] = {
        {"over all four pieces and past every edge", {-3, -2}, {35, 33}},
        {"inside one piece", {2, 3}, {9, 12}},
        {"across one piece boundary", {14, 5}, {18, 6}},
        {"wholly beyond the far corner", {40, 40}, {45, 44}},
    };
    // The ground's samples run from 0 to 31, so this gives the nearest one; a coordinate it
    // changes lies outside.
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // New for each row, so nothing loaded for one window can stand in for another.
        TerrainLoaderClient::LoadedHeightField field, none;
        loader.LoadHeightField(field, row.min, row.max, none);
        ASSERT_TRUE(field.IsInitialized());
        for (int z = row.min.y; z <= row.max.y; ++z) {
            for (int x = row.min.x; x <= row.max.x; ++x) {
                // At takes terrain coordinates and does the move to the field's own corner itself.
                const auto& v = field.At(x, z);
                const int cx = clamp(x), cz = clamp(z);
                const bool inside = cx == x && cz == z;
                ASSERT_NEAR(v.sample.position.y, 0.01f * float(cx + 3 * cz), 1e-4f) << x << ", " << z;
                ASSERT_EQ(v.sample.position.x, float(cx)) << x << ", " << z;
                ASSERT_EQ(v.sample.position.z, float(cz)) << x << ", " << z;
                ASSERT_EQ(v.sample.flags[0], inside) << x << ", " << z;
                ASSERT_EQ(v.normal, inside ? matVector3(0.0f, 0.0f, 0.0f) : matVector3(0.0f, 1.0f, 0.0f))
                    << x << ", " << z;
            }
        }
    }
}

// The visualiser's own thread: a camera that arrives while a build runs ends
// it, and the next build is for the new camera; a forced update with a
// result waiting returns.
TEST_F(LoaderTest, ANewCameraEndsTheRunningBuild)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.0f, 40.0f);
    // Rough ground over 256 x 256 samples gives the build enough work for the second camera to
    // arrive while it runs.
    Make(4, [&](int, int, TerrainSample& s) { s.position.y = noise(rng); });
    TerrainLoaderClient* loader = visualizer.GetLoader();
    ASSERT_NE(loader, nullptr);
    // Set before the first camera, since this test has no frames of its own to drive the loader.
    loader->SetFlag(TerrainLoaderClient::kFlagKeepAwake, true);
    // Polls with a limit of 60 seconds, so a loader that stops fails the test instead of hanging
    // it. The condition is tested once more at the end, in case it came true just at the limit.
    auto waitFor = [&](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return done();
    };
    // The two lie about 128 apart, well over the distance of 30 at which a move counts, so b must
    // end the build for a without being forced.
    const matVector3 a(100.0f, 0.0f, 100.0f), b(200.0f, 0.0f, 180.0f);
    {
        std::lock_guard<std::mutex> guard(loader->GetStateMutex());
        loader->SetCameraPosition(a, false);
    }
    // The build has taken camera a.
    ASSERT_TRUE(waitFor([&] {
        return loader->GetState() == TerrainLoaderClient::kStateBuilding && loader->GetBuildPosition() == a;
    }));
    {
        // Held only for the call, as the loader's thread needs the same mutex to take up the
        // camera.
        std::lock_guard<std::mutex> guard(loader->GetStateMutex());
        loader->SetCameraPosition(b, false);
    }
    // Settings change on the main thread while the loader builds.
    visualizer.SetDistances(340.0f, 300.0f);
    // Ready alone would not do, as it could belong to a; the build position shows which camera the
    // result is for.
    ASSERT_TRUE(waitFor([&] {
        return loader->GetState() == TerrainLoaderClient::kStateReady && loader->GetBuildPosition() == b;
    }));
    // Both must be clear once the build for b is done, or the loader would start again for a
    // camera it has already handled.
    EXPECT_FALSE(loader->IsCameraChanged());
    EXPECT_FALSE(loader->IsAborted());
    EXPECT_EQ(loader->GetCameraSample(), TerrainPoint(200, 180));
    // A result waits; a jump must not wait for the loader to read it.
    visualizer.ForceCameraPositionUpdate(matVector3(30.0f, 0.0f, 30.0f));
    // Reaching this line shows that the call came back. The new camera is noted but not yet taken
    // up, since the finished result is still waiting.
    EXPECT_TRUE(loader->IsCameraChanged());
}

}  // namespace
