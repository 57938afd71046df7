// The overhead manager over the bundled UI definition's templates on a real
// UI manager at scale (1.2, 1.125) (a 1536 x 1080 screen for the 1280 x 960
// UI), a scene view of a real world scene, and entity bodies built in code.
// The view's camera stands at the origin looking along +z with a field of
// view of pi/2 across the 1536 pixels, so a point (x, y, z) projects to
// (768 + 768 x / z, 540 - 768 y / z), rounded. Each person's box runs from
// (-0.5, 0, -0.5) to (0.5, 2, 0.5) about its position, its head bone
// "Bip01" stands 1.6 above it.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/progressbar.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "compat/win32/winuser.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "shared/mv/game/connectionpointutil.h"

#include "support/engine_device.h"
#include "support/python_test_support.h"
#include "script_fixture.h"
#include "support/scratch.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

namespace overhead_test {

using Morvane::OverheadManager;

LRESULT Plain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A render body whose bounds are its box, whatever it holds.
class BoxBody : public gfxBody {
public:
    const phyBoundingBox& GetBounds() override { return box; }
    phyBoundingBox box;
};

// A render body whose bounds take in what hangs on it, as a person's do
// while a particle system plays on it.
class EffectBody : public BoxBody {
public:
    const phyBoundingBox& GetBounds() override
    {
        merged = box;
        for (int i = 0; i < GetNumConnections(); ++i)
            if (gfxBodyBase* child = GetConnection(i)->GetChild())
                merged.MergeTransformed(child->GetTransform(), child->GetBounds(), GetTransform());
        return merged;
    }
    phyBoundingBox merged;
};

void AddSocket(gfxBody& body, int32_t name, const matVector3& offset)
{
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    auto* cp = new phyCPDefinitionImpl;
    cp->m_id = int32_t(body.GetConnectionPoints()->m_points.size());
    cp->m_boneIndex = 0;
    cp->m_orientation = matQuaternion::Identity;
    cp->m_position = offset;
    cp->m_attributes.push_back({"cpName", std::string("HPS_") + Morvane::ConnectionPointUtil::GetCPNameText(name)});
    body.GetConnectionPoints()->m_points.push_back(phyCPDefinition(cp));
}

class OverheadTest : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        assSearchPaths::Instance().AddPath(mvtest::DataFolder().c_str(), ".xml");
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Plain;
        wc.lpszClassName = "OverheadTestWindow";
        RegisterClassExA(&wc);
        hwnd = CreateWindowExA(0, "OverheadTestWindow", "Overhead", WS_OVERLAPPEDWINDOW, 0, 0, 1536, 1080, nullptr,
                               nullptr, nullptr, nullptr);
        ui = std::make_unique<UIManager>();
        ASSERT_EQ(ui->Init(nullptr, hwnd, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
        ui->SetResolution(1536, 1080);
        ASSERT_FLOAT_EQ(ui->GetScaleX(), 1.2f);
        ASSERT_FLOAT_EQ(ui->GetScaleY(), 1.125f);
        ASSERT_EQ(ui->LoadDefinitions("Morvane_UI_EXPORT.xml", nullptr), 0);
        container = OverheadManager::GetContainer();
        ASSERT_NE(container, nullptr);
        NewGlobals();
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        scene = std::make_unique<Morvane::WorldSceneManager>();
        view = std::make_unique<SceneView>(utlPoint(1280, 960), true);
        TiXmlElement element("SceneView");
        ASSERT_EQ(view->Load(&element), 0);
        view->GetView()->SetSize(1536, 1080);
        view->GetView()->SetFieldOfView(1.5707964f);
        view->GetView()->SetEnvironment(scene.get());
        manager = std::make_unique<OverheadManager>(view.get());
        scene->AddListener(manager.get());
    }
    void TearDown() override
    {
        if (scene && manager)
            scene->RemoveListener(manager.get());
        manager.reset();
        for (Morvane::EntityBody* body : bodies) {
            if (body->GetSceneBody() && body->GetSceneBody()->GetWorld())
                body->GetSceneBody()->SetInWorld(nullptr);
            if (Morvane::EntityManager::Get())
                Morvane::EntityManager::Get()->UnregisterEntityBody(body->GetEntityId());
            delete body;
        }
        bodies.clear();
        view.reset();
        scene.reset();
        Morvane::EntityManager::Destroy();
        if (globals)
            RemoveStandInEntityManager();
        DropGlobals();
        if (ui)
            ui->UnInit();
        ui.reset();
        DestroyWindow(hwnd);
        UnregisterClassA("OverheadTestWindow", nullptr);
        assSearchPaths::Instance().Clear();
    }
    // A person standing at the position, in the scene and drawn in its
    // current frame, with the head bone and, when asked, the anchor's point
    // 0.2 above the head bone.
    Morvane::EntityBody& Person(uint64_t id, const matVector3& at, bool anchorPoint = false,
                                BoxBody* render = new BoxBody)
    {
        render->box.SetMinMax(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 2.0f, 0.5f));
        phySkeleton& skeleton = render->GetSkeleton();
        skeleton.SetNumBones(1);
        phyBone& bone = skeleton.GetBone(0);
        bone.Init(0, -1);
        bone.SetName("Bip01");
        bone.m_shared->m_defaultPosition = matVector3(0.0f, 1.6f, 0.0f);
        bone.m_position = matVector3(0.0f, 1.6f, 0.0f);
        skeleton.RebuildLinks();
        skeleton.MarkChanged();
        if (anchorPoint)
            AddSocket(*render, 5, matVector3(0.0f, 0.2f, 0.0f));
        auto* body = new Morvane::EntityBody(id, render, 0);
        bodies.push_back(body);
        body->SetPosition(at);
        render->UpdateConnections();
        EXPECT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(id, body));
        body->GetSceneBody()->SetInWorld(scene.get());
        Drawn(*body);
        return *body;
    }
    void Drawn(Morvane::EntityBody& body) { body.GetSceneBody()->SetVisibilityStamp(scene->GetFrameCounter()); }
    void NotDrawn(Morvane::EntityBody& body)
    {
        body.GetSceneBody()->SetVisibilityStamp(scene->GetFrameCounter() - 1);
    }
    // The container's children made from a template.
    std::vector<Widget*> Pieces(const std::string& id) const
    {
        std::vector<Widget*> out;
        for (Widget* w : container->GetChildren())
            if (w->GetID() == id)
                out.push_back(w);
        return out;
    }
    bool Destroyed(Widget* w) const { return ui->IsQueuedForDestruction(w); }
    void Wrap()
    {
        PyObject* object = manager->CreateScriptObject();
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "oh", object);
        Py_DECREF(object);
    }

    // Made before the assets, which it would otherwise leave unable to
    // lock, and gone after them.
    std::unique_ptr<Morvane::GameClient> client = std::make_unique<Morvane::GameClient>(nullptr);
    mvtest::EngineDevice device;
    mvtest::DataAssets assets;
    HWND hwnd = nullptr;
    std::unique_ptr<UIManager> ui;
    WidgetComposite* container = nullptr;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::unique_ptr<SceneView> view;
    std::unique_ptr<OverheadManager> manager;
    std::vector<Morvane::EntityBody*> bodies;
};

