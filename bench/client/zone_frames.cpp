// The start zone drawn by the game client at 1024 x 768 on the software
// reference device, as the zone frames' test draws it at a small size: the
// client on the build's compiled effects with a UI of no widgets, the zone
// the build generates entered through the bundled scripts' map building,
// three people walking on the square, frames from three fixed cameras (over
// the lake, at a house, at the people) with 1 and 8 raster threads, with
// the edge antialiasing as bundled and without it (its share), at the
// default graphics level (Normal) and at Ultra (shadows and deferred
// lights), set as a user sets it in the settings' "Mode". Each
// frame is the client's update and render; the counters give its
// milliseconds, the part the update takes (scripts, animation, the terrain
// display's step, the UI's queue) and, measured apart on the same frame,
// the part the view's display list takes (the body container's cull, the
// light triage, the submissions of bodies, flora and terrain); the rest of
// the render is the effects' and the device's. Of the device's, `pass_ms`
// is the main thread's time in the frame-size pixel passes (surface copies
// and Present that run on it, the window's upload included; copies queued in
// the raster threads' tiles and the draws a pass waits for are the pool's
// work), `copies` the StretchRect calls of a frame and the `flush_` ones
// a frame's copies that finished the queued draws first, by cause. Start-up to the first frame
// of the zone is timed whole: the client's start, the map's building and the
// frames until every static body is in and the first frame is drawn.
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/zonewriter.h"

#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/mvmain/winmain.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "lumarc/framework/Lumarc.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/errorreport.h"

#include "../lumarc/bench_quiet.h"

#include <benchmark/benchmark.h>

#include <Python.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace zg = Morvane::zonegen;
using T = zg::StartTerrain;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1024, kHeight = 768;
// The client's frame step between two frames: 30 frames a second.
constexpr uint64_t kFrameMs = 33;
// The frames the static bodies and people are given to end their loads.
constexpr int kLoadFrames = 1000;

uint64_t g_now = 100000;
uint64_t Tick(void*) { return g_now; }
void Sleep(uint32_t ms, void*) { g_now += ms; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool True(const char* expression)
{
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* r = PyRun_String(expression, Py_eval_input, globals, globals);
    const bool holds = r && PyObject_IsTrue(r) == 1;
    Py_XDECREF(r);
    PyErr_Clear();
    return holds;
}

bool Run(const std::string& code) { return PyRun_SimpleString(code.c_str()) == 0; }

struct Camera {
    matVector3 eye, at;
};

class Zone {
public:
    Zone(bool antialiasing, int32_t level);
    ~Zone();
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

    // The client started and in the zone, or null with the reason in `error`.
    Morvane::GameClient* Client() { return m_client.get(); }
    const std::string& Error() const { return m_error; }
    double StartToFirstFrameMs() const { return m_startMs; }

    void Frame()
    {
        g_now += kFrameMs;
        m_client->Update();
        m_client->GetLumarc().Render();
    }
    gfxView* View() { return Morvane::GameUIManager::Get()->GetWorldDisplay()->GetView(); }
    void Aim(const Camera& c)
    {
        matVector3 look = c.at - c.eye;
        look.Normalize();
        matQuaternion q;
        matQuaternionFromDirection(look, matVector3(0, 1, 0), q);
        View()->GetCamera().SetOrientation(q);
        View()->GetCamera().SetPosition(c.eye);
        // The terrain display hands over the camera's geometry at once.
        if (Morvane::TerrainVisualizerClient* terrain = m_client->GetTerrain())
            terrain->SetFlag(true, Morvane::TerrainVisualizerClient::kFlagSynchronous);
        for (int i = 0; i < 3; ++i)
            Frame();
    }
    void SetThreads(unsigned threads)
    {
        mvd3d9::SetRasterThreads(m_client->GetLumarc().GetDevice()->GetD3DDevice(), threads);
    }
    float GroundY(float x, float z)
    {
        matVector3 end(x, -100.0f, z);
        m_client->GetWorld()->GetTerrainManager().IntersectRay(matVector3(x, 100.0f, z), end, 0, false);
        return end.y;
    }
    Camera Cameras(int which)
    {
        if (which == 0) {
            // Over the lake from the flat's edge, 75 m up, 15 degrees down.
            const matVector3 lake(T::kCentreX + T::kValleyAxisX * T::kLakeDistance, T::kWaterLevel,
                                  T::kCentreZ + T::kValleyAxisZ * T::kLakeDistance);
            const matVector3 eye(520.0f, 75.0f, 540.0f);
            matVector3 flat(lake.x - eye.x, 0.0f, lake.z - eye.z);
            flat.Normalize();
            const float down = 15.0f * 3.14159265f / 180.0f;
            return {eye, eye + flat * std::cos(down) + matVector3(0, -std::sin(down), 0)};
        }
        if (which == 1) {
            // 16 m off the house nearest the centre, at eye height.
            matVector3 away(T::kCentreX - m_house.x, 0.0f, T::kCentreZ - m_house.z);
            away.Normalize();
            matVector3 eye = m_house + away * 16.0f;
            eye.y = GroundY(eye.x, eye.z) + 1.7f;
            return {eye, matVector3(m_house.x, m_house.y + 2.5f, m_house.z)};
        }
        // The people's square from its south side, 4 m up.
        const float ground = GroundY(542.0f, 542.0f);
        return {matVector3(542.0f, ground + 4.0f, 528.0f), matVector3(542.0f, ground + 1.0f, 542.0f)};
    }

private:
    void Stop();

    std::string m_folder;
    std::unique_ptr<Morvane::GameClient> m_client;
    std::string m_error;
    double m_startMs = 0.0;
    matVector3 m_house;
};

// Every client goes before the process ends: the interpreter's bindings
// are gone by the time static objects are destroyed.
Zone::~Zone()
{
    if (m_client)
        Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(m_folder, ignored);
    }
}

