// The terrain display on the software device: a loader's result handed to
// the geometry piece (buffers, alpha textures in the first format the
// device makes, layer textures), drawn through the engine's terrain effect
// top-down, merged into batches through the shared index buffer, after a
// device loss, and through the visualiser's frame update and submission.
#include "support/body_fixture.h"
#include "support/effects_fixture.h"
#include "support/engine_effect_build.h"
#include "support/piece_draw.h"

#include "client/mv/graphics/terraingeopiececlient.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/terrain/terrain_fixture.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvane::AlphaMaskMgr;
using Morvane::TerrainGeoPieceClient;
using Morvane::TerrainLoaderClient;
using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainVisualizerClient;
using QuadNode = TerrainLoaderClient::QuadNode;
using SampleFn = std::function<void(int x, int z, TerrainSample& s)>;

// The window the tests draw: 65 x 65 samples of a terrain of four pieces.
constexpr int kSide = 65;
constexpr int kPieceSide = 64;

class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};
constexpr D3DCOLOR kClear = 0xFF203040;

Morvane::Terrain::TextureLayer Layer(const std::string& texture)
{
    Morvane::Terrain::TextureLayer layer;
    layer.SetName(texture);
    layer.SetTextureName(texture);
    layer.SetScale(1.0f);
    return layer;
}

void Paint(TerrainSample& s, int slot, uint8_t channel, uint8_t opacity)
{
    s.textureLayers[size_t(slot)].SetChannelID(channel);
    s.textureLayers[size_t(slot)].SetOpacityByte(opacity);
}