TEST_F(OverheadTest, TheBundledTemplatesAreWhatThePiecesNeed)
{
    for (const char* name : {"OverheadName", "OverheadHealth", "BarkText", "FloatingText"})
        EXPECT_TRUE(ui->HasTemplate(name)) << name;
    std::unique_ptr<Widget> name(ui->CreateWidgetFromTemplate("OverheadName"));
    EXPECT_NE(dynamic_cast<UIText*>(name.get()), nullptr);
    std::unique_ptr<Widget> bark(ui->CreateWidgetFromTemplate("BarkText"));
    EXPECT_NE(dynamic_cast<UIText*>(bark.get()), nullptr);
    std::unique_ptr<Widget> health(ui->CreateWidgetFromTemplate("OverheadHealth"));
    ASSERT_NE(dynamic_cast<ProgressBar*>(health.get()), nullptr);
    EXPECT_EQ(health->GetSize(), utlPoint(64, 6));
    std::unique_ptr<Widget> floating(ui->CreateWidgetFromTemplate("FloatingText"));
    auto* composite = dynamic_cast<WidgetComposite*>(floating.get());
    ASSERT_NE(composite, nullptr);
    EXPECT_NE(dynamic_cast<UIText*>(composite->FindChildByID("Text")), nullptr);
    EXPECT_TRUE(composite->HasDefaultWidgetAnim());
}

