// The weather's sky lights on the software device through the real light
// master: ids by layer and their limits, the one shadow caster, lights
// from sky descriptions, lights turned and faded with their layer, a
// global light through a day, and the script's light methods.
#include "lightmaster_fixture.h"

#include "support/python_test_support.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Morvane;
using namespace lighttest;

class CountLights : public LightMaster::Callback {
public:
    bool operator()(LightMaster*, Light*) override
    {
        ++count;
        return true;
    }
    int count = 0;
};

class WeatherLights : public LightMasterFixture {
protected:
    void SetUp() override
    {
        LightMasterFixture::SetUp();
        if (HasFatalFailure())
            return;
        scene = std::make_unique<WorldSceneManager>();
        ASSERT_EQ(scene->Initialize(), 0);
        ASSERT_NE(scene->GetLightMaster(), nullptr);
        weather = std::make_unique<WeatherManager>(scene.get());
        // Frames do not move the clock unless a test gives the day a length.
        weather->SetLengthOfDay(0);
    }
    void TearDown() override
    {
        weather.reset();
        scene.reset();
        LightMasterFixture::TearDown();
    }
    int LightCount()
    {
        CountLights count;
        scene->GetLightMaster()->EnumerateLights(&count);
        return count.count;
    }
    void Frame(uint32_t ms = 0) { weather->Update(matVector3(0.0f, 0.0f, 0.0f), ms); }
    std::string Text(int32_t id, const char* name)
    {
        std::string out;
        SkyLight* light = weather->FindSkyLight(id);
        if (!light || !light->GetProperties().GetProperty(name, out))
            return "(none)";
        return out;
    }
    matColor Colour(int32_t id, const char* name)
    {
        matColor c(-1.0f, -1.0f, -1.0f, -1.0f);
        if (SkyLight* light = weather->FindSkyLight(id))
            light->GetProperties().GetProperty(name, c);
        return c;
    }
    static LightKeyFrame Key(float time, uint8_t grey, int type, float opacity = 1.0f)
    {
        LightKeyFrame k;
        k.SetTime(time);
        k.SetDiffuse(matColorInt(grey, grey, grey, 255));
        k.SetDIntensity(1.0f);
        k.SetType(type);
        k.SetShadowOpacity(opacity);
        return k;
    }

    std::unique_ptr<WorldSceneManager> scene;
    std::unique_ptr<WeatherManager> weather;
};

