// The game's phase mappers and their registration, the fog density formula,
// the per-mode clear states of a view and the depth-stencil cache.
#include "support/engine_device.h"
#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/floraphase.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/terrainphase.h"
#include "client/mv/graphics/waterphase.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace Morvane;

// A name must match as a whole: one extra space or a missing letter gives -1, and so do an empty
// and a null name.
TEST(GamePhases, NamesMatchInAnyLetterCaseButNothingElse)
{
    TerrainPhase::PhaseMapper terrain;
    const struct {
        const char* name;
        int sub;
    } rows[] = {{"Terrain", 1}, {"terrain", 1}, {"TERRAIN", 1}, {"tErRaIn", 1},
                {"Terrain ", -1}, {" Terrain", -1}, {"Terrai", -1}, {"", -1}, {nullptr, -1}};
    for (const auto& r : rows)
        EXPECT_EQ(terrain.MapName(r.name), r.sub) << (r.name ? r.name : "(null)");
    RefractionPhase::RefractionPhaseMapper refraction;
    // The refraction mapper answers with sub-phase 2, not 1, and GetName gives the name back with
    // its capital letter whatever case was asked for.
    EXPECT_EQ(refraction.MapName("refraction"), 2);
    EXPECT_EQ(refraction.MapName("Water"), -1);
    std::string name;
    refraction.GetName(name, 2);
    EXPECT_EQ(name, "Refraction");
}

TEST(GamePhases, RegisteringTwiceKeepsOneMapperAndGroupsFollowTheRegistrationOrder)
{
    // Registration takes no manager argument; it finds this local one through
    // gfxPhaseManager::Get(), so it has to exist before the first call.
    gfxPhaseManager manager;
    // 0 means the mapper was added, 1 that it was there already and nothing changed.
    EXPECT_EQ(WaterPhase::RegisterPhaseMapper(), 0);
    EXPECT_EQ(WaterPhase::RegisterPhaseMapper(), 1);
    EXPECT_EQ(manager.GetMapperCount(), 1u);
    // Water is registered by now and keeps group 0; the other four are appended after it. The
    // second call adds nothing, so the count stays at five.
    GraphicsUtil::RegisterGamePhaseMappers();
    GraphicsUtil::RegisterGamePhaseMappers();
    ASSERT_EQ(manager.GetMapperCount(), 5u);
    const char* order[] = {"Water", "Refraction", "Terrain", "DeferredLighting", "Flora"};
    const int subs[] = {1, 2, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        // An id carries both numbers: the group is the mapper's place in registration order, the
        // sub-phase is the mapper's own. Refraction, for instance, is group 1, sub-phase 2.
        const uint32_t id = manager.GetPhaseID(order[i]);
        EXPECT_EQ(gfxPhaseManager::GroupOf(id), i) << order[i];
        EXPECT_EQ(gfxPhaseManager::SubPhaseOf(id), subs[i]) << order[i];
    }
    // The groups a view's display list asks for: sort keys place terrain
    // before the opaque group (1.0) and refraction last.
    gfxView* view = nullptr;
    // Listed by group index, not in ascending order. Sorted by key the groups run Terrain 0.95,
    // Flora 1.5, DeferredLighting 1.749, Water 1.95, Refraction 3.0.
    const float keys[] = {1.95f, 3.0f, 0.95f, 1.749f, 1.5f};
    for (int i = 0; i < 5; ++i) {
        // CreateGroup hands over ownership, so the unique_ptr deletes each group at the end of its
        // turn. The view is null here, which is enough for reading the key and switching the
        // group.
        std::unique_ptr<gfxPhaseBase> group(manager.CreateGroup(int16_t(i), view));
        ASSERT_TRUE(group);
        EXPECT_FLOAT_EQ(group->GetSortKey(), keys[i]);
        EXPECT_TRUE(group->IsEnabled());
        // Any sub-phase id switches the whole phase.
        EXPECT_EQ(group->Enable(int16_t(i == 1 ? 2 : 7), false), 0);
        EXPECT_FALSE(group->IsEnabled());
        // An id of -1 switches the phase too, here back on.
        group->Enable(-1, true);
        EXPECT_TRUE(group->IsEnabled());
    }
}

TEST(GamePhases, WithoutAPhaseManagerNothingIsRegistered)
{
    // A manager left current by an earlier test would make the next line register for real, so its
    // absence is checked first.
    ASSERT_EQ(gfxPhaseManager::Get(), nullptr);
    EXPECT_EQ(FloraPhase::RegisterPhaseMapper(), -1);
}

TEST(GamePhases, EffectsAreMappedByTheirPhaseString)
{
    mvtest::EngineDevice engine;
    ASSERT_TRUE(engine.device);
    auto make = [&](const std::string& phase) {
        // "-" declares no phase string at all.
        std::string src = phase == "-" ? "" : "string Phase = \"" + phase + "\";\n";
        src += "technique T { pass P0 {} }\n";
        ID3DXEffect* fx = nullptr;
        // EXPECT rather than ASSERT, because a lambda that returns a value cannot use the bare
        // return inside ASSERT. If creation fails, fx stays null, hence the check before the
        // releases at the end.
        EXPECT_EQ(D3DXCreateEffect(engine.device->GetD3DDevice(), src.data(), UINT(src.size()), nullptr, nullptr, 0,
                                   nullptr, &fx, nullptr),
                  D3D_OK);
        return fx;
    };
    WaterPhase::WaterPhaseMapper water;
    RefractionPhase::RefractionPhaseMapper refraction;
    ID3DXEffect* refractionFx = make("Refraction");
    ID3DXEffect* waterFx = make("water");
    ID3DXEffect* plainFx = make("-");
    ID3DXEffect* emptyFx = make("");
    EXPECT_EQ(refraction.MapEffect(refractionFx), 2);
    EXPECT_EQ(water.MapEffect(refractionFx), -1);
    EXPECT_EQ(water.MapEffect(waterFx), 1);
    // A missing phase string, an empty one and a null effect all count as no match.
    EXPECT_EQ(water.MapEffect(plainFx), -1);
    EXPECT_EQ(water.MapEffect(emptyFx), -1);
    EXPECT_EQ(water.MapEffect(nullptr), -1);
    for (ID3DXEffect* fx : {refractionFx, waterFx, plainFx, emptyFx})
        if (fx)
            fx->Release();
}

