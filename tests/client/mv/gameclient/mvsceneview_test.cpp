// The game's scene view as a preview window: its own scene and lights, the
// previewed body and the bodies added by mesh name, the camera at the
// previewed body's head, the world display left alone, and the script type.
#include "client/mv/gameclient/mvsceneview.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/math/matColor.h"

#include "support/body_fixture.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::MVSceneView;

// The kind tag, colour and direction of each light of a master.
struct Seen {
    uint32_t tag;
    matColor colour, other;
    matVector3 direction;
};

// Copies what the tests compare out of each light while the master enumerates them, so nothing
// here keeps a pointer to a light that a later setup may replace.
class LightList : public Morvane::LightMaster::Callback {
public:
    bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
    {
        // Colours and direction start at plain values, because a hemispheric light has no
        // direction and a directional one has no second colour.
        Seen s{light->GetImpl()->GetLightTypeTag(), matColor(), matColor(), matVector3(0, 0, 0)};
        if (auto* d = dynamic_cast<Morvane::LightImplDirectional*>(light->GetImpl())) {
            s.colour = d->GetColor();
            s.direction = d->GetDirection();
        } else if (auto* h = dynamic_cast<Morvane::LightImplHemispheric*>(light->GetImpl())) {
            // The top colour shares the field with a directional light's colour; the tag tells
            // which is meant.
            s.colour = h->GetColorTop();
            s.other = h->GetColorBottom();
        }
        seen.push_back(s);
        // Returned for every light, as the tests need the whole list and not just the first one.
        return true;
    }
    std::vector<Seen> seen;
};

// Gives each test a loaded 400 x 300 scene view without a scene of its own yet; SetupSceneView has
// to be called before bodies can be shown. Scripts run through Run see the view's Python object as
// `v`, and the messages the game reports are collected in `reports`.
class PreviewTest : public bodytest::BodyFixture {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        BodyFixture::SetUp();
        ServeCrate();
        factory = gfx->GetLightManagerFactory();
        ASSERT_NE(factory, nullptr);
        // Set before the view exists, so that the lights a later SetupSceneView makes come from
        // this policy.
        ASSERT_TRUE(factory->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        view.reset(dynamic_cast<MVSceneView*>(Morvane::CreateMVSceneView()));
        ASSERT_NE(view, nullptr);
        TiXmlElement element("SceneView");
        ASSERT_EQ(view->Load(&element), 0);
        view->GetView()->SetSize(400, 300);
        globals = PyDict_New();
        // A fresh dictionary for each test, so names set by one test's scripts do not reach the
        // next.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(globals, "v", view->GetPyUIObject());
    }
    void TearDown() override
    {
        // The dictionary holds a reference to the view's Python object, so it is dropped and
        // collected before the view itself is destroyed.
        Py_CLEAR(globals);
        PyGC_Collect();
        view.reset();
        // Done after the view is gone and before the base fixture takes the graphics down, so no
        // light manager stays current past its time.
        gfxLightManagerBase::MakeCurrent(nullptr);
        BodyFixture::TearDown();
    }
    // Lists the lights of the view's own scene, ordered by kind tag; the list is empty while there
    // is no scene. Two lights of the same kind may come in either order, so tests must not rely on
    // which directional light is first.
    std::vector<Seen> Lights() const
    {
        LightList c;
        if (view->GetEnvironment() && view->GetEnvironment()->GetLightMaster())
            view->GetEnvironment()->GetLightMaster()->EnumerateLights(&c);
        std::sort(c.seen.begin(), c.seen.end(), [](const Seen& a, const Seen& b) { return a.tag < b.tag; });
        return c.seen;
    }
    // The exception's type and text, "" when none.
    std::string Run(const std::string& code)
    {
        // Runs as statements in the shared dictionary, so a value is not given back; only success
        // or the exception can be seen.
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (result) {
            Py_DECREF(result);
            return "";
        }
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        // Makes `value` a real exception object, as a raised error may be held as a bare type and
        // text until then.
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
            // Gives texts such as "TypeError: ..." so a test can check the kind by the beginning
            // alone.
            text += ": ";
            text += PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }
    // A scene body over a gfxBody of its own (no geometry).
    static Morvane::SceneBody* NewBody()
    {
        auto* body = new Morvane::SceneBody;
        body->Acquire();
        body->SetGfxBody(new gfxBody);
        return body;
    }

