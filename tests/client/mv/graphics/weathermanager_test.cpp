// The weather manager: the day clock, the fog keys evaluated into the scene's
// fog with their smoothing, fog keys from sky descriptions, the key search
// against a brute-force one, the view's background under the fog, and the
// "WeatherManager" script object through the interpreter.
#include "support/asset_test_support.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The interpreter keeps its start-up allocations for the process's life,
// and the module bindings keep their functions.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libstdc++.so\nleak:libboost_python\n";
}

namespace {

using namespace Morvane;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A manager over a scene of its own, whose clock frames do not move unless
// a test gives the day a length.
class Weather : public ::testing::Test {
protected:
    void SetUp() override { weather = std::make_unique<BaseWeatherManager>(&scene); }
    void TearDown() override { weather.reset(); }
    // A frame of the weather with the camera at the origin.
    void Frame(uint32_t ms) { weather->Update(matVector3(0.0f, 0.0f, 0.0f), ms); }
    void StandStill()
    {
        weather->SetLengthOfDay(0);
        ASSERT_TRUE(weather->SetCurrentDate(0, 0.0f));
    }
    void ExpectSceneColour(float r, float g, float b)
    {
        const matColor c = scene.GetFogColor();
        EXPECT_NEAR(c.r, r, 1e-4f);
        EXPECT_NEAR(c.g, g, 1e-4f);
        EXPECT_NEAR(c.b, b, 1e-4f);
    }

    WorldSceneManager scene;
    std::unique_ptr<BaseWeatherManager> weather;
};

TEST_F(Weather, TheClockAdvancesByTheFrameOverTheDayAndWraps)
{
    EXPECT_EQ(weather->GetLengthOfDay(), 3600000u);
    EXPECT_EQ(BaseWeatherManager::Get(), weather.get());

    // One hour a day: 100 ms is a 36000th.
    Frame(100);
    EXPECT_FLOAT_EQ(weather->GetTimeOfDay(), 1.0f / 36000.0f);
    EXPECT_EQ(weather->GetDay(), 0);
    EXPECT_EQ(weather->GetElapsed() >= 100u, true);

    // Past the end of the day: the next day's start.
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.99999f));
    EXPECT_EQ(weather->GetElapsed(), 0u);
    Frame(100);
    EXPECT_EQ(weather->GetDay(), 1);
    EXPECT_NEAR(weather->GetTimeOfDay(), 0.99999f + 1.0f / 36000.0f - 1.0f, 1e-6f);
    EXPECT_EQ(weather->GetElapsed(), 100u);

    // A day without length stands still, however long the frame.
    weather->SetLengthOfDay(0);
    const float before = weather->GetTimeOfDay();
    Frame(4000000000u);
    EXPECT_EQ(weather->GetTimeOfDay(), before);
    EXPECT_EQ(weather->GetDay(), 1);
    EXPECT_EQ(weather->GetFadeLength(), 0.0f);

    // A date given with whole days in its time: those go to the day.
    ASSERT_TRUE(weather->SetCurrentDate(4, 2.25f));
    Frame(0);
    EXPECT_EQ(weather->GetDay(), 6);
    EXPECT_EQ(weather->GetTimeOfDay(), 0.25f);
    ASSERT_TRUE(weather->SetCurrentDate(4, -0.25f));
    Frame(0);
    EXPECT_EQ(weather->GetDay(), 3);
    EXPECT_EQ(weather->GetTimeOfDay(), 0.75f);
    // Huge times end at once; the day stops at its range's end.
    ASSERT_TRUE(weather->SetCurrentDate(2147483000, 1e30f));
    Frame(0);
    EXPECT_EQ(weather->GetDay(), 2147483647);
    EXPECT_GE(weather->GetTimeOfDay(), 0.0f);
    EXPECT_LT(weather->GetTimeOfDay(), 1.0f);

    // A time that is not a number is refused and changes nothing.
    ASSERT_TRUE(weather->SetCurrentDate(1, 0.5f));
    for (float bad : {kInf, -kInf, std::nanf("")}) {
        EXPECT_FALSE(weather->SetCurrentDate(9, bad));
        EXPECT_EQ(weather->GetDay(), 1);
        EXPECT_EQ(weather->GetTimeOfDay(), 0.5f);
    }

    // The fade window: four seconds of the day, at most all of it.
    weather->SetLengthOfDay(8000);
    EXPECT_EQ(weather->GetFadeLength(), 0.5f);
    weather->SetLengthOfDay(1000);
    EXPECT_EQ(weather->GetFadeLength(), 1.0f);
}

