// The start zone read back as the client reads it: the map's pack opened
// from the [Paths] "Maps" folder, the terrain through the client's terrain
// manager, the layer textures through the effect layer's texture assets,
// with no report of a warning or worse; every file written again from what
// was read is the same bytes; and the ground has the shape the zone's own
// numbers give it.
#include "tools/zonegen/skywriter.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/terrainwriter.h"
#include "tools/zonegen/zonewriter.h"

#include "client/mv/gameclient/scripthooks.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainpiece.h"
#include "shared/mv/util/config.h"
#include "support/game_reports.h"
#include "support/report_capture.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace zg = Morvane::zonegen;
using T = zg::StartTerrain;
using Morvane::TerrainManagerBase;
using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;

using Bytes = std::vector<char>;

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The zone of a seed, written once for the whole program into a folder of
// its own (an absolute path: cases move between scratch folders).
std::string DataFolder(uint32_t seed)
{
    static std::map<uint32_t, std::string> made;
    static const fs::path root = fs::current_path() / "zones";
    auto it = made.find(seed);
    if (it != made.end())
        return it->second;
    const std::string folder = (root / std::to_string(seed)).string();
    fs::remove_all(folder);
    std::string error;
    EXPECT_TRUE(zg::WriteStartZone(seed, folder, error)) << error;
    made[seed] = folder;
    return folder;
}

TerrainManagerBase::InitParams Params()
{
    TerrainManagerBase::InitParams params;
    // The client's own piece cache.
    params.cacheLimit = Morvane::World::kTerrainCacheBytes;
    params.terrainId = T::kTerrainId;
    params.terrainNumber = T::kTerrainNumber;
    return params;
}

// The samples' quantization: half a step of the header's height range in
// 4095 steps, and a little for the float sums that place a sample.
float HeightTolerance(const TerrainManagerBase& terrain)
{
    return (terrain.GetMax().y - terrain.GetMin().y) / 4095.0f * 0.5f + 1e-4f;
}

// The client's way to a map's terrain: the map's pack from the maps folder
// the application configuration names, in the asset manager's resolvers.
class ZoneReadback : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = DataFolder(zg::kDefaultSeed);
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        thrEnableThreading();
        assets = std::make_unique<assManager>();
        app.SetItem("Paths", "Maps", data + "/maps/");
        pack.Switch(T::kTerrainId, T::kMapName, app);
        ASSERT_NE(pack.GetResolver(), nullptr) << "no pack for map \"start\" below " << data;
    }
    void TearDown() override
    {
        factory.reset();
        if (device) {
            effDeviceServices::Get() = effDeviceServices();
            EXPECT_EQ(device->Release(), 0u) << "every texture was released";
            d3d->Release();
        }
        assets->DeleteResolvers();
        assets.reset();
    }

    // The software device as the effect layer's device, with the texture factory.
    void MakeDevice()
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        effDeviceServices::Get().device = device;
        factory = std::make_unique<effTextureFactory>();
    }

    // An entry's bytes as the pack holds them.
    Bytes Entry(const std::string& name)
    {
        std::unique_ptr<stoFile> file(
            pack.GetResolver()->GetPackManager().OpenFile(assPackEntryName(assId(name.c_str())), true));
        if (!file) {
            ADD_FAILURE() << "no entry " << name;
            return {};
        }
        Bytes bytes(size_t(std::max(file->GetLength(), 0)));
        if (!bytes.empty()) {
            EXPECT_EQ(file->Read(bytes.data(), uint32_t(bytes.size())), 0) << name;
        }
        return bytes;
    }

    // The whole terrain's samples, read through the manager.
    std::vector<TerrainSample> ReadAll(TerrainManagerClient& terrain)
    {
        const int32_t side = terrain.GetSamplesX();
        std::vector<TerrainSample> samples(size_t(side) * size_t(side));
        std::vector<uint8_t> read(samples.size(), 0);
        terrain.ReadRect(TerrainPoint(0, 0), TerrainPoint(side - 1, side - 1), samples.data(), read.data(), nullptr);
        EXPECT_EQ(std::count(read.begin(), read.end(), uint8_t(1)), std::ptrdiff_t(samples.size()))
            << "every sample reads";
        return samples;
    }

    mvtest::ReportCapture engineReports;
    mvtest::GameReports gameReports;
    std::string data;
    std::unique_ptr<assManager> assets;
    Morvane::Config app;
    Morvane::MapTerrainPack pack;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::unique_ptr<effTextureFactory> factory;
};

