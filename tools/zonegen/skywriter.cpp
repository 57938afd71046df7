#include "tools/zonegen/skywriter.h"

#include "client/mv/graphics/skydata.h"
#include "tools/zonegen/startskylayers.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <fstream>
#include <iterator>

namespace Morvane::zonegen {

// Night blue, a low orange sun at dawn and dusk, a warm white at noon.
const StartSky::LightKey StartSky::kSun[kSunKeys] = {
    {0.00f, matColorInt(40, 52, 84, 255), 0.15f},
    {0.25f, matColorInt(255, 170, 110, 255), 0.7f},
    {0.50f, matColorInt(255, 244, 226, 255), 1.0f},
    {0.75f, matColorInt(255, 150, 96, 255), 0.7f},
    {1.00f, matColorInt(40, 52, 84, 255), 0.15f},
};
const StartSky::LightKey StartSky::kAmbient[kAmbientKeys] = {
    {0.00f, matColorInt(28, 34, 56, 255), 0.3f},
    {0.25f, matColorInt(150, 140, 150, 255), 0.5f},
    {0.50f, matColorInt(150, 178, 214, 255), 0.6f},
    {0.75f, matColorInt(160, 130, 130, 255), 0.5f},
};
// A light haze by day that thickens towards night; the far hills at 480 m.
const StartSky::FogKey StartSky::kFog[kFogKeys] = {
    {0.00f, matColorInt(18, 22, 38, 255), 60.0f, 360.0f},
    {0.25f, matColorInt(214, 168, 140, 255), 120.0f, 480.0f},
    {0.50f, matColorInt(170, 196, 222, 255), 150.0f, 520.0f},
    {0.75f, matColorInt(206, 150, 128, 255), 120.0f, 480.0f},
};
const StartSky::CoverKey StartSky::kCloudCover[kCloudKeys] = {
    {0.00f, 0.50f},
    {0.25f, 1.00f},
    {0.75f, 1.00f},
};
const matVector3 StartSky::kSunDirection(0.40558f, -0.81915f, 0.40558f);

void StartSky::Build(Skydata& sky)
{
    sky.Reset();
    sky.SetWeatherActive(true);

    LightData sun;
    sun.SetName("Sun");
    sun.SetID(0);
    sun.SetOrientation(kSunDirection);
    sun.SetCastsShadows(true);
    sun.SetHemi(false);
    sun.SetActive(true);
    // Both the legacy path and deferred lighting draw the sky's lights.
    sun.SetRenderMode(2);
    // The sun's keys give its colour and its shadows' opacity (full).
    for (int i = 0; i < kSunKeys; ++i) {
        LightKeyFrame key;
        key.SetID(i);
        key.SetTime(kSun[i].time);
        key.SetDiffuse(kSun[i].colour);
        key.SetDIntensity(kSun[i].intensity);
        key.SetAIntensity(0.0f);
        key.SetSIntensity(kSun[i].intensity);
        key.SetShadowOpacity(1.0f);
        key.SetType(3);
        sun.AddKeyFrame(key);
    }
    sky.GetGlobalLights().AddLight(sun);

    LightData ambient;
    ambient.SetName("Sky ambient");
    ambient.SetID(1);
    // A hemispheric light's orientation is its sky's up.
    ambient.SetOrientation(matVector3(0.0f, 1.0f, 0.0f));
    ambient.SetHemi(true);
    ambient.SetCastsShadows(false);
    ambient.SetActive(true);
    ambient.SetRenderMode(2);
    // The sky's colour above (the top keys), then the ground's below.
    for (int i = 0; i < 2 * kAmbientKeys; ++i) {
        const bool ground = i >= kAmbientKeys;
        const LightKey& k = kAmbient[i % kAmbientKeys];
        const float intensity = ground ? k.intensity * kGroundBounce : k.intensity;
        LightKeyFrame key;
        key.SetID(i);
        key.SetTime(k.time);
        key.SetDiffuse(k.colour);
        key.SetDIntensity(intensity);
        key.SetAIntensity(intensity);
        key.SetSIntensity(0.0f);
        key.SetHemi(ground);
        ambient.AddKeyFrame(key);
    }
    sky.GetGlobalLights().AddLight(ambient);

    // The dome, its bright side turning with the day, and the clouds over
    // it drifting three times as fast, thinner by night; both take the
    // fog's colour, a quarter grey doubled twice: the fog's own.
    SkyLayerData dome;
    dome.SetID(0);
    dome.SetGeoFilename(StartSkyLayers::kDome);
    dome.SetRotsPerDay(1.0f);
    dome.SetRotationAxis(matVector3(0.0f, 1.0f, 0.0f));
    dome.SetDiffuseColor(matColorInt(kLayerTint, kLayerTint, kLayerTint, 255));
    dome.SetUseFogColor(true);
    dome.SetEnabled(true);
    sky.AddSkyLayer(dome);

    SkyLayerData clouds;
    clouds.SetID(1);
    clouds.SetGeoFilename(StartSkyLayers::kClouds);
    clouds.SetRotsPerDay(3.0f);
    clouds.SetRotationAxis(matVector3(0.0f, 1.0f, 0.0f));
    clouds.SetDiffuseColor(matColorInt(kLayerTint, kLayerTint, kLayerTint, 255));
    clouds.SetUseFogColor(true);
    clouds.SetEnabled(true);
    for (int i = 0; i < kCloudKeys; ++i) {
        AlphaKeyFrame key;
        key.SetID(i);
        key.SetTime(kCloudCover[i].time);
        key.SetAlpha(kCloudCover[i].alpha);
        clouds.AddAlphaKeyFrame(key);
    }
    sky.AddSkyLayer(clouds);

    for (int i = 0; i < kFogKeys; ++i) {
        FogKeyFrame key;
        key.SetID(i);
        key.SetTime(kFog[i].time);
        key.SetColor(kFog[i].colour);
        key.SetStartDist(kFog[i].start);
        key.SetEndDist(kFog[i].end);
        key.SetUsed(true);
        sky.AddFogFrame(key);
    }
}

matColor StartSky::ColourAt(const LightKey* keys, int count, float time)
{
    auto colour = [](const LightKey& k) {
        return matColor(k.colour.GetRed() / 255.0f * k.intensity, k.colour.GetGreen() / 255.0f * k.intensity,
                        k.colour.GetBlue() / 255.0f * k.intensity, 1.0f);
    };
    if (count <= 0)
        return matColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The next key after the time (the next day's first when none), and the
    // one before it (the previous day's last).
    int next = 0;
    while (next < count && !(keys[next].time > time))
        ++next;
    if (next == count)
        next = 0;
    const int previous = next == 0 ? count - 1 : next - 1;
    const LightKey& p = keys[previous];
    const LightKey& n = keys[next];
    const float from = time >= p.time ? time : time + 1.0f;
    const float to = n.time > p.time ? n.time : n.time + 1.0f;
    const float u = to > p.time ? (from - p.time) / (to - p.time) : 0.0f;
    const matColor a = colour(p), b = colour(n);
    return matColor(a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, 1.0f);
}

namespace {

// A light key's brightness is stored beside its intensity and, read last,
// sets the intensity again from the text of the brightness: a description
// is saved until reading the file back gives the same file, so that what
// the client reads is what the file says. A few rounds settle it.
constexpr int kSkySettleRounds = 4;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool WriteSky(const std::string& folder, std::string& error)
{
    const std::string path = folder + StartSky::kFileName;
    Skydata sky;
    StartSky::Build(sky);
    if (!sky.Save(path)) {
        error = "cannot write the sky description " + path;
        return false;
    }
    std::string saved = ReadText(path);
    for (int round = 0; round < kSkySettleRounds; ++round) {
        TiXmlDocument document;
        Skydata again;
        if (!ParseXmlText(document, saved) || !document.FirstChildElement() ||
            !again.ReadXml(document.FirstChildElement(), 3) || !again.Save(path)) {
            error = "the sky description " + path + " does not read back";
            return false;
        }
        const std::string next = ReadText(path);
        if (next == saved)
            return true;
        saved = next;
    }
    error = "the sky description " + path + " reads back differently every time";
    return false;
}

}  // namespace Morvane::zonegen