TEST_F(OverheadTest, EntriesComeWithTheFirstPieceAndGoWithTheLast)
{
    Person(7, matVector3(0.0f, -1.0f, 10.0f));
    // Nobody of that id, or nobody with a body: nothing is made.
    manager->DisplayName(99, u"Ghost", 0xFFFFFFFFu);
    manager->DisplayHealth(99, 0.5f);
    EXPECT_EQ(manager->GetNumEntries(), 0u);

    manager->DisplayName(7, u"Warden", 0xFFFFFFFFu);
    Widget* first = Pieces("OverheadName").at(0);
    manager->DisplayName(7, u"Pilgrim", 0xFF00FF00u);
    ASSERT_EQ(Pieces("OverheadName").size(), 1u);
    auto* name = dynamic_cast<UIText*>(Pieces("OverheadName")[0]);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(Destroyed(first));
    EXPECT_EQ(name->GetText(), u"Pilgrim");
    EXPECT_EQ(name->GetColor(), 0xFF00FF00u);

    manager->DisplayHealth(7, 0.25f);
    manager->DisplayHealth(7, 1.5f);
    ASSERT_EQ(Pieces("OverheadHealth").size(), 1u);
    auto* bar = dynamic_cast<ProgressBar*>(Pieces("OverheadHealth")[0]);
    EXPECT_FLOAT_EQ(bar->GetStoredPercentComplete(), 1.0f);
    EXPECT_EQ(bar->GetColor(), 0xFFFF0000u);

    // The indicator: a widget outside the container is refused, the first
    // one taken stays.
    Widget* outside = ui->CreateWidgetFromTemplate("BarkText");
    ui->GetRootWindow()->InsertChild(outside);
    manager->DisplayIndicator(7, outside);
    EXPECT_EQ(manager->FindEntry(7)->indicator, nullptr);
    Widget* mark = ui->CreateWidgetFromTemplate("BarkText");
    Widget* other = ui->CreateWidgetFromTemplate("BarkText");
    container->InsertChild(mark);
    container->InsertChild(other);
    manager->DisplayIndicator(7, mark);
    manager->DisplayIndicator(7, other);
    EXPECT_EQ(manager->FindEntry(7)->indicator, mark);
    // Another entity cannot take a widget held already, as its indicator
    // or as any piece: it would be destroyed twice.
    Person(17, matVector3(1.0f, -1.0f, 10.0f));
    manager->DisplayIndicator(17, mark);
    manager->DisplayIndicator(17, name);
    ASSERT_NE(manager->FindEntry(17), nullptr);
    EXPECT_EQ(manager->FindEntry(17)->indicator, nullptr);
    manager->Update(0);
    EXPECT_EQ(manager->FindEntry(17), nullptr) << "the empty entry goes at the next frame";
    manager->ClearIndicator(7);
    EXPECT_TRUE(Destroyed(mark));
    EXPECT_FALSE(Destroyed(other));

    // Each Clear destroys its piece; the entry goes with the last one.
    manager->ClearName(7);
    EXPECT_TRUE(Destroyed(name));
    ASSERT_NE(manager->FindEntry(7), nullptr);
    manager->ClearHealth(7);
    EXPECT_TRUE(Destroyed(bar));
    EXPECT_EQ(manager->FindEntry(7), nullptr);
}

TEST_F(OverheadTest, DismissalBodyRemovalAndDestructionDestroyEveryPiece)
{
    const struct {
        const char* how;
    } table[] = {{"dismissed"}, {"removed from the scene"}, {"manager destroyed"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.how);
        Morvane::EntityBody& body = Person(8 + bodies.size(), matVector3(0.0f, -1.0f, 10.0f));
        const uint64_t id = body.GetEntityId();
        Widget* mark = ui->CreateWidgetFromTemplate("BarkText");
        container->InsertChild(mark);
        manager->DisplayName(id, u"Courier", 0xFFFFFFFFu);
        manager->DisplayHealth(id, 0.5f);
        manager->DisplayIndicator(id, mark);
        manager->DisplayBark(id, u"Hail", 5000);
        manager->FloatText(id, u"12", 0xFFFF8000u, "FloatingText");
        const OverheadManager::OverheadEntry* entry = manager->FindEntry(id);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->floatTexts.size(), 1u);
        ASSERT_TRUE(entry->bark);
        const std::vector<Widget*> pieces = {entry->name, entry->health, entry->indicator, entry->bark->widget,
                                             entry->floatTexts.front()};
        if (std::string(row.how) == "dismissed") {
            manager->DismissEntity(id);
        } else if (std::string(row.how) == "removed from the scene") {
            scene->RemoveBody(body.GetSceneBody());
        } else {
            scene->RemoveListener(manager.get());
            manager.reset();
        }
        for (Widget* w : pieces)
            EXPECT_TRUE(Destroyed(w));
        if (manager)
            EXPECT_EQ(manager->FindEntry(id), nullptr);
    }
}

