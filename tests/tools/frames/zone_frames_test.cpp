// The start zone as the running client draws it, headless on the software
// device at 256 x 192: the client started on the engine's compiled effects
// with a UI of no widgets (nothing covers the world display), the zone the
// build generates entered through the bundled scripts' map building (the
// terrain with its flora, the region with the sky description, the
// visibility file, the 50 static bodies of start_bodies.txt through the
// entity body factory, with the lantern each house's geometry hangs on
// it), and frames drawn by the client's own frame from
// fixed cameras. What the frames must show is worked out from the zone's
// own numbers: the ground the terrain's heights put under each pixel, the
// layers its samples carry there, the bodies where the body table puts
// them and the people where this test puts them.
#include "tools/zonegen/lightswriter.h"
#include "tools/zonegen/skywriter.h"
#include "tools/zonegen/startskylayers.h"
#include "tools/zonegen/startbodies.h"
#include "tools/zonegen/startpeople.h"
#include "tools/zonegen/startsmoke.h"
#include "tools/zonegen/startsparks.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/startwater.h"
#include "tools/zonegen/zonewriter.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/headlesssound.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightassetmaster.h"
#include "client/mv/graphics/lightcombiner.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxaudioevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "client/mv/terrain/tribblecell.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "shared/mv/terrain/terrainpatchrect.h"

#include "client/mv/gameclient/gameclient_fixture.h"
#include "support/engine_effect_files.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libboost_python\n";
}

// OpenAL Soft and the PulseAudio client it probes when the client's sound
// system opens hand work to their threads by means the thread sanitizer
// cannot see, being uninstrumented.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so\nrace:libpulse\n";
}

namespace {

namespace zg = Morvane::zonegen;
using Morvane::GameClient;
using T = zg::StartTerrain;
using B = zg::StartBodies;

constexpr int kWidth = 256, kHeight = 192;
// The world display's field of view spans the width: 60 degrees.
const float kHalfWidthTan = std::tan(30.0f * 3.14159265f / 180.0f);
// How long the asset loader is given to end the bodies' and animations'
// loads (the sanitized client on a loaded machine is slow).
constexpr auto kLoadBound = std::chrono::seconds(120);
// The ground checked: well inside the terrain display's fade (300 m).
constexpr float kGroundRange = 200.0f;

using Pixels = std::vector<uint32_t>;

// The three layers' channels as the terrain's layer file gives them.
constexpr uint8_t kGrass = 1, kRock = 3;

struct Body {
    std::string kind;
    matVector3 position;
    float yaw, scale;
};

// The zone's static bodies as the scripts read them: the table's lines
// after its header.
std::vector<Body> ReadBodyTable()
{
    std::ifstream in(std::string(MV_ZONE_DATA) + "/maps/start/start_bodies.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "kind x y z yaw scale");
    std::vector<Body> bodies;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Body b;
        fields >> b.kind >> b.position.x >> b.position.y >> b.position.z >> b.yaw >> b.scale;
        bodies.push_back(b);
    }
    return bodies;
}

// A fixed camera: where it stands and the way it looks, and the pixel grid
// of a 60-degree view across the width built from them (screen right is
// up x forward, the device's left-handed way).
struct Camera {
    matVector3 eye, forward, right, up;

    static Camera Looking(const matVector3& eye, const matVector3& at)
    {
        Camera c;
        c.eye = eye;
        c.forward = at - eye;
        c.forward.Normalize();
        c.right = Cross(matVector3(0, 1, 0), c.forward);
        c.right.Normalize();
        c.up = Cross(c.forward, c.right);
        return c;
    }
    static matVector3 Cross(const matVector3& a, const matVector3& b)
    {
        return matVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    // The ray through the pixel's centre (the device samples at whole
    // coordinates), not normalized.
    matVector3 Ray(int px, int py) const
    {
        const float half = 0.5f * float(kWidth);
        const float sx = (float(px) - half) / half * kHalfWidthTan;
        const float sy = (0.5f * float(kHeight) - float(py)) / half * kHalfWidthTan;
        return forward + right * sx + up * sy;
    }
    // Where a point lands on the screen; false behind the camera.
    bool Project(const matVector3& p, float& px, float& py) const
    {
        const matVector3 d = p - eye;
        const float z = d.DotProduct(forward);
        if (z <= 0.1f)
            return false;
        const float half = 0.5f * float(kWidth);
        px = half + d.DotProduct(right) / z / kHalfWidthTan * half;
        py = 0.5f * float(kHeight) - d.DotProduct(up) / z / kHalfWidthTan * half;
        return true;
    }
    // The screen rectangle a box covers (clamped to the screen); false when
    // a corner lies behind the camera.
    bool Cover(const matVector3& low, const matVector3& high, int& x0, int& y0, int& x1, int& y1) const
    {
        float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
        for (int i = 0; i < 8; ++i) {
            const matVector3 p(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z);
            float px, py;
            if (!Project(p, px, py))
                return false;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
        x0 = std::max(0, int(std::floor(minX)));
        y0 = std::max(0, int(std::floor(minY)));
        x1 = std::min(kWidth - 1, int(std::ceil(maxX)));
        y1 = std::min(kHeight - 1, int(std::ceil(maxY)));
        return x0 <= x1 && y0 <= y1;
    }
};

int Channel(uint32_t p, int c) { return int((p >> (16 - 8 * c)) & 0xFF); }

// Whether the segment from a to b crosses the box lo..hi.
bool SegmentCrosses(const matVector3& a, const matVector3& b, const matVector3& lo, const matVector3& hi)
{
    float t0 = 0.0f, t1 = 1.0f;
    const float from[3] = {a.x, a.y, a.z}, step[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(step[k]) < 1e-6f) {
            if (from[k] < low[k] || from[k] > high[k])
                return false;
            continue;
        }
        float ta = (low[k] - from[k]) / step[k], tb = (high[k] - from[k]) / step[k];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    return true;
}

// Where a house's lantern point stands in the world: its place on the house
// turned by the house's yaw (a turn about +y: the house's +z goes to
// (sin, cos)), scaled, and moved to the house's place.
matVector3 LanternPoint(const Body& house)
{
    const float c = std::cos(house.yaw), s = std::sin(house.yaw);
    const float x = B::kLanternX * house.scale, y = B::kLanternY * house.scale, z = B::kLanternZ * house.scale;
    return house.position + matVector3(x * c + z * s, y, -x * s + z * c);
}

// The house nearest the zone's centre.
const Body* NearestHouse(const std::vector<Body>& bodies)
{
    const Body* house = nullptr;
    for (const Body& b : bodies)
        if (b.kind == "start_house" &&
            (!house || std::hypot(b.position.x - T::kCentreX, b.position.z - T::kCentreZ) <
                           std::hypot(house->position.x - T::kCentreX, house->position.z - T::kCentreZ)))
            house = &b;
    return house;
}

// The fog the sky description's keys give at time of day t: the two keys
// round it (the keys lie in [0, 1) in order, the last one's span running
// over midnight), distances and colour channels interpolated.
struct Fog {
    float rgb[3];
    float start, end;
};
Fog FogAt(float t)
{
    int k = zg::StartSky::kFogKeys - 1;
    while (k > 0 && zg::StartSky::kFog[k].time > t)
        --k;
    const zg::StartSky::FogKey& a = zg::StartSky::kFog[k];
    const zg::StartSky::FogKey& b = zg::StartSky::kFog[(k + 1) % zg::StartSky::kFogKeys];
    const float span = b.time > a.time ? b.time - a.time : b.time + 1.0f - a.time;
    const float f = (t - a.time) / span;
    // Channels truncated toward zero, as the evaluation takes them.
    const auto mix = [f](int x, int y) { return float(int(float(x) + float(y - x) * f)); };
    return Fog{{mix(a.colour.GetRed(), b.colour.GetRed()), mix(a.colour.GetGreen(), b.colour.GetGreen()),
                mix(a.colour.GetBlue(), b.colour.GetBlue())},
               a.start + (b.start - a.start) * f,
               a.end + (b.end - a.end) * f};
}

class ZoneFrames : public mvtest::GameClientFixture {
protected:
    void SetUp() override
    {
        GameClientFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The real device components over the build's compiled effects.
        gfxDevice::SetComponentMaker(nullptr);
        mkdir("data", 0755);
        const std::string paths = std::string("[Paths]\nEffects = \"") + mvtest::SourceRoot() +
                                  "data/effects\"\nCompiledEffects = \"" + zg::CompiledEffectsFolder() +
                                  "|.fxc|.shc\"\nData = \"data\"\nMaps = \"" + MV_ZONE_DATA + "/maps/\"\n";
        mvtest::Write("morvane.cfg", paths);
        mvtest::Write("login.cfg", mvtest::kLoginCfg);
        // The bundled settings' graphics (none: the default level), without
        // the edge antialiasing, which would blend the edges checked.
        mvtest::Write("client.cfg", "[Client]\nFullscreen = false\nWindowedWidth = " + std::to_string(kWidth) +
                                        "\nWindowedHeight = " + std::to_string(kHeight) +
                                        "\n[Graphics]\nAntialiasing = false\n" + (flora ? "" : "Flora = false\n"));
        mvtest::CopyClientUiData();
        mvtest::Write("data/Morvane_UI_EXPORT.xml",
                      "<MorvaneUI><Definitions><Colors/><Fonts/><Textures/><Animations/><TemplateWidgets/>"
                      "</Definitions><Widgets/></MorvaneUI>");
        // The classes' parents linked as the program's entry links them (a
        // light read from the lights file takes its kind's common
        // properties, its render mode among them, only then).
        proClassRegistry::Initialize();
        // The light modifiers' creators, as the program's entry registers
        // them: copies of light templates clone their modifiers by them.
        Morvane::RegisterLightModifiers();
        app = std::make_unique<GameClient>(nullptr);
        ASSERT_EQ(app->Initialize(), 0);
        PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
        ASSERT_NE(gc, nullptr);
        PyModule_AddObject(PyImport_AddModule("__main__"), "gc", gc);
        ASSERT_NO_FATAL_FAILURE(Enter());
    }
    void TearDown() override
    {
        PyRun_SimpleString("from client import zone\nzone.Leave()\n");
        if (app) {
            app->Shutdown();
            app.reset();
        }
        GameClientFixture::TearDown();
    }

    // The map built as the scripts build it on entering "start", then the
    // frames until every static body is in the world.
    void Enter()
    {
        ASSERT_EQ(PyRun_SimpleString("from client import zone\n"
                                     "assert zone.BuildMap(gc, 'start')\n"),
                  0);
        ASSERT_TRUE(FramesUntil("len(zone._statics) > 0 and all(b.IsInWorld() for b in zone._statics)"))
            << "the static bodies end their loads";
        // The houses' lanterns, copies of a template loaded in the
        // background, hang on them once its load has ended.
        const size_t houses = size_t(std::count_if(bodies.begin(), bodies.end(),
                                                   [](const Body& b) { return b.kind == "start_house"; }));
        ASSERT_GT(houses, 0u);
        ASSERT_TRUE(FramesUntil([&] { return HangingLights().size() == houses; })) << "each house's lantern loads";
        ASSERT_NE(app->GetTerrain(), nullptr) << "the terrain display";
        ASSERT_TRUE(SettleFog()) << "the fog's colour settles";
        // One frame drawn, as the client draws every frame: the terrain is
        // lit by the frame's sun and ambient from its second drawn frame on.
        Frame();
    }
    // The fog's colour eases towards the time of day's by a share each
    // frame, from the description's first key: the frames checked come once
    // it is within half a step of a channel, where it stays.
    bool SettleFog()
    {
        return FramesUntil([] {
            const Morvane::WeatherManager* weather = Morvane::WeatherManager::Get();
            if (!weather || !weather->GetScene())
                return false;
            const Fog want = FogAt(weather->GetTimeOfDay());
            const matColor got = weather->GetScene()->GetFogColor();
            const float rgb[3] = {got.r, got.g, got.b};
            for (int c = 0; c < 3; ++c)
                if (std::fabs(rgb[c] * 255.0f - want.rgb[c]) >= 0.5f)
                    return false;
            return true;
        });
    }
    // The truth of a script expression in the main module; false when it
    // raises.
    static bool True(const char* expression)
    {
        PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyObject* r = PyRun_String(expression, Py_eval_input, globals, globals);
        const bool holds = r && PyObject_IsTrue(r) == 1;
        Py_XDECREF(r);
        PyErr_Clear();
        return holds;
    }
    // Frames of the client until the expression (or the test) holds,
    // within the bound.
    bool FramesUntil(const char* expression)
    {
        return FramesUntil([expression] { return True(expression); });
    }
    bool FramesUntil(const std::function<bool()>& holds)
    {
        const auto deadline = std::chrono::steady_clock::now() + kLoadBound;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            now += 20;
            app->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static bool Run(const std::string& code) { return PyRun_SimpleString(code.c_str()) == 0; }
    // The ground's height under (x, z), a ray straight down as picks take it.
    float GroundY(float x, float z)
    {
        matVector3 end(x, -100.0f, z);
        EXPECT_TRUE(Terrain().IntersectRay(matVector3(x, 100.0f, z), end, 0, false)) << x << ", " << z;
        return end.y;
    }
    gfxView* View() { return Morvane::GameUIManager::Get()->GetWorldDisplay()->GetView(); }
    void Aim(const Camera& camera)
    {
        matQuaternion q;
        matQuaternionFromDirection(camera.forward, matVector3(0, 1, 0), q);
        View()->GetCamera().SetOrientation(q);
        View()->GetCamera().SetPosition(camera.eye);
    }
    // One frame of the client `ms` later, the terrain display handing over
    // its geometry for the camera before it draws; the back buffer as
    // 0xRRGGBB, rows top first.
    Pixels Frame(uint64_t ms = 20)
    {
        if (Morvane::TerrainVisualizerClient* terrain = app->GetTerrain())
            terrain->SetFlag(true, Morvane::TerrainVisualizerClient::kFlagSynchronous);
        now += ms;
        app->Update();
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        Pixels pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
        EXPECT_EQ(pixels.size(), size_t(kWidth) * size_t(kHeight));
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    }
    Morvane::TerrainManagerClient& Terrain() { return app->GetWorld()->GetTerrainManager(); }
    // The scene's lights that hang on a body: the houses' lanterns.
    std::vector<Morvane::Light*> HangingLights()
    {
        struct Hanging : Morvane::LightMaster::Callback {
            bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
            {
                if (light && light->IsAttached())
                    lights.push_back(light);
                return true;
            }
            std::vector<Morvane::Light*> lights;
        } hanging;
        if (Morvane::LightMaster* master = app->GetSceneManager()->GetLightMaster())
            master->EnumerateLights(&hanging);
        return hanging.lights;
    }
    // The hanging light within 5 cm of `p`, or null.
    Morvane::Light* LanternAt(const matVector3& p)
    {
        for (Morvane::Light* light : HangingLights())
            if ((light->GetImpl()->GetWorldPosition() - p).Magnitude() < 0.05f)
                return light;
        return nullptr;
    }
    // Where the ray from the camera through the pixel first meets the
    // ground within `range`; false when it does not.
    bool Ground(const Camera& camera, int px, int py, float range, matVector3& hit)
    {
        matVector3 ray = camera.Ray(px, py);
        ray.Normalize();
        hit = camera.eye + ray * range;
        return Terrain().IntersectRay(camera.eye, hit, 0, false);
    }
    // True when the ray through the pixel meets the lake's water surface
    // (the water's level, out to `reach` of the lake's elliptic radius)
    // before the ground, within `range`.
    bool OverWater(const Camera& camera, int px, int py, float reach, float range)
    {
        matVector3 ray = camera.Ray(px, py);
        ray.Normalize();
        if (ray.y >= 0.0f || camera.eye.y <= T::kWaterLevel)
            return false;
        const float t = (T::kWaterLevel - camera.eye.y) / ray.y;
        const matVector3 surface = camera.eye + ray * t;
        if (t > range || T::LakeRadius2(surface.x, surface.z) > reach * reach)
            return false;
        matVector3 hit;
        return !Ground(camera, px, py, range, hit) || (hit - camera.eye).Magnitude() > t;
    }
    // Every pixel of the frame over the lake's water as far as the surface
    // reaches (it moves with the clock), and those within two pixels of
    // one (its refraction bends what lies at its edge).
    std::vector<bool> WaterMask(const Camera& camera)
    {
        std::vector<bool> over(size_t(kWidth) * size_t(kHeight), false);
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px)
                over[size_t(py) * kWidth + size_t(px)] = OverWater(camera, px, py, zg::StartWater::kReach, 2000.0f);
        std::vector<bool> mask(over.size(), false);
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                if (!over[size_t(py) * kWidth + size_t(px)])
                    continue;
                for (int y = std::max(0, py - 2); y <= std::min(kHeight - 1, py + 2); ++y)
                    for (int x = std::max(0, px - 2); x <= std::min(kWidth - 1, px + 2); ++x)
                        mask[size_t(y) * kWidth + size_t(x)] = true;
            }
        return mask;
    }
    // The terrain samples within `reach` samples of a ground point.
    std::vector<Morvane::TerrainSample> SamplesAround(const matVector3& p, int32_t reach)
    {
        const auto at = [](float v, float low) {
            return std::clamp(int32_t(std::lround(v - low)), 0, T::kSamplesPerSide - 1);
        };
        const Morvane::TerrainPoint lo(at(p.x - float(reach), T::kMinX), at(p.z - float(reach), T::kMinZ));
        const Morvane::TerrainPoint hi(at(p.x + float(reach), T::kMinX), at(p.z + float(reach), T::kMinZ));
        const size_t count = size_t(hi.x - lo.x + 1) * size_t(hi.y - lo.y + 1);
        std::vector<Morvane::TerrainSample> samples(count);
        std::vector<uint8_t> read(count, 0);
        Terrain().ReadRect(lo, hi, samples.data(), read.data(), nullptr);
        EXPECT_EQ(std::count(read.begin(), read.end(), uint8_t(1)), std::ptrdiff_t(count));
        return samples;
    }
    // True when every sample within two of the point shows only the layer
    // of `channel` (a higher channel paints over a lower one), so that the
    // blend between samples gives that layer alone.
    bool OnlyLayer(const matVector3& p, uint8_t channel)
    {
        for (const Morvane::TerrainSample& s : SamplesAround(p, 2))
            for (uint8_t c = channel; c <= kRock; ++c) {
                const float opacity = Morvane::TribbleCell::ChannelOpacity(s, c);
                if (c == channel ? opacity < 0.99f : opacity > 0.01f)
                    return false;
            }
        return true;
    }
    // True when the segment from the camera to p passes within `radius` of
    // a static body's upright axis (its base to 8 m above it, the tallest
    // tree's top scaled).
    bool NearBody(const Camera& camera, const matVector3& p, float radius, const std::vector<Body>* among = nullptr) const
    {
        for (const Body& b : among ? *among : bodies) {
            const float top = 8.0f * b.scale;
            for (int i = 0; i <= 64; ++i) {
                const matVector3 q = camera.eye + (p - camera.eye) * (float(i) / 64.0f);
                const float dx = q.x - b.position.x, dz = q.z - b.position.z;
                if (dx * dx + dz * dz < radius * radius && q.y > b.position.y - 1.0f && q.y < b.position.y + top)
                    return true;
            }
        }
        return false;
    }

    // The sky's colour through a pixel from the layers' own numbers: the
    // dome and the clouds turned by the day (once and three times a day
    // about the vertical), both under the fog's colour (a quarter grey
    // doubled twice: 1.0039 of it); the dome's texel the pixel's ray meets
    // under the clouds' texel where it meets their deck (its texture laid
    // from above, sampled bilinearly), by their cover and the layer's
    // opacity of the hour. `cover` takes the clouds' share.
    static uint32_t SkyColour(const Camera& camera, int px, int py, float& cover)
    {
        using L = zg::StartSkyLayers;
        const Morvane::WeatherManager* weather = Morvane::WeatherManager::Get();
        const Morvane::SkyLayer* dome = weather->FindLayer(0);
        const Morvane::SkyLayer* clouds = weather->FindLayer(1);
        const auto local = [](const Morvane::SkyLayer* layer, const matVector3& v) {
            // The inverse of the layer's turn about y.
            const matQuaternion& q = layer->GetOrientation();
            const double a = -2.0 * std::atan2(double(q.y), double(q.w));
            return matVector3(float(std::cos(a) * v.x + std::sin(a) * v.z), v.y,
                              float(-std::sin(a) * v.x + std::cos(a) * v.z));
        };
        const auto byte = [](float c) { return std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f) / 255.0f; };
        const matColor fog = weather->GetScene()->GetFogColor();
        const float tint = 4.0f * float(zg::StartSky::kLayerTint) / 255.0f;
        const float fogRgb[3] = {fog.r, fog.g, fog.b};
        matVector3 ray = camera.Ray(px, py);
        ray.Normalize();
        const matVector3 inDome = local(dome, ray);
        const matColor domeTexel =
            L::DomeTexel(std::asin(inDome.y) * 180.0f / 3.14159265f, std::atan2(inDome.z, inDome.x));
        const matVector3 inDeck = local(clouds, ray);
        float cloud[4] = {0, 0, 0, 0};
        const float reach = inDeck.y > 0.0f ? L::kCloudHeight / inDeck.y : 1e9f;
        const float tu = (0.5f + 0.5f * inDeck.x * reach / L::kCloudRadius) * float(L::kCloudSide) - 0.5f;
        const float tv = (0.5f + 0.5f * inDeck.z * reach / L::kCloudRadius) * float(L::kCloudSide) - 0.5f;
        const int x0 = int(std::floor(tu)), y0 = int(std::floor(tv));
        // Off the deck (beyond its rim) no cloud.
        if (inDeck.y > 0.0f && x0 >= 0 && y0 >= 0 && x0 + 1 < int(L::kCloudSide) && y0 + 1 < int(L::kCloudSide))
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const float fu = tu - float(x0), fv = tv - float(y0);
                    const float w = (dx ? fu : 1.0f - fu) * (dy ? fv : 1.0f - fv);
                    const matColor t = L::CloudTexel(unsigned(x0 + dx), unsigned(y0 + dy));
                    cloud[0] += w * byte(t.r);
                    cloud[1] += w * byte(t.g);
                    cloud[2] += w * byte(t.b);
                    cloud[3] += w * byte(t.a);
                }
        cover = cloud[3] * clouds->GetAlpha();
        const float domeRgb[3] = {domeTexel.r, domeTexel.g, domeTexel.b};
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
            const float under = std::min(1.0f, byte(domeRgb[c]) * tint * fogRgb[c]);
            const float over = std::min(1.0f, cloud[c] * tint * fogRgb[c]);
            out |= uint32_t(std::lround((under + (over - under) * cover) * 255.0f)) << (16 - 8 * c);
        }
        return out;
    }

    std::unique_ptr<GameClient> app;
    // The flora sways with the frame's clock: off where frames of two times
    // are compared.
    bool flora = true;
    const std::vector<Body> bodies = ReadBodyTable();
};

