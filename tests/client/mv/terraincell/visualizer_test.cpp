// The molder visualiser: levels of detail by ring, the quality presets, the
// distance limits, the loop margin, the frozen flag, observers, the cell
// walks and ids at a sample spacing of 2, the editing displays, and a
// terrain of 4 x 4 cells loaded, edited and repainted in synchronous mode.
#include "visualizer_fixture.h"

#include "support/engine_effect_build.h"

#include "client/mv/graphics/visualquality.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "shared/mv/terrain/terrainpatchrect.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using celltest::Event;
using Morvane::TerrainCellLOD;

// Drives the visualiser in two ways. Some tests call UpdateCells, LoadCellNode or MarkCellVisible
// directly to look at one decision, such as a cell's level of detail or the requested rectangle,
// and others run whole synchronous updates and compare loaded cells, queued actions and observer
// events. Cell ids count along x first, id = x + z * cells per row, and the partial cell at the
// end of a row takes an id too, so 128 samples in cells of 31 give rows of five.
class Visualizer : public celltest::VisualizerFixture {
protected:
    // Copies what it needs from each visited cell, so the list can be read after the walk has
    // ended.
    class Collect : public Vis::CellCallback {
    public:
        explicit Collect(size_t limit = 1000) : m_limit(limit) {}
        bool operator()(const Morvane::TerrainCell& c) override
        {
            cells.push_back({c.GetID(), c.GetX0(), c.GetZ0(), c.GetX1(), c.GetZ1(), c.GetSceneBody() != nullptr});
            // Returning false ends the walk. With a limit of 3 the third call still records its
            // cell and then stops.
            return cells.size() < m_limit;
        }
        struct Seen {
            uint32_t id;
            int32_t x0, z0, x1, z1;
            bool body;
        };
        std::vector<Seen> cells;

    private:
        size_t m_limit;
    };
    // Keeps the boxes it is asked to refresh, so a test can check both how many there were and how
    // high they reach.
    class Foliage : public Vis::FoliageRefresher {
    public:
        void RefreshCells(const matVector3& mn, const matVector3& mx) override { boxes.push_back({mn, mx}); }
        std::vector<std::pair<matVector3, matVector3>> boxes;
    };
};

TEST_F(Visualizer, LevelsOfDetailFollowTheRingsAndStitchTheirFirstRing)
{
    Start(128);
    // The camera at the centre of cell (0, 0); cells are 31 units wide.
    Camera(15.5f, 15.5f);
    vis->SetFlag(true, Vis::kFlagFrozen); // keeps the visualiser from loading
    // Called directly, this still takes the camera's cell although the frozen flag is on. The
    // levels below are measured from that cell.
    vis->UpdateCells(cam.get());
    // The distance is the larger of |x| and |z| in cells, so (5, 2) is at 5. Level 0 reaches to 2,
    // level 1 covers 3 and 4, and level 4 starts at 13. Only the first ring of a level is
    // stitched, on the side toward the camera: (3, 0) on its negative x side, while the corner (3,
    // 3) and the second ring (4, 0) have no stitched edge. Negative cells off the terrain are
    // valid input.
    const struct Case {
        int x, z, level, transition, distance;
    } cases[] = {
        {0, 0, 0, TerrainCellLOD::kTE_None, 0},   {2, 1, 0, TerrainCellLOD::kTE_None, 2},
        {3, 0, 1, TerrainCellLOD::kTE_NegX, 3},   {-3, 0, 1, TerrainCellLOD::kTE_PosX, 3},
        {0, 3, 1, TerrainCellLOD::kTE_NegZ, 3},   {1, -3, 1, TerrainCellLOD::kTE_PosZ, 3},
        {3, 3, 1, TerrainCellLOD::kTE_None, 3},   {4, 0, 1, TerrainCellLOD::kTE_None, 4},
        {5, 2, 2, TerrainCellLOD::kTE_NegX, 5},   {12, 0, 3, TerrainCellLOD::kTE_None, 12},
        {13, 0, 4, TerrainCellLOD::kTE_NegX, 13}, {14, 0, 4, TerrainCellLOD::kTE_None, 14},
    };
    for (const Case& c : cases) {
        const TerrainCellLOD lod = vis->ComputeCellLOD(c.x, c.z);
        EXPECT_EQ(lod.m_level, c.level) << c.x << "," << c.z;
        EXPECT_EQ(lod.m_transition, c.transition) << c.x << "," << c.z;
        EXPECT_EQ(lod.m_distance, c.distance) << c.x << "," << c.z;
    }
    // Distance levels off: every cell the fixed level, none stitched.
    Morvane::TerrainMolderSettings fixed;
    // With the flag at 0, stepCount is used as the level itself, so every case must give 3
    // whatever its distance.
    fixed.stepCount = 3;
    fixed.flag = 0;
    vis->SetMolderSettings(fixed);
    for (const Case& c : cases) {
        const TerrainCellLOD lod = vis->ComputeCellLOD(c.x, c.z);
        EXPECT_EQ(lod.m_level, 3);
        EXPECT_EQ(lod.m_transition, TerrainCellLOD::kTE_None);
    }
}