    gfxLightManagerFactory* factory = nullptr;
    std::unique_ptr<MVSceneView> view;
    mvtest::GameReports reports;
    PyObject* globals = nullptr;
};

const matVector3 kZero(0, 0, 0);
// Opaque black: the alpha of 1 shows that the colour parts alone decide whether a light is made.
const matColor kBlack(0, 0, 0, 1);
const uint32_t kDL = Morvane::LightImplDirectional::kTag;
const uint32_t kHS = Morvane::LightImplHemispheric::kTag;

TEST_F(PreviewTest, EachSetupReplacesTheLightsByTheRulesAndKeepsTheBodies)
{
    // One setup's six arguments and the kinds of light expected from it. The tags are written in
    // the order Lights() sorts them, directional before hemispheric.
    struct Row {
        const char* what;
        matVector3 d1;
        matColor c1;
        matVector3 d2;
        matColor c2;
        matColor top, bottom;
        std::vector<uint32_t> tags;
    } rows[] = {
        {"all black or zero", kZero, kBlack, kZero, kBlack, kBlack, kBlack, {}},
        {"a zero direction with a bright colour", kZero, matColor(1, 1, 1, 1), kZero, matColor(1, 0.5f, 0, 1),
         kBlack, kBlack, {}},
        {"a direction with opaque black", matVector3(0, -1, 0), kBlack, matVector3(1, 0, 0), kBlack, kBlack,
         kBlack, {}},
        {"a black top over a grey bottom", kZero, kBlack, kZero, kBlack, kBlack, matColor(0.2f, 0.2f, 0.2f, 1),
         {kHS}},
        {"two directional lights", matVector3(0, -2, 0), matColor(1, 0.5f, 0.25f, 1), matVector3(3, 0, 4),
         matColor(0, 0, 1, 1), kBlack, kBlack, {kDL, kDL}},
        {"all three", matVector3(0, 0, 5), matColor(0.5f, 0.5f, 0.5f, 1), matVector3(0, 1, 0),
         matColor(0, 0.25f, 0, 1), matColor(0.1f, 0.2f, 0.3f, 1), kBlack, {kDL, kDL, kHS}},
    };
    // Previewed in the first round and never set again, so the later rounds show that a new setup
    // carries it along.
    Morvane::SceneBody* kept = NewBody();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        view->SetupSceneView(row.d1, row.c1, row.d2, row.c2, row.top, row.bottom);
        // Asked for again in every round rather than kept, so the checks hold whether or not a
        // setup makes a new scene.
        Morvane::WorldSceneManager* scene = view->GetEnvironment();
        ASSERT_NE(scene, nullptr);
        // The link must hold both ways: the graphics view shows this scene and the scene knows
        // that view.
        EXPECT_EQ(view->GetView()->GetEnvironment(), scene);
        EXPECT_EQ(scene->GetView(), view->GetView());
        if (!view->GetPreviewBody())
            view->SetPreviewBody(kept);
        EXPECT_EQ(kept->GetWorld(), scene);
        const std::vector<Seen> lights = Lights();
        std::vector<uint32_t> tags;
        for (const Seen& s : lights)
            tags.push_back(s.tag);
        EXPECT_EQ(tags, row.tags);
        // The colours as given and the directions made unit.
        std::vector<std::pair<matVector3, matColor>> given;
        // A zero direction makes no light and cannot be made unit, so it is left out; a light
        // wrongly made from it would then find no match below.
        if (!(row.d1 == kZero))
            given.push_back({row.d1, row.c1});
        if (!(row.d2 == kZero))
            given.push_back({row.d2, row.c2});
        for (const Seen& s : lights) {
            if (s.tag == kHS) {
                // The hemispheric light's colours are compared by one part each, which is enough
                // to tell the rows' top and bottom apart.
                EXPECT_EQ(s.colour.r, row.top.r);
                EXPECT_EQ(s.other.g, row.bottom.g);
                continue;
            }
            // Searches all given pairs, since the two directional lights may be listed in either
            // order. For example (3, 0, 4) has length 5 and must appear as (0.6, 0, 0.8), and (0,
            // -2, 0) as (0, -1, 0), each with its own colour.
            const bool found = std::any_of(given.begin(), given.end(), [&](const auto& g) {
                matVector3 unit = g.first;
                unit.Normalize();
                return g.second.r == s.colour.r && g.second.g == s.colour.g && g.second.b == s.colour.b &&
                       std::fabs(unit.x - s.direction.x) < 1e-6f && std::fabs(unit.y - s.direction.y) < 1e-6f &&
                       std::fabs(unit.z - s.direction.z) < 1e-6f;
            });
            EXPECT_TRUE(found) << s.colour.r << " " << s.direction.x << " " << s.direction.y << " " << s.direction.z;
        }
    }
    // The first report is read only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(reports.Empty()) << reports.Lines().front();
    // Ending the preview takes the body out of the scene, which must come before the test destroys
    // it.
    view->SetPreviewBody(nullptr);
    EXPECT_EQ(kept->GetWorld(), nullptr);
    kept->Destroy();
}

