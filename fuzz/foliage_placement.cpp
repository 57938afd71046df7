// Foliage placement over a patch whose samples (heights NaN and infinite
// included, flags, texture slots) and normals come from the input, with
// texture layers, foliage sets and rules (every field raw: densities,
// bounds, scales, seeds, out-of-range alignments) from the input too, then
// the cell's hand-over at a fraction from the input. No layer holds more
// than the per-sample cap allows for each run of a rule it gathers (equal
// rules of several sets or texture layers share one layer; a rule with a NaN
// field has a layer for each sample it grows on), every instance
// stays inside the patch's box, and a cell built twice is the same.
#include "fuzz_support.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainsample.h"
#include "ostrel2/thread/thrThreading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Morvane::TerrainPoint;
using Morvane::TribbleCell;

constexpr int32_t kSide = 16;
constexpr int32_t kPieces = 3;
constexpr int32_t kSamples = kSide * kPieces;  // 48 a side
// A cell reads up to 33 x 33 samples, but every sample may grow up to
// kMaxInstancesPerSample instances for each rule run, all built twice: a
// whole cell's patch cost hundreds of milliseconds an input. Nine a side
// still spans piece borders and holds inner and edge samples.
constexpr int32_t kMaxPatchSide = 9;

using mvfuzz::PutU32;
using mvfuzz::PutF32;

// The cell's instances, layer by layer in map order.
std::vector<matTransform> Instances(const TribbleCell& cell)
{
    std::vector<matTransform> out;
    for (const auto& entry : cell.GetLayers())
        out.insert(out.end(), entry.second->GetInstances().begin(), entry.second->GetInstances().end());
    return out;
}

