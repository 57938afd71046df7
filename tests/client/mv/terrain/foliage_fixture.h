#pragma once
// A writable spacing-1 terrain of 64-sample pieces with texture layers whose
// foliage sets the tests choose, and an independent model of the placement
// rules (the generator by plain 64-bit arithmetic, the draws in their order).
#include "shared/mv/terrain/terrain_fixture.h"

#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/util/log.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace foliagetest {

using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Rule = Morvane::Terrain::TribbleLayer;
using SampleFn = std::function<void(int x, int z, TerrainSample& s)>;

// The rule that grows wherever its layer shows: flat-ground defaults, no
// rotation, unit scale.
inline Rule MakeRule(const std::string& name, float density, int seed = 0)
{
    Rule r;
    r.SetName(name);
    r.SetDensity(density);
    r.SetRotation(0);
    r.SetSeed(seed);
    return r;
}

inline void Paint(TerrainSample& s, int slot, uint8_t channel, uint8_t opacity)
{
    s.textureLayers[slot].SetChannelID(channel);
    s.textureLayers[slot].SetOpacityByte(opacity);
}

// Keeps the text of every log line while it lives.
class LogLines : public Morvane::LogBase {
public:
    explicit LogLines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

class FoliageTest : public terraintest::TerrainDirTest {
protected:
    void SetUp() override
    {
        TerrainDirTest::SetUp();
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new LogLines(&logged));
    }
    size_t Logged(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& r : logged)
            n += r.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // pieces x pieces pieces; every sample at height 0 with flags 0-2 set and
    // channel 1 at full opacity, then given to fill. Texture layer i (channel
    // i + 1) holds the foliage set "set<i>" made of sets[i].
    void Make(int pieces, const SampleFn& fill, const std::vector<std::vector<Rule>>& sets, int side = 64)
    {
        terraintest::HeaderFields h;
        h.max[0] = h.max[2] = float(pieces * side - 1);
        h.max[1] = 40.95f;
        h.pieceW = h.pieceH = side;
        h.piecesX = h.piecesZ = pieces;
        Open(h);
        ASSERT_TRUE(manager->IsInitialized());
        for (size_t i = 0; i < sets.size(); ++i) {
            Morvane::Terrain::TribbleSet set;
            set.SetName("set" + std::to_string(i));
            for (const Rule& r : sets[i])
                set.AddLayer(r);
            manager->AddTribbleSet(set);
            Morvane::Terrain::TextureLayer layer;
            layer.SetName("layer" + std::to_string(i));
            layer.SetTextureName("layer" + std::to_string(i) + ".dds");
            layer.AddTribbleSet(set.GetName());
            manager->AddTextureLayer(layer);
        }
        manager->ApplyChanges(3, nullptr);
        for (int pz = 0; pz < pieces; ++pz) {
            for (int px = 0; px < pieces; ++px) {
                Morvane::TerrainPiece* piece = manager->AcquirePieceWrite(pz * pieces + px);
                ASSERT_NE(piece, nullptr);
                for (int lz = 0; lz < side; ++lz) {
                    for (int lx = 0; lx < side; ++lx) {
                        TerrainSample s;
                        ASSERT_TRUE(piece->GetSample(TerrainPoint(lx, lz), &s));
                        s.position.y = 0.0f;
                        s.flags[0] = s.flags[1] = s.flags[2] = true;
                        for (int k = 0; k < 4; ++k)
                            Paint(s, k, 0, 0);
                        Paint(s, 0, 1, 255);
                        if (fill)
                            fill(px * side + lx, pz * side + lz, s);
                        piece->SetSample(TerrainPoint(lx, lz), s);
                    }
                }
                manager->ReleasePiece(piece);
            }
        }
    }
    // A writable terrain manager over a header of these fields.
    void Open(const terraintest::HeaderFields& h)
    {
        WriteHeader(h);
        manager = std::make_unique<Morvane::TerrainManagerClient>(true);
        manager->SetOutputDirectory(terraintest::kDir);
        Morvane::TerrainManagerClient::InitParams params;
        params.cacheLimit = 64u << 20;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        ASSERT_EQ(manager->Initialize(params), 0);
    }
    // The patch of samples (x0, z0) .. (x1, z1) with normals.
    std::unique_ptr<Morvane::TerrainPatchRect> Patch(int x0, int z0, int x1, int z1)
    {
        auto patch = std::make_unique<Morvane::TerrainPatchRect>();
        patch->SetExtents(TerrainPoint(x0, z0), TerrainPoint(x1, z1));
        patch->SetNormalsWanted(true);
        EXPECT_TRUE(manager->InitializePatch(patch.get()));
        return patch;
    }
    void TearDown() override
    {
        manager.reset();
        Morvane::UninstallLogSink();
        TerrainDirTest::TearDown();
    }
    std::vector<std::string> logged;
    Morvane::VisualQuality quality;
    std::unique_ptr<Morvane::TerrainManagerClient> manager;
};

