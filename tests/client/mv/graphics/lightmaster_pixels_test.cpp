// The world's lights on the software device in a legacy view: a quad body
// of "LumDiffMap.fx" with a white texture, lit through the world scene's
// light master and the body's own light triage, also while a modifier
// animates a light and after the level's lights file brought it back.
// Every covered pixel is worked out by hand.
#include "light_fixture.h"
#include "scene_device_fixture.h"

#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/weathermanager.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/properties/proClass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 64;

class LitSceneTest : public scenetest::SceneDeviceFixture {
protected:
    LitSceneTest() : SceneDeviceFixture(kSize, kSize, "LitSceneDiffMap.fx") {}
    // As the program entry does: the kinds' records take their parents'
    // properties, which the lights file reads and writes.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }

    void PrepareEffects() override
    {
        // The engine's start registers its light kinds before the device.
        device->GetLightImplFactory()->RegisterEngineKinds(true, true);
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        // The opaque phase and the material under a phase name of their own:
        // a phase whose file once failed to load in this process is never
        // tried again.
        std::string phase = resolver->files["PhaseOpaque.fx"], material = resolver->files["LumDiffMap.fx"];
        ASSERT_TRUE(Rename(material, "Opaque", "LitScene"));
        ASSERT_EQ(Compile("PhaseLitScene.fx", phase), "");
        ASSERT_EQ(Compile("LitSceneDiffMap.fx", material), "");
    }
    void SetUp() override
    {
        gfxLightImpl::ResetUploadCaches();
        gfxLightManagerBase::ResetLightCounts();
        SceneDeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        white = std::make_unique<effTexture>();
        ASSERT_EQ(white->Create(1, 1, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
        auto* texel = static_cast<uint32_t*>((*white)->Lock(0, 0));
        ASSERT_NE(texel, nullptr);
        *texel = 0xFFFFFFFFu;
        (*white)->Unlock();
        view->SetProjectionType(gfxView::kPerspective);
        view->SetFieldOfView(1.5707963f);
        view->SetRenderMode(0);
        master = scene->GetLightMaster();
        ASSERT_NE(master, nullptr);
    }
    void TearDown() override
    {
        if (scene)
            scene->DestroyAllBodies();
        white.reset();
        SceneDeviceFixture::TearDown();
        gfxLightImpl::ResetUploadCaches();
        gfxLightManagerBase::ResetLightCounts();
    }

    // A quad of half-size 2 in the plane z = 0 round (x, 0, 0) facing the
    // camera (normal -z), with the camera 5 in front of it looking along +z.
    Morvane::SceneBody* Quad(float x)
    {
        auto* piece = new gfxGeometryPiece;
        EXPECT_EQ(piece->GetEffect().Load(assId("LitSceneDiffMap.fx")), 0);
        piece->GetEffect().SetTexture("DiffuseTexture", white->Get());
        struct V {
            float p[3], n[3], t[2];
        };
        const V vertices[4] = {{{-2, -2, 0}, {0, 0, -1}, {0, 1}},
                               {{2, -2, 0}, {0, 0, -1}, {1, 1}},
                               {{-2, 2, 0}, {0, 0, -1}, {0, 0}},
                               {{2, 2, 0}, {0, 0, -1}, {1, 0}}};
        const uint16_t indices[6] = {2, 3, 1, 2, 1, 0};
        gfxVertexBuffer stream;
        EXPECT_EQ(stream.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 4, gfxBufferManaged, nullptr),
                  0);
        EXPECT_EQ(stream.SetData(vertices, 4, sizeof(V)), 0);
        gfxIndexBuffer index;
        EXPECT_EQ(index.Create(6, gfxBufferManaged, nullptr), 0);
        EXPECT_EQ(index.SetData(indices, 6), 0);
        EXPECT_EQ(piece->SetGeometry(stream.Get(), index.Get(), 2, gfxFaceTriList, 0), 0);
        auto* engine = new gfxBody;
        engine->AddPiece(piece);
        engine->EditBounds().SetMinMax(matVector3(-2, -2, 0), matVector3(2, 2, 0));
        engine->EditTransform(~0u).SetPosition(matVector3(x, 0, 0));
        auto* body = new Morvane::SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        body->BitFlagSet(Morvane::SceneBody::eBitNoPartition);
        scene->AddBody(body);
        // The scene draws once its tree is built; the quad is culled by the
        // frustum alone.
        const matVector3 worldMin(-50, -50, -50), worldMax(50, 50, 50);
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(), nullptr,
                                                &worldMin, &worldMax);
        EXPECT_TRUE(scene->GetBodyContainer()->IsBSPConstructed());
        view->GetCamera().SetPosition(matVector3(x, 0, -5));
        view->GetCamera().SetYawPitchRoll(0.0f, 0.0f, 0.0f);
        return body;
    }
    // Every pixel well inside the quad within 1 of `rgb`.
    static void ExpectLit(const std::vector<uint32_t>& pixels, uint32_t rgb)
    {
        ASSERT_EQ(pixels.size(), size_t(kSize * kSize));
        int wrong = 0;
        for (int y = 22; y <= 42; ++y)
            for (int x = 22; x <= 42; ++x) {
                const uint32_t p = pixels[size_t(y * kSize + x)];
                bool near = true;
                for (int shift : {0, 8, 16})
                    near = near && std::abs(int(p >> shift & 0xFF) - int(rgb >> shift & 0xFF)) <= 1;
                if (!near && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << p << ", not " << rgb;
            }
        EXPECT_EQ(wrong, 0);
    }
    Morvane::Light* Directional(const matColor& colour)
    {
        Morvane::Light* light = master->CreateLight(Morvane::LightKindTag('L', 'I', 'D', 'L'));
        EXPECT_NE(light, nullptr);
        auto* impl = static_cast<Morvane::LightImplDirectional*>(light->GetImpl());
        impl->SetColor(colour);
        impl->SetDirection(matVector3(0, 0, 1)); // away from the camera
        return light;
    }

    std::unique_ptr<effTexture> white;
    Morvane::LightMaster* master = nullptr;
};

// Directional (1, 0, 0) and (0, 1, 0) along +z combine to colour (1, 1, 0)
// along (0, -0.6433, 0.7656): n . -d = 0.76558, 195. The hemispheric light
// at n.y = 0 adds the mean of its colours, (0.2, 0.2, 0.2): 246, 246, 51.
// The point light one unit in front, every corner 3 away, n . l / d = 1/3,
// no attenuation: 0.6 / 3 = 0.2 more, 255, 255, 102. Ten units to the side
// the quad is outside the point light's sphere.
TEST_F(LitSceneTest, TheScenesLightsLightTheQuadAsWorkedByHand)
{
    Morvane::SceneBody* quad = Quad(0.0f);
    // The global set is ordered by address and the weights follow the
    // running sum: the red light goes to the one met first.
    Morvane::Light* a = Directional(matColor(0, 0, 0, 1));
    Morvane::Light* b = Directional(matColor(0, 0, 0, 1));
    if (std::less<Morvane::Light*>()(b, a))
        std::swap(a, b);
    static_cast<Morvane::LightImplDirectional*>(a->GetImpl())->SetColor(matColor(1, 0, 0, 1));
    static_cast<Morvane::LightImplDirectional*>(b->GetImpl())->SetColor(matColor(0, 1, 0, 1));
    ExpectLit(Frame(), 0xC3C300u);
    ASSERT_NE(quad->GetGfxBody()->GetLightTriage(), nullptr);
    EXPECT_EQ(quad->GetGfxBody()->GetLightTriage()->GetTag(), Morvane::LightTriage::kTag);

    Morvane::Light* hemi = master->CreateLight(Morvane::LightKindTag('L', 'I', 'H', 'S'));
    ASSERT_NE(hemi, nullptr);
    static_cast<Morvane::LightImplHemispheric*>(hemi->GetImpl())->SetColorTop(matColor(0.2f, 0.4f, 0.0f, 1));
    static_cast<Morvane::LightImplHemispheric*>(hemi->GetImpl())->SetColorBottom(matColor(0.2f, 0.0f, 0.4f, 1));
    ExpectLit(Frame(), 0xF6F633u);

    Morvane::Light* point = master->CreateLight(Morvane::LightKindTag('L', 'I', 'P', 'T'));
    ASSERT_NE(point, nullptr);
    auto* impl = static_cast<Morvane::LightImplPoint*>(point->GetImpl());
    impl->LockWorldState();
    impl->SetWorldPosition(matVector3(0, 0, -1));
    impl->SetRange(5.0f);
    impl->UnlockWorldState();
    impl->SetColor(matColor(0.6f, 0.6f, 0.6f, 1));
    impl->SetFalloffPercent(1.0f);
    ASSERT_TRUE(point->SetRenderMode(Morvane::kLightRenderAll));
    ExpectLit(Frame(), 0xFFFF66u);

    scene->DestroyAllBodies();
    Quad(10.0f);
    ExpectLit(Frame(), 0xF6F633u);
}

// The point light at colour (1.2, 1.2, 1.2), one unit in front of the
// quad's centre, reaches every corner at distance 3 (within "Range" 5;
// "FalloffPercent" 1.0: no attenuation) with n . l = 1/3, the same at all
// four vertices, so the whole quad is one colour: 1.2 x intensity / 3.
// The intensity modifier ("Intensity1" 0, "Intensity2" 1) sets the
// intensity to the weight of the looping track (0, 0), (2, 1): at 1.0 s
// the weight is 0.5, 1.2 x 0.5 / 3 = 0.2, 51; at 2.0 s (the track's end,
// still inside it) 1.0, 0.4, 102; at 3.0 s the list has looped to 1.0 s
// of the track, 51 again. Steps of 0.125 s sum to those times exactly.
TEST_F(LitSceneTest, AnIntensityModifierPulsesAPointLightAndTheLightsFileKeepsIt)
{
    constexpr int64_t kId = 4077;
    auto mods = std::make_unique<Morvane::LightModifierManager>();
    Morvane::SceneBody* quad = Quad(0.0f);
    ASSERT_NE(quad, nullptr);
    Morvane::Light* point = master->CreateLight(Morvane::LightKindTag('L', 'I', 'P', 'T'));
    ASSERT_NE(point, nullptr);
    point->SetID(kId);
    {
        Morvane::LightProperties binder(point);
        ASSERT_TRUE(binder.IsBound());
        binder.SetProperty("Name", "Pulse");
        binder.SetProperty("Position", matVector3(0, 0, -1));
        binder.SetProperty("Range", 5.0f);
        binder.SetProperty("FalloffPercent", 1.0f);
        binder.SetProperty("Color", matColor(1.2f, 1.2f, 1.2f, 1));
        binder.SetProperty("RenderMode", int(Morvane::kLightRenderAll));
    }
    auto* modifier = new Morvane::IntensityModifier;
    modifier->m_intensity1 = 0.0f;
    modifier->m_intensity2 = 1.0f;
    modifier->SetEnabled(true);
    auto* track = new Morvane::ModifierTrack;
    track->AddKey(0.0f, 0.0f);
    track->AddKey(2.0f, 1.0f);
    Morvane::LightModifierTrackList* list = mods->AddLightModifier(modifier, point, track);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetEntryCount(), 1u);