// Keys at 0 and 1 (a time past the day's end is kept at its end) are one
// moment: evaluated at a date just set past the day, before any update has
// brought it into the day, the fog is that of its time of day, and finite.
TEST_F(Weather, KeysAtBothEndsOfTheDayAtADateJustSet)
{
    StandStill();
    ASSERT_TRUE(weather->SetCurrentDate(4, 2.25f));
    ASSERT_TRUE(weather->AddFogKey(0.0f, 10.0f, 100.0f, 0, 0, 0));
    ASSERT_TRUE(weather->AddFogKey(1.5f, 10.0f, 300.0f, 200, 100, 50));
    ASSERT_EQ(weather->GetFogKeys().size(), 2u);
    EXPECT_EQ(weather->GetFogKeys()[1].time, 1.0f);
    // At 0.25 of the way from 0 to 1: end 150, red 50, green 25, blue 12.
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 150.0f);
    EXPECT_EQ(weather->GetTargetFog().red, 50);
    EXPECT_EQ(weather->GetTargetFog().blue, 12);
    Frame(0);
    EXPECT_EQ(weather->GetDay(), 6);
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 150.0f);
}

TEST_F(Weather, FogKeysGiveTheScenesFog)
{
    StandStill();
    // One key holds all day, from the first evaluation on (128 / 255 and
    // 64 / 255 of the key's bytes).
    ASSERT_TRUE(weather->AddFogKey(0.0f, 20.0f, 200.0f, 128, 64, 255));
    EXPECT_EQ(scene.GetFogEnabled(), 1);
    EXPECT_EQ(scene.GetFogStart(), 20.0f);
    EXPECT_EQ(scene.GetFogEnd(), 200.0f);
    ExpectSceneColour(0.50196f, 0.25098f, 1.0f);
    EXPECT_NEAR(weather->GetFogColor().r, 0.50196f, 1e-4f);
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.7f));
    Frame(60);
    EXPECT_EQ(scene.GetFogEnd(), 200.0f);

    // A time already present is refused and nothing changes; a time past
    // the day's end is kept at its end.
    EXPECT_FALSE(weather->AddFogKey(0.0f, 1.0f, 2.0f, 0, 0, 0));
    ASSERT_EQ(weather->GetFogKeys().size(), 1u);
    EXPECT_EQ(weather->GetFogKeys()[0].end, 200.0f);
    EXPECT_TRUE(weather->AddFogKey(1.5f, 20.0f, 200.0f, 128, 64, 255));
    EXPECT_EQ(weather->GetFogKeys().back().time, 1.0f);
    // A start beyond the end is stored as the end.
    EXPECT_TRUE(weather->AddFogKey(0.5f, 300.0f, 250.0f, 128, 64, 255));
    EXPECT_EQ(weather->GetFogKeys()[1].start, 250.0f);
    // Distances that are not numbers are refused.
    EXPECT_FALSE(weather->AddFogKey(0.25f, 0.0f, kInf, 0, 0, 0));
    EXPECT_FALSE(weather->AddFogKey(std::nanf(""), 0.0f, 10.0f, 0, 0, 0));
    EXPECT_EQ(weather->GetFogKeys().size(), 3u);

    EXPECT_FALSE(weather->RemoveFogKey(0.75f));
    EXPECT_TRUE(weather->RemoveFogKey(0.5f));
    EXPECT_TRUE(weather->RemoveFogKey(1.0f));
    // Switched off: the scene's fog goes.
    weather->SetFogEnabled(false);
    EXPECT_EQ(scene.GetFogEnabled(), 0);
    EXPECT_EQ(weather->GetFogColor().r, 1.0f);
    Frame(60);
    EXPECT_EQ(scene.GetFogEnabled(), 0);
    weather->SetFogEnabled(true);
    EXPECT_EQ(scene.GetFogEnabled(), 1);
    // The last key gone: no fog at once, nor in the frames after.
    weather->ClearFogKeys();
    EXPECT_EQ(scene.GetFogEnabled(), 0);
    Frame(60);
    EXPECT_EQ(scene.GetFogEnabled(), 0);
}