// A flat terrain at spacing 1 from the origin, of which a window of 65 x 65
// samples is drawn with the engine's effect files; the loader of the test builds on the test's
// thread, the visualiser's own loader stays idle until a test moves it.
class TerrainDisplay : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        declarations = std::make_unique<effVertexDeclFactory>();
        resolver->files["red.dds"] = efftest::SolidDds(2, 2, 0xFFFF0000u);
        resolver->files["blue.dds"] = efftest::SolidDds(2, 2, 0xFF0000FFu);
        stoFileUtils::DeleteDirectory("terrain_data", true);
        stoFileUtils::CreateDirectory("terrain_data", false);
        // Pieces the manager makes are written there and read back.
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath("terrain_data", ".*");
        files = std::make_unique<assFileNameResolver>();
        manager->AddResolver(files.get());
        quality = std::make_unique<Morvane::VisualQuality>();
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&logged));
    }
    bool Logged(const std::string& text) const
    {
        for (const std::string& r : logged)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }
    void TearDown() override
    {
        if (loader && piece)
            loader->ReleasePiece(piece);
        view.reset();
        loader.reset();
        visualizer.reset();
        terrain.reset();
        quality.reset();
        declarations.reset();
        assSearchPaths::Instance().Clear();
        mvd3d9::AdapterFeatures features;
        mvd3d9::SetAdapterFeatures(d3d, features);
        BodyFixture::TearDown();
        files.reset();
        Morvane::UninstallLogSink();
    }
    void Make(const SampleFn& fill, const std::vector<Morvane::Terrain::TextureLayer>& layers)
    {
        terraintest::HeaderFields h;
        h.max[0] = h.max[2] = float(2 * kPieceSide - 1);
        h.max[1] = 40.95f;
        h.pieceW = h.pieceH = kPieceSide;
        h.piecesX = h.piecesZ = 2;
        const std::vector<uint8_t> header = terraintest::HeaderBytes(h);
        resolver->files[terraintest::HeaderName(0x2a, 3)] = std::string(header.begin(), header.end());
        terrain = std::make_unique<TerrainManagerClient>(true);
        terrain->SetOutputDirectory(terraintest::kDir);
        TerrainManagerClient::InitParams params;
        params.cacheLimit = 64u << 20;
        params.terrainId = 0x2a;
        params.terrainNumber = 3;
        ASSERT_EQ(terrain->Initialize(params), 0);
        for (const auto& layer : layers)
            terrain->AddTextureLayer(layer);
        terrain->ApplyChanges(1, nullptr);
        for (int id = 0; id < 4; ++id) {
            Morvane::TerrainPiece* p = terrain->AcquirePieceWrite(id);
            ASSERT_NE(p, nullptr);
            for (int lz = 0; lz < kPieceSide; ++lz)
                for (int lx = 0; lx < kPieceSide; ++lx) {
                    TerrainSample s;
                    ASSERT_TRUE(p->GetSample(TerrainPoint(lx, lz), &s));
                    s.position.y = 0.0f;
                    s.flags[0] = s.flags[1] = true;
                    for (auto& slot : s.textureLayers) {
                        slot.SetChannelID(0);
                        slot.SetOpacityByte(0);
                    }
                    if (fill)
                        fill((id % 2) * kPieceSide + lx, (id / 2) * kPieceSide + lz, s);
                    p->SetSample(TerrainPoint(lx, lz), s);
                }
            terrain->ReleasePiece(p);
        }
        visualizer = std::make_unique<TerrainVisualizerClient>();
        // A window of 64 units about (32, 32): samples 0 to 64 both ways.
        visualizer->SetDistances(32.0f, 32.0f);
        visualizer->Initialize(terrain.get());
        ASSERT_TRUE(visualizer->IsInitialized());
        loader = std::make_unique<TerrainLoaderClient>(visualizer.get());
    }
    // The painted terrain of the pixel tests: layer 1 (red) at 255 where
    // x < 32, layer 2 (blue) at 128 where z < 32, a hole over samples 44-52.
    void MakePainted()
    {
        Make(
            [](int x, int z, TerrainSample& s) {
                if (x < 32)
                    Paint(s, 0, 1, 255);
                if (z < 32)
                    Paint(s, 1, 2, 128);
                if (x >= 44 && x <= 52 && z >= 44 && z <= 52)
                    s.flags[0] = false;
            },
            {Layer("red.dds"), Layer("blue.dds")});
    }
    // A build for a camera at the terrain's centre, taken into the piece.
    void BuildAndTake()
    {
        {
            std::lock_guard<std::mutex> guard(loader->GetStateMutex());
            loader->SetCameraPosition(matVector3(32.0f, 0.0f, 32.0f), true);
        }
        loader->Reset();
        loader->Build();
        ASSERT_EQ(loader->GetState(), TerrainLoaderClient::kStateReady);
        ASSERT_TRUE(loader->TryTakeGeometry(piece));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(loader->GetState(), TerrainLoaderClient::kStateIdle);
    }
    // Straight down from 100 above the centre, 64 units across the 64 x 64
    // target: pixel (x, y) has its centre over (x + 0.5, 63.5 - y).
    void SetUpView(int mode = RM_NORMAL)
    {
        view = std::make_unique<gfxView>();
        view->SetSize(64, 64);
        view->SetProjectionType(gfxView::kOrthographic);
        view->SetOrthoExtents(-32.0f, 32.0f, -32.0f, 32.0f);
        view->SetNearPlane(1.0f);
        view->SetFarPlane(200.0f);
        view->GetCamera().SetPosition(matVector3(32.0f, 100.0f, 32.0f));
        view->GetCamera().SetYawPitchRoll(0.0f, 1.5707963f, 0.0f);
        view->SetRenderMode(mode);
        ASSERT_EQ(view->UpdateProjection(), 0);
    }
    // The view's camera and projection for the effect to draw with.
    void SetViewProjection(const effEffect& effect)
    {
        D3DXMATRIX viewProjection;
        D3DXMatrixMultiply(&viewProjection, matD3DX(&view->GetCamera().GetInverseMatrix()),
                           matD3DX(&view->GetProjection()));
        ID3DXEffect* fx = effect.GetImpl()->GetDeviceEffect()->GetEffect();
        ASSERT_EQ(fx->SetMatrix("gViewProjectionMatrix", &viewProjection), D3D_OK);
        // The terrain's layers are lit by the frame's lights: here one
        // ambient of exactly 1 from above and below, so that they show their
        // texels as they are.
        D3DXHANDLE hemi = fx->GetParameterByName(nullptr, "gHemiLight");
        if (!hemi)
            return;
        const float white[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(fx->SetValue(fx->GetParameterElement(hemi, 0), white, sizeof white), D3D_OK);
        ASSERT_EQ(fx->SetInt("gNumHemiLights", 1), D3D_OK);
    }
    // One frame: the piece submitted to the view's list, then drawn the
    // way the terrain phase draws it.
    std::vector<uint32_t> Frame(int* result = nullptr)
    {
        gfxDisplayList list(view.get());
        piece->Submit(&list);
        list.Clear();
        EXPECT_EQ(piece->GetView(), view.get());
        effEffectImpl* impl = piece->GetEffect().GetImpl();
        EXPECT_NE(impl, nullptr);
        if (!impl)
            return {};
        SetViewProjection(piece->GetEffect());
        gfxDisplayListEntry entry;
        entry.piece = piece;
        entry.effect = impl;
        entry.technique = impl->SelectTechnique(view->GetRenderMode(), 0.0f);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1, 0);
        EXPECT_EQ(dev->BeginScene(), D3D_OK);
        piece->Render(&entry);
        const int r = piece->DrawPrimitives(gfx);
        if (result)
            *result = r;
        dev->EndScene();
        return efftest::ReadBackBuffer(dev);
    }

    std::unique_ptr<assFileNameResolver> files;
    std::unique_ptr<effVertexDeclFactory> declarations;
    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<TerrainManagerClient> terrain;
    std::unique_ptr<TerrainVisualizerClient> visualizer;
    std::unique_ptr<TerrainLoaderClient> loader;
    std::unique_ptr<gfxView> view;
    TerrainGeoPieceClient* piece = nullptr;
    std::vector<std::string> logged;
};

