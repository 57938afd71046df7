/*
 * Builds a small terrain on disk for each test and hands out a locked rectangle of it. MakeTerrain
 * creates and fills the terrain through a callback, and LockCell then initialises the patch from
 * it, so MakeTerrain has to come first. Both drop the previous patch before they start, which lets
 * a test call either again. Log messages travel through the installed sink into `logged`, where
 * Logged searches them.
 */
#pragma once
// The terrain cell tests' fixture: the body fixture's software device and
// assets, the client log captured, and a terrain of 64 x 64 samples (one
// piece, spacing 1, from the origin) filled by the test, with the patch of
// one cell of it initialised and locked.
#include "support/body_fixture.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/terrain/terrain_fixture.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"
#include "shared/mv/terrain/terrainsample.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace celltest {

// The sink borrows the vector, so the vector has to stay alive until the sink is uninstalled.
class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

using SampleFn = std::function<void(int x, int z, Morvane::TerrainSample& s)>;

inline Morvane::Terrain::TextureLayer Layer(const std::string& texture, float scale = 1.0f)
{
    Morvane::Terrain::TextureLayer layer;
    layer.SetName(texture);
    layer.SetTextureName(texture);
    layer.SetScale(scale);
    return layer;
}

inline void Paint(Morvane::TerrainSample& s, int slot, uint8_t channel, uint8_t opacity)
{
    s.textureLayers[size_t(slot)].SetChannelID(channel);
    s.textureLayers[size_t(slot)].SetOpacityByte(opacity);
}

class CellFixture : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&logged));
    }
    void TearDown() override
    {
        // The patch was initialised from the terrain, so it is unlocked and freed while the
        // terrain still exists.
        UnlockPatch();
        patch.Free();
        terrain.reset();
        assSearchPaths::Instance().Clear();
        mvd3d9::ClearFailures(d3d);
        BodyFixture::TearDown();
        // The resource manager was given a bare pointer to this resolver, so the resolver goes
        // only after the base has torn down.
        files.reset();
        Morvane::UninstallLogSink();
    }
    // Matches any part of a message. `logged` is not emptied between steps, so a message from an
    // earlier step of the same test counts too.
    bool Logged(const std::string& text) const
    {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& r) { return r.find(text) != r.npos; });
    }
    // Every sample flat at height 0 with flags 0 and 1 set and no paint
    // before `fill` sees it; the layers are applied. side x side samples,
    // spacing apart, from the origin, in pieces x pieces pieces.
    void MakeTerrain(const SampleFn& fill, const std::vector<Morvane::Terrain::TextureLayer>& layers = {},
                     int side = 64, float spacing = 1.0f, int pieces = 1)
    {
        UnlockPatch();
        patch.Free();
        terrain.reset();
        // Piece files of an earlier terrain would otherwise be read back in place of fresh ones.
        stoFileUtils::DeleteDirectory("terrain_data", true);
        stoFileUtils::CreateDirectory("terrain_data", false);
        // Pieces the manager makes are written there and read back.
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath("terrain_data", ".*");
        // Registered once per test: a second MakeTerrain reuses the resolver already there.
        if (!files) {
            files = std::make_unique<assFileNameResolver>();
            manager->AddResolver(files.get());
        }
        terraintest::HeaderFields h;
        // A row of samples spans one step fewer than its count: 64 samples at spacing 1 end at 63.
        h.max[0] = h.max[2] = float(side - 1) * spacing;
        h.max[1] = 40.95f;
        h.spacing = spacing;
        // The division drops a remainder, so `side` should be a multiple of `pieces`: 64 in 2
        // gives pieces of 32.
        h.pieceW = h.pieceH = side / pieces;
        h.piecesX = h.piecesZ = pieces;
        const std::vector<uint8_t> header = terraintest::HeaderBytes(h);
        // The id and number in this name must match those in `params` below.
        resolver->files[terraintest::HeaderName(0x2a, 3)] = std::string(header.begin(), header.end());
        Morvane::TerrainManagerClient::InitParams params;
        params.cacheLimit = 16u << 20;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        terrain = std::make_unique<Morvane::TerrainManagerClient>(true);
        terrain->SetOutputDirectory(terraintest::kDir);
        // A failed ASSERT leaves only this function; the calling test carries on.
        ASSERT_EQ(terrain->Initialize(params), 0);
        for (const auto& layer : layers)
            terrain->AddTextureLayer(layer);
        terrain->ApplyChanges(1, nullptr);
        const int w = side / pieces;
        for (int id = 0; id < pieces * pieces; ++id) {
            Morvane::TerrainPiece* p = terrain->AcquirePieceWrite(id);
            ASSERT_NE(p, nullptr);
            // Ids run along x first: with 2 x 2 pieces of 32, id 3 starts at (32, 32).
            const int px = (id % pieces) * w, pz = (id / pieces) * w;
            for (int z = 0; z < w; ++z)
                for (int x = 0; x < w; ++x) {
                    Morvane::TerrainSample s;
                    // Reading the sample first keeps the fields that are not reset below.
                    ASSERT_TRUE(p->GetSample(Morvane::TerrainPoint(x, z), &s));
                    s.position.y = 0.0f;
                    s.flags[0] = s.flags[1] = true;
                    for (auto& slot : s.textureLayers) {
                        slot.SetChannelID(0);
                        slot.SetOpacityByte(0);
                    }
                    if (fill)
                        fill(px + x, pz + z, s);
                    p->SetSample(Morvane::TerrainPoint(x, z), s);
                }
            terrain->ReleasePiece(p);
        }
    }
    // The patch of samples (x0, z0)-(x0 + side, z0 + side), locked.
    void LockCell(int x0, int z0, int side)
    {
        UnlockPatch();
        patch.Free();
        // `side` counts steps and both corners belong to the patch: (0, 0) with 31 covers 32
        // samples each way.
        patch.SetExtents(Morvane::TerrainPoint(x0, z0), Morvane::TerrainPoint(x0 + side, z0 + side));
        ASSERT_TRUE(terrain->InitializePatch(&patch));
        ASSERT_TRUE(patch.Lock());
    }
    void UnlockPatch()
    {
        if (patch.IsLocked())
            patch.Unlock();
    }

    std::vector<std::string> logged;
    std::unique_ptr<assFileNameResolver> files;
    std::unique_ptr<Morvane::TerrainManagerClient> terrain;
    Morvane::TerrainPatchRectCompressed patch;
};

} // namespace celltest
