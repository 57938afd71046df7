// The region manager's sky transition over the weather manager: the fog keys
// of the first sky file in the region list that has any, kept while the same
// file stays in use, replaced by another's, cleared when no region has sky;
// files that cannot be read reported and passed over. The global lights
// likewise, as sky lights of the real light master, the old ones fading
// into the new over four seconds.
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/graphics/lightmaster_fixture.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/thread/thrThreading.h"

#include "support/game_reports.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::RegionManagerClient;
using Morvane::WeatherManager;

// Two fog keys; colours as the file's three integers: blue, green, red.
const char kDawn[] = R"(<SkyData Version="2" WeatherActive="1"><FogFrames>
  <FogFrame Time="0.0" Density="0.01" Color="38, 22, 18"/>
  <FogFrame Time="0.5" Density="0.001" Color="222, 196, 170"/>
</FogFrames></SkyData>)";
const char kNoFog[] = R"(<SkyData Version="2" WeatherActive="1"></SkyData>)";
const char kCave[] = R"(<SkyData Version="2" WeatherActive="1"><FogFrames>
  <FogFrame Time="0.25" Density="0.02" Color="1, 2, 3"/>
</FogFrames></SkyData>)";

// A layer whose geometry the zone does not hold, and fog.
const char kLayered[] = R"(<SkyData Version="2" WeatherActive="1">
  <SkyLayers><SkyLayer Filename="gone.geo"/></SkyLayers>
  <FogFrames><FogFrame Time="0.0" Density="0.01" Color="1, 2, 3"/></FogFrames>
</SkyData>)";

class RegionSky : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        m_folder = std::filesystem::current_path().string();
        assSearchPaths::Instance().AddPath(m_folder.c_str(), ".*");
        m_assets = std::make_unique<assManager>();
        m_assets->AddResolver(&m_files);
        Write("dawn.xml", kDawn);
        Write("nofog.xml", kNoFog);
        Write("cave.xml", kCave);
        Write("layered.xml", kLayered);
        weather = std::make_unique<WeatherManager>(&scene);
        weather->SetLengthOfDay(0);
        regions = std::make_unique<RegionManagerClient>();
    }
    void TearDown() override
    {
        regions.reset();
        weather.reset();
        m_assets->RemoveResolver(&m_files);
        m_assets->Shutdown();
        m_assets.reset();
        assSearchPaths::Instance().Clear();
    }
    static void Write(const std::string& name, const std::string& text)
    {
        FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    // Regions with the sky bit and these files, in order.
    void Enter(const std::vector<std::string>& skies, int32_t flags = RegionManager::kSky)
    {
        std::vector<RegionManager::Region> list;
        for (const std::string& sky : skies) {
            RegionManager::Region r;
            r.flags = flags;
            r.skyFile = sky;
            list.push_back(r);
        }
        regions->Transition(list, false);
    }
    std::vector<float> Ends() const
    {
        std::vector<float> ends;
        for (const Morvane::FogKey& k : weather->GetFogKeys())
            ends.push_back(k.end);
        return ends;
    }

    std::string m_folder;
    assFileNameResolver m_files;
    std::unique_ptr<assManager> m_assets;
    Morvane::WorldSceneManager scene;
    std::unique_ptr<WeatherManager> weather;
    std::unique_ptr<RegionManagerClient> regions;
};