// The colour a pixel over (x, z) must have, worked from the mask rules and
// the effect's blend: the base colour (0.4, 0.6, 0.2), then layer 1's red
// at its visible opacity (1, or 1 - 128/255 under layer 2), then layer 2's
// blue at 128/255; the clear colour over the hole. False for points within
// 2.5 of a boundary, which are not checked.
bool Expected(float x, float z, float out[3])
{
    const auto near = [](float v, float edge) { return std::fabs(v - edge) < 2.5f; };
    if (near(x, 32.0f) || near(z, 32.0f))
        return false;
    const bool inHoleBox = x > 43.5f && x < 52.5f && z > 43.5f && z < 52.5f;
    if (near(x, 43.5f) || near(x, 52.5f) || near(z, 43.5f) || near(z, 52.5f))
        if (x > 41.0f && x < 55.0f && z > 41.0f && z < 55.0f)
            return false;
    if (inHoleBox) {
        out[0] = 0x20;
        out[1] = 0x30;
        out[2] = 0x40;
        return true;
    }
    float c[3] = {0.4f * 255.0f, 0.6f * 255.0f, 0.2f * 255.0f};
    const float a2 = z < 32.0f ? 128.0f / 255.0f : 0.0f;
    const float a1 = x < 32.0f ? (a2 > 0.0f ? 127.0f / 255.0f : 1.0f) : 0.0f;
    const float red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
    for (int i = 0; i < 3; ++i) {
        c[i] = red[i] * a1 + c[i] * (1.0f - a1);
        c[i] = blue[i] * a2 + c[i] * (1.0f - a2);
        out[i] = c[i];
    }
    return true;
}

// Pixels that differ from the worked colours by more than one unit.
int WrongPixels(const std::vector<uint32_t>& pixels, int& checked)
{
    int wrong = 0;
    checked = 0;
    for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px) {
            float want[3];
            if (!Expected(float(px) + 0.5f, 63.5f - float(py), want))
                continue;
            ++checked;
            const uint32_t got = pixels[size_t(py) * 64 + size_t(px)];
            bool ok = true;
            for (int c = 0; c < 3; ++c)
                ok = ok && std::fabs(float((got >> (16 - 8 * c)) & 0xFF) - want[c]) <= 1.0f;
            if (!ok && wrong++ < 5)
                ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got << std::dec << ", want "
                              << want[0] << " " << want[1] << " " << want[2];
        }
    return wrong;
}

