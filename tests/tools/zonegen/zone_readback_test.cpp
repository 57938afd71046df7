// The start zone read back as the client reads it: the map's pack opened
// from the [Paths] "Maps" folder, the terrain through the client's terrain
// manager, the layer textures through the effect layer's texture assets,
// with no report of a warning or worse; every file written again from what
// was read is the same bytes; the ground has the shape the zone's own
// numbers give it; and the people bind, breathe and walk as the client's
// entity bodies play them.
#include "tools/zonegen/blobtexture.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/skywriter.h"
#include "tools/zonegen/startskylayers.h"
#include "tools/zonegen/startbodies.h"
#include "tools/zonegen/startflora.h"
#include "tools/zonegen/startpeople.h"
#include "tools/zonegen/startsmoke.h"
#include "tools/zonegen/startsparks.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/startwater.h"
#include "tools/zonegen/terrainwriter.h"
#include "tools/zonegen/zonewriter.h"
#include "tools/server/zone.h"
#include "zone_program.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/gameclient/scripthooks.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/waterphase.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxopacityevent.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxattachpackageevent.h"
#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxaudioevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/sfxbonetrackerevent.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxSequence.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/ui_data_assets.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/thread/thrThreading.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainpiece.h"
#include "shared/mv/util/config.h"
#include "support/game_reports.h"
#include "support/report_capture.h"

#include "../../lumarc/animation/anim_test_support.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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

// The zone's centre, where the server plays it: the ground a square of
// 512 samples one metre apart round it, 256 m to each side.
constexpr float kCentreX = 512.0f, kCentreZ = 512.0f;

// The squared distance of (x, z) from the centre.
float FromCentre2(float x, float z)
{
    return (x - kCentreX) * (x - kCentreX) + (z - kCentreZ) * (z - kCentreZ);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// The same, as the client's terrain manager takes them.
TerrainManagerClient::InitParams ClientParams()
{
    TerrainManagerClient::InitParams init;
    static_cast<TerrainManagerBase::InitParams&>(init) = Params();
    return init;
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
        // The zone the program writes with its default seed.
        data = zonetest::DefaultZone();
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

    // No report at WARNING or above from the engine, nor (gameToo) any line
    // from the game code.
    void ExpectNoReports(bool gameToo)
    {
        for (const mvtest::ReportCapture::Report& report : engineReports.reports)
            EXPECT_LT(report.level, int(corLevelWarning)) << report.message;
        if (gameToo) {
            EXPECT_EQ(gameReports.Lines(), std::vector<std::string>{});
        }
    }

    // What the object writes again as the asset files are written.
    template <class T>
    static Bytes WrittenAgain(T& object)
    {
        stoFileMemory file(64 * 1024);
        {
            stoChunkWriter writer(&file, stoChunkBinary);
            EXPECT_EQ(object.Serialize(writer), 0);
        }
        return Bytes(reinterpret_cast<const char*>(file.GetData()),
                     reinterpret_cast<const char*>(file.GetData()) + file.GetLength());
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
    const char* foliage;  // the foliage set the layer names, or null
};
// The zone's layers, bottom first (a higher channel paints over a lower).
const LayerRow kLayers[] = {
    {"grass", "start_grass.dds", 8.0f, 1, "start_meadow"},
    {"dirt", "start_dirt.dds", 6.0f, 2, nullptr},
    {"rock", "start_rock.dds", 10.0f, 3, nullptr},
};

TEST_F(ZoneReadback, TheTerrainAndItsTexturesReadAsTheClientReadsThem)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
    // 512 m a side around the origin, in 4 x 4 pieces of 128 samples.
    EXPECT_EQ(terrain.GetSamplesX(), 512);
    EXPECT_EQ(terrain.GetSamplesZ(), 512);
    EXPECT_EQ(terrain.GetPiecesX(), 4);
    EXPECT_EQ(terrain.GetPiecesZ(), 4);
    EXPECT_EQ(terrain.GetSampleSpacing(), 1.0f);
    EXPECT_EQ(terrain.GetMin().x, 256.0f);
    EXPECT_EQ(terrain.GetMin().z, 256.0f);
    EXPECT_EQ(terrain.GetMax().x, 767.0f);
    EXPECT_EQ(terrain.GetMax().z, 767.0f);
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
        ASSERT_EQ(layer.GetNumTribbleSets(), row.foliage ? 1 : 0);
        if (row.foliage) {
            EXPECT_EQ(layer.GetTribbleSet(0), row.foliage);
        }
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

    // The blob shadows' disc as they load it: 64 texels a side with its 7
    // levels, grey 0.45 (115 of 255) in the middle, rising outward to white
    // at the rim and in the corners, alike in every channel.
    {
        effTextureContext context;
        effTexture blob;
        ASSERT_EQ(blob.Load(&context, assId(zg::BlobTexture::kFileName)), 0);
        ASSERT_TRUE(blob.IsValid());
        EXPECT_EQ(blob->GetWidth(), 64);
        EXPECT_EQ(blob->GetHeight(), 64);
        EXPECT_EQ(blob->GetLevelCount(), 7);
        IDirect3DTexture9* texels = static_cast<IDirect3DTexture9*>(blob->GetDeviceTexture());
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texels->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const auto at = [&](int x, int y) {
            return static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch) + size_t(x) * 4;
        };
        EXPECT_EQ(at(32, 32)[0], 115);
        EXPECT_EQ(at(0, 0)[0], 255);
        EXPECT_EQ(at(0, 32)[0], 255) << "the rim";
        int previous = 0;
        for (int x = 32; x < 64; ++x) {
            const uint8_t* p = at(x, 32);
            EXPECT_GE(int(p[0]), previous) << x;
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            EXPECT_EQ(p[3], 255);
            previous = p[0];
        }
        texels->UnlockRect(0);
    }

    ExpectNoReports(true);
}

TEST_F(ZoneReadback, EveryFileWrittenAgainFromWhatWasReadIsTheSameBytes)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);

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
        ASSERT_EQ(tool.Initialize(ClientParams()), 0);
        for (int i = 0; i < tool.GetNumTextureLayers(); ++i)
            tool.SetTextureLayer(i, Morvane::Terrain::TextureLayer(tool.GetTextureLayer(i)));
        ASSERT_EQ(tool.GetNumTribbleSets(), 1);
        Morvane::Terrain::TribbleSet set;
        tool.GetTribbleSet(0, set);
        tool.SetTribbleSet(set);
        tool.ApplyChanges(TerrainManagerClient::kChangeTextureLayers | TerrainManagerClient::kChangeTribbleSets, nullptr);
        ASSERT_TRUE(tool.SaveLayerData());
        EXPECT_EQ(ReadFile("rewritten/t00000001_texlayers.tab"), Entry("t00000001_texlayers.tab"));
        EXPECT_EQ(ReadFile("rewritten/t00000001_tribbleset.tab"), Entry("t00000001_tribbleset.tab"));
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
    ASSERT_EQ(entries.size(), names.size() + 4 + zg::StartFlora::kPlantCount + zg::StartBodies::FileNames().size() +
                                  zg::StartPeople::FileNames().size() + 1 + zg::StartSmoke::FileNames().size() + 1 +
                                  zg::StartSparks::FileNames().size() + 1 + zg::StartSkyLayers::FileNames().size())
        << "the terrain's files, the three textures, the sky, the meadow's geometry, the bodies' files, the "
           "people's and the water's geometry, the smoke's files, the lantern template, the sparks' files, the "
           "blob shadows' texture, the sky layers' geometry and textures";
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

// Along and across the valley's axis, from the centre.
void Valley(float x, float z, float& along, float& across)
{
    x -= kCentreX;
    z -= kCentreZ;
    along = x * T::kValleyAxisX + z * T::kValleyAxisZ;
    across = -x * T::kValleyAxisZ + z * T::kValleyAxisX;
}