void Zone::Stop()
{
    Run("from client import zone\nzone.Leave()\n[gameclient_world.RemoveFromWorld(b) for b in people]\npeople = []\n");
    m_client->Shutdown();
    m_client.reset();
    while (Morvane::ErrorHandlerCount() > 0) {
        Morvane::ErrorHandler* h = Morvane::GetErrorHandler(0);
        Morvane::RemoveErrorHandler(h);
        delete h;
    }
}

Zone::Zone(bool antialiasing, int32_t level)
{
    thrEnableThreading();
    setenv("MV_HEADLESS", "1", 0);
    char folder[] = "/tmp/mv_bench_zone_frames_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) {
        m_error = "no scratch folder";
        return;
    }
    m_folder = folder;
    const std::string source = MV_SOURCE_ROOT;
    std::ofstream("morvane.cfg") << "[Paths]\nEffects = \"" << source << "/data/effects\"\nCompiledEffects = \""
                                 << zg::CompiledEffectsFolder() << "|.fxc|.shc\"\nData = \"data\"\nMaps = \""
                                 << MV_ZONE_DATA << "/maps/\"\n";
    std::ofstream("login.cfg") << "[Auth]\nHost = \"localhost\"\n";
    // The bundled settings' graphics (the default level, antialiased), or
    // another level as the settings name it.
    std::ofstream("client.cfg") << "[Client]\nFullscreen = false\nWindowedWidth = " << kWidth
                                << "\nWindowedHeight = " << kHeight << "\n[Graphics]\nAntialiasing = "
                                << (antialiasing ? "true" : "false") << "\nMode = \""
                                << Morvane::VisualQuality::GetLevelName(level) << "\"\n";
    mkdir("data", 0755);
    for (const char* name : {"ui_mouse_mask.dds", "DefaultNoTexture.dds"})
        std::ofstream(std::string("data/") + name, std::ios::binary)
            << std::ifstream(source + "/data/" + name, std::ios::binary).rdbuf();
    // No widgets: nothing covers the world display.
    std::ofstream("data/Morvane_UI_EXPORT.xml")
        << "<MorvaneUI><Definitions><Colors/><Fonts/><Textures/><Animations/><TemplateWidgets/></Definitions>"
           "<Widgets/></MorvaneUI>";
    if (!Py_IsInitialized()) {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        Run("import sys\nsys.path.insert(0, '" + source + "/data/scripts')\n");
    }
    mvcompat::SetTickSource(&Tick, nullptr);
    Lumarc::SetSleepFunction(&Sleep, nullptr);
    SetDebugOutputSink([](const char*, void*) {}, nullptr);
    SetMessageBoxHandler([](const MessageBoxRequest& box, void*) { return box.defaultAnswer; }, nullptr);

    const Clock::time_point start = Clock::now();
    m_client = std::make_unique<Morvane::GameClient>(nullptr);
    if (m_client->Initialize() != 0) {
        m_error = "the client did not start";
        m_client.reset();
        return;
    }
    const Morvane::VisualQuality* quality = Morvane::VisualQuality::GetSingleton();
    if (!quality || quality->GetLevel() != level) {
        m_error = std::string("the client did not take the level ") + Morvane::VisualQuality::GetLevelName(level);
        return;
    }
    PyModule_AddObject(PyImport_AddModule("__main__"), "gc", Morvane::CreateGameClientScriptObject(m_client.get()));
    if (!Run("from client import zone\nassert zone.BuildMap(gc, 'start')\n")) {
        m_error = "the zone was not built";
        return;
    }
    for (int i = 0; i < kLoadFrames && !True("all(b.IsInWorld() for b in zone._statics)"); ++i)
        Frame();
    Frame();
    m_startMs = Ms(Clock::now() - start);

    // The house nearest the centre, from the body table the scripts read.
    std::ifstream table(std::string(MV_ZONE_DATA) + "/maps/start/start_bodies.txt");
    std::string line;
    std::getline(table, line);
    float nearest = 1e9f;
    while (std::getline(table, line)) {
        char kind[64] = {};
        float x, y, z, yaw, scale;
        if (std::sscanf(line.c_str(), "%63s %f %f %f %f %f", kind, &x, &y, &z, &yaw, &scale) == 6 &&
            std::string(kind) == "start_house" && std::hypot(x - T::kCentreX, z - T::kCentreZ) < nearest) {
            nearest = std::hypot(x - T::kCentreX, z - T::kCentreZ);
            m_house = matVector3(x, y, z);
        }
    }
    if (nearest > 1e8f)
        m_error = "no house in the body table";

    // Three people walking on the square.
    Run("import client_entitybody_wrap, gameclient_world\npeople = []\n");
    const struct {
        const char* geometry;
        float x, z;
    } people[] = {{"start_warden.geo", 536.0f, 540.0f}, {"start_pilgrim.geo", 542.0f, 544.0f},
                  {"start_courier.geo", 548.0f, 540.0f}};
    for (int i = 0; i < 3; ++i) {
        char code[512];
        std::snprintf(code, sizeof code,
                      "people.append(client_entitybody_wrap.CreateBody(%d, '%s', '', 0.0, 0))\n"
                      "people[-1].SetPosition((%.3f, %.3f, %.3f))\n"
                      "gameclient_world.AddToWorld(people[-1], 0)\n",
                      0x20001 + i, people[i].geometry, double(people[i].x),
                      double(GroundY(people[i].x, people[i].z)), double(people[i].z));
        Run(code);
    }
    for (int i = 0; i < kLoadFrames && !True("all(b.IsInWorld() for b in people)"); ++i)
        Frame();
    Run("[b.PlayAnimation('start_walk.anm', 0.0, 1.0, 1, 0.0, '') for b in people]\n");
}