    struct Step {
        int eighths; // of a second, since the previous row
        uint32_t rgb;
    };
    const Step steps[] = {{8, 0x333333u}, {8, 0x666666u}, {8, 0x333333u}};
    auto play = [&](Morvane::LightModifierManager& manager) {
        double elapsed = 0.0;
        for (const Step& step : steps) {
            for (int i = 0; i < step.eighths; ++i)
                manager.Update(0.125f);
            elapsed += step.eighths * 0.125;
            SCOPED_TRACE(elapsed);
            ExpectLit(Frame(), step.rgb);
        }
    };
    {
        SCOPED_TRACE("as placed");
        play(*mods);
    }

    Morvane::LightsFileContext saving;
    saving.lightMaster = master;
    saving.modifierManager = mods.get();
    ASSERT_TRUE(Morvane::SaveLightsFile(saving, "lights.xml"));

    // A fresh scene, its light master empty, and a fresh manager.
    mods.reset();
    scene->DestroyAllBodies();
    scene.reset();
    scene = std::make_unique<Morvane::WorldSceneManager>();
    ASSERT_EQ(scene->Initialize(), 0);
    view->SetEnvironment(scene.get());
    scene->SetView(view.get());
    master = scene->GetLightMaster();
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->FindLightByID(kId), nullptr);
    Quad(0.0f);
    ExpectLit(Frame(), 0x000000u);

    mods = std::make_unique<Morvane::LightModifierManager>();
    Morvane::LightsFileContext loading;
    loading.lightMaster = master;
    loading.modifierManager = mods.get();
    ASSERT_TRUE(Morvane::LoadLightsFile("lights.xml", loading));
    Morvane::Light* loaded = master->FindLightByID(kId);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(mods->FindTrackList(loaded), nullptr);
    EXPECT_EQ(mods->FindTrackList(loaded)->GetEntryCount(), 1u);
    {
        SCOPED_TRACE("after the load");
        play(*mods);
    }
    mods.reset();
}