struct LayerRow {
    const char* name;
    const char* texture;
    float scale;
    uint8_t channel;
};
// The zone's layers, bottom first (a higher channel paints over a lower).
const LayerRow kLayers[] = {
    {"grass", "start_grass.dds", 8.0f, 1},
    {"dirt", "start_dirt.dds", 6.0f, 2},
    {"rock", "start_rock.dds", 10.0f, 3},
};

TEST_F(ZoneReadback, TheTerrainAndItsTexturesReadAsTheClientReadsThem)
{
    TerrainManagerClient terrain;
    TerrainManagerClient::InitParams init;
    static_cast<TerrainManagerBase::InitParams&>(init) = Params();
    ASSERT_EQ(terrain.Initialize(init), 0);
    // 512 m a side around the origin, in 4 x 4 pieces of 128 samples.
    EXPECT_EQ(terrain.GetSamplesX(), 512);
    EXPECT_EQ(terrain.GetSamplesZ(), 512);
    EXPECT_EQ(terrain.GetPiecesX(), 4);
    EXPECT_EQ(terrain.GetPiecesZ(), 4);
    EXPECT_EQ(terrain.GetSampleSpacing(), 1.0f);
    EXPECT_EQ(terrain.GetMin().x, -256.0f);
    EXPECT_EQ(terrain.GetMin().z, -256.0f);
    EXPECT_EQ(terrain.GetMax().x, 255.0f);
    EXPECT_EQ(terrain.GetMax().z, 255.0f);
    EXPECT_LT(terrain.GetMin().y, T::kWaterLevel - T::kLakeDepth);
    ASSERT_EQ(terrain.GetNumTextureLayers(), 3);
    for (int i = 0; i < 3; ++i) {
        const LayerRow& row = kLayers[i];
        SCOPED_TRACE(row.name);
        const Morvane::Terrain::TextureLayer& layer = terrain.GetTextureLayer(i);
        EXPECT_EQ(layer.GetName(), row.name);
        EXPECT_EQ(layer.GetTextureName(), row.texture);
        EXPECT_EQ(layer.GetScale(), row.scale);
        EXPECT_EQ(layer.GetChannelID(), row.channel);
        EXPECT_EQ(layer.GetNumTribbleSets(), 0);
    }
    for (int32_t id = 0; id < 16; ++id) {
        Morvane::TerrainPiece* piece = terrain.AcquirePieceRead(id);
        EXPECT_NE(piece, nullptr) << "piece " << id;
        terrain.ReleasePiece(piece);
    }
    ReadAll(terrain);
    // The whole zone stays in the client's piece cache.
    EXPECT_LE(terrain.GetCacheSize(), Morvane::World::kTerrainCacheBytes);
    EXPECT_EQ(terrain.GetCacheSize(), 16 * Morvane::TerrainPiece::MemoryCost(128, 128));
    terrain.Free();

    // The layers' textures as the terrain display loads them: by the base
    // name, with the file's levels, in the file's format and size.
    MakeDevice();
    for (const LayerRow& row : kLayers) {
        SCOPED_TRACE(row.texture);
        effTextureContext context;
        effTexture texture;
        ASSERT_EQ(texture.Load(&context, assId(row.texture)), 0);
        ASSERT_TRUE(texture.IsValid());
        EXPECT_EQ(texture->GetWidth(), 256);
        EXPECT_EQ(texture->GetHeight(), 256);
        EXPECT_EQ(texture->GetLevelCount(), 9) << "256 down to 1";
        EXPECT_EQ(texture->GetFormat(), D3DFMT_A8R8G8B8);
    }

    for (const mvtest::ReportCapture::Report& report : engineReports.reports)
        EXPECT_LT(report.level, int(corLevelWarning)) << report.message;
    EXPECT_EQ(gameReports.Lines(), std::vector<std::string>{});
}

