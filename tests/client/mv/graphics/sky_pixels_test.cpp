// The sky's layers drawn on the software device as the client draws them:
// the tree's effect sources built, a weather manager over a world scene,
// a layer of the sky layer effect with a white texture filling the frame,
// over a black background. The pixels follow from the content's numbers:
// the layer's tint doubled, times its opacity from the alpha keys (and the
// fog's colour doubled when it takes it), blended over black. A body of
// the world in front of the layer covers it.
#include "scene_device_fixture.h"

#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/weathermanager.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

int Channel(uint32_t pixel, int shift) { return int(pixel >> shift & 255); }

class SkyPixels : public scenetest::SceneDeviceFixture {
protected:
    SkyPixels() : SceneDeviceFixture(kSize, kSize, "MVMaterialNoMapStatic.fx") {}
    void PrepareEffects() override { ASSERT_EQ(efftest::BuildEngineEffects(*resolver), ""); }
    void SetUp() override
    {
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        view->SetRenderMode(0);
        white = std::make_unique<effTexture>();
        ASSERT_EQ(white->Create(1, 1, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
        auto* texel = static_cast<uint32_t*>((*white)->Lock(0, 0));
        ASSERT_NE(texel, nullptr);
        *texel = 0xFFFFFFFFu;
        (*white)->Unlock();
        weather = std::make_unique<Morvane::BaseWeatherManager>(scene.get());
        // Frames leave the clock where the case sets it.
        weather->SetLengthOfDay(0);
        const matVector3 worldMin(-100, -10, -100), worldMax(100, 100, 100);
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr,
                                                &worldMin, &worldMax);
        ASSERT_TRUE(scene->GetBodyContainer()->IsBSPConstructed());
    }
    void TearDown() override
    {
        // The manager leaves its layers to the scene's shutdown: gone first.
        if (weather)
            weather->Reset();
        weather.reset();
        if (scene)
            scene->DestroyAllBodies();
        white.reset();
        SceneDeviceFixture::TearDown();
    }

    // A square of the sky layer effect, 80 m a side, level, under the
    // camera: it fills the frame (32 m across).
    gfxBody* Sheet()
    {
        auto* piece = new gfxGeometryPiece;
        EXPECT_EQ(piece->GetEffect().Load(assId("MVSkyLayer.fx")), 0);
        piece->GetEffect().SetTexture("DiffuseTexture", white->Get());
        struct V {
            float p[3], t[2];
        };
        const V vertices[4] = {
            {{-40, 0, -40}, {0, 0}}, {{40, 0, -40}, {1, 0}}, {{-40, 0, 40}, {0, 1}}, {{40, 0, 40}, {1, 1}}};
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        gfxVertexBuffer stream;
        EXPECT_EQ(stream.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_TEX1), 4, gfxBufferManaged, nullptr), 0);
        EXPECT_EQ(stream.SetData(vertices, 4, sizeof(V)), 0);
        gfxIndexBuffer index;
        EXPECT_EQ(index.Create(6, gfxBufferManaged, nullptr), 0);
        EXPECT_EQ(index.SetData(indices, 6), 0);
        EXPECT_EQ(piece->SetGeometry(stream.Get(), index.Get(), 2, gfxFaceTriList, 0), 0);
        auto* engine = new gfxBody;
        engine->AddPiece(piece);
        engine->EditBounds().SetMinMax(matVector3(-40, -1, -40), matVector3(40, 1, 40));
        return engine;
    }
    // Layer 0 over the sheet, 30 m under the camera (which looks down from
    // 60 m), tinted a quarter grey, its opacity 0.0 at 0.2 and 1.0 at 0.8.
    Morvane::SkyLayer* Layer()
    {
        EXPECT_TRUE(weather->CreateSkyLayer(0, Sheet()));
        Morvane::SkyLayer* layer = weather->FindLayer(0);
        EXPECT_NE(layer, nullptr);
        if (!layer)
            return nullptr;
        layer->SetRotationSpeed(0.0f);
        layer->AddOffsetKey(0.0f, 0.0f, -30.0f, 0.0f);
        layer->SetColor(matColor(0.25f, 0.25f, 0.25f, 1.0f));
        layer->AddAlphaKey(0.2f, 0.0f);
        layer->AddAlphaKey(0.8f, 1.0f);
        return layer;
    }
    // The frame at that time of day, the weather updated for it first.
    std::vector<uint32_t> At(float time)
    {
        EXPECT_TRUE(weather->SetCurrentDate(0, time));
        weather->Update(view->GetCamera().GetPosition(), 0);
        return Frame();
    }
    void ExpectEverywhere(const std::vector<uint32_t>& frame, int r, int g, int b)
    {
        ASSERT_EQ(frame.size(), size_t(kSize) * kSize);
        int wrong = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            const uint32_t p = frame[i];
            if ((std::abs(Channel(p, 16) - r) > 1 || std::abs(Channel(p, 8) - g) > 1 || std::abs(Channel(p, 0) - b) > 1) &&
                wrong++ < 3)
                ADD_FAILURE() << "pixel " << i % kSize << "," << i / kSize << " is " << std::hex << p;
        }
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<effTexture> white;
    std::unique_ptr<Morvane::BaseWeatherManager> weather;
};

TEST_F(SkyPixels, ALayersTintTimesItsOpacityOverBlack)
{
    ASSERT_NE(Layer(), nullptr);
    struct Row {
        float time;
        int grey;  // 255 x 0.5 (the tint doubled) x the opacity
    };
    // At 0.5: 0.5 between the keys; at 0.9, 0.1 into the 0.4 from 0.8 over
    // midnight; at 0.1, 0.3 of it.
    const Row rows[] = {{0.5f, 64}, {0.9f, 96}, {0.1f, 32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        ExpectEverywhere(At(row.time), row.grey, row.grey, row.grey);
    }
}

TEST_F(SkyPixels, TheFogsColourAndAFadeIn)
{
    Morvane::SkyLayer* layer = Layer();
    ASSERT_NE(layer, nullptr);
    // The fog's colour (128, 64, 255) doubled times the tint doubled: the
    // fog's colour itself, at 0.75 of it.
    ASSERT_TRUE(weather->AddFogKey(0.0f, 20.0f, 200.0f, 128, 64, 255));
    layer->SetUseFogColor(true);
    ExpectEverywhere(At(0.9f), 96, 48, 191);

    // Without the fog's colour, a fade-in over [0.95, 0.05) at midnight
    // halves the key's 0.5.
    layer->SetUseFogColor(false);
    layer->Fade(0.95f, 0.05f, true);
    ExpectEverywhere(At(0.0f), 32, 32, 32);
}

TEST_F(SkyPixels, ABodyInFrontOfTheLayerCoversIt)
{
    ASSERT_NE(Layer(), nullptr);
    // A red box 10 m square at the origin: farther than the layer's sheet,
    // yet the sky lies at the far end of the depth range, behind the world.
    Box(matVector3(0, 0, 0), matVector3(10, 1, 10), 0xFF0000u, false);
    const std::vector<uint32_t> frame = At(0.5f);
    ASSERT_EQ(frame.size(), size_t(kSize) * kSize);
    EXPECT_EQ(frame[size_t(kSize / 2) * kSize + kSize / 2], 0xFF0000u);
    EXPECT_EQ(Channel(frame[0], 16), 64);
    EXPECT_EQ(Channel(frame[0], 0), 64);
}

}  // namespace