TEST_F(TerrainDisplay, PaintedLayersAndAHoleDrawTheColoursTheMaskRulesGive)
{
    MakePainted();
    BuildAndTake();
    ASSERT_EQ(piece->GetNumLayers(), 3);
    EXPECT_EQ(AlphaMaskMgr::Instance().GetFormat(), D3DFMT_A8);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(piece->ModifyLayer(i).hasAlpha) << i;
    EXPECT_EQ(loader->GetBody()->GetNumPieces(), 1);
    SetUpView();
    int result = -1;
    const std::vector<uint32_t> pixels = Frame(&result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    int checked = 0;
    EXPECT_EQ(WrongPixels(pixels, checked), 0);
    EXPECT_GT(checked, 2500);

    // Mode 1 draws the base pass alone: its black over the hole too, in one
    // batch, with no layer drawn.
    SetUpView(RM_SHADOWMAP);
    mvd3d9::ResetCallCounts(dev);
    const std::vector<uint32_t> shadow = Frame(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), 1u);
    int black = 0;
    for (uint32_t p : shadow)
        black += (p & 0xFFFFFFu) == 0 ? 1 : 0;
    EXPECT_EQ(black, 64 * 64);
}

TEST_F(TerrainDisplay, AfterADeviceLossTheNextFrameDrawsTheSamePixels)
{
    MakePainted();
    BuildAndTake();
    SetUpView();
    const std::vector<uint32_t> before = Frame();
    ASSERT_NE(TerrainGeoPieceClient::GetDynamicIndexBuffer(), nullptr);
    EXPECT_FALSE(visualizer->IsDeviceLost());
    // Every observer of the device hears of the loss, then of the reset.
    for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
        o->OnLostDevice();
    EXPECT_EQ(TerrainGeoPieceClient::GetDynamicIndexBuffer(), nullptr);
    EXPECT_TRUE(visualizer->IsDeviceLost());
    for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
        o->OnResetDevice();
    const std::vector<uint32_t> after = Frame();
    EXPECT_NE(TerrainGeoPieceClient::GetDynamicIndexBuffer(), nullptr);
    ASSERT_EQ(after.size(), before.size());
    int differ = 0;
    for (size_t i = 0; i < after.size(); ++i)
        differ += after[i] != before[i] ? 1 : 0;
    EXPECT_EQ(differ, 0);
    int checked = 0;
    EXPECT_EQ(WrongPixels(after, checked), 0);
}

TEST_F(TerrainDisplay, PiecesWithoutLayersOrTextureParametersDrawOnlyWhatTheirModeAllows)
{
    MakePainted();
    BuildAndTake();
    piece->SetNumLayers(0);
    const struct {
        int mode;
        uint64_t draws;
    } cases[] = {{RM_NORMAL, 0}, {RM_SHADOWMAP, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUpView(c.mode);
        mvd3d9::ResetCallCounts(dev);
        int result = -1;
        Frame(&result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), c.draws);
    }
    // An effect without "gAlphaTex" draws nothing.
    piece->SetNumLayers(1);
    ASSERT_EQ(piece->GetEffect().Load(assId("MVMaterialNoMapStatic.fx")), 0);
    SetUpView();
    mvd3d9::ResetCallCounts(dev);
    int result = 0;
    Frame(&result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), 0u);
}