TEST_F(Visualizer, TheQualityPresetsReachTheVisualiserByItsTag)
{
    Start(128);
    EXPECT_EQ(vis->GetTypeTag(), 0x54564D44u);
    // Indexed by quality: quality 0 has the widest rings and step count 4, quality 4 the narrowest
    // and step count 0.
    const struct Case {
        int level;
        uint8_t d[4];
    } presets[] = {{4, {0, 1, 2, 3}}, {3, {1, 3, 5, 6}}, {2, {2, 4, 6, 12}}, {1, {4, 8, 12, 16}}, {0, {6, 10, 16, 20}}};
    Camera(15.5f, 15.5f);
    // Sets the camera's cell to (0, 0), which the level check at the end of the loop measures
    // from.
    vis->UpdateCells(cam.get());
    for (int q = 0; q < 5; ++q) {
        Morvane::SettingsTerrainVisualizerFunc func;
        func.SetMolderSettings(Morvane::SettingsTerrainVisualizerFunc::MolderPreset(q, 1));
        // The settings travel through the visitor over the existing visualisers; the test never
        // hands it `vis`.
        Morvane::TerrainVisualizer::ForEach(func);
        const Morvane::TerrainMolderSettings& s = vis->GetMolderSettings();
        EXPECT_EQ(s.stepCount, presets[q].level) << q;
        EXPECT_EQ(std::vector<int>(s.stepDistances, s.stepDistances + 4),
                  std::vector<int>(presets[q].d, presets[q].d + 4))
            << q;
        // The first ring past d0 is level 1.
        EXPECT_EQ(vis->ComputeCellLOD(presets[q].d[0] + 1, 0).m_level, 1) << q;
    }
}

TEST_F(Visualizer, DistancesGiveTheFadeRingAndTheCapacity)
{
    Start(128, 63);
    // 128 samples have 127 steps: two full cells of 63 and a partial third.
    EXPECT_EQ(vis->GetCellsPerRow(), 3);
    EXPECT_EQ(vis->GetFadeRing(), 3);    // 300 / (63 * 1.414) = 3.37
    EXPECT_EQ(vis->GetCapacity(), 252);  // g = 350 / 64 + 1 = 6; 7 g * g
    // The first distance sets the capacity, 200 / 64 + 1 = 4 and 7 * 4 * 4 = 112, and the second
    // the fade ring, 100 / 89.08 = 1.12, cut to 1.
    vis->SetSettings(200.0f, 100.0f);    // 100 / 89.08; g = 4
    EXPECT_EQ(vis->GetFadeRing(), 1);
    EXPECT_EQ(vis->GetCapacity(), 112);
}

// A stored spacing far below a unit puts the distances past any int count of
// cells: the rings stop at 65535, the capacity at the largest float below
// 2^31 (7 * 65536^2 is past it).
TEST_F(Visualizer, ATinySampleSpacingHoldsTheRingsAndTheCapacity)
{
    Start(128, 63, 1e-20f);
    EXPECT_EQ(vis->GetFadeRing(), 65535);
    // This is 2^31 - 128: floats just below 2^31 are 128 apart, so it is the largest one that
    // still converts to a 32-bit signed int.
    EXPECT_EQ(vis->GetCapacity(), 2147483520);
}