TEST_F(ZoneReadback, TheGroundHasTheZonesShape)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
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
        if (FromCentre2(x, z) <= T::kFlatRadius * T::kFlatRadius) {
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
    Valley(611.0f, 644.0f, along, across);
    ASSERT_EQ(along, T::kLakeDistance);
    ASSERT_EQ(across, 0.0f);
    EXPECT_NEAR(sampleAt(611.0f, 644.0f).position.y, T::kWaterLevel - T::kLakeShelf - T::kLakeDepth, tolerance);
    // The valley floor between the flat and the lake: out of the water, no
    // higher than the floor.
    for (float d = 90.0f; d <= 105.0f; d += 5.0f) {
        const float y = sampleAt(kCentreX + d * T::kValleyAxisX, kCentreZ + d * T::kValleyAxisZ).position.y;
        EXPECT_GT(y, T::kWaterLevel) << d << " m along the valley";
        EXPECT_LE(y, T::kValleyFloor + tolerance) << d << " m along the valley";
    }
    // Hills all around, away from the valley: at 230 m out in eight
    // directions (the one nearest the valley left out), each 20 m above the
    // flat at least.
    for (int k = 0; k < 8; ++k) {
        const float angle = float(k) * 0.7853982f;
        const float x = kCentreX + 230.0f * std::cos(angle), z = kCentreZ + 230.0f * std::sin(angle);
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
        {"the centre", 512.0f, 512.0f, 0.0f},
        {"the flat's edge", 542.0f, 482.0f, 0.0f},
        {"the lake's centre", 611.0f, 644.0f, T::kWaterLevel - T::kLakeShelf - T::kLakeDepth},
        {"the valley floor", 572.0f, 592.0f, T::kValleyFloor},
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

// The server plays the zone in its own coordinates: where it puts a new
// player and where its walkers go round lie on the generated ground's flat,
// as a ray straight down through the client's terrain finds it.
TEST_F(ZoneReadback, TheServersSpawnAndTheWalkersPathStandOnTheFlat)
{
    using Zone = Morvane::server::Zone;
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
    const float tolerance = HeightTolerance(terrain);
    struct Point {
        std::string where;
        float x, z;
    };
    std::vector<Point> points = {{"the spawn", Zone::kSpawnX, Zone::kSpawnZ}};
    // The path's corners and every metre of the sides between them.
    constexpr size_t kCorners = std::size(Zone::kPathX);
    for (size_t c = 0; c < kCorners; ++c) {
        const size_t n = (c + 1) % kCorners;
        const float dx = Zone::kPathX[n] - Zone::kPathX[c], dz = Zone::kPathZ[n] - Zone::kPathZ[c];
        const int metres = int(std::ceil(std::sqrt(dx * dx + dz * dz)));
        for (int m = 0; m < metres; ++m) {
            const float t = float(m) / float(metres);
            points.push_back({"the path, side " + std::to_string(c) + " at " + std::to_string(m) + " m",
                              Zone::kPathX[c] + dx * t, Zone::kPathZ[c] + dz * t});
        }
    }
    for (const Point& point : points) {
        SCOPED_TRACE(point.where);
        matVector3 end(point.x, -100.0f, point.z);
        ASSERT_TRUE(terrain.IntersectRay(matVector3(point.x, 100.0f, point.z), end, 0, false))
            << "no ground under " << point.x << ", " << point.z;
        EXPECT_NEAR(end.y, Zone::kSpawnY, tolerance + 1e-3f);
        EXPECT_NEAR(end.x, point.x, 1e-3f);
        EXPECT_NEAR(end.z, point.z, 1e-3f);
    }
}

TEST_F(ZoneReadback, TheLayersBlendToOneEverywhereAndRockCoversTheSteepGround)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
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
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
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
            loader.SetCameraPosition(matVector3(kCentreX, 2.0f, kCentreZ), true);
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
// shadows and the hemispheric ambient, their keys through the day (the
// sun's colour and shadow keys; the ambient's sky colour, then the ground's
// at 0.45 of it), both lights drawn on either path, the fog keys, with
// every value as the zone gives it.
TEST_F(ZoneReadback, TheSkyDescriptionHoldsTheSunTheAmbientAndTheFog)
{
    using Sky = zg::StartSky;
    Morvane::Skydata sky;
    ASSERT_TRUE(sky.Load(Sky::kFileName));
    EXPECT_TRUE(sky.GetWeatherActive());
    // The dome turning once a day and the clouds three times, both a
    // quarter grey under the fog's colour, the clouds' cover by its keys.
    ASSERT_EQ(sky.GetSkyLayers().size(), 2u);
    struct LayerRow {
        const char* geometry;
        float turns;
        size_t alphaKeys;
    };
    const LayerRow layerRows[] = {{zg::StartSkyLayers::kDome, 1.0f, 0}, {zg::StartSkyLayers::kClouds, 3.0f, 3}};
    for (size_t l = 0; l < 2; ++l) {
        const Morvane::SkyLayerData& layer = sky.GetSkyLayers()[l];
        SCOPED_TRACE(layerRows[l].geometry);
        EXPECT_EQ(layer.GetGeoFilename(), layerRows[l].geometry);
        EXPECT_EQ(layer.GetRotsPerDay(), layerRows[l].turns);
        EXPECT_EQ(layer.GetRotationAxis().y, 1.0f);
        EXPECT_EQ(layer.GetDiffuseColor(), matColorInt(64, 64, 64, 255));
        EXPECT_TRUE(layer.GetUseFogColor());
        ASSERT_EQ(layer.GetAlphaKeyFrames().size(), layerRows[l].alphaKeys);
        int k = 0;
        for (const Morvane::AlphaKeyFrame& key : layer.GetAlphaKeyFrames()) {
            EXPECT_EQ(key.GetTime(), Sky::kCloudCover[k].time);
            EXPECT_EQ(key.GetAlpha(), Sky::kCloudCover[k].alpha);
            ++k;
        }
    }
    const std::list<Morvane::LightData>& lights = sky.GetGlobalLights().GetLights();
    ASSERT_EQ(lights.size(), 2u);
    // Each light's keys in file order: runs of a table's keys, of one type,
    // at a share of their intensity.
    struct Run {
        int keyType;
        float share;
        const Sky::LightKey* keys;
        int count;
    };
    struct Row {
        const char* name;
        bool hemi;
        bool shadows;
        std::vector<Run> runs;
    };
    const Row rows[] = {
        {"Sun", false, true, {{3, 1.0f, Sky::kSun, Sky::kSunKeys}}},
        {"Sky ambient",
         true,
         false,
         {{1, 1.0f, Sky::kAmbient, Sky::kAmbientKeys}, {2, 0.45f, Sky::kAmbient, Sky::kAmbientKeys}}},
    };
    auto light = lights.begin();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(light->GetName(), row.name);
        EXPECT_EQ(light->GetHemi(), row.hemi);
        EXPECT_EQ(light->GetCastsShadows(), row.shadows);
        EXPECT_TRUE(light->GetActive());
        EXPECT_EQ(light->GetRenderMode(), 2u);
        int count = 0;
        for (const Run& run : row.runs)
            count += run.count;
        ASSERT_EQ(light->GetNumKeyFrames(), count);
        int i = 0;
        for (const Run& run : row.runs)
            for (int k = 0; k < run.count; ++k, ++i) {
                const Morvane::LightKeyFrame& key = light->GetKeyFrame(i);
                EXPECT_EQ(key.GetTime(), run.keys[k].time) << i;
                EXPECT_EQ(key.GetDiffuse(), run.keys[k].colour) << i;
                // The intensity as the brightness stored beside it gives it back.
                EXPECT_NEAR(key.GetDIntensity(), run.keys[k].intensity * run.share, 1e-6f) << i;
                EXPECT_EQ(key.GetType(), run.keyType) << i;
                if (run.keyType == 3) {
                    EXPECT_EQ(key.GetShadowOpacity(), 1.0f) << i;
                }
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
    ExpectNoReports(false);
}

// The meadow's rules as the client reads them from the foliage-set file:
// each one's geometry, density, view distance, stance, slope limit, scale
// range, sway and seed as the zone gives them.
TEST_F(ZoneReadback, TheMeadowsRulesReadAsTheZoneGivesThem)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
    ASSERT_EQ(terrain.GetNumTribbleSets(), 1);
    ASSERT_GE(terrain.FindTribbleSet("start_meadow"), 0);
    Morvane::Terrain::TribbleSet set;
    terrain.GetTribbleSetByName(set, "start_meadow");
    EXPECT_EQ(set.GetName(), "start_meadow");
    struct Row {
        const char* geometry;
        float density, range;
        int alignment;
        float slopeHigh, scaleMin, scaleMax;
        bool sway;
        float swayRate, swayAmplitude;
        int seed;
    };
    const Row rows[] = {
        {"start_grass.geo", 1.2f, 40.0f, 2, 0.6f, 0.7f, 1.3f, true, 25.0f, 1.0f, 11},
        {"start_clover.geo", 0.25f, 30.0f, 3, 0.5f, 0.8f, 1.2f, false, 25.0f, 1.0f, 23},
        {"start_flower.geo", 0.04f, 50.0f, 1, 0.4f, 0.8f, 1.2f, true, 18.0f, 0.6f, 37},
    };
    ASSERT_EQ(set.GetLayers().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const Morvane::Terrain::TribbleLayer& rule = set.GetLayers()[i];
        SCOPED_TRACE(row.geometry);
        EXPECT_EQ(rule.GetName(), row.geometry);
        EXPECT_EQ(rule.GetDensity(), row.density);
        EXPECT_EQ(rule.GetRange(), row.range);
        EXPECT_EQ(rule.GetAlignment(), row.alignment);
        EXPECT_EQ(rule.GetRotation(), 1) << "random turns";
        EXPECT_EQ(rule.GetSlopeLow(), 0.0f);
        EXPECT_EQ(rule.GetSlopeHigh(), row.slopeHigh);
        EXPECT_EQ(rule.GetScaleMin(), row.scaleMin);
        EXPECT_EQ(rule.GetScaleMax(), row.scaleMax);
        EXPECT_EQ(rule.TestFlag(0), row.sway);
        EXPECT_EQ(rule.GetSwayRate(), row.swayRate);
        EXPECT_EQ(rule.GetSwayAmplitude(), row.swayAmplitude);
        EXPECT_EQ(rule.GetSeed(), row.seed);
        EXPECT_FALSE(rule.GetShadows());
        // No altitude gate: the flat centre lies at height 0.
        EXPECT_LE(rule.GetAltitudeLow(), 0.00001f);
    }
    terrain.Free();
    ExpectNoReports(true);
}

// Every foliage cell of the zone built as the foliage loader builds it:
// each instance stands in a grid square one of whose corners is flora
// ground (an instance lies within a sample of the one that placed it),
// never in the lake; the lake's cells grow nothing, and over the flat
// centre each rule grows about its density times the grass showing on
// flora ground (the cell's edge samples keep half of their draws, its
// corners a quarter).
TEST_F(ZoneReadback, TheFoliageCellsGrowTheMeadowOnFloraGroundAlone)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
    const std::vector<TerrainSample> samples = ReadAll(terrain);
    const int32_t side = terrain.GetSamplesX();
    auto at = [&](int32_t x, int32_t z) -> const TerrainSample& { return samples[size_t(z) * size_t(side) + size_t(x)]; };
    Morvane::Terrain::TribbleSet set;
    terrain.GetTribbleSetByName(set, "start_meadow");
    ASSERT_EQ(set.GetLayers().size(), 3u);
    std::map<std::string, float> density;
    for (const Morvane::Terrain::TribbleLayer& rule : set.GetLayers())
        density[rule.GetName()] = rule.GetDensity();

    Morvane::TribbleManager manager(nullptr, false);
    constexpr int32_t kCell = Morvane::TribbleManager::kCellSize;
    const int32_t cells = (side - 1) / kCell + 1;
    std::map<std::string, size_t> grown;
    bool centreChecked = false;
    for (int32_t row = 0; row < cells; ++row)
        for (int32_t column = 0; column < cells; ++column) {
            const uint32_t id = uint32_t(row * cells + column);
            Morvane::TerrainPatchRect patch;
            patch.SetExtents(TerrainPoint(kCell * column, kCell * row),
                             TerrainPoint(kCell * column + kCell, kCell * row + kCell));
            patch.SetNormalsWanted(true);
            ASSERT_TRUE(terrain.InitializePatch(&patch));
            Morvane::TribbleCell cell(&manager, id);
            cell.Initialize(&terrain, &patch);
            const TerrainPoint lo = patch.GetMinExtent(), hi = patch.GetMaxExtent();
            const float x0 = T::kMinX + float(lo.x), z0 = T::kMinZ + float(lo.y);
            const float x1 = T::kMinX + float(hi.x), z1 = T::kMinZ + float(hi.y);
            // Wholly in the lake's bowl: its four corners inside it (the
            // ellipse is convex).
            const bool inLake = T::LakeRadius2(x0, z0) < T::kLakeInner && T::LakeRadius2(x1, z0) < T::kLakeInner &&
                                T::LakeRadius2(x0, z1) < T::kLakeInner && T::LakeRadius2(x1, z1) < T::kLakeInner;
            // Wholly on the flat: its four corners inside the flat's circle.
            auto flat = [](float x, float z) { return FromCentre2(x, z) < T::kFlatRadius * T::kFlatRadius; };
            const bool onFlat = flat(x0, z0) && flat(x1, z0) && flat(x0, z1) && flat(x1, z1);
            if (inLake) {
                EXPECT_FALSE(cell.HasLayers()) << "lake cell " << column << ", " << row;
            }
            std::map<std::string, size_t> here;
            for (const auto& entry : cell.GetLayers()) {
                const Morvane::TribbleLayer& layer = *entry.second;
                const std::string& name = layer.GetRule().GetName();
                ASSERT_TRUE(density.count(name)) << name;
                here[name] += layer.GetInstances().size();
                for (const matTransform& xform : layer.GetInstances()) {
                    const matVector3& p = xform.GetPosition();
                    ASSERT_GT(T::LakeRadius2(p.x, p.z), T::kLakeInner) << name << " at " << p.x << ", " << p.z;
                    const float gx = p.x - T::kMinX, gz = p.z - T::kMinZ;
                    bool flora = false;
                    for (int32_t x = int32_t(std::floor(gx - 1e-3f)); x <= int32_t(std::ceil(gx + 1e-3f)); ++x)
                        for (int32_t z = int32_t(std::floor(gz - 1e-3f)); z <= int32_t(std::ceil(gz + 1e-3f)); ++z)
                            if (x >= 0 && x < side && z >= 0 && z < side && at(x, z).flags[2])
                                flora = true;
                    ASSERT_TRUE(flora) << name << " at " << p.x << ", " << p.z << " off flora ground";
                }
            }
            for (const auto& entry : here)
                grown[entry.first] += entry.second;
            if (!onFlat)
                continue;
            // The flat is level: no slope gate, only the grass that shows.
            double expected = 0.0;
            for (int32_t z = lo.y; z <= hi.y; ++z)
                for (int32_t x = lo.x; x <= hi.x; ++x) {
                    const TerrainSample& s = at(x, z);
                    if (!s.flags[2])
                        continue;
                    const double keep = (x == lo.x || x == hi.x ? 0.5 : 1.0) * (z == lo.y || z == hi.y ? 0.5 : 1.0);
                    expected += keep * Morvane::TribbleCell::ChannelOpacity(s, 1);
                }
            centreChecked = true;
            for (const auto& rule : density) {
                SCOPED_TRACE(rule.first + " in flat cell " + std::to_string(column) + ", " + std::to_string(row));
                const double want = expected * rule.second;
                // Draws of a chance each: about three standard deviations
                // of the count, and a little.
                const double spread = 3.0 * std::sqrt(want) + 2.0;
                EXPECT_NEAR(double(here[rule.first]), want, spread);
            }
        }
    EXPECT_TRUE(centreChecked) << "some cells lie wholly on the flat";
    for (const auto& rule : density)
        EXPECT_GT(grown[rule.first], 0u) << rule.first << " grows somewhere";
    terrain.Free();
    ExpectNoReports(false);
}

// The meadow's geometry as the foliage containers bind it: each asset by
// its rule's name from the map's pack, drawn with the foliage effect in the
// plant's colours, standing on its origin and small; written again from
// the master read, the same bytes.
TEST_F(ZoneReadback, TheMeadowsGeometryBindsAsTheFoliageContainersBindIt)
{
    // The build's compiled effects, as the client's [Paths] serve them.
    assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
    assets->AddResolver(new assFileNameResolver());
    zg::GeometryWorkshop workshop;
    std::string error;
    ASSERT_TRUE(workshop.Open(error)) << error;
    gfxBodyMaster::RegisterKinds();
    struct Row {
        const char* geometry;
        int pieces;
        float colour[4];
        float bloom[4];
        float tallest;
    };
    const Row rows[] = {
        {"start_grass.geo", 1, {0.30f, 0.50f, 0.16f, 1.0f}, {}, 0.5f},
        {"start_clover.geo", 1, {0.18f, 0.42f, 0.14f, 1.0f}, {}, 0.15f},
        {"start_flower.geo", 2, {0.26f, 0.46f, 0.15f, 1.0f}, {0.92f, 0.82f, 0.30f, 1.0f}, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.geometry);
        gfxBody body;
        gfxBodyContext context(true, false);
        // A waiting bind: the answer says whether the asset was there before.
        ASSERT_GE(body.BindAsset(&context, assId(row.geometry)), 0);
        ASSERT_TRUE(body.IsAssetLoaded());
        EXPECT_EQ(body.GetAssetId(), assId(row.geometry)) << "its own asset, not the fallback";
        ASSERT_EQ(body.GetNumPieces(), row.pieces);
        for (int i = 0; i < row.pieces; ++i) {
            const effEffect& effect = body.GetPiece(i)->GetEffect();
            ASSERT_TRUE(effect.IsValid());
            EXPECT_STREQ(effect.GetImpl()->GetCurrentTechnique()->name, "Flora");
            float colour[4] = {};
            ASSERT_GE(effect.GetVector("gFloraColor", colour), 0);
            const float* want = i == 0 ? row.colour : row.bloom;
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(colour[c], want[c], 1e-6f) << "piece " << i << " channel " << c;
            EXPECT_GT(body.GetPiece(i)->GetNumFaces(), 0);
        }
        body.UpdateBounds();
        const phyBoundingBox& bounds = body.GetBounds();
        EXPECT_NEAR(bounds.GetMin().y, 0.0f, 1e-4f) << "stands on its origin";
        EXPECT_LE(bounds.GetMax().y, row.tallest);
        EXPECT_LE(std::max(bounds.GetMax().x, -bounds.GetMin().x), 0.5f);
        EXPECT_LE(std::max(bounds.GetMax().z, -bounds.GetMin().z), 0.5f);

        // Written again from a master read as a tool reads it, pickable:
        // the containers' reads make their pieces unpickable.
        gfxBody asRead;
        gfxBodyContext toolContext(false, false);
        ASSERT_GE(asRead.BindAsset(&toolContext, assId(row.geometry)), 0);
        ASSERT_NE(asRead.GetMaster(), nullptr);
        const Bytes again = WrittenAgain(*asRead.GetMaster()->GetBody());
        EXPECT_EQ(again, Entry(row.geometry));
    }
    assets->Flush(0.0f);
    assSearchPaths::Instance().Clear();
    ExpectNoReports(true);
}

// The static bodies where the zone puts them, against the ground read as
// the client reads it: each base on the ground under it (a ray straight
// down, as picks take it) and on dry ground, none in the lake's ellipse,
// on the flat's middle (20 m round the centre) or on the path along the
// valley (14 m either side of its axis); every house on ground level
// enough that its walls, which reach 0.3 m under its base, meet the ground
// at all four corners; every kind found room for all it asks.
TEST_F(ZoneReadback, TheStaticBodiesRestOnDryGroundOffTheCentreThePathAndTheLake)
{
    TerrainManagerClient terrain;
    ASSERT_EQ(terrain.Initialize(ClientParams()), 0);
    using B = zg::StartBodies;
    const std::vector<B::Placement> placed = B::Place(T(zg::kDefaultSeed));
    auto ground = [&](float x, float z) {
        matVector3 end(x, -100.0f, z);
        EXPECT_TRUE(terrain.IntersectRay(matVector3(x, 100.0f, z), end, 0, false)) << x << ", " << z;
        return end.y;
    };
    // The samples' quantization, and the ground's bend between two samples.
    const float tolerance = HeightTolerance(terrain) + 0.05f;
    int found[B::kKindCount] = {};
    for (const B::Placement& p : placed) {
        SCOPED_TRACE(testing::Message() << B::kKinds[p.kind].geometry << " at " << p.x << ", " << p.z);
        ++found[p.kind];
        EXPECT_NEAR(p.y, ground(p.x, p.z), tolerance) << "rests on the ground";
        EXPECT_GT(p.y, T::kWaterLevel) << "dry";
        EXPECT_GT(T::LakeRadius2(p.x, p.z), 1.0f) << "out of the lake";
        EXPECT_GE(std::sqrt(FromCentre2(p.x, p.z)), 20.0f) << "off the flat's middle";
        float along, across;
        Valley(p.x, p.z, along, across);
        EXPECT_TRUE(along <= 0.0f || std::fabs(across) >= 14.0f) << "off the valley path";
        EXPECT_LT(std::max(std::fabs(p.x - kCentreX), std::fabs(p.z - kCentreZ)), 250.0f) << "inside the zone";
        EXPECT_GT(p.scale, 0.0f);
        if (p.kind != B::kHouse)
            continue;
        EXPECT_EQ(p.scale, 1.0f);
        const float c = std::cos(p.yaw), s = std::sin(p.yaw);
        // Its front (+z, turned to (sin, cos)) faces the centre.
        const float toCentre = std::sqrt(FromCentre2(p.x, p.z));
        EXPECT_NEAR(s, (kCentreX - p.x) / toCentre, 1e-4f) << "the door faces the centre";
        EXPECT_NEAR(c, (kCentreZ - p.z) / toCentre, 1e-4f) << "the door faces the centre";
        for (const float cx : {-3.0f, 3.0f})
            for (const float cz : {-2.5f, 2.5f}) {
                // The body turns by the yaw about the vertical, as SetYaw
                // turns it (a rotation about +y).
                const float wx = p.x + cx * c + cz * s, wz = p.z - cx * s + cz * c;
                const float under = ground(wx, wz) - p.y;
                EXPECT_GT(under, -0.3f) << "a wall's foot in the air at " << wx << ", " << wz;
                EXPECT_LT(under, 3.0f) << "a corner buried at " << wx << ", " << wz;
            }
    }
    int total = 0;
    for (int k = 0; k < B::kKindCount; ++k) {
        EXPECT_EQ(found[k], B::kKinds[k].count) << B::kKinds[k].geometry;
        total += found[k];
    }
    EXPECT_GE(total, 40);
    EXPECT_LE(total, 60);
    terrain.Free();
}

// The bodies' geometry as the client binds it for the scripts' entities:
// each kind's pieces drawn with the engine's textured material over its own
// texture, its collision shape in its first bone as the scripts' shapes are
// made, the house's chimney socket at its top and its lantern's point by
// its door; written again from the master read, the same bytes.
TEST_F(ZoneReadback, TheStaticBodiesGeometryBindsWithItsMaterialsCollisionAndChimney)
{
    assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
    assets->AddResolver(new assFileNameResolver());
    zg::GeometryWorkshop workshop;
    std::string error;
    ASSERT_TRUE(workshop.Open(error)) << error;
    struct Row {
        const char* geometry;
        std::vector<const char*> textures;
        int volume;
        float top;  // the highest point, from the shapes' numbers
    };
    const Row rows[] = {
        {"start_rock_small.geo", {"start_stone.dds"}, phyBVTypes::Sphere, 0.0f},
        {"start_rock_large.geo", {"start_stone.dds"}, phyBVTypes::Sphere, 0.0f},
        // The top tier: 3.3 m up, 1.6 m high.
        {"start_pine.geo", {"start_bark.dds", "start_leaves.dds"}, phyBVTypes::Capsule, 4.9f},
        // The highest blob: 3.7 m up, 1.6 m round.
        {"start_broadleaf.geo", {"start_bark.dds", "start_leaves.dds"}, phyBVTypes::Capsule, 5.3f},
        // The roof's apex and the chimney's top, both 5 m up; the door's planks.
        {"start_house.geo", {"start_plaster.dds", "start_roof.dds", "start_stone.dds", "start_bark.dds"},
         phyBVTypes::Box, 5.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.geometry);
        gfxBody body;
        gfxBodyContext context(false, false);
        ASSERT_GE(body.BindAsset(&context, assId(row.geometry)), 0);
        ASSERT_TRUE(body.IsAssetLoaded());
        EXPECT_EQ(body.GetAssetId(), assId(row.geometry)) << "its own asset, not the fallback";
        ASSERT_EQ(body.GetNumPieces(), int(row.textures.size()));
        for (int i = 0; i < body.GetNumPieces(); ++i) {
            const effEffect& effect = body.GetPiece(i)->GetEffect();
            ASSERT_TRUE(effect.IsValid());
            EXPECT_STREQ(effect.GetImpl()->GetCurrentTechnique()->name, "DiffMap_Static") << "piece " << i;
            effTextureImpl* texture = nullptr;
            ASSERT_GE(effect.GetTexture("DiffuseTexture", &texture), 0);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->GetAssetId(), assId(row.textures[size_t(i)])) << "piece " << i;
            float diffuse[4] = {};
            ASSERT_GE(effect.GetVector("MatDiffuse", diffuse), 0);
            EXPECT_GT(diffuse[0], 0.5f) << "lit, not black";
        }
        ASSERT_EQ(body.GetSkeleton().GetNumBones(), 1);
        const phyBoundingVolume* volume = body.GetSkeleton().GetBone(0).GetBoundingVolume();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->GetType(), row.volume);
        body.UpdateBounds();
        const phyBoundingBox& bounds = body.GetBounds();
        // Standing on the origin: nothing deeper than a rock's sinking
        // (an eighth of it) or the walls' 0.3 m.
        EXPECT_LE(bounds.GetMin().y, 0.0f);
        EXPECT_GT(bounds.GetMin().y, -0.35f);
        if (row.top > 0.0f) {
            EXPECT_NEAR(bounds.GetMax().y, row.top, 0.05f);
        }
        const phyCPDefinitionImpl* chimney = Morvane::ConnectionPointUtil::FindHardPointSocket(&body.GetConnectionPoints(), 28);
        if (std::string(row.geometry) == "start_house.geo") {
            ASSERT_NE(chimney, nullptr) << "\"HPS_VFX1\"";
            EXPECT_EQ(chimney->m_boneIndex, -1);
            EXPECT_NEAR(chimney->m_position.y, row.top, 1e-5f) << "on the chimney's top";
            EXPECT_LT(std::fabs(chimney->m_position.x), 3.0f) << "over the walls";
            EXPECT_LT(std::fabs(chimney->m_position.z), 2.5f) << "over the walls";
        } else {
            EXPECT_EQ(chimney, nullptr);
        }
        // The lantern's point, "HPS_LIT1" (the first light socket, 68):
        // beside the door (1 m wide in the middle of the front wall, 2 m
        // high), over its head and under the eaves (3 m), 0.3 m out from
        // the front wall (z 2.5); it names its own id and the lantern
        // template, which the pack holds, and gives the copy its name.
        const phyCPDefinitionImpl* lantern =
            Morvane::ConnectionPointUtil::FindHardPointSocket(&body.GetConnectionPoints(), 68);
        if (std::string(row.geometry) == "start_house.geo") {
            ASSERT_NE(lantern, nullptr) << "\"HPS_LIT1\"";
            EXPECT_EQ(lantern->m_id, 2);
            EXPECT_EQ(lantern->m_boneIndex, -1);
            EXPECT_GT(lantern->m_position.x, 0.5f) << "beside the door";
            EXPECT_LT(lantern->m_position.x, 3.0f) << "on the front wall";
            EXPECT_GT(lantern->m_position.y, 2.0f) << "over the door";
            EXPECT_LT(lantern->m_position.y, 3.0f) << "under the eaves";
            EXPECT_NEAR(lantern->m_position.z, 2.8f, 1e-5f) << "hanging off the front wall";
            const std::vector<std::pair<std::string, std::string>> attributes = {
                {"cpName", "HPS_LIT1"}, {"lsys", "2,start_lantern.lights"}, {"beginlight", ""},
                {"Name", "HouseLantern"}, {"endlight", ""}};
            EXPECT_EQ(lantern->m_attributes, attributes);
            EXPECT_FALSE(Entry("start_lantern.lights").empty()) << "the template is in the pack";
        } else {
            EXPECT_EQ(lantern, nullptr);
        }
        const Bytes again = WrittenAgain(*body.GetMaster()->GetBody());
        EXPECT_EQ(again, Entry(row.geometry));
    }
    assets->Flush(0.0f);
    assSearchPaths::Instance().Clear();
    ExpectNoReports(true);
}