// The alpha textures hold the masks in the format the device makes: A8 rows
// in a texture whose pitch is wider than the mask, else (0, m) byte pairs;
// a new pool tries the best format again.
TEST_F(TerrainDisplay, AlphaTexturesHoldTheMasksInEveryFallbackFormat)
{
    MakePainted();
    const struct {
        std::vector<D3DFORMAT> refused;
        D3DFORMAT format;
    } cases[] = {{{}, D3DFMT_A8},
                 {{D3DFMT_A8}, D3DFMT_A8L8},
                 {{D3DFMT_A8, D3DFMT_A8L8}, D3DFMT_A4R4G4B4},
                 // A device that makes A8 again gets A8 again.
                 {{}, D3DFMT_A8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        mvd3d9::AdapterFeatures features;
        features.refusedTextureFormats = c.refused;
        mvd3d9::SetAdapterFeatures(d3d, features);
        // The pool is remade in the first format the device now makes.
        AlphaMaskMgr::Instance().OnDestroyDevice();
        if (piece)
            loader->ReleasePiece(piece);
        BuildAndTake();
        ASSERT_EQ(piece->GetNumLayers(), 3);
        // Layer 1's mask: 255 where x < 32 and z >= 32, 127 under layer 2.
        effTexture& texture = piece->ModifyLayer(1).alphaTexture;
        ASSERT_TRUE(texture.IsValid());
        EXPECT_EQ(texture->GetFormat(), c.format);
        EXPECT_EQ(texture->GetWidth(), kSide);
        const uint8_t* bits = static_cast<const uint8_t*>(texture->Lock(0, 0));
        ASSERT_NE(bits, nullptr);
        const size_t pitch = size_t(texture->GetPitch());
        const size_t bytes = c.format == D3DFMT_A8 ? 1 : 2;
        EXPECT_GE(pitch, kSide * bytes);
        int wrong = 0;
        for (int z = 0; z < kSide; ++z)
            for (int x = 0; x < kSide; ++x) {
                const uint8_t m = x < 32 ? (z < 32 ? 127 : 255) : 0;
                const uint8_t* t = bits + size_t(z) * pitch + size_t(x) * bytes;
                const bool ok = bytes == 1 ? t[0] == m : (t[0] == 0 && t[1] == m);
                wrong += ok ? 0 : 1;
            }
        texture->Unlock();
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TerrainDisplay, LayersWithoutPaintOrWithoutATextureAreNotDrawn)
{
    // Layer 3 painted at 3/255 only; layer 2's texture file is missing.
    Make(
        [](int x, int, TerrainSample& s) {
            if (x < 32)
                Paint(s, 0, 1, 255);
            else
                Paint(s, 0, 2, 255);
            Paint(s, 1, 3, 3);
        },
        {Layer("red.dds"), Layer("missing.dds"), Layer("blue.dds")});
    BuildAndTake();
    ASSERT_EQ(piece->GetNumLayers(), 4);
    EXPECT_TRUE(piece->ModifyLayer(1).hasAlpha);
    EXPECT_FALSE(piece->ModifyLayer(2).hasAlpha) << "its texture failed to load";
    EXPECT_FALSE(piece->ModifyLayer(3).hasAlpha) << "no value above 3";
    // Only the base pass and layer 1 draw.
    SetUpView();
    mvd3d9::ResetCallCounts(dev);
    Frame();
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), 2u);
}

// A layer whose texture has no asset data yet (the handle a load leaves
// until its read has arrived) is skipped, not switched off: once the
// texture is there the next frame draws it without a new hand-over.
TEST_F(TerrainDisplay, LayersWhoseTexturesAreStillLoadingAreSkippedUntilTheyArrive)
{
    MakePainted();
    BuildAndTake();
    ASSERT_EQ(piece->GetNumLayers(), 3);
    effTexture arrived[3];
    for (int i : {1, 2}) {
        arrived[i] = piece->ModifyLayer(i).layerTexture;
        piece->ModifyLayer(i).layerTexture = effTexture();
        ASSERT_EQ(piece->ModifyLayer(i).layerTexture.Create(2, 2, D3DFMT_A8R8G8B8, 1, 1, D3DPOOL_MANAGED), 0);
        ASSERT_TRUE(piece->ModifyLayer(i).layerTexture->IsPending());
    }
    SetUpView();
    mvd3d9::ResetCallCounts(dev);
    Frame();
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), 1u) << "the base pass only";
    for (int i : {1, 2}) {
        EXPECT_TRUE(piece->ModifyLayer(i).hasAlpha) << i;
        piece->ModifyLayer(i).layerTexture = arrived[i];
    }
    mvd3d9::ResetCallCounts(dev);
    int checked = 0;
    EXPECT_EQ(WrongPixels(Frame(), checked), 0);
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), 3u);
}