// The distances move 50 units a second towards the keys' values, the
// colour 3 % of the way per evaluation.
TEST_F(Weather, TheFogIsSmoothed)
{
    StandStill();
    ASSERT_TRUE(weather->AddFogKey(0.0f, 0.0f, 100.0f, 0, 0, 0));
    ASSERT_TRUE(weather->AddFogKey(0.5f, 0.0f, 400.0f, 255, 255, 255));
    EXPECT_EQ(scene.GetFogEnd(), 100.0f);
    ExpectSceneColour(0.0f, 0.0f, 0.0f);

    ASSERT_TRUE(weather->SetCurrentDate(0, 0.5f));
    // 60 ms frames: 3 units each, and the colour 1 - 0.97^n of the way
    // whatever the frames' length.
    const uint32_t lengths[] = {60, 60};
    float expected = 0.0f;
    for (int n = 1; n <= 100; ++n) {
        Frame(lengths[n % 2]);
        expected += (1.0f - expected) * 0.03f;
        if (n <= 2 || n == 99) {
            SCOPED_TRACE(n);
            EXPECT_NEAR(scene.GetFogEnd(), 100.0f + 3.0f * float(n), 1e-3f);
            ExpectSceneColour(expected, expected, expected);
        }
    }
    EXPECT_NEAR(expected, 1.0f - std::pow(0.97f, 100.0f), 1e-4f);
    EXPECT_NEAR(scene.GetFogEnd(), 400.0f, 1e-3f);
    ExpectSceneColour(expected, expected, expected);
    // The colour's share does not depend on the frame's length.
    Frame(1000);
    expected += (1.0f - expected) * 0.03f;
    ExpectSceneColour(expected, expected, expected);
}

TEST_F(Weather, SmoothingStopsNearTheTargetAndJumpsOnAZeroFrameOrAfterAReset)
{
    StandStill();
    ASSERT_TRUE(weather->AddFogKey(0.0f, 0.0f, 400.0f, 0, 0, 0));
    ASSERT_TRUE(weather->AddFogKey(0.5f, 0.0f, 400.9f, 0, 0, 0));
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.5f));
    Frame(60);
    // Within one unit: it has arrived.
    EXPECT_EQ(scene.GetFogEnd(), 400.0f);

    // A key added is evaluated at once, without smoothing: the end jumps
    // to 400.9, then moves from there.
    ASSERT_TRUE(weather->AddFogKey(0.75f, 0.0f, 100.0f, 0, 0, 0));
    EXPECT_NEAR(scene.GetFogEnd(), 400.9f, 1e-3f);
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.75f));
    Frame(60);
    EXPECT_NEAR(scene.GetFogEnd(), 397.9f, 1e-3f);
    // A frame of no time jumps.
    Frame(0);
    EXPECT_EQ(scene.GetFogEnd(), 100.0f);

    // After a reset the next key starts the fog as it stands, colour too.
    weather->Reset();
    EXPECT_TRUE(weather->GetFogKeys().empty());
    ASSERT_TRUE(weather->AddFogKey(0.0f, 10.0f, 250.0f, 255, 0, 255));
    EXPECT_EQ(scene.GetFogStart(), 10.0f);
    EXPECT_EQ(scene.GetFogEnd(), 250.0f);
    ExpectSceneColour(1.0f, 0.0f, 1.0f);
}

TEST_F(Weather, TheOverrideHoldsTheDistancesWhileTheColourFollowsTheKeys)
{
    StandStill();
    ASSERT_TRUE(weather->AddFogKey(0.0f, 20.0f, 200.0f, 0, 0, 0));
    ASSERT_TRUE(weather->AddFogKey(0.5f, 40.0f, 400.0f, 255, 255, 255));
    weather->EnableFogOverride(0.01f);
    Frame(0);
    EXPECT_EQ(scene.GetFogStart(), 0.0f);
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 235.4074f);
    // A quarter: halfway between the keys, each channel 127.5 cut to 127.
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.25f));
    Frame(0);
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 235.4074f);
    EXPECT_EQ(weather->GetTargetFog().red, 127);
    EXPECT_EQ(weather->GetTargetFog().blue, 127);
    // Without the override the keys' distances come back.
    weather->DisableFogOverride();
    Frame(0);
    EXPECT_EQ(scene.GetFogStart(), 30.0f);
    EXPECT_EQ(scene.GetFogEnd(), 300.0f);
}