TEST_F(ZoneReadback, EveryFileWrittenAgainFromWhatWasReadIsTheSameBytes)
{
    TerrainManagerClient terrain;
    TerrainManagerClient::InitParams init;
    static_cast<TerrainManagerBase::InitParams&>(init) = Params();
    ASSERT_EQ(terrain.Initialize(init), 0);

    // The header from the extents read.
    {
        TerrainManagerClient writer(true);
        writer.SetOutputDirectory("rewritten");
        fs::create_directory("rewritten");
        ASSERT_EQ(TerrainManagerBase::WriteHeader(writer, terrain.GetMin(), terrain.GetMax(),
                                                  terrain.GetSampleSpacing(), Params()),
                  0);
        EXPECT_EQ(ReadFile("rewritten/t00000001_0.thd"), Entry("t00000001_0.thd"));
    }
    // Each piece from its samples read: the version, then the packed samples.
    const std::vector<std::string> names = zg::TerrainFileNames();
    for (int32_t id = 0; id < 16; ++id) {
        Morvane::TerrainPiece* piece = terrain.AcquirePieceRead(id);
        ASSERT_NE(piece, nullptr);
        Bytes bytes(4 + 128 * 128 * 12, 0);
        bytes[0] = 2;
        EXPECT_EQ(piece->PackSamples(reinterpret_cast<uint8_t*>(bytes.data()) + 4, bytes.size() - 4), 128 * 128 * 12);
        terrain.ReleasePiece(piece);
        char name[64];
        std::snprintf(name, sizeof name, "t00000001_%x_0.tpc", unsigned(id));
        EXPECT_EQ(bytes, Entry(name)) << name;
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    terrain.Free();

    // The layer file from the layers read, saved by a tool's manager.
    {
        TerrainManagerClient tool(true);
        tool.SetOutputDirectory("rewritten");
        ASSERT_EQ(tool.Initialize(init), 0);
        for (int i = 0; i < tool.GetNumTextureLayers(); ++i)
            tool.SetTextureLayer(i, Morvane::Terrain::TextureLayer(tool.GetTextureLayer(i)));
        tool.ApplyChanges(TerrainManagerClient::kChangeTextureLayers, nullptr);
        ASSERT_TRUE(tool.SaveLayerData());
        EXPECT_EQ(ReadFile("rewritten/t00000001_texlayers.tab"), Entry("t00000001_texlayers.tab"));
        tool.Free();
    }

    // The textures from their device copies.
    MakeDevice();
    for (const LayerRow& row : kLayers) {
        SCOPED_TRACE(row.texture);
        effTextureContext context;
        effTexture texture;
        ASSERT_EQ(texture.Load(&context, assId(row.texture)), 0);
        const std::string path = std::string("rewritten/") + row.texture;
        ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, texture->GetDeviceTexture(), nullptr), D3D_OK);
        EXPECT_EQ(ReadFile(path), Entry(row.texture));
    }

    // The sky description from the one read.
    {
        Morvane::Skydata sky;
        ASSERT_TRUE(sky.Load(zg::StartSky::kFileName));
        ASSERT_TRUE(sky.Save(std::string("rewritten/") + zg::StartSky::kFileName));
        EXPECT_EQ(ReadFile(std::string("rewritten/") + zg::StartSky::kFileName), Entry(zg::StartSky::kFileName));
    }

    // The pack from its entries, in the order they lie in it.
    std::vector<stoPackEntry> entries;
    pack.GetResolver()->GetPackManager().GetTable().ForEach(
        [&](utlStringId, const std::vector<stoPackEntry>& list) { entries.insert(entries.end(), list.begin(), list.end()); });
    std::sort(entries.begin(), entries.end(),
              [](const stoPackEntry& a, const stoPackEntry& b) { return a.position < b.position; });
    ASSERT_EQ(entries.size(), names.size() + 4) << "the terrain's files, the three textures and the sky";
    {
        assPackEntryTable table;
        stoPackOSFile copy(false);
        ASSERT_EQ(copy.Open("rewritten/copy.glm", table), 0);
        for (const stoPackEntry& entry : entries) {
            const Bytes bytes = Entry(entry.name.GetString());
            stoPackEntry written;
            ASSERT_EQ(copy.WriteEntry(entry.name.GetString(), bytes.data(), uint32_t(bytes.size()), written), 0);
            written.originalSize = entry.originalSize;
            table.Append(written.name, written);
        }
        ASSERT_EQ(copy.WriteIndex(table), 0);
        copy.Close();
    }
    EXPECT_EQ(ReadFile("rewritten/copy.glm"), ReadFile(data + "/maps/start/t00000001_terrain.glm"));
}

