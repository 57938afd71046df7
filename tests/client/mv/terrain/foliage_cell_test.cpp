#include "foliage_fixture.h"

#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "compat/d3dx9/d3dx9math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using Morvane::BasicRandomGenerator;
using Morvane::TribbleCell;
using Morvane::TribbleLayer;
using Morvane::TribbleManager;
using namespace foliagetest;

float ChannelOne(const TerrainSample& s)
{
    return TribbleCell::ChannelOpacity(s, 1);
}

std::vector<matTransform> AllInstances(const TribbleCell& cell)
{
    std::vector<matTransform> all;
    for (const auto& entry : cell.GetLayers())
        all.insert(all.end(), entry.second->GetInstances().begin(), entry.second->GetInstances().end());
    return all;
}

void ExpectModel(const std::vector<ModelInstance>& want, const std::vector<matTransform>& got)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].GetPosition().x, want[i].x, 1e-4f);
        EXPECT_NEAR(got[i].GetPosition().y, want[i].y, 1e-4f);
        EXPECT_NEAR(got[i].GetPosition().z, want[i].z, 1e-4f);
        EXPECT_NEAR(got[i].GetUniformScale(), want[i].scale, 1e-5f);
        const matQuaternion& q = got[i].GetOrientation();
        EXPECT_NEAR(q.x, want[i].qx, 1e-5f);
        EXPECT_NEAR(q.y, want[i].qy, 1e-5f);
        EXPECT_NEAR(q.z, want[i].qz, 1e-5f);
        EXPECT_NEAR(q.w, want[i].qw, 1e-5f);
    }
}

TEST(FoliageRandom, SeedZeroStartsAt342AndStepsTheMinimalStandardWay)
{
    BasicRandomGenerator g(0);
    EXPECT_EQ(g.GetState(), 342);
    // 48271 * 342 = 16508682.
    ModelRandom m(342);
    const int64_t first = m.NextInt();
    EXPECT_EQ(first, 16508682);
    EXPECT_EQ(g.NextInt(), first);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(g.NextInt(), m.NextInt()) << i;
    BasicRandomGenerator f(7);
    EXPECT_FLOAT_EQ(f.Next(), float(48271 * 7) * 4.656613e-10f);
}