// Two keys with nearly equal distances between them are no fog, and the
// colour keeps its last value there.
TEST_F(Weather, BetweenKeysWithoutFogTheColourStays)
{
    StandStill();
    ASSERT_TRUE(weather->AddFogKey(0.0f, 50.0f, 200.0f, 200, 100, 50));
    ASSERT_TRUE(weather->AddFogKey(0.2f, 80.0f, 80.0f, 0, 0, 0));
    ASSERT_TRUE(weather->AddFogKey(0.4f, 80.0f, 80.0f, 255, 255, 255));
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.3f));
    Frame(0);
    EXPECT_EQ(scene.GetFogEnabled(), 0);
    EXPECT_EQ(weather->GetTargetFog().red, 200);
    EXPECT_EQ(weather->GetTargetFog().green, 100);
}

// The key search against the plain one: the previous key is the one with
// the largest time not above t (the last when none), the next the one with
// the smallest time above t (the first when none).
TEST(WeatherKeys, TheSearchAroundATimeMatchesABruteForceOne)
{
    std::mt19937 random(107);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> count(2, 50);
    for (int round = 0; round < 500; ++round) {
        std::vector<FogKey> keys;
        const int n = count(random);
        while (int(keys.size()) < n) {
            FogKey k;
            k.time = unit(random);
            if (k.time >= 1.0f)
                continue;
            bool taken = false;
            for (const FogKey& o : keys)
                taken = taken || o.time == k.time;
            if (!taken)
                keys.push_back(k);
        }
        std::sort(keys.begin(), keys.end(), [](const FogKey& a, const FogKey& b) { return a.time < b.time; });
        for (int probe = 0; probe < 8; ++probe) {
            const float t = probe == 0 ? keys[0].time : probe == 1 ? 0.0f : unit(random);
            size_t prev = keys.size() - 1, next = 0;
            bool havePrev = false, haveNext = false;
            for (size_t i = 0; i < keys.size(); ++i) {
                if (!(keys[i].time > t) && (!havePrev || keys[i].time > keys[prev].time))
                    prev = i, havePrev = true;
                if (keys[i].time > t && (!haveNext || keys[i].time < keys[next].time))
                    next = i, haveNext = true;
            }
            if (!havePrev)
                prev = keys.size() - 1;
            if (!haveNext)
                next = 0;
            float span = keys[next].time - keys[prev].time;
            if (span <= 0.0f)
                span += 1.0f;
            float elapsed = t - keys[prev].time;
            if (elapsed < 0.0f)
                elapsed += 1.0f;
            const KeySpan s = FindKeysAround(keys, t);
            ASSERT_EQ(s.prev, prev) << round << " " << t;
            ASSERT_EQ(s.next, next) << round << " " << t;
            ASSERT_FLOAT_EQ(s.fraction, elapsed / span);
        }
    }
}