TEST_F(WeatherLights, IdsCarryTheirLayerAndAFullRangeFails)
{
    // Layer 2's lights from 3 x 65536 (the layer need not exist); global
    // lights from 0.
    EXPECT_EQ(weather->CreateSkyLight(2, false, false, false), 196608);
    EXPECT_EQ(weather->CreateSkyLight(2, false, false, true), 196609);
    EXPECT_EQ(weather->CreateSkyLight(-1, false, false, false), 0);
    EXPECT_EQ(weather->CreateSkyLight(-1, false, false, true), 1);
    EXPECT_EQ(LightCount(), 4);

    // Ids whose range would overflow, or fall among the global ones.
    for (int32_t refused : {32767, -2, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(weather->CreateSkyLight(refused, false, false, false), -1);
    }
    EXPECT_EQ(LightCount(), 4);

    // A freed id is given again before the next one up.
    ASSERT_TRUE(weather->DestroySkyLight(196608));
    EXPECT_FALSE(weather->DestroySkyLight(196608));
    EXPECT_EQ(LightCount(), 3);
    EXPECT_EQ(weather->CreateSkyLight(2, false, false, false), 196608);
    EXPECT_EQ(weather->CreateSkyLight(2, false, false, false), 196610);

    // The last layer's range is full after 65536 lights; the next is
    // destroyed again.
    for (int32_t n = 0; n < 65536; ++n)
        ASSERT_EQ(weather->CreateSkyLight(32766, false, false, true), 32767 * 65536 + n);
    const int before = LightCount();
    EXPECT_EQ(weather->CreateSkyLight(32766, false, false, true), -1);
    EXPECT_EQ(LightCount(), before);
    weather->RemoveLightsOfLayer(32766);
    EXPECT_EQ(LightCount(), 5);
    weather->RemoveLightsOfLayer(-1);
    EXPECT_EQ(LightCount(), 3);
    EXPECT_EQ(weather->FindSkyLight(0), nullptr);
    weather->DestroyAllSkyLights();
    EXPECT_EQ(LightCount(), 0);
    EXPECT_TRUE(weather->GetSkyLights().empty());
}

TEST_F(WeatherLights, OneDirectionalLightCastsShadows)
{
    struct Row {
        const char* name;
        float firstOpacity, secondOpacity;
        uint8_t firstGrey, secondGrey;
        const char* first;
        const char* second;
    };
    const Row rows[] = {
        {"the second beats a first without opacity", 0.0f, 0.5f, 255, 255, "false", "true"},
        {"neither is opacity enough", 0.005f, 0.0f, 255, 255, "false", "false"},
        {"equal scores keep the lower id", 0.5f, 0.5f, 255, 255, "true", "false"},
        {"the brighter by opacity wins", 0.5f, 0.4f, 100, 255, "false", "true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        weather->DestroyAllSkyLights();
        const int32_t a = weather->CreateSkyLight(-1, false, true, false);
        const int32_t b = weather->CreateSkyLight(-1, false, true, false);
        ASSERT_EQ(a, 0);
        ASSERT_EQ(b, 1);
        weather->FindSkyLight(a)->AddColorKeyFrame(Key(0.0f, row.firstGrey, 3, row.firstOpacity));
        weather->FindSkyLight(b)->AddColorKeyFrame(Key(0.0f, row.secondGrey, 3, row.secondOpacity));
        Frame();
        EXPECT_EQ(Text(a, "CastsShadows"), row.first);
        EXPECT_EQ(Text(b, "CastsShadows"), row.second);
    }

    // A hemispheric light that may cast shadows never does; a light that is
    // off is no candidate; one the day's keys leave dark is off.
    weather->DestroyAllSkyLights();
    const int32_t sky = weather->CreateSkyLight(-1, false, true, true);
    const int32_t sun = weather->CreateSkyLight(-1, false, true, false);
    const int32_t moon = weather->CreateSkyLight(-1, false, true, false);
    weather->FindSkyLight(sky)->AddColorKeyFrame(Key(0.0f, 255, 1));
    weather->FindSkyLight(sun)->AddColorKeyFrame(Key(0.0f, 0, 3, 1.0f));
    weather->FindSkyLight(moon)->AddColorKeyFrame(Key(0.0f, 128, 3, 0.5f));
    Frame();
    EXPECT_EQ(Text(sky, "CastsShadows"), "false");
    EXPECT_FALSE(weather->FindSkyLight(sun)->GetLight()->GetEnabled());
    EXPECT_EQ(Text(moon, "CastsShadows"), "true");
    EXPECT_EQ(weather->GetShadowCaster(), moon);

    // The caster's fade-out finishes: it is destroyed in that update and
    // the other candidate cannot take over in the same pass.
    weather->FindSkyLight(sun)->AddColorKeyFrame(Key(0.5f, 255, 3, 1.0f));
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.25f));
    weather->FindSkyLight(moon)->Fade(false, 0.25f, 0.25f);
    const int before = LightCount();
    Frame();
    EXPECT_EQ(weather->FindSkyLight(moon), nullptr);
    EXPECT_EQ(LightCount(), before - 1);
    EXPECT_EQ(weather->GetShadowCaster(), sun);
    EXPECT_EQ(Text(sun, "CastsShadows"), "true");
}

TEST_F(WeatherLights, LightsOfADescriptionAreFoundAgainByTheirFullId)
{
    ASSERT_TRUE(weather->CreateSkyLayer(0, nullptr));
    SkyLayerData data;
    data.SetRotsPerDay(0.0f);
    data.SetRotationAxis(matVector3(0.0f, 1.0f, 0.0f));
    LightData sun;
    sun.SetID(-1);
    sun.SetActive(true);
    sun.SetHemi(false);
    sun.SetOrientation(matVector3(0.0f, -1.0f, 0.0f));
    sun.GetKeyFrames().push_back(Key(0.0f, 200, 3));
    LightData sky;
    sky.SetID(-1);
    sky.SetActive(true);
    sky.SetHemi(true);
    data.GetLights().push_back(sun);
    data.GetLights().push_back(sky);

    weather->ApplySkyLayerData(0, data);
    // An ID of -1 gives n = 65535, which is free: a new light whose full id
    // the description remembers.
    auto it = data.GetLights().begin();
    EXPECT_EQ(it->GetID(), 65536);
    EXPECT_EQ(std::next(it)->GetID(), 65537);
    SkyLayer* layer = weather->FindLayer(0);
    ASSERT_EQ(layer->GetLights().size(), 2u);
    EXPECT_EQ(layer->GetLights()[0], weather->FindSkyLight(65536));
    EXPECT_NEAR(Colour(65536, "Color").r, 200.0f / 255.0f, 1e-5f);

    // Applied again: found under its id, moved to the end of the layer's
    // list and configured again.
    it->GetKeyFrames().clear();
    it->GetKeyFrames().push_back(Key(0.0f, 100, 3));
    data.GetLights().pop_back();
    weather->ApplySkyLayerData(0, data);
    EXPECT_EQ(weather->GetSkyLights().size(), 2u);
    ASSERT_EQ(layer->GetLights().size(), 2u);
    EXPECT_EQ(layer->GetLights()[1], weather->FindSkyLight(65536));
    EXPECT_NEAR(Colour(65536, "Color").r, 100.0f / 255.0f, 1e-5f);

    // Switched off: its light destroyed and its id forgotten.
    data.GetLights().front().SetActive(false);
    weather->ApplySkyLayerData(0, data);
    EXPECT_EQ(data.GetLights().front().GetID(), -1);
    EXPECT_EQ(weather->FindSkyLight(65536), nullptr);
    EXPECT_EQ(layer->GetLights().size(), 1u);

    // Removing the layer with its lights leaves none.
    ASSERT_TRUE(weather->RemoveLayer(0, true));
    Frame();
    EXPECT_TRUE(weather->GetSkyLights().empty());
    EXPECT_EQ(LightCount(), 0);
}