TEST_F(RegionSky, TheFirstSkyWithFogGivesTheScenesFog)
{
    mvtest::GameReports reports;
    // A file that cannot be read and one without fog come first.
    Enter({"gone.xml", "nofog.xml", "dawn.xml", "cave.xml"});
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{
                                   "3 Morvane::RegionManagerClient::TransitionSky: RegionManagerClient::TransitionSky "
                                   "couldn't import sky file gone.xml"}));
    EXPECT_EQ(regions->GetAppliedFogSky(), "dawn.xml");
    // Densities 0.01 and 0.001: ends 235.4074 and 1000 (the cap).
    ASSERT_EQ(Ends().size(), 2u);
    EXPECT_FLOAT_EQ(Ends()[0], 235.4074f);
    EXPECT_EQ(Ends()[1], 1000.0f);
    // Midnight: the first key, at once.
    EXPECT_EQ(scene.GetFogEnabled(), 1);
    EXPECT_EQ(scene.GetFogStart(), 0.0f);
    EXPECT_FLOAT_EQ(scene.GetFogEnd(), 235.4074f);
    const matColor c = scene.GetFogColor();
    EXPECT_NEAR(c.r, 18.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(c.g, 22.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(c.b, 38.0f / 255.0f, 1e-6f);

    // The same sky again: the keys stay as they are, smoothing and all.
    ASSERT_TRUE(weather->SetCurrentDate(0, 0.5f));
    weather->Update(matVector3(0.0f, 0.0f, 0.0f), 60);
    const float moving = scene.GetFogEnd();
    EXPECT_NEAR(moving, 235.4074f + 3.0f, 1e-3f);
    Enter({"dawn.xml"});
    EXPECT_EQ(scene.GetFogEnd(), moving);
    EXPECT_EQ(Ends().size(), 2u);

    // Another sky replaces the keys.
    Enter({"cave.xml", "dawn.xml"});
    EXPECT_EQ(regions->GetAppliedFogSky(), "cave.xml");
    ASSERT_EQ(weather->GetFogKeys().size(), 1u);
    EXPECT_EQ(weather->GetFogKeys()[0].time, 0.25f);

    // Skies without fog: none.
    Enter({"nofog.xml"});
    EXPECT_TRUE(regions->GetAppliedFogSky().empty());
    EXPECT_TRUE(weather->GetFogKeys().empty());
    EXPECT_EQ(scene.GetFogEnabled(), 0);
}

// The first description with layers gives the layers (here none binds),
// the one with fog keys the fog, each remembered apart.
TEST_F(RegionSky, LayersAndFogComeFromTheFirstDescriptionsThatHaveThem)
{
    Enter({"dawn.xml", "layered.xml"});
    EXPECT_EQ(regions->GetAppliedFogSky(), "dawn.xml");
    EXPECT_EQ(regions->GetAppliedLayersSky(), "layered.xml");
    EXPECT_TRUE(weather->GetLayers().empty());
    ASSERT_TRUE(weather->CreateSkyLayer(4, nullptr));
    // The same layers stay.
    Enter({"layered.xml"});
    EXPECT_EQ(regions->GetAppliedLayersSky(), "layered.xml");
    EXPECT_EQ(regions->GetAppliedFogSky(), "layered.xml");
    EXPECT_NE(weather->FindLayer(4), nullptr);
    // No description with layers: the layers go.
    Enter({"dawn.xml"});
    EXPECT_TRUE(regions->GetAppliedLayersSky().empty());
    EXPECT_TRUE(weather->GetLayers().empty());
}

TEST_F(RegionSky, WithoutSkyOrWithTheSwitchOffTheFogGoesOrStays)
{
    Enter({"dawn.xml"});
    ASSERT_EQ(scene.GetFogEnabled(), 1);
    // The switch off: the applied names are forgotten, the weather untouched.
    regions->SetTransitionSky(false);
    Enter({"cave.xml"});
    EXPECT_TRUE(regions->GetAppliedFogSky().empty());
    EXPECT_EQ(Ends().size(), 2u);
    regions->SetTransitionSky(true);
    Enter({"dawn.xml"});
    EXPECT_EQ(regions->GetAppliedFogSky(), "dawn.xml");

    // A region without the sky bit: the sky is reset, no fog.
    Enter({"dawn.xml"}, RegionManager::kMusic);
    EXPECT_TRUE(weather->GetFogKeys().empty());
    EXPECT_EQ(scene.GetFogEnabled(), 0);
    EXPECT_TRUE(regions->GetAppliedFogSky().empty());
    // And back.
    Enter({"dawn.xml"});
    EXPECT_EQ(scene.GetFogEnabled(), 1);
    regions->Reset();
    EXPECT_EQ(scene.GetFogEnabled(), 0);

    // Without a weather manager the names are still kept.
    weather.reset();
    Enter({"cave.xml"});
    EXPECT_EQ(regions->GetAppliedFogSky(), "cave.xml");
}

// Sky files with global lights, through the real light master.
class RegionSkyLights : public lighttest::LightMasterFixture {
protected:
    void SetUp() override
    {
        LightMasterFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A sun, a sky's ambient, and a sky of fog alone.
        WriteSky("sun.xml", {false});
        WriteSky("ambient.xml", {true});
        WriteSky("fog.xml", {});
        scene = std::make_unique<Morvane::WorldSceneManager>();
        ASSERT_EQ(scene->Initialize(), 0);
        ASSERT_NE(scene->GetLightMaster(), nullptr);
        weather = std::make_unique<WeatherManager>(scene.get());
        // Four seconds are a tenth of this day; frames move the clock.
        weather->SetLengthOfDay(40000);
        regions = std::make_unique<RegionManagerClient>();
    }
    void TearDown() override
    {
        regions.reset();
        weather.reset();
        scene.reset();
        LightMasterFixture::TearDown();
    }
    // A description of one global light per entry (true: hemispheric), a
    // white key, and a fog key; served by the fixture's resolver.
    void WriteSky(const std::string& name, const std::vector<bool>& lights)
    {
        Morvane::Skydata sky;
        for (bool hemi : lights) {
            Morvane::LightData light;
            light.SetHemi(hemi);
            Morvane::LightKeyFrame key;
            key.SetType(hemi ? 1 : 3);
            light.AddKeyFrame(key);
            sky.GetGlobalLights().AddLight(light);
        }
        Morvane::FogKeyFrame fog;
        fog.SetEndDist(100.0f);
        sky.AddFogFrame(fog);
        ASSERT_TRUE(sky.Save(name));
        std::ifstream in(name, std::ios::binary);
        resolver->files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Enter(const std::vector<std::string>& skies, bool instant = false, int32_t flags = RegionManager::kSky)
    {
        std::vector<RegionManager::Region> list;
        for (const std::string& sky : skies) {
            RegionManager::Region r;
            r.flags = flags;
            r.skyFile = sky;
            list.push_back(r);
        }
        regions->Transition(list, instant);
    }
    // The global sky lights by id: 'D' directional or 'H' hemispheric, and
    // its fade state.
    std::vector<std::string> Lights() const
    {
        std::vector<std::string> out;
        for (const auto& [id, light] : weather->GetSkyLights())
            if (light)
                out.push_back(std::to_string(id) + (light->IsHemispheric() ? " H " : " D ") +
                              std::to_string(int(light->GetFadeType())));
        return out;
    }
    void Frame(uint32_t ms) { weather->Update(matVector3(0.0f, 0.0f, 0.0f), ms); }

    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::unique_ptr<WeatherManager> weather;
    std::unique_ptr<RegionManagerClient> regions;
};

TEST_F(RegionSkyLights, TheFirstSkyWithLightsGivesThemAndTheNextFadesIn)
{
    using V = std::vector<std::string>;
    // A sky without lights comes first; the first with lights gives them,
    // at once (nothing to fade from), lit by the next frame.
    Enter({"fog.xml", "sun.xml", "ambient.xml"});
    EXPECT_EQ(regions->GetAppliedLightsSky(), "sun.xml");
    EXPECT_EQ(Lights(), (V{"0 D 0"}));
    Morvane::SkyLight* sun = weather->FindSkyLight(0);
    ASSERT_NE(sun, nullptr);
    Frame(0);
    ASSERT_NE(sun->GetLight(), nullptr);
    EXPECT_TRUE(sun->GetLight()->GetEnabled());
    EXPECT_EQ(scene->GetLightMaster()->GetGlobalLights().count(sun->GetLight()), 1u) << "a global light of the scene";
    // The same sky again keeps the same light.
    Enter({"sun.xml"});
    EXPECT_EQ(weather->FindSkyLight(0), sun);

    // Another sky: the sun fades out while the ambient fades in over the
    // same four seconds, and goes with the first frame past them.
    Enter({"ambient.xml"});
    EXPECT_EQ(regions->GetAppliedLightsSky(), "ambient.xml");
    EXPECT_EQ(Lights(), (V{"0 D 2", "1 H 1"}));
    Frame(2000);
    EXPECT_EQ(Lights(), (V{"0 D 2", "1 H 1"}));
    Frame(2100);
    EXPECT_EQ(Lights(), (V{"1 H 0"}));

    // An instant change replaces them without a fade.
    Enter({"sun.xml"}, true);
    EXPECT_EQ(Lights(), (V{"0 D 0"}));

    // No sky with lights: none; no sky at all: none either.
    Enter({"fog.xml"});
    EXPECT_TRUE(regions->GetAppliedLightsSky().empty());
    EXPECT_TRUE(Lights().empty());
    Enter({"sun.xml"});
    ASSERT_EQ(Lights(), (V{"0 D 0"}));
    Enter({"sun.xml"}, false, RegionManager::kMusic);
    EXPECT_TRUE(Lights().empty());
    EXPECT_TRUE(regions->GetAppliedLightsSky().empty());
}

}  // namespace