// Layers by id: numbering, refused ids, fades over four real seconds with
// the old layers deleted by the update after their window, and what a
// transition leaves of an earlier one.
TEST_F(Weather, LayersByIdAndTheirFades)
{
    weather->SetLengthOfDay(40000);  // four seconds: a tenth of the day
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.5f));
    EXPECT_EQ(weather->AddSkyLayer(nullptr), 0);
    EXPECT_EQ(weather->AddSkyLayer(nullptr), 1);
    EXPECT_FALSE(weather->CreateSkyLayer(1, nullptr));
    EXPECT_TRUE(weather->CreateSkyLayer(5, nullptr));
    EXPECT_EQ(weather->AddSkyLayer(nullptr), 6);
    // Ids whose lights' ids would leave the 32-bit range are refused.
    EXPECT_FALSE(weather->CreateSkyLayer(32767, nullptr));
    EXPECT_FALSE(weather->CreateSkyLayer(-2, nullptr));
    EXPECT_TRUE(weather->CreateSkyLayer(32766, nullptr));
    EXPECT_EQ(weather->AddSkyLayer(nullptr), -1);
    EXPECT_TRUE(weather->RemoveLayer(32766, true));
    EXPECT_FALSE(weather->RemoveLayer(32766, true));
    EXPECT_FALSE(weather->AddLayerAlphaKey(9, 0.5f, 1.0f));
    EXPECT_TRUE(weather->AddLayerAlphaKey(0, 0.5f, 0.25f));
    EXPECT_EQ(weather->FindLayer(0)->GetAlpha(), 0.25f);
    EXPECT_TRUE(weather->SetLayerOrientation(0, 0.8f, 0.0f, 0.6f, 0.0f));
    EXPECT_EQ(weather->FindLayer(0)->GetBaseOrientation().y, 0.6f);
    EXPECT_EQ(weather->FindLayer(0)->GetBaseOrientation().w, 0.8f);
    EXPECT_TRUE(weather->SetLayerColor(0, 0xFF804020u));
    EXPECT_NEAR(weather->FindLayer(0)->GetMaterialColor().r, 2.0f * 128.0f / 255.0f, 1e-5f);

    // Out over [0.5, 0.6), then new layers in over the same window.
    weather->FadeOutLayers();
    EXPECT_EQ(weather->FindLayer(0)->GetFadeType(), SkyLayer::eFadeType_Out);
    EXPECT_NEAR(weather->FindLayer(0)->GetFadeEnd(), 0.6f, 1e-6f);
    ASSERT_TRUE(weather->CreateSkyLayer(10, nullptr));
    weather->FadeInLayers();
    EXPECT_EQ(weather->FindLayer(0)->GetFadeType(), SkyLayer::eFadeType_Out);
    EXPECT_EQ(weather->FindLayer(10)->GetFadeType(), SkyLayer::eFadeType_In);
    // Two seconds: halfway.
    Frame(2000);
    EXPECT_NEAR(weather->FindLayer(10)->GetAlpha(), 0.5f, 1e-4f);
    EXPECT_NEAR(weather->FindLayer(0)->GetAlpha(), 0.125f, 1e-4f);
    // Past the window: the old ones are gone, the new ones stay.
    Frame(2100);
    EXPECT_EQ(weather->GetLayers().size(), 1u);
    ASSERT_NE(weather->FindLayer(10), nullptr);
    EXPECT_EQ(weather->FindLayer(10)->GetFadeType(), SkyLayer::eFadeType_None);

    // A layer still fading in when the next fade-in comes is removed.
    weather->FadeInLayers();
    ASSERT_TRUE(weather->CreateSkyLayer(11, nullptr));
    weather->FadeInLayers();
    EXPECT_EQ(weather->FindLayer(10), nullptr);
    EXPECT_NE(weather->FindLayer(11), nullptr);
    // And one still fading out at the next fade-out.
    weather->FadeOutLayers();
    weather->FadeOutLayers();
    EXPECT_EQ(weather->FindLayer(11), nullptr);

    // A day shorter than four seconds: every fade at once.
    weather->SetLengthOfDay(1000);
    ASSERT_TRUE(weather->CreateSkyLayer(12, nullptr));
    weather->FadeOutLayers();
    EXPECT_EQ(weather->FindLayer(12)->GetFadeType(), SkyLayer::eFadeType_Done);
    Frame(0);
    EXPECT_TRUE(weather->GetLayers().empty());

    ASSERT_TRUE(weather->CreateSkyLayer(3, nullptr));
    weather->Reset();
    EXPECT_TRUE(weather->GetLayers().empty());
}

// Fog keys from sky description files, read by name through the asset
// system from a scratch folder.
class WeatherSkies : public Weather {
protected:
    void SetUp() override
    {
        Weather::SetUp();
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        m_folder = std::filesystem::current_path().string();
        assSearchPaths::Instance().AddPath(m_folder.c_str(), ".*");
        m_manager = std::make_unique<assManager>();
        m_manager->AddResolver(&m_files);
    }
    void TearDown() override
    {
        Weather::TearDown();
        m_manager->RemoveResolver(&m_files);
        m_manager->Shutdown();
        m_manager.reset();
        assSearchPaths::Instance().Clear();
    }
    static void Write(const std::string& name, const std::string& text)
    {
        FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    std::string m_folder;
    assFileNameResolver m_files;
    std::unique_ptr<assManager> m_manager;
};

TEST_F(WeatherSkies, ADescriptionsFogKeysAreTheFogAndAnUnreadableOneLeavesNone)
{
    StandStill();
    // Colours as the file's three integers: blue, green, red.
    Write("fog.xml", R"(<SkyData Version="2" WeatherActive="1"><FogFrames>
      <FogFrame Time="0.5" Density="0.01" Color="255, 64, 128"/>
      <FogFrame Time="0.0" Density="0.001" Color="0, 0, 0"/>
    </FogFrames></SkyData>)");
    Skydata data;
    ASSERT_TRUE(data.Load("fog.xml"));
    weather->AddFogKeysFromSkydata(data);
    // Sorted by time; distances from the densities.
    ASSERT_EQ(weather->GetFogKeys().size(), 2u);
    EXPECT_EQ(weather->GetFogKeys()[0].end, 1000.0f);
    EXPECT_FLOAT_EQ(weather->GetFogKeys()[1].end, 235.4074f);
    EXPECT_EQ(weather->GetFogKeys()[1].red, 128);
    EXPECT_EQ(weather->GetFogKeys()[1].blue, 255);
    EXPECT_EQ(scene.GetFogEnd(), 1000.0f);

    ASSERT_TRUE(weather->SetCurrentDate(0, 0.5f));
    Frame(0);
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 235.4074f);

