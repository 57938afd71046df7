// The start zone's lights file: two lanterns by the spawn and a spot light
// over it, written in the lights file's form and read back into lights of
// their kinds through the engine's property-object reader, as the lights
// file's reader will; the lantern template the houses' lanterns are copies
// of.
#include "tools/zonegen/lightswriter.h"
#include "tools/zonegen/skywriter.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/zonewriter.h"

#include "support/scratch.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "ostrel2/properties/proClass.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace zg = Morvane::zonegen;
using L = zg::StartLights;

// A lantern 2.5 m over the ground 7 m along each axis either side of the
// spawn (512, 512), for the legacy path at 1.6 and for deferred lighting at
// 0.5, then the spot light 9 m over the spawn.
TEST(ZoneLights, LanternsStandEitherSideOfTheSpawnAndTheSpotShinesOnIt)
{
    const zg::StartTerrain terrain(zg::kDefaultSeed);
    const std::vector<L::Placed> lights = L::Place(terrain);
    struct Want {
        const char* name;
        uint32_t tag;
        float x, z, over, intensity;
        int mode;
    } const want[] = {
        {"Lantern1", Morvane::LightImplPoint::kTag, 505.0f, 505.0f, 2.5f, 1.6f, 0},
        {"Lantern2", Morvane::LightImplPoint::kTag, 519.0f, 519.0f, 2.5f, 1.6f, 0},
        {"DeferredLantern1", Morvane::LightImplPoint::kTag, 505.0f, 505.0f, 2.5f, 0.5f, 1},
        {"DeferredLantern2", Morvane::LightImplPoint::kTag, 519.0f, 519.0f, 2.5f, 0.5f, 1},
        {"SquareSpot", Morvane::LightImplSpot::kTag, 512.0f, 512.0f, 9.0f, 0.35f, 1},
    };
    ASSERT_EQ(lights.size(), std::size(want));
    for (size_t i = 0; i < lights.size(); ++i) {
        const L::Placed& l = lights[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(l.name, want[i].name);
        EXPECT_EQ(l.id, int64_t(i + 1));
        EXPECT_EQ(l.tag, want[i].tag);
        EXPECT_FLOAT_EQ(l.position.x, want[i].x);
        EXPECT_FLOAT_EQ(l.position.z, want[i].z);
        EXPECT_NEAR(l.position.y - terrain.Height(want[i].x, want[i].z), want[i].over, 1e-3f);
        EXPECT_FLOAT_EQ(l.intensity, want[i].intensity);
        EXPECT_EQ(l.renderMode, want[i].mode);
    }
}

TEST(ZoneLights, TheFileReadsBackIntoLightsOfTheirKinds)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    proClassRegistry::Initialize();
    const zg::StartTerrain terrain(zg::kDefaultSeed);
    const std::vector<L::Placed> lights = L::Place(terrain);
    std::string error;
    ASSERT_TRUE(zg::WriteLightsFile(lights, "lights.xml", error)) << error;
    EXPECT_FALSE(zg::WriteLightsFile(lights, "no/such/folder/lights.xml", error));
    EXPECT_NE(error.find("no/such/folder/lights.xml"), std::string::npos);

    TiXmlDocument document("lights.xml");
    ASSERT_TRUE(document.LoadFile());
    const TiXmlDeclaration* declaration = document.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");
    EXPECT_STREQ(declaration->Standalone(), "yes");
    TiXmlElement* root = document.FirstChildElement("LightRoot");
    ASSERT_NE(root, nullptr);
    TiXmlElement* list = root->FirstChildElement("Lights");
    ASSERT_NE(list, nullptr);
    size_t n = 0;
    for (TiXmlElement* e = list->FirstChildElement("Light"); e; e = e->NextSiblingElement("Light"), ++n) {
        ASSERT_LT(n, lights.size());
        const L::Placed& placed = lights[n];
        SCOPED_TRACE(placed.name);
        const bool spot = placed.tag == Morvane::LightImplSpot::kTag;
        // 'LIPT' 1279873108, 'LISP' 1279873872, as signed decimals.
        EXPECT_STREQ(e->Attribute("Type"), spot ? "1279873872" : "1279873108");
        TiXmlElement* object = e->FirstChildElement("PropertyObject");
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->Attribute("class"), spot ? "LightImplPropsSpot" : "LightImplPropsPoint");

        Morvane::Light light;
        std::unique_ptr<Morvane::LightImplProps> props;
        Morvane::LightImpl* impl = nullptr;
        if (spot) {
            impl = new Morvane::LightImplSpot;
            props = std::make_unique<Morvane::LightImplPropsSpot>();
        } else {
            impl = new Morvane::LightImplPoint;
            props = std::make_unique<Morvane::LightImplPropsPoint>();
        }
        light.SetImpl(impl);
        props->SetBoundImpl(impl);
        TinyXMLproReader reader(object);
        props->Read(&reader);
        EXPECT_EQ(light.GetID(), placed.id);
        EXPECT_EQ(props->GetName(), placed.name);
        EXPECT_EQ(impl->GetWorldPosition(), placed.position);
        if (spot) {
            auto* s = static_cast<Morvane::LightImplSpot*>(impl);
            EXPECT_FLOAT_EQ(s->GetRange(), 14.0f);
            EXPECT_FLOAT_EQ(s->GetConeAngle(), 50.0f);
            const matVector3 down = Morvane::RotatedZ(impl->GetWorldQuaternion());
            EXPECT_NEAR(down.x, 0.0f, 1e-4f);
            EXPECT_NEAR(down.y, -1.0f, 1e-4f);
            EXPECT_NEAR(down.z, 0.0f, 1e-4f);
        } else {
            auto* p = static_cast<Morvane::LightImplPoint*>(impl);
            EXPECT_FLOAT_EQ(p->GetRange(), 12.0f);
            const matColor c = p->GetColor();
            EXPECT_NEAR(c.r, 1.0f, 1e-5f);
            EXPECT_NEAR(c.g, 0.72f, 1e-5f);
            EXPECT_NEAR(c.b, 0.42f, 1e-5f);
            EXPECT_FLOAT_EQ(p->GetIntensity(), placed.intensity);
            // The mode as the file states it (a light without its engine
            // light, as here, refuses the legacy path's).
            std::string mode;
            for (TiXmlElement* q = object->FirstChildElement("property"); q; q = q->NextSiblingElement("property"))
                if (std::string(q->Attribute("name")) == "RenderMode")
                    mode = q->Attribute("value");
            EXPECT_EQ(mode, std::to_string(placed.renderMode)) << "each path draws its own lanterns";
        }
        props->SetBoundImpl(nullptr);
    }
    EXPECT_EQ(n, lights.size());
}