// The minimal-standard generator by 64-bit products.
struct ModelRandom {
    explicit ModelRandom(int64_t seed) : state(seed == 0 ? 342 : seed) {}
    int64_t NextInt()
    {
        state = (state * 48271) % 2147483647;
        return state;
    }
    float Next() { return float(NextInt()) * 4.656613e-10f; }
    int64_t state;
};

struct ModelInstance {
    float x, y, z;      // position
    float qx, qy, qz, qw;
    float scale;
};

// The placement of one vertical-aligned rule over a patch of flat or sloped
// ground, written from the rules: which samples grow (gate), how many draws
// each instance takes, where it lands.
inline std::vector<ModelInstance> ModelPlace(const Rule& rule, uint32_t cellId, const Morvane::TerrainPatchRect& patch,
                                             const std::function<float(const TerrainSample&)>& opacity)
{
    std::vector<ModelInstance> out;
    ModelRandom rnd(int64_t(uint32_t(rule.GetSeed()) + cellId) & 0x7fffffff);
    const TerrainPoint lo = patch.GetMinExtent(), hi = patch.GetMaxExtent();
    for (int z = lo.y; z <= hi.y; ++z) {
        for (int x = lo.x; x <= hi.x; ++x) {
            const TerrainSample& s = *patch.GetSample(TerrainPoint(x, z));
            if (!s.flags[2])
                continue;
            const float op = opacity(s);
            if (op < 0.001f)
                continue;
            float af = 1.0f;
            if (rule.GetAltitudeLow() > 0.00001f) {
                const float h = s.position.y - rule.GetAltitudeLow(), r = rule.GetAltitudeHigh() - rule.GetAltitudeLow();
                if (h < 0.0f || h >= r)
                    continue;
                const float t = h / r;
                af = t < 0.1f ? 10.0f * t : t > 0.9f ? 10.0f * (1.0f - t) : 1.0f;
                if (af == 0.0f)
                    continue;
            }
            const float p = rule.GetDensity() * af * op;  // spacing 1, flat: sf 1
            int n = int(p);
            if (rnd.Next() <= p - float(n))
                ++n;
            for (int k = 0; k < n; ++k) {
                const float u = rnd.Next() - 0.5f, v = rnd.Next() - 0.5f;
                if ((u < 0 && x == lo.x) || (u > 0 && x == hi.x) || (v < 0 && z == lo.y) || (v > 0 && z == hi.y))
                    continue;
                ModelInstance m{};
                m.x = u >= 0 ? float(x) + 2.0f * u : float(x - 1) - 2.0f * u;
                m.z = v >= 0 ? float(z) + 2.0f * v : float(z - 1) - 2.0f * v;
                const int x0 = u >= 0 ? x : x - 1, z0 = v >= 0 ? z : z - 1;
                const float wx = u >= 0 ? 2.0f * u : -2.0f * u, wz = v >= 0 ? 2.0f * v : -2.0f * v;
                auto height = [&](int px, int pz) { return patch.GetSample(TerrainPoint(px, pz))->position.y; };
                auto column = [&](int px) {
                    return height(px, z0) + (height(px, z0 + 1) - height(px, z0)) * wz;
                };
                // Weight 0 at the first of the two columns, 1 at the second.
                m.y = column(x0) + (column(x0 + 1) - column(x0)) * wx;
                float angle = 0.0f;
                if (rule.GetRotation() == 1)
                    angle = rnd.Next() * 6.2831855f;
                m.qx = m.qz = 0.0f;
                m.qy = std::sin(angle / 2.0f);
                m.qw = std::cos(angle / 2.0f);
                m.scale = rnd.Next() * (rule.GetScaleMax() - rule.GetScaleMin()) + rule.GetScaleMin();
                out.push_back(m);
            }
        }
    }
    return out;
}

}  // namespace foliagetest