// The lake's water as the client binds it: one piece drawn by the water
// effect in the water phase, with the parameter the phase knows water by,
// two passes when it refracts and one when not, and the look the generator
// gives it; a flat surface at the body's origin over the lake's ellipse
// grown to the reach, whose rim the ground hides, standing above the water
// all round; its table puts it at the lake's centre, 165 m along the valley
// (0.6, 0.8) from (512, 512), at the water's level, unturned. Written again
// from the master read, the same bytes.
TEST_F(ZoneReadback, TheWaterBindsWithTheWaterEffectOverTheLake)
{
    assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
    assets->AddResolver(new assFileNameResolver());
    zg::GeometryWorkshop workshop;
    std::string error;
    ASSERT_TRUE(workshop.Open(error)) << error;
    ASSERT_GE(Morvane::WaterPhase::RegisterPhaseMapper(), 0);
    {
        gfxBody body;
        gfxBodyContext context(false, false);
        ASSERT_GE(body.BindAsset(&context, assId(zg::StartWater::kGeometry)), 0);
        ASSERT_TRUE(body.IsAssetLoaded());
        EXPECT_EQ(body.GetAssetId(), assId(zg::StartWater::kGeometry)) << "its own asset, not the fallback";
        ASSERT_EQ(body.GetNumPieces(), 1);
        effEffect& effect = body.GetPiece(0)->GetEffect();
        ASSERT_TRUE(effect.IsValid());
        EXPECT_EQ(gfxPhaseManager::SubPhaseOf(effect.GetImpl()->GetPhaseId()), Morvane::WaterPhase::kSubPhaseID);
        const int reflectivity = effect.GetParameterIndex("WaterReflectivity");
        ASSERT_GE(reflectivity, 0);
        float value = 0.0f;
        ASSERT_GE(effect.GetParameterValue(reflectivity, &value), 0);
        EXPECT_EQ(value, 0.6f);
        float sky[4] = {}, deep[4] = {};
        ASSERT_GE(effect.GetVector("WaterSkyColor", sky), 0);
        ASSERT_GE(effect.GetVector("WaterDeepColor", deep), 0);
        // The midday fog, (170, 196, 222); a dark green-blue deep.
        EXPECT_EQ(sky[0], 170.0f / 255.0f);
        EXPECT_EQ(sky[1], 196.0f / 255.0f);
        EXPECT_EQ(sky[2], 222.0f / 255.0f);
        EXPECT_LT(deep[0], deep[2]);
        EXPECT_LT(deep[2], 0.3f);
        for (const auto& [mode, passes] : {std::pair{int(TEM_ONE), size_t(2)}, std::pair{int(TEM_THREE), size_t(1)}}) {
            ASSERT_EQ(effect.SetTechniqueMode(mode), 0) << mode;
            const effTechnique* technique = effect.GetImpl()->SelectTechnique(RM_NORMAL, 0.0f);
            ASSERT_NE(technique, nullptr) << mode;
            EXPECT_EQ(technique->passes.size(), passes) << mode;
        }
        // The ellipse's half-lengths, 48 and 30 m, turned onto the valley
        // and grown by 1.2: across x, 1.2 sqrt((48 x 0.6)^2 + (30 x 0.8)^2)
        // = 44.99 m, across z, 1.2 sqrt((48 x 0.8)^2 + (30 x 0.6)^2) =
        // 50.89 m; the rim's 48 corners stand within cos(pi / 48) of that.
        body.UpdateBounds();
        const phyBoundingBox& bounds = body.GetBounds();
        EXPECT_EQ(bounds.GetMin().y, 0.0f);
        EXPECT_EQ(bounds.GetMax().y, 0.0f);
        for (const auto& [low, high, reach] : {std::tuple{bounds.GetMin().x, bounds.GetMax().x, 44.99f},
                                                std::tuple{bounds.GetMin().z, bounds.GetMax().z, 50.89f}}) {
            EXPECT_LE(high, reach + 0.01f);
            EXPECT_GE(high, reach * 0.997f);
            EXPECT_NEAR(low, -high, 0.01f);
        }
        const Bytes again = WrittenAgain(*body.GetMaster()->GetBody());
        EXPECT_EQ(again, Entry(zg::StartWater::kGeometry));
    }
    // The rim in the ground's numbers: dry all round.
    const T terrain(zg::kDefaultSeed);
    const float cx = 611.0f, cz = 644.0f;
    for (int i = 0; i < 48; ++i) {
        const float angle = 6.2831853f * float(i) / 48.0f;
        const float along = 1.2f * 48.0f * std::cos(angle), across = 1.2f * 30.0f * std::sin(angle);
        const float x = cx + 0.6f * along - 0.8f * across, z = cz + 0.8f * along + 0.6f * across;
        EXPECT_GT(terrain.Height(x, z), T::kWaterLevel) << x << ", " << z;
    }
    const std::string table = "kind x y z yaw scale\nstart_water 611 -2 644 0 1\n";
    EXPECT_EQ(ReadFile(data + "/maps/start/" + zg::StartWater::kTableName), Bytes(table.begin(), table.end()));
    assets->Flush(0.0f);
    assSearchPaths::Instance().Clear();
    ExpectNoReports(true);
}