// The sky's light keys evaluated as the frames' checks take them: a key's
// colour times its intensity, in between the keys round the time, and past
// the day's last key towards the next day's first.
TEST(ZoneLights, TheSkysLightKeysGiveTheColourBetweenThem)
{
    struct Row {
        const zg::StartSky::LightKey* keys;
        int count;
        float time;
        float red;
    } rows[] = {
        {zg::StartSky::kSun, zg::StartSky::kSunKeys, 0.5f, 1.0f},
        {zg::StartSky::kSun, zg::StartSky::kSunKeys, 0.125f, (40.0f / 255.0f * 0.15f + 0.7f) * 0.5f},
        {zg::StartSky::kAmbient, zg::StartSky::kAmbientKeys, 0.875f,
         (160.0f / 255.0f * 0.5f + 28.0f / 255.0f * 0.3f) * 0.5f},
        {zg::StartSky::kAmbient, zg::StartSky::kAmbientKeys, 0.0f, 28.0f / 255.0f * 0.3f},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(zg::StartSky::ColourAt(row.keys, row.count, row.time).r, row.red, 1e-5f) << row.time;
}

// The lantern template: one warm point light of the house lanterns' colour,
// range and intensity, and under "Mods" its flicker, an enabled intensity
// modifier from 1.2 to 2.0 on a looping track of eleven keys over 1.6 s
// whose weights stay within 0.3 .. 0.7: the intensity wavers between 1.44
// and 1.76, within a tenth of the lanterns' 1.6, and the loop closes on its
// first weight.
TEST(ZoneLights, TheLanternTemplateFlickersGently)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    proClassRegistry::Initialize();
    std::string error;
    ASSERT_TRUE(zg::WriteLanternTemplate("lantern.lights", error)) << error;
    TiXmlDocument document("lantern.lights");
    ASSERT_TRUE(document.LoadFile());
    TiXmlElement* root = document.FirstChildElement("LightRoot");
    ASSERT_NE(root, nullptr);
    TiXmlElement* light = root->FirstChildElement("Lights")->FirstChildElement("Light");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->NextSiblingElement("Light"), nullptr);
    EXPECT_STREQ(light->Attribute("Type"), "1279873108");
    {
        Morvane::Light lantern;
        auto* impl = new Morvane::LightImplPoint;
        lantern.SetImpl(impl);
        Morvane::LightImplPropsPoint props;
        props.SetBoundImpl(impl);
        TinyXMLproReader reader(light->FirstChildElement("PropertyObject"));
        props.Read(&reader);
        EXPECT_EQ(lantern.GetID(), 1);
        EXPECT_NEAR(impl->GetColor().r, 1.0f, 1e-5f);
        EXPECT_NEAR(impl->GetColor().g, 0.72f, 1e-5f);
        EXPECT_NEAR(impl->GetColor().b, 0.42f, 1e-5f);
        EXPECT_FLOAT_EQ(impl->GetRange(), 12.0f);
        EXPECT_FLOAT_EQ(impl->GetIntensity(), 1.6f);
        EXPECT_EQ(lantern.GetRenderMode(), 2);
        props.SetBoundImpl(nullptr);
    }
    TiXmlElement* mod = root->FirstChildElement("Mods")->FirstChildElement("Mod");
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(mod->Attribute("LightID"), "1");
    TiXmlElement* track = mod->FirstChildElement("Track");
    ASSERT_NE(track, nullptr);
    EXPECT_STREQ(track->FirstChildElement("PropertyObject")->Attribute("class"), "IntensityModifier");
    Morvane::IntensityModifier flicker;
    TinyXMLproReader reader(track->FirstChildElement("PropertyObject"));
    flicker.Read(&reader);
    EXPECT_TRUE(flicker.IsEnabled());
    EXPECT_FLOAT_EQ(flicker.m_intensity1, 1.2f);
    EXPECT_FLOAT_EQ(flicker.m_intensity2, 2.0f);
    Morvane::ModifierTrack keys;
    int n = 0;
    for (TiXmlElement* k = track->FirstChildElement("Keys")->FirstChildElement("Key"); k;
         k = k->NextSiblingElement("Key"), ++n) {
        double time = -1.0, weight = -1.0;
        ASSERT_EQ(k->QueryDoubleAttribute("time", &time), TIXML_SUCCESS);
        ASSERT_EQ(k->QueryDoubleAttribute("weight", &weight), TIXML_SUCCESS);
        EXPECT_GE(weight, 0.3);
        EXPECT_LE(weight, 0.7);
        keys.AddKey(float(time), float(weight));
    }
    ASSERT_EQ(n, 11);
    EXPECT_FLOAT_EQ(keys.GetKeys().front().time, 0.0f);
    EXPECT_FLOAT_EQ(keys.GetLength(), 1.6f);
    EXPECT_FLOAT_EQ(keys.GetKeys().back().weight, keys.GetKeys().front().weight);
    bool wavers = false;
    for (int i = 0; i <= 160; ++i) {
        const float intensity = 1.2f + 0.8f * keys.Evaluate(0.01f * float(i));
        EXPECT_GE(intensity, 1.44f - 1e-5f);
        EXPECT_LE(intensity, 1.76f + 1e-5f);
        wavers = wavers || std::fabs(intensity - 1.6f) > 0.05f;
    }
    EXPECT_TRUE(wavers);
}

}  // namespace