TEST_F(WeatherLights, ALayersLightsTurnAndFadeWithIt)
{
    ASSERT_TRUE(weather->CreateSkyLayer(1, nullptr));
    SkyLayer* layer = weather->FindLayer(1);
    layer->SetRotationAxis(0.0f, 1.0f, 0.0f);
    ASSERT_TRUE(layer->SetRotationSpeed(1.0f));
    const int32_t id = weather->CreateSkyLight(1, false, false, false);
    ASSERT_EQ(id, 131072);
    ASSERT_EQ(layer->GetLights().size(), 1u);
    SkyLight* light = weather->FindSkyLight(id);
    light->AddColorKeyFrame(Key(0.0f, 255, 3));

    // A quarter turn about y carries the base (0, -0.75, 0.6614) to
    // (0.6614, -0.75, 0).
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.25f));
    Frame();
    matVector3 way;
    ASSERT_TRUE(light->GetDirection(way));
    EXPECT_NEAR(way.x, 0.6614f, 1e-4f);
    EXPECT_NEAR(way.y, -0.75f, 1e-4f);
    EXPECT_NEAR(way.z, 0.0f, 1e-4f);

    // The layer's fade reaches its light: half-way at 0.0 of [0.95, 0.05).
    layer->Fade(0.95f, 0.05f, false);
    EXPECT_EQ(light->GetFadeType(), SkyLight::eFadeType_Out);
    ASSERT_TRUE(weather->SetCurrentDate(1, 0.0f));
    Frame();
    EXPECT_NEAR(Colour(id, "Color").r, 0.5f, 1e-5f);
    // Past the window the layer and its light are deleted.
    ASSERT_TRUE(weather->SetCurrentDate(1, 0.06f));
    Frame();
    EXPECT_EQ(weather->FindLayer(1), nullptr);
    EXPECT_EQ(weather->FindSkyLight(id), nullptr);
    EXPECT_EQ(LightCount(), 0);
}

TEST_F(WeatherLights, AGlobalLightThroughTheDayAndItsTransition)
{
    // A day of four 1,000 ms frames from 0.25; white keys at 0.25, black at
    // 0.75.
    weather->SetLengthOfDay(4000);
    const int32_t sun = weather->CreateSkyLight(-1, false, false, false);
    SkyLight* light = weather->FindSkyLight(sun);
    light->AddColorKeyFrame(Key(0.25f, 255, 3));
    light->AddColorKeyFrame(Key(0.75f, 0, 3));
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.25f));
    Frame(0);
    EXPECT_EQ(Colour(sun, "Color").r, 1.0f);
    Frame(1000);
    EXPECT_FLOAT_EQ(Colour(sun, "Color").g, 0.5f);
    EXPECT_TRUE(light->GetLight()->GetEnabled());
    Frame(1000);
    EXPECT_FALSE(light->GetLight()->GetEnabled());
    Frame(1000);
    EXPECT_EQ(weather->GetDay(), 1);
    EXPECT_FLOAT_EQ(Colour(sun, "Color").b, 0.5f);

    // A transition: the global light fades out over four real seconds (the
    // whole of this day: instant), and a day of an hour fades it over
    // 4/3600 of the day.
    weather->SetLengthOfDay(3600000);
    ASSERT_TRUE(weather->SetCurrentDate(1, 0.25f));
    weather->FadeOutGlobalLights();
    EXPECT_EQ(light->GetFadeType(), SkyLight::eFadeType_Out);
    EXPECT_FLOAT_EQ(light->GetFadeEnd(), 0.25f + 4000.0f / 3600000.0f);
    // Asked again while fading out: it is destroyed.
    weather->FadeOutGlobalLights();
    EXPECT_EQ(weather->FindSkyLight(sun), nullptr);
    const int32_t next = weather->CreateSkyLight(-1, false, false, false);
    weather->FadeInGlobalLights();
    EXPECT_EQ(weather->FindSkyLight(next)->GetFadeType(), SkyLight::eFadeType_In);
    Frame(2000);
    EXPECT_NEAR(weather->FindSkyLight(next)->GetCurrentFade(weather->GetTimeOfDay()), 0.5f, 1e-3f);
    Frame(2100);
    EXPECT_EQ(weather->FindSkyLight(next)->GetFadeType(), SkyLight::eFadeType_None);

    weather->Reset();
    EXPECT_EQ(LightCount(), 0);
}

