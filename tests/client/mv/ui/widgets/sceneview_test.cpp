// The scene view widget: its view made from the element (direct or
// buffered), the view handed between windows' engine windows, the script
// methods on the view, and the screen rectangles of bodies.
#include "support/engine_device.h"
#include "support/python_test_support.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "ostrel2/math/matQuaternion.h"
#include "widget_fixture.h"

#include <cmath>

using namespace uitest;

namespace {

// Fixture for scripted scene view tests. Set puts a widget's script object under a name in
// globals, Run executes statements against that dictionary and returns the error text, and Float
// reads back a number they assigned.
class SceneViewTest : public WidgetTest {
protected:
    // Runs once, before any test's SetUp, because SetUp already needs a live interpreter for
    // PyDict_New.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        WidgetTest::SetUp();
        globals = PyDict_New();
        // PyEval_GetBuiltins returns a borrowed reference and the dictionary takes its own, so
        // there is nothing to release here.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    }
    void TearDown() override
    {
        // Script references go first: the names in globals, then the last exception, whose
        // traceback can hold frames and their variables, then reference cycles. Only after that
        // does the base fixture tear down, and the second collection picks up cycles its teardown
        // leaves behind.
        Py_CLEAR(globals);
        PyRun_SimpleString("import sys\nsys.last_type = sys.last_value = sys.last_traceback = None\n");
        PyGC_Collect();
        WidgetTest::TearDown();
        PyGC_Collect();
    }
    // A scene view from its element, appended to the root.
    SceneView* View(const std::string& children = "", const std::string& placement = "")
    {
        // Both arguments are raw XML placed inside the element, placement ahead of children. With
        // neither, the element is empty and the view gets its defaults.
        return Make<SceneView>("<SceneView>" + placement + children + "</SceneView>");
    }
    // A scene view loaded from an element and kept out of every window.
    std::unique_ptr<SceneView> Loose(const std::string& children)
    {
        // The caller owns this widget. Since it is never inserted anywhere, its view keeps the
        // size given here instead of following a window.
        auto view = std::make_unique<SceneView>(utlPoint(200, 200), true);
        TiXmlDocument doc;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_TRUE(Morvane::ParseXmlText(doc, "<SceneView>" + children + "</SceneView>"));
        EXPECT_EQ(view->Load(doc.RootElement()), 0);
        return view;
    }
    Window* NewWindow(int x, int y, int w, int h)
    {
        auto* window = new Window(utlPoint(x, y), utlPoint(w, h), true);
        // The tests leave the window with the root and do not delete it; the returned pointer is
        // only for access.
        Root()->InsertChild(window);
        return window;
    }
    // The exception's type and text, "" when none.
    std::string Run(const std::string& code)
    {
        // Py_file_input runs whole statements, so the result is just None. One dictionary serves
        // as globals and locals, which lets a later Run or Float see what this code assigned.
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (!result)
            return Error();
        Py_DECREF(result);
        return "";
    }
    // The pending exception's type and text, cleared.
    static std::string Error()
    {
        PyObject *type, *value, *traceback;
        // Fetching clears the pending exception and hands over three references. Value and
        // traceback may be null, hence the XDECREFs below.
        PyErr_Fetch(&type, &value, &traceback);
        if (!type)
            return "";
        // Before normalizing, the value may be a bare string or tuple and not an exception object;
        // afterwards str() gives the message.
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
            text += ": ";
            // The UTF-8 buffer belongs to s, so it is copied into text before s is released. A
            // successful str() gives, for example, "TypeError: Object is not a PyUIObject!".
            text += PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }
    // The dictionary holds its own reference to the script object until the name is rebound or
    // globals is cleared.
    void Set(const char* name, Widget* w) { PyDict_SetItemString(globals, name, w->GetPyUIObject()); }
    double Float(const char* name)
    {
        PyObject* v = PyDict_GetItemString(globals, name);
        // A missing name gives NAN, which fails every comparison, so a script that never assigned
        // it cannot pass by accident.
        return v ? PyFloat_AsDouble(v) : NAN;
    }

