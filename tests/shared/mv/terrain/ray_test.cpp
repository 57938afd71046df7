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

// Answers by hand: each segment's height reaches the ground's at the
// fraction of its length given, so the hit is start + fraction (end - start).
struct Segment {
    const char* what;
    matVector3 start, end;
    matVector3 want;
};

void ExpectHits(Morvane::TerrainManagerBase& m, const std::vector<Segment>& rows)
{
    for (const Segment& row : rows) {
        matVector3 end = row.end;
        EXPECT_TRUE(m.IntersectRay(row.start, end, 0, false)) << row.what;
        EXPECT_NEAR(end.x, row.want.x, 0.005f) << row.what;
        EXPECT_NEAR(end.y, row.want.y, 0.005f) << row.what;
        EXPECT_NEAR(end.z, row.want.z, 0.005f) << row.what;
    }
}

TEST_F(TerrainRayTest, FlatGroundFromEverySideAndAtAGrazingAngle)
{
    Shape([](float, float) { return 10.0f; });
    ExpectHits(*m, {
        // Halfway down from 20 to 0 in every row but the grazing ones.
        {"over the far x face", {17, 20, 3}, {3, 0, 3}, {10, 10, 3}},
        {"over the far z face", {4, 20, 18}, {4, 0, 6}, {4, 10, 12}},
        {"over the far corner", {18, 20, 18}, {2, 0, 2}, {10, 10, 10}},
        {"half a unit off the far x face", {15.5f, 20, 3}, {3, 0, 3}, {9.25f, 10, 3}},
        {"over the near z face", {4, 20, -2}, {4, 0, 10}, {4, 10, 4}},
        {"over the near x face", {-3, 20, 7}, {9, 0, 7}, {3, 10, 7}},
        // From 50 to 0: the ground at 10 is 0.8 of the way.
        {"over the top", {5, 50, 5}, {7, 0, 5}, {6.6f, 10, 5}},
        // 10.05 to 9.95: the ground is met halfway.
        {"grazing, inside", {2, 10.05f, 5.5f}, {14, 9.95f, 5.5f}, {8, 10, 5.5f}},
        {"grazing, back the other way", {14, 10.05f, 9.5f}, {2, 9.95f, 9.5f}, {8, 10, 9.5f}},
        {"grazing, over the far x face", {18, 10.3f, 4.5f}, {6, 9.7f, 4.5f}, {12, 10, 4.5f}},
        {"grazing, over the far z face", {6.5f, 10.3f, 19}, {6.5f, 9.7f, 7}, {6.5f, 10, 13}},
        {"grazing, on a diagonal", {1, 10.02f, 2}, {13, 9.98f, 14}, {7, 10, 8}},
    });
}

TEST_F(TerrainRayTest, LevelSegmentsIntoACliffAndUpARamp)
{
    // Columns up to 7 at 5, from 8 on at 15: the ground between them is 10
    // at x = 7.5.
    Shape([](float x, float) { return x <= 7.0f ? 5.0f : 15.0f; });
    ExpectHits(*m, {
        {"level, from the low side", {2, 10, 3.5f}, {13, 10, 3.5f}, {7.5f, 10, 3.5f}},
        {"level, from the high side", {13, 10, 3.5f}, {2, 10, 3.5f}, {7.5f, 10, 3.5f}},
        // 9.8 + 0.04 (x - 2) meets 5 + 10 (x - 7) at x = 74.72 / 9.96.
        {"shallow, from the low side", {2, 9.8f, 12.5f}, {12, 10.2f, 12.5f}, {7.502f, 10.020f, 12.5f}},
    });
    // A plane rising a quarter of a unit per unit in x: 4 + x / 4.
    Shape([](float x, float) { return 4.0f + 0.25f * x; });
    ExpectHits(*m, {
        // Level at 7: 4 + x / 4 = 7 at x = 12.
        {"level, up the ramp", {1, 7, 6}, {15, 7, 6}, {12, 7, 6}},
        {"level, down the ramp", {14.5f, 7, 6}, {0.5f, 7, 6}, {12, 7, 6}},
        // 6.9 + (x - 1) / 120 = 4 + x / 4 at x = 347 / 29 = 11.9655.
        {"shallow, up the ramp", {1, 6.9f, 9}, {13, 7.0f, 9}, {11.9655f, 6.9914f, 9}},
    });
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