class StillZoneFrames : public ZoneFrames {
protected:
    StillZoneFrames() { flora = false; }
    // The day clock stands still too: the fog, and with it the sky's colour
    // and the far clip distance, follow the time of day.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ZoneFrames::SetUp());
        ASSERT_TRUE(Run("gc.GetWeatherManager().SetLengthOfDay(0)\n"));
        // And the houses' lanterns' flicker: their modifiers taken off, each
        // flame stays as it was.
        for (Morvane::Light* lantern : HangingLights())
            app->GetLightModifierManager()->RemoveAllModifiers(lantern);
    }
};

// The still zone heard too: the client renders its mix on the loopback
// device into the run's "sound.wav", as the headless client is told to.
class HeardZoneFrames : public StillZoneFrames {
protected:
    void SetUp() override
    {
        setenv(Morvane::HeadlessSound::kVariable, "sound.wav", 1);
        StillZoneFrames::SetUp();
    }
    void TearDown() override
    {
        StillZoneFrames::TearDown();
        unsetenv(Morvane::HeadlessSound::kVariable);
    }
};

// The pixels of `a` and `b` that differ, inside and outside the rectangles.
struct Difference {
    int inside = 0, outside = 0;
    std::vector<int> perRect;
};
struct Rect {
    int x0, y0, x1, y1;
    bool Holds(int x, int y, int margin) const
    {
        return x >= x0 - margin && x <= x1 + margin && y >= y0 - margin && y <= y1 + margin;
    }
    int Area() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
};
Difference Compare(const Pixels& a, const Pixels& b, const std::vector<Rect>& rects, int margin,
                   const std::vector<bool>& ignored = {})
{
    Difference d;
    d.perRect.assign(rects.size(), 0);
    // A level either way in a channel is no change: the fog's colour, which
    // tints the sky layers' shades, still eases by fractions of a level.
    const auto same = [](uint32_t p, uint32_t q) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(Channel(p, c) - Channel(q, c)) > 1)
                return false;
        return true;
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t at = size_t(y) * kWidth + size_t(x);
            if (same(a[at], b[at]) || (!ignored.empty() && ignored[at]))
                continue;
            bool in = false;
            for (size_t i = 0; i < rects.size(); ++i)
                if (rects[i].Holds(x, y, 0)) {
                    ++d.perRect[i];
                    in = true;
                }
            bool near = in;
            for (const Rect& r : rects)
                near = near || r.Holds(x, y, margin);
            if (in)
                ++d.inside;
            else if (!near)
                ++d.outside;
        }
    return d;
}

// The sky's colour is the fog colour the sky description's keys give at the
// clock's time of day, and the scene's fog has their distances.
void ExpectTheSkyDescriptionsFog(uint32_t sky)
{
    const Morvane::WeatherManager* weather = Morvane::WeatherManager::Get();
    ASSERT_NE(weather, nullptr);
    ASSERT_EQ(weather->GetDay(), 0);
    const Fog want = FogAt(weather->GetTimeOfDay());
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(Channel(sky, c), want.rgb[c], 2) << "channel " << c << " of " << std::hex << sky;
    const Morvane::WorldSceneManager* scene = weather->GetScene();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetFogEnabled(), 1);
    EXPECT_NEAR(scene->GetFogStart(), want.start, 1.0f);
    EXPECT_NEAR(scene->GetFogEnd(), want.end, 1.0f);
}

// Over the lake from the flat's edge, 75 m up (above the highest ground
// the terrain's header allows, 64 m, and the trees on it), looking towards
// the lake's middle 15 degrees under the horizon. Every ray above the
// horizon meets nothing but the sky layers: those rows hold the dome's
// colour over the fog's (the fog's own near the horizon). Every ray that meets the ground within 200 m (inside the terrain
// display's fade, 300 m) shows ground, never that colour; where the
// sample under it is all grass the pixel is green above its red and blue,
// where it is all rock it is grey (no channel more than a fifth above
// another), as the layers' own textures are; the water's surface (out to
// its reach past the shore) covers the ground under it.
TEST_F(ZoneFrames, OverTheLakeTheSkyRowsShowTheDomeAndTheGroundShowsItsLayers)
{
    // The lake's middle: along the valley's axis from the zone's centre.
    const matVector3 lake(T::kCentreX + T::kValleyAxisX * T::kLakeDistance, T::kWaterLevel,
                          T::kCentreZ + T::kValleyAxisZ * T::kLakeDistance);
    const matVector3 eye(520.0f, 75.0f, 540.0f);
    matVector3 flat(lake.x - eye.x, 0.0f, lake.z - eye.z);
    flat.Normalize();
    const float down = 15.0f * 3.14159265f / 180.0f;
    const Camera camera = Camera::Looking(eye, eye + flat * std::cos(down) + matVector3(0, -std::sin(down), 0));
    Aim(camera);
    const Pixels frame = Frame();

    // The horizon's row: rays there rise by tan 15 deg over the forward
    // axis; a row of margin either side.
    const float horizon = 0.5f * float(kHeight) - std::tan(down) / kHalfWidthTan * 0.5f * float(kWidth);
    ASSERT_GT(horizon, 20.0f);
    // Nothing is drawn there: the view's background, the fog's colour,
    // shows. The region's sky description gives it: between its first two
    // fog keys at the weather's time of day (the scripts enter the zone at
    // noon), a channel or two behind for the fog colour's smoothing.
    // The sky layers' dome stands over the fog's colour: up to its plain
    // rows' 4 degrees above the horizon it is that colour.
    const uint32_t sky = frame[size_t(int(horizon) - 2) * kWidth + size_t(kWidth / 2)];
    ExpectTheSkyDescriptionsFog(sky);
    int skyWrong = 0, skyRows = 0;
    for (int py = 0; py < int(horizon) - 1; ++py, ++skyRows)
        for (int px = 0; px < kWidth; ++px) {
            float cover = 0.0f;
            const uint32_t want = SkyColour(camera, px, py, cover), got = frame[size_t(py) * kWidth + size_t(px)];
            bool near = true;
            for (int c = 0; c < 3; ++c)
                near = near && std::abs(Channel(got, c) - Channel(want, c)) <= 3;
            if (!near && skyWrong++ < 5)
                ADD_FAILURE() << "sky pixel " << px << "," << py << " is " << std::hex << got << ", not " << want;
        }
    EXPECT_EQ(skyWrong, 0);
    EXPECT_GT(skyRows, 20);

    int ground = 0, grass = 0, rock = 0, wrong = 0;
    for (int py = int(horizon) + 2; py < kHeight; py += 3)
        for (int px = 0; px < kWidth; px += 3) {
            matVector3 hit;
            // Away from the ground's outlines (where the display's coarser
            // levels of detail may stand a little off the samples).
            matVector3 above;
            if (!Ground(camera, px, py, kGroundRange, hit) || !Ground(camera, px, py - 4, kGroundRange + 50.0f, above) ||
                NearBody(camera, hit, 7.0f) || OverWater(camera, px, py, zg::StartWater::kReach, kGroundRange))
                continue;
            const uint32_t got = frame[size_t(py) * kWidth + size_t(px)];
            ++ground;
            if (got == sky && wrong++ < 5)
                ADD_FAILURE() << "ground at " << hit.x << "," << hit.z << " (pixel " << px << "," << py
                              << ") shows the sky's colour";
            const int r = Channel(got, 0), g = Channel(got, 1), b = Channel(got, 2);
            if (OnlyLayer(hit, kGrass)) {
                ++grass;
                if (!(g > r && g > b) && wrong++ < 5)
                    ADD_FAILURE() << "grass at " << hit.x << "," << hit.z << " (pixel " << px << "," << py << ") is "
                                  << std::hex << got;
            } else if (OnlyLayer(hit, kRock)) {
                ++rock;
                const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
                if (hi * 5 > lo * 6 + 5 && wrong++ < 5)
                    ADD_FAILURE() << "rock at " << hit.x << "," << hit.z << " (pixel " << px << "," << py << ") is "
                                  << std::hex << got;
            }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(ground, 1000) << "the ground fills the frame under the horizon";
    EXPECT_GT(grass, 50);
    EXPECT_GT(rock, 50);

    // The lake shows water, not its bed: against the frame with the water
    // out of the world, the pixels whose rays meet the surface well inside
    // the shore (four fifths of the lake's elliptic radius) change, nearly
    // all of them.
    std::vector<size_t> lakePixels;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px)
            if (OverWater(camera, px, py, 0.8f, kGroundRange))
                lakePixels.push_back(size_t(py) * kWidth + size_t(px));
    ASSERT_GT(lakePixels.size(), 1000u) << "the lake fills a good part of the frame";
    ASSERT_TRUE(Run("import gameclient_world\nassert zone._water\n"
                    "[gameclient_world.RemoveFromWorld(b) for b in zone._water]\n"));
    const Pixels bed = Frame();
    size_t changed = 0;
    for (size_t at : lakePixels)
        changed += frame[at] != bed[at] ? 1 : 0;
    EXPECT_GT(changed * 10, lakePixels.size() * 9) << changed << " of " << lakePixels.size() << " lake pixels";
    ASSERT_TRUE(Run("[gameclient_world.AddToWorld(b, 0) for b in zone._water]\n"));

    // Looking up from the same place, 11 degrees off the zenith: the sky's
    // two layers as the sky description gives them, the dome and the
    // clouds turned by the day (once and three times a day about the
    // vertical), both under the fog's colour (a quarter grey doubled twice:
    // 1.0039 of it). At pixels across the frame: the dome's texel
    // the pixel's ray meets (high enough that its brightness round the
    // azimuth is all but gone) under the clouds' texel where the ray meets
    // their deck, by their cover and the layer's opacity of the hour.
    const Morvane::WeatherManager* weather = Morvane::WeatherManager::Get();
    ASSERT_NE(weather, nullptr);
    ASSERT_EQ(weather->GetLayers().size(), 2u);
    const Camera upwards = Camera::Looking(eye, eye + matVector3(0.2f, 1.0f, 0.0f));
    Aim(upwards);
    const Pixels overhead = Frame();
    const Morvane::SkyLayer* dome = weather->FindLayer(0);
    const Morvane::SkyLayer* clouds = weather->FindLayer(1);
    ASSERT_TRUE(dome && clouds);
    // The spin of the day: a turn a day times the layer's rate about y.
    for (const auto& [layer, turns] : {std::pair{dome, 1.0}, std::pair{clouds, 3.0}}) {
        double x = double(weather->GetDay()) * turns;
        x = x - std::floor(x) + double(weather->GetTimeOfDay()) * turns;
        x -= std::floor(x);
        const double half = x * 3.14159265358979;
        const matQuaternion& q = layer->GetOrientation();
        EXPECT_NEAR(std::fabs(q.w), std::fabs(std::cos(half)), 1e-4) << turns;
        EXPECT_NEAR(std::fabs(q.y), std::fabs(std::sin(half)), 1e-4) << turns;
    }
    const auto expected = [&](int px, int py, float& cover) { return SkyColour(upwards, px, py, cover); };
    int apart = 0, off = 0, cloudy = 0, clear = 0;
    for (int py = 8; py < kHeight; py += 16)
        for (int px = 8; px < kWidth; px += 16) {
            float cover = 0.0f;
            const uint32_t want = expected(px, py, cover);
            const uint32_t seen = overhead[size_t(py) * kWidth + size_t(px)];
            cloudy += cover > 0.25f;
            clear += cover < 0.05f;
            bool near = true;
            for (int c = 0; c < 3; ++c) {
                near = near && std::abs(Channel(seen, c) - Channel(want, c)) <= 3;
                apart = std::max(apart, std::abs(Channel(want, c) - Channel(sky, c)));
            }
            if (!near && off++ < 5)
                ADD_FAILURE() << "overhead pixel " << px << "," << py << " is " << std::hex << seen << ", not "
                              << want << std::dec << " (clouds " << cover << ")";
        }
    EXPECT_EQ(off, 0);
    EXPECT_GT(cloudy, 0) << "some of the rays meet clouds";
    EXPECT_GT(clear, 0) << "some see the dome between them";
    EXPECT_GT(apart, 8) << "overhead the sky is not the horizon's colour";
}