// The bodies as the scripts make them (the entity body factory's CreateBody
// with the kind's mesh, placed where the zone puts it): each ends its load
// with the collision shape its geometry brings, the house with its chimney
// socket, standing where it was put.
TEST_F(ZoneReadback, TheStaticBodiesAsTheScriptsMakeThemBringTheirCollisionShapes)
{
    assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
    assets->AddResolver(new assFileNameResolver());
    zg::GeometryWorkshop workshop;
    std::string error;
    ASSERT_TRUE(workshop.Open(error)) << error;
    using B = zg::StartBodies;
    const std::vector<B::Placement> placed = B::Place(T(zg::kDefaultSeed));
    {
        Morvane::EntityBodyFactory factory;
        bool kindSeen[B::kKindCount] = {};
        uint64_t id = 1000;
        for (const B::Placement& p : placed) {
            if (kindSeen[p.kind])
                continue;
            kindSeen[p.kind] = true;
            const char* mesh = B::kKinds[p.kind].geometry;
            SCOPED_TRACE(mesh);
            std::unique_ptr<Morvane::EntityBody> body(factory.CreateBody(++id, mesh, "", 0.0f, 0));
            ASSERT_NE(body, nullptr);
            // The asset-load manager's frames until the body stops deferring.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (body->IsDeferring() && std::chrono::steady_clock::now() < deadline) {
                assAsyncLoadManager::Instance().Update();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_FALSE(body->IsDeferring()) << "the load ends";
            body->SetPosition(matVector3(p.x, p.y, p.z));
            body->SetYaw(p.yaw);
            body->SetScale(p.scale);
            gfxBody* engine = body->GetGfxBody();
            ASSERT_NE(engine, nullptr);
            EXPECT_EQ(engine->GetAssetId(), assId(mesh));
            EXPECT_TRUE(body->HasCollisionVolume());
            const phyBoundingVolume* volume = engine->GetSkeleton().GetBone(0).GetBoundingVolume();
            ASSERT_NE(volume, nullptr);
            EXPECT_EQ(volume->GetType(), B::kKinds[p.kind].shape);
            const matVector3& at = engine->GetTransform().GetPosition();
            EXPECT_EQ(at.x, p.x);
            EXPECT_EQ(at.y, p.y);
            EXPECT_EQ(at.z, p.z);
            const phyCPDefinitionImpl* chimney =
                Morvane::ConnectionPointUtil::FindHardPointSocket(&engine->GetConnectionPoints(), 28);
            EXPECT_EQ(chimney != nullptr, p.kind == B::kHouse);
        }
        for (int k = 0; k < B::kKindCount; ++k)
            EXPECT_TRUE(kindSeen[k]) << B::kKinds[k].geometry;
        assAsyncLoadManager::Instance().CompleteAll();
    }
    assets->Flush(0.0f);
    assSearchPaths::Instance().Clear();
    ExpectNoReports(true);
}

// The level's visibility file as the client's LoadVisFile reads it into
// the scene's body container: a tree over the whole zone with one visible
// set a leaf, each computed from the leaf's camera locations (a record of
// its own, stamped with the zone's fixed time) and seeing at least the leaf
// itself and every leaf beside it that holds a body; saved again, the same
// bytes.
TEST_F(ZoneReadback, TheVisibilityFileHoldsATreeOverTheZoneWithTheComputedSets)
{
    const std::string path = data + "/maps/start/start.vis";
    Morvane::BodyContainerAABSP container;
    {
        Morvane::SerializerInFile in(path.c_str(), 0);
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginRead(&in, Morvane::Serializer::kTagged, 0));
        ASSERT_TRUE(container.LoadFromSerializer(s));
        ASSERT_TRUE(s.EndRead());
    }
    ASSERT_TRUE(container.IsBSPConstructed());
    const Morvane::BodyContainerAABSP::Stats& stats = container.GetStats();
    EXPECT_LE(stats.rootMin.x, 256.0f);
    EXPECT_LE(stats.rootMin.z, 256.0f);
    EXPECT_GE(stats.rootMax.x, 767.0f);
    EXPECT_GE(stats.rootMax.z, 767.0f);
    ASSERT_GT(stats.numLeafNodes, 1) << "the zone is split";
    Morvane::PVS* pvs = container.GetPVS();
    ASSERT_NE(pvs, nullptr);
    ASSERT_EQ(pvs->GetSize(), uint32_t(stats.numLeafNodes));
    EXPECT_TRUE(container.GetFlag(Morvane::BodyContainerAABSP::kFlag_UsePVS));
    Morvane::SpatialPartitionAxisAlignedBSP& bsp = container.GetBSP();
    const auto box = [&bsp](uint32_t leaf) -> const Morvane::SpatialPartitionAxisAlignedBSP::NodeStats& {
        for (int32_t id = 0; id < bsp.GetNumNodes(); ++id)
            if (bsp.GetNodeStats(id).leafIndex == int(leaf))
                return bsp.GetNodeStats(id);
        return bsp.GetNodeStats(0);
    };
    for (uint32_t leaf = 0; leaf < pvs->GetSize(); ++leaf) {
        SCOPED_TRACE(leaf);
        const Morvane::PVS::DataBuffer& record = pvs->GetRecord(leaf);
        EXPECT_GT(record.m_size, 0u) << "computed, not left all-visible";
        EXPECT_EQ(record.m_timeStamp, zg::StartBodies::kVisStamp);
        const Morvane::BitSetRT& seen = pvs->GetPVS(leaf);
        EXPECT_TRUE(seen.Test(leaf));
        // A neighbour sharing a face, seen across open ground: nothing of
        // the zone's stands as tall as its boxes.
        const auto& a = box(leaf);
        for (uint32_t other = 0; other < pvs->GetSize(); ++other) {
            const auto& b = box(other);
            const bool touch = a.boxMin.x <= b.boxMax.x && b.boxMin.x <= a.boxMax.x && a.boxMin.z <= b.boxMax.z &&
                               b.boxMin.z <= a.boxMax.z;
            int32_t node = -1;
            for (int32_t id = 0; id < bsp.GetNumNodes(); ++id)
                if (bsp.GetNodeStats(id).leafIndex == int(other))
                    node = id;
            if (touch && node >= 0 && !bsp.GetNodeData(node).GetObjects().empty())
                EXPECT_TRUE(seen.Test(other)) << leaf << " sees its neighbour " << other;
        }
    }
    {
        Morvane::SerializerOutFile out("again.vis", 0);
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
        ASSERT_TRUE(container.SaveToSerializer(s));
        ASSERT_TRUE(s.EndWrite());
    }
    EXPECT_EQ(ReadFile("again.vis"), ReadFile(path));
    ExpectNoReports(true);
}

// The zone's ground on its 1 m samples, as the generator's heights give it:
// the lake's surface where the floor lies under it, nothing off the zone.
class Ground {
public:
    explicit Ground(const T& terrain) : m_heights(size_t(T::kSamplesPerSide) * size_t(T::kSamplesPerSide))
    {
        for (int32_t z = 0; z < T::kSamplesPerSide; ++z)
            for (int32_t x = 0; x < T::kSamplesPerSide; ++x)
                m_heights[size_t(z) * T::kSamplesPerSide + size_t(x)] =
                    std::max(terrain.Height(T::kMinX + float(x), T::kMinZ + float(z)), T::kWaterLevel);
    }
    // Bilinear between the samples; false off the zone.
    bool At(float x, float z, float& height) const
    {
        const float fx = x - T::kMinX, fz = z - T::kMinZ;
        const float last = float(T::kSamplesPerSide - 1);
        if (!(fx >= 0.0f && fz >= 0.0f && fx <= last && fz <= last))
            return false;
        const int32_t x0 = std::min(int32_t(fx), T::kSamplesPerSide - 2), z0 = std::min(int32_t(fz), T::kSamplesPerSide - 2);
        const float tx = fx - float(x0), tz = fz - float(z0);
        const auto h = [this](int32_t x, int32_t z) { return m_heights[size_t(z) * T::kSamplesPerSide + size_t(x)]; };
        height = (h(x0, z0) * (1 - tx) + h(x0 + 1, z0) * tx) * (1 - tz) + (h(x0, z0 + 1) * (1 - tx) + h(x0 + 1, z0 + 1) * tx) * tz;
        return true;
    }
    // The ground stands `margin` or more over the sight line from a to b
    // somewhere along it, but for its first metre and its last `near` metres.
    bool Blocks(const matVector3& a, const matVector3& b, float margin, float near = 1.0f) const
    {
        const matVector3 d = b - a;
        const float length = std::sqrt(d.x * d.x + d.z * d.z);
        for (float t = 1.0f; t < length - near; t += 1.0f) {
            const float f = t / length;
            float height;
            if (At(a.x + d.x * f, a.z + d.z * f, height) && height >= a.y + d.y * f + margin)
                return true;
        }
        return false;
    }

private:
    std::vector<float> m_heights;
};

