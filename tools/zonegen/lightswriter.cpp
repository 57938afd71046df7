#include "tools/zonegen/lightswriter.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/tinyxmlprowriter.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace Morvane::zonegen {

namespace {

// A lantern's flame: warm, a little orange.
const matColor kLanternColour(1.0f, 0.72f, 0.42f, 1.0f);
const matColor kSpotColour(1.0f, 0.95f, 0.85f, 1.0f);
constexpr float kLanternIntensity = 1.6f;
// A spawn lantern's deferred twin: whole out to 4.8 m, where the legacy
// light is already down to an eighth. At noon (about 1.2 of sun and sky on
// the flat) it adds under a half right under the flame, so no grass goes
// white; at night (under 0.1) its pool stands out as the legacy one's does.
constexpr float kDeferredLanternIntensity = 0.5f;
// The spot draws only where lighting is deferred, over the sun and the
// sky: at noon (about 1.2 of light on the flat) it adds under a third, so
// the spawn's brightest grass stays short of white, while at night (under
// 0.1) its pool still stands out.
constexpr float kSpotIntensity = 0.35f;
// The two lanterns by the spawn, either side of it on the diagonal.
constexpr float kSpawnLanternOffset = 7.0f;

std::string Name(const char* stem, int n)
{
    return std::string(stem) + std::to_string(n);
}

// The property set of a real light of the kind, filled from the placement.
struct MadeLight {
    std::unique_ptr<Light> light;
    std::unique_ptr<LightImplProps> props;
};

MadeLight Make(const StartLights::Placed& p)
{
    MadeLight made;
    made.light = std::make_unique<Light>();
    if (p.tag == LightImplSpot::kTag) {
        auto* impl = new LightImplSpot;
        made.light->SetImpl(impl);
        auto props = std::make_unique<LightImplPropsSpot>();
        props->SetBoundImpl(impl);
        props->SetPosition(p.position);
        // Straight down: the cone's axis is the light's +z, pitched 90 degrees.
        props->SetWorldOrientation(DegreesToQuaternion(matVector3(90.0f, 0.0f, 0.0f)));
        props->SetColor(p.colour);
        props->SetRange(p.range);
        props->SetConeAngle(StartLights::kSpotConeAngle);
        props->SetIntensity(p.intensity);
        made.props = std::move(props);
    } else {
        auto* impl = new LightImplPoint;
        made.light->SetImpl(impl);
        auto props = std::make_unique<LightImplPropsPoint>();
        props->SetBoundImpl(impl);
        props->SetPosition(p.position);
        props->SetColor(p.colour);
        props->SetRange(p.range);
        props->SetFalloffPercent(StartLights::kLanternFalloff);
        props->SetIntensity(p.intensity);
        made.props = std::move(props);
    }
    made.props->SetName(p.name);
    made.props->SetID(std::to_string(p.id));
    made.props->SetRenderMode(p.renderMode);
    return made;
}

bool Save(TiXmlDocument& document, const std::string& path, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    const bool printed = document.SaveFile(file);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!(printed && flushed && closed)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

std::vector<StartLights::Placed> StartLights::Place(const StartTerrain& terrain)
{
    std::vector<Placed> out;
    const float cx = StartTerrain::kCentreX, cz = StartTerrain::kCentreZ;
    while (int(out.size()) < kLanterns) {
        const int n = int(out.size()) + 1;
        const float side = (n % 2 == 1) ? -1.0f : 1.0f;
        const float x = cx + side * kSpawnLanternOffset, z = cz + side * kSpawnLanternOffset;
        out.push_back({LightKindTag('L', 'I', 'P', 'T'), n, Name("Lantern", n),
                       matVector3(x, terrain.Height(x, z) + kLanternHeight, z), kLanternColour, kLanternRange,
                       kLanternIntensity, kLightRenderLegacy});
    }
    for (int i = 0; i < kLanterns; ++i) {
        Placed twin = out[size_t(i)];
        twin.id = int64_t(out.size()) + 1;
        twin.name = Name("DeferredLantern", i + 1);
        twin.intensity = kDeferredLanternIntensity;
        twin.renderMode = kLightRenderDeferred;
        out.push_back(twin);
    }
    const int n = int(out.size()) + 1;
    out.push_back({LightImplSpot::kTag, n, "SquareSpot", matVector3(cx, terrain.Height(cx, cz) + kSpotHeight, cz),
                   kSpotColour, kSpotRange, kSpotIntensity, kLightRenderDeferred});
    return out;
}

bool WriteLightsFile(const std::vector<StartLights::Placed>& lights, const std::string& path, std::string& error)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
    TiXmlElement* root = document.LinkEndChild(new TiXmlElement("LightRoot"))->ToElement();
    TiXmlElement* list = root->LinkEndChild(new TiXmlElement("Lights"))->ToElement();
    for (const StartLights::Placed& p : lights) {
        MadeLight made = Make(p);
        TiXmlElement* element = list->LinkEndChild(new TiXmlElement("Light"))->ToElement();
        char type[16];
        std::snprintf(type, sizeof type, "%d", int32_t(made.props->GetBoundImplTag()));
        element->SetAttribute("Type", type);
        TinyXMLproWriter writer(element);
        made.props->Write(&writer);
        // A light takes the legacy path's mode only once it has its engine
        // light, which it gets in a client's light master, not here: the
        // file says the mode the client's reader then sets.
        TiXmlElement* object = element->FirstChildElement("PropertyObject");
        if (object && made.props->GetRenderMode() != p.renderMode)
            for (TiXmlElement* e = object->FirstChildElement("property"); e; e = e->NextSiblingElement("property"))
                if (const char* name = e->Attribute("name"); name && std::string(name) == "RenderMode")
                    e->SetAttribute("value", std::to_string(p.renderMode).c_str());
        made.props->SetBoundImpl(nullptr);
    }
    return Save(document, path, error);
}

// Uneven steps and weights, as a flame wavers; the last key is the first's
// weight again, so the loop has no jump.
const StartLanterns::Key StartLanterns::kFlicker[kFlickerKeys] = {
    {0.0f, 0.50f}, {0.12f, 0.62f}, {0.27f, 0.44f}, {0.41f, 0.58f}, {0.60f, 0.36f}, {0.74f, 0.55f},
    {0.93f, 0.66f}, {1.08f, 0.47f}, {1.25f, 0.60f}, {1.42f, 0.40f}, {1.60f, 0.50f},
};

StartLights::Placed StartLanterns::Template()
{
    return {LightKindTag('L', 'I', 'P', 'T'), kTemplateId, "Lantern", matVector3(0.0f, 0.0f, 0.0f), kLanternColour,
            StartLights::kLanternRange, kLanternIntensity};
}

bool WriteLanternTemplate(const std::string& path, std::string& error)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
    TiXmlElement* root = document.LinkEndChild(new TiXmlElement("LightRoot"))->ToElement();
    TiXmlElement* list = root->LinkEndChild(new TiXmlElement("Lights"))->ToElement();
    {
        MadeLight made = Make(StartLanterns::Template());
        TiXmlElement* element = list->LinkEndChild(new TiXmlElement("Light"))->ToElement();
        char type[16];
        std::snprintf(type, sizeof type, "%d", int32_t(made.props->GetBoundImplTag()));
        element->SetAttribute("Type", type);
        TinyXMLproWriter writer(element);
        made.props->Write(&writer);
        made.props->SetBoundImpl(nullptr);
    }
    // The flicker, as the lights file keeps a light's modifiers.
    TiXmlElement* mods = root->LinkEndChild(new TiXmlElement("Mods"))->ToElement();
    TiXmlElement* mod = mods->LinkEndChild(new TiXmlElement("Mod"))->ToElement();
    mod->SetAttribute("LightID", std::to_string(StartLanterns::kTemplateId).c_str());
    TiXmlElement* track = mod->LinkEndChild(new TiXmlElement("Track"))->ToElement();
    {
        IntensityModifier flicker;
        flicker.SetEnabled(true);
        flicker.m_intensity1 = StartLanterns::kIntensity1;
        flicker.m_intensity2 = StartLanterns::kIntensity2;
        TinyXMLproWriter writer(track);
        flicker.Write(&writer);
    }
    TiXmlElement* keys = track->LinkEndChild(new TiXmlElement("Keys"))->ToElement();
    for (const StartLanterns::Key& k : StartLanterns::kFlicker) {
        TiXmlElement* key = keys->LinkEndChild(new TiXmlElement("Key"))->ToElement();
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(k.time));
        key->SetAttribute("time", text);
        std::snprintf(text, sizeof text, "%g", double(k.weight));
        key->SetAttribute("weight", text);
    }
    return Save(document, path, error);
}

}  // namespace Morvane::zonegen