TEST_F(Visualizer, TheLoopRectangleReachesTwoCellsPastTheViewFor31AndOneOtherwise)
{
    // The camera at (128, 128) seeing 10 units: samples 118 to 139.
    const struct Case {
        uint32_t cellSize;
        int32_t visible[4], loop[4];
    } cases[] = {
        // 118 / 31 = 3, 139 / 31 = 4; 56 / 31 = 1, 201 / 31 = 6 (excluded).
        {31, {3, 3, 4, 4}, {1, 1, 6, 6}},
        // 118 / 63 = 1, 139 / 63 = 2; 55 / 63 = 0, 202 / 63 = 3 (excluded).
        {63, {1, 1, 2, 2}, {0, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        Start(256, c.cellSize);
        // The far plane of 10 is what limits the view, so the visible rectangle stays one or two
        // cells wide and the margin can be told apart from it.
        Camera(128.0f, 128.0f, 10.0f);
        vis->UpdateCells(cam.get());
        int32_t visible[4], loop[4];
        vis->GetVisibleRect(visible);
        vis->GetLoopRect(loop);
        EXPECT_EQ(std::vector<int32_t>(visible, visible + 4), std::vector<int32_t>(c.visible, c.visible + 4))
            << c.cellSize;
        // The two rectangles end differently: the visible one includes its last cell, the loop
        // rectangle stops before it. The margins are 2 * 31 = 62 and 63 units, so 118 - 62 = 56
        // and 139 + 62 = 201 for the smaller cells.
        EXPECT_EQ(std::vector<int32_t>(loop, loop + 4), std::vector<int32_t>(c.loop, c.loop + 4)) << c.cellSize;
        // UpdateCells only collects requests and loads nothing, so the whole loop rectangle is
        // still waiting: 5 * 5 = 25 cells of 31, or 3 * 3 = 9 of 63.
        EXPECT_EQ(vis->GetRequestedCells().size(), size_t((c.loop[2] - c.loop[0]) * (c.loop[3] - c.loop[1])));
    }
}

TEST_F(Visualizer, TheFrozenFlagStopsTheUpdate)
{
    Start(128);
    Camera(62.0f, 62.0f);
    vis->SetFlag(true, Vis::kFlagFrozen);
    SyncUpdate();
    // The update returns before it counts a frame, so the synchronous flag has no effect while the
    // visualiser is frozen.
    EXPECT_EQ(vis->GetFrameCount(), 0u);
    EXPECT_EQ(vis->GetNumLoadedCells(), 0u);
    EXPECT_TRUE(vis->GetActions().empty());
    vis->SetFlag(false, Vis::kFlagFrozen);
    SyncUpdate();
    // Four full cells a side; the partial cells at the end of each row and column are not loaded.
    EXPECT_EQ(vis->GetNumLoadedCells(), 16u);
}

TEST_F(Visualizer, AnObserverRegisteredTwiceIsReportedAndToldTwice)
{
    Start(128);
    // Start has registered the same observer already, so this is the second time.
    vis->RegisterObserver(&observer);
    // The log holds the text of the checked condition, so rewording that condition in the
    // visualiser means changing this string. The registration takes effect in spite of the report.
    EXPECT_TRUE(Logged("MV_REQUIRE(std::find(m_observers.begin(), m_observers.end(), obs) == m_observers.end())"));
    ASSERT_TRUE(vis->LoadCellNode(0, 0, TerrainCellLOD()));
    vis->MarkCellVisible(vis->GetNode(0), true);
    EXPECT_EQ(observer.events, (std::vector<Event>{{'S', 0, true}, {'S', 0, true}}));
    vis->UnregisterObserver(&observer);
    vis->MarkCellVisible(vis->GetNode(0), false);
    // One call removes both registrations: hiding the cell adds no event to the two from before.
    EXPECT_EQ(observer.events.size(), 2u);
}

TEST_F(Visualizer, CellIdsAndTheWalksAgreeAtASpacingOfTwo)
{
    // 128 samples 2 units apart: 254 units, still four full cells and a
    // partial one a row (world extents / 31 would make it nine).
    Start(128, 31, 2.0f);
    // Counted in steps between samples, whatever their spacing: 127 / 31 gives four full cells and
    // a fifth for the rest.
    EXPECT_EQ(vis->GetCellsPerRow(), 5);
    ASSERT_TRUE(vis->LoadCellNode(1, 1, TerrainCellLOD()));
    // Sample (40, 40) is in cell (1, 1), id 6; its centre is 62 + 31 = 93.
    EXPECT_EQ(vis->GetCellID(80.0f, 80.0f), 6u);
    float cx = 0, cz = 0;
    vis->GetCellCenter(6, cx, cz);
    EXPECT_EQ(cx, 93.0f);
    EXPECT_EQ(cz, 93.0f);
    EXPECT_EQ(vis->GetCellID(cx, cz), 6u);

    Collect all;
    vis->EnumerateAllCells(&all);
    // The walk covers cells that are not loaded and the partial ones at the border too, 5 x 5 in
    // all.
    ASSERT_EQ(all.cells.size(), 25u);
    for (const auto& c : all.cells) {
        EXPECT_EQ(uint32_t(c.x0), (c.id % 5) * 31) << c.id;
        EXPECT_EQ(uint32_t(c.z0), (c.id / 5) * 31) << c.id;
        // Partial cells report their nominal end: the last column runs from 124 to 155, although
        // the samples stop at 127.
        EXPECT_EQ(c.x1, c.x0 + 31);
        EXPECT_EQ(c.body, c.id == 6) << "only the loaded cell has a body";
    }
    Collect three(3);
    vis->EnumerateAllCells(&three);
    // The walk has to stop as soon as the callback returns false and not run through the remaining
    // 22 cells.
    EXPECT_EQ(three.cells.size(), 3u);
    Collect loaded;
    vis->EnumerateLoadedCells(&loaded);
    ASSERT_EQ(loaded.cells.size(), 1u);
    EXPECT_EQ(loaded.cells[0].id, 6u);
}

TEST_F(Visualizer, LayerIsolationAndTheFrozenFlagClearEachOther)
{
    // Cell (0, 0) painted with three layers, one on top of the other.
    Start(128, 31, 1.0f,
          [](int x, int, Morvane::TerrainSample& s) {
              // Every third column shows a different channel on top, so each of the three is
              // visible on about a third of the cell and none is dropped from the list.
              celltest::Paint(s, 0, 1, 255);
              celltest::Paint(s, 1, 2, x % 3 == 0 ? 255 : 0);
              celltest::Paint(s, 2, 3, x % 3 == 1 ? 255 : 0);
          },
          {celltest::Layer("one.dds"), celltest::Layer("two.dds"), celltest::Layer("three.dds"),
           celltest::Layer("four.dds")});
    ASSERT_TRUE(vis->LoadCellNode(0, 0, TerrainCellLOD()));
    // Fetched once: the limits below must reach the loaded cell's existing piece without the cell
    // being rebuilt.
    Morvane::TerrainGeoPiece* piece = vis->GetNode(0)->m_cell->GetPiece();
    ASSERT_EQ(piece->GetNumLayers(), 3);

    vis->SetDisplayFlag(true, Vis::kDisplayFirstLayer);
    EXPECT_EQ(vis->GetLayerLimit(), 1);
    vis->SetFlag(true, Vis::kFlagFrozen);
    vis->SetDisplayFlag(true, Vis::kDisplayTwoLayers);
    EXPECT_EQ(vis->GetLayerLimit(), 2);
    EXPECT_FALSE(vis->TestDisplayFlag(Vis::kDisplayFirstLayer));
    EXPECT_FALSE(vis->TestFlag(Vis::kFlagFrozen));
    EXPECT_EQ(piece->GetMaxPasses(), 1) << "two layers, within the piece's one alpha texture";
    vis->SetDisplayFlag(false, Vis::kDisplayTwoLayers);
    // Switching the isolation off by its own bit returns both the layer limit and the piece's pass
    // limit to -1.
    EXPECT_EQ(vis->GetLayerLimit(), -1);
    EXPECT_EQ(piece->GetMaxPasses(), -1);

    // Freezing with the first layer isolated: the isolation's own handler
    // clears the flag again, and the outer change leaves the limit at 0.
    vis->SetDisplayFlag(true, Vis::kDisplayFirstLayer);
    vis->SetFlag(true, Vis::kFlagFrozen);
    EXPECT_FALSE(vis->TestFlag(Vis::kFlagFrozen));
    EXPECT_FALSE(vis->TestDisplayFlag(Vis::kDisplayFirstLayer));
    EXPECT_FALSE(vis->TestDisplayFlag(Vis::kDisplayTwoLayers));
    // No display bit is left on, yet the limit is 0 and not the -1 of a plain switch-off, and the
    // piece takes it over as a pass limit of 0.
    EXPECT_EQ(vis->GetLayerLimit(), 0);
    EXPECT_EQ(piece->GetMaxPasses(), 0);
}

TEST_F(Visualizer, TheHighlightAndWalkableOverlaysComeAndGoWithTheirBits)
{
    // Samples with x < 10 are not walkable.
    Start(128, 31, 1.0f, [](int x, int, Morvane::TerrainSample& s) { s.flags[1] = x >= 10; });
    ASSERT_TRUE(vis->LoadCellNode(0, 0, TerrainCellLOD()));
    // Set after cell 0 is loaded and before cell 1 is, so the loop below checks both ways to an
    // overlay: added to an existing cell, and given to a new one as it loads.
    vis->SetDisplayFlag(true, Vis::kDisplayHighlight);
    vis->SetDisplayFlag(true, Vis::kDisplayWalkable);
    ASSERT_TRUE(vis->LoadCellNode(1, 0, TerrainCellLOD())); // a new cell takes the modes too
    for (uint32_t id : {0u, 1u}) {
        Morvane::TerrainCellNode* node = vis->GetNode(id);
        Morvane::SceneBody* body = node->m_cell->GetSceneBody();
        // The index is the slot of the overlay's effect on the cell's body, and -1 means there is
        // none; two overlays fill two slots.
        ASSERT_GE(node->m_highlightIndex, 0) << id;
        ASSERT_GE(node->m_walkableIndex, 0) << id;
        EXPECT_EQ(body->GetNumEffectSlots(), 2) << id;
        float colour[4] = {};
        ASSERT_EQ(node->m_highlightEffect.GetVector("SolidMatEmissive", colour), 0);
        // The cell has no painted layers, which falls in the grey range of the highlight colours.
        EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.2f})) << id;
        ASSERT_TRUE(node->m_walkableTexture.IsValid());
        auto* bits = static_cast<const uint8_t*>(node->m_walkableTexture->Lock(0, 0));
        ASSERT_NE(bits, nullptr);
        const auto* row = reinterpret_cast<const uint32_t*>(bits);
        // Cell 0 starts at x = 0, which is not walkable, and its last texel is x = 31, which is.
        // Cell 1 starts at x = 31, so both ends are clear. Only the first row is read, so the
        // pitch is not needed.
        EXPECT_EQ(row[0], id == 0 ? 0x15800080u : 0u) << id;
        EXPECT_EQ(row[31], 0u) << id;
        node->m_walkableTexture->Unlock();
    }
    vis->SetDisplayFlag(false, Vis::kDisplayHighlight);
    vis->SetDisplayFlag(false, Vis::kDisplayWalkable);
    for (uint32_t id : {0u, 1u}) {
        EXPECT_EQ(vis->GetNode(id)->m_highlightIndex, -1);
        EXPECT_EQ(vis->GetNode(id)->m_walkableIndex, -1);
    }
}