// The sky as the player first sees it: from the spawn at a standing eye's
// height, looking level (the action camera's pitch until the player turns
// it), a 60-degree view across the width reaches 23 degrees over the
// horizon. Every pixel whose ray meets neither the ground nor a body shows
// the sky layers' colour worked out from their numbers, and more than a
// few hundred of them (the dome's gradient past its plain 4 degrees, the
// clouds' drifts down to 13) stand clearly apart from the fog's colour: a
// frame without the layers would be that colour there.
TEST_F(ZoneFrames, FromTheSpawnTheSkyShowsTheDomesGradientAndTheClouds)
{
    const matVector3 foot(T::kCentreX, GroundY(T::kCentreX, T::kCentreZ), T::kCentreZ);
    const matVector3 eye = foot + matVector3(0.0f, 1.9f, 0.0f);
    const Fog fog = FogAt(Morvane::WeatherManager::Get()->GetTimeOfDay());
    int sky = 0, off = 0, apart = 0, cloudy = 0;
    for (const matVector3& forward : {matVector3(1, 0, 0), matVector3(0, 0, 1), matVector3(-1, 0, 0)}) {
        SCOPED_TRACE(forward.x + 2.0f * forward.z);
        const Camera camera = Camera::Looking(eye, eye + forward);
        Aim(camera);
        const Pixels frame = Frame();
        for (int py = 0; py < kHeight / 2; py += 2)
            for (int px = 0; px < kWidth; px += 2) {
                matVector3 hit;
                matVector3 ray = camera.Ray(px, py);
                ray.Normalize();
                // Away from the ground's outline too (where the display's
                // coarser levels of detail stand a little off the samples).
                if (Ground(camera, px, py, 600.0f, hit) || Ground(camera, px, py + 6, 600.0f, hit) ||
                    NearBody(camera, eye + ray * 520.0f, 8.0f))
                    continue;
                ++sky;
                float cover = 0.0f;
                const uint32_t want = SkyColour(camera, px, py, cover), got = frame[size_t(py) * kWidth + size_t(px)];
                cloudy += cover > 0.25f;
                bool near = true, distinct = false;
                for (int c = 0; c < 3; ++c) {
                    near = near && std::abs(Channel(got, c) - Channel(want, c)) <= 3;
                    distinct = distinct || std::abs(Channel(want, c) - int(fog.rgb[c])) > 8;
                }
                apart += distinct;
                if (!near && off++ < 5)
                    ADD_FAILURE() << "sky pixel " << px << "," << py << " is " << std::hex << got << ", not " << want
                                  << std::dec << " (clouds " << cover << ")";
            }
    }
    EXPECT_EQ(off, 0);
    EXPECT_GT(sky, 1000) << "the sky fills the upper rows";
    EXPECT_GT(apart, 300) << "of " << sky << " sky pixels, apart from the fog's colour";
    EXPECT_GT(cloudy, 20) << "the clouds come into view";
}

// At a building: the house nearest the zone's centre, from 16 m off its
// front at eye height. Against the same frame with that house out of the
// world, the pixels inside the screen rectangle its walls, roof and
// chimney span (6 x 5 m turned by its yaw: within 3.9 m of its axis, from
// 0.3 m under its base to 5 m over it) change, a good part of them, and
// none well outside it does. The lantern hanging on the house goes with it:
// it is put out for both frames, so that what changes is the house's own
// drawing.
TEST_F(StillZoneFrames, AtABuildingTheHouseIsDrawnWhereTheBodyTablePutsIt)
{
    const Body* house = NearestHouse(bodies);
    ASSERT_NE(house, nullptr) << "the body table places houses";
    Morvane::Light* lantern = LanternAt(LanternPoint(*house));
    ASSERT_NE(lantern, nullptr) << "the house's lantern";
    lantern->SetEnabled(false);
    const matVector3 base = house->position;
    // From the centre's side, so that the flat's open ground lies behind the camera.
    matVector3 away(T::kCentreX - base.x, 0.0f, T::kCentreZ - base.z);
    away.Normalize();
    const matVector3 at(base.x, base.y + 2.5f, base.z);
    matVector3 eye = base + away * 16.0f;
    eye.y = GroundY(eye.x, eye.z) + 1.7f;
    const Camera camera = Camera::Looking(eye, at);
    Rect rect{};
    ASSERT_TRUE(camera.Cover(matVector3(base.x - 3.9f, base.y - 0.3f, base.z - 3.9f),
                             matVector3(base.x + 3.9f, base.y + 5.0f, base.z + 3.9f), rect.x0, rect.y0, rect.x1, rect.y1));
    Aim(camera);
    const Pixels with = Frame();
    {
        // The frame was culled with the zone's computed sets: the camera's
        // leaf has a set of its own from the file, which holds the house's
        // leaf, and the statistics count the leaves it let through.
        Morvane::BodyContainerAABSP* container = app->GetSceneManager()->GetBodyContainer();
        ASSERT_TRUE(container->GetFlag(Morvane::BodyContainerAABSP::kFlag_UsePVS));
        Morvane::PVS* pvs = container->GetPVS();
        ASSERT_NE(pvs, nullptr);
        const Morvane::BodyContainerAABSP::Stats& stats = container->GetStats();
        ASSERT_GE(stats.cameraLeaf, 0);
        ASSERT_LT(uint32_t(stats.cameraLeaf), pvs->GetSize());
        EXPECT_GT(pvs->GetRecord(uint32_t(stats.cameraLeaf)).m_size, 0u);
        EXPECT_EQ(pvs->GetPVSTimeStamp(uint32_t(stats.cameraLeaf)), zg::StartBodies::kVisStamp);
        const int houseLeaf = container->GetLeafIndexAtPos(matVector3(base.x, base.y + 1.0f, base.z));
        ASSERT_GE(houseLeaf, 0);
        EXPECT_TRUE(pvs->GetPVS(uint32_t(stats.cameraLeaf)).Test(uint32_t(houseLeaf)));
        // Nor does it leave out any other body in the camera's sight: within
        // 100 m, the ground 1 m or more under the line to it but for the
        // line's last 8 m, where the body stands.
        bool inSight = false;
        for (const Body& b : bodies) {
            const matVector3 to(b.position.x, b.position.y + 1.0f, b.position.z);
            const matVector3 d = to - eye;
            const float length = std::sqrt(d.x * d.x + d.z * d.z);
            bool clear = length <= 100.0f;
            for (float t = 1.0f; clear && t < length - 8.0f; t += 1.0f)
                clear = GroundY(eye.x + d.x * t / length, eye.z + d.z * t / length) <= eye.y + d.y * t / length - 1.0f;
            if (!clear)
                continue;
            inSight = true;
            const int leaf = container->GetLeafIndexAtPos(to);
            ASSERT_GE(leaf, 0);
            EXPECT_TRUE(pvs->GetPVS(uint32_t(stats.cameraLeaf)).Test(uint32_t(leaf)))
                << b.kind << " at " << b.position.x << ", " << b.position.z;
        }
        EXPECT_TRUE(inSight);
        EXPECT_GE(stats.visibleNodes, 1);
        EXPECT_LE(stats.visibleNodes, stats.frustumNodes);
    }
    char code[256];
    std::snprintf(code, sizeof code,
                  "import gameclient_world\n"
                  "house = [b for b in zone._statics if abs(b.GetPosition()[0] - %.3f) < 0.01 and "
                  "abs(b.GetPosition()[2] - %.3f) < 0.01]\n"
                  "assert len(house) == 1\n"
                  "gameclient_world.RemoveFromWorld(house[0])\n",
                  double(base.x), double(base.z));
    ASSERT_TRUE(Run(code));
    const Pixels without = Frame();
    const Difference d = Compare(with, without, {rect}, 3);
    EXPECT_GT(d.inside * 3, rect.Area()) << "a third of the house's rectangle at least";
    EXPECT_EQ(d.outside, 0) << "nothing changes away from the house";
    ASSERT_TRUE(Run("gameclient_world.AddToWorld(house[0], 0)\ndel house\n"));
    lantern->SetEnabled(true);
}

// At the characters' square (532 to 552 on x and z, where the server walks
// its people): three people of the zone's kinds placed by this test on the
// ground, each walking in place. Against the frame without them, each
// one's screen rectangle (0.5 m round its axis, from its feet to 1.9 m up)
// changes, an eighth of it at least (a figure a little under half a metre
// across, less between its legs), and nothing well outside the three does;
// a quarter of the walk (1 s long) later their limbs have moved: pixels
// inside the rectangles change, none well outside them.
TEST_F(StillZoneFrames, AtTheSquareThePeopleAreDrawnWhereTheyArePutAndMoveAsTheyWalk)
{
    struct Person {
        const char* geometry;
        float x, z, yaw;
    };
    const Person people[] = {
        {"start_warden.geo", 536.0f, 540.0f, 0.0f},
        {"start_pilgrim.geo", 542.0f, 544.0f, 1.5707964f},
        {"start_courier.geo", 548.0f, 540.0f, 3.1415927f},
    };
    ASSERT_TRUE(Run("import client_entitybody_wrap, gameclient_world\npeople = []\n"));
    std::vector<matVector3> feet;
    for (size_t i = 0; i < std::size(people); ++i) {
        const Person& p = people[i];
        const float y = GroundY(p.x, p.z);
        feet.emplace_back(p.x, y, p.z);
        char code[512];
        std::snprintf(code, sizeof code,
                      "people.append(client_entitybody_wrap.CreateBody(%d, '%s', '', 0.0, 0))\n"
                      "people[-1].SetPosition((%.3f, %.3f, %.3f))\n"
                      "people[-1].SetYaw(%.4f)\n"
                      "gameclient_world.AddToWorld(people[-1], 0)\n",
                      0x20001 + int(i), p.geometry, double(p.x), double(y), double(p.z), double(p.yaw));
        ASSERT_TRUE(Run(code)) << p.geometry;
    }
    ASSERT_TRUE(FramesUntil("all(b.IsInWorld() for b in people)")) << "the people end their loads";
    ASSERT_TRUE(Run("assert all(b.PlayAnimation('start_walk.anm', 0.0, 1.0, 1, 0.0, '') for b in people)\n"));
    ASSERT_TRUE(FramesUntil("all(b.IsAnimationReady('start_walk.anm') for b in people)")) << "the walk loads";

    // From the square's south side, 4 m up, looking at its middle.
    const float ground = GroundY(542.0f, 542.0f);
    const Camera camera = Camera::Looking(matVector3(542.0f, ground + 4.0f, 528.0f), matVector3(542.0f, ground + 1.0f, 542.0f));
    std::vector<Rect> rects;
    for (const matVector3& f : feet) {
        Rect r{};
        ASSERT_TRUE(camera.Cover(matVector3(f.x - 0.5f, f.y, f.z - 0.5f), matVector3(f.x + 0.5f, f.y + 1.9f, f.z + 0.5f),
                                 r.x0, r.y0, r.x1, r.y1));
        rects.push_back(r);
    }
    Aim(camera);
    Frame();
    const Pixels walking = Frame();
    const Pixels quarterOn = Frame(250);
    // The lake's water, in sight far up the valley, moves with the clock.
    const std::vector<bool> water = WaterMask(camera);
    const Difference moved = Compare(walking, quarterOn, rects, 3, water);
    for (size_t i = 0; i < rects.size(); ++i)
        EXPECT_GT(moved.perRect[i], 10) << people[i].geometry << " moves its limbs";
    EXPECT_EQ(moved.outside, 0) << "nothing moves away from the people";

    ASSERT_TRUE(Run("for person in people:\n    gameclient_world.RemoveFromWorld(person)\ndel person\npeople = []\n"));
    const Pixels empty = Frame();
    const Difference drawn = Compare(quarterOn, empty, rects, 3, water);
    for (size_t i = 0; i < rects.size(); ++i)
        EXPECT_GT(drawn.perRect[i] * 8, rects[i].Area()) << people[i].geometry << " is drawn where it stands";
    EXPECT_EQ(drawn.outside, 0) << "nothing is drawn away from the people";
}

// At midnight at the default level a house's lantern lights the wall it
// hangs by. Seen square on from 6 m before the front wall of the house
// nearest the centre, the wall at the lantern (0.3 m behind it) against the
// same wall 3 m along it at the lantern's height. The walls are lit per
// vertex, cut into triangles of at most 1 m: a vertex near the lantern
// stands within about 0.6 m of it, where its light is
//   C I cos / (1 + a1 d) >= 1.0 x 1.6 x 0.5 / (1 + 4.8 x 0.6) = 0.2
// on the red (C the colour, I the intensity, a1 the fade's linear term,
// (1 - 0.6) x 12), five times the sun's and the sky's at night on a wall
// (about 0.04), while 3 m off it adds under 0.01: the red there is at
// least (0.2 + 0.04) / 0.05, over four times the red 3 m along, and the
// lantern put out takes that away.
TEST_F(StillZoneFrames, AtNightAHousesLanternLightsTheWallItHangsBy)
{
    ASSERT_TRUE(Run("gc.GetWeatherManager().SetCurrentDate(0, 0.0)\n"));
    const Body* house = NearestHouse(bodies);
    ASSERT_NE(house, nullptr);
    const float c = std::cos(house->yaw), s = std::sin(house->yaw);
    const auto onHouse = [&](float x, float y, float z) {
        x *= house->scale;
        y *= house->scale;
        z *= house->scale;
        return house->position + matVector3(x * c + z * s, y, -x * s + z * c);
    };
    const float wall = B::kFrontWall;
    const matVector3 byLantern = onHouse(B::kLanternX, B::kLanternY, wall);
    const matVector3 along = onHouse(B::kLanternX - 3.0f, B::kLanternY, wall);
    const Camera camera = Camera::Looking(onHouse(0.0f, 2.0f, wall + 6.0f), onHouse(0.0f, 2.0f, wall));
    Morvane::Light* lantern = LanternAt(LanternPoint(*house));
    ASSERT_NE(lantern, nullptr) << "a lantern hangs on the house";
    Aim(camera);
    Frame();
    const Pixels lit = Frame();
    lantern->SetEnabled(false);
    Frame();
    const Pixels dark = Frame();
    lantern->SetEnabled(true);
    // The mean red of the 3 x 3 pixels round where a point lands.
    const auto red = [&](const Pixels& frame, const matVector3& p) {
        float px = 0.0f, py = 0.0f;
        EXPECT_TRUE(camera.Project(p, px, py));
        const int cx = int(std::lround(px)), cy = int(std::lround(py));
        double sum = 0.0;
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                sum += Channel(frame[size_t(std::clamp(y, 0, kHeight - 1)) * kWidth + size_t(std::clamp(x, 0, kWidth - 1))], 0);
        return sum / 9.0;
    };
    const double near = red(lit, byLantern), far = red(lit, along);
    EXPECT_GT(far, 0.0) << "the wall shows at night";
    EXPECT_GE(near, 4.0 * far) << near << " by the lantern against " << far << " 3 m along the wall";
    EXPECT_GE(near, red(dark, byLantern) + 0.5 * (near - far)) << "the lantern's own light";
}