TEST_F(PreviewTest, WithoutItsOwnSceneAPreviewReportsAndTheWorldDisplayIsLeftAlone)
{
    // Used through the whole test: refused without a scene, refused again while in another world,
    // and destroyed at the end.
    Morvane::SceneBody* body = NewBody();
    view->SetPreviewBody(body);
    view->AddBody("crate.geo");
    // Take() also empties the list, so every later check sees just the reports made since.
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{
                                  "4 Morvane::MVSceneView::SetPreviewBody: MVSceneView doesn't have a valid environment",
                                  "4 Morvane::MVSceneView::AddBody: MVSceneView doesn't have a valid environment"}));
    EXPECT_EQ(view->GetPreviewBody(), nullptr);
    EXPECT_EQ(body->GetWorld(), nullptr);
    // Nothing to clear and no camera to move without them.
    view->ClearBodies();
    view->UpdateCameraToHead(matVector3(1, 2, 3));
    // UpdateCameraToHead would have switched to an orthographic projection; still being
    // perspective shows that it did nothing.
    EXPECT_EQ(view->GetView()->GetProjectionType(), gfxView::kPerspective);
    EXPECT_TRUE(reports.Empty());

    // A view that shows the game's scene: nothing made, nothing touched.
    Morvane::WorldSceneManager world;
    world.Initialize();
    world.SetView(view->GetView());
    view->GetView()->SetEnvironment(&world);
    // With this flag on, the setup must refuse even though the first light below has a direction
    // and a bright colour.
    view->SetWorldDisplay(true);
    view->SetupSceneView(matVector3(0, -1, 0), matColor(1, 1, 1, 1), kZero, kBlack, kBlack, kBlack);
    EXPECT_EQ(reports.Take(),
              (std::vector<std::string>{"4 Morvane::MVSceneView::SetupSceneView: Tried to setup a sceneview used for "
                                        "world display as a preview window"}));
    // The view's own scene and the scene its graphics view shows are separate: the first is still
    // missing while the second is the game's.
    EXPECT_EQ(view->GetEnvironment(), nullptr);
    EXPECT_EQ(view->GetView()->GetEnvironment(), &world);
    LightList c;
    world.GetLightMaster()->EnumerateLights(&c);
    EXPECT_TRUE(c.seen.empty());
    // The world is a local object and the view lives until TearDown, so the links are cut in both
    // directions before the world goes.
    view->GetView()->SetEnvironment(nullptr);
    world.SetView(nullptr);

    // A body shown in another scene is not taken from it.
    view->SetWorldDisplay(false);
    // All black gives no lights but still makes the scene, so the next refusal comes from the
    // body's other world and not from a missing scene.
    view->SetupSceneView(kZero, kBlack, kZero, kBlack, kBlack, kBlack);
    world.AddBody(body);
    view->SetPreviewBody(body);
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"4 Morvane::MVSceneView::SetPreviewBody: MVSceneView can't "
                                                        "preview a body shown in another world"}));
    EXPECT_EQ(view->GetPreviewBody(), nullptr);
    EXPECT_EQ(body->GetWorld(), &world);
    // The world still holds the body, so it is taken out before it is destroyed.
    world.RemoveBody(body);
    body->Destroy();
}