// Along and across the valley's axis.
void Valley(float x, float z, float& along, float& across)
{
    along = x * T::kValleyAxisX + z * T::kValleyAxisZ;
    across = -x * T::kValleyAxisZ + z * T::kValleyAxisX;
}

TEST_F(ZoneReadback, TheGroundHasTheZonesShape)
{
    TerrainManagerClient terrain;
    TerrainManagerClient::InitParams init;
    static_cast<TerrainManagerBase::InitParams&>(init) = Params();
    ASSERT_EQ(terrain.Initialize(init), 0);
    const float tolerance = HeightTolerance(terrain);
    const std::vector<TerrainSample> samples = ReadAll(terrain);
    const int32_t side = terrain.GetSamplesX();
    auto at = [&](int32_t x, int32_t z) -> const TerrainSample& { return samples[size_t(z) * size_t(side) + size_t(x)]; };
    // The sample at a world point on the grid.
    auto sampleAt = [&](float x, float z) -> const TerrainSample& {
        return at(int32_t(std::lround(x - T::kMinX)), int32_t(std::lround(z - T::kMinZ)));
    };

    float highestHill = -1e9f;
    for (const TerrainSample& s : samples) {
        const float x = s.position.x, z = s.position.z, y = s.position.y;
        // The flat centre at height 0, to the samples' quantization.
        if (x * x + z * z <= T::kFlatRadius * T::kFlatRadius) {
            ASSERT_NEAR(y, 0.0f, tolerance) << "at " << x << ", " << z;
        }
        // The lake's floor at least the shelf under the water.
        if (T::LakeRadius2(x, z) <= T::kLakeInner) {
            ASSERT_LT(y, T::kWaterLevel - T::kLakeShelf + tolerance) << "at " << x << ", " << z;
        }
        // Ground everywhere; walkable exactly where it is out of the water.
        ASSERT_TRUE(s.flags[0]);
        ASSERT_EQ(s.flags[1], y > T::kWaterLevel) << "at " << x << ", " << z << " height " << y;
        highestHill = std::max(highestHill, y);
    }
    // The lake's centre on the axis is its deepest point.
    float along, across;
    Valley(90.0f, 120.0f, along, across);
    ASSERT_EQ(along, T::kLakeDistance);
    ASSERT_EQ(across, 0.0f);
    EXPECT_NEAR(sampleAt(90.0f, 120.0f).position.y, T::kWaterLevel - T::kLakeShelf - T::kLakeDepth, tolerance);
    // The valley floor between the flat and the lake: out of the water, no
    // higher than the floor.
    for (float d = 80.0f; d <= 100.0f; d += 5.0f) {
        const float y = sampleAt(d * T::kValleyAxisX, d * T::kValleyAxisZ).position.y;
        EXPECT_GT(y, T::kWaterLevel) << d << " m along the valley";
        EXPECT_LE(y, T::kValleyFloor + tolerance) << d << " m along the valley";
    }
    // Hills all around, away from the valley: at 230 m out in eight
    // directions (the one nearest the valley left out), each 20 m above the
    // flat at least.
    for (int k = 0; k < 8; ++k) {
        const float angle = float(k) * 0.7853982f;
        const float x = 230.0f * std::cos(angle), z = 230.0f * std::sin(angle);
        Valley(x, z, along, across);
        if (along > 0.0f && std::fabs(across) < 60.0f)
            continue;
        EXPECT_GT(sampleAt(std::round(x), std::round(z)).position.y, 20.0f) << "direction " << k;
    }
    EXPECT_LT(highestHill, terrain.GetMax().y);

    // Rays straight down, as picks and the walking ground test take them,
    // meet the ground at the heights the zone gives these points.
    struct Ray {
        const char* where;
        float x, z;
        float ground;
    };
    const Ray rays[] = {
        {"the centre", 0.0f, 0.0f, 0.0f},
        {"the flat's edge", 30.0f, -30.0f, 0.0f},
        {"the lake's centre", 90.0f, 120.0f, T::kWaterLevel - T::kLakeShelf - T::kLakeDepth},
        {"the valley floor", 54.0f, 72.0f, T::kValleyFloor},
    };
    for (const Ray& ray : rays) {
        SCOPED_TRACE(ray.where);
        matVector3 end(ray.x, -100.0f, ray.z);
        ASSERT_TRUE(terrain.IntersectRay(matVector3(ray.x, 100.0f, ray.z), end, 0, false));
        EXPECT_NEAR(end.y, ray.ground, tolerance + 1e-3f);
        EXPECT_NEAR(end.x, ray.x, 1e-3f);
        EXPECT_NEAR(end.z, ray.z, 1e-3f);
    }
}

