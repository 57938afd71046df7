// The overhead manager's frame on the engine shell's headless 1920 x 1080
// device: Update over 200 people in view, each with a name, a health bar and
// three floating texts, against a loop that only projects the same head
// points and sets the same five positions; and Update over 10 people with
// 20 floating texts each (the overlap layout) against placing the texts at
// their anchors without the overlap checks. Compare each pair's times.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/winmain.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "ostrel2/thread/thrThreading.h"

#include "../lumarc/bench_quiet.h"

#include <Python.h>
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Parsed once by the Environment constructor. The uiid is the name a template is asked for by:
// Fill passes "FloatingText" to FloatText, so the two spellings must agree.
const char kTemplates[] = R"(<TemplateWidgets>
  <Text uiid="OverheadName"><size><width>160</width><height>16</height></size><childAnchor>5</childAnchor></Text>
  <ProgressBar uiid="OverheadHealth"><size><width>64</width><height>6</height></size><childAnchor>5</childAnchor>
  </ProgressBar>
  <WidgetComposite uiid="FloatingText"><Text uiid="Text"><size><width>120</width><height>16</height></size></Text>
    <size><width>120</width><height>16</height></size><childAnchor>5</childAnchor></WidgetComposite>
</TemplateWidgets>)";

// Load ignores the asset id and returns 0, so no effect file has to exist in the temporary folder.
class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId&) override { return 0; }
};

void Components(gfxDeviceComponents& c)
{
    gfxDefaultComponents(c);
    c.globalEffect = std::make_unique<GlobalEffect>();
}

// Writes an opaque white 64 x 64 image with 32 bits a pixel. The 31 header words are 124 bytes,
// the size the first word states, and the row length is 64 * 4 = 256. With the 4-byte mark and
// 16,384 bytes of pixels the file has 16,512 bytes.
void WriteMouseMask(const std::string& path)
{
    const uint32_t header[31] = {124, 0x100F, 64, 64, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x1000, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFFu);
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
}

// A body without geometry: its bounds are whatever box AddPeople has set, returned as they stand.
class BoxBody : public gfxBody {
public:
    const phyBoundingBox& GetBounds() override { return box; }
    phyBoundingBox box;
};