    // Buffered views make their textures on an engine device.
    mvtest::EngineDevice device;
    // Owned by the fixture: created in SetUp, released in TearDown.
    PyObject* globals = nullptr;
};

// An environment the views only hold; nothing is ever asked of it.
gfxEnvironment* SomeScene()
{
    // The address of a static is non-null and the same on each call, so tests can compare it. It
    // points at an int, so nothing may dereference it as an environment.
    static int scene;
    return reinterpret_cast<gfxEnvironment*>(&scene);
}

TEST_F(SceneViewTest, AnElementWithoutChildrenGivesADirectViewWithTheDefaults)
{
    SceneView* w = View();
    ASSERT_NE(w, nullptr);
    gfxView* view = w->GetView();
    // The cast tells the widget's own direct view class apart from a buffered view, which would
    // give null here.
    ASSERT_NE(dynamic_cast<SceneView::View*>(view), nullptr);
    EXPECT_FALSE(w->IsBuffered());
    // 60 degrees in radians.
    EXPECT_FLOAT_EQ(view->GetFieldOfView(), 1.0471976f);
    EXPECT_FLOAT_EQ(view->GetNearPlane(), 0.1f);
    EXPECT_FLOAT_EQ(view->GetFarPlane(), 10000.0f);
    // The bytes run alpha, red, green, blue from the top, so this is opaque magenta.
    EXPECT_EQ(view->GetClearColour(), 0xFFFF00FFu);
    EXPECT_FALSE(view->IsBackgroundEnabled());
    EXPECT_EQ(view->GetCamera().GetPosition(), matVector3(0, 0, 0));
    EXPECT_EQ(view->GetProjectionType(), gfxView::kPerspective);
    // The root window's engine window renders it, at the root's size.
    EXPECT_EQ(Root()->GetEngineWindow()->GetView(), view);
    EXPECT_EQ(view->GetWidth(), Root()->GetEngineWindow()->GetWidth());
    EXPECT_EQ(view->GetHeight(), Root()->GetEngineWindow()->GetHeight());
    // Its renders ask the widget.
    view->SetRenderMode(5);
    EXPECT_TRUE(view->CanRender());
}

TEST_F(SceneViewTest, TheChildElementsSetTheViewAndAReloadKeepsWhatTheyDoNotName)
{
    SceneView* w = View("<clearColor><red>16</red><green>32</green><blue>48</blue><alpha>64</alpha></clearColor>"
                        "<fieldOfView>0.5</fieldOfView><nearPlane>2</nearPlane><farPlane>300</farPlane>"
                        "<cameraOrientation><yaw>0.5</yaw><pitch>0.25</pitch><roll>0</roll></cameraOrientation>"
                        "<cameraPosition><x>1</x><y>2</y><z>3</z></cameraPosition>");
    ASSERT_NE(w, nullptr);
    gfxView* first = w->GetView();
    // 16, 32, 48 and 64 are 0x10, 0x20, 0x30 and 0x40, with alpha in the top byte: 0x40102030.
    EXPECT_EQ(first->GetClearColour(), 0x40102030u);
    EXPECT_FLOAT_EQ(first->GetFieldOfView(), 0.5f);
    EXPECT_FLOAT_EQ(first->GetNearPlane(), 2.0f);
    EXPECT_FLOAT_EQ(first->GetFarPlane(), 300.0f);
    EXPECT_EQ(first->GetCamera().GetPosition(), matVector3(1, 2, 3));
    matQuaternion want;
    want.FromYPR(0.5f, 0.25f, 0.0f);
    EXPECT_EQ(first->GetCamera().GetOrientation(), want);
    // The environment was not named in the element, so finding it after the reload shows it was
    // carried over from the old view.
    first->SetEnvironment(SomeScene());

    // Reloaded with only a far plane: a new view with everything else kept.
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<SceneView><farPlane>900</farPlane></SceneView>"));
    // This load replaces the view, so first must not be used from here on.
    ASSERT_EQ(w->Load(doc.RootElement()), 0);
    gfxView* second = w->GetView();
    EXPECT_EQ(second->GetEnvironment(), SomeScene());
    EXPECT_EQ(second->GetClearColour(), 0x40102030u);
    EXPECT_FLOAT_EQ(second->GetFieldOfView(), 0.5f);
    EXPECT_FLOAT_EQ(second->GetNearPlane(), 2.0f);
    EXPECT_FLOAT_EQ(second->GetFarPlane(), 900.0f);
    EXPECT_EQ(second->GetCamera().GetPosition(), matVector3(1, 2, 3));
    EXPECT_EQ(second->GetCamera().GetOrientation(), want);
    // The window renders the new view, not the deleted one.
    EXPECT_EQ(Root()->GetEngineWindow()->GetView(), second);
}

TEST_F(SceneViewTest, AMalformedValueFailsTheLoadAndLeavesTheViewAsItWas)
{
    struct Row {
        const char* children;
        const char* report;
    } rows[] = {
        {"<!--size-->", "parent load failed"},
        {"<!--clearColor-->", "failed to load clear color"},
        {"<!--cameraOrientation-->", "failed to load camera orientation"},
        {"<!--cameraPosition-->", "failed to load camera position"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.children);
        // Each row gets a fresh view with a colour of its own, so a fall back to the default
        // colour would also be noticed.
        SceneView* w = View("<clearColor><red>1</red></clearColor>");
        ASSERT_NE(w, nullptr);
        gfxView* before = w->GetView();
        const uint32_t colour = before->GetClearColour();
        // Emptied so that the last report read below can only come from the load under test.
        reports.messages.clear();
        reports.levels.clear();
        TiXmlDocument doc;
        // The buffered flag and far plane are valid on their own. If a failing load applied its
        // values one at a time, they would show up in the checks below.
        ASSERT_TRUE(Morvane::ParseXmlText(doc, std::string("<SceneView><buffered>1</buffered><farPlane>5</farPlane>") +
                                                   row.children + "</SceneView>"));
        EXPECT_EQ(w->Load(doc.RootElement()), -1);
        ASSERT_FALSE(reports.messages.empty());
        EXPECT_EQ(reports.messages.back(), row.report);
        EXPECT_EQ(reports.levels.back(), corLevelError);
        EXPECT_EQ(w->GetView(), before);
        EXPECT_FALSE(w->IsBuffered());
        EXPECT_EQ(before->GetClearColour(), colour);
        // Still the default far plane, not the 5 from the rejected element.
        EXPECT_FLOAT_EQ(before->GetFarPlane(), 10000.0f);
        // The widget is taken out before it is deleted, and the root is left free for the next
        // row's view.
        Root()->RemoveChild(w);
        delete w;
    }
}

TEST_F(SceneViewTest, ABufferedViewRendersInTheAutomaticPassAndFollowsItsVisibilityAndSize)
{
    Window* window = NewWindow(0, 0, 640, 480);
    gfxView* shown = new gfxView;
    // Occupies the window's 3D view beforehand, so a buffered widget that attached itself there
    // would displace it and be caught.
    window->GetEngineWindow()->AttachView(shown);
    TiXmlDocument doc;
    // With resizeToParent off, the 200 x 100 size holds inside the 640 x 480 window.
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<SceneView><buffered>1</buffered><size><width>200</width>"
                                           "<height>100</height></size><resizeToParent>false</resizeToParent>"
                                           "</SceneView>"));
    auto* w = dynamic_cast<SceneView*>(ui->CreateWidgetFromXML(doc.RootElement()));
    ASSERT_NE(w, nullptr);
    window->InsertChild(w);
    ASSERT_TRUE(w->IsBuffered());
    gfxBufferedView* view = w->GetBufferedView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<gfxView*>(view), w->GetView());
    EXPECT_TRUE(view->IsRegistered());
    EXPECT_EQ(view->GetClearColour(), 0xFFFF00FFu);
    // Its own size, and the window's 3D view left to whoever showed it.
    EXPECT_EQ(view->GetWidth(), 200);
    EXPECT_EQ(view->GetHeight(), 100);
    EXPECT_EQ(window->GetEngineWindow()->GetView(), shown);

    // Hidden: disabled, so the automatic pass skips it. Shown again after
    // its interval restarted: it renders at the next pass.
    view->SetRenderInterval(1000);
    w->SetSize(utlPoint(300, 150));
    EXPECT_EQ(view->GetWidth(), 300);
    EXPECT_EQ(view->GetHeight(), 150);
    // Resizing left the running interval at 1000. That gives the check after showing the widget
    // again a non-zero value to fall from.
    EXPECT_EQ(view->GetCurrentInterval(), 1000u);
    w->SetVisible(false);
    EXPECT_EQ(view->Render(0, 0, gfxBufferedView::kAutomaticPass | 3), 0);
    w->SetVisible(true);
    EXPECT_EQ(view->GetCurrentInterval(), 0u);
    EXPECT_EQ(window->GetEngineWindow()->GetView(), shown);

    // The test owns this view, so it detaches it before deleting; otherwise the window would keep
    // a dangling pointer.
    window->GetEngineWindow()->DetachView();
    delete shown;
}