TEST_F(ZoneReadback, TheLayersBlendToOneEverywhereAndRockCoversTheSteepGround)
{
    TerrainManagerClient terrain;
    TerrainManagerClient::InitParams init;
    static_cast<TerrainManagerBase::InitParams&>(init) = Params();
    ASSERT_EQ(terrain.Initialize(init), 0);
    const std::vector<TerrainSample> samples = ReadAll(terrain);
    const int32_t side = terrain.GetSamplesX();
    float mostShown[4] = {0, 0, 0, 0};
    for (int32_t z = 1; z + 1 < side; ++z)
        for (int32_t x = 1; x + 1 < side; ++x) {
            const TerrainSample& s = samples[size_t(z) * size_t(side) + size_t(x)];
            // The grass is the opaque base, so the shares that show of the
            // layers over it make the whole ground.
            float grass = 0.0f;
            ASSERT_TRUE(s.GetTextureLayerOpacity(1, grass)) << x << ", " << z;
            ASSERT_EQ(grass, 1.0f);
            float sum = 0.0f;
            for (const auto& slot : s.textureLayers) {
                if (slot.GetChannelID() == 0)
                    continue;
                ASSERT_LE(slot.GetChannelID(), 3);
                const float shown = s.ComputeVisibleOpacity(slot.GetChannelID(), slot.GetOpacity());
                mostShown[slot.GetChannelID()] = std::max(mostShown[slot.GetChannelID()], shown);
                sum += shown;
            }
            ASSERT_NEAR(sum, 1.0f, 1e-5f) << x << ", " << z;
            // Slopes over 45 degrees are bare rock.
            const auto height = [&](int32_t px, int32_t pz) { return samples[size_t(pz) * size_t(side) + size_t(px)].position.y; };
            const float dx = (height(x + 1, z) - height(x - 1, z)) * 0.5f;
            const float dz = (height(x, z + 1) - height(x, z - 1)) * 0.5f;
            if (std::sqrt(dx * dx + dz * dz) > 1.0f) {
                float rock = 0.0f;
                ASSERT_TRUE(s.GetTextureLayerOpacity(3, rock)) << x << ", " << z;
                ASSERT_EQ(rock, 1.0f) << x << ", " << z;
            }
        }
    // Each layer is somewhere the ground that shows.
    for (const LayerRow& row : kLayers)
        EXPECT_GT(mostShown[row.channel], 0.9f) << row.name;
}