// The shell, the UI with the overhead container and templates, the scripts'
// entity manager, a scene and its view looking along +z.
struct Environment {
    // Each early return leaves app or ui null, which Ready reports, so a machine where the shell
    // cannot start skips the benchmarks rather than crashing. The steps depend on their order: the
    // folder before the mask file, the shell before the UI, the interpreter before the entity
    // manager.
    Environment()
    {
        // The last argument 0 keeps a value already set in the environment.
        setenv("MV_HEADLESS", "1", 0);
        thrEnableThreading();
        char folder[] = "/tmp/mv_bench_overhead_XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0)
            return;
        // A relative path, so it must come after chdir; the same folder is added below as the
        // search path for .dds files.
        WriteMouseMask("ui_mouse_mask.dds");
        // Registered before the app exists, so that the maker is in place when start-up needs the
        // device's components.
        gfxDevice::SetComponentMaker(&Components);
        app = std::make_unique<LumarcApp>(nullptr);
        gfxDeviceSettings& s = app->GetSettings();
        s.windowedWidth = 1920;
        s.windowedHeight = 1080;
        s.fullScreen = 0;
        // Initialize is tried only if the window was made; both return 0 on success.
        if (app->CreateEngineWindow(nullptr, nullptr, nullptr, "UI", SW_SHOW) != 0 || app->Initialize() != 0) {
            app.reset();
            return;
        }
        assSearchPaths::Instance().AddPath(folder, ".dds");
        app->GetLumarc().GetAssetManager().AddResolver(&resolver);
        ui = std::make_unique<UIManager>();
        // The larger UI size has nearly the window's shape: 1080 / 960 is 1.125 and 1920 / 1706 is
        // about the same.
        if (ui->Init(nullptr, app->GetWindow(), &app->GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960), nullptr,
                     nullptr) != 0) {
            ui.reset();
            return;
        }
        TiXmlDocument templates;
        templates.Parse(kTemplates);
        ui->LoadTemplateWidgets(templates.RootElement());
        auto* window = new Window(utlPoint(0, 0), utlPoint(1706, 960), true);
        window->SetID("Overhead");
        ui->GetRootWindow()->InsertChild(window);
        auto* container = new WidgetComposite(utlPoint(1706, 960), true);
        container->SetID("FloatText");
        window->InsertChild(container);

        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
        // Puts a package and its entitymanager module straight into sys.modules, so importing them
        // needs no script files. AddMethodCall takes any positional arguments and does nothing.
        // This has to run before EntityManager::Create.
        PyRun_SimpleString("import sys, types\n"
                           "pkg = types.ModuleType('client')\n"
                           "pkg.__path__ = []\n"
                           "em = types.ModuleType('client.entitymanager')\n"
                           "em.AddMethodCall = lambda *record: None\n"
                           "em.RunMethods = lambda: None\n"
                           "pkg.entitymanager = em\n"
                           "sys.modules['client'] = pkg\n"
                           "sys.modules['client.entitymanager'] = em\n");
        // Unlike the failures above, this one ends the process.
        if (!Morvane::EntityManager::Create())
            std::abort();
        scene = std::make_unique<Morvane::WorldSceneManager>();
        view = std::make_unique<SceneView>(utlPoint(1280, 960), true);
        TiXmlElement element("SceneView");
        view->Load(&element);
        // The view has the window's pixel size, and the field of view is a quarter turn in
        // radians.
        view->GetView()->SetSize(1920, 1080);
        view->GetView()->SetFieldOfView(1.5707964f);
        view->GetView()->SetEnvironment(scene.get());
    }
    bool Ready() const { return app && ui && view && view->GetView(); }

    // `count` people in a grid across the view, 30 to 40 units out.
    void AddPeople(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* render = new BoxBody;
            render->box.SetMinMax(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 2.0f, 0.5f));
            phySkeleton& skeleton = render->GetSkeleton();
            skeleton.SetNumBones(1);
            skeleton.GetBone(0).Init(0, -1);
            skeleton.GetBone(0).SetName("Bip01");
            skeleton.GetBone(0).m_position = matVector3(0.0f, 1.6f, 0.0f);
            skeleton.RebuildLinks();
            skeleton.MarkChanged();
            // Ids start at 1000 and stay distinct because bodies is only ever emptied as a whole.
            // The next run then uses the same ids again, so RemovePeople must unregister them.
            const uint64_t id = 1000 + bodies.size();
            auto* body = new Morvane::EntityBody(id, render, 0);
            // Twenty to a row and ten rows, after which the rows repeat. Person 47 stands at x = 7
            // * 3 - 30 = -9, y = 2 - 5 = -3 and z = 30 + 5 = 35.
            body->SetPosition(matVector3(float(i % 20) * 3.0f - 30.0f, float(i / 20 % 10) - 5.0f, 30.0f + float(i % 7)));
            Morvane::EntityManager::Get()->RegisterEntityBody(id, body);
            body->GetSceneBody()->SetInWorld(scene.get());
            // Run draws no scene, so the stamp is set by hand to make the body count as drawn in
            // the current frame.
            body->GetSceneBody()->SetVisibilityStamp(scene->GetFrameCounter());
            bodies.push_back(body);
        }
    }
    void RemovePeople()
    {
        // Each body leaves the scene and the entity manager before it is deleted, so neither is
        // left with a dead pointer.
        for (Morvane::EntityBody* body : bodies) {
            body->GetSceneBody()->SetInWorld(nullptr);
            Morvane::EntityManager::Get()->UnregisterEntityBody(body->GetEntityId());
            delete body;
        }
        bodies.clear();
        ui->Update(0);
    }

    // Members are destroyed in reverse order: the view goes before the scene it shows, and the
    // resolver outlives the app whose asset manager was given its address.
    mvbench::QuietReports quiet;
    assFileNameResolver resolver;
    std::unique_ptr<LumarcApp> app;
    std::unique_ptr<UIManager> ui;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::unique_ptr<SceneView> view;
    std::vector<Morvane::EntityBody*> bodies;
};

Environment& Env()
{
    // Built on the first call and shared by all four benchmarks, so each must leave it without
    // people.
    static Environment env;
    return env;
}

