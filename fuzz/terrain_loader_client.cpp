// The client terrain loader end to end over a terrain taken from the input:
// its header fields (piece side, piece counts, spacing, heights), its
// texture layers and every sample (height, flags, layer slots), then one or
// two builds at cameras, view distances, detail and outline settings from
// the input. A build always ends ready; every index is below the vertex
// count, which stays within 16 bits; masks never outnumber 256, and every
// chunk's masks are ascending mask numbers.
#include "fuzz_support.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::TerrainLoaderClient;

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte()
    {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    float Float()
    {
        float f = 0;
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        std::memcpy(&f, b, 4);
        return f;
    }
};

using mvfuzz::PutU32;
using mvfuzz::PutF32;

// Pieces of 4, 8 or 16 samples, 1 or 2 of them a side: a second piece each
// way is enough to cross piece edges, and each piece is a file read and
// written again for every input.
constexpr int32_t kMaxPieceSide = 16;
constexpr int32_t kMaxPiecesASide = 2;
constexpr int32_t kMaxSide = kMaxPieceSide * kMaxPiecesASide;
constexpr int kMaxLayers = 12;
// The most an input can say: four header bytes, the layer count and two
// bytes a layer, a height, flags and four slots of two bytes a sample, and
// two builds of three floats and three bytes.
constexpr size_t kMaxInput = 4 + 1 + 2 * kMaxLayers + size_t(kMaxSide) * kMaxSide * 10 + 2 * 15;