// From the lake, down in the valley between its steep sides, the hills hide
// some of the zone: a leaf holding bodies whose whole box lies behind the
// ground from every camera location of the lake's leaf, worked out from the
// zone's heights, is left out of that leaf's set; and every body within
// 300 m that a camera location sees, the ground 1 m or more under the sight
// line but for the line's last 8 m, keeps its leaf in it.
TEST_F(ZoneReadback, FromTheLakeTheSetLeavesOutTheBodiesBehindTheHillsAndKeepsThoseInSight)
{
    using B = zg::StartBodies;
    Morvane::BodyContainerAABSP container;
    {
        Morvane::SerializerInFile in((data + "/maps/start/start.vis").c_str(), 0);
        Morvane::Serializer s;
        ASSERT_TRUE(s.BeginRead(&in, Morvane::Serializer::kTagged, 0));
        ASSERT_TRUE(container.LoadFromSerializer(s));
        ASSERT_TRUE(s.EndRead());
    }
    Morvane::PVS* pvs = container.GetPVS();
    ASSERT_NE(pvs, nullptr);
    const T terrain(zg::kDefaultSeed);
    const Ground ground(terrain);
    // The lake's middle, a person's eyes over the water.
    const float lakeX = T::kCentreX + T::kValleyAxisX * T::kLakeDistance;
    const float lakeZ = T::kCentreZ + T::kValleyAxisZ * T::kLakeDistance;
    const int lake = container.GetLeafIndexAtPos(matVector3(lakeX, T::kWaterLevel + 1.7f, lakeZ));
    ASSERT_GE(lake, 0);
    Morvane::SpatialPartitionAxisAlignedBSP& bsp = container.GetBSP();
    const auto leafBox = [&bsp](int leaf) -> const Morvane::SpatialPartitionAxisAlignedBSP::NodeStats* {
        for (int32_t id = 0; id < bsp.GetNumNodes(); ++id)
            if (bsp.GetNodeStats(id).leafIndex == leaf)
                return &bsp.GetNodeStats(id);
        return nullptr;
    };
    const auto* lakeBox = leafBox(lake);
    ASSERT_NE(lakeBox, nullptr);
    std::vector<matVector3> cameras;
    for (const Morvane::PVSCameraHint& hint : B::CameraHints(terrain, container)) {
        const matVector3& p = hint.position;
        if (p.x >= lakeBox->boxMin.x && p.x <= lakeBox->boxMax.x && p.y >= lakeBox->boxMin.y &&
            p.y <= lakeBox->boxMax.y && p.z >= lakeBox->boxMin.z && p.z <= lakeBox->boxMax.z)
            cameras.push_back(p);
    }
    ASSERT_FALSE(cameras.empty());
    float floor = 0.0f;
    ASSERT_TRUE(ground.At(cameras[0].x, cameras[0].z, floor));
    EXPECT_LT(floor, 5.0f) << "the lake's leaf is seen from down in the valley";
    const Morvane::BitSetRT& seen = pvs->GetPVS(uint32_t(lake));
    ASSERT_GT(pvs->GetRecord(uint32_t(lake)).m_size, 0u);

    // Every point of a box's faces, 4 m apart, behind at least 2 m of ground.
    const auto hidden = [&](const Morvane::SpatialPartitionAxisAlignedBSP::NodeStats& n) {
        const matVector3 lo = n.boxMin, hi = n.boxMax;
        const auto steps = [](float a, float b) { return std::max(1, int(std::ceil((b - a) / 4.0f))); };
        const int sx = steps(lo.x, hi.x), sy = steps(lo.y, hi.y), sz = steps(lo.z, hi.z);
        for (int i = 0; i <= sx; ++i)
            for (int j = 0; j <= sy; ++j)
                for (int k = 0; k <= sz; ++k) {
                    if (i != 0 && i != sx && j != 0 && j != sy && k != 0 && k != sz)
                        continue;
                    const matVector3 p(lo.x + (hi.x - lo.x) * float(i) / float(sx), lo.y + (hi.y - lo.y) * float(j) / float(sy),
                                       lo.z + (hi.z - lo.z) * float(k) / float(sz));
                    for (const matVector3& c : cameras)
                        if (!ground.Blocks(c, p, 2.0f))
                            return false;
                }
        return true;
    };
    std::map<int, int> bodiesIn;
    for (const B::Placement& p : B::Place(terrain))
        ++bodiesIn[container.GetLeafIndexAtPos(matVector3(p.x, p.y + 1.0f, p.z))];
    int behind = 0;
    for (const auto& [leaf, count] : bodiesIn) {
        ASSERT_GE(leaf, 0);
        const auto* n = leafBox(leaf);
        ASSERT_NE(n, nullptr);
        if (leaf != lake && hidden(*n)) {
            ++behind;
            EXPECT_FALSE(seen.Test(uint32_t(leaf))) << "leaf " << leaf << " with " << count << " bodies lies behind the hills";
        }
    }
    EXPECT_GT(behind, 0) << "some of the zone's bodies stand behind the hills from the lake";

    bool inSight = false;
    for (const B::Placement& p : B::Place(terrain)) {
        const matVector3 at(p.x, p.y + 1.0f, p.z);
        for (const matVector3& c : cameras) {
            const matVector3 d = at - c;
            if (d.x * d.x + d.z * d.z > 300.0f * 300.0f || ground.Blocks(c, at, -1.0f, 8.0f))
                continue;
            inSight = true;
            EXPECT_TRUE(seen.Test(uint32_t(container.GetLeafIndexAtPos(at))))
                << "the body at " << p.x << ", " << p.z << " is in sight of " << c.x << ", " << c.y << ", " << c.z;
        }
    }
    EXPECT_TRUE(inSight) << "down the valley the flat's bodies are in sight";
}

// ---- the people

// What a skinned vertex gives each of its four bones, as the skinning reads
// it: three stored weights, the fourth bone the rest.
struct Influence {
    float weight[4];
    uint8_t bone[4];
};

std::vector<Influence> Influences(gfxGeometryPiece& piece, std::vector<float>& positions)
{
    gfxVertexBufferImpl* stream = piece.GetStream(0).Get();
    std::vector<Influence> out;
    if (!stream) {
        ADD_FAILURE() << "no stream";
        return out;
    }
    const effVertexDecl& layout = stream->GetDeclaration();
    const D3DVERTEXELEMENT9* position = layout.FindElement(0, D3DDECLUSAGE_POSITION);
    const D3DVERTEXELEMENT9* weights = layout.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const D3DVERTEXELEMENT9* indices = layout.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    if (!position || !weights || !indices || weights->Type != D3DDECLTYPE_FLOAT3) {
        ADD_FAILURE() << "a position, three blend weights and blend indices";
        return out;
    }
    const uint8_t* bytes = stream->Lock(0, stream->GetCount(), D3DLOCK_READONLY);
    if (!bytes) {
        ADD_FAILURE() << "the stream does not lock";
        return out;
    }
    const size_t stride = layout.GetVertexSize();
    for (uint32_t v = 0; v < stream->GetCount(); ++v) {
        const uint8_t* at = bytes + size_t(v) * stride;
        Influence in;
        std::memcpy(in.weight, at + weights->Offset, 3 * sizeof(float));
        in.weight[3] = 1.0f - in.weight[0] - in.weight[1] - in.weight[2];
        std::memcpy(in.bone, at + indices->Offset, 4);
        float p[3];
        std::memcpy(p, at + position->Offset, sizeof p);
        positions.insert(positions.end(), p, p + 3);
        out.push_back(in);
    }
    stream->Unlock();
    return out;
}

// The people's skeleton as their geometry's readers take it: the bones by
// name, each under its parent (worked out from the joints of a standing
// figure 1.87 m tall: hips at 0.95 m, ankles at 0.08 m).
struct BoneRow {
    const char* name;
    const char* parent;
    float x, y, z;  // where it stands in the bind pose
};
const BoneRow kBoneRows[] = {
    {"Root", nullptr, 0, 0, 0},         {"Pelvis", "Root", 0, 0.95f, 0},
    {"Spine", "Pelvis", 0, 1.10f, 0},   {"Chest", "Spine", 0, 1.35f, 0},
    {"Neck", "Chest", 0, 1.50f, 0},     {"Head", "Neck", 0, 1.60f, 0},
    {"ShoulderL", "Chest", 0.12f, 1.39f, 0}, {"UpperArmL", "ShoulderL", 0.28f, 1.39f, 0},
    {"ForearmL", "UpperArmL", 0.28f, 1.11f, 0}, {"HandL", "ForearmL", 0.28f, 0.86f, 0},
    {"ShoulderR", "Chest", -0.12f, 1.39f, 0}, {"UpperArmR", "ShoulderR", -0.28f, 1.39f, 0},
    {"ForearmR", "UpperArmR", -0.28f, 1.11f, 0}, {"HandR", "ForearmR", -0.28f, 0.86f, 0},
    {"ThighL", "Pelvis", 0.10f, 0.90f, 0},  {"ShinL", "ThighL", 0.10f, 0.48f, 0},
    {"FootL", "ShinL", 0.10f, 0.08f, 0},    {"ThighR", "Pelvis", -0.10f, 0.90f, 0},
    {"ShinR", "ThighR", -0.10f, 0.48f, 0},  {"FootR", "ShinR", -0.10f, 0.08f, 0},
};

// Each kind's colours: skin, tunic, legs.
struct PersonRow {
    const char* geometry;
    float skin[3], tunic[3], legs[3];
};
const PersonRow kPersonRows[] = {
    {"start_player.geo", {0.86f, 0.68f, 0.55f}, {0.20f, 0.42f, 0.70f}, {0.30f, 0.26f, 0.22f}},
    {"start_warden.geo", {0.72f, 0.54f, 0.42f}, {0.55f, 0.16f, 0.14f}, {0.24f, 0.24f, 0.26f}},
    {"start_pilgrim.geo", {0.80f, 0.62f, 0.50f}, {0.78f, 0.72f, 0.58f}, {0.44f, 0.36f, 0.26f}},
    {"start_courier.geo", {0.62f, 0.46f, 0.34f}, {0.28f, 0.56f, 0.30f}, {0.36f, 0.30f, 0.18f}},
    {"start_person.geo", {0.78f, 0.60f, 0.48f}, {0.52f, 0.50f, 0.46f}, {0.34f, 0.32f, 0.30f}},
};

class PeopleReadback : public ZoneReadback {
protected:
    void SetUp() override
    {
        ZoneReadback::SetUp();
        assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
        assets->AddResolver(new assFileNameResolver());
        std::string error;
        ASSERT_TRUE(workshop.Open(error)) << error;
        gfxAnimBinder::RegisterEngineFinders();
        Morvane::AnimationBlender::SetSharedTime(0.0f);
    }
    void TearDown() override
    {
        assAsyncLoadManager::Instance().CompleteAll();
        Morvane::AnimationBlender::SetSharedTime(0.0f);
        assets->Flush(0.0f);
        workshop.Close();
        assSearchPaths::Instance().Clear();
        ExpectNoReports(true);
        ZoneReadback::TearDown();
    }

    // An animation read as the asset manager reads it, from its pack entry.
    std::unique_ptr<anmAnimMaster> ReadAnimation(const std::string& name)
    {
        const Bytes bytes = Entry(name);
        auto animation = std::make_unique<anmAnimMaster>();
        std::string copy(bytes.begin(), bytes.end());
        stoFileMemory file(copy.data(), int(copy.size()));
        stoChunkReader reader(&file);
        EXPECT_GE(animation->Unserialize(reader), 0) << name;
        return animation;
    }

    // Waits, with a generous bound, until the body's load has ended.
    static void LoadEnds(Morvane::EntityBody& body)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (body.IsDeferring() && std::chrono::steady_clock::now() < deadline) {
            assAsyncLoadManager::Instance().Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(body.IsDeferring()) << "the load ends";
    }

    zg::GeometryWorkshop workshop;
};