// The manager with the pieces for everyone; the widgets of each person in
// order name, bar, texts.
std::unique_ptr<Morvane::OverheadManager> Fill(Environment& env, int people, int texts, bool nameAndBar,
                                               std::vector<std::vector<Widget*>>& widgets)
{
    env.AddPeople(people);
    auto manager = std::make_unique<Morvane::OverheadManager>(env.view.get());
    for (Morvane::EntityBody* body : env.bodies) {
        const uint64_t id = body->GetEntityId();
        if (nameAndBar) {
            manager->DisplayName(id, u"Pilgrim", 0xFFFFFFFFu);
            manager->DisplayHealth(id, 0.5f);
        }
        for (int t = 0; t < texts; ++t)
            manager->FloatText(id, u"12", 0xFFFF8000u, "FloatingText");
        // Missing pieces are left out here, and Run notices the shortfall by counting. The list is
        // added even when empty, so widgets[i] belongs to bodies[i], as PlacePlainly expects.
        const Morvane::OverheadManager::OverheadEntry* entry = manager->FindEntry(id);
        std::vector<Widget*> own;
        if (entry) {
            if (entry->name)
                own.push_back(entry->name);
            if (entry->health)
                own.push_back(entry->health);
            own.insert(own.end(), entry->floatTexts.begin(), entry->floatTexts.end());
        }
        widgets.push_back(own);
    }
    return manager;
}

// The plain way: each person's head point projected and turned into UI
// units, and every piece put there.
void PlacePlainly(Environment& env, const std::vector<std::vector<Widget*>>& widgets)
{
    gfxView* view = env.view->GetView();
    const float sx = env.ui->GetScaleX(), sy = env.ui->GetScaleY();
    for (size_t i = 0; i < env.bodies.size(); ++i) {
        gfxBody* render = env.bodies[i]->GetGfxBody();
        // Brings the skeleton up to date before the bone's world position is read.
        render->UpdateConnections();
        int pixel[2] = {0, 0};
        view->WorldToScreen(render->GetSkeleton().GetBone(0).m_world.GetPosition(), pixel);
        // Adding 0.5 before the cast rounds to the nearest unit: at a scale of 1.125, pixel 901
        // gives 800.9, then 801.4, and so 801.
        const utlPoint at(int32_t(float(pixel[0]) / sx + 0.5f), int32_t(float(pixel[1]) / sy + 0.5f));
        for (Widget* w : widgets[i]) {
            w->SetAnchorOffset(at);
            w->SetVisible(true);
        }
    }
}

// Both sides of a pair get the same people and pieces from Fill, outside the timed loop; only the
// placing differs.
void Run(benchmark::State& state, int people, int texts, bool nameAndBar, bool plain)
{
    Environment& env = Env();
    if (!env.Ready()) {
        state.SkipWithError("no shell or UI");
        return;
    }
    std::vector<std::vector<Widget*>> widgets;
    std::unique_ptr<Morvane::OverheadManager> manager = Fill(env, people, texts, nameAndBar, widgets);
    size_t pieces = 0;
    for (const auto& own : widgets)
        pieces += own.size();
    // Expects 200 * (3 + 2) = 1,000 pieces for the first pair and 10 * 20 = 200 for the second.
    // Without this check a missing template would make a run look fast.
    if (pieces != size_t(people) * size_t(texts + (nameAndBar ? 2 : 0))) {
        state.SkipWithError("the pieces were not made");
    } else {
        for (auto _ : state) {
            if (plain)
                PlacePlainly(env, widgets);
            else
                manager->Update(16);
            benchmark::ClobberMemory();
        }
        // Items are people, not pieces, so rates compare only within a pair.
        state.SetItemsProcessed(int64_t(state.iterations()) * people);
    }
    // Reached after a failed count too. The manager goes first, while the bodies it was filled for
    // still exist.
    manager.reset();
    env.RemovePeople();
}

// The first pair has names and bars; the second leaves them out, so that floating texts are the
// whole load.
void BM_OverheadUpdate200People(benchmark::State& state) { Run(state, 200, 3, true, false); }
void BM_PlainPlacement200People(benchmark::State& state) { Run(state, 200, 3, true, true); }
void BM_OverheadUpdate20TextsEach(benchmark::State& state) { Run(state, 10, 20, false, false); }
void BM_PlainPlacement20TextsEach(benchmark::State& state) { Run(state, 10, 20, false, true); }

BENCHMARK(BM_OverheadUpdate200People);
BENCHMARK(BM_PlainPlacement200People);
BENCHMARK(BM_OverheadUpdate20TextsEach);
BENCHMARK(BM_PlainPlacement20TextsEach);

}  // namespace