// A script destroys pieces as it may any widget: an indicator taken away
// by its own script, or "FloatText" emptied through its child list. Once
// the UI has deleted them, the manager's next frame, its Clear operations,
// a dismissal and its destructor leave them alone, and an entry left with
// nothing goes.
TEST_F(OverheadTest, PiecesAScriptDestroysAreForgotten)
{
    const struct {
        const char* script;  // run with `ft` the container, `mark` the indicator
        bool everyPiece;
        const char* then;
    } table[] = {
        {"ft.DeleteTemplateWidget(mark)", false, "update"},
        {"ft.DeleteTemplateWidget(mark)", false, "clear"},
        {"for w in ft.GetChildren(): ft.DeleteTemplateWidget(w)", true, "update"},
        {"for w in ft.GetChildren(): ft.DeleteTemplateWidget(w)", true, "clear"},
        {"for w in ft.GetChildren(): ft.DeleteTemplateWidget(w)", true, "dismiss"},
        {"for w in ft.GetChildren(): ft.DeleteTemplateWidget(w)", true, "destroy"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.script) + " then " + row.then);
        if (!manager) {
            manager = std::make_unique<OverheadManager>(view.get());
            scene->AddListener(manager.get());
        }
        Morvane::EntityBody& body = Person(30 + bodies.size(), matVector3(0.0f, -1.0f, 10.0f));
        const uint64_t id = body.GetEntityId();
        Widget* mark = ui->CreateWidgetFromTemplate("BarkText");
        container->InsertChild(mark);
        manager->DisplayName(id, u"Courier", 0xFFFFFFFFu);
        manager->DisplayHealth(id, 0.5f);
        manager->DisplayIndicator(id, mark);
        manager->DisplayBark(id, u"Hail", 5000);
        manager->FloatText(id, u"12", 0xFFFF8000u, "FloatingText");
        const OverheadManager::OverheadEntry* entry = manager->FindEntry(id);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->indicator, mark);
        PyDict_SetItemString(globals, "ft", container->GetPyUIObject());
        PyDict_SetItemString(globals, "mark", mark->GetPyUIObject());
        Exec(row.script);
        // The script lets go of its objects (the globals outlive the UI).
        Exec("ft = mark = w = None");
        EXPECT_EQ(entry->indicator, nullptr);
        // Deleted now: a freed piece reached from here on is a fault.
        ui->Update(16);
        EXPECT_EQ(container->GetChildren().size(), row.everyPiece ? 0u : 4u);
        const std::string then = row.then;
        if (then == "update") {
            manager->Update(16);
            manager->Update(16);
            if (row.everyPiece)
                EXPECT_EQ(manager->FindEntry(id), nullptr);
            else
                EXPECT_EQ(manager->FindEntry(id)->indicator, nullptr);
        } else if (then == "clear") {
            manager->ClearIndicator(id);
            manager->ClearName(id);
            manager->ClearHealth(id);
            manager->ClearBark(id);
            // The bark's record was there to clear: the entry went with it
            // when nothing else was left.
            EXPECT_EQ(manager->FindEntry(id) == nullptr, row.everyPiece);
        } else if (then == "dismiss") {
            manager->DismissEntity(id);
            EXPECT_EQ(manager->FindEntry(id), nullptr);
        } else {
            scene->RemoveListener(manager.get());
            manager.reset();
        }
        ui->Update(16);
        if (manager)
            manager->DismissEntity(id);
        ui->Update(16);
        EXPECT_TRUE(container->GetChildren().empty());
    }
}