TEST_F(Visualizer, TheEngineOverlayEffectsTakeTheColourTransformAndTexture)
{
    // Puts the engine's effects into the resolver ahead of Start, so the overlays made further
    // down are built from them.
    ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
    Start(128);
    vis->SetDisplayFlag(true, Vis::kDisplayHighlight);
    vis->SetDisplayFlag(true, Vis::kDisplayWalkable);
    ASSERT_TRUE(vis->LoadCellNode(1, 1, TerrainCellLOD()));
    Morvane::TerrainCellNode* node = vis->GetNode(6);
    ASSERT_TRUE(node->m_highlightEffect.IsValid());
    ASSERT_TRUE(node->m_walkableEffect.IsValid());
    float colour[4] = {};
    ASSERT_EQ(node->m_highlightEffect.GetVector("SolidMatDiffuse", colour), 0);
    // The alpha of 0.2 is the same in each highlight colour, so this holds whatever the number of
    // layers.
    EXPECT_EQ(colour[3], 0.2f);
    // A valid index proves that the engine's effect has a parameter of the name the overlay code
    // uses.
    EXPECT_GE(node->m_highlightEffect.GetParameterIndex("SolidMatEmissive"), 0);
    EXPECT_GE(node->m_walkableEffect.GetParameterIndex("TextureXForm"), 0);
    effTextureImpl* bound = nullptr;
    ASSERT_EQ(node->m_walkableEffect.GetTexture("WalkableTexture", &bound), 0);
    // Compared by pointer: the effect must be bound to the node's own texture.
    EXPECT_EQ(bound, node->m_walkableTexture.Get());
}