TEST_F(PeopleReadback, EachKindBindsWithTheSkeletonASkinWeightedToOneAndItsOwnColours)
{
    for (const PersonRow& row : kPersonRows) {
        SCOPED_TRACE(row.geometry);
        // A waiting bind, as a tool makes it.
        gfxBody body;
        gfxBodyContext context(false, false);
        ASSERT_GE(body.BindAsset(&context, assId(row.geometry)), 0);
        ASSERT_TRUE(body.IsAssetLoaded());
        EXPECT_EQ(body.GetAssetId(), assId(row.geometry)) << "its own asset, not the fallback";

        phySkeleton& skeleton = body.GetSkeleton();
        ASSERT_EQ(skeleton.GetNumBones(), int(std::size(kBoneRows)));
        EXPECT_TRUE(phySkeleton::LinksAreConsistent(std::vector<phyBone>(
            &skeleton.GetBone(0), &skeleton.GetBone(0) + skeleton.GetNumBones())));
        skeleton.Invalidate(~0u);
        skeleton.UpdateBoneTransforms();
        for (int i = 0; i < skeleton.GetNumBones(); ++i) {
            const BoneRow& b = kBoneRows[i];
            const phyBone& bone = skeleton.GetBone(i);
            EXPECT_STREQ(bone.GetNameText(), b.name);
            EXPECT_EQ(bone.m_parent, b.parent ? skeleton.FindBoneIndexByName(b.parent) : -1) << b.name;
            const matVector3& at = bone.m_world.GetPosition();
            EXPECT_NEAR(at.x, b.x, 1e-5f) << b.name;
            EXPECT_NEAR(at.y, b.y, 1e-5f) << b.name;
            EXPECT_NEAR(at.z, b.z, 1e-5f) << b.name;
            // The bind pose taken back to the bone's own origin.
            const matMatrix4x4& inverse = bone.GetInverseBindMatrix();
            EXPECT_NEAR(inverse.m[3][0], -b.x, 1e-5f) << b.name;
            EXPECT_NEAR(inverse.m[3][1], -b.y, 1e-5f) << b.name;
            EXPECT_NEAR(inverse.m[3][2], -b.z, 1e-5f) << b.name;
        }

        // Skin, tunic and legs, each a skinned piece over the whole skeleton.
        ASSERT_EQ(body.GetNumPieces(), 3);
        const float* colours[3] = {row.skin, row.tunic, row.legs};
        float lowest = 1e9f, highest = -1e9f, front = 1e9f, back = -1e9f;
        for (int p = 0; p < 3; ++p) {
            gfxGeometryPiece* piece = body.GetPiece(p);
            ASSERT_EQ(piece->GetTypeTag(), gfxGeometryPieceSkinned::kTag);
            const auto& palette = static_cast<gfxGeometryPieceSkinned*>(piece)->GetBonePalette();
            ASSERT_EQ(palette.size(), std::size(kBoneRows));
            for (size_t i = 0; i < palette.size(); ++i)
                EXPECT_STREQ(palette[i].GetString(), kBoneRows[i].name);
            // Its effect has a technique that skins on the device, for a
            // palette no larger than the effect's default one (26).
            ASSERT_TRUE(piece->GetEffect().IsValid());
            const effDeviceEffect* device = piece->GetEffect().GetImpl()->GetDeviceEffect();
            ASSERT_NE(device, nullptr);
            EXPECT_FALSE(device->GetTechniqueList(RM_NORMAL, TM_SKINNING, TEM_ONE).empty());
            EXPECT_LE(palette.size(), 26u);
            float colour[4] = {};
            ASSERT_GE(piece->GetEffect().GetVector("MatDiffuse", colour), 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(colour[c], colours[p][c], 1e-6f) << "piece " << p;
            std::vector<float> positions;
            const std::vector<Influence> influences = Influences(*piece, positions);
            ASSERT_FALSE(influences.empty());
            for (size_t v = 0; v < influences.size(); ++v) {
                const Influence& in = influences[v];
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    EXPECT_GE(in.weight[k], -1e-6f) << "vertex " << v;
                    EXPECT_LE(in.weight[k], 1.0f) << "vertex " << v;
                    EXPECT_LT(in.bone[k], palette.size()) << "vertex " << v;
                    sum += in.weight[k];
                }
                ASSERT_NEAR(sum, 1.0f, 1e-5f) << "vertex " << v;
                lowest = std::min(lowest, positions[v * 3 + 1]);
                highest = std::max(highest, positions[v * 3 + 1]);
                front = std::min(front, positions[v * 3 + 2]);
                back = std::max(back, positions[v * 3 + 2]);
            }
        }
        EXPECT_NEAR(lowest, 0.0f, 1e-4f) << "the soles on the ground";
        EXPECT_NEAR(highest, 1.87f, 1e-4f) << "the crown of the head";
        // Facing where an entity of yaw 0 faces (-z): the toes 0.185 m in
        // front of the ankles, nothing behind the chest's 0.16 m.
        EXPECT_NEAR(front, -0.185f, 1e-4f) << "the toes";
        EXPECT_NEAR(back, 0.16f, 1e-4f) << "the back";

        // The name plate's point, "HPS_Head" (a hard point socket of the head
        // name, 5), on the head bone at the top of the head's capsule: 0.16 m
        // over the bone to its upper centre, then its radius, 0.11.
        const phyCPDefinitionImpl* head = Morvane::ConnectionPointUtil::FindHardPointSocket(&body.GetConnectionPoints(), 5);
        ASSERT_NE(head, nullptr) << "the head's point";
        ASSERT_GE(head->m_boneIndex, 0);
        EXPECT_STREQ(skeleton.GetBone(head->m_boneIndex).GetNameText(), "Head");
        EXPECT_NEAR(head->m_position.x, 0.0f, 1e-6f);
        EXPECT_NEAR(head->m_position.y, 0.16f + 0.11f, 1e-6f);
        EXPECT_NEAR(head->m_position.z, 0.0f, 1e-6f);

        // Written again from the master read as a tool reads it: the same bytes.
        gfxBody asRead;
        gfxBodyContext toolContext(false, false);
        ASSERT_GE(asRead.BindAsset(&toolContext, assId(row.geometry)), 0);
        ASSERT_NE(asRead.GetMaster(), nullptr);
        const Bytes again = WrittenAgain(*asRead.GetMaster()->GetBody());
        EXPECT_EQ(again, Entry(row.geometry));
    }
    // Every kind wears its own tunic.
    for (const PersonRow& a : kPersonRows)
        for (const PersonRow& b : kPersonRows)
            if (&a != &b) {
                EXPECT_GT(std::fabs(a.tunic[0] - b.tunic[0]) + std::fabs(a.tunic[1] - b.tunic[1]) +
                              std::fabs(a.tunic[2] - b.tunic[2]),
                          0.1f)
                    << a.geometry << " and " << b.geometry;
            }
}

// The rotation a key gives, as the angle between two keys' quaternions.
float Between(const matQuaternion& a, const matQuaternion& b)
{
    const float dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(std::min(dot, 1.0f));
}

float Distance(const matVector3& a, const matVector3& b)
{
    const matVector3 d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

TEST_F(PeopleReadback, TheAnimationsDriveEveryBoneAndLoopWrittenAgainToTheSameBytes)
{
    struct Row {
        const char* name;
        float length;
    };
    const Row rows[] = {{"start_walk.anm", 1.0f}, {"start_idle.anm", 3.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<anmAnimMaster> animation = ReadAnimation(row.name);
        ASSERT_EQ(animation->trackMasters.size(), std::size(kBoneRows));
        for (size_t i = 0; i < animation->trackMasters.size(); ++i) {
            const auto* track = dynamic_cast<const anmTrackMaster<KeyframeSRT>*>(animation->trackMasters[i].get());
            ASSERT_NE(track, nullptr);
            EXPECT_EQ(track->GetTargetType(), uint32_t(anmTargetSkeleton));
            EXPECT_STREQ(anmIdText(track->GetTrackId()), kBoneRows[i].name);
            ASSERT_GE(track->keys.size(), 2u);
            EXPECT_EQ(track->keys.front().time, 0.0f);
            EXPECT_NEAR(track->GetLength(), row.length, 1e-6f);
            // The loop closes: the last pose is the first within a
            // thousandth of the largest step between neighbouring keys.
            float step = 0.0f, moveStep = 0.0f;
            for (size_t k = 1; k < track->keys.size(); ++k) {
                step = std::max(step, Between(track->keys[k].rotation, track->keys[k - 1].rotation));
                moveStep = std::max(moveStep, Distance(track->keys[k].translation, track->keys[k - 1].translation));
            }
            EXPECT_LE(Between(track->keys.back().rotation, track->keys.front().rotation), 1e-3f * step + 1e-6f)
                << kBoneRows[i].name;
            EXPECT_LE(Distance(track->keys.back().translation, track->keys.front().translation),
                      1e-3f * moveStep + 1e-6f)
                << kBoneRows[i].name;
        }
        // Written again: the same bytes.
        const std::string again = anmtest::Written(
            stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(animation->Serialize(w), 0); }, true);
        const Bytes entry = Entry(row.name);
        EXPECT_EQ(Bytes(again.begin(), again.end()), entry);
    }

    // The walk: each thigh swings against the other and against the arm of
    // its side, a quarter stride from the start; the pelvis bobs twice a stride.
    std::unique_ptr<anmAnimMaster> walk = ReadAnimation("start_walk.anm");
    auto keyAt = [&](int bone, float time) -> const KeyframeSRT& {
        const auto& keys = static_cast<const anmTrackMaster<KeyframeSRT>&>(*walk->trackMasters[size_t(bone)]).keys;
        size_t best = 0;
        for (size_t k = 0; k < keys.size(); ++k)
            if (std::fabs(keys[k].time - time) < std::fabs(keys[best].time - time))
                best = k;
        return keys[best];
    };
    auto pitch = [&](int bone, float time) {
        const matQuaternion& q = keyAt(bone, time).rotation;
        return 2.0f * std::atan2(q.x, q.w);
    };
    using Pp = zg::StartPeople;
    const float quarter = 0.25f;
    EXPECT_GT(std::fabs(pitch(Pp::kThighL, quarter)), 0.3f);
    EXPECT_LT(pitch(Pp::kThighL, quarter) * pitch(Pp::kThighR, quarter), 0.0f) << "the legs in opposition";
    EXPECT_LT(pitch(Pp::kThighL, quarter) * pitch(Pp::kUpperArmL, quarter), 0.0f) << "left arm against left leg";
    EXPECT_LT(pitch(Pp::kThighR, quarter) * pitch(Pp::kUpperArmR, quarter), 0.0f) << "right arm against right leg";
    const float pelvisAt0 = keyAt(Pp::kPelvis, 0.0f).translation.y;
    const float pelvisAtQuarter = keyAt(Pp::kPelvis, quarter).translation.y;
    const float pelvisAtHalf = keyAt(Pp::kPelvis, 0.5f).translation.y;
    EXPECT_NEAR(pelvisAt0, pelvisAtHalf, 1e-5f) << "the same height at each foot's stride";
    EXPECT_GT(std::fabs(pelvisAt0 - pelvisAtQuarter), 0.01f) << "a bob between";
    EXPECT_LT(std::fabs(pelvisAt0 - pelvisAtQuarter), 0.1f) << "a slight one";
}

// The idle pose skinned as the processor skins it: the lowest vertices are
// the soles', on the ground plane, at every sampled time of a breath.
TEST_F(PeopleReadback, InTheIdlePoseTheFeetAreLowestAndOnTheGround)
{
    Morvane::AnimationManager animations;
    Morvane::EntityBodyFactory factory;
    std::unique_ptr<Morvane::EntityBody> body(factory.CreateBody(77, "start_pilgrim.geo", "", 0.0f, 0));
    ASSERT_NE(body, nullptr);
    LoadEnds(*body);
    ASSERT_TRUE(body->PlayAnimation("start_idle.anm", 0.0f, 1.0f, 1, 0.0f, ""));
    Morvane::AnimationBlender* blender = body->GetSceneBody()->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    blender->SetForceUpdate(true);
    assAsyncLoadManager::Instance().CompleteAll();
    ASSERT_TRUE(body->IsAnimationReady("start_idle.anm"));
    gfxBody* engine = body->GetGfxBody();
    ASSERT_NE(engine, nullptr);
    const int footL = engine->GetSkeleton().FindBoneIndexByName("FootL");
    const int footR = engine->GetSkeleton().FindBoneIndexByName("FootR");
    for (float t : {0.0f, 0.7f, 1.5f, 2.2f}) {
        SCOPED_TRACE(t);
        Morvane::AnimationBlender::SetSharedTime(t);
        animations.Update(t);
        float lowest = 1e9f;
        float lowestElsewhere = 1e9f;
        for (int p = 0; p < engine->GetNumPieces(); ++p) {
            gfxGeometryPiece* piece = engine->GetPiece(p);
            std::vector<float> bind;
            const std::vector<Influence> influences = Influences(*piece, bind);
            std::vector<float> world(influences.size() * 3);
            ASSERT_EQ(piece->GetWorldVertices(world.data(), nullptr), 0);
            for (size_t v = 0; v < influences.size(); ++v) {
                const float y = world[v * 3 + 1];
                const int bone = influences[v].bone[0];
                if (bone == footL || bone == footR)
                    lowest = std::min(lowest, y);
                else
                    lowestElsewhere = std::min(lowestElsewhere, y);
            }
        }
        EXPECT_NEAR(lowest, 0.0f, 1e-3f) << "the soles touch the ground";
        EXPECT_GT(lowestElsewhere, lowest) << "nothing lower than the feet";
    }
    body.reset();
}

// A person made as the scripts make one, through the entity body factory:
// the load ends, the walk plays through the animation manager, and the feet
// move between two sampled times, one forward as the other goes back.
TEST_F(PeopleReadback, ABodyOfTheFactoryWalksMovingItsFeet)
{
    Morvane::AnimationManager animations;
    Morvane::EntityBodyFactory factory;
    std::unique_ptr<Morvane::EntityBody> body(factory.CreateBody(78, "start_warden.geo", "", 0.0f, 0));
    ASSERT_NE(body, nullptr);
    LoadEnds(*body);
    gfxBody* engine = body->GetGfxBody();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetAssetId(), assId("start_warden.geo"));
    ASSERT_TRUE(body->PlayAnimation("start_walk.anm", 0.0f, 1.0f, 1, 0.0f, ""));
    Morvane::AnimationBlender* blender = body->GetSceneBody()->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    blender->SetForceUpdate(true);
    assAsyncLoadManager::Instance().CompleteAll();
    ASSERT_TRUE(body->IsAnimationReady("start_walk.anm"));
    EXPECT_NEAR(body->GetAnimationLength("start_walk.anm"), 1.0f, 1e-6f);

    phySkeleton& skeleton = engine->GetSkeleton();
    const int feet[2] = {skeleton.FindBoneIndexByName("FootL"), skeleton.FindBoneIndexByName("FootR")};
    ASSERT_GE(feet[0], 0);
    ASSERT_GE(feet[1], 0);
    auto feetAt = [&](float t, matVector3 out[2]) {
        Morvane::AnimationBlender::SetSharedTime(t);
        animations.Update(t);
        skeleton.Invalidate(~0u);
        skeleton.UpdateBoneTransforms();
        for (int f = 0; f < 2; ++f)
            out[f] = skeleton.GetBone(feet[f]).m_world.GetPosition();
    };
    matVector3 start[2], quarter[2];
    feetAt(0.0f, start);
    feetAt(0.25f, quarter);
    // The ankle is 0.82 m below the hip; a swing of 0.45 rad takes it about
    // 0.82 sin 0.45 = 0.36 m along the stride, less what the knee bends.
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        EXPECT_GT(std::fabs(quarter[f].z - start[f].z), 0.15f);
        EXPECT_LT(std::fabs(quarter[f].z - start[f].z), 0.5f);
    }
    EXPECT_LT((quarter[0].z - start[0].z) * (quarter[1].z - start[1].z), 0.0f) << "one forward, one back";
    body.reset();
}