// The world display is a widget too: a script destroying it leaves the
// manager without a view, which places nothing.
TEST_F(OverheadTest, AViewAScriptDestroysIsForgotten)
{
    auto* display = new SceneView(utlPoint(1280, 960), true);
    TiXmlElement element("SceneView");
    ASSERT_EQ(display->Load(&element), 0);
    ui->GetRootWindow()->InsertChild(display);
    display->GetView()->SetSize(1536, 1080);
    display->GetView()->SetEnvironment(scene.get());
    OverheadManager own(display);
    Person(40, matVector3(0.0f, -1.0f, 10.0f));
    PyDict_SetItemString(globals, "ft", container->GetPyUIObject());
    PyDict_SetItemString(globals, "display", display->GetPyUIObject());
    Exec("ft.DeleteTemplateWidget(display)\nft = display = None");
    EXPECT_EQ(own.GetView(), nullptr);
    ui->Update(16);
    own.DisplayName(40, u"Courier", 0xFFFFFFFFu);
    own.FloatText(40, u"12", 0xFFFF8000u, "FloatingText");
    own.Update(16);
    ASSERT_NE(own.FindEntry(40), nullptr);
    EXPECT_FALSE(own.FindEntry(40)->visible);
    EXPECT_EQ(own.GetEntityScreenPos(40), utlPoint(0, 0));
}

TEST_F(OverheadTest, PiecesStandOnTheAnchorAboveTheHead)
{
    // The box's corners project to x 728..808 and y 459..621 (the near
    // face at z 9.5); the head bone (0, 0.6, 10) to (768, 494), 46 above
    // the box's centre (768, 540). The head rectangle (728, 413, 808, 575)
    // in UI units: (607, 367, 673, 511); the anchor its top middle.
    Person(1, matVector3(0.0f, -1.0f, 10.0f));
    manager->DisplayHealth(1, 1.0f);
    const OverheadManager::OverheadEntry* entry = manager->FindEntry(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->bodyRect, utlRect(607, 408, 673, 552));
    EXPECT_EQ(entry->headRect, utlRect(607, 367, 673, 511));
    EXPECT_EQ(entry->anchor, utlPoint(640, 367));
    EXPECT_TRUE(entry->visible);

    // With the point H/S/5 0.2 above the head bone: (0, 0.8, 10) lifted
    // 0.25 projects to (768, 459.36), in UI units (640, 408).
    Person(2, matVector3(0.0f, -1.0f, 10.0f), true);
    manager->DisplayHealth(2, 1.0f);
    manager->DisplayName(2, u"Warden", 0xFFFFFFFFu);
    manager->DisplayBark(2, u"The lantern!", 1000);
    entry = manager->FindEntry(2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->anchor, utlPoint(640, 408));
    // The bar at the anchor, the name on the bar (6 high), the bark on the
    // name.
    EXPECT_EQ(entry->health->GetAnchorOffset(), utlPoint(640, 408));
    EXPECT_EQ(entry->name->GetAnchorOffset(), utlPoint(640, 402));
    EXPECT_EQ(entry->bark->widget->GetAnchorOffset(), utlPoint(640, 402 - entry->name->GetSize().y));
    // An indicator takes the bark above it instead.
    Widget* mark = ui->CreateWidgetFromTemplate("OverheadHealth");
    container->InsertChild(mark);
    manager->DisplayIndicator(2, mark);
    manager->Update(0);
    EXPECT_EQ(mark->GetAnchorOffset(), utlPoint(640, 408));
    EXPECT_EQ(entry->bark->widget->GetAnchorOffset(), utlPoint(640, 402));

    // The scripts' screen position: the head bone's (768, 494), in UI units
    // (640, 439); nobody: (-1, -1) held to (0, 0).
    EXPECT_EQ(manager->GetEntityScreenPos(1), utlPoint(640, 439));
    EXPECT_EQ(manager->GetEntityScreenPos(404), utlPoint(0, 0));
    // Far left of the view, x is held at 0: (-20, 0.6, 10) is at -768.
    Person(3, matVector3(-20.0f, -1.0f, 10.0f));
    EXPECT_EQ(manager->GetEntityScreenPos(3).x, 0);
}

