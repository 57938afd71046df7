/*
 * Reads one terrain from two threads while the main thread keeps editing it. A 16 by 16 grid gets
 * a sloping height and is read once through a lambda for a baseline; the readers then repeat that
 * lambda and compare whole result vectors. They share the manager, the unchanging baseline and
 * three atomics, and run until the main thread sets the stop flag after its edits.
 */
#include "shared/mv/terrain/terrain_fixture.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"

#include <atomic>
#include <thread>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using namespace terraintest;

// Readers sample and cast rays while the main thread rewrites texture layers,
// writes patches back and flushes the cache: the heights they see never
// change, so every answer must equal the one read before the threads started.
TEST_F(TerrainDirTest, ReadersRunBesideLayerChangesPatchesAndFlushes)
{
    HeaderFields h;
    h.max[0] = h.max[2] = 15;
    h.max[1] = 40.95f;
    h.pieceW = h.pieceH = 8;
    h.piecesX = h.piecesZ = 2;
    WriteHeader(h);
    TerrainManagerClient m(true);
    m.SetOutputDirectory(kDir);
    TerrainManagerClient::InitParams params;
    params.cacheLimit = 2 * Morvane::TerrainPiece::MemoryCost(8, 8);  // pieces come and go
    params.terrainId = 0x2a;
    params.terrainNumber = 3;
    ASSERT_EQ(m.Initialize(params), 0);
    for (int i = 0; i < 4; ++i) {
        Morvane::Terrain::TextureLayer layer;
        layer.SetTextureName("t");
        m.AddTextureLayer(layer);
    }
    m.ApplyChanges(1, nullptr);
    for (int z = 0; z < 16; ++z) {
        for (int x = 0; x < 16; ++x) {
            TerrainSample s;
            ASSERT_TRUE(m.GetSample(TerrainPoint(x, z), s));
            // Heights run from 1.0 at (0, 0) to 12.25 at (15, 15), under the header's 40.95 and
            // never equal to the -1 that marks a failed read.
            s.position.y = 0.5f * float(x) + 0.25f * float(z) + 1.0f;
            s.textureLayers[0].SetChannelID(uint8_t(1 + (x + z) % 4));
            s.textureLayers[0].SetOpacityByte(200);
            m.SetSample(TerrainPoint(x, z), s);
        }
    }
    m.Update();
    auto heights = [&](std::vector<float>& out) {
        out.clear();
        for (int i = 0; i < 64; ++i) {
            TerrainSample s;
            out.push_back(m.GetSample(TerrainPoint((i * 7) % 16, (i * 5) % 16), s) ? s.position.y : -1.0f);
            out.push_back(m.GetInterpolatedSample(float(i % 14) + 0.4f, float(i % 13) + 0.7f, s) ? s.position.y : -1.0f);
        }
        for (int i = 0; i < 8; ++i) {
            // Built anew for each ray, because the hit height is read back from it. Going from
            // height 30 down to 0, the ray has to cross the surface.
            matVector3 end(14.0f - float(i), 0.0f, 2.0f + float(i));
            out.push_back(m.IntersectRay(matVector3(1.0f + float(i), 30.0f, 12.0f - float(i)), end, i % 2 ? 4 : 0, true)
                              ? end.y
                              : -1.0f);
        }
    };
    // Taken from the terrain instead of the formula, so rounding in storage can't show up as a
    // mismatch in the exact float comparison.
    std::vector<float> expected;
    heights(expected);

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0}, rounds{0};
    auto reader = [&] {
        std::vector<float> got;
        while (!stop.load()) {
            heights(got);
            if (got != expected)
                ++mismatches;
            ++rounds;
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 20; ++i) {
        m.InsertTextureLayer(0, Morvane::Terrain::TextureLayer());
        m.ApplyChanges(1, nullptr);
        m.RemoveTextureLayer(0);
        m.MoveTextureLayerDown(1);
        m.ApplyChanges(1, nullptr);
        // The same heights written back, once at once and once queued.
        Morvane::TerrainPatchRect same;
        same.SetExtents(TerrainPoint(3, 3), TerrainPoint(12, 12));
        ASSERT_TRUE(m.InitializePatch(&same));
        same.MarkModified();
        m.ApplyPatch(&same, 127);
        same.Free();
        // Allocated with new and not freed here, unlike the other two patches, because the queue
        // keeps the pointer after the call.
        auto* queued = new Morvane::TerrainPatchRect;
        queued->SetExtents(TerrainPoint(0, 6), TerrainPoint(15, 9));
        ASSERT_TRUE(m.InitializePatch(queued));
        queued->MarkModified();
        m.QueuePatch(queued, 0x03);
        Morvane::TerrainPatchRectCompressed packed;
        // The window slides with i: columns 0 to 7 at i = 0, 7 to 14 at i = 7, then back to 0, so
        // it stays inside the grid.
        packed.SetExtents(TerrainPoint(i % 8, 0), TerrainPoint(i % 8 + 7, 15));
        ASSERT_TRUE(m.InitializePatch(&packed));
        ASSERT_TRUE(packed.Lock());
        packed.Unlock();
        packed.Free();
        m.Update();
        if (i % 5 == 4)
            m.FlushCache();
    }
    // Counts both readers together. Without this wait the edits could end before a reader had
    // finished a single pass.
    while (rounds.load() < 4)
        std::this_thread::yield();
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(m.GetNumTextureLayers(), 4);
}

}  // namespace