    // Loading starts from nothing.
    weather->LoadSkydata("fog.xml");
    EXPECT_EQ(weather->GetFogKeys().size(), 2u);
    weather->LoadSkydata("missing.xml");
    EXPECT_TRUE(weather->GetFogKeys().empty());
    // A layer whose geometry does not bind is passed over.
    Write("layers.xml", R"(<SkyData Version="2" WeatherActive="1"><SkyLayers>
      <SkyLayer Filename="gone.geo"/>
    </SkyLayers></SkyData>)");
    weather->LoadSkydata("layers.xml");
    EXPECT_TRUE(weather->GetLayers().empty());
    Frame(0);
    EXPECT_EQ(scene.GetFogEnabled(), 0);
}

// Behind the world the view shows the fog's colour while there is fog, and
// no background of its own without.
TEST_F(Weather, TheViewsBackgroundIsTheFogColour)
{
    StandStill();
    gfxView view;
    const uint32_t before = view.GetClearColour();
    weather->PaintBackground(view);
    EXPECT_FALSE(view.IsBackgroundEnabled());
    EXPECT_EQ(view.GetClearColour(), before);

    ASSERT_TRUE(weather->AddFogKey(0.0f, 60.0f, 360.0f, 18, 22, 38));
    weather->PaintBackground(view);
    EXPECT_TRUE(view.IsBackgroundEnabled());
    EXPECT_EQ(view.GetClearColour(), 0xFF121626u);

    weather->SetFogEnabled(false);
    weather->PaintBackground(view);
    EXPECT_FALSE(view.IsBackgroundEnabled());
}

// --- the script object --------------------------------------------------------

class WeatherScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        weather = std::make_unique<WeatherManager>(&scene);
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
        weather.reset();
    }
    std::string Eval(const std::string& code) { return mvtest::EvalRepr(globals, code); }

    WorldSceneManager scene;
    std::unique_ptr<WeatherManager> weather;
    PyObject* globals = nullptr;
};