// The zone's lights, the sky description's sun (the scene's one sun, and
// the sky light casting shadows) and the lanterns: at the house nearest the
// centre, seen from the centre's side as above, the house's pixels (those the frame
// without the house changes) are lit, not black: most of them have a
// channel above 24 (of 255), and putting out the sun darkens them (their
// sum drops by a tenth at least). The lantern hanging on the house by its
// door (which faces the centre) brightens what lies round it: against the
// same frame with that lantern put out, pixels within its reach of 12 m get
// brighter (a hundred at least), and none gets darker. The house's pixels
// are told by a pair of frames with that lantern out, which goes with the
// house.
TEST_F(StillZoneFrames, AtABuildingTheSunLightsTheHouseAndItsLanternBrightensWhatIsNearIt)
{
    Morvane::LightMaster* master = app->GetSceneManager()->GetLightMaster();
    ASSERT_NE(master, nullptr);
    // The lights the scene was given (not the frame's combined sun and
    // ambient the master makes of them).
    struct Kinds : Morvane::LightMaster::Callback {
        bool operator()(Morvane::LightMaster* master, Morvane::Light* light) override
        {
            if (master->GetCombiner().IsCombinedLight(light))
                return true;
            (light->GetLightTypeTag() == Morvane::LightKindTag('L', 'I', 'D', 'L') ? suns : points).push_back(light);
            return true;
        }
        std::vector<Morvane::Light*> suns, points;
    } kinds;
    master->EnumerateLights(&kinds);
    ASSERT_EQ(kinds.suns.size(), 1u) << "one sun";
    // The sky description's sun, the first of its global lights.
    Morvane::SkyLight* sun = Morvane::WeatherManager::Get()->FindSkyLight(0);
    ASSERT_NE(sun, nullptr);
    ASSERT_EQ(sun->GetLight(), kinds.suns[0]) << "the sky's sun";
    // And the one sky light casting shadows.
    EXPECT_EQ(Morvane::WeatherManager::Get()->GetShadowCaster(), 0);
    EXPECT_TRUE(kinds.suns[0]->GetShadowInfo().m_casts);

    const Body* house = NearestHouse(bodies);
    ASSERT_NE(house, nullptr);
    const matVector3 base = house->position;
    matVector3 away(T::kCentreX - base.x, 0.0f, T::kCentreZ - base.z);
    away.Normalize();
    const matVector3 at(base.x, base.y + 2.5f, base.z);
    matVector3 eye = base + away * 16.0f;
    eye.y = GroundY(eye.x, eye.z) + 1.7f;
    const Camera camera = Camera::Looking(eye, at);
    Rect rect{};
    ASSERT_TRUE(camera.Cover(matVector3(base.x - 3.9f, base.y - 0.3f, base.z - 3.9f),
                             matVector3(base.x + 3.9f, base.y + 5.0f, base.z + 3.9f), rect.x0, rect.y0, rect.x1, rect.y1));
    // The house's lantern: the point light hanging on its lantern point.
    Morvane::Light* lantern = LanternAt(LanternPoint(*house));
    ASSERT_NE(lantern, nullptr) << "a lantern hangs on the house";
    EXPECT_EQ(lantern->GetLightTypeTag(), Morvane::LightKindTag('L', 'I', 'P', 'T'));
    EXPECT_NE(std::find(kinds.points.begin(), kinds.points.end(), lantern), kinds.points.end()) << "in the scene";
    Aim(camera);
    const Pixels lit = Frame();
    lantern->SetEnabled(false);
    const Pixels litUnlit = Frame();
    char code[256];
    std::snprintf(code, sizeof code,
                  "import gameclient_world\n"
                  "house = [b for b in zone._statics if abs(b.GetPosition()[0] - %.3f) < 0.01 and "
                  "abs(b.GetPosition()[2] - %.3f) < 0.01]\n"
                  "assert len(house) == 1\n"
                  "gameclient_world.RemoveFromWorld(house[0])\n",
                  double(base.x), double(base.z));
    ASSERT_TRUE(Run(code));
    const Pixels without = Frame();
    ASSERT_TRUE(Run("gameclient_world.AddToWorld(house[0], 0)\n"));
    ASSERT_TRUE(FramesUntil("house[0].IsInWorld()"));
    ASSERT_TRUE(Run("del house\n"));
    lantern->SetEnabled(true);
    // The frame every light is put out against, the house back.
    const Pixels all = Frame();

    const auto brightness = [](uint32_t p) { return Channel(p, 0) + Channel(p, 1) + Channel(p, 2); };
    std::vector<size_t> housePixels;
    for (int y = rect.y0; y <= rect.y1; ++y)
        for (int x = rect.x0; x <= rect.x1; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            if (litUnlit[i] != without[i])
                housePixels.push_back(i);
        }
    ASSERT_GT(housePixels.size() * 3, size_t(rect.Area())) << "the house is drawn";
    size_t bright = 0;
    for (size_t i : housePixels)
        bright += std::max({Channel(lit[i], 0), Channel(lit[i], 1), Channel(lit[i], 2)}) > 24;
    EXPECT_GT(bright * 2, housePixels.size()) << "the house is lit, not black";

    // The sun put out as its sky light puts it out: without colour keys
    // (black), then its keys from the sky description again.
    sun->AddColorKeyFrames({});
    const Pixels noSun = Frame();
    Morvane::Skydata sky;
    zg::StartSky::Build(sky);
    sun->Configure(sky.GetGlobalLights().GetLights().front());
    long sunlit = 0, shaded = 0;
    for (size_t i : housePixels) {
        sunlit += brightness(all[i]);
        shaded += brightness(noSun[i]);
    }
    EXPECT_GT(sunlit * 9, shaded * 10) << "the sun reaches the house: " << sunlit << " against " << shaded;

    lantern->SetEnabled(false);
    const Pixels noLantern = Frame();
    lantern->SetEnabled(true);
    // A level a channel either way is the fog's colour still easing under
    // the sky layers' shades.
    int brighter = 0, darker = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const int d = brightness(all[i]) - brightness(noLantern[i]);
        brighter += d > 3;
        darker += d < -3;
    }
    EXPECT_GT(brighter, 100) << "the lantern lights what is near it";
    EXPECT_EQ(darker, 0) << "a light only adds";

    // The house's shadow, at the lowest level with deferred lighting and
    // the sky's sun's shadows, dynamic ones (the client's own level lights
    // forward and casts none), against the same frame without the house, the lantern
    // out in both. Ground whose way to the sun the house surely blocks (that
    // ray crosses the walls' inside, 6 x 5 m less 0.2 m a side, between 1
    // and 2.8 m up: the caster at least 1.2 m nearer the sun, past its
    // softness (a quarter metre); opacity 1) keeps the sky's light alone. Ground whose
    // way to the sun misses the house by 3 m or more keeps all of its
    // light. Ground the house hides from the camera (its walls, 3 m up, with
    // 0.1 m to spare; its roof, 7.8 x 6.8 m from there to 5 m up) is left
    // out. That ground is the flat centre's, facing up, where the sun's
    // share of the green is
    //   S_g cos / (S_g cos + A_g), cos = -d.y,
    // S and A the sun's and the sky's colours at the clock's time of day, d the
    // sun's own direction (each light draws its own volume).
    Morvane::VisualQuality* quality = Morvane::VisualQuality::GetSingleton();
    ASSERT_NE(quality, nullptr);
    ASSERT_EQ(quality->SetLevel(Morvane::VisualQuality::Ultra), Morvane::VisualQuality::Ultra);
    lantern->SetEnabled(false);
    Frame();
    const Pixels shadowed = Frame();
    EXPECT_TRUE(quality->IsDeferredLightingActive()) << "the view lights deferred";
    ASSERT_TRUE(Run(code));
    const Pixels bare = Frame();
    ASSERT_TRUE(Run("gameclient_world.AddToWorld(house[0], 0)\n"));
    ASSERT_TRUE(FramesUntil("house[0].IsInWorld()"));
    ASSERT_TRUE(Run("del house\n"));
    lantern->SetEnabled(true);
    quality->SetLevel(Morvane::VisualQuality::Normal);
    const float t = Morvane::WeatherManager::Get()->GetTimeOfDay();
    const matColor sunColour = zg::StartSky::ColourAt(zg::StartSky::kSun, zg::StartSky::kSunKeys, t);
    const matColor skyColour = zg::StartSky::ColourAt(zg::StartSky::kAmbient, zg::StartSky::kAmbientKeys, t);
    const matVector3 d = zg::StartSky::kSunDirection;
    const float sunShare = sunColour.g * -d.y / (sunColour.g * -d.y + skyColour.g);
    // A world point or direction in the house's own frame (its +z, the
    // front, turned by the yaw to (sin, cos)), the base at the origin.
    const float yc = std::cos(house->yaw), ys = std::sin(house->yaw);
    const auto local = [&](const matVector3& v, bool point) {
        const matVector3 o = point ? v - base : v;
        return matVector3(o.x * yc - o.z * ys, o.y, o.x * ys + o.z * yc);
    };
    // Whether the segment from a to b (house frame) crosses the box of
    // half sizes hx, hz, from y0 to y1.
    const auto crosses = [](const matVector3& a, const matVector3& b, float hx, float hz, float y0, float y1) {
        return SegmentCrosses(a, b, matVector3(-hx, y0, -hz), matVector3(hx, y1, hz));
    };
    const matVector3 eyeLocal = local(camera.eye, true), toSun = local(d * -40.0f, false);
    double inShadow = 0, inShadowBare = 0, beside = 0, besideBare = 0;
    int inShadowCount = 0, besideCount = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            matVector3 g;
            if (!Ground(camera, px, py, 60.0f, g))
                continue;
            const matVector3 gl = local(g, true);
            if (crosses(eyeLocal, gl, 3.1f, 2.6f, -0.5f, 3.0f) || crosses(eyeLocal, gl, 3.9f, 3.4f, 3.0f, 5.0f) ||
                std::hypot(gl.x, gl.z) > 20.0f)
                continue;
            const size_t i = size_t(py) * kWidth + size_t(px);
            if (crosses(gl, gl + toSun, 2.8f, 2.3f, 1.0f, 2.8f)) {
                inShadow += Channel(shadowed[i], 1);
                inShadowBare += Channel(bare[i], 1);
                ++inShadowCount;
            } else if (!crosses(gl, gl + toSun, 6.9f, 6.4f, -1.0f, 8.0f)) {
                beside += Channel(shadowed[i], 1);
                besideBare += Channel(bare[i], 1);
                ++besideCount;
            }
        }
    ASSERT_GT(inShadowCount, 50) << "the house's shadow falls in view";
    ASSERT_GT(besideCount, 50);
    ASSERT_GT(inShadowBare, 0.0);
    EXPECT_NEAR(inShadow / inShadowBare, 1.0 - sunShare, 0.05)
        << "the ground in the house's shadow keeps the sky's light alone; the sun's share " << sunShare;
    EXPECT_NEAR(beside / besideBare, 1.0, 0.03) << "the ground beside the shadow keeps its light";
    EXPECT_LT(inShadow / inShadowCount, 0.9 * beside / besideCount) << "under the shadow darker than beside it";
}

// The frame's directional lights reach a surface as one, their colours
// summed and their directions too, straight down with weight 1 first and
// each sun's weighted by the luminance of the colours summed so far: the
// direction of that one sun at time of day t.
matVector3 CombinedSunDirection(float t)
{
    const matColor sun = zg::StartSky::ColourAt(zg::StartSky::kSun, zg::StartSky::kSunKeys, t);
    const float weight = 0.3f * sun.r + 0.59f * sun.g + 0.11f * sun.b;
    matVector3 d(weight * zg::StartSky::kSunDirection.x, weight * zg::StartSky::kSunDirection.y - 1.0f,
                 weight * zg::StartSky::kSunDirection.z);
    d.Normalize();
    return d;
}

// The green of the sun's and the sky's light on ground of normal n at time
// of day t (see the case below for the formula).
float SunAndSkyGreen(const matVector3& n, float t)
{
    const matColor sun = zg::StartSky::ColourAt(zg::StartSky::kSun, zg::StartSky::kSunKeys, t);
    const matColor sky = zg::StartSky::ColourAt(zg::StartSky::kAmbient, zg::StartSky::kAmbientKeys, t);
    const float facing = std::max(0.0f, -n.DotProduct(CombinedSunDirection(t))), up = n.y * 0.5f + 0.5f;
    const float ground = sky.g * zg::StartSky::kGroundBounce;
    return sun.g * facing + ground + (sky.g - ground) * up;
}