// Chunks of synthetic render data over the piece's bound buffers: each row
// the chunks' (first index, triangles, masks) in visible order, the mask a
// predicate accepts (-1 none), the draws made and the runs of the piece's
// indices the buffer holds for the last batch.
TEST_F(TerrainDisplay, VisibleChunksMergeIntoBatchesOfAtMost8000Triangles)
{
    MakePainted();
    BuildAndTake();
    SetUpView();
    Frame();
    struct Chunk {
        uint32_t first, triangles;
        std::vector<uint8_t> masks;
    };
    struct Run {
        uint32_t first, count;
    };
    const struct {
        const char* what;
        std::vector<Chunk> chunks;
        int mask;
        uint64_t draws;
        std::vector<Run> lastBatch;
        bool reported;
    } cases[] = {
        {"two chunks that follow each other", {{0, 100, {}}, {300, 100, {}}}, -1, 1, {{0, 600}}, false},
        {"9,000 triangles", {{0, 3000, {}}, {9000, 3000, {}}, {18000, 3000, {}}}, -1, 2, {{18000, 9000}}, false},
        {"a gap", {{0, 10, {}}, {600, 10, {}}}, -1, 1, {{0, 30}, {600, 30}}, false},
        {"one chunk over a batch", {{0, 20000, {}}}, -1, 3, {{48000, 12000}}, true},
        {"layer 2's chunks", {{0, 10, {1}}, {30, 10, {1, 2}}, {60, 10, {2, 3}}}, 2, 1, {{30, 60}}, false},
        {"no chunk lists the layer", {{0, 10, {1}}}, 2, 0, {}, false},
    };
    const uint32_t vertices = uint32_t(piece->GetNumVertices());
    ASSERT_GT(vertices, 3u);
    std::vector<uint16_t> indices(60000);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint16_t(i % vertices);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QuadNode> nodes(c.chunks.size());
        std::vector<TerrainLoaderClient::RenderData> data(c.chunks.size());
        std::vector<QuadNode*> visible;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            data[i].firstIndex = c.chunks[i].first;
            data[i].triangleCount = c.chunks[i].triangles;
            for (uint8_t m : c.chunks[i].masks)
                data[i].AddTexLayer(m);
            nodes[i].renderData = &data[i];
            visible.push_back(&nodes[i]);
        }
        TerrainGeoPieceClient::MatchLayer match(uint8_t(c.mask < 0 ? 0 : c.mask));
        logged.clear();
        mvd3d9::ResetCallCounts(dev);
        EXPECT_EQ(TerrainGeoPieceClient::MergeDrawCalls(visible, indices, c.mask < 0 ? nullptr : &match, gfx), 0);
        EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::DrawIndexedPrimitive), c.draws);
        EXPECT_EQ(Logged("node->m_renderData->m_numTris < maxPrims"), c.reported);
        IDirect3DIndexBuffer9* ib = TerrainGeoPieceClient::GetDynamicIndexBuffer();
        ASSERT_NE(ib, nullptr);
        void* p = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
        const uint16_t* held = static_cast<const uint16_t*>(p);
        int wrong = 0;
        size_t at = 0;
        for (const Run& r : c.lastBatch)
            for (uint32_t i = 0; i < r.count; ++i)
                wrong += held[at++] == indices[r.first + i] ? 0 : 1;
        ib->Unlock();
        EXPECT_EQ(wrong, 0);
    }
}

class NoThreadVisualizer : public TerrainVisualizerClient {
protected:
    bool StartLoader(TerrainLoaderClient&) override { return false; }
};