// The plate stands on the head point: a particle system playing on the
// person, whose spread grows the body's bounds (and its screen rectangle)
// up and out, leaves the name and the bar where they stood over the head.
TEST_F(OverheadTest, APlatesHeightOverTheHeadStaysWhileAnEffectPlays)
{
    auto* render = new EffectBody;
    Morvane::EntityBody& body = Person(1, matVector3(0.0f, -1.0f, 10.0f), true, render);
    manager->DisplayHealth(1, 1.0f);
    manager->DisplayName(1, u"Warden", 0xFFFFFFFFu);
    manager->Update(0);
    const OverheadManager::OverheadEntry* entry = manager->FindEntry(1);
    ASSERT_NE(entry, nullptr);
    const utlRect still = entry->bodyRect;
    const utlPoint name = entry->name->GetAnchorOffset(), bar = entry->health->GetAnchorOffset();
    EXPECT_EQ(bar, utlPoint(640, 408)) << "the head point 0.2 over the head bone, lifted 0.25";

    // Sparks from the chest up to 1.5 over the head, then 3 m round it.
    auto* sparks = new pfxParticleSystem;
    ASSERT_EQ(render->Attach(-1, sparks, -1, false), 0);
    const struct {
        matVector3 low, high;
    } spreads[] = {{{-0.6f, 1.0f, -0.6f}, {0.6f, 3.1f, 0.6f}}, {{-3.0f, 0.0f, -3.0f}, {3.0f, 4.6f, 3.0f}}};
    for (const auto& spread : spreads) {
        sparks->EditBounds().SetMinMax(spread.low, spread.high);
        render->SetBoundsDirty();
        Drawn(body);
        manager->Update(16);
        EXPECT_LT(entry->bodyRect.top, still.top) << "the effect is in the body's bounds";
        EXPECT_EQ(entry->name->GetAnchorOffset(), name) << spread.high.y;
        EXPECT_EQ(entry->health->GetAnchorOffset(), bar) << spread.high.y;
    }
    ASSERT_EQ(render->Detach(sparks), 0);
    delete sparks;
}