// The sun's light on the ground: two spots of the meadow's grass alone (the
// samples within 4 m of each all grass), on the hills (70 to 200 m from the
// centre, 15 m clear of bodies and their lanterns), one whose slope faces
// the sun most and one that faces it least, each normal taken from the
// terrain's own heights 2 m either side. Each is seen straight along its
// normal from 10 m, and its pixels whose rays meet the ground within 2.5 m
// of it averaged. The terrain's layers are lit per vertex by the frame's
// sun and ambient:
//   L(n) = S max(0, n . -d) + lerp(G, A, n.y / 2 + 1/2)
// per channel, S the sun's colour times its intensity at the clock's time
// (noon, the zone's hour), A the sky's ambient above and G the ground's
// below, the sky description's keys at that time; d
// the direction of the frame's one combined sun, the sum of straight down
// (weight 1) and the sun's direction weighted by its colour's luminance
// (0.3 r + 0.59 g + 0.11 b). A pixel is the layer's texel times L, so the
// two patches' mean green, the grass's strongest channel, is in the ratio
// L_g(n1) / L_g(n2). Allowed: 6% of it. The texture (repeating every 8 m)
// averaged over two patches 5 m across differs by 2% between these spots
// unlit, and the light is interpolated over the 1 m triangles; the unlit
// ground's ratio, 1, lies nearly three times that far off. The sky's
// lights follow the time of day: the spot facing the sun seen again at
// dawn (the keys at 0.25, the sun a dimmer orange and the sky greyer) is
// its noon green times L_g(n) at dawn over L_g(n) at noon, about a half,
// within 4% (the same texels, only the light differs).
TEST_F(StillZoneFrames, TheGroundFacingTheSunIsBrighterThanTheGroundFacingAwayByTheSunsRatio)
{
    const Morvane::WeatherManager* weather = Morvane::WeatherManager::Get();
    ASSERT_NE(weather, nullptr);
    ASSERT_NEAR(weather->GetTimeOfDay(), zg::StartSky::kTimeOfDay, 0.01f) << "the zone at noon";
    const float noon = weather->GetTimeOfDay();
    const matVector3 d = CombinedSunDirection(noon);
    const auto light = [noon](const matVector3& n) { return SunAndSkyGreen(n, noon); };

    const auto normal = [&](float x, float z) {
        matVector3 n(-(GroundY(x + 2.0f, z) - GroundY(x - 2.0f, z)) / 4.0f, 1.0f,
                     -(GroundY(x, z + 2.0f) - GroundY(x, z - 2.0f)) / 4.0f);
        n.Normalize();
        return n;
    };
    struct Spot {
        matVector3 p, n;
        float facing;
    };
    std::vector<Spot> spots;
    for (float x = T::kMinX + 20.0f; x < T::kMaxX - 20.0f; x += 6.0f)
        for (float z = T::kMinZ + 20.0f; z < T::kMaxZ - 20.0f; z += 6.0f) {
            const float r = std::hypot(x - T::kCentreX, z - T::kCentreZ);
            if (r < 70.0f || r > 200.0f || T::LakeRadius2(x, z) < 2.0f)
                continue;
            bool clear = true;
            for (const Body& b : bodies)
                clear = clear && std::hypot(b.position.x - x, b.position.z - z) > 15.0f;
            if (!clear)
                continue;
            const matVector3 n = normal(x, z);
            spots.push_back({matVector3(x, GroundY(x, z), z), n, -n.DotProduct(d)});
        }
    std::sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.facing > b.facing; });
    // The spot's patch all grass and one slope: the normals 2 m off agree.
    const auto fits = [&](const Spot& s) {
        for (int i = 0; i < 5; ++i) {
            const float dx = i == 1 ? 2.0f : i == 2 ? -2.0f : 0.0f, dz = i == 3 ? 2.0f : i == 4 ? -2.0f : 0.0f;
            const matVector3 q(s.p.x + dx, s.p.y, s.p.z + dz);
            if (!OnlyLayer(q, kGrass) || normal(q.x, q.z).DotProduct(s.n) < 0.995f)
                return false;
        }
        return true;
    };
    const auto toward = std::find_if(spots.begin(), spots.end(), fits);
    const auto away = std::find_if(spots.rbegin(), spots.rend(), fits);
    ASSERT_TRUE(toward != spots.end() && away != spots.rend()) << "grass on the hills";
    ASSERT_GT(toward->facing - away->facing, 0.2f) << "slopes that face the sun differently";

    const auto mean = [&](const Spot& s, int& count) {
        const Camera camera = Camera::Looking(s.p + s.n * 10.0f, s.p);
        Aim(camera);
        Frame();
        const Pixels frame = Frame();
        double green = 0.0;
        count = 0;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                matVector3 hit;
                if (!Ground(camera, px, py, 20.0f, hit) || (hit - s.p).Magnitude() > 2.5f)
                    continue;
                green += Channel(frame[size_t(py) * kWidth + size_t(px)], 1);
                ++count;
            }
        return count ? green / count : 0.0;
    };
    int lit = 0, shaded = 0;
    const double bright = mean(*toward, lit), dim = mean(*away, shaded);
    ASSERT_GT(lit, 1000);
    ASSERT_GT(shaded, 1000);
    const double want = light(toward->n) / light(away->n);
    SCOPED_TRACE(testing::Message() << "facing " << toward->facing << " at " << toward->p.x << ", " << toward->p.z
                                    << " and " << away->facing << " at " << away->p.x << ", " << away->p.z);
    EXPECT_GT(dim, 10.0) << "the ground facing away is lit by the sky";
    EXPECT_NEAR(bright / dim, want, want * 0.06) << bright << " against " << dim;

    constexpr float kDawn = 0.25f;
    ASSERT_TRUE(Run("gc.GetWeatherManager().SetCurrentDate(0, 0.25)\n"));
    int early = 0;
    const double dawn = mean(*toward, early);
    ASSERT_NEAR(weather->GetTimeOfDay(), kDawn, 1e-6f);
    ASSERT_GT(early, 1000);
    const double change = SunAndSkyGreen(toward->n, kDawn) / SunAndSkyGreen(toward->n, noon);
    EXPECT_NEAR(dawn / bright, change, change * 0.04) << dawn << " at dawn against " << bright << " at noon";
}

// The grass at night is lit as the ground is: the flora takes the frame's
// sun and sky as level ground does, so a blade's green at midnight is its
// noon green times L_g(up) at midnight over L_g(up) at noon (the sky
// description's keys, as the ground case above works them out), about a
// twentieth. Seen from the default camera at the spawn, the blades are the
// pixels within 15 m that the frame without the flora changes, both frames
// at one clock (the blades sway with it); at midnight their mean green may
// stand at most a tenth and two levels (the pixels are whole numbers) over
// that. A fixed colour for the plants keeps them at their noon green.
TEST_F(ZoneFrames, AtNightTheGrassIsNoBrighterThanTheSkysNightLightAllows)
{
    ASSERT_TRUE(Run("gc.GetWeatherManager().SetLengthOfDay(0)\n"));
    const float cx = T::kCentreX, cz = T::kCentreZ, y = GroundY(cx, cz);
    const Camera camera = Camera::Looking(matVector3(cx, y + 2.4f, cz - 4.5f), matVector3(cx, y + 1.0f, cz + 2.0f));
    Morvane::VisualQuality* quality = Morvane::VisualQuality::GetSingleton();
    ASSERT_NE(quality, nullptr);
    // The mean green of the blades at the hour, and how many pixels show them.
    const auto blades = [&](float hour, int& count) {
        EXPECT_TRUE(Run("gc.GetWeatherManager().SetCurrentDate(0, " + std::to_string(hour) + ")\n"));
        EXPECT_TRUE(SettleFog()) << "the fog's colour settles at " << hour;
        Aim(camera);
        quality->SetFeature(Morvane::VisualQuality::DisableFlora, false);
        Frame();
        // The cells round the camera built and taken in: the flora is asked
        // for as frames are drawn.
        const Morvane::TribbleManager* foliage = app->GetWorld()->GetFoliageManager();
        EXPECT_NE(foliage, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + kLoadBound;
        while (foliage && !(foliage->GetRequested().empty() && foliage->GetNumLoadedCells() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            Frame();
        EXPECT_TRUE(foliage && foliage->GetRequested().empty() && foliage->GetNumLoadedCells() > 0)
            << "the flora loads";
        Frame();
        const Pixels with = Frame(1);
        quality->SetFeature(Morvane::VisualQuality::DisableFlora, true);
        const Pixels without = Frame(1);
        quality->SetFeature(Morvane::VisualQuality::DisableFlora, false);
        double green = 0.0;
        count = 0;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                matVector3 g;
                const size_t i = size_t(py) * kWidth + size_t(px);
                if (with[i] == without[i] || !Ground(camera, px, py, 15.0f, g))
                    continue;
                green += Channel(with[i], 1);
                ++count;
            }
        return count ? green / count : 0.0;
    };
    int atNoon = 0, atNight = 0;
    const double noon = blades(0.5f, atNoon);
    const double night = blades(0.0f, atNight);
    ASSERT_GT(atNoon, 200) << "blades in view at noon";
    ASSERT_GT(atNight, 0) << "the blades are drawn at night";
    const matVector3 up(0.0f, 1.0f, 0.0f);
    const double allowed = noon * SunAndSkyGreen(up, 0.0f) / SunAndSkyGreen(up, 0.5f);
    EXPECT_LT(allowed, noon * 0.25) << "the night's keys are dark";
    EXPECT_LE(night, allowed * 1.1 + 2.0) << night << " at midnight against " << noon << " at noon, over "
                                          << atNight << " and " << atNoon << " pixels";
}

// A lantern's light on the ground: the second of the two by the spawn (the
// houses' flicker, these do not; the first stands among the houses'
// lanterns), seen from 9 m up and 8 m off on the zone's centre side,
// looking 6 m past its foot, the frame with the lantern on against the
// same frame with it off. The ground is lit by the sun and the sky (L,
// above) and, per pixel, by the point lights its piece is handed, each
//   P(g) = C I max(0, n . (Lp - g) / d) / (1 + a1 d + a2 d^2), d = |Lp - g| <= R
// and nothing past its range R: C the lantern's colour, I its intensity,
// a1 the distance over which it fades, (1 - falloff share) R, which the
// lantern hands its engine light as the linear term, a2 0. A pixel of
// grass alone is the layer's texel times the light, so with the lantern on
// it is the pixel with it off times (L + P) / L (green, the grass's
// strongest channel). Summed over each ring of ground round the foot the
// lit pixels gain that within a twentieth (the pixels are whole numbers);
// ground 3 m past the range of every point light is the same in both
// frames (with the lantern off, its place among the three lights the
// ground is handed, the nearest the camera, goes to another).
TEST_F(StillZoneFrames, ASpawnLanternBrightensTheGroundByItsFalloffAndNotPastItsRange)
{
    const zg::StartTerrain terrain(zg::kDefaultSeed);
    const std::vector<zg::StartLights::Placed> placed = zg::StartLights::Place(terrain);
    ASSERT_GE(placed.size(), 2u);
    const zg::StartLights::Placed& want = placed[1];
    ASSERT_EQ(want.tag, Morvane::LightKindTag('L', 'I', 'P', 'T'));
    // The scene's light at that place.
    struct At : Morvane::LightMaster::Callback {
        bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
        {
            // The legacy path's lantern, not its deferred twin at the same place.
            if (light->GetImpl() && (light->GetImpl()->GetWorldPosition() - where).Magnitude() < 0.05f &&
                light->GetRenderMode() != Morvane::kLightRenderDeferred)
                found = light;
            return true;
        }
        matVector3 where;
        Morvane::Light* found = nullptr;
    } at;
    at.where = want.position;
    Morvane::LightMaster* master = app->GetSceneManager()->GetLightMaster();
    ASSERT_NE(master, nullptr);
    master->EnumerateLights(&at);
    ASSERT_NE(at.found, nullptr) << "the lights file's lantern";

    const matVector3 lantern = want.position;
    const matVector3 foot(lantern.x, GroundY(lantern.x, lantern.z), lantern.z);
    EXPECT_NEAR(lantern.y - foot.y, zg::StartLights::kLanternHeight, 0.05f);
    // The spawn's flat: the ground's normal straight up all round.
    for (const float dx : {-10.0f, 10.0f})
        for (const float dz : {-10.0f, 10.0f})
            ASSERT_NEAR(GroundY(foot.x + dx, foot.z + dz), foot.y, 0.05f) << "flat at " << dx << ", " << dz;
    matVector3 inward(T::kCentreX - foot.x, 0.0f, T::kCentreZ - foot.z);
    inward.Normalize();
    const Camera camera = Camera::Looking(foot + inward * 8.0f + matVector3(0.0f, 9.0f, 0.0f), foot - inward * 6.0f);
    Aim(camera);
    Frame();
    const Pixels on = Frame();
    at.found->SetEnabled(false);
    Frame();
    const Pixels off = Frame();
    at.found->SetEnabled(true);

    const float range = want.range, a1 = (1.0f - zg::StartLights::kLanternFalloff) * want.range;
    const float hour = Morvane::WeatherManager::Get()->GetTimeOfDay();
    const auto lanternGreen = [&](const matVector3& g, const matVector3& n) {
        const matVector3 to = lantern - g;
        const float d = to.Magnitude();
        if (d > range)
            return 0.0f;
        return want.colour.g * want.intensity * std::max(0.0f, n.DotProduct(to) / d) / (1.0f + a1 * d);
    };
    // Rings of ground round the foot, by the distance from the lantern.
    constexpr int kRings = 4;
    const float rings[kRings + 1] = {2.5f, 4.0f, 6.0f, 8.0f, 10.0f};
    double got[kRings] = {}, expected[kRings] = {}, unlit[kRings] = {};
    int counted[kRings] = {};
    int beyond = 0, changedBeyond = 0;
    const matVector3 up(0.0f, 1.0f, 0.0f);
    // The bodies that can stand between the camera and ground within 40 m.
    std::vector<Body> near;
    for (const Body& b : bodies)
        if ((b.position - camera.eye).Magnitude() < 50.0f)
            near.push_back(b);
    // The other point lights: the ground past the lantern's reach is
    // compared where none of them reaches either (with the lantern off its
    // place among the lights handed to the ground goes to another).
    struct Points : Morvane::LightMaster::Callback {
        bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
        {
            if (light != self && light->GetLightTypeTag() == Morvane::LightKindTag('L', 'I', 'P', 'T'))
                places.push_back(light->GetWorldTransform().GetPosition());
            return true;
        }
        Morvane::Light* self = nullptr;
        std::vector<matVector3> places;
    } others;
    others.self = at.found;
    master->EnumerateLights(&others);
    const auto unreached = [&](const matVector3& g) {
        for (const matVector3& p : others.places)
            if ((p - g).Magnitude() < range + 3.0f)
                return false;
        return true;
    };
    // Grass alone, by the nearest sample (the layers blend between samples).
    std::map<std::pair<long, long>, bool> grass;
    const auto GrassAt = [&](const matVector3& g) {
        const std::pair<long, long> at(std::lround(g.x), std::lround(g.z));
        const auto known = grass.find(at);
        if (known != grass.end())
            return known->second;
        return grass[at] = OnlyLayer(matVector3(float(at.first), g.y, float(at.second)), kGrass);
    };
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            matVector3 g;
            if (!Ground(camera, px, py, 40.0f, g) || NearBody(camera, g, 1.5f, &near))
                continue;
            const size_t i = size_t(py) * kWidth + size_t(px);
            const float d = (lantern - g).Magnitude();
            if (d > range + 3.0f) {
                if (!unreached(g))
                    continue;
                ++beyond;
                changedBeyond += on[i] != off[i];
                continue;
            }
            int ring = 0;
            while (ring < kRings && !(d >= rings[ring] && d < rings[ring + 1]))
                ++ring;
            if (ring == kRings || !GrassAt(g))
                continue;
            const float sky = SunAndSkyGreen(up, hour);
            got[ring] += Channel(on[i], 1);
            unlit[ring] += Channel(off[i], 1);
            expected[ring] += Channel(off[i], 1) * (sky + lanternGreen(g, up)) / sky;
            ++counted[ring];
        }
    EXPECT_GT(beyond, 1000) << "ground past the lantern's reach in view";
    EXPECT_EQ(changedBeyond, 0) << "of " << beyond << " pixels of ground past the range";
    for (int r = 0; r < kRings; ++r) {
        SCOPED_TRACE(testing::Message() << "ground " << rings[r] << " to " << rings[r + 1] << " m from the lantern, "
                                        << counted[r] << " pixels");
        ASSERT_GT(counted[r], 50);
        const double share = expected[r] - unlit[r];
        EXPECT_GT(share, 0.0);
        EXPECT_NEAR(got[r] - unlit[r], share, share * 0.05) << got[r] / counted[r] << " lit against "
                                                           << unlit[r] / counted[r] << " unlit";
    }
}

// The first house of the body table seen as the smoke cases see it: its
// chimney's top, a camera 14 m off on the zone's centre side looking 1.5 m
// above the top (the chimney against the sky), the screen rectangle the
// smoke's column can fill and the pixel 1 m straight above the top.
struct ChimneyView {
    Camera camera;
    Rect rect{};
    size_t above = 0;
};

std::optional<ChimneyView> ViewChimney(const std::vector<Body>& bodies)
{
    using Smoke = zg::StartSmoke;
    const Body* house = nullptr;
    for (const Body& b : bodies)
        if (b.kind == "start_house") {
            house = &b;
            break;
        }
    if (!house)
        return std::nullopt;
    matTransform placed;
    matQuaternion turn;
    turn.FromYPR(house->yaw, 0.0f, 0.0f);
    placed.SetOrientation(turn);
    placed.SetUniformScale(house->scale);
    placed.SetPosition(house->position);
    const matVector3 top = placed.TransformPoint(
        matVector3(zg::StartBodies::kChimneyX, zg::StartBodies::kChimneyTop, zg::StartBodies::kChimneyZ));

    // The column the puffs can fill, a sprite's reach round each centre.
    const float life = Smoke::kLifeMax;
    const float reach = Smoke::kSizeMax + Smoke::kGrowth * life;
    const float side = Smoke::kBirthHalfWidth + Smoke::kDrift * life + reach;
    const matVector3 low(top.x - side, top.y - Smoke::kBirthHalfWidth - reach, top.z - side);
    const matVector3 high(top.x + side, top.y + Smoke::kBirthHalfWidth + Smoke::kRiseMax * life + reach, top.z + side);

    matVector3 away(T::kCentreX - top.x, 0.0f, T::kCentreZ - top.z);
    away.Normalize();
    ChimneyView view{Camera::Looking(top + away * 14.0f, top + matVector3(0.0f, 1.5f, 0.0f))};
    float ax, ay;
    if (!view.camera.Cover(low, high, view.rect.x0, view.rect.y0, view.rect.x1, view.rect.y1) ||
        !view.camera.Project(top + matVector3(0.0f, 1.0f, 0.0f), ax, ay))
        return std::nullopt;
    view.above = size_t(std::lround(ay)) * kWidth + size_t(std::lround(ax));
    return view;
}

// The chimney smoke the scripts start on the first house of the body table:
// its puffs rise from the chimney's top ("HPS_VFX1", 1.8, 5, 1 on the house
// standing unturned) at most 0.8 m/s for at most 4.5 s and drift sideways
// at most 0.12 m/s from a birth box 0.12 m across each way, each a sprite
// of half width up to 0.35 m growing 0.2 m/s. Seen from 14 m off, level
// with the chimney's top and looking 1.5 m above it after 6 s of frames
// (the column full), against the frame once the scripts have stopped the
// smoke: pixels inside the screen rectangle of that column change, a good
// many, the one 1 m straight above the top among them, and none well
// outside it does. Each changed pixel is the frame without the smoke
// blended towards the puffs' grey (0.58 to 0.68 of full in every channel):
// every channel lies between the two, and the spread of its channels does
// not grow.
TEST_F(StillZoneFrames, AtTheFirstHouseGreySmokeRisesFromTheChimney)
{
    using Smoke = zg::StartSmoke;
    const std::optional<ChimneyView> view = ViewChimney(bodies);
    ASSERT_TRUE(view) << "a house in the body table, its smoke's column in sight";
    const Camera& camera = view->camera;
    const Rect rect = view->rect;
    const size_t above = view->above;

    ASSERT_TRUE(Run("assert len(zone._effects) == 1\n")) << "the smoke's package was started";
    Aim(camera);
    for (int frame = 0; frame < 300; ++frame) {
        now += 20;
        app->Update();
    }
    // The puffs are built for drawing in the frame after their body was
    // drawn.
    Frame();
    const Pixels with = Frame();
    ASSERT_TRUE(Run("zone.StopEffects()\n"));
    const Pixels without = Frame();
    const Difference d = Compare(with, without, {rect}, 3);
    EXPECT_GT(d.inside * 10, rect.Area()) << "a tenth of the column's rectangle at least";
    EXPECT_EQ(d.outside, 0) << "nothing changes away from the smoke";
    EXPECT_NE(with[above], without[above]) << "smoke 1 m above the chimney's top";

    const int greyLow = int(std::floor(Smoke::kKeys[0].grey * 255.0f));
    const int greyHigh = int(std::ceil(Smoke::kKeys[std::size(Smoke::kKeys) - 1].grey * 255.0f));
    int outOfBlend = 0, changed = 0;
    for (size_t at = 0; at < with.size(); ++at) {
        if (with[at] == without[at])
            continue;
        ++changed;
        int lowest = 255, highest = 0, lowestBefore = 255, highestBefore = 0;
        bool between = true;
        for (int c = 0; c < 3; ++c) {
            const int w = Channel(with[at], c), o = Channel(without[at], c);
            between = between && w >= std::min(o, greyLow) - 2 && w <= std::max(o, greyHigh) + 2;
            lowest = std::min(lowest, w);
            highest = std::max(highest, w);
            lowestBefore = std::min(lowestBefore, o);
            highestBefore = std::max(highestBefore, o);
        }
        if (!between || highest - lowest > highestBefore - lowestBefore + 2)
            ++outOfBlend;
    }
    EXPECT_EQ(outOfBlend, 0) << "of " << changed << " changed pixels, each a blend towards the smoke's grey";
}

// The running smoke's emitter, the first group's, of the one system the
// particle manager holds.
pfxEmit* SmokeEmitter()
{
    Morvane::ParticleSystemManager* particles = Morvane::ParticleSystemManager::GetInstance();
    for (int id = 1; particles && id <= int(particles->GetNumEntries()) + 8; ++id) {
        pfxParticleSystem* system = particles->HasParticleSystem(id) ? particles->GetParticleSystem(id) : nullptr;
        pfxParticleGroup* group = system ? system->GetGroup(0) : nullptr;
        auto* steps = group ? dynamic_cast<pfxCompositeParticleOperator*>(group->GetOperator()) : nullptr;
        for (int i = 0; steps && i < steps->GetOperatorCount(); ++i)
            if (auto* emit = dynamic_cast<pfxEmit*>(steps->GetOperator(i)))
                return emit;
    }
    return nullptr;
}

// The smoke's settings read and written by name through the particle
// classes' reflected properties while the client runs: its emitter's
// "Rate" holds a constant generator whose "Value" reads as the content's
// 6 puffs a second; written 0, the column is empty once the last puffs'
// lives (4.5 s at most) are over, as in the frame with the smoke stopped;
// written back, puffs rise again.
TEST_F(StillZoneFrames, TheSmokesRateWrittenByItsPropertyEmptiesTheColumnAndFillsItAgain)
{
    const std::optional<ChimneyView> view = ViewChimney(bodies);
    ASSERT_TRUE(view) << "a house in the body table, its smoke's column in sight";
    Aim(view->camera);
    const auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 20) {
            now += 20;
            app->Update();
        }
        // Puffs are built for drawing in the frame after their body was
        // drawn.
        Frame();
        return Frame();
    };
    const Pixels full = run(6000);

    pfxEmit* emit = SmokeEmitter();
    ASSERT_NE(emit, nullptr) << "the smoke's system is running";
    auto* rateProperty = dynamic_cast<proPropertyObject*>(emit->FindProperty("Rate"));
    ASSERT_NE(rateProperty, nullptr);
    proObject* rate = rateProperty->GetValue(emit);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->GetClass()->GetName(), "pfxConstFloatGenerator");
    EXPECT_FLOAT_EQ(std::stof(proObject::GetValue("Value", rate)), zg::StartSmoke::kRate);

    proObject::SetValue("0", "Value", rate);
    const Pixels emptied = run(int(zg::StartSmoke::kLifeMax * 1000.0f) + 500);
    proObject::SetValue(std::to_string(zg::StartSmoke::kRate).c_str(), "Value", rate);
    const Pixels again = run(2000);
    ASSERT_TRUE(Run("zone.StopEffects()\n"));
    const Pixels without = Frame();

    const Rect rect = view->rect;
    EXPECT_GT(Compare(full, without, {rect}, 3).inside * 10, rect.Area()) << "the column full before the write";
    EXPECT_EQ(Compare(emptied, without, {rect}, 3).inside, 0) << "no puff left once the rate is 0";
    EXPECT_GT(Compare(again, without, {rect}, 3).inside, 0) << "puffs again once the rate is back";
}