TEST_F(PreviewTest, AddedBodiesGoWithClearBodiesAndThePreviewStays)
{
    view->SetupSceneView(kZero, kBlack, kZero, kBlack, kBlack, kBlack);
    Morvane::WorldSceneManager* scene = view->GetEnvironment();
    ASSERT_NE(scene, nullptr);
    Morvane::SceneBody* preview = NewBody();
    view->SetPreviewBody(preview);
    view->AddBody("crate.geo");
    view->AddBody("crate.geo");
    view->AddBody("");
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{
                                  "4 Morvane::MVSceneView::AddBody: Unable to load given meshName into SceneView"}));
    // Three bodies: the preview and two crates. The third AddBody failed with a report and left
    // nothing behind.
    std::vector<Morvane::SceneBody*> all;
    scene->GetBodyContainer()->GetAllBodies(all);
    ASSERT_EQ(all.size(), 3u);
    // The tree built around them, and built again only when a body left it.
    Morvane::BodyContainerAABSP* container = scene->GetBodyContainer();
    EXPECT_TRUE(container->IsBSPConstructed());
    const int64_t built = container->GetBSPTimeStamp();
    // No body has left since the tree was built, so a refresh must keep its time stamp.
    view->RefreshScene();
    EXPECT_EQ(container->GetBSPTimeStamp(), built);
    Morvane::SceneBody* far = NewBody();
    // Placed far from the others, so the tree built for it covers a clearly different space.
    far->GetGfxBody()->SetPosition(matVector3(500, 0, 500));
    // Replacing the preview takes the old body out of the scene, and that is what forces the new
    // tree.
    view->SetPreviewBody(far);
    EXPECT_NE(container->GetBSPTimeStamp(), built);
    EXPECT_FALSE(container->GetBSP().IsBSPOutOfDate());
    // Puts the first body back, which also takes `far` out of the scene so that it can be
    // destroyed next.
    view->SetPreviewBody(preview);
    far->Destroy();
    // The pointers taken earlier are still good here, because only the previewed body was
    // exchanged and the crates stayed in the scene.
    for (Morvane::SceneBody* b : all)
        if (b != preview)
            ASSERT_NE(b->GetGfxBody(), nullptr);

    // The added bodies are destroyed (a leak shows under the address
    // sanitizer); the preview is back in the scene.
    view->ClearBodies();
    // The crates' pointers in the list point to destroyed bodies now, so they are dropped before
    // the list is filled again.
    all.clear();
    scene->GetBodyContainer()->GetAllBodies(all);
    EXPECT_EQ(all, std::vector<Morvane::SceneBody*>{preview});
    EXPECT_EQ(view->GetPreviewBody(), preview);
    EXPECT_EQ(preview->GetWorld(), scene);

    // Bodies added and never cleared go with the widget.
    view->AddBody("crate.geo");
    // Destroyed here rather than in TearDown, so the body's state after the view has gone can be
    // checked; TearDown's own reset then finds nothing to do.
    view.reset();
    EXPECT_EQ(preview->GetWorld(), nullptr);
    // The preview belongs to the test: the view lets go of it but leaves its graphics body in
    // place.
    EXPECT_NE(preview->GetGfxBody(), nullptr);
    preview->Destroy();
}