// Ends the program if the guarded calls have not returned within 30 s: a
// wait that never ends fails instead of hanging the run.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : m_thread([this, what] {
              for (int i = 0; i < 3000 && !m_done.load(); ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!m_done.load()) {
                  std::fprintf(stderr, "FAILED: %s still waits after 30 s\n", what);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST_F(TerrainDisplay, WithoutARunningLoaderThreadTheVisualiserNeverWaits)
{
    MakePainted();
    SetUpView();
    // A loader thread that cannot start leaves the visualiser uninitialised.
    NoThreadVisualizer none;
    none.Initialize(terrain.get());
    EXPECT_FALSE(none.IsInitialized());
    EXPECT_EQ(none.GetLoader(), nullptr);
    none.SetFlag(true, TerrainVisualizerClient::kFlagSynchronous);
    {
        Watchdog guard("a synchronous update without a loader");
        none.Update(view.get(), 0.0f);
    }
    EXPECT_EQ(none.GetPiece(), nullptr);

    // A loader whose thread has ended: a synchronous update and a forced
    // camera move return, though nothing takes the move.
    TerrainVisualizerClient& v = *visualizer;
    v.GetLoader()->Stop();
    v.GetLoader()->Join();
    v.SetFlag(true, TerrainVisualizerClient::kFlagSynchronous);
    {
        Watchdog guard("an update or a forced move beside a stopped loader");
        v.Update(view.get(), 0.0f);
        v.ForceCameraPositionUpdate(matVector3(40.0f, 0.0f, 40.0f));
    }
    v.SetFlag(false, TerrainVisualizerClient::kFlagSynchronous);
}

// The visualiser's own loader thread, driven through its frame update.
TEST_F(TerrainDisplay, TheVisualiserTakesResultsThroughItsFrameUpdate)
{
    TerrainVisualizerClient idle;
    SetUpView();
    idle.Update(view.get(), 0.0f);
    gfxDisplayList list(view.get());
    EXPECT_EQ(idle.Submit(&list), -1) << "not initialised";

    MakePainted();
    TerrainVisualizerClient& v = *visualizer;
    TerrainLoaderClient& thread = *v.GetLoader();
    // Synchronous: the update after a camera jump returns with the new
    // result taken.
    v.SetFlag(true, TerrainVisualizerClient::kFlagSynchronous);
    v.Update(view.get(), 0.0f);
    ASSERT_NE(v.GetPiece(), nullptr);
    EXPECT_TRUE(v.IsGeometryAvailable());
    EXPECT_EQ(thread.GetState(), TerrainLoaderClient::kStateIdle);
    EXPECT_EQ(thread.GetBuildPosition().x, 32.0f);
    EXPECT_EQ(thread.GetMaskWidth(), kSide);
    EXPECT_EQ(v.GetPiece()->GetNumLayers(), 3);
    // Nothing pending: it returns at once with the same result.
    const int faces = v.GetPiece()->GetNumFaces();
    v.Update(view.get(), 0.0f);
    EXPECT_EQ(v.GetPiece()->GetNumFaces(), faces);
    EXPECT_FALSE(v.IsGeometryBuilding());

    // Submitted unless hidden.
    v.GetPiece()->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    EXPECT_EQ(v.Submit(&list), 0);
    EXPECT_EQ(list.GetEntries().size(), 1u);
    list.Clear();
    v.SetFlag(true, TerrainVisualizerClient::kFlagHidden);
    EXPECT_EQ(v.Submit(&list), 0);
    EXPECT_TRUE(list.GetEntries().empty());
    v.SetFlag(false, TerrainVisualizerClient::kFlagHidden);

    // A new view distance rebuilds at the same position though the camera
    // stays: the hand-over sets the layer's flag again.
    v.GetPiece()->ModifyLayer(1).hasAlpha = false;
    v.SetSettings(16.0f, 16.0f);
    v.Update(view.get(), 0.0f);
    EXPECT_TRUE(v.GetPiece()->ModifyLayer(1).hasAlpha);
    EXPECT_EQ(thread.GetBuildPosition().x, 32.0f);

    // An outline result is a line list drawn with the line effect.
    thread.SetFlag(TerrainLoaderClient::kFlagOutlines, true);
    v.OnSettingsChanged();
    v.Update(view.get(), 0.0f);
    TerrainGeoPieceClient& outline = *v.GetPiece();
    EXPECT_EQ(outline.GetFaceType(), gfxFaceLineList);
    ASSERT_GT(outline.GetNumFaces(), 0);
    EXPECT_EQ(outline.GetRoot(), nullptr);
    ASSERT_TRUE(outline.GetEffect().IsValid());
    SetViewProjection(outline.GetEffect());
    const std::vector<uint32_t> pixels = mvtest::DrawPiece(outline, outline.GetEffect(), gfx, dev);
    int yellow = 0, other = 0;
    for (uint32_t p : pixels) {
        yellow += (p & 0xFFFFFFu) == 0xFFFF00u ? 1 : 0;
        other += (p & 0xFFFFFFu) != 0xFFFF00u && (p & 0xFFFFFFu) != 0 ? 1 : 0;
    }
    EXPECT_EQ(other, 0) << "only the line colour over black";
    // The window's 33 x 33 samples span pixels 16 to 48 both ways.
    EXPECT_GT(yellow, 4 * 32);
    EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0u) << "nothing outside the window";
}