// Each house's lantern, hung by the client on the lantern point the house's
// geometry names: standing where that point stands on the house as the body
// table turns and places it, a copy of the pack's lantern template with
// every property of the template but those unique to a light (its name is
// the point's override, "HouseLantern") and the intensity its flicker
// plays, with its own copy of the template's flicker (eleven keys) in the
// game's modifier manager; as the frames go on, each one's intensity wavers
// within the flicker's 1.44 .. 1.76.
TEST_F(ZoneFrames, EachHouseHasItsLanternACopyOfTheTemplateWhoseFlameFlickers)
{
    assHandle<Morvane::LightAssetMaster> handle;
    ASSERT_GE(handle.Bind(assId("start_lantern.lights")), 0);
    Morvane::LightAssetMaster* lantern = handle.Lock();
    ASSERT_NE(lantern, nullptr);
    Morvane::Light* templ = lantern->GetTemplateLight();
    ASSERT_NE(templ, nullptr);
    Morvane::LightModifierTrackList* originalList = lantern->GetModifierManager()->FindTrackList(templ);
    ASSERT_NE(originalList, nullptr);
    Morvane::CollectModifierTracks original;
    originalList->ForEach(&original);
    ASSERT_EQ(original.GetPairs().size(), 1u);

    const auto properties = [](Morvane::Light* light) {
        std::map<std::string, std::string> out;
        Morvane::LightProperties binder(light);
        Morvane::LightImplProps* props = binder.GetProperties();
        for (int i = 0; props && i < props->GetPropertyCount(); ++i) {
            const std::string name = props->GetPropertyAt(i)->GetName();
            if (proObject::GetValue("IsUnique", props->GetPropertyAt(i)).rfind("true", 0) == 0 || name == "Intensity")
                continue;
            binder.GetProperty(name.c_str(), out[name]);
        }
        return out;
    };
    const std::map<std::string, std::string> fromTemplate = properties(templ);
    EXPECT_EQ(fromTemplate.count("Range"), 1u);
    std::vector<Morvane::Light*> lanterns;
    for (const Body& b : bodies) {
        if (b.kind != "start_house")
            continue;
        SCOPED_TRACE(testing::Message() << "the house at " << b.position.x << ", " << b.position.z);
        Morvane::Light* light = LanternAt(LanternPoint(b));
        ASSERT_NE(light, nullptr) << "its lantern hangs on its point";
        EXPECT_EQ(light->GetLightTypeTag(), Morvane::LightKindTag('L', 'I', 'P', 'T'));
        EXPECT_EQ(properties(light), fromTemplate);
        Morvane::LightProperties binder(light);
        std::string name;
        binder.GetProperty("Name", name);
        EXPECT_EQ(name, "HouseLantern");
        float range = 0.0f;
        EXPECT_TRUE(binder.GetProperty("Range", range));
        EXPECT_FLOAT_EQ(range, 12.0f);
        Morvane::LightModifierTrackList* list = app->GetLightModifierManager()->FindTrackList(light);
        ASSERT_NE(list, nullptr);
        Morvane::CollectModifierTracks own;
        list->ForEach(&own);
        ASSERT_EQ(own.GetPairs().size(), 1u);
        EXPECT_NE(own.GetPairs()[0].first, original.GetPairs()[0].first) << "its own track";
        EXPECT_NE(own.GetPairs()[0].second, original.GetPairs()[0].second) << "its own modifier";
        EXPECT_EQ(own.GetPairs()[0].first->GetKeys().size(), 11u);
        lanterns.push_back(light);
    }
    ASSERT_EQ(lanterns.size(), HangingLights().size()) << "no other light hangs on a body";
    handle.Unlock();
    handle.Release();

    const auto intensity = [](Morvane::Light* light) {
        float value = -1.0f;
        Morvane::LightProperties(light).GetProperty("Intensity", value);
        return value;
    };
    std::vector<float> first;
    for (Morvane::Light* light : lanterns)
        first.push_back(intensity(light));
    std::vector<bool> moved(lanterns.size(), false);
    ASSERT_TRUE(FramesUntil([&] {
        bool all = true;
        for (size_t i = 0; i < lanterns.size(); ++i) {
            const float level = intensity(lanterns[i]);
            EXPECT_GE(level, 1.44f - 1e-4f);
            EXPECT_LE(level, 1.76f + 1e-4f);
            moved[i] = moved[i] || std::fabs(level - first[i]) > 1e-3f;
            all = all && moved[i];
        }
        return all;
    })) << "every lantern's flame wavers";
}

namespace sparks {

using Sparks = zg::StartSparks;

// The box round the Warden's origin (unturned: his front is -z) that a
// burst's sparks can reach: born in the burst's box, thrown sideways at
// most `spread` and up at most `riseMax` against gravity for at most
// `lifeMax`, a sprite's half width round each.
void Reach(const Sparks::Burst& burst, matVector3& low, matVector3& high)
{
    const float life = burst.lifeMax, side = burst.spread * life + burst.sizeMax;
    const float fall = std::min(0.0f, burst.riseMin * life - 0.5f * burst.gravity * life * life);
    const float rise = burst.riseMax * burst.riseMax / (2.0f * burst.gravity);
    low = matVector3(burst.boxLow[0] - side, burst.boxLow[1] + fall - burst.sizeMax, burst.boxLow[2] - side);
    high = matVector3(burst.boxHigh[0] + side, burst.boxHigh[1] + rise + burst.sizeMax, burst.boxHigh[2] + side);
}

// The packages the special-effect manager lists (those with products) and
// the particle systems the particle manager holds.
size_t Packages()
{
    const Morvane::SfxManager* sfx = Morvane::SfxManager::GetSingletonPtr();
    return sfx ? sfx->GetPackages().size() : 0;
}
size_t Systems()
{
    const Morvane::ParticleSystemManager* particles = Morvane::ParticleSystemManager::GetInstance();
    return particles ? particles->GetNumEntries() : 0;
}
// The camera shakes asked for while the recording hook is installed: the
// position and the four values.
struct Shake {
    matVector3 at;
    float values[4];
};
std::vector<Shake> shakes;
void RecordShake(const matVector3& at, float a, float b, float c, float d) { shakes.push_back({at, {a, b, c, d}}); }

// The audio products of the listed packages.
std::vector<Morvane::SfxAudioProduct*> Sounds()
{
    std::vector<Morvane::SfxAudioProduct*> sounds;
    if (const Morvane::SfxManager* sfx = Morvane::SfxManager::GetSingletonPtr())
        for (const auto& package : sfx->GetPackages())
            for (Morvane::SfxProduct* product : package->GetProducts())
                if (auto* sound = dynamic_cast<Morvane::SfxAudioProduct*>(product))
                    sounds.push_back(sound);
    return sounds;
}

}  // namespace sparks