// The game's terrain display over the zone, built around a camera at the
// centre as its loader thread builds it: one mesh of the ground below the
// 16-bit index limit, its vertices on the samples' heights, and one mask
// for each layer whose shares add up to the whole ground.
TEST_F(ZoneReadback, TheTerrainDisplayBuildsTheZoneAroundTheCentre)
{
    TerrainManagerClient terrain;
    TerrainManagerClient::InitParams init;
    static_cast<TerrainManagerBase::InitParams&>(init) = Params();
    ASSERT_EQ(terrain.Initialize(init), 0);
    const float tolerance = HeightTolerance(terrain);
    const std::vector<TerrainSample> samples = ReadAll(terrain);
    const int32_t side = terrain.GetSamplesX();
    Morvane::VisualQuality quality;
    Morvane::TerrainVisualizerClient display;
    display.Initialize(&terrain);
    ASSERT_TRUE(display.IsInitialized());
    {
        Morvane::TerrainLoaderClient loader(&display);
        {
            std::lock_guard<std::mutex> guard(loader.GetStateMutex());
            loader.SetCameraPosition(matVector3(0.0f, 2.0f, 0.0f), true);
        }
        loader.Reset();
        loader.Build();

        const auto& vertices = loader.GetVertices();
        ASSERT_FALSE(vertices.empty());
        EXPECT_LE(vertices.size(), size_t(Morvane::TerrainLoaderClient::kMaxVertices));
        EXPECT_FALSE(loader.GetIndices().empty());
        for (const Morvane::TerrainVertex& v : vertices) {
            const long x = std::lround(v.position.x - T::kMinX), z = std::lround(v.position.z - T::kMinZ);
            ASSERT_TRUE(x >= 0 && x < side && z >= 0 && z < side) << v.position.x << ", " << v.position.z;
            ASSERT_NEAR(v.position.y, samples[size_t(z) * size_t(side) + size_t(x)].position.y, tolerance)
                << v.position.x << ", " << v.position.z;
        }

        // The base mask, then one a layer: the three textures differ.
        ASSERT_EQ(loader.GetAlphaMasks().size(), 4u);
        for (const LayerRow& row : kLayers)
            EXPECT_EQ(loader.GetMaskOfChannel(row.channel), int(row.channel)) << row.name;
        const int32_t width = loader.GetMaskWidth(), height = loader.GetMaskHeight();
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 0);
        const auto& masks = loader.GetAlphaMasks();
        const TerrainPoint origin = loader.GetOriginSample();
        for (int32_t mz = 0; mz < height; ++mz)
            for (int32_t mx = 0; mx < width; ++mx) {
                const int32_t i = mz * width + mx;
                ASSERT_EQ(int(masks[0].data[i]), 255) << "ground everywhere, " << mx << ", " << mz;
                const int32_t x = std::min(origin.x + mx, side - 1), z = std::min(origin.y + mz, side - 1);
                const TerrainSample& s = samples[size_t(z) * size_t(side) + size_t(x)];
                // Each layer's mask holds the share of it that shows, to
                // the byte; the display leaves out a share of 3/255 or less.
                for (const LayerRow& row : kLayers) {
                    float opacity = 0.0f;
                    const float shown =
                        s.GetTextureLayerOpacity(row.channel, opacity) ? s.ComputeVisibleOpacity(row.channel, opacity) : 0.0f;
                    const int want = shown * 255.0f <= 3.5f ? 0 : int(std::lround(shown * 255.0f));
                    ASSERT_LE(std::abs(int(masks[row.channel].data[i]) - want), 1)
                        << row.name << " at " << x << ", " << z << ": " << int(masks[row.channel].data[i]);
                }
            }
    }
    display.Shutdown();
    terrain.Free();
}

