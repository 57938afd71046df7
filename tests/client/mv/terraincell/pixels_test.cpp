// The molder visualiser's cells on the software device: a terrain of 2 x 2
// cells loaded through the visualiser and drawn pass by pass through the
// terrain phase with the engine's "MVTerrain.fx". Four painted layers give
// the colours worked out here from the layers' visible opacities, their
// packing into the alpha textures and the effect's blend; a full-detail cell
// beside a coarser one over bumps shows no gap along their shared edge.
#include "visualizer_fixture.h"

#include "support/engine_effect_build.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/graphics/terrainphase.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matD3DX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Morvane::TerrainCellLOD;
using Morvane::TerrainGeoPiece;
using Morvane::TerrainPhase;

constexpr uint32_t kClear = 0xFF203040u;
constexpr uint32_t kCellIds[4] = {0, 1, 3, 4}; // three cells a row: the third is partial

class CellPixels : public celltest::VisualizerFixture {
protected:
    void SetUp() override
    {
        VisualizerFixture::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        declarations = std::make_unique<effVertexDeclFactory>();
        const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
        const char* names[4] = {"one.dds", "two.dds", "three.dds", "four.dds"};
        for (int i = 0; i < 4; ++i)
            resolver->files[names[i]] = efftest::SolidDds(2, 2, colours[i]);
    }
    void TearDown() override
    {
        TerrainPhase::ReleaseTerrainEffects();
        view.reset();
        vis.reset();
        declarations.reset();
        VisualizerFixture::TearDown();
    }
    // The visualiser's camera over the centre of cell (0, 0).
    void Load()
    {
        Camera(15.5f, 15.5f);
        SyncUpdate();
        ASSERT_EQ(vis->GetNumLoadedCells(), 4u);
        for (uint32_t id : kCellIds) {
            ASSERT_NE(vis->GetCell(id), nullptr) << id;
            ASSERT_NE(vis->GetCell(id)->GetPiece(), nullptr) << id;
        }
    }
    // An orthographic view 64 units across about (31, y, 31) on the 64 x 64
    // target, looking toward +z and down at `pitch` (pi / 2: straight down,
    // pixel (x, y) over (x - 0.5, 62.5 - y)).
    void SetUpView(float pitch, float y)
    {
        view = std::make_unique<gfxView>();
        view->SetSize(64, 64);
        view->SetProjectionType(gfxView::kOrthographic);
        view->SetOrthoExtents(-32.0f, 32.0f, -32.0f, 32.0f);
        view->SetNearPlane(1.0f);
        view->SetFarPlane(300.0f);
        view->GetCamera().SetPosition(
            matVector3(31.0f, y + 100.0f * std::sin(pitch), 31.0f - 100.0f * std::cos(pitch)));
        view->GetCamera().SetYawPitchRoll(0.0f, pitch, 0.0f);
        view->SetRenderMode(RM_NORMAL);
        ASSERT_EQ(view->UpdateProjection(), 0);
    }
    // One frame of the loaded cells through the terrain phase.
    std::vector<uint32_t> Frame()
    {
        D3DXMATRIX viewProjection;
        D3DXMatrixMultiply(&viewProjection, matD3DX(&view->GetCamera().GetInverseMatrix()),
                           matD3DX(&view->GetProjection()));
        effEffect* shared = TerrainGeoPiece::GetSharedEffect();
        EXPECT_TRUE(shared && shared->IsValid());
        if (!shared || !shared->IsValid())
            return {};
        EXPECT_EQ(shared->GetImpl()->GetDeviceEffect()->GetEffect()->SetMatrix("gViewProjectionMatrix", &viewProjection),
                  D3D_OK);
        TerrainPhase phase(view.get());
        std::vector<gfxDisplayListEntry> entries(4);
        phase.BeginPieceList();
        for (size_t i = 0; i < 4; ++i) {
            TerrainGeoPiece* piece = vis->GetCell(kCellIds[i])->GetPiece();
            entries[i].piece = piece;
            entries[i].effect = piece->GetEffect().GetImpl();
            EXPECT_EQ(phase.AddPieceInstance(&entries[i]), 1);
        }
        phase.EndPieceList();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1, 0);
        EXPECT_EQ(dev->BeginScene(), D3D_OK);
        EXPECT_EQ(phase.RenderPieceList(), 0);
        dev->EndScene();
        return efftest::ReadBackBuffer(dev);
    }

    std::unique_ptr<effVertexDeclFactory> declarations;
    std::unique_ptr<gfxView> view;
};

// The paint, by sample: channel 1 (red) at 255 everywhere, 2 (green) at 128
// where x < 20 or x >= 45, 3 (blue) at 200 where z < 15 or z >= 47, 4 (white)
// at 100 where 10 <= x < 50 and 25 <= z < 40. Every cell holds all four.
void PaintLayers(int x, int z, Morvane::TerrainSample& s)
{
    celltest::Paint(s, 0, 1, 255);
    if (x < 20 || x >= 45)
        celltest::Paint(s, 1, 2, 128);
    if (z < 15 || z >= 47)
        celltest::Paint(s, 2, 3, 200);
    if (x >= 10 && x < 50 && z >= 25 && z < 40)
        celltest::Paint(s, 3, 4, 100);
}