class WeatherLightScript : public WeatherLights {
protected:
    void SetUp() override
    {
        WeatherLights::SetUp();
        if (HasFatalFailure())
            return;
        globals = mvtest::NewGlobals("");
        ASSERT_NE(globals, nullptr);
        PyObject* object = weather->GetScriptObject();
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "wm", object);
        Py_DECREF(object);
    }
    void TearDown() override
    {
        Py_XDECREF(globals);
        WeatherLights::TearDown();
    }
    std::string Eval(const std::string& code) { return mvtest::EvalRepr(globals, code); }
    PyObject* globals = nullptr;
};

TEST_F(WeatherLightScript, TheLightMethods)
{
    struct Row {
        const char* call;
        const char* result;
    };
    const Row rows[] = {
        {"wm.CreateSkyLight(2, 0, 0.0, -1.0, 0.0)", "196608"},
        {"wm.CreateSkyLight(32767, 0, 0.0, -1.0, 0.0)", "raised RuntimeError: failed to create light for layer 32767"},
        {"wm.CreateSkyLight(-2, 0, 0.0, -1.0, 0.0)", "raised RuntimeError: failed to create light for layer -2"},
        {"wm.CreateSkyLight(2)", "raised TypeError: CreateSkyLight() takes exactly 5 arguments (1 given)"},
        {"wm.CreateGlobalLight(0, 0.0, -1.0, 0.0, 0)", "0"},
        {"wm.CreateGlobalLight(0, 0.0, 0.0, 0.0, 1)", "1"},
        {"wm.CreateGlobalLight(0)", "raised TypeError: CreateGlobalLight() takes exactly 5 arguments (1 given)"},
        // Six of its ten arguments are not used; an unknown light is no error.
        {"wm.AddLightColorKey(0, 196608, 0.5, 0.0, 0.5, 0.0, 0, 0x804020, 0, 0)", "None"},
        {"wm.AddLightColorKey(0, 1, 0.5, 0.0, 1.0, 0.0, 0, 0x102030, 0, 127)", "None"},
        {"wm.AddLightColorKey(0, 1, 0.5, 0.0, 1.0, 0.0, 0, 0x405060, 0, 128)", "None"},
        {"wm.AddLightColorKey(0, 99, 0.5, 0.0, 0.5, 0.0, 0, 0x804020, 0, 0)", "None"},
        {"wm.AddLightColorKey(0, 1)", "raised TypeError: AddLightColorKey() takes exactly 10 arguments (2 given)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
    }

    // The layer light points where it was told, its key the colour times
    // the intensity: (128, 64, 32) x 0.5.
    matVector3 way;
    ASSERT_TRUE(weather->FindSkyLight(196608)->GetDirection(way));
    EXPECT_FLOAT_EQ(way.y, -1.0f);
    const matColor key = Colour(196608, "Color");
    EXPECT_FLOAT_EQ(key.r, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(key.g, 32.0f / 255.0f);
    EXPECT_FLOAT_EQ(key.b, 16.0f / 255.0f);
    EXPECT_EQ(Text(196608, "ShadowOpacity"), "1.0000000");
    // A hemispheric light: flag below 128 the top colour, 128 the bottom.
    EXPECT_FLOAT_EQ(Colour(1, "ColorTop").r, 16.0f / 255.0f);
    EXPECT_FLOAT_EQ(Colour(1, "ColorBottom").r, 64.0f / 255.0f);
    EXPECT_TRUE(weather->FindSkyLight(1)->IsHemispheric());
    EXPECT_FALSE(weather->FindSkyLight(0)->IsHemispheric());
}

}  // namespace