TEST_F(Visualizer, FourByFourCellsLoadShowAndFollowEdits)
{
    // Two pieces a side, so that a repaint marks only the piece it touches.
    Start(128, 31, 1.0f,
          [](int x, int z, Morvane::TerrainSample& s) {
              // The painted patch, x 70 to 80 and z 0 to 20, lies inside cell 2, which spans
              // samples 62 to 93 along x. It is the only use of channel 2.
              if (x >= 70 && x <= 80 && z <= 20)
                  celltest::Paint(s, 0, 2, 255);
          },
          {celltest::Layer("one.dds"), celltest::Layer("two.dds")}, 2);
    terrain->FlushCache(); // saved: only pieces an edit touches are dirty
    Foliage foliage;
    vis->SetFoliageRefresher(&foliage);
    // The middle of the 4 x 4 full cells, which span 124 units, so all of them are in reach.
    Camera(62.0f, 62.0f);
    SyncUpdate();
    std::set<uint32_t> all;
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t x = 0; x < 4; ++x)
            all.insert(x + 5 * z);
    EXPECT_EQ(vis->GetNumLoadedCells(), 16u);
    const std::vector<uint32_t> shown = observer.Ids('S');
    EXPECT_EQ(std::set<uint32_t>(shown.begin(), shown.end()), all);
    // The set above hides repeats; the count proves that no cell was announced twice.
    EXPECT_EQ(shown.size(), 16u);
    for (const Event& e : observer.events)
        EXPECT_TRUE(e.hasBody);
    EXPECT_TRUE(vis->GetActions().empty());
    EXPECT_TRUE(vis->GetRequestedCells().empty());
    for (uint32_t id : all) {
        const Morvane::TerrainCell* cell = vis->GetCell(id);
        ASSERT_NE(cell, nullptr) << id;
        EXPECT_NE(cell->GetPiece()->GetVertexSlice(), nullptr) << id;
    }

    // A hill inside cell (1, 1): only that cell is rebuilt.
    observer.events.clear();
    Morvane::TerrainPatchRect hill;
    // Cell (1, 1) spans samples 31 to 62. The hill keeps clear of the border samples it shares
    // with its neighbours, so they have no reason to be rebuilt.
    hill.SetExtents(Morvane::TerrainPoint(40, 40), Morvane::TerrainPoint(50, 50));
    ASSERT_TRUE(terrain->InitializePatch(&hill));
    for (int z = 40; z <= 50; ++z)
        for (int x = 40; x <= 50; ++x)
            hill.ModifySample(Morvane::TerrainPoint(x, z))->position.y = 12.0f;
    terrain->ApplyPatch(&hill, 0x1);
    hill.Free();
    // The edit reaches the visualiser's queue with this call; nothing is rebuilt until the next
    // update works the queue off.
    terrain->NotifyObservers(nullptr, true);
    EXPECT_EQ(QueuedKinds(6), (std::vector<int>{Action::kACT_Retessellate, Action::kACT_UpdateFoliage}));
    SyncUpdate();
    EXPECT_EQ(observer.Ids('R'), (std::vector<uint32_t>{6}));
    ASSERT_EQ(foliage.boxes.size(), 1u);
    EXPECT_NEAR(foliage.boxes[0].second.y, 12.0f, 0.02f);
    // The rebuild must also refresh the bounds of the node's patch, which would otherwise still
    // describe flat ground.
    EXPECT_NEAR(vis->GetNode(6)->m_patch.GetBoundsMax().y, 12.0f, 0.02f);

    // The first layer removed: channel 2 becomes 1 in the samples of the
    // piece that holds them (64 to 127 along x, 0 to 63 along z), which is
    // marked, and the cells over it take their textures again.
    observer.events.clear();
    terrain->FlushCache(); // the hill's piece saved
    ASSERT_TRUE(terrain->RemoveTextureLayer(0));
    // The removal is only queued until this call, which renumbers the samples and lets the
    // visualiser queue its texture work.
    terrain->ApplyChanges(1, nullptr);
    // Taken from the queue before the update empties it, then compared with the cells that really
    // reported new textures.
    std::set<uint32_t> expected;
    for (const Vis::PendingAction& a : vis->GetActions()) {
        EXPECT_TRUE(a.m_action == Action::kACT_FixupTextures || a.m_action == Action::kACT_UpdateFoliage) << a.m_action;
        expected.insert(a.m_cellID);
    }
    // Cells 2 and 3 lie over the piece, 0, 5 and 15 wholly off it.
    EXPECT_TRUE(expected.count(2) && expected.count(3));
    EXPECT_EQ(expected.count(0), 0u);
    EXPECT_EQ(expected.count(5), 0u);
    EXPECT_EQ(expected.count(15), 0u);
    SyncUpdate();
    const std::vector<uint32_t> textured = observer.Ids('T');
    // Each queued cell must report, and no other: a repaint may not spill over to cells off the
    // piece.
    EXPECT_EQ(std::set<uint32_t>(textured.begin(), textured.end()), expected);
    uint8_t channels[32];
    EXPECT_EQ(vis->GetMostUsedChannels(2, channels, nullptr), 1);
    // The paint that was channel 2 is found as channel 1, so the cell's patch holds the renumbered
    // samples and not the old ones.
    EXPECT_EQ(channels[0], 1);
    EXPECT_EQ(vis->GetNode(2)->m_cell->GetPiece()->GetNumLayers(), 1);
}