const char* const kCameraNames[3] = {"lake", "house", "people"};
const int32_t kLevels[2] = {Morvane::VisualQuality::Normal, Morvane::VisualQuality::Ultra};

// Arguments: the camera (0 over the lake, 1 at the house, 2 at the people),
// the raster threads, the edge antialiasing (1 as the bundled settings
// have it, 0 off) and the graphics level (0 Normal, 1 Ultra). Each run
// starts a client of its own.
void BM_ZoneFrame(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    const int32_t level = kLevels[state.range(3)];
    Zone zone(state.range(2) != 0, level);
    if (!zone.Client() || !zone.Error().empty()) {
        state.SkipWithError(zone.Error().c_str());
        return;
    }
    state.SetLabel(std::string(kCameraNames[state.range(0)]) + " " + Morvane::VisualQuality::GetLevelName(level));
    zone.SetThreads(unsigned(state.range(1)));
    zone.Aim(zone.Cameras(int(state.range(0))));
    // Steady frames: one frame first, and the shader routines its draws met
    // made (on the compile thread) before the timing.
    g_now += kFrameMs;
    zone.Client()->Update();
    zone.Client()->GetLumarc().Render();
    mvsh::jit::WaitForCompiles();
    IDirect3DDevice9* device = zone.Client()->GetLumarc().GetDevice()->GetD3DDevice();
    const uint64_t passStart = mvd3d9::GetRasterStats(device).passNanoseconds;
    const uint64_t copiesStart = mvd3d9::CallCount(device, mvd3d9::Call::StretchRect);
    const mvd3d9::RasterStats statsStart = mvd3d9::GetRasterStats(device);
    double update = 0.0, list = 0.0;
    for (auto _ : state) {
        g_now += kFrameMs;
        const Clock::time_point a = Clock::now();
        zone.Client()->Update();
        const Clock::time_point b = Clock::now();
        zone.Client()->GetLumarc().Render();
        state.PauseTiming();
        update += Ms(b - a);
        // The same frame's display list again, alone.
        const Clock::time_point c = Clock::now();
        zone.View()->BuildDisplayList();
        list += Ms(Clock::now() - c);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["update_ms"] = update / n;
    state.counters["display_list_ms"] = list / n;
    state.counters["pass_ms"] = double(mvd3d9::GetRasterStats(device).passNanoseconds - passStart) / 1e6 / n;
    state.counters["copies"] = double(mvd3d9::CallCount(device, mvd3d9::Call::StretchRect) - copiesStart) / n;
    const mvd3d9::RasterStats stats = mvd3d9::GetRasterStats(device);
    const char* const flushNames[] = {"flush_compressed", "flush_stretch", "flush_offset", "flush_held_source",
                                      "flush_sampled_dst"};
    static_assert(std::size(flushNames) == size_t(mvd3d9::CopyFlush::Count));
    for (size_t i = 0; i < std::size(flushNames); ++i)
        state.counters[flushNames[i]] = double(stats.copyFlushes[i] - statsStart.copyFlushes[i]) / n;
}
BENCHMARK(BM_ZoneFrame)
    ->ArgsProduct({{0, 1, 2}, {1, 8}, {1, 0}, {0, 1}})
    ->ArgNames({"camera", "threads", "antialiasing", "level"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The client's start to the first frame of the zone, a client each time.
void BM_ZoneStartToFirstFrame(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    for (auto _ : state) {
        Zone zone(true, Morvane::VisualQuality::Normal);
        if (!zone.Client() || !zone.Error().empty()) {
            state.SkipWithError(zone.Error().c_str());
            return;
        }
        state.SetIterationTime(zone.StartToFirstFrameMs() / 1000.0);
    }
}
BENCHMARK(BM_ZoneStartToFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