// The sky description as the region manager imports it: the sun casting
// shadows and the hemispheric ambient, their keys through the day, the fog
// keys, with every value as the zone gives it.
TEST_F(ZoneReadback, TheSkyDescriptionHoldsTheSunTheAmbientAndTheFog)
{
    using Sky = zg::StartSky;
    Morvane::Skydata sky;
    ASSERT_TRUE(sky.Load(Sky::kFileName));
    EXPECT_TRUE(sky.GetWeatherActive());
    EXPECT_TRUE(sky.GetSkyLayers().empty());
    const std::list<Morvane::LightData>& lights = sky.GetGlobalLights().GetLights();
    ASSERT_EQ(lights.size(), 2u);
    struct Row {
        const char* name;
        bool hemi;
        bool shadows;
        int keyType;
        const Sky::LightKey* keys;
        int count;
    };
    const Row rows[] = {
        {"Sun", false, true, 1, Sky::kSun, Sky::kSunKeys},
        {"Sky ambient", true, false, 2, Sky::kAmbient, Sky::kAmbientKeys},
    };
    auto light = lights.begin();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(light->GetName(), row.name);
        EXPECT_EQ(light->GetHemi(), row.hemi);
        EXPECT_EQ(light->GetCastsShadows(), row.shadows);
        EXPECT_TRUE(light->GetActive());
        ASSERT_EQ(light->GetNumKeyFrames(), row.count);
        for (int i = 0; i < row.count; ++i) {
            const Morvane::LightKeyFrame& key = light->GetKeyFrame(i);
            EXPECT_EQ(key.GetTime(), row.keys[i].time) << i;
            EXPECT_EQ(key.GetDiffuse(), row.keys[i].colour) << i;
            // The intensity as the brightness stored beside it gives it back.
            EXPECT_NEAR(key.GetDIntensity(), row.keys[i].intensity, 1e-6f) << i;
            EXPECT_EQ(key.GetType(), row.keyType) << i;
        }
        ++light;
    }
    // The sun comes down from above the horizon, at 55 degrees.
    const matVector3 down = lights.front().GetOrientation();
    EXPECT_NEAR(down.x * down.x + down.y * down.y + down.z * down.z, 1.0f, 1e-5f);
    EXPECT_NEAR(down.y, -0.81915f, 1e-5f);
    // Noon is the sun's brightest key and its whitest.
    EXPECT_EQ(lights.front().GetKeyFrame(2).GetTime(), 0.5f);
    ASSERT_EQ(sky.GetFogFrames().size(), size_t(Sky::kFogKeys));
    int i = 0;
    for (const Morvane::FogKeyFrame& key : sky.GetFogFrames()) {
        SCOPED_TRACE(i);
        EXPECT_EQ(key.GetTime(), Sky::kFog[i].time);
        EXPECT_EQ(key.GetColor(), Sky::kFog[i].colour);
        EXPECT_EQ(key.GetStartDist(), Sky::kFog[i].start);
        EXPECT_EQ(key.GetEndDist(), Sky::kFog[i].end);
        EXPECT_TRUE(key.GetUsed());
        // The fog starts before it ends, and ends inside the zone's diagonal.
        EXPECT_LT(key.GetStartDist(), key.GetEndDist());
        EXPECT_LT(key.GetEndDist(), 725.0f);
        ++i;
    }
    for (const mvtest::ReportCapture::Report& report : engineReports.reports)
        EXPECT_LT(report.level, int(corLevelWarning)) << report.message;
}

// Another seed: other hills over the same layout.
TEST(ZoneSeeds, AnotherSeedGivesOtherHillsOverTheSameLayout)
{
    const zg::TerrainSamples one = zg::ComputeSamples(T(1));
    const zg::TerrainSamples two = zg::ComputeSamples(T(2));
    ASSERT_EQ(one.heights.size(), two.heights.size());
    float largest = 0.0f;
    for (size_t i = 0; i < one.heights.size(); ++i) {
        const float x = T::kMinX + float(i % size_t(one.side)), z = T::kMinZ + float(i / size_t(one.side));
        if (x * x + z * z <= T::kFlatRadius * T::kFlatRadius || T::LakeRadius2(x, z) <= T::kLakeInner) {
            ASSERT_EQ(one.heights[i], two.heights[i]) << "the flat and the lake stay: " << x << ", " << z;
        }
        largest = std::max(largest, std::fabs(one.heights[i] - two.heights[i]));
    }
    EXPECT_GT(largest, 2.0f) << "the hills differ";
    EXPECT_NE(ReadFile(DataFolder(1) + "/maps/start/t00000001_terrain.glm"),
              ReadFile(DataFolder(2) + "/maps/start/t00000001_terrain.glm"));
}

}  // namespace