TEST_F(OverheadTest, AnEntityNotSeenHidesItsPiecesWhileItsBarkCountsDown)
{
    client->SetCurrentManifestationId(50);
    Person(50, matVector3(0.0f, -1.0f, 0.0f));
    Morvane::EntityBody& far = Person(4, matVector3(0.0f, -1.0f, 10.0f));
    manager->DisplayName(4, u"Pilgrim", 0xFFFFFFFFu);
    manager->DisplayBark(4, u"Onward", 1000);
    Widget* name = manager->FindEntry(4)->name;
    Widget* bark = manager->FindEntry(4)->bark->widget;
    manager->Update(0);
    ASSERT_TRUE(name->IsVisible());

    const struct {
        const char* what;
        matVector3 at;
        bool drawn;
        bool shown;
    } table[] = {
        {"not drawn this frame", {0.0f, -1.0f, 10.0f}, false, false},
        {"behind the camera", {0.0f, -1.0f, -10.0f}, true, false},
        {"101 units away", {0.0f, -1.0f, 101.0f}, true, false},
        {"100 units away", {0.0f, -1.0f, 100.0f}, true, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        far.SetPosition(row.at);
        if (row.drawn)
            Drawn(far);
        else
            NotDrawn(far);
        manager->Update(100);
        EXPECT_EQ(name->IsVisible(), row.shown);
        EXPECT_EQ(bark->IsVisible(), row.shown);
    }
    // Four updates of 100 ms: 600 ms left.
    EXPECT_EQ(manager->FindEntry(4)->bark->timeLeft, 600u);

    // While the body queues its requests (its geometry loading), the pieces
    // keep their last placement wherever the body goes.
    far.SetPosition(matVector3(0.0f, -1.0f, 10.0f));
    manager->Update(0);
    const utlPoint placed = name->GetAnchorOffset();
    far.Morvane::EntityBodyBase::SetDeferRequests(true);
    far.SetPosition(matVector3(3.0f, -1.0f, 20.0f));
    manager->Update(0);
    EXPECT_EQ(name->GetAnchorOffset(), placed);
    EXPECT_TRUE(name->IsVisible());
    far.Morvane::EntityBodyBase::SetDeferRequests(false);
    manager->Update(0);
    EXPECT_NE(name->GetAnchorOffset(), placed);

    // The scripts' switch hides the container and every piece updated.
    Wrap();
    EXPECT_EQ(Eval("oh.SetVisible(0), oh.IsVisible()"), "(None, False)");
    EXPECT_FALSE(container->IsVisible());
    manager->Update(0);
    EXPECT_FALSE(name->IsVisible());
    EXPECT_EQ(Eval("oh.SetVisible(1), oh.IsVisible()"), "(None, True)");
    manager->Update(0);
    EXPECT_TRUE(name->IsVisible());
}

TEST_F(OverheadTest, BarksLastTheirTimeAndStayInsideTheUI)
{
    Person(5, matVector3(0.0f, -1.0f, 10.0f));
    manager->DisplayBark(5, u"Gone", 0);
    ASSERT_EQ(Pieces("BarkText").size(), 0u);
    ASSERT_NE(manager->FindEntry(5), nullptr);
    EXPECT_FALSE(manager->FindEntry(5)->bark);
    manager->Update(0);
    EXPECT_EQ(manager->FindEntry(5), nullptr);

    manager->DisplayBark(5, u"First", 1000);
    Widget* first = manager->FindEntry(5)->bark->widget;
    manager->DisplayBark(5, u"Second", 1000);
    EXPECT_TRUE(Destroyed(first));
    for (uint32_t step : {400u, 400u}) {
        manager->Update(step);
        ASSERT_NE(manager->FindEntry(5), nullptr);
        ASSERT_TRUE(manager->FindEntry(5)->bark);
    }
    Widget* second = manager->FindEntry(5)->bark->widget;
    manager->Update(200);
    EXPECT_TRUE(Destroyed(second));
    EXPECT_EQ(manager->FindEntry(5), nullptr);

    // High over the view: the head rectangle's top is above the UI. The
    // bark hangs from its bottom middle, so it sticks out by its height
    // less the anchor's y; it is moved down by exactly that.
    Person(6, matVector3(0.0f, 6.0f, 10.0f));
    manager->DisplayBark(6, u"Up here", 1000);
    const OverheadManager::OverheadEntry* entry = manager->FindEntry(6);
    Widget* bark = entry->bark->widget;
    const int height = bark->GetSize().y;
    ASSERT_LT(entry->anchor.y - height, 0);
    EXPECT_EQ(bark->GetAnchorOffset().y, entry->anchor.y - std::min(entry->anchor.y - height, 0));
    EXPECT_EQ(bark->GetScreenRect().top, std::max(entry->anchor.y - height, 0));
    // Far right: it is moved left by what sticks out past 1280.
    Person(9, matVector3(9.5f, -1.0f, 10.0f));
    manager->DisplayBark(9, u"Over the edge of the world", 1000);
    bark = manager->FindEntry(9)->bark->widget;
    ASSERT_GT(manager->FindEntry(9)->anchor.x + bark->GetSize().x / 2, 1280);
    EXPECT_EQ(bark->GetScreenRect().right, std::min(manager->FindEntry(9)->anchor.x + bark->GetSize().x / 2, 1280));
}

TEST_F(OverheadTest, FloatingTextsKeepApartAndGoWhenTheirAnimationEnds)
{
    Morvane::EntityBody& body = Person(10, matVector3(0.0f, -1.0f, 10.0f));
    NotDrawn(body);
    manager->FloatText(10, u"lost", 0xFFFFFFFFu, "FloatingText");
    EXPECT_EQ(manager->FindEntry(10), nullptr);
    Drawn(body);
    for (const char16_t* text : {u"1", u"2", u"3"})
        manager->FloatText(10, text, 0xFFFFFFFFu, "FloatingText");
    const OverheadManager::OverheadEntry* entry = manager->FindEntry(10);
    ASSERT_EQ(entry->floatTexts.size(), 3u);
    const utlPoint a = entry->anchor;
    const std::vector<Widget*> texts(entry->floatTexts.begin(), entry->floatTexts.end());
    // Newest at the anchor; the next 150 right; the oldest 150 right, then,
    // on the second one, 300 left of that.
    manager->Update(0);
    EXPECT_EQ(texts[2]->GetAnchorOffset(), a);
    EXPECT_EQ(texts[1]->GetAnchorOffset(), utlPoint(a.x + 150, a.y));
    EXPECT_EQ(texts[0]->GetAnchorOffset(), utlPoint(a.x - 150, a.y));
    // The same in a container an animation scales twice up: the rectangles
    // are twice as wide on screen, the moves twice as far.
    WidgetAnimFrameData doubled;
    doubled.m_Scale.x = doubled.m_Scale.y = 2.0f;
    doubled.SetFlag(WidgetAnimFrameData::eScale);
    container->SetAnimFrameState(&doubled);
    for (Widget* w : texts)
        w->InvalidateLayout();
    manager->Update(0);
    EXPECT_EQ(texts[2]->GetAnchorOffset(), a);
    EXPECT_EQ(texts[1]->GetAnchorOffset(), utlPoint(a.x + 150, a.y));
    EXPECT_EQ(texts[0]->GetAnchorOffset(), utlPoint(a.x - 150, a.y));
    container->SetAnimFrameState(nullptr);
    for (Widget* w : texts)
        w->InvalidateLayout();
    auto* label = dynamic_cast<UIText*>(static_cast<WidgetComposite*>(texts[0])->FindChildByID("Text"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), u"1");

    // A template without a child "Text" still floats, without text, and
    // one without an animation stays.
    manager->FloatText(10, u"bare", 0xFF00FF00u, "OverheadName");
    ASSERT_EQ(entry->floatTexts.size(), 4u);
    Widget* bare = entry->floatTexts.back();
    EXPECT_EQ(dynamic_cast<UIText*>(bare)->GetText(), u"");

    // The animations (1.5 s) end: each ends its text; the entry keeps the
    // one without an animation.
    for (int i = 0; i < 40 && entry->floatTexts.size() > 1; ++i)
        ui->Update(100);
    ASSERT_EQ(entry->floatTexts.size(), 1u);
    EXPECT_EQ(Pieces("FloatingText").size(), 0u);
    EXPECT_FALSE(Destroyed(bare));
    manager->DismissEntity(10);
    EXPECT_TRUE(Destroyed(bare));

    // A finished animation's text leaves an empty entry, gone at the next
    // update.
    manager->FloatText(10, u"9", 0xFFFFFFFFu, "FloatingText");
    Widget* nine = manager->FindEntry(10)->floatTexts.front();
    AnimEvent finished;
    finished.AnimCode = AnimEvent::eAnimFinished;
    finished.AnimId = nine->GetDefaultWidgetAnimId();
    EXPECT_EQ(manager->OnFloatTextAnimFinished(&finished), EventHandler::eHandledStop);
    EXPECT_TRUE(Destroyed(nine));
    ASSERT_NE(manager->FindEntry(10), nullptr);
    manager->Update(0);
    EXPECT_EQ(manager->FindEntry(10), nullptr);
}

TEST_F(OverheadTest, ScriptMethodsCheckTheirArguments)
{
    Person(11, matVector3(0.0f, -1.0f, 10.0f));
    Wrap();
    const struct {
        const char* call;
        const char* answer;
    } table[] = {
        {"oh.FloatText(11, b'7', 'FieldText', 'FloatingText')",
         "raised RuntimeError: The second argument is must be a unicode string"},
        {"oh.DisplayBark(11, b'hi', 100)", "raised RuntimeError: The second argument is must be a unicode string"},
        {"oh.DisplayName(11, 'Warden', (1, 2))",
         "raised RuntimeError: The third argument is must be a tuple with 3 items (R, G, B)"},
        {"oh.DisplayName(11, 'Warden', [1, 2, 3])",
         "raised RuntimeError: The third argument is must be a tuple with 3 items (R, G, B)"},
        {"oh.DisplayIndicator(11, 5)", "raised TypeError: Object is not a PyUIObject!"},
        {"oh.DisplayName(11, 'Warden', (300, 0, 0))", "None"},
        {"oh.GetEntityScreenPos(11)", "(640, 439)"},
        {"oh.GetEntityScreenPos(12)", "(0, 0)"},
    };
    for (const auto& row : table)
        EXPECT_EQ(Eval(row.call), row.answer) << row.call;
    ASSERT_NE(manager->FindEntry(11), nullptr);
    EXPECT_EQ(manager->FindEntry(11)->name->GetColor(), 0xFF2C0000u);

    // Every method refuses a receiver that is not the native object.
    const std::vector<std::string> names = {"SetVisible",    "IsVisible",        "FloatText",     "DisplayBark",
                                            "ClearBark",     "DisplayName",      "ClearName",     "DisplayHealth",
                                            "ClearHealth",   "DisplayIndicator", "ClearIndicator", "DismissEntity",
                                            "GetEntityScreenPos"};
    const char* arguments[] = {"(1,)",  "()",   "(11, 'x', 'FieldText', 'FloatingText')", "(11, 'x', 5)",
                               "(11,)", "(11, 'x', (1, 2, 3))", "(11,)", "(11, 0.5)", "(11,)", "(11, None)",
                               "(11,)", "(11,)", "(11,)"};
    PyMethodDef* methods = OverheadManager::GetScriptMethods();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_NE(methods[i].ml_name, nullptr);
        EXPECT_EQ(methods[i].ml_name, names[i]);
        PyObject* args = PyRun_String(arguments[i], Py_eval_input, globals, globals);
        ASSERT_NE(args, nullptr);
        EXPECT_EQ(methods[i].ml_meth(Py_None, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(args);
    }
    EXPECT_EQ(methods[names.size()].ml_name, nullptr);
}

}  // namespace overhead_test