// Seed 0 over cell 0 (state 342): count and transforms from the model,
// random rotation and a scale range drawing every number.
TEST_F(FoliageTest, AFixedSeedAndCellGiveTheWorkedInstancesInDrawOrder)
{
    Rule rule = MakeRule("grass.geo", 0.7f, 0);
    rule.SetRotation(1);
    rule.SetScaleMin(0.5f);
    rule.SetScaleMax(1.5f);
    Make(1, {}, {{rule}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    TribbleCell cell(&tm, 0);
    cell.Initialize(manager.get(), patch.get());
    ASSERT_EQ(cell.GetLayers().size(), 1u);
    const auto want = ModelPlace(rule, 0, *patch, ChannelOne);
    // About 0.7 of the 1089 samples, fewer the border's dropped halves.
    EXPECT_GT(want.size(), 600u);
    EXPECT_LT(want.size(), 820u);
    ExpectModel(want, AllInstances(cell));
    // Worked by hand from the states 16508682, 174155785, ...: samples
    // (0, 0), (2, 0), (3, 0) and (4, 0) of the first row draw v < 0 and drop
    // theirs, (1, 0) grows none (g = 0.931); (6, 0) keeps the first, with
    // u = -0.4943 (between columns 5 and 6), v = 0.3088, angle 2.00380, scale 0.86441.
    const auto got = AllInstances(cell);
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(got[0].GetPosition().x, 5.98861f, 1e-4f);
    EXPECT_NEAR(got[0].GetPosition().z, 0.61759f, 1e-4f);
    EXPECT_NEAR(got[0].GetOrientation().y, 0.84250f, 1e-4f);
    EXPECT_NEAR(got[0].GetOrientation().w, 0.53870f, 1e-4f);
    EXPECT_NEAR(got[0].GetUniformScale(), 0.86441f, 1e-4f);
    EXPECT_NEAR(cell.GetCentre().x, 16.0f, 1e-5f);
    EXPECT_NEAR(cell.GetCentre().z, 16.0f, 1e-5f);
    EXPECT_NEAR(cell.GetRadius(), 0.5f * std::sqrt(2.0f * 32.0f * 32.0f), 1e-4f);
    EXPECT_FLOAT_EQ(cell.GetMaxViewDistance(), 25.0f);

    // Built again, and in another cell id, the same and a different list.
    TribbleCell again(&tm, 0);
    again.Initialize(manager.get(), patch.get());
    ExpectModel(want, AllInstances(again));
    TribbleCell other(&tm, 5);
    other.Initialize(manager.get(), patch.get());
    ExpectModel(ModelPlace(rule, 5, *patch, ChannelOne), AllInstances(other));
}

TEST_F(FoliageTest, GatesByFlagCoverAltitudeAndSlopeDrawNothingForRefusedSamples)
{
    // Rows: flag 2 clear in row 3, channel 1 covered by channel 2 in row 4,
    // heights rising 1 per row from row 10 on; the border grows nothing.
    Make(1,
         [](int x, int z, TerrainSample& s) {
             if (x == 0 || x == 32 || z == 0 || z == 32)
                 s.flags[2] = false;
             if (z == 3)
                 s.flags[2] = false;
             if (z == 4)
                 Paint(s, 1, 2, 255);
             s.position.y = z >= 10 ? float(z - 10) : 0.0f;
         },
         {{}, {}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    struct Case {
        const char* what;
        float density, altLow, altHigh, slopeLow;
        int grownRows;  // interior rows with one instance per interior sample (density 1)
    };
    const Case cases[] = {
        // Rows 1-31 but 3 and 4.
        {"defaults", 1.0f, -1e10f, 1e10f, 0.0f, 29},
        // Low 0 ignores altitude, high bound included.
        {"low 0", 1.0f, 0.0f, 0.5f, 0.0f, 29},
        // Heights 3..12 (rows 13..22): t = 0 at 3 grows nothing, 13 and up
        // nothing; 4..12 is t = 0.1 .. 0.9: rows 14..22.
        {"altitude 3-13", 1.0f, 3.0f, 13.0f, 0.0f, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rule rule = MakeRule("a.geo", c.density);
        rule.SetAltitudeBoundaries(c.altLow, c.altHigh);
        rule.SetSlopeBoundaries(c.slopeLow, 3.1416f);
        TribbleCell cell(&tm, 0);
        cell.InitializeTribbleLayer(rule, 1, manager.get(), patch.get());
        const auto got = AllInstances(cell);
        EXPECT_EQ(got.size(), size_t(c.grownRows) * 31u);
        ExpectModel(ModelPlace(rule, 0, *patch, ChannelOne), got);
    }
    // Over the flat rows a slope low of 0 has no fade and one above 0 grows nothing.
    auto flat = Patch(0, 0, 32, 8);
    for (float low : {0.0f, 0.1f}) {
        Rule rule = MakeRule("a.geo", 1.0f);
        rule.SetSlopeBoundaries(low, 3.1416f);
        TribbleCell cell(&tm, 0);
        cell.InitializeTribbleLayer(rule, 1, manager.get(), flat.get());
        if (low == 0.0f)
            ExpectModel(ModelPlace(rule, 0, *flat, ChannelOne), AllInstances(cell));
        else
            EXPECT_TRUE(AllInstances(cell).empty());
    }
}

TEST_F(FoliageTest, FractionalCountsGrowByTheirProbability)
{
    // The interior of cell 0 grows, so nothing is dropped at its border, and
    // the lone sample (40, 40).
    Make(1,
         [](int x, int z, TerrainSample& s) {
             s.flags[2] = (x > 0 && x < 32 && z > 0 && z < 32) || (x == 40 && z == 40);
         },
         {{}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    size_t grown = 0, samples = 0;
    for (int seed = 1; seed <= 11; ++seed) {
        TribbleCell cell(&tm, 0);
        cell.InitializeTribbleLayer(MakeRule("a.geo", 0.3f, seed), 1, manager.get(), patch.get());
        grown += AllInstances(cell).size();
        samples += 31 * 31;
    }
    ASSERT_GE(samples, 10000u);
    EXPECT_NEAR(double(grown) / double(samples), 0.3, 0.02);

    auto lone = Patch(39, 39, 41, 41);
    std::set<size_t> counts;
    // Seeds far apart: small seeds all start with a tiny first draw.
    for (int seed = 1; seed <= 40; ++seed) {
        TribbleCell cell(&tm, 0);
        cell.InitializeTribbleLayer(MakeRule("a.geo", 2.5f, seed * 48271 * 97), 1, manager.get(), lone.get());
        counts.insert(AllInstances(cell).size());
    }
    EXPECT_EQ(counts, (std::set<size_t>{2, 3}));
}

TEST_F(FoliageTest, BorderSamplesPlaceInwardAndInstancesStayInThePatch)
{
    Make(1, {}, {{}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(32, 32, 64 - 1, 63);
    TribbleCell cell(&tm, 0);
    cell.InitializeTribbleLayer(MakeRule("a.geo", 4.0f, 3), 1, manager.get(), patch.get());
    const auto got = AllInstances(cell);
    ASSERT_FALSE(got.empty());
    for (const matTransform& t : got) {
        EXPECT_GE(t.GetPosition().x, 32.0f);
        EXPECT_LE(t.GetPosition().x, 63.0f);
        EXPECT_GE(t.GetPosition().z, 32.0f);
        EXPECT_LE(t.GetPosition().z, 63.0f);
    }
    ExpectModel(ModelPlace(MakeRule("a.geo", 4.0f, 3), 0, *patch, ChannelOne), got);
}

TEST_F(FoliageTest, AlignmentsFollowTheGroundOnlyWhenAsked)
{
    // A ramp along x: height x / 4, so the normal leans toward -x.
    Make(1, [](int x, int, TerrainSample& s) { s.position.y = float(x) * 0.25f; }, {{}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    const matVector3* n = patch->GetNormal(TerrainPoint(10, 10));
    ASSERT_NE(n, nullptr);
    ASSERT_LT(n->y, 0.999f);
    const matVector3 up(0.0f, 1.0f, 0.0f);
    for (int alignment : {0, 3}) {
        SCOPED_TRACE(alignment);
        Rule rule = MakeRule("a.geo", 1.0f, 9);
        rule.SetAlignment(alignment);
        TribbleCell cell(&tm, 0);
        cell.InitializeTribbleLayer(rule, 1, manager.get(), patch.get());
        const auto got = AllInstances(cell);
        ASSERT_FALSE(got.empty());
        for (const matTransform& t : got) {
            // The up axis the orientation turns (0, 1, 0) onto.
            const matQuaternion& q = t.GetOrientation();
            D3DXQUATERNION qq(q.x, q.y, q.z, q.w);
            D3DXMATRIX m;
            D3DXMatrixRotationQuaternion(&m, &qq);
            const matVector3 axis(m._21, m._22, m._23);
            const float px = t.GetPosition().x, pz = t.GetPosition().z;
            if (alignment == 0) {
                EXPECT_NEAR(axis.y, 1.0f, 1e-5f);
            } else if (px > 1.0f && px < 31.0f && pz > 1.0f && pz < 31.0f) {
                // Away from the terrain's edges the ramp has one normal.
                EXPECT_NEAR(axis.x, n->x, 1e-4f);
                EXPECT_NEAR(axis.y, n->y, 1e-4f);
                EXPECT_NEAR(axis.z, n->z, 1e-4f);
            }
        }
        (void)up;
    }
}

TEST_F(FoliageTest, ATiltAboutAZeroAxisStillDrawsItsNumber)
{
    // Near-normal on flat ground: w = (b, 0, a) x (0, 1, 0) is zero only
    // when both draws are 0.5; otherwise tilts are finite. Over a large
    // patch every orientation must stay a unit quaternion.
    Make(1, {}, {{}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    for (int alignment : {1, 2, 4}) {
        Rule rule = MakeRule("a.geo", 2.0f, 4);
        rule.SetAlignment(alignment);
        rule.SetRotation(1);
        TribbleCell cell(&tm, 0);
        cell.InitializeTribbleLayer(rule, 1, manager.get(), patch.get());
        for (const matTransform& t : AllInstances(cell)) {
            const matQuaternion& q = t.GetOrientation();
            ASSERT_NEAR(q.LengthSq(), 1.0f, 1e-4f) << alignment;
        }
    }
}

TEST_F(FoliageTest, LayersSharePerRuleAndNamelessRulesShareOne)
{
    Rule a = MakeRule("", 1.0f, 1), b = MakeRule("bush.geo", 0.5f, 2), c = b;
    c.SetScaleMax(3.0f);  // the scale range does not tell rules apart
    Make(1, {}, {{a, b, c}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    TribbleCell cell(&tm, 0);
    cell.Initialize(manager.get(), patch.get());
    ASSERT_EQ(cell.GetLayers().size(), 2u);
    EXPECT_EQ(cell.GetLayers().count(0), 1u);
    EXPECT_EQ(cell.GetLayers().begin()->second->GetRule().GetName(), "default.geo");
    EXPECT_EQ(cell.GetLayers().count(TribbleCell::ComputeKey("bush.geo")), 1u);
    EXPECT_EQ(TribbleCell::ComputeKey("bush.geo"), 0x0E2B031Cu);
    // One container per distinct key, held once per layer.
    EXPECT_EQ(tm.GetNumContainers(), 2u);
}

TEST_F(FoliageTest, ThePercentHandsAShuffledPrefix)
{
    Make(1, {}, {{}});
    TribbleManager tm(nullptr, false);
    Rule rule = MakeRule("a.geo", 1.0f, 6);
    TribbleCell cell(&tm, 2);
    TribbleLayer* layer = cell.GetOrCreateLayer(rule);
    for (int i = 0; i < 5; ++i) {
        matTransform t;
        t.SetPosition(matVector3(float(i), 0.0f, 0.0f));
        layer->AddInstance(t);
    }
    layer->SetPercentToRender(0.5f);
    layer->Submit();
    EXPECT_FALSE(layer->IsDirty());
    // The shuffle: seed 6 + 2 = 8, e = r * 4 >> 31 per step, worked here.
    std::vector<int> order = {0, 1, 2, 3, 4};
    ModelRandom m(8);
    for (int i = 0; i < 5; ++i) {
        const int e = int((m.NextInt() * 4) >> 31);
        if (e != i)
            std::swap(order[size_t(i)], order[size_t(e)]);
    }
    ASSERT_EQ(layer->GetInstances().size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(layer->GetInstances()[size_t(i)].GetPosition().x, float(order[size_t(i)]));
    std::lock_guard<std::mutex> guard(tm.GetContainerMutex());
    auto* container = tm.FindContainer(layer->GetContainerKey());
    ASSERT_NE(container, nullptr);
    // No body (no device here): the hand-over reaches the container, which ignores it.
    EXPECT_FALSE(container->IsInitialized());
}

TEST_F(FoliageTest, ACellWithoutLayersReportsAndDrawsNothing)
{
    Make(1, [](int, int, TerrainSample& s) { s.flags[2] = false; }, {{MakeRule("a.geo", 1.0f)}});
    TribbleManager tm(nullptr, false);
    auto patch = Patch(0, 0, 32, 32);
    TribbleCell cell(&tm, 0);
    cell.Initialize(manager.get(), patch.get());
    EXPECT_TRUE(cell.IsInitialized());
    EXPECT_FALSE(cell.HasLayers());
    cell.Submit(nullptr);
    EXPECT_EQ(Logged("MV_REQUIRE(IsInitialized())"), 1u);
}

TEST_F(FoliageTest, ACellStopsAtItsInstanceBudgetWithOneReport)
{
    // One rule at density 100 over a 33 x 33 cell places about 10^5, within
    // the budget; sixteen ask for sixteen times that.
    struct Row {
        int rules;
        bool capped;
    };
    const Row rows[] = {{1, false}, {16, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rules);
        std::vector<Rule> rules;
        for (int i = 0; i < row.rules; ++i)
            rules.push_back(MakeRule("r" + std::to_string(i) + ".geo", 100.0f, i));
        Make(1, nullptr, {rules});
        auto patch = Patch(0, 0, 32, 32);
        logged.clear();
        TribbleManager tm(nullptr, false);
        TribbleCell cell(&tm, 0);
        cell.Initialize(manager.get(), patch.get());
        const size_t placed = AllInstances(cell).size();
        if (row.capped) {
            EXPECT_EQ(placed, size_t(TribbleCell::kMaxInstancesPerCell));
        } else {
            EXPECT_EQ(placed, ModelPlace(rules[0], 0, *patch, ChannelOne).size());
            EXPECT_LT(placed, size_t(TribbleCell::kMaxInstancesPerCell));
        }
        EXPECT_EQ(Logged("instance budget"), row.capped ? 1u : 0u);
        manager.reset();
    }
}

TEST_F(FoliageTest, InstancesPerSampleStayBoundedWhateverTheSpacing)
{
    // Spacing 40 at density 100: 160,000 per sample unbounded.
    terraintest::HeaderFields h;
    h.max[0] = h.max[2] = 40.0f * 63.0f;
    h.max[1] = 40.95f;
    h.spacing = 40.0f;
    h.pieceW = h.pieceH = 64;
    h.piecesX = h.piecesZ = 1;
    Open(h);
    ASSERT_TRUE(manager->IsInitialized());
    Morvane::TerrainPiece* piece = manager->AcquirePieceWrite(0);
    ASSERT_NE(piece, nullptr);
    TerrainSample s;
    ASSERT_TRUE(piece->GetSample(TerrainPoint(2, 2), &s));
    s.flags[2] = true;
    Paint(s, 0, 1, 255);
    piece->SetSample(TerrainPoint(2, 2), s);
    manager->ReleasePiece(piece);
    auto patch = Patch(1, 1, 3, 3);
    TribbleManager tm(nullptr, false);
    TribbleCell cell(&tm, 0);
    cell.InitializeTribbleLayer(MakeRule("a.geo", 100.0f), 1, manager.get(), patch.get());
    EXPECT_LE(AllInstances(cell).size(), size_t(TribbleCell::kMaxInstancesPerSample));
    EXPECT_GT(AllInstances(cell).size(), 0u);
}

}  // namespace