// The colour over world (x, z), false within 2.5 of a paint boundary. By
// hand: each layer keeps opacity_j * (1 - opacity_k) over the later layers
// k, rounded to a byte; the first layer of each alpha texture is stored
// halved in its alpha byte and doubled by the effect. Pass 0 writes the
// first three layers' colours by their opacities, pass 1 adds the fourth's;
// each pass is rounded into the target.
bool Expected(float x, float z, int out[3])
{
    for (float edge : {19.5f, 44.5f, 9.5f, 49.5f})
        if (std::fabs(x - edge) < 2.5f)
            return false;
    for (float edge : {14.5f, 46.5f, 24.5f, 39.5f})
        if (std::fabs(z - edge) < 2.5f)
            return false;
    if (x < 0.5f || z < 0.5f || x > 61.5f || z > 61.5f)
        return false;
    Morvane::TerrainSample s;
    for (auto& slot : s.textureLayers) {
        slot.SetChannelID(0);
        slot.SetOpacityByte(0);
    }
    PaintLayers(int(std::lround(x)), int(std::lround(z)), s);
    double o[4];
    for (int j = 0; j < 4; ++j)
        o[j] = s.textureLayers[size_t(j)].GetOpacityByte() / 255.0;
    int v[4];
    for (int j = 0; j < 4; ++j) {
        double keep = o[j];
        for (int k = j + 1; k < 4; ++k)
            keep *= 1.0 - o[k];
        v[j] = int(keep * 255.0 + 0.5);
    }
    const double first = 2 * (v[0] >> 1), fourth = 2 * (v[3] >> 1);
    const double red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, blue[3] = {0, 0, 255}, white[3] = {255, 255, 255};
    for (int c = 0; c < 3; ++c) {
        const double pass0 = (red[c] * first + green[c] * v[1] + blue[c] * v[2]) / 255.0;
        const double pass1 = white[c] * fourth / 255.0;
        out[c] = std::min(255, int(std::lround(pass0)) + int(std::lround(pass1)));
    }
    return true;
}

TEST_F(CellPixels, FourPaintedLayersDrawTheColoursOfTheirVisibleOpacities)
{
    Start(64, 31, 1.0f, PaintLayers,
          {celltest::Layer("one.dds"), celltest::Layer("two.dds"), celltest::Layer("three.dds"),
           celltest::Layer("four.dds")});
    Load();
    for (uint32_t id : kCellIds) {
        const TerrainGeoPiece* piece = vis->GetCell(id)->GetPiece();
        EXPECT_EQ(piece->GetNumLayers(), 4) << id;
        EXPECT_EQ(piece->GetNumPasses(), 2) << id;
        EXPECT_EQ(vis->GetCell(id)->m_lod.m_level, 0) << id;
    }
    SetUpView(1.5707963f, 0.0f);
    const std::vector<uint32_t> pixels = Frame();
    ASSERT_EQ(pixels.size(), 64u * 64u);
    int checked = 0, wrong = 0;
    for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px) {
            int want[3];
            if (!Expected(float(px) - 0.5f, 62.5f - float(py), want))
                continue;
            ++checked;
            const uint32_t got = pixels[size_t(py) * 64 + size_t(px)];
            bool ok = true;
            for (int c = 0; c < 3; ++c)
                ok = ok && std::abs(int((got >> (16 - 8 * c)) & 0xFF) - want[c]) <= 1;
            if (!ok && wrong++ < 5)
                ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << got << std::dec << ", want "
                              << want[0] << " " << want[1] << " " << want[2];
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 1000); // most of the target lies away from the boundaries
    // Beyond the last full cell nothing is drawn.
    EXPECT_EQ(pixels[size_t(32) * 64 + 63], kClear);
}

// Heights 6 + 6 sin(x pi / 2): 6, 12, 6, 0 along x, every other sample off
// the line through its neighbours.
void Bumps(int x, int, Morvane::TerrainSample& s)
{
    s.position.y = 6.0f + 6.0f * std::sin(float(x) * 1.5707963f);
    celltest::Paint(s, 0, 1, 255);
}

TEST_F(CellPixels, AFullDetailCellBesideAStitchedCoarserOneLeavesNoGap)
{
    Start(64, 31, 1.0f, Bumps, {celltest::Layer("one.dds")});
    // Level 0 for the camera's cell only, level 1 around it.
    Morvane::TerrainMolderSettings rings;
    rings.stepDistances[0] = 0;
    vis->SetMolderSettings(rings);
    Load();
    EXPECT_EQ(vis->GetCell(0)->m_lod.m_level, 0);
    EXPECT_EQ(vis->GetCell(3)->m_lod.m_level, 1);
    EXPECT_EQ(vis->GetCell(3)->m_lod.m_transition, TerrainCellLOD::kTE_NegZ);
    // At 45 degrees toward +z over the edge z = 31 between cells 0 and 3;
    // rows 27 to 36 see the ground within 8 units of the edge.
    SetUpView(0.7853982f, 6.0f);
    const auto clearAlongTheEdge = [](const std::vector<uint32_t>& pixels) {
        int clear = 0;
        for (int py = 27; py <= 36; ++py)
            for (int px = 2; px <= 61; ++px)
                clear += pixels[size_t(py) * 64 + size_t(px)] == kClear ? 1 : 0;
        return clear;
    };
    const std::vector<uint32_t> stitched = Frame();
    ASSERT_EQ(stitched.size(), 64u * 64u);
    EXPECT_EQ(clearAlongTheEdge(stitched), 0);

    // The same cell built without its stitched edge opens the gap the view
    // is placed to see.
    vis->GetNode(3)->m_lod.m_transition = TerrainCellLOD::kTE_None;
    vis->AddAction({Vis::PendingAction::kACT_Retessellate, 3, 1.0f, Vis::PendingAction::kStatus_Default});
    vis->UpdateActionQueue(Vis::kSyncBudget);
    ASSERT_EQ(vis->GetCell(3)->m_lod.m_transition, TerrainCellLOD::kTE_None);
    EXPECT_GT(clearAlongTheEdge(Frame()), 0);
}

} // namespace
