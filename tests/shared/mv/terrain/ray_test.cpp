#include "terrain_fixture.h"

#include <cmath>
#include <random>

namespace {

using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using namespace terraintest;

// 16 x 16 samples at spacing 1 over heights 0 to 40.95 (0.01 a level).
class TerrainRayTest : public TerrainDirTest {
protected:
    void SetUp() override
    {
        TerrainDirTest::SetUp();
        HeaderFields h;
        h.max[0] = h.max[2] = 15;
        h.max[1] = 40.95f;
        h.pieceW = h.pieceH = 8;
        h.piecesX = h.piecesZ = 2;
        WriteHeader(h);
        m = std::make_unique<DirManager>(true);
        ASSERT_EQ(m->Initialize(Params()), 0);
    }
    template <class F>
    void Shape(F height)
    {
        for (int z = 0; z < 16; ++z) {
            for (int x = 0; x < 16; ++x) {
                TerrainSample s;
                ASSERT_TRUE(m->GetSample(TerrainPoint(x, z), s));
                s.position.y = height(float(x), float(z));
                TerrainPieceWrite(TerrainPoint(x, z), s);
            }
        }
    }
    void TerrainPieceWrite(TerrainPoint pt, const TerrainSample& s)
    {
        Morvane::TerrainPiece* piece = m->AcquirePieceWrite(m->GetPieceId(pt));
        ASSERT_NE(piece, nullptr);
        piece->SetSample(m->GetLocalPoint(pt), s);
        m->ReleasePiece(piece);
    }
    std::unique_ptr<DirManager> m;
};

TEST_F(TerrainRayTest, SegmentsOverAFlatPlane)
{
    Shape([](float, float) { return 10.0f; });
    // A hole at (11, 5).
    TerrainSample hole;
    ASSERT_TRUE(m->GetSample(TerrainPoint(11, 5), hole));
    hole.flags[0] = false;
    TerrainPieceWrite(TerrainPoint(11, 5), hole);

    const struct Case {
        const char* what;
        matVector3 start, end;
        int edges;
        bool keepHoles;
        bool hit;
        matVector3 want;  // the hit, or nothing to check when the case misses
    } cases[] = {
        {"down, refined", {3.3f, 20, 4.2f}, {8.1f, 0, 6.7f}, 0, false, true, {5.7f, 10, 5.45f}},
        {"up from below", {3.3f, 2, 4.2f}, {8.1f, 18, 6.7f}, 0, false, true, {5.7f, 10, 5.45f}},
        {"entirely above", {3, 20, 4}, {9, 15, 7}, 0, false, false, {}},
        {"vertical, too short", {5.5f, 20, 5.5f}, {5.5f, 15, 5.5f}, 0, false, false, {}},
        {"vertical, long enough", {5.5f, 20, 5.5f}, {5.5f, 0, 5.5f}, 0, false, true, {5.5f, 10, 5.5f}},
        {"entering the box", {-5, 20, 4.2f}, {8, 0, 6}, 0, false, true, {1.5f, 10, 5.1f}},
        // Half a spacing outside the minimum side, crossing in the first cell.
        {"entering just outside", {-0.5f, 10.5f, 3.5f}, {1.5f, 9.5f, 3.5f}, 0, false, true, {0.5f, 10, 3.5f}},
        {"a hole, dropped", {11, 20, 5}, {11.2f, 0, 5}, 0, false, false, {}},
        {"a hole, kept", {11, 20, 5}, {11.2f, 0, 5}, 0, true, true, {11.1f, 10, 5}},
        // Every 4th edge: x = 4 is above, x = 8 below; the hit is that edge.
        {"four edges a step", {0.5f, 20, 2.5f}, {12.5f, 0, 2.5f}, 4, false, true, {8, 7.5f, 2.5f}},
        {"leaving the vertical range", {1.5f, 30, 2.5f}, {14.5f, 45, 2.5f}, 0, false, false, {}},
        {"zero length", {4, 20, 4}, {4, 20, 4}, 0, false, false, {}},
    };
    for (const Case& c : cases) {
        matVector3 end = c.end;
        EXPECT_EQ(m->IntersectRay(c.start, end, c.edges, c.keepHoles), c.hit) << c.what;
        const matVector3 want = c.hit ? c.want : c.end;
        EXPECT_NEAR(end.x, want.x, 0.005f) << c.what;
        EXPECT_NEAR(end.y, want.y, 0.005f) << c.what;
        EXPECT_NEAR(end.z, want.z, 0.005f) << c.what;
    }
}

TEST_F(TerrainRayTest, RandomSegmentsOnPlanesAndRamps)
{
    struct Ground {
        const char* what;
        float (*height)(float, float);
        float slope;  // dy/dx; flat in z
        float base;
    } grounds[] = {{"plane", [](float, float) { return 7.0f; }, 0.0f, 7.0f},
                   {"ramp", [](float x, float) { return 0.5f * x + 5.0f; }, 0.5f, 5.0f}};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> xz(1.0f, 14.0f), high(25.0f, 40.0f), low(0.0f, 4.0f);
    for (const Ground& g : grounds) {
        Shape(g.height);
        for (int n = 0; n < 200; ++n) {
            const matVector3 start(xz(random), high(random), xz(random));
            const matVector3 end(xz(random), low(random), xz(random));
            const matVector3 d = end - start;
            // start.y + s d.y = slope (start.x + s d.x) + base
            const float s = (g.slope * start.x + g.base - start.y) / (d.y - g.slope * d.x);
            const matVector3 expect = start + d * s;
            matVector3 hit = end;
            ASSERT_TRUE(m->IntersectRay(start, hit, 0, false)) << g.what << " " << n;
            EXPECT_LT((hit - expect).Magnitude(), 0.005f) << g.what << " " << n;
            // Cut short of the ground: no hit, the end as given.
            const matVector3 shortEnd = start + d * (s * 0.9f);
            matVector3 miss = shortEnd;
            EXPECT_FALSE(m->IntersectRay(start, miss, 0, false)) << g.what << " " << n;
            EXPECT_EQ(miss.x, shortEnd.x);
        }
    }
}

}  // namespace