// The Warden's lantern sparks, the package the scripts start on the Warden
// when the server asks (a name that is no package of the zone's files
// reported and dropped), on the Warden standing unturned in the square and
// seen from 4 m before him at chest height, the chimney smoke stopped so
// that only the sparks count. In 20 ms frames from the first one that holds
// the burst's system: 0.2 s on, pixels inside the screen rectangle of the
// burst's reach change against the frame before the package, none well
// outside it, each only brighter (the sparks are added to what lies
// behind) and warm: red gains at least as much as green, green as blue; the
// burst is gone by 1.4 s (0.25 s of births living at most 0.8 s), the one
// package still listed for its timers. At 1.5 s the timer's attached
// package joins the list with the flare's system, whose sparks are in the
// frame at 1.7 s; from 2.2 s the Warden flickers for 0.6 s; at 3 s the stop
// ends both packages and every system, the Warden as he was, and nothing
// starts again. With the burst his lantern crackles on the audio manager,
// at his "HPS_Projectile"; the sound is done before the flare.
TEST_F(HeardZoneFrames, TheWardensSparksFlyBeforeHisChestThenTheFlareAndTheStop)
{
    using sparks::Packages;
    using sparks::Systems;
    using Sparks = zg::StartSparks;
    ASSERT_TRUE(Run("zone.StopEffects()\n"));
    ASSERT_TRUE(FramesUntil([] { return Packages() == 0 && Systems() == 0; })) << "the smoke gone";

    const float x = 536.0f, z = 540.0f, y = GroundY(x, z);
    char code[512];
    std::snprintf(code, sizeof code,
                  "import client_entitybody_wrap, gameclient_world\n"
                  "warden = client_entitybody_wrap.CreateBody(0x20001, 'start_warden.geo', '', 0.0, 0)\n"
                  "warden.SetPosition((%.3f, %.3f, %.3f))\n"
                  "warden.SetYaw(0.0)\n"
                  "gameclient_world.AddToWorld(warden, 0)\n",
                  double(x), double(y), double(z));
    ASSERT_TRUE(Run(code));
    ASSERT_TRUE(FramesUntil("warden.IsInWorld()")) << "the Warden ends his load";
    // The flare's package held loaded, so that the attached package starts
    // in the frame its timer fires rather than when the loader gets to it.
    assHandle<Morvane::SfxPackageMaster> flare;
    ASSERT_GE(flare.Bind(assId(Sparks::kFlarePackageFile)), 0);
    ASSERT_NE(flare.Lock(), nullptr);

    const matVector3 origin(x, y, z);
    const Camera camera = Camera::Looking(origin + matVector3(0.0f, 1.3f, -4.0f), origin + matVector3(0.0f, 1.2f, 0.0f));
    const auto screen = [&](const Sparks::Burst& burst) {
        matVector3 low, high;
        sparks::Reach(burst, low, high);
        Rect r{};
        EXPECT_TRUE(camera.Cover(origin + low, origin + high, r.x0, r.y0, r.x1, r.y1));
        return r;
    };
    const Rect burstRect = screen(Sparks::kBurst), flareRect = screen(Sparks::kFlare);
    Aim(camera);
    // Heard where it is seen from (no player's controller places the
    // listener here).
    ASSERT_NE(Morvane::AudioManager::GetSingletonPtr(), nullptr);
    Morvane::AudioManager::GetSingletonPtr()->SetListener(camera.eye.x, camera.eye.y, camera.eye.z,
                                                           matQuaternion(0.0f, 0.0f, 0.0f, 1.0f));
    Frame();
    const Pixels before = Frame();
    const std::vector<bool> water = WaterMask(camera);

    // As the scripts answer the server's call on the Warden's entity: a
    // name that is no package of the zone's files is reported and starts
    // nothing; the package's name starts it.
    ASSERT_TRUE(Run("from client import characters, frontend\n"
                    "character = characters.Character(0x20001, 'Warden', 'start_warden.geo', warden, False)\n"
                    "reports = []\n"
                    "_report, frontend.ReportError = frontend.ReportError, reports.append\n"
                    "for name in (42, '../start_warden_sparks.sfx', 'start_warden.geo', 'start_missing.sfx',\n"
                    "             'x' * 100 + '.sfx'):\n"
                    "    characters.PlayEffect(character, name, gc)\n"
                    "frontend.ReportError = _report\n"
                    "assert character.effects == 0 and character.effect is None\n"
                    "assert reports == [\n"
                    "    'Entity Warden: the effect 42 is not a package name',\n"
                    "    \"Entity Warden: the effect '../start_warden_sparks.sfx' is not a package name\",\n"
                    "    \"Entity Warden: the effect 'start_warden.geo' is not a package name\",\n"
                    "    \"Entity Warden: the effect start_missing.sfx is not in the zone's files\",\n"
                    "    'Entity Warden: the effect ' + repr('x' * 100)[:64] + '... is not a package name'], reports\n"
                    "characters.PlayEffect(character, '" + std::string(Sparks::kPackageFile) + "', gc)\n"
                    "assert character.effects == 1 and character.effect is not None\n"));
    ASSERT_TRUE(FramesUntil([] { return Systems() > 0; })) << "the package loads and throws its burst";
    const uint64_t start = now;
    EXPECT_EQ(Packages(), 1u);
    EXPECT_EQ(Systems(), 1u);
    const auto ms = [&] { return int64_t(now - start); };
    // Frames of the client to `until` ms after the start, noting when the
    // package list first reaches each count.
    std::map<size_t, int64_t> firstWith;
    std::map<size_t, size_t> systemsWith;
    const auto step = [&](int64_t until) {
        while (ms() < until) {
            // While a sound waits for its file the frames keep the clock's
            // pace, as a client's frames take their time: on a loaded
            // machine the file is read slower than these frames run.
            for (Morvane::SfxAudioProduct* sound : sparks::Sounds())
                if (sound->GetAudio() && sound->GetAudio()->GetState() == Morvane::AudioBase::Pending) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    break;
                }
            now += 20;
            app->Update();
            if (firstWith.emplace(Packages(), ms()).second)
                systemsWith[Packages()] = Systems();
        }
    };
    step(160);
    // With the burst the lantern crackles: a positional sound of the zone's
    // files, 0.4 s long, playing at his "HPS_Projectile", before his chest.
    {
        const std::vector<Morvane::SfxAudioProduct*> sounds = sparks::Sounds();
        ASSERT_EQ(sounds.size(), 1u) << "the crackle";
        auto* crackle = dynamic_cast<Morvane::Audio3D*>(sounds[0]->GetAudio());
        ASSERT_NE(crackle, nullptr) << "a sound of the audio manager, not a silent client's stand-in";
        EXPECT_EQ(crackle->GetState(), Morvane::AudioBase::Playing) << crackle->GetStateName();
        const float* at = crackle->GetWorldPosition();
        EXPECT_NEAR(at[0], x, 1e-3f);
        EXPECT_NEAR(at[1], y + zg::StartPeople::kThrowY, 1e-3f);
        EXPECT_NEAR(at[2], z + zg::StartPeople::kThrowZ, 1e-3f);
    }
    Frame();
    const Pixels burst = Frame();
    const Difference d = Compare(burst, before, {burstRect}, 3, water);
    EXPECT_GT(d.inside, 20) << "the burst's sparks in the frame";
    EXPECT_EQ(d.outside, 0) << "nothing changes away from the sparks";
    int warm = 0, other = 0, bright = 0;
    for (size_t at = 0; at < burst.size(); ++at) {
        if (burst[at] == before[at] || water[at])
            continue;
        int gain[3];
        bool added = true;
        for (int c = 0; c < 3; ++c) {
            gain[c] = Channel(burst[at], c) - Channel(before[at], c);
            added = added && gain[c] >= -1;
        }
        const bool ordered = (gain[0] + 2 >= gain[1] || Channel(burst[at], 0) == 255) &&
                             (gain[1] + 2 >= gain[2] || Channel(burst[at], 1) == 255);
        if (added && ordered)
            ++warm;
        else
            ++other;
        if (gain[0] >= 40)
            ++bright;
    }
    EXPECT_EQ(other, 0) << "of " << warm + other << " changed pixels, each brighter, red over green over blue";
    EXPECT_GT(bright, 0) << "a spark adds 40 of 255 to red at least";

    step(1400);
    EXPECT_EQ(Packages(), 1u) << "the timers keep the package listed";
    EXPECT_TRUE(sparks::Sounds().empty()) << "the crackle is done, 0.4 s long";
    EXPECT_EQ(Systems(), 0u) << "the burst has died out";
    EXPECT_EQ(Compare(Frame(), before, {burstRect}, 3, water).inside, 0) << "no spark left in the frame";

    step(1700);
    ASSERT_EQ(firstWith.count(2), 1u) << "the attached package joins the list";
    EXPECT_GE(firstWith[2], 1500 - 40);
    EXPECT_LE(firstWith[2], 1500 + 40);
    EXPECT_EQ(systemsWith[2], 1u) << "with the flare's system";
    Frame();
    const Pixels flared = Frame();
    const Difference f = Compare(flared, before, {flareRect}, 3, water);
    EXPECT_GT(f.inside, 20) << "the flare's sparks in the frame";
    EXPECT_EQ(f.outside, 0);

    // From 2.2 s the Warden flickers: at 2.3 s his opacity is halfway to a
    // third, and what lies behind him shows through him well beyond the
    // flare's sparks.
    step(2300);
    Frame();
    EXPECT_GT(Compare(Frame(), before, {flareRect}, 3, water).outside, 20) << "the Warden fades";

    step(4000);
    ASSERT_EQ(firstWith.count(0), 1u) << "the stop ends the package";
    EXPECT_GE(firstWith[0], 3000 - 40);
    EXPECT_LE(firstWith[0], 3000 + 40);
    EXPECT_EQ(systemsWith[0], 0u);
    EXPECT_EQ(Packages(), 0u) << "nothing starts again";
    EXPECT_EQ(Systems(), 0u);
    const Difference after = Compare(Frame(), before, {flareRect}, 3, water);
    EXPECT_EQ(after.inside, 0);
    EXPECT_EQ(after.outside, 0) << "the Warden's own opacity given back";

    // Once more with the Pilgrim standing beside him, the nearest person and
    // so the package's target: with the stop the lantern throws its ember
    // from before the Warden's chest into the Pilgrim's. In each frame of
    // its flight pixels change only round its path (the line between the
    // two points, raised by the arc by about a quarter of the flight's
    // seconds squared, and the ball's radius), and the changed pixels move
    // from the Warden towards the Pilgrim; once it lands nothing is left.
    // From the start his head is turned toward her, changing pixels round
    // it (the head and neck's reach from the body's origin) and nowhere
    // else; no animation plays on him here, so it stays turned.
    // On the landing the camera-shake hook is asked for one shake there.
    using People = zg::StartPeople;
    const float px = x + 1.2f, pz = z - 0.5f, py = GroundY(px, pz);
    std::snprintf(code, sizeof code,
                  "pilgrim = client_entitybody_wrap.CreateBody(0x20002, 'start_pilgrim.geo', '', 0.0, 0)\n"
                  "pilgrim.SetPosition((%.3f, %.3f, %.3f))\n"
                  "pilgrim.SetYaw(0.0)\n"
                  "gameclient_world.AddToWorld(pilgrim, 0)\n"
                  "from client import entitymanager as _entities\n"
                  "_entities.g_cppEntityMgr.RegisterEntityBody(0x20002, pilgrim)\n",
                  double(px), double(py), double(pz));
    ASSERT_TRUE(Run(code));
    ASSERT_TRUE(FramesUntil("pilgrim.IsInWorld()")) << "the Pilgrim ends his load";
    Frame();
    const Pixels beside = Frame();
    const matVector3 from = origin + matVector3(0.0f, People::kThrowY, People::kThrowZ);
    const matVector3 to(px, py + People::kStrikeY, pz);
    const float flight = (to - from).Magnitude() / Sparks::kEmberSpeed;  // s
    const float lift = -Sparks::kEmberArc * 0.3f * flight * flight + Sparks::kEmberRadius;
    Rect path{};
    ASSERT_TRUE(camera.Cover(matVector3(std::min(from.x, to.x), std::min(from.y, to.y), std::min(from.z, to.z)) -
                                 matVector3(1, 1, 1) * Sparks::kEmberRadius,
                             matVector3(std::max(from.x, to.x), std::max(from.y, to.y) + lift, std::max(from.z, to.z)) +
                                 matVector3(1, 1, 1) * Sparks::kEmberRadius,
                             path.x0, path.y0, path.x1, path.y1));
    Rect head{};
    ASSERT_TRUE(camera.Cover(origin + matVector3(-0.2f, 1.4f, -0.2f), origin + matVector3(0.2f, 1.95f, 0.2f), head.x0,
                             head.y0, head.x1, head.y1));
    ASSERT_TRUE(Run("target = characters.Character(0x20002, 'Pilgrim', 'start_pilgrim.geo', pilgrim, False)\n"
                    "characters.PlayEffect(character, '" +
                    std::string(Sparks::kPackageFile) +
                    "', gc, [character, target])\n"
                    "assert character.effects == 2\n"));
    // The ward's animation held loaded, so that its length is known when the
    // ward is hung rather than when the loader gets to it.
    assHandle<anmAnimMaster> wardAnimation;
    ASSERT_GE(wardAnimation.Bind(assId(Sparks::kWardAnimation)), 0);
    ASSERT_NE(wardAnimation.Lock(), nullptr);
    ASSERT_TRUE(FramesUntil([] { return Systems() > 0; })) << "the second burst";
    const uint64_t again = now;
    // With the burst the lantern's ray runs from his "HPS_Projectile" to her
    // "HPS_Damage1", one beam of the client's visual effects, and the ward
    // hangs at her "HPS_Projectile", before her chest: drawn again with each
    // kept out of the frame, the frame changes only within the screen box of
    // the ray's ends (with the forks' and the crackle's reach round them),
    // or of the ward's ball; both are gone before the ember flies (the check
    // of the head below sees nothing else).
    {
        Morvane::SfxBeamProduct* ray = nullptr;
        Morvane::SfxAccessoryProduct* ward = nullptr;
        for (const auto& package : Morvane::SfxManager::GetSingletonPtr()->GetPackages())
            for (Morvane::SfxProduct* product : package->GetProducts()) {
                ray = ray ? ray : dynamic_cast<Morvane::SfxBeamProduct*>(product);
                ward = ward ? ward : dynamic_cast<Morvane::SfxAccessoryProduct*>(product);
            }
        ASSERT_NE(ray, nullptr) << "the ray";
        ASSERT_NE(ward, nullptr) << "the ward";
        const Morvane::SegmentedBeamInstance* beam =
            Morvane::VfxManager::Get()->GetBeamManager().FindBeam(ray->GetBeamId());
        ASSERT_NE(beam, nullptr);
        ASSERT_FALSE(beam->segments.empty());
        EXPECT_LT((beam->segments[0]->GetPoints().front()->UpdatePosition() - from).Magnitude(), 0.01f);
        EXPECT_LT((beam->segments[0]->GetPoints().back()->UpdatePosition() - to).Magnitude(), 0.01f);
        EXPECT_FLOAT_EQ(beam->width, Sparks::kRayWidth);
        const matVector3 before(px, py + People::kThrowY, pz + People::kThrowZ);
        const matVector3 hung = ward->GetSceneBody()->GetGfxBody()->GetTransform().GetPosition();
        EXPECT_LT((hung - before).Magnitude(), 0.01f) << "the ward before her chest";
        const auto drawn = [&] {
            EXPECT_EQ(app->GetLumarc().Render(), 1);
            Pixels pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
            for (uint32_t& p : pixels)
                p &= 0xFFFFFFu;
            return pixels;
        };
        const float reach = Sparks::kRaySpread + Sparks::kRayWidth + Sparks::kRayCrackle;
        Rect rayBox{}, wardBox{};
        ASSERT_TRUE(camera.Cover(matVector3(std::min(from.x, to.x), std::min(from.y, to.y), std::min(from.z, to.z)) -
                                     matVector3(1, 1, 1) * reach,
                                 matVector3(std::max(from.x, to.x), std::max(from.y, to.y), std::max(from.z, to.z)) +
                                     matVector3(1, 1, 1) * reach,
                                 rayBox.x0, rayBox.y0, rayBox.x1, rayBox.y1));
        ASSERT_TRUE(camera.Cover(before - matVector3(1, 1, 1) * Sparks::kWardRadius,
                                 before + matVector3(1, 1, 1) * Sparks::kWardRadius, wardBox.x0, wardBox.y0,
                                 wardBox.x1, wardBox.y1));
        // A beam the package starts after the effects' step of a frame
        // (its load done late in the frame, on a loaded machine) has its
        // strip from the next frame on.
        now += 20;
        app->Update();
        ASSERT_GT(beam->piece->GetNumFaces(), 0) << "the ray's strip";
        const Pixels both = drawn();
        for (Morvane::SceneBody* shown : {beam->sceneBody.Get(), ward->GetSceneBody()}) {
            const int dimension = shown->GetDimension();
            shown->SetDimension(-2);
            const Pixels without = drawn();
            shown->SetDimension(dimension);
            const Difference d = Compare(both, without, {shown == ward->GetSceneBody() ? wardBox : rayBox}, 1, water);
            EXPECT_GT(d.inside, shown == ward->GetSceneBody() ? 4 : 10) << "drawn";
            EXPECT_EQ(d.outside, 0) << "only where it is";
        }
    }
    while (int64_t(now - again) < 3000 - 60) {
        now += 20;
        app->Update();
    }
    // Where the ember lands the camera shakes: the shake is asked for of the
    // hook the client installs, here one that records it.
    const Morvane::CameraShakeCallback clientHook = Morvane::GetCameraShakeCallback();
    ASSERT_NE(clientHook, nullptr);
    sparks::shakes.clear();
    Morvane::SetCameraShakeCallback(&sparks::RecordShake);
    const Difference glance = Compare(Frame(), beside, {head}, 2, water);
    EXPECT_GT(glance.inside, 20) << "the Warden's head turned toward the Pilgrim";
    EXPECT_EQ(glance.outside, 0) << "and nothing else changed before the ember";
    // The frames to the landing and a little after: the changed pixels' mean
    // column in each frame that shows the ember.
    std::vector<float> columns;
    int strayed = 0;
    while (int64_t(now - again) < 3000 + int64_t(flight * 1000.0f) + 200) {
        const Pixels shown = Frame();
        const Difference moved = Compare(shown, beside, {path, head}, 2, water);
        strayed += moved.outside;
        double sum = 0.0;
        int count = 0;
        for (int row = 0; row < kHeight; ++row)
            for (int column = 0; column < kWidth; ++column) {
                const size_t at = size_t(row) * kWidth + size_t(column);
                if (shown[at] != beside[at] && !water[at] && path.Holds(column, row, 0) &&
                    !head.Holds(column, row, 0)) {
                    sum += column;
                    ++count;
                }
            }
        if (count > 0)
            columns.push_back(float(sum / count));
    }
    EXPECT_EQ(strayed, 0) << "nothing changes away from the ember's path";
    Morvane::SetCameraShakeCallback(clientHook);
    ASSERT_EQ(sparks::shakes.size(), 1u) << "one shake, on the landing";
    EXPECT_LT((sparks::shakes[0].at - to).Magnitude(), 0.05f) << "at the Pilgrim's chest, where the ember lands";
    const float values[4] = {2.0f, 0.6f, 12.0f, 0.1f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sparks::shakes[0].values[i], values[i]) << i;
    ASSERT_GE(columns.size(), 3u) << "the ember is seen in flight";
    float sourceX, sourceY, targetX, targetY;
    ASSERT_TRUE(camera.Project(from, sourceX, sourceY));
    ASSERT_TRUE(camera.Project(to, targetX, targetY));
    const float sign = targetX > sourceX ? 1.0f : -1.0f;
    for (size_t i = 1; i < columns.size(); ++i)
        EXPECT_GE(sign * (columns[i] - columns[i - 1]), -1.0f) << "frame " << i << " of the flight";
    EXPECT_GT(sign * (columns.back() - columns.front()), 0.5f * std::fabs(targetX - sourceX))
        << "from the Warden towards the Pilgrim";
    EXPECT_EQ(Compare(Frame(), beside, {path}, 2, water).inside, 0) << "the ember is gone after its landing";

    ASSERT_TRUE(Run("del target\n_entities.g_cppEntityMgr.UnregisterEntityBody(0x20002)\n"
                    "gameclient_world.RemoveFromWorld(pilgrim)\ndel pilgrim\n"));

    // The scripts' "MotionBlur" reaches the running client's visual effects,
    // which its frames step: afterimages of the Warden spawn; his body
    // leaving the world ends the trail, and the afterimages fade out.
    Morvane::VfxManager* vfx = Morvane::VfxManager::Get();
    ASSERT_NE(vfx, nullptr);
    ASSERT_TRUE(Run("warden.MotionBlur(0.0, 0.05, 0.2, 1.0)\n"));
    EXPECT_TRUE(FramesUntil([&] { return vfx->GetMotionBlurManager().GetAfterimages().size() >= 2; }))
        << "afterimages in the client's frames";
    // Drawn again at the same moment with the afterimages kept out of the
    // frame: where they lie it is brighter, and nowhere darker, as glows add
    // to what lies behind them.
    const auto drawn = [&] {
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        Pixels pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    };
    const Pixels glowing = drawn();
    std::vector<std::pair<Morvane::SceneBody*, int>> kept;
    for (const Morvane::MotionBlurAfterimage& image : vfx->GetMotionBlurManager().GetAfterimages()) {
        kept.emplace_back(image.sceneBody.Get(), image.sceneBody->GetDimension());
        image.sceneBody->SetDimension(-2);
    }
    const Pixels behind = drawn();
    for (const auto& [body, dimension] : kept)
        body->SetDimension(dimension);
    int brighter = 0, darker = 0;
    for (size_t at = 0; at < glowing.size() && at < behind.size(); ++at) {
        bool up = false, down = false;
        for (int c = 0; c < 3 && !water[at]; ++c) {
            up = up || Channel(glowing[at], c) > Channel(behind[at], c);
            down = down || Channel(glowing[at], c) < Channel(behind[at], c);
        }
        brighter += up;
        darker += down;
    }
    EXPECT_GT(brighter, 0) << "the afterimages show";
    EXPECT_EQ(darker, 0) << "they add to the frame behind them";
    ASSERT_TRUE(Run("del character\ngameclient_world.RemoveFromWorld(warden)\ndel warden\n"));
    EXPECT_EQ(vfx->GetMotionBlurManager().GetNumSources(), 0u) << "the trail ends with the body";
    EXPECT_TRUE(FramesUntil([&] { return vfx->GetMotionBlurManager().GetAfterimages().empty(); }))
        << "the afterimages fade out";
}