TEST_F(Visualizer, CellsOutOfViewHideAndGoPastTheCapacity)
{
    Start(256);
    vis->SetSettings(40.0f, 30.0f); // g = 40 / 32 + 1 = 2: room for 28 cells
    ASSERT_EQ(vis->GetCapacity(), 28);
    Camera(40.0f, 40.0f, 40.0f);
    SyncUpdate();
    const size_t first = vis->GetNumLoadedCells();
    // Without this the comparison of hidden and shown cells further down could pass with two empty
    // sets.
    ASSERT_GT(first, 0u);
    const std::vector<uint32_t> shown = observer.Ids('S');
    // Far away: the cells seen first are hidden.
    observer.events.clear();
    // More than 200 units away along both axes with a far plane of 40, so no cell can be in both
    // views.
    Camera(220.0f, 220.0f, 40.0f);
    SyncUpdate();
    const std::vector<uint32_t> hidden = observer.Ids('H');
    // Each cell shown at the first place is hidden, and nothing else is. Hiding keeps a cell
    // loaded; freeing it is a separate step.
    EXPECT_EQ(std::set<uint32_t>(hidden.begin(), hidden.end()), std::set<uint32_t>(shown.begin(), shown.end()));
    // The next frame frees the stale cells, least recently seen first.
    SyncUpdate();
    // Cell 0 was last seen from the first camera position, which makes it one of the stale cells
    // to go.
    EXPECT_EQ(vis->GetNode(0), nullptr);
    EXPECT_LE(int32_t(vis->GetNumLoadedCells()), vis->GetCapacity());
}

} // namespace