// The head point 1.5 above the body's origin and 0.25 before it; the body
// stands at (2, 0, 3). On 400 x 300 at scale 1: w = 0.125, a = 0.75.
TEST_F(PreviewTest, TheCameraGoesToThePreviewedHeadWithAnOrthographicProjection)
{
    view->SetupSceneView(kZero, kBlack, kZero, kBlack, kBlack, kBlack);
    Morvane::SceneBody* body = NewBody();
    gfxBody* g = body->GetGfxBody();
    g->SetPosition(matVector3(2, 0, 3));
    // The list of connection points has to be created before points can be put into it.
    g->GetConnectionPoints().Create();
    auto* head = new phyCPDefinitionImpl;
    // The point is described by hand with the name the camera looks for; its position is given
    // from the body's origin.
    head->m_id = 4;
    head->m_boneIndex = -1;
    head->m_position = matVector3(0, 1.5f, 0.25f);
    head->m_attributes.push_back({"cpName", "HPS_Head"});
    g->GetConnectionPoints()->m_points.push_back(phyCPDefinition(head));
    view->SetPreviewBody(body);

    ASSERT_EQ(Run("v.UpdateCameraToHead((0.5, 0.0, -1.0))"), "");
    gfxView* v = view->GetView();
    EXPECT_EQ(v->GetProjectionType(), gfxView::kOrthographic);
    // The extents are left, right, bottom and top: half the width is w = 0.125 and half the height
    // is w times a, 0.125 x 0.75 = 0.09375.
    const float* o = v->GetOrthoExtents();
    EXPECT_FLOAT_EQ(o[0], -0.125f);
    EXPECT_FLOAT_EQ(o[1], 0.125f);
    EXPECT_FLOAT_EQ(o[2], -0.09375f);
    EXPECT_FLOAT_EQ(o[3], 0.09375f);
    // Body (2, 0, 3) plus head point (0, 1.5, 0.25) plus the given offset (0.5, 0, -1) makes (2.5,
    // 1.5, 2.25).
    const matVector3 p = v->GetCamera().GetPosition();
    EXPECT_FLOAT_EQ(p.x, 2.5f);
    EXPECT_FLOAT_EQ(p.y, 1.5f);
    EXPECT_FLOAT_EQ(p.z, 2.25f);

    // Twice the scale: twice the rectangle. Without a head point the camera stays.
    g->SetScale(2.0f);
    g->GetConnectionPoints()->m_points.clear();
    // A position no head calculation here would give, so any move of the camera would be noticed.
    v->GetCamera().SetPosition(matVector3(7, 8, 9));
    ASSERT_EQ(Run("v.UpdateCameraToHead((0.5, 0.0, -1.0))"), "");
    // The extents follow the scale even without a head point: 0.125 x 2 = 0.25 and 0.25 x 0.75 =
    // 0.1875.
    EXPECT_FLOAT_EQ(v->GetOrthoExtents()[1], 0.25f);
    EXPECT_FLOAT_EQ(v->GetOrthoExtents()[3], 0.1875f);
    EXPECT_EQ(v->GetCamera().GetPosition(), matVector3(7, 8, 9));

    view->SetPreviewBody(nullptr);
    body->Destroy();
}