// A global directional sky light of the weather pointing away from the
// camera, its keys white at 0.25 and black at 0.75, through a day of four
// 1,000 ms frames of a 4,000 ms day: at 0.5 half white, which the combiner
// turns with its sum from (0, -1, 0) plus 0.5 (the colour's brightness)
// along +z: n . -d = 0.5 / 1.118 = 0.4472, 0.5 x 0.4472 x 255 = 57. At 0.75
// the light is off and the quad black; at the next day's start half white
// again.
TEST_F(LitSceneTest, AGlobalSkyLightOfTheWeatherLightsTheQuadByTheTimeOfDay)
{
    Quad(0.0f);
    Morvane::BaseWeatherManager weather(scene.get());
    weather.SetLengthOfDay(4000);
    const int32_t id = weather.CreateSkyLight(-1, false, false, false);
    Morvane::SkyLight* sun = weather.FindSkyLight(id);
    ASSERT_NE(sun, nullptr);
    sun->SetBaseDirection(matVector3(0, 0, 1));
    for (const auto& [time, grey] : {std::pair{0.25f, 255}, std::pair{0.75f, 0}}) {
        Morvane::LightKeyFrame key;
        key.SetTime(time);
        key.SetDiffuse(matColorInt(uint8_t(grey), uint8_t(grey), uint8_t(grey), 255));
        key.SetDIntensity(1.0f);
        key.SetType(3);
        ASSERT_TRUE(sun->AddColorKeyFrame(key));
    }
    ASSERT_TRUE(weather.SetCurrentDate(0, 0.25f));
    const matVector3 camera(0, 0, -5);
    weather.Update(camera, 0);
    struct Row {
        float time;
        bool on;
        uint32_t quad;
    };
    const Row rows[] = {{0.5f, true, 0x393939u}, {0.75f, false, 0x000000u}, {0.0f, true, 0x393939u}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        weather.Update(camera, 1000);
        EXPECT_FLOAT_EQ(weather.GetTimeOfDay(), row.time);
        EXPECT_EQ(sun->GetLight()->GetEnabled(), row.on);
        ExpectLit(Frame(), row.quad);
    }
    EXPECT_EQ(weather.GetDay(), 1);
    weather.DestroyAllSkyLights();
}

} // namespace