bool SameBits(const matTransform& a, const matTransform& b)
{
    const matVector3 pa = a.GetPosition(), pb = b.GetPosition();
    const matVector3 sa = a.GetScale(), sb = b.GetScale();
    const float x[6] = {pa.x, pa.y, pa.z, sa.x, sa.y, sa.z}, y[6] = {pb.x, pb.y, pb.z, sb.x, sb.y, sb.z};
    return std::memcmp(x, y, sizeof x) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 8)
        return 0;
    static const std::string dir = [] {
        thrEnableThreading();
        const std::string d = mvfuzz::ScratchFolder("mv_fuzz_foliage");
        return d;
    }();
    mvfuzz::ByteCursor in{data, data + size};
    const float spacing = 0.25f + float(in.Next<uint8_t>() % 16) * 0.25f;
    std::vector<uint8_t> header;
    for (uint32_t v : {1u, 2u, 12u, 12u})
        PutU32(header, v);
    const float far = float(kSamples - 1) * spacing;
    for (float f : {0.0f, 0.0f, 0.0f, far, 40.95f, far, spacing})
        PutF32(header, f);
    for (int32_t v : {kSide, kSide, kPieces, kPieces})
        PutU32(header, uint32_t(v));
    // The pieces are never written, so the flat ones made for the first
    // input serve every later one.
    Morvane::TerrainManagerClient manager(true);
    manager.SetOutputDirectory(dir);
    Morvane::TerrainManagerClient::InitParams params;
    params.cacheLimit = 4 << 20;
    params.terrainId = 0x2a;
    if (manager.InitializeFromHeader(header.data(), header.size(), params) != 0)
        return 0;

    // Up to 3 texture layers on channels 1 to 3, each naming up to two of
    // three sets (the third never made); up to 2 rules a set.
    static const char* kNames[3] = {"", "a.geo", "b.geo"};
    std::vector<Morvane::Terrain::TribbleLayer> setRules[2];
    for (int s = 0; s < 2; ++s) {
        Morvane::Terrain::TribbleSet set;
        set.SetName("set" + std::to_string(s));
        const int rules = in.Next<uint8_t>() % 3;
        for (int r = 0; r < rules; ++r) {
            Morvane::Terrain::TribbleLayer rule;
            rule.SetName(kNames[in.Next<uint8_t>() % 3]);
            rule.SetDensity(in.Next<float>());
            rule.SetRange(in.Next<float>());
            rule.SetAlignment(int(in.Next<uint8_t>() % 6));
            rule.SetRotation(int(in.Next<uint8_t>() % 3));
            const float altLow = in.Next<float>(), altHigh = in.Next<float>();
            rule.SetAltitudeBoundaries(altLow, altHigh);
            const float slopeLow = in.Next<float>(), slopeHigh = in.Next<float>();
            rule.SetSlopeBoundaries(slopeLow, slopeHigh);
            rule.SetScaleMin(in.Next<float>());
            rule.SetScaleMax(in.Next<float>());
            rule.SetSeed(in.Next<int32_t>());
            const uint8_t bits = in.Next<uint8_t>();
            rule.SetFlag(0, bits & 1);
            rule.SetShadows(bits & 2);
            rule.SetSwayRate(in.Next<float>());
            set.AddLayer(rule);
            setRules[s].push_back(rule);
        }
        manager.AddTribbleSet(set);
    }
    // Every rule as often as a texture layer runs it, named as a layer names it.
    std::vector<Morvane::Terrain::TribbleLayer> runs;
    const int layers = 1 + in.Next<uint8_t>() % 3;
    for (int i = 0; i < layers; ++i) {
        Morvane::Terrain::TextureLayer layer;
        layer.SetName("layer" + std::to_string(i));
        layer.SetTextureName("t.dds");
        const uint8_t sets = in.Next<uint8_t>();
        for (int k = 0; k < 2; ++k) {
            if ((sets >> k) & 1) {
                const int named = (sets >> (2 + 2 * k)) % 3;
                layer.AddTribbleSet("set" + std::to_string(named));
                if (named < 2) {
                    for (Morvane::Terrain::TribbleLayer run : setRules[named]) {
                        if (run.GetName().empty())
                            run.SetName("default.geo");
                        runs.push_back(run);
                    }
                }
            }
        }
        manager.AddTextureLayer(layer);
    }
    manager.ApplyChanges(3, nullptr);

    // A patch of at most kMaxPatchSide samples a side.
    const int32_t x0 = in.Next<uint8_t>() % kSamples, z0 = in.Next<uint8_t>() % kSamples;
    const int32_t x1 = std::min(kSamples - 1, x0 + in.Next<uint8_t>() % kMaxPatchSide);
    const int32_t z1 = std::min(kSamples - 1, z0 + in.Next<uint8_t>() % kMaxPatchSide);
    Morvane::TerrainPatchRect patch;
    patch.SetExtents(TerrainPoint(x0, z0), TerrainPoint(x1, z1));
    patch.SetNormalsWanted(true);
    if (!manager.InitializePatch(&patch))
        return 0;
    for (int32_t z = z0; z <= z1; ++z) {
        for (int32_t x = x0; x <= x1; ++x) {
            const TerrainPoint pt(x, z);
            Morvane::TerrainSample* s = patch.ModifySample(pt);
            const matVector3* normal = patch.GetNormal(pt);
            if (!s || !normal)
                std::abort();
            const uint8_t f = in.Next<uint8_t>();
            // Bit 7: a raw height and normal; else a byte height, the terrain's normal.
            if (f & 0x80) {
                s->position.y = in.Next<float>();
                const float n[3] = {in.Next<float>(), in.Next<float>(), in.Next<float>()};
                *const_cast<matVector3*>(normal) = matVector3(n[0], n[1], n[2]);
            } else {
                s->position.y = float(in.Next<uint8_t>()) * 0.25f;
            }
            s->flags[2] = (f & 1) != 0;
            for (int k = 0; k < 4; ++k) {
                const bool on = (f >> (1 + k)) & 1;
                s->textureLayers[k].SetChannelID(on ? uint8_t(in.Next<uint8_t>() % 5) : 0);
                s->textureLayers[k].SetOpacityByte(on ? in.Next<uint8_t>() : 0);
            }
        }
    }
    const uint32_t id = in.Next<uint32_t>();
    const float percent = float(in.Next<uint8_t>()) / 255.0f;

    Morvane::TribbleManager foliage(nullptr, false);
    std::vector<matTransform> first;
    for (int build = 0; build < 2; ++build) {
        TribbleCell cell(&foliage, id);
        cell.Initialize(&manager, &patch);
        const TerrainPoint lo = patch.GetMinExtent(), hi = patch.GetMaxExtent();
        const size_t samples = size_t(hi.x - lo.x + 1) * size_t(hi.y - lo.y + 1);
        const float minX = float(lo.x) * spacing, maxX = float(hi.x) * spacing;
        const float minZ = float(lo.y) * spacing, maxZ = float(hi.y) * spacing;
        const float slack = 1e-3f * (1.0f + maxX + maxZ);
        for (const auto& entry : cell.GetLayers()) {
            const auto& list = entry.second->GetInstances();
            const Morvane::Terrain::TribbleLayer& rule = entry.second->GetRule();
            const size_t gathered = size_t(std::count(runs.begin(), runs.end(), rule));
            // A rule with a NaN field equals no rule, itself included: each
            // sample it grows on makes a layer of its own.
            const bool alone = !(rule == rule);
            if (gathered == 0 && !alone)
                std::abort();  // a layer no rule ran for
            const size_t cap = size_t(TribbleCell::kMaxInstancesPerSample);
            if (list.size() > (alone ? cap : gathered * samples * cap))
                std::abort();
            for (const matTransform& t : list) {
                const matVector3 p = t.GetPosition();
                if (!(p.x >= minX - slack && p.x <= maxX + slack && p.z >= minZ - slack && p.z <= maxZ + slack))
                    std::abort();
            }
        }
        const std::vector<matTransform> all = Instances(cell);
        if (build == 0) {
            first = all;
        } else {
            if (all.size() != first.size())
                std::abort();
            for (size_t i = 0; i < all.size(); ++i)
                if (!SameBits(all[i], first[i]))
                    std::abort();
        }
        cell.SetPercentToRender(percent);
        cell.Submit(nullptr);
    }
    if (foliage.GetNumContainers() != 0)
        std::abort();  // every layer gave its container back
    manager.Free();
    return 0;
}