TEST_F(SceneViewTest, TheDirectViewGoesWithTheWidgetFromWindowToWindowAndWithItsVisibility)
{
    Window* a = NewWindow(0, 0, 400, 300);
    Window* b = NewWindow(400, 0, 200, 100);
    // No element is passed, yet the widget already has a view once it is inserted.
    auto* w = dynamic_cast<SceneView*>(ui->CreateWidget("SceneView", nullptr));
    ASSERT_NE(w, nullptr);
    a->InsertChild(w);
    gfxView* view = w->GetView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(a->GetEngineWindow()->GetView(), view);
    EXPECT_EQ(view->GetWidth(), a->GetEngineWindow()->GetWidth());

    // The same widget and view move over. The first window must let go and the second must take
    // the view at its own size, with no reload.
    a->RemoveChild(w);
    b->InsertChild(w);
    EXPECT_EQ(a->GetEngineWindow()->GetView(), nullptr);
    EXPECT_EQ(b->GetEngineWindow()->GetView(), view);
    EXPECT_EQ(view->GetWidth(), b->GetEngineWindow()->GetWidth());
    EXPECT_EQ(view->GetHeight(), b->GetEngineWindow()->GetHeight());

    w->SetVisible(false);
    EXPECT_EQ(b->GetEngineWindow()->GetView(), nullptr);
    // A hidden widget moving on takes no view along.
    b->RemoveChild(w);
    a->InsertChild(w);
    EXPECT_EQ(a->GetEngineWindow()->GetView(), nullptr);
    w->SetVisible(true);
    EXPECT_EQ(a->GetEngineWindow()->GetView(), view);

    // Deleted: the window keeps no pointer to the view.
    a->RemoveChild(w);
    delete w;
    EXPECT_EQ(a->GetEngineWindow()->GetView(), nullptr);
}