// The Warden's sparks on the Warden as he walks, the person nearest him (the
// package's target) standing 2 m ahead of him and 2 m to his right: from the
// start his head turns at 180 degrees a second, 9 degrees a 50 ms frame,
// until his face looks at her chest ("Damage1", 1.25 m up), 45 degrees to
// his right and down from his head, over the walk's own pose of the head;
// it holds there while the package runs, and once it is stopped the walk
// has the head again.
TEST_F(PeopleReadback, TheWardensSparksTurnHisHeadTowardThePersonNearestHim)
{
    constexpr float kDeg = 57.29578f;
    Morvane::AnimationManager animations;
    // Its creators registered again when an earlier case made one.
    Morvane::SfxManager sfx;
    engineReports.reports.clear();
    Morvane::EntityBodyFactory factory;
    std::unique_ptr<Morvane::EntityBody> warden(factory.CreateBody(78, "start_warden.geo", "", 0.0f, 0));
    std::unique_ptr<Morvane::EntityBody> pilgrim(factory.CreateBody(79, "start_pilgrim.geo", "", 0.0f, 0));
    ASSERT_NE(warden, nullptr);
    ASSERT_NE(pilgrim, nullptr);
    LoadEnds(*warden);
    LoadEnds(*pilgrim);
    pilgrim->SetPosition(matVector3(2.0f, 0.0f, -2.0f));
    ASSERT_TRUE(warden->PlayAnimation("start_walk.anm", 0.0f, 1.0f, 1, 0.0f, ""));
    Morvane::AnimationBlender* blender = warden->GetSceneBody()->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    blender->SetForceUpdate(true);
    assAsyncLoadManager::Instance().CompleteAll();

    phySkeleton& skeleton = warden->GetGfxBody()->GetSkeleton();
    const int head = skeleton.FindBoneIndexByName("Head");
    ASSERT_GE(head, 0);
    float t = 0.0f;
    // One 50 ms frame of the client: the blenders, then the effects. The
    // face's way (-z of the head) and the way to the chest, horizontal
    // angles to the right of ahead (-z) and heights, in degrees.
    struct Look {
        float faceYaw, facePitch, chestYaw, chestPitch;
    };
    const auto frame = [&] {
        t += 0.05f;
        Morvane::AnimationBlender::SetSharedTime(t);
        animations.Update(t);
        sfx.Update(50);
        skeleton.Invalidate(~0u);
        skeleton.UpdateBoneTransforms();
        matTransform world = skeleton.GetBone(head).m_world;
        const matVector3 face = world.RotateVector(matVector3(0.0f, 0.0f, -1.0f));
        const matVector3 from = world.GetPosition();
        const matVector3 to(2.0f - from.x, 1.25f - from.y, -2.0f - from.z);
        return Look{std::atan2(face.x, -face.z) * kDeg,
                    std::atan2(face.y, std::hypot(face.x, face.z)) * kDeg,
                    std::atan2(to.x, -to.z) * kDeg, std::atan2(to.y, std::hypot(to.x, to.z)) * kDeg};
    };
    const Look before = frame();
    EXPECT_NEAR(before.faceYaw, 0.0f, 3.0f) << "the walk looks ahead";
    EXPECT_NEAR(before.chestYaw, 45.0f, 1.0f);
    EXPECT_LT(before.chestPitch, -5.0f) << "her chest is below his head";

    utlRefHandle<Morvane::SfxPackage> package(new Morvane::SfxPackage);
    ASSERT_EQ(package->Load(nullptr, assId(zg::StartSparks::kPackageFile), false), 0);
    package->SetPrimaryTarget(warden->GetSceneBody(), 0, blender);
    package->AddTarget(pilgrim->GetSceneBody(), 1);
    package->Start(true);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(frame().faceYaw, 9.0f * float(i), 3.0f) << "turning at the rate";
    }
    // A second and a half: the flare's timer and the flicker's lie later,
    // the stop's at 3 s.
    for (int i = 5; i < 30; ++i) {
        const Look look = frame();
        if (i < 8)
            continue;
        SCOPED_TRACE(i);
        EXPECT_NEAR(look.faceYaw, look.chestYaw, 1.0f);
        EXPECT_NEAR(look.facePitch, look.chestPitch, 1.0f);
    }
    package->Stop(0, false);
    frame();
    EXPECT_NEAR(frame().faceYaw, 0.0f, 3.0f) << "the walk has the head again";
    package = utlRefHandle<Morvane::SfxPackage>();
    sfx.Update(50);
    assAsyncLoadManager::Instance().CompleteAll();
    warden.reset();
    pilgrim.reset();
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
        if (FromCentre2(x, z) <= T::kFlatRadius * T::kFlatRadius || T::LakeRadius2(x, z) <= T::kLakeInner) {
            ASSERT_EQ(one.heights[i], two.heights[i]) << "the flat and the lake stay: " << x << ", " << z;
        }
        largest = std::max(largest, std::fabs(one.heights[i] - two.heights[i]));
    }
    // That the written pack differs with them is the program test's.
    EXPECT_GT(largest, 2.0f) << "the hills differ";
}

// The chimney smoke as the client reads it: the package one particle event
// on the start marker at the hard point VFX1 for the smoke's system; the
// system one group of camera-facing sprites over the puff texture, blended
// over what lies behind, in the world's frame, emitting without end; each
// written again to the same bytes.
TEST_F(ZoneReadback, TheChimneySmokeReadsAsOneParticleEventAndASpriteSystem)
{
    using Smoke = zg::StartSmoke;
    // The particle effects the group is drawn with, on the workshop's device.
    assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
    assets->AddResolver(new assFileNameResolver());
    zg::GeometryWorkshop workshop;
    std::string error;
    ASSERT_TRUE(workshop.Open(error)) << error;
    gfxBodyMaster::RegisterKinds();  // the group's piece kind
    Morvane::SfxManager sfx;  // the event kinds
    Morvane::ParticleSystemManager particles;  // the particle kinds
    // A second registration of the event kinds in this process warns.
    engineReports.reports.clear();
    {
        const Bytes bytes = Entry(Smoke::kPackageFile);
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        Morvane::SfxPackageMaster master;
        ASSERT_EQ(master.Unserialize(reader), 0);
        ASSERT_EQ(master.GetEvents().size(), 1u);
        const auto* smoke = dynamic_cast<const Morvane::SfxParticleAttachEvent*>(master.GetEvents()[0]);
        ASSERT_NE(smoke, nullptr);
        EXPECT_EQ(smoke->GetMarker(), 0u);
        EXPECT_STREQ(smoke->particle.GetNameText(), Smoke::kParticleFile);
        EXPECT_EQ(smoke->sourceCP, 28) << "VFX1";
        EXPECT_EQ(smoke->accessoryCP, 0);
        EXPECT_EQ(WrittenAgain(master), bytes);
    }
    {
        const Bytes bytes = Entry(Smoke::kParticleFile);
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        pfxParticleSystem system;
        ASSERT_EQ(system.Unserialize(reader), 0);
        EXPECT_TRUE(system.IsEnabled());
        EXPECT_GE(system.GetLifetime(), 100000.0f) << "it emits until stopped";
        ASSERT_EQ(system.GetGroupCount(), 1);
        const pfxParticleGroup* group = system.GetGroup(0);
        EXPECT_EQ(group->GetPrimitiveType(), 2) << "sprites";
        EXPECT_EQ(group->GetBlendType(), 2) << "blended over what lies behind";
        EXPECT_EQ(group->GetBillboardingType(), 3) << "facing the camera";
        EXPECT_EQ(group->GetReferenceFrame(), 1) << "in the world's frame";
        EXPECT_EQ(group->GetMaxParticles(), Smoke::kMaxPuffs);
        EXPECT_STREQ(group->GetTexture().GetNameText(), Smoke::kPuffTexture);
        EXPECT_EQ(WrittenAgain(system), bytes);
    }
    ExpectNoReports(true);
}