void CheckResult(const TerrainLoaderClient& loader)
{
    if (loader.GetState() != TerrainLoaderClient::kStateReady)
        std::abort();
    const auto& vertices = loader.GetVertices();
    if (vertices.size() > TerrainLoaderClient::kMaxVertices + 1)
        std::abort();
    for (uint16_t i : loader.GetIndices())
        if (i >= vertices.size())
            std::abort();
    if (loader.GetAlphaMasks().size() > 256)
        std::abort();
    std::vector<const TerrainLoaderClient::QuadNode*> stack;
    if (loader.GetPendingRoot())
        stack.push_back(loader.GetPendingRoot());
    while (!stack.empty()) {
        const auto* n = stack.back();
        stack.pop_back();
        if (const auto* rd = n->renderData) {
            if (size_t(rd->firstIndex) + size_t(rd->triangleCount) * 3 > loader.GetIndices().size())
                std::abort();
            for (int i = 1; i < rd->maskCount; ++i)
                if (rd->maskIndices[i] <= rd->maskIndices[i - 1])
                    std::abort();
        }
        if (!n->IsLeaf())
            for (const auto* c : n->children)
                stack.push_back(c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 16 || size > kMaxInput)
        return 0;
    static const std::string dir = [] {
        thrEnableThreading();
        // Pieces are read on the calling thread: the asset loader thread
        // serving a piece the main thread was reading as well lost the
        // piece's block now and then (seen as a leak at exit).
        assSetAsyncLoading(false);
        const std::string d = mvfuzz::ScratchFolder("mv_fuzz_loader");
        assSearchPaths::Instance().AddPath(d.c_str(), ".*");
        return d;
    }();
    // Kept to the end of the process.
    static assManager* assets = [] {
        auto* a = new assManager();
        a->AddResolver(new assFileNameResolver());
        return a;
    }();
    (void)assets;
    static Morvane::VisualQuality& quality = *new Morvane::VisualQuality();
    Reader in{data, size};
    const int32_t side = 4 << (in.Byte() % 3);
    const int32_t pieces = 1 + in.Byte() % kMaxPiecesASide;
    float spacing = 0.25f + float(in.Byte() % 16) * 0.25f;
    const float top = 1.0f + float(in.Byte());
    const int32_t n = side * pieces;
    std::vector<uint8_t> header;
    for (uint32_t v : {1u, 2u, 12u, 12u})
        PutU32(header, v);
    for (float f : {0.0f, 0.0f, 0.0f, float(n - 1) * spacing, top, float(n - 1) * spacing, spacing})
        PutF32(header, f);
    for (int32_t v : {side, side, pieces, pieces})
        PutU32(header, uint32_t(v));
    {
        // The terrain and its visualiser live for the process: the
        // visualiser starts a loader thread of its own, which never builds
        // here, and a thread a run cost more than the build under test. The
        // terrain is freed after every input and read afresh from the next.
        static Morvane::TerrainManagerClient& manager = [] () -> Morvane::TerrainManagerClient& {
            auto* m = new Morvane::TerrainManagerClient(true);
            m->SetOutputDirectory(dir);
            return *m;
        }();
        Morvane::TerrainManagerClient::InitParams params;
        params.cacheLimit = 4 << 20;
        // A terrain of its own for each size: every input writes all of its
        // samples, so the pieces the last input of that size saved serve as they
        // are, and no input removes and makes files again (each change of the
        // folder had the path cache list it anew).
        params.terrainId = 0x2a00u | uint32_t(side) << 2 | uint32_t(pieces);
        if (manager.InitializeFromHeader(header.data(), header.size(), params) != 0)
            return 0;
        // Up to 12 layers over three textures, so that neighbours may share.
        const int layers = in.Byte() % (kMaxLayers + 1);
        static const char* kTextures[3] = {"a", "b", "A"};
        for (int i = 0; i < layers; ++i) {
            Morvane::Terrain::TextureLayer layer;
            layer.SetName(std::string(1, char('k' + i)));
            layer.SetTextureName(kTextures[in.Byte() % 3]);
            layer.SetScale(1.0f + float(in.Byte() % 2));
            manager.AddTextureLayer(layer);
        }
        manager.ApplyChanges(1, nullptr);
        for (int p = 0; p < pieces * pieces; ++p) {
            Morvane::TerrainPiece* piece = manager.AcquirePieceWrite(p);
            if (!piece)
                continue;
            for (int z = 0; z < side; ++z) {
                for (int x = 0; x < side; ++x) {
                    Morvane::TerrainSample s;
                    piece->GetSample(Morvane::TerrainPoint(x, z), &s);
                    const uint8_t h = in.Byte(), f = in.Byte();
                    s.position.y = top * float(h) / 255.0f;
                    for (int k = 0; k < 4; ++k)
                        s.flags[k] = (f >> k) & 1;
                    for (int k = 0; k < 4; ++k) {
                        const bool on = (f >> (4 + k)) & 1;
                        s.textureLayers[k].SetChannelID(on ? uint8_t(in.Byte() % 16) : 0);
                        s.textureLayers[k].SetOpacityByte(on ? in.Byte() : 0);
                    }
                    piece->SetSample(Morvane::TerrainPoint(x, z), s);
                }
            }
            manager.ReleasePiece(piece);
        }
        static Morvane::TerrainVisualizerClient& visualizer = [] () -> Morvane::TerrainVisualizerClient& {
            auto* v = new Morvane::TerrainVisualizerClient();
            v->Initialize(&manager);
            return *v;
        }();
        {
            TerrainLoaderClient loader(&visualizer);
            for (int build = 0; build < 2 && in.size; ++build) {
                const float far = in.Float();
                const float x = in.Float(), z = in.Float();
                visualizer.SetSettings(far, far);
                quality.SetTerrainQuality(float(in.Byte()) / 255.0f);
                quality.SetViewDistance(float(in.Byte()) / 255.0f);
                loader.SetFlag(TerrainLoaderClient::kFlagOutlines, in.Byte() & 1);
                {
                    std::lock_guard<std::mutex> guard(loader.GetStateMutex());
                    loader.SetCameraPosition(matVector3(x, 0.0f, z), true);
                }
                loader.Reset();
                loader.Build();
                CheckResult(loader);
            }
        }
        manager.Free();
    }
    return 0;
}