TEST_F(WeatherScript, TheMethodsTheirFormatsAndTheirEffects)
{
    struct Row {
        const char* call;
        const char* result;
    };
    // A wrong argument list names the format's function.
    const Row formats[] = {
        {"wm.SetLengthOfDay()", "raised TypeError: SetLengthOfDay() takes exactly 1 argument (0 given)"},
        {"wm.SetCurrentDate(1)", "raised TypeError: SetCurrentDate() takes exactly 2 arguments (1 given)"},
        {"wm.AddFogKey(0.0, 0.0, 1, 2)", "raised TypeError: AddFogKey() takes exactly 5 arguments (4 given)"},
        {"wm.EnableFogOverride()", "raised TypeError: EnableFogOverride() takes exactly 1 argument (0 given)"},
        {"wm.DisableFogOverride(1)", "raised TypeError: DisableFogOverride() takes exactly 0 arguments (1 given)"},
        {"wm.Reset(1)", "raised TypeError: RemoveAllSkyLayers() takes exactly 0 arguments (1 given)"},
        {"wm.SetLengthOfDay('x')", "raised TypeError: 'str' object cannot be interpreted as an integer"},
    };
    for (const Row& row : formats) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
    }

    EXPECT_EQ(Eval("wm.SetLengthOfDay(0)"), "None");
    EXPECT_EQ(weather->GetLengthOfDay(), 0u);
    EXPECT_EQ(Eval("wm.SetCurrentDate(4, 2.25)"), "None");
    weather->Update(matVector3(0.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(weather->GetDay(), 6);
    EXPECT_EQ(weather->GetTimeOfDay(), 0.25f);
    EXPECT_EQ(Eval("wm.SetCurrentDate(1, float('inf'))"),
              "raised RuntimeError: the time of day is not a finite number");
    EXPECT_EQ(weather->GetDay(), 6);

    // A density for the distance, the bytes wrapping: 300 is 44.
    EXPECT_EQ(Eval("wm.AddFogKey(0.5, 0.01, 300, 64, 255)"), "None");
    ASSERT_EQ(weather->GetFogKeys().size(), 1u);
    const FogKey key = weather->GetFogKeys()[0];
    EXPECT_EQ(key.time, 0.5f);
    EXPECT_EQ(key.start, 0.0f);
    EXPECT_FLOAT_EQ(key.end, 235.4074f);
    EXPECT_EQ(key.red, 44);
    EXPECT_EQ(key.green, 64);
    EXPECT_EQ(key.blue, 255);

    EXPECT_EQ(Eval("wm.EnableFogOverride(0.001)"), "None");
    weather->Update(matVector3(0.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(scene.GetFogEnd(), 1000.0f);
    EXPECT_EQ(Eval("wm.DisableFogOverride()"), "None");
    weather->Update(matVector3(0.0f, 0.0f, 0.0f), 0);
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 235.4074f);
    EXPECT_EQ(Eval("wm.Reset()"), "None");
    EXPECT_TRUE(weather->GetFogKeys().empty());

    // Layers: geometry that cannot be bound.
    EXPECT_EQ(Eval("wm.SetSkyLayer(1, 'gone.geo')"), "raised RuntimeError: failed to create sky layer body: gone.geo");
    EXPECT_EQ(Eval("wm.CreateSkyLayer(1, 'gone.geo', 0, 0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0)"),
              "raised RuntimeError: failed to create sky layer: gone.geo");
    EXPECT_EQ(Eval("wm.SetSkyLayer(1)"), "raised TypeError: SetSkyLayer() takes exactly 2 arguments (1 given)");
    EXPECT_TRUE(weather->GetLayers().empty());
    ASSERT_TRUE(weather->CreateSkyLayer(2, nullptr));
    EXPECT_EQ(Eval("wm.AddLayerAlphaKey(2, 0.5, 0.25)"), "None");
    EXPECT_EQ(Eval("wm.AddLayerAlphaKey(7, 0.5, 0.25)"), "None");
    EXPECT_EQ(Eval("wm.AddLayerOffsetKey(2, 0.5, 1.0, 2.0, 3.0)"), "None");
    EXPECT_EQ(weather->FindLayer(2)->GetAlpha(), 0.25f);
    EXPECT_EQ(weather->FindLayer(2)->GetOffset().z, 3.0f);
    EXPECT_EQ(Eval("wm.Reset()"), "None");
    EXPECT_TRUE(weather->GetLayers().empty());

    // Another receiver is refused.
    PyObject* method = PyRun_String("wm.SetLengthOfDay", Py_eval_input, globals, globals);
    ASSERT_NE(method, nullptr);
    PyObject* arguments = Py_BuildValue("(i)", 5);
    PyObject* result = PyCFunction_GetFunction(method)(Py_None, arguments);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
    Py_DECREF(arguments);
    Py_DECREF(method);
    EXPECT_EQ(weather->GetLengthOfDay(), 0u);
}

TEST_F(WeatherScript, OneObjectWhileTheManagerLivesAndErrorsAfter)
{
    PyObject* first = weather->GetScriptObject();
    const Py_ssize_t count = Py_REFCNT(first);
    PyObject* second = weather->GetScriptObject();
    EXPECT_EQ(first, second);
    EXPECT_EQ(Py_REFCNT(first), count + 1);
    Py_DECREF(second);
    Py_DECREF(first);

    weather.reset();
    EXPECT_EQ(Eval("wm.SetLengthOfDay(5)"),
              "raised RuntimeError: Native object of PyCPPObject 'WeatherManager' no longer exists");
    EXPECT_EQ(Eval("wm.Reset()"), "raised RuntimeError: Native object of PyCPPObject 'WeatherManager' no longer exists");
}

}  // namespace