// The Warden's sparks as the client reads them: the package a burst at the
// body's origin on the start marker, a timer that fires Timer1 once after
// 1.5 s (its life over before a second period), one that fires Timer2 after
// 3 s, the attached flare package on Timer1 and on Timer2 the ember (from
// the thrower's "Projectile" point to the target's "Damage1") and then the
// stop, and a third timer that fires marker 55 once after 2.2 s for the
// Warden's flicker, the lantern's crackle at its "Projectile" point on the
// start and his head turned toward the target's "Damage1" for the package's
// length; the flare package its one burst; the ember carries the strike
// package, a camera shake at its own body on its arrival marker (14). Each system one group of glowing sprites
// over the spark texture in the world's frame, its life the burst's
// (0.25 s and 0.3 s), its emitter the burst's rate, thrown against gravity,
// its colour keys warm. Each written again to the same bytes.
TEST_F(ZoneReadback, TheWardensSparksReadAsABurstTimersTheFlareTheStopAndAFlicker)
{
    using Sparks = zg::StartSparks;
    assSearchPaths::Instance().AddPath(zg::CompiledEffectsFolder(), ".*");
    assets->AddResolver(new assFileNameResolver());
    zg::GeometryWorkshop workshop;
    std::string error;
    ASSERT_TRUE(workshop.Open(error)) << error;
    gfxBodyMaster::RegisterKinds();
    Morvane::SfxManager sfx;
    Morvane::ParticleSystemManager particles;
    engineReports.reports.clear();

    const auto read = [&](const char* name, Morvane::SfxPackageMaster& master) {
        const Bytes bytes = Entry(name);
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        ASSERT_EQ(master.Unserialize(reader), 0) << name;
        EXPECT_EQ(WrittenAgain(master), bytes) << name;
    };
    {
        Morvane::SfxPackageMaster master;
        ASSERT_NO_FATAL_FAILURE(read(Sparks::kPackageFile, master));
        const auto& events = master.GetEvents();
        ASSERT_EQ(events.size(), 12u);
        const auto* burst = dynamic_cast<const Morvane::SfxParticleAttachEvent*>(events[0]);
        ASSERT_NE(burst, nullptr);
        EXPECT_EQ(burst->GetMarker(), 0u);
        EXPECT_STREQ(burst->particle.GetNameText(), Sparks::kBurstFile);
        EXPECT_EQ(burst->sourceCP, 0) << "the body's origin";
        EXPECT_EQ(burst->accessoryCP, 0);
        struct TimerRow {
            float interval, lifetime;
            uint32_t fires;
        };
        const TimerRow timers[] = {{1.5f, 2.0f, 53}, {3.0f, 0.0f, 54}};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const auto* timer = dynamic_cast<const Morvane::SfxTimerEvent*>(events[1 + i]);
            ASSERT_NE(timer, nullptr);
            EXPECT_EQ(timer->GetTag(), Morvane::SfxTimerEvent::kTag);
            EXPECT_EQ(timer->GetMarker(), 0u);
            EXPECT_EQ(timer->minInterval, timers[i].interval);
            EXPECT_EQ(timer->maxInterval, timers[i].interval);
            EXPECT_EQ(timer->lifetime, timers[i].lifetime);
            EXPECT_FALSE(timer->fireAtOnce);
            EXPECT_EQ(timer->fireMarker, timers[i].fires);
        }
        const auto* flare = dynamic_cast<const Morvane::SfxAttachPackageEvent*>(events[3]);
        ASSERT_NE(flare, nullptr);
        EXPECT_EQ(flare->GetMarker(), 53u);
        EXPECT_STREQ(flare->packageId.GetNameText(), Sparks::kFlarePackageFile);
        EXPECT_EQ(flare->location, 0) << "on the package's own target";
        EXPECT_EQ(flare->hardpoint, 0);
        // The ember with the stop, listed first so that the stop does not end
        // the package before it is thrown.
        const auto* ember = dynamic_cast<const Morvane::SfxProjectileEvent*>(events[4]);
        ASSERT_NE(ember, nullptr);
        EXPECT_EQ(ember->GetMarker(), 54u);
        EXPECT_STREQ(ember->body.GetNameText(), Sparks::kEmberFile);
        EXPECT_EQ(ember->particle, assId::Empty()) << "no trail";
        EXPECT_EQ(ember->targetMode, 0) << "at the package's targets";
        EXPECT_EQ(ember->speed, 4.0f);
        EXPECT_EQ(ember->arc, -0.5f);
        EXPECT_EQ(ember->sourceCP, 33) << "Projectile";
        EXPECT_EQ(ember->targetCP, 38) << "Damage1";
        EXPECT_EQ(ember->zombieLifetime, 0);
        EXPECT_EQ(ember->launchAnimation, assId::Empty());
        EXPECT_STREQ(ember->arrivalPackage.GetNameText(), Sparks::kStrikePackageFile);
        const auto* stop = dynamic_cast<const Morvane::SfxStopEvent*>(events[5]);
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->GetMarker(), 54u);
        // The Warden's flicker: a third timer, and the opacity track it fires.
        const auto* flickerTimer = dynamic_cast<const Morvane::SfxTimerEvent*>(events[6]);
        ASSERT_NE(flickerTimer, nullptr);
        EXPECT_EQ(flickerTimer->minInterval, 2.2f);
        EXPECT_EQ(flickerTimer->maxInterval, 2.2f);
        EXPECT_EQ(flickerTimer->lifetime, 2.5f) << "once: its second period is past its life";
        EXPECT_EQ(flickerTimer->fireMarker, 55);
        const auto* flicker = dynamic_cast<const Morvane::SfxAnimateOpacityEvent*>(events[7]);
        ASSERT_NE(flicker, nullptr);
        EXPECT_EQ(flicker->GetMarker(), 55u);
        EXPECT_EQ(flicker->duration, 600u);
        EXPECT_TRUE(flicker->restoreOpacity);
        EXPECT_EQ(flicker->hardpoint, 0) << "the Warden himself";
        ASSERT_EQ(flicker->track.GetKeys().size(), 3u);
        EXPECT_EQ(flicker->track.Evaluate(0.0f), 1.0f);
        EXPECT_EQ(flicker->track.Evaluate(0.2f), 0.35f);
        EXPECT_EQ(flicker->track.Evaluate(0.6f), 1.0f);
        // The crackle: the one WAVE of the pack, on the start, at the
        // lantern's point of the Warden himself, following him.
        const auto* crackle = dynamic_cast<const Morvane::SfxAudioEvent*>(events[8]);
        ASSERT_NE(crackle, nullptr);
        EXPECT_EQ(crackle->GetMarker(), 0u);
        ASSERT_EQ(crackle->GetSounds().size(), 1u);
        EXPECT_STREQ(crackle->GetSounds()[0].GetNameText(), "start_crackle.wav");
        EXPECT_EQ(crackle->audioId, 0);
        EXPECT_EQ(crackle->location, 0) << "on the Warden";
        EXPECT_EQ(crackle->soundPoint, 33) << "Projectile, where the lantern throws from";
        EXPECT_EQ(crackle->hardpoint, 0);
        EXPECT_FALSE(crackle->looping);
        EXPECT_EQ(crackle->volume, 1.0f);
        // The glance: the people's head bone toward each target's chest.
        const auto* glance = dynamic_cast<const Morvane::SfxBoneTrackerEvent*>(events[9]);
        ASSERT_NE(glance, nullptr);
        EXPECT_EQ(glance->GetMarker(), 0u);
        EXPECT_EQ(glance->location, 0) << "from the Warden to each target";
        ASSERT_TRUE(glance->boneId.IsValid());
        EXPECT_STREQ(glance->boneId.GetString(), "Head");
        EXPECT_STREQ(glance->boneId.GetString(), zg::StartPeople::kBones[zg::StartPeople::kHead].name)
            << "a bone of the people's skeleton";
        EXPECT_EQ(glance->targetPoint, 38) << "Damage1, in the chest";
        EXPECT_EQ(glance->correctionPoint, 1) << "BoneTracker1, the people's frame of the face";
        EXPECT_EQ(glance->yawLimit, 70);
        EXPECT_EQ(glance->pitchLimit, 30);
        EXPECT_EQ(glance->yawTrackLimit, 120);
        EXPECT_EQ(glance->pitchTrackLimit, 120);
        EXPECT_EQ(glance->rateLimit, 180);
        EXPECT_EQ(glance->yawPercent, 1.0f);
        EXPECT_EQ(glance->pitchPercent, 1.0f);
        // The ray: with the start, from the lantern into each first-list
        // target's chest, thin, crackling a little, forking now and then.
        const auto* ray = dynamic_cast<const Morvane::SfxBeamEvent*>(events[10]);
        ASSERT_NE(ray, nullptr);
        EXPECT_EQ(ray->GetMarker(), 0u);
        EXPECT_STREQ(ray->texture.GetNameText(), Sparks::kRayTexture);
        EXPECT_EQ(ray->duration, 600);
        EXPECT_EQ(ray->sourceCP, 33) << "Projectile, the lantern";
        EXPECT_EQ(ray->targetCP, 38) << "Damage1, in the chest";
        EXPECT_EQ(ray->accessoryCP, 0);
        EXPECT_EQ(ray->width, 0.05f);
        EXPECT_EQ(ray->scale, 0.08f);
        EXPECT_FLOAT_EQ(ray->forkFactor, 0.35f) << "stored as hundredths";
        EXPECT_FLOAT_EQ(ray->forkDampen, 0.5f);
        EXPECT_FLOAT_EQ(ray->forkSpread, 0.6f);
        EXPECT_FLOAT_EQ(ray->forkSpreadLength, 0.3f);
        EXPECT_EQ(ray->maxDivisions, 6);
        // The ward: with the start, before each first-list target's chest,
        // for its one animation.
        const auto* ward = dynamic_cast<const Morvane::SfxAccessoryEvent*>(events[11]);
        ASSERT_NE(ward, nullptr);
        EXPECT_EQ(ward->GetMarker(), 0u);
        EXPECT_EQ(ward->location, 2) << "the first list's targets";
        EXPECT_STREQ(ward->mesh.GetNameText(), Sparks::kWardFile);
        EXPECT_EQ(ward->attachCP, 33) << "Projectile, before the chest";
        EXPECT_STREQ(ward->animations[0].GetNameText(), Sparks::kWardAnimation);
        EXPECT_EQ(ward->animations[1], assId::Empty());
        EXPECT_EQ(ward->animations[2], assId::Empty());
        EXPECT_EQ(ward->packageId, assId::Empty());
    }
    {
        Morvane::SfxPackageMaster master;
        ASSERT_NO_FATAL_FAILURE(read(Sparks::kStrikePackageFile, master));
        ASSERT_EQ(master.GetEvents().size(), 1u);
        const auto* shake = dynamic_cast<const Morvane::SfxCameraShakeEvent*>(master.GetEvents()[0]);
        ASSERT_NE(shake, nullptr);
        EXPECT_EQ(shake->GetMarker(), 14u) << "the projectile's arrival";
        EXPECT_EQ(shake->location, 0) << "at the ember's own body";
        EXPECT_EQ(shake->shake1, 2.0f);
        EXPECT_EQ(shake->shake2, 0.6f);
        EXPECT_EQ(shake->shake3, 12.0f);
        EXPECT_EQ(shake->shake4, 0.1f);
    }
    {
        Morvane::SfxPackageMaster master;
        ASSERT_NO_FATAL_FAILURE(read(Sparks::kFlarePackageFile, master));
        ASSERT_EQ(master.GetEvents().size(), 1u);
        const auto* flare = dynamic_cast<const Morvane::SfxParticleAttachEvent*>(master.GetEvents()[0]);
        ASSERT_NE(flare, nullptr);
        EXPECT_EQ(flare->GetMarker(), 0u);
        EXPECT_STREQ(flare->particle.GetNameText(), Sparks::kFlareFile);
        EXPECT_EQ(flare->sourceCP, 0);
    }
    const std::pair<const char*, const Sparks::Burst*> systems[] = {{Sparks::kBurstFile, &Sparks::kBurst},
                                                                    {Sparks::kFlareFile, &Sparks::kFlare}};
    for (const auto& [name, burst] : systems) {
        SCOPED_TRACE(name);
        const Bytes bytes = Entry(name);
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        pfxParticleSystem system;
        ASSERT_EQ(system.Unserialize(reader), 0);
        EXPECT_TRUE(system.IsEnabled());
        EXPECT_FLOAT_EQ(system.GetLifetime(), burst->emitFor) << "it emits for the burst alone";
        ASSERT_EQ(system.GetGroupCount(), 1);
        const pfxParticleGroup* group = system.GetGroup(0);
        EXPECT_EQ(group->GetPrimitiveType(), 2) << "sprites";
        EXPECT_EQ(group->GetBlendType(), 0) << "added to what lies behind";
        EXPECT_EQ(group->GetBillboardingType(), 3);
        EXPECT_EQ(group->GetReferenceFrame(), 1);
        EXPECT_EQ(group->GetMaxParticles(), burst->maxSparks);
        EXPECT_STREQ(group->GetTexture().GetNameText(), Sparks::kSparkTexture);
        const auto* steps = dynamic_cast<const pfxCompositeParticleOperator*>(group->GetOperator());
        ASSERT_NE(steps, nullptr);
        ASSERT_EQ(steps->GetOperatorCount(), 4);
        const auto* sequence = dynamic_cast<const pfxSequence*>(steps->GetOperator(0));
        ASSERT_NE(sequence, nullptr);
        ASSERT_EQ(sequence->GetStageCount(), 2);
        EXPECT_EQ(sequence->GetStage(0)->GetTime(), 0.0f);
        EXPECT_EQ(sequence->GetStage(1)->GetTime(), burst->emitFor);
        const auto* emit = dynamic_cast<const pfxEmit*>(sequence->GetStage(0)->GetOperator());
        ASSERT_NE(emit, nullptr);
        const auto* rate = dynamic_cast<const pfxConstFloatGenerator*>(emit->GetFloat(pfxEmit::kRate));
        ASSERT_NE(rate, nullptr);
        EXPECT_EQ(rate->GetValue(), burst->rate);
        const auto* life = dynamic_cast<const pfxUniformGenerator*>(emit->GetFloat(pfxEmit::kLifetime));
        ASSERT_NE(life, nullptr);
        EXPECT_EQ(life->GetMin(), burst->lifeMin);
        EXPECT_EQ(life->GetMax(), burst->lifeMax);
        const auto* gravity = dynamic_cast<const pfxAccelerate*>(steps->GetOperator(1));
        ASSERT_NE(gravity, nullptr);
        EXPECT_EQ(gravity->GetAccelerationValue().y, -burst->gravity);
        const auto* colour = dynamic_cast<const pfxKeyframeColorOperator*>(steps->GetOperator(2));
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->GetKeyframeCount(), 3);
        for (const Sparks::Key& key : burst->keys)
            EXPECT_TRUE(key.r >= key.g && key.g >= key.b) << "warm at age " << key.age;
        EXPECT_EQ(WrittenAgain(system), bytes);
    }
    ExpectNoReports(true);
}

// The lantern's crackle as a sound layer reads it: a RIFF WAVE of 16-bit
// mono PCM at 22,050 Hz, 0.4 s (8,820 frames). Noise, not a tone: the sign
// changes at more than a third of its steps (a tone under 3 kHz changes at
// fewer than 0.28). Loudest in its first 10 ms, near full scale; each
// 100 ms quieter than the one before, the last below a tenth of the first;
// a pop begins at 45, 110, 190 and 270 ms (the 5 ms after each louder by
// half than the 5 ms before); it ends in silence, without a click.
TEST_F(ZoneReadback, TheLanternsCrackleIsADecayingBurstOfNoiseWithPops)
{
    const Bytes bytes = Entry("start_crackle.wav");
    ASSERT_EQ(bytes.size(), 44u + 8820u * 2u);
    const auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | uint8_t(bytes[at + size_t(i)]);
        return v;
    };
    const auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(u32(4), 36u + 17640u);
    EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u) << "PCM";
    EXPECT_EQ(u16(22), 1u) << "mono";
    EXPECT_EQ(u32(24), 22050u);
    EXPECT_EQ(u32(28), 44100u) << "bytes a second";
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
    EXPECT_EQ(u32(40), 17640u);
    std::vector<double> v(8820);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(int16_t(uint16_t(u16(44 + 2 * i)))) / 32768.0;
    // Over [from, to) ms.
    const auto rms = [&](double from, double to) {
        const size_t a = size_t(from * 22.05), b = size_t(to * 22.05);
        double sum = 0;
        for (size_t i = a; i < b; ++i)
            sum += v[i] * v[i];
        return std::sqrt(sum / double(b - a));
    };
    size_t changes = 0;
    for (size_t i = 1; i < 2205; ++i)
        changes += (v[i] < 0) != (v[i - 1] < 0);
    EXPECT_GT(changes * 3, 2205u) << changes;
    size_t loudest = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[loudest]))
            loudest = i;
    EXPECT_LT(loudest, 221u);
    EXPECT_GT(std::fabs(v[loudest]), 0.5);
    for (int k = 1; k < 4; ++k)
        EXPECT_LT(rms(100.0 * k, 100.0 * (k + 1)), rms(100.0 * (k - 1), 100.0 * k)) << k;
    EXPECT_LT(rms(300, 400), 0.1 * rms(0, 100));
    for (double pop : {45.0, 110.0, 190.0, 270.0})
        EXPECT_GT(rms(pop, pop + 5), 1.5 * rms(pop - 5, pop)) << "the pop at " << pop << " ms";
    for (size_t i = v.size() - 22; i < v.size(); ++i)
        EXPECT_LT(std::fabs(v[i]), 0.001) << i;
}

}  // namespace