using FogDensity = LogTest;

TEST_F(FogDensity, ReachesOneIn256AtTheEndDistance)
{
    // The expected density is 2.354074 divided by the distance from start to end: over 100 it is
    // 0.02354074, over 500 it is 0.004708148.
    EXPECT_NEAR(GraphicsUtil::ComputeFogDensityBasedOnDist(10.0f, 110.0f), 0.02354074f, 1e-8f);
    EXPECT_NEAR(GraphicsUtil::ComputeFogDensityBasedOnDist(0.0f, 500.0f), 0.004708148f, 1e-9f);
    EXPECT_TRUE(events.Records().empty());
    // An end at or before the start has no usable span. The answer is then the density of a span
    // of 1000, and each such call logs one record, so two are expected below.
    EXPECT_EQ(GraphicsUtil::ComputeFogDensityBasedOnDist(50.0f, 50.0f), 0.002354074f);
    EXPECT_EQ(GraphicsUtil::ComputeFogDensityBasedOnDist(80.0f, 20.0f), 0.002354074f);
    const auto records = events.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(std::string(records[0].message).find("MV_REQUIRE(endDist > startDist)"), std::string::npos)
        << records[0].message;
}

TEST(GraphicsUtil, ClearStatesFollowTheRenderMode)
{
    // Mode 0 keeps the view's own clear colour and the other modes replace it. Modes 4 and 9 end
    // up with the same states. The stencil clear value is 255 throughout.
    const struct {
        int mode;
        uint32_t flags;
        uint32_t colour;
    } rows[] = {{0, 13, 0x12345678u},     {1, 8, 0xFF000000u}, {2, 15, 0xFF000000u}, {3, 15, 0xFF000000u},
                {5, 7, 0xFFFFFFFFu},      {4, 8, 0xFF00FF00u}, {9, 8, 0xFF00FF00u}};
    for (const auto& r : rows) {
        // A new view for each row, so no flags or colour carry over from the previous mode.
        gfxView view;
        view.SetClearColour(0x12345678u);
        view.SetRenderMode(r.mode);
        GraphicsUtil::SetViewRenderModeStates(view);
        EXPECT_EQ(view.GetRenderFlags(), r.flags) << r.mode;
        EXPECT_EQ(view.GetClearColour(), r.colour) << r.mode;
        EXPECT_EQ(view.GetClearStencil(), 255u) << r.mode;
    }
}

TEST(GraphicsUtil, DepthStencilSurfacesAreMadeOncePerSizeAndFormatAndDroppedOnLoss)
{
    mvtest::EngineDevice engine;
    ASSERT_TRUE(engine.device);
    IDirect3DDevice9* dev = engine.device->GetD3DDevice();
    const int small[2] = {512, 512};
    const int large[2] = {1024, 1024};
    const int tall[2] = {512, 1024};
    ASSERT_TRUE(GraphicsUtil::SetDepthStencilForSize(small, D3DFMT_D16));
    IDirect3DSurface9* first = nullptr;
    // GetDepthStencilSurface adds a reference, so first and again are each released. They have to
    // be gone before the reset further down, since Direct3D 9 refuses to reset while default-pool
    // surfaces are still held.
    dev->GetDepthStencilSurface(&first);
    ASSERT_TRUE(first);
    D3DSURFACE_DESC desc{};
    first->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 512u);
    EXPECT_EQ(desc.Format, D3DFMT_D16);
    EXPECT_TRUE(GraphicsUtil::SetDepthStencilForSize(small, D3DFMT_D16));
    EXPECT_EQ(GraphicsUtil::GetCachedDepthStencilCount(), 1);
    IDirect3DSurface9* again = nullptr;
    dev->GetDepthStencilSurface(&again);
    // The same pointer and a count still at 1 show that the second request was met from the cache.
    EXPECT_EQ(again, first);
    again->Release();
    first->Release();
    EXPECT_TRUE(GraphicsUtil::SetDepthStencilForSize(large, D3DFMT_D16));
    EXPECT_EQ(GraphicsUtil::GetCachedDepthStencilCount(), 2);
    // The same area the other way round is another surface.
    EXPECT_TRUE(GraphicsUtil::SetDepthStencilForSize(tall, D3DFMT_D16));
    EXPECT_EQ(GraphicsUtil::GetCachedDepthStencilCount(), 3);
    // A size with a zero side is refused.
    const int none[2] = {0, 64};
    EXPECT_FALSE(GraphicsUtil::SetDepthStencilForSize(none, D3DFMT_D16));
    mvd3d9::ForceDeviceLost(dev);
    // The reset empties the cache, and the next request makes a new surface, so the count starts
    // again from 1.
    engine.device->ResetWithCurrentSettings();
    EXPECT_EQ(GraphicsUtil::GetCachedDepthStencilCount(), 0);
    EXPECT_TRUE(GraphicsUtil::SetDepthStencilForSize(small, D3DFMT_D16));
    EXPECT_EQ(GraphicsUtil::GetCachedDepthStencilCount(), 1);
}

}  // namespace