TEST_F(PreviewTest, TheScriptMethodsParseTheirArgumentsAndCheckTheirReceiver)
{
    // The script passes one tuple of six triples, in the order of the C++ arguments. The second
    // direction is zero and the bottom colour grey, so one directional and one hemispheric light
    // are expected.
    ASSERT_EQ(Run("v.SetupSceneView(((0, -1, 0), (1, 1, 1), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0.2, 0.2, 0.2)))"),
              "");
    std::vector<uint32_t> tags;
    for (const Seen& s : Lights())
        tags.push_back(s.tag);
    EXPECT_EQ(tags, (std::vector<uint32_t>{kDL, kHS}));
    // The script gave three colour parts, and the missing alpha is filled in as 1.
    EXPECT_EQ(Lights()[0].colour.a, 1.0f);

    ASSERT_EQ(Run("v.SetOrthogonalProjection(-1.0, 2.0, -3.0, 4.0)"), "");
    EXPECT_EQ(view->GetView()->GetProjectionType(), gfxView::kOrthographic);
    EXPECT_EQ(view->GetView()->GetOrthoExtents()[3], 4.0f);
    ASSERT_EQ(Run("v.AddBody('crate.geo')\nv.ClearBodies()"), "");
    // The scene view's own methods are there too.
    ASSERT_EQ(Run("v.SetClearColor((1, 2, 3, 4))"), "");
    // Red 1, green 2, blue 3 and alpha 4 are packed with the alpha in the highest byte.
    EXPECT_EQ(view->GetView()->GetClearColour(), 0x04010203u);

    // Without an entity body for an id: a preview of it clears the preview,
    // a clear of it keeps the preview, and a clear of 0 always clears.
    Morvane::SceneBody* body = NewBody();
    // Each call with what should become of the preview; no entity with the id 77 exists here.
    const struct {
        const char* call;
        bool kept;
    } entities[] = {{"v.SetPreviewEntity(77)", false}, {"v.ClearPreviewEntity(77)", true},
                    {"v.ClearPreviewEntity(0)", false}};
    for (const auto& row : entities) {
        SCOPED_TRACE(row.call);
        // Set anew for each row, as the row before may have cleared it.
        view->SetPreviewBody(body);
        ASSERT_EQ(Run(row.call), "");
        EXPECT_EQ(view->GetPreviewBody(), row.kept ? body : nullptr);
        EXPECT_EQ(body->GetWorld(), row.kept ? view->GetEnvironment() : nullptr);
    }
    view->SetPreviewBody(nullptr);
    body->Destroy();

    // Two separate arguments instead of the one tuple must fail. Searching backwards from position
    // 0 can match only at the very start, so 0 means the text begins with the exception's name.
    EXPECT_EQ(Run("v.SetupSceneView((0, 0, 0), (1, 1, 1))").rfind("TypeError", 0), 0u);
    EXPECT_EQ(Run("v.AddBody(5)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(Run("v.SetPreviewEntity('x')").rfind("TypeError", 0), 0u);

    // The function behind a method, called on another widget's object.
    SceneView plain(utlPoint(10, 10), true);
    PyObject* method = PyObject_GetAttrString(view->GetPyUIObject(), "ClearBodies");
    ASSERT_NE(method, nullptr);
    ASSERT_TRUE(PyCFunction_Check(method));
    // Python would bind the method to its own object, so the C function is taken out to be called
    // with a different receiver. It is a bare pointer, so the method object can be released at
    // once.
    PyCFunction function = PyCFunction_GetFunction(method);
    Py_DECREF(method);
    PyObject* none = PyTuple_New(0);
    // Null is the C function's sign that it has set an exception.
    EXPECT_EQ(function(plain.GetPyUIObject(), none), nullptr);
    Py_DECREF(none);
    PyObject *type, *value, *traceback;
    // Fetching also clears the pending error, so it cannot disturb later Python calls, and hands
    // over references that must be released below.
    PyErr_Fetch(&type, &value, &traceback);
    ASSERT_NE(value, nullptr);
    // Turning it into text works whether the value is an exception object or still the bare
    // message.
    PyObject* text = PyObject_Str(value);
    EXPECT_EQ(std::string(PyUnicode_AsUTF8(text)), "Object is not a PyUIObject!");
    EXPECT_EQ(type, PyExc_TypeError);
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

}  // namespace