// The lights file's spot light over the spawn, found among the scene's.
Morvane::Light* SquareSpot(Morvane::LightMaster* master)
{
    struct Spot : Morvane::LightMaster::Callback {
        bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
        {
            if (light->GetLightTypeTag() == Morvane::LightImplSpot::kTag)
                found = light;
            return true;
        }
        Morvane::Light* found = nullptr;
    } spot;
    if (master)
        master->EnumerateLights(&spot);
    return spot.found;
}

// At noon on Ultra (deferred lighting, where the square's spot light draws)
// the spawn is not washed out: seen from the default camera (4.5 m behind
// and over a person at the spawn, as the action camera stands) and from
// above the spot's pool, no pixel of the ground within the spot's range
// has a channel at 255, flora and all, the two spawn lanterns' pools among
// it (deferred, a lantern's light keeps its whole strength out to its
// fade's start, 0.4 of its 12 m range). The spot still lights the square:
// on the ground right under it (within 2 m of its foot, where its cone and
// fade are whole and it meets the ground within 12 degrees of square on)
// the green grows by the spot's share of the light there,
//   (S_g cos + A_g + P_g cos') / (S_g cos + A_g),
// S and A the sky description's sun and sky at noon, cos the sun's
// incidence on the flat, P the spot's colour times its intensity, cos' its
// own incidence; measured with the flora off, whose blades stand over the
// ground and sway.
TEST_F(StillZoneFrames, AtNoonOnUltraNoSpawnPixelSaturatesAndTheSquaresSpotStillLightsIt)
{
    ASSERT_TRUE(Run("gc.GetWeatherManager().SetCurrentDate(0, 0.5)\n"));
    Morvane::Light* spot = SquareSpot(app->GetSceneManager()->GetLightMaster());
    ASSERT_NE(spot, nullptr) << "the square's spot light";
    const zg::StartTerrain terrain(zg::kDefaultSeed);
    const std::vector<zg::StartLights::Placed> placed = zg::StartLights::Place(terrain);
    const zg::StartLights::Placed& want = placed.back();
    ASSERT_EQ(want.tag, Morvane::LightImplSpot::kTag);
    const float cx = want.position.x, cz = want.position.z, y = GroundY(cx, cz);
    Morvane::VisualQuality* quality = Morvane::VisualQuality::GetSingleton();
    ASSERT_NE(quality, nullptr);
    ASSERT_EQ(quality->SetLevel(Morvane::VisualQuality::Ultra), Morvane::VisualQuality::Ultra);
    const Camera cameras[] = {
        Camera::Looking(matVector3(cx, y + 2.4f, cz - 4.5f), matVector3(cx, y + 1.0f, cz + 2.0f)),
        Camera::Looking(matVector3(cx, y + 10.0f, cz - 9.0f), matVector3(cx, y, cz)),
    };
    for (const Camera& camera : cameras) {
        Aim(camera);
        Frame();
        const Pixels frame = Frame();
        EXPECT_TRUE(quality->IsDeferredLightingActive());
        int ground = 0, saturated = 0;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                matVector3 g;
                if (!Ground(camera, px, py, 60.0f, g) || std::hypot(g.x - cx, g.z - cz) > want.range)
                    continue;
                ++ground;
                const uint32_t p = frame[size_t(py) * kWidth + size_t(px)];
                saturated += Channel(p, 0) == 255 || Channel(p, 1) == 255 || Channel(p, 2) == 255;
            }
        EXPECT_GT(ground, kWidth * kHeight / 4) << "the spawn fills the view";
        EXPECT_EQ(saturated, 0) << "of " << ground << " pixels of the spawn, from " << camera.eye.y - y << " m up";
    }

    quality->SetFeature(Morvane::VisualQuality::DisableFlora, true);
    const Camera& above = cameras[1];
    Aim(above);
    Frame();
    const Pixels lit = Frame();
    spot->SetEnabled(false);
    Frame();
    const Pixels dark = Frame();
    spot->SetEnabled(true);
    quality->SetFeature(Morvane::VisualQuality::DisableFlora, false);
    quality->SetLevel(Morvane::VisualQuality::Normal);
    const float t = Morvane::WeatherManager::Get()->GetTimeOfDay();
    const matColor sun = zg::StartSky::ColourAt(zg::StartSky::kSun, zg::StartSky::kSunKeys, t);
    const matColor sky = zg::StartSky::ColourAt(zg::StartSky::kAmbient, zg::StartSky::kAmbientKeys, t);
    const float day = sun.g * -zg::StartSky::kSunDirection.y + sky.g;
    double got = 0.0, expected = 0.0;
    int count = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            matVector3 g;
            if (!Ground(above, px, py, 60.0f, g) || std::hypot(g.x - cx, g.z - cz) > 2.0f)
                continue;
            const size_t i = size_t(py) * kWidth + size_t(px);
            if (Channel(dark[i], 1) == 0)
                continue;
            const matVector3 to = want.position - g;
            got += double(Channel(lit[i], 1)) / double(Channel(dark[i], 1));
            expected += (day + want.colour.g * want.intensity * to.y / to.Magnitude()) / day;
            ++count;
        }
    ASSERT_GT(count, 50) << "the ground under the spot is in view";
    EXPECT_NEAR(got / count, expected / count, 0.08) << "the spot's share of the light under it";
    EXPECT_GT(got / count, 1.05) << "the spot lights the square";
}


// At noon on Ultra the sun's shadow of a person is its figure. A person
// stands at the spawn at the default camera's distance, 4.5 m, another 15
// m off (both yaw 0, in the bind pose, the flora off), and the frame is put
// against the same frame without them. A ground pixel is in shadow when
// its green keeps at most a quarter of the sun's share,
//   S_g cos / (S_g cos + A_g),
// S and A the sky description's sun and sky at noon. Each person's shape
// comes from its skin's capsules (start_people's bones): the chest's and
// belly's, 0.3 m across at least, from 0.95 to 1.45 m up, and the shins',
// 0.1 m either side of the middle from 0.2 to 0.5 m up; all of it at least
// a texel of the map (3.5 cm) inside the skin and, along the light, past
// the shadow's softness (0.25 m) above the ground, where the shadow is
// whole (a softness of 1 m left the shins' shadow under three fifths). The
// ground whose way to the sun crosses the trunk's core is in shadow (nine
// tenths of it), and near by so is most of that behind the legs' (the
// shadow of a figure, not only of its shoulders); and no ground is shadowed whose way
// to the sun misses the whole person, its arms, head and feet, with a
// texel to spare (0.5 x 0.35 m a side, 1.95 m up).
TEST_F(StillZoneFrames, AtUltraAPersonsShadowIsItsFigureNearAndFarOff)
{
    ASSERT_TRUE(Run("gc.GetWeatherManager().SetCurrentDate(0, 0.5)\n"));
    const float cx = T::kCentreX, cz = T::kCentreZ, y = GroundY(cx, cz);
    // The camera 4.5 m off across the shadows' way (the sun shines towards
    // +x +z); the other person 15 m from it, to the left.
    const float places[2][2] = {{cx, cz}, {cx - 9.5f, cz + 4.5f}};
    std::vector<matVector3> feet;
    ASSERT_TRUE(Run("import client_entitybody_wrap, gameclient_world\npeople = []\n"));
    for (int i = 0; i < 2; ++i) {
        feet.emplace_back(places[i][0], GroundY(places[i][0], places[i][1]), places[i][1]);
        char code[512];
        std::snprintf(code, sizeof code,
                      "people.append(client_entitybody_wrap.CreateBody(%d, 'start_pilgrim.geo', '', 0.0, 0))\n"
                      "people[-1].SetPosition((%.3f, %.3f, %.3f))\n"
                      "gameclient_world.AddToWorld(people[-1], 0)\n",
                      0x20001 + i, double(feet[i].x), double(feet[i].y), double(feet[i].z));
        ASSERT_TRUE(Run(code));
    }
    ASSERT_TRUE(FramesUntil("all(b.IsInWorld() for b in people)")) << "the people end their loads";
    const Camera camera =
        Camera::Looking(matVector3(cx + 3.18f, y + 2.4f, cz - 3.18f), matVector3(cx - 1.5f, y + 0.3f, cz + 1.5f));
    Morvane::VisualQuality* quality = Morvane::VisualQuality::GetSingleton();
    ASSERT_NE(quality, nullptr);
    ASSERT_EQ(quality->SetLevel(Morvane::VisualQuality::Ultra), Morvane::VisualQuality::Ultra);
    quality->SetFeature(Morvane::VisualQuality::DisableFlora, true);
    // The square's spot light put out, which casts no shadow (no lantern
    // reaches the ground checked).
    Morvane::Light* spot = SquareSpot(app->GetSceneManager()->GetLightMaster());
    ASSERT_NE(spot, nullptr);
    spot->SetEnabled(false);
    Aim(camera);
    Frame();
    const Pixels shadowed = Frame();
    ASSERT_TRUE(Run("for person in people:\n    gameclient_world.RemoveFromWorld(person)\ndel person\npeople = []\n"));
    Frame();
    const Pixels bare = Frame();
    spot->SetEnabled(true);
    quality->SetFeature(Morvane::VisualQuality::DisableFlora, false);
    quality->SetLevel(Morvane::VisualQuality::Normal);

    const float t = Morvane::WeatherManager::Get()->GetTimeOfDay();
    const matColor sun = zg::StartSky::ColourAt(zg::StartSky::kSun, zg::StartSky::kSunKeys, t);
    const matColor sky = zg::StartSky::ColourAt(zg::StartSky::kAmbient, zg::StartSky::kAmbientKeys, t);
    const matVector3 d = zg::StartSky::kSunDirection;
    const float sunShare = sun.g * -d.y / (sun.g * -d.y + sky.g);
    const matVector3 toSun = d * -8.0f;
    struct Count {
        int trunk = 0, trunkShadowed = 0, legs = 0, legsShadowed = 0, shadowedAway = 0;
    } counts[2];
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            matVector3 g;
            if (!Ground(camera, px, py, 60.0f, g))
                continue;
            const size_t i = size_t(py) * kWidth + size_t(px);
            // Each person hides what lies behind it from the camera: its
            // trunk, arms (to 0.34 m out) and head, and its legs and feet
            // (the toes 0.18 m before, the heels 0.09 m behind).
            bool hidden = false;
            for (const matVector3& f : feet)
                hidden = hidden ||
                         SegmentCrosses(camera.eye, g, f + matVector3(-0.36f, 0.55f, -0.2f), f + matVector3(0.36f, 1.9f, 0.2f)) ||
                         SegmentCrosses(camera.eye, g, f + matVector3(-0.2f, -0.1f, -0.2f), f + matVector3(0.2f, 0.55f, 0.2f));
            if (hidden)
                continue;
            for (int k = 0; k < 2; ++k) {
                const matVector3& f = feet[k];
                const auto box = [&](float hx, float y0, float y1, float hz, float x = 0.0f) {
                    return std::pair(matVector3(f.x + x - hx, f.y + y0, f.z - hz),
                                     matVector3(f.x + x + hx, f.y + y1, f.z + hz));
                };
                const auto [wholeLo, wholeHi] = box(0.5f, -0.1f, 1.95f, 0.35f);
                const bool dark = Channel(shadowed[i], 1) <= Channel(bare[i], 1) * (1.0f - 0.75f * sunShare);
                const auto [trunkLo, trunkHi] = box(0.15f, 0.95f, 1.45f, 0.07f);
                const auto [leftLo, leftHi] = box(0.02f, 0.2f, 0.5f, 0.02f, 0.1f);
                const auto [rightLo, rightHi] = box(0.02f, 0.2f, 0.5f, 0.02f, -0.1f);
                Count& c = counts[k];
                if (SegmentCrosses(g, g + toSun, trunkLo, trunkHi)) {
                    ++c.trunk;
                    c.trunkShadowed += dark;
                } else if (SegmentCrosses(g, g + toSun, leftLo, leftHi) ||
                           SegmentCrosses(g, g + toSun, rightLo, rightHi)) {
                    ++c.legs;
                    c.legsShadowed += dark;
                }
                if (dark && (g - f).Magnitude() < 6.0f && !SegmentCrosses(g, g + toSun, wholeLo, wholeHi))
                    ++c.shadowedAway;
            }
        }
    const char* who[2] = {"at the spawn", "15 m off"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(who[k]);
        const Count& c = counts[k];
        ASSERT_GT(c.trunk, k == 0 ? 40 : 3) << "the trunk's shadow falls in view";
        EXPECT_GE(c.trunkShadowed * 10, c.trunk * 9) << c.trunkShadowed << " of " << c.trunk;
        // Far off the legs' shadow is foreshortened to less than a pixel.
        if (k == 0) {
            ASSERT_GT(c.legs, 10) << "the legs' shadow falls in view";
            EXPECT_GT(c.legsShadowed * 3, c.legs * 2) << c.legsShadowed << " of " << c.legs << " behind the legs";
        }
        EXPECT_EQ(c.shadowedAway, 0) << "shadow where the sun's way misses the person";
    }
}

}  // namespace