// Many frames beside the visualiser's own loader thread: the camera jumps
// between four points more than 30 units apart (moves arriving during a
// build end it), stays at one until a result has been handed over, and jumps
// again; results are taken by try-lock and submitted, and the layer list is
// changed and applied meanwhile. Afterwards one synchronous update builds
// the last position, which draws the colours of the painting.
TEST_F(TerrainDisplay, ManyFramesOfMovesAndLayerChangesBesideTheLoaderThread)
{
    MakePainted();
    TerrainVisualizerClient& v = *visualizer;
    SetUpView();
    const float points[4][2] = {{96, 32}, {96, 96}, {32, 96}, {32, 32}};
    int frame = 0;
    const auto step = [&](int point) {
        view->GetCamera().SetPosition(matVector3(points[point][0], 100.0f, points[point][1]));
        v.Update(view.get(), 0.016f);
        gfxDisplayList list(view.get());
        EXPECT_EQ(v.Submit(&list), 0);
        list.Clear();
        if (++frame % 20 == 10) {
            // The same layers again: the list is rebuilt under the loader.
            terrain->SetTextureLayer(1, Layer("blue.dds"));
            terrain->ApplyChanges(1, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int i = 0; i < 150; ++i)
        step((i / 3) % 4);
    // Held still, a build finishes and is handed over (bounded at 20 s).
    for (int i = 0; i < 20000 && !v.IsGeometryAvailable(); ++i)
        step(0);
    EXPECT_TRUE(v.IsGeometryAvailable());
    for (int i = 0; i < 150; ++i)
        step((i / 3) % 4);
    view->GetCamera().SetPosition(matVector3(32.0f, 100.0f, 32.0f));
    v.SetFlag(true, TerrainVisualizerClient::kFlagSynchronous);
    v.Update(view.get(), 0.016f);
    v.SetFlag(false, TerrainVisualizerClient::kFlagSynchronous);
    EXPECT_EQ(v.GetLoader()->GetState(), TerrainLoaderClient::kStateIdle);
    EXPECT_EQ(v.GetLoader()->GetBuildPosition().x, 32.0f);
    EXPECT_EQ(v.GetLoader()->GetBuildPosition().z, 32.0f);
    piece = v.GetPiece();
    ASSERT_NE(piece, nullptr);
    int checked = 0;
    EXPECT_EQ(WrongPixels(Frame(), checked), 0);
    EXPECT_GT(checked, 64 * 64 / 2);
    piece = nullptr;  // the visualiser's own
}

}  // namespace