TEST_F(SceneViewTest, TheScriptMethodsActOnTheView)
{
    SceneView* w = View("<cameraOrientation><yaw>0.5</yaw><pitch>0.25</pitch><roll>0</roll></cameraOrientation>");
    ASSERT_NE(w, nullptr);
    gfxView* view = w->GetView();
    // Switches the background on first, so that SetClearColor turning it off can be seen.
    view->SetBackgroundColour(0xFF00FF00u, true);
    Set("v", w);
    EXPECT_EQ(Run("v.SetClearColor((255, 0, 0, 128))"), "");
    // The tuple is red, green, blue, alpha: 255 becomes 0xFF and 128 becomes 0x80 in the top byte.
    EXPECT_EQ(view->GetClearColour(), 0x80FF0000u);
    EXPECT_FALSE(view->IsBackgroundEnabled());

    EXPECT_EQ(Run("v.SetCameraPos((4.0, -5.0, 6.5))"), "");
    EXPECT_EQ(view->GetCamera().GetPosition(), matVector3(4.0f, -5.0f, 6.5f));

    EXPECT_EQ(Run("v.SetOrthogonal(1)"), "");
    EXPECT_EQ(view->GetProjectionType(), gfxView::kOrthographic);
    EXPECT_EQ(Run("v.SetOrthogonal(0)"), "");
    EXPECT_EQ(view->GetProjectionType(), gfxView::kPerspective);

    // Three angles that rebuild the orientation (the same rotation: q or -q).
    ASSERT_EQ(Run("yaw, pitch, roll = v.GetCameraDir()"), "");
    matQuaternion back;
    back.FromYPR(float(Float("yaw")), float(Float("pitch")), float(Float("roll")));
    const matQuaternion& q = view->GetCamera().GetOrientation();
    // The sign of the dot product tells which of the two forms came back. When it is negative,
    // back is near -q, and flipping its four components makes them comparable with q.
    const float sign = back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(back.x * sign, q.x, 1e-5);
    EXPECT_NEAR(back.y * sign, q.y, 1e-5);
    EXPECT_NEAR(back.z * sign, q.z, 1e-5);
    EXPECT_NEAR(back.w * sign, q.w, 1e-5);

    // Arguments of the wrong form raise and change nothing.
    EXPECT_EQ(Run("v.SetClearColor(1, 2, 3, 4)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(view->GetClearColour(), 0x80FF0000u);
    EXPECT_EQ(Run("v.SetCameraPos((1.0, 2.0))").rfind("TypeError", 0), 0u);
    EXPECT_EQ(view->GetCamera().GetPosition(), matVector3(4.0f, -5.0f, 6.5f));

    // Called on another widget's object, as a method table lets a script do.
    auto* button = Make<PushButton>("<PushButton/>");
    ASSERT_NE(button, nullptr);
    const PyMethodDef* method = SceneViewMethodChain()->methods;
    // The table ends with an entry whose name is null. If the name were not found, the loop would
    // stop there and the assertion on the function pointer would fail.
    while (method->ml_name && std::string(method->ml_name) != "SetClearColor")
        ++method;
    ASSERT_NE(method->ml_meth, nullptr);
    // The doubled parentheses build an argument tuple holding a single tuple of four, the same
    // shape as v.SetClearColor((1, 2, 3, 4)).
    PyObject* args = Py_BuildValue("((iiii))", 1, 2, 3, 4);
    EXPECT_EQ(method->ml_meth(button->GetPyUIObject(), args), nullptr);
    Py_DECREF(args);
    // Error also clears the exception left pending by the direct call, which would otherwise
    // disturb later Python calls.
    EXPECT_EQ(Error(), "TypeError: Object is not a PyUIObject!");
    EXPECT_EQ(view->GetClearColour(), 0x80FF0000u);
}

TEST_F(SceneViewTest, AWidgetBeforeItsLoadAnswersItsScriptsWithNone)
{
    SceneView w(utlPoint(10, 10), true);
    Set("v", &w);
    // Only GetCameraDir's result is compared with None; the other calls need only not raise. A
    // failed assert would come back as text from Run.
    EXPECT_EQ(Run("a = v.GetCameraDir()\nv.SetCameraPos((1.0, 2.0, 3.0))\nv.SetClearColor((1, 2, 3, 4))\n"
                  "v.SetOrthogonal(1)\nv.RenderStaticImage(1)\nv.EnableStaticRender(1)\nassert a is None"),
              "");
    EXPECT_EQ(w.GetView(), nullptr);
    // The widget lives on the stack, so the script names go before it is destroyed. The builtins
    // are then put back, leaving the dictionary as SetUp made it.
    PyDict_Clear(globals);
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
}

TEST_F(SceneViewTest, StaticRenderingActsOnABufferedViewOnly)
{
    // Any non-zero argument counts as on: 7 acts like 1, and 3 registers the view again after 0
    // took it out. RenderStaticImage changes the interval and leaves registration alone, while
    // EnableStaticRender does the reverse.
    struct Row {
        const char* call;
        uint32_t interval;
        bool registered;
    } rows[] = {
        {"v.RenderStaticImage(1)", 0xFFFFFFFFu, true},
        {"v.RenderStaticImage(7)", 0xFFFFFFFFu, true},
        {"v.RenderStaticImage(0)", 1000u, true},
        {"v.EnableStaticRender(0)", 0u, false},
        {"v.EnableStaticRender(0)\nv.EnableStaticRender(3)", 0u, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        SceneView* buffered = View("<buffered>1</buffered>");
        SceneView* direct = View();
        ASSERT_NE(buffered, nullptr);
        ASSERT_NE(direct, nullptr);
        gfxView* directView = direct->GetView();
        Set("v", buffered);
        EXPECT_EQ(Run(row.call), "");
        EXPECT_EQ(buffered->GetBufferedView()->GetRenderInterval(), row.interval);
        EXPECT_EQ(buffered->GetBufferedView()->IsRegistered(), row.registered);
        // The same call on a direct view must succeed without an error and leave the view object
        // and its type unchanged.
        Set("v", direct);
        EXPECT_EQ(Run(row.call), "");
        EXPECT_EQ(direct->GetView(), directView);
        EXPECT_EQ(direct->GetView()->GetTypeTag(), gfxView::kTypeTag);
        EXPECT_EQ(direct->GetBufferedView(), nullptr);
        // Both widgets are removed and deleted so that the next row starts with an empty root.
        for (SceneView* w : {buffered, direct}) {
            Root()->RemoveChild(w);
            delete w;
        }
    }
}

// A 200 x 200 view with a 90 degree field of view looking down +z from the
// origin: a point (x, y, z) lands on pixel (round(100 + 100 x / z),
// round(100 - 100 y / z)) while |x / z| and |y / z| stay below 1.
TEST_F(SceneViewTest, ABodysScreenRectangleSpansTheCornersThatProject)
{
    std::unique_ptr<SceneView> w = Loose("<fieldOfView>1.5707964</fieldOfView>");
    ASSERT_EQ(w->GetView()->GetWidth(), 200);
    struct Row {
        const char* what;
        matVector3 position;
        bool projects;
        // Left, top, right, bottom in whole pixels. For the first row, 100 - 11.1 = 88.9 rounds to
        // 89 and 111.1 to 111.
        int rect[4];
    } rows[] = {
        // z 9 and 11, x and y +-1: +-100 / 9 = 11.1 and +-100 / 11 = 9.1.
        {"every corner", matVector3(0, 0, 10), true, {89, 89, 111, 111}},
        // x 8.5 and 10.5: 194.4 and 177.3 at x 8.5, 195.5 at x 10.5 and z 11;
        // 10.5 / 9 lies outside and its 216.7 is left out.
        {"some corners", matVector3(9.5f, 0, 10), true, {177, 89, 195, 111}},
        {"behind the camera", matVector3(0, 0, -10), false, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        gfxBody body;
        body.SetPosition(row.position);
        // The bounds are relative to the body, so a position of z 10 puts the corners at z 9 and z
        // 11.
        body.EditBounds().SetMinMax(matVector3(-1, -1, -1), matVector3(1, 1, 1));
        // Filled with a value no row expects, so a rectangle left unwritten cannot match. It is
        // compared only when the body projects.
        int rect[4] = {-7, -7, -7, -7};
        EXPECT_EQ(w->GetBodyScreenRect(&body, rect), row.projects);
        if (row.projects)
            EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(row.rect, row.rect + 4));
    }

    SceneView unloaded(utlPoint(200, 200), true);
    gfxBody body;
    body.SetPosition(matVector3(0, 0, 10));
    body.EditBounds().SetMinMax(matVector3(-1, -1, -1), matVector3(1, 1, 1));
    // Distinct non-zero values show that the call without a view clears the rectangle as well as
    // returning false.
    int rect[4] = {5, 6, 7, 8};
    EXPECT_FALSE(unloaded.GetBodyScreenRect(&body, rect));
    EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(4, 0));
}

}  // namespace
