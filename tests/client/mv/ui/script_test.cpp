/*
 * Runs Python statements against live widgets and checks both what the script sees and what
 * changed on the C++ side. A fixture gives each test its own globals dictionary, into which
 * widgets' script objects are put by name; statements then run in it, and an exception comes back
 * as text to compare. The tests cover method tables, value conversion, object lifetime, callbacks,
 * templates and window scripts. Several concern script SetParent, which changes a widget's parent
 * pointer but not the child list that holds it, so the two can disagree and both have to be
 * checked.
 */
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "shared/mv/util/xmlload.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "ui_fixture.h"

#include <tinyxml.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

using namespace uitest;

// The interpreter and the native modules keep their start-up allocations
// for the process's life; SDL's X11 start-up opens a desktop-bus connection
// that this SDL version never closes (the real-window test).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libboost_python\nleak:libdbus-1.so\n";
}

namespace {

// The interpreter lives on across tests, while the globals dictionary is new for each one, so
// names set by one test are not seen by the next. Changes to the interpreter itself, such as to
// sys.path, do carry over.
class ScriptTest : public UIManagerTest {
protected:
    // Runs once for each suite built on this fixture, so also for PointerParentTest;
    // StartInterpreter has to cope with being called again in the same process.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        UIManagerTest::SetUp();
        globals = PyDict_New();
        // Scripts find len, repr, hasattr and the exception classes through this entry.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    }
    void TearDown() override
    {
        // Script references go first, while the widgets they refer to still exist; only then does
        // the base class take the widgets down.
        Py_CLEAR(globals);
        // Printed errors keep their frames, and functions their globals.
        PyRun_SimpleString("import sys\nsys.last_type = sys.last_value = sys.last_traceback = None\n");
        PyGC_Collect();
        UIManagerTest::TearDown();
        // The widgets let go of their script callbacks only now, which leaves
        // the callbacks' cycles with their globals (and the widgets' script
        // objects in them) to collect.
        PyGC_Collect();
    }
    // The dictionary takes its own reference and steals none. A caller that was given a new
    // reference must still drop it; a null object is stored as None.
    void Set(const char* name, PyObject* object)
    {
        PyDict_SetItemString(globals, name, object ? object : Py_None);
    }
    // Runs statements; the text of an exception they raise ("" when none).
    std::string Run(const std::string& code)
    {
        // One dictionary serves as globals and locals, so a name assigned in one Run is there for
        // the next, and functions defined by a script can see it.
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (result) {
            Py_DECREF(result);
            return "";
        }
        PyObject *type, *value, *traceback;
        // Fetching clears the pending error and passes ownership of the three references to this
        // code. Normalizing then makes sure that value is an exception instance, so that
        // PyObject_Str gives its message.
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        // The result reads like "TypeError: message". An exception raised without a message still
        // gets the colon and space: a bare ValueError gives "ValueError: ".
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
            text += ": ";
            text += PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }
    PyObject* Get(const char* name) { return PyDict_GetItemString(globals, name); }
    long Int(const char* expression)
    {
        PyObject* r = PyRun_String(expression, Py_eval_input, globals, globals);
        EXPECT_NE(r, nullptr) << expression;
        const long v = r ? PyLong_AsLong(r) : -999;
        Py_XDECREF(r);
        return v;
    }

    PyObject* globals = nullptr;
};

std::vector<std::string> Names(PyMethodDef* table)
{
    std::vector<std::string> names;
    // A method table has no stored length; the entry with a null name ends it.
    for (PyMethodDef* m = table; m->ml_name; ++m)
        names.push_back(m->ml_name);
    return names;
}

}  // namespace

TEST_F(ScriptTest, MethodTablesAsData)
{
    // The vectors are compared in order, so adding, renaming or moving a table entry means
    // changing the list here as well.
    EXPECT_EQ(Names(WidgetMethods()),
              (std::vector<std::string>{"SetVisible", "IsVisible", "SetColor", "SetColorByID", "GetColor", "SetAlpha",
                                        "GetAlpha", "SetAnchorOffset", "GetAnchorOffset", "SetChildAnchor",
                                        "GetChildAnchor", "SetParentAnchor", "GetParentAnchor", "SetSize", "GetSize",
                                        "SetWidth", "SetHeight", "ResizeToParent", "GetScreenRect", "Enable",
                                        "IsEnabled", "SetPickable", "IsPickable", "GetUIManager", "GetParent",
                                        "SetParent", "SetModal", "GetID", "SetID", "GetEffect", "SetEffect",
                                        "RestartDefaultWidgetAnim", "RestartDefaultBitmapAnim", "AutoRestartAnims",
                                        "GetDefaultWidgetAnimId", "SetKeyboardFocus", "SetMouseCapture",
                                        "RegisterPythonMessageEvent", "RegisterPythonKeyboardEvent",
                                        "RegisterPythonMouseEvent", "RegisterPythonAnimEvent",
                                        "RegisterPythonAnyEvent", "UnRegisterPythonMessageEvent"}));
    EXPECT_EQ(Names(WidgetCompositeMethods()),
              (std::vector<std::string>{"SetOffset", "GetScaledOffset", "InsertTemplateWidget", "DeleteTemplateWidget",
                                        "ReverseWidgetOrder", "SetCaptureMouseInput", "GetCaptureMouseInput",
                                        "GetChildren"}));
    EXPECT_EQ(Names(WindowMethods()),
              (std::vector<std::string>{"MakeTopmost", "GetScript", "RegisterForUpdate",
                                        "RegisterForResolutionUpdate"}));
    EXPECT_EQ(Names(UIManagerMethods()),
              (std::vector<std::string>{"GetColor", "GetMousePos", "GetRootWindow", "ToggleDisplayStats",
                                        "GetWideScreen", "CreateDNDWidget", "DestroyDNDWidget", "SetDNDWindow"}));
    // Formats name their method in argument errors.
    auto* rect = new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu);
    Root()->InsertChild(rect);
    Set("r", rect->GetPyUIObject());
    EXPECT_EQ(Run("r.SetVisible()"), "TypeError: SetVisible() takes exactly 1 argument (0 given)");
    // The name in the message comes from the argument format, which for this method carries a "py"
    // prefix that the script name lacks.
    EXPECT_EQ(Run("r.UnRegisterPythonMessageEvent()"),
              "TypeError: pyUnRegisterPythonMessageEvent() takes exactly 1 argument (0 given)");
    // len was never registered here: removing an unknown callback is not an error.
    EXPECT_EQ(Run("r.UnRegisterPythonMessageEvent(len)"), "");
}

TEST_F(ScriptTest, ObjectsValuesAndErrors)
{
    // The native colour is packed as alpha, red, green, blue: 0xFF102030 reaches the script as
    // (16, 32, 48, 255), with alpha last.
    auto* rect = new ColoredRect(utlPoint(30, 20), true, 0xFF102030u);
    Root()->InsertChild(rect);
    rect->SetAnchorOffset(utlPoint(4, 5));
    PyObject* o = rect->GetPyUIObject();
    EXPECT_EQ(o, rect->GetPyUIObject());  // one widget, one object
    Set("r", o);
    char expected[64];
    // The object prints the address of the widget's Widget part, padded to 16 digits. The cast
    // keeps the expected text right even if that part does not start where the ColoredRect does.
    std::snprintf(expected, sizeof expected, "<PyUIObject type=ColoredRect @0x%016llX>",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(static_cast<Widget*>(rect))));
    EXPECT_EQ(Run("assert str(r) == repr(r) == '" + std::string(expected) + "', repr(r)"), "");
    // The screen rectangle is left, top, right, bottom: offset (4, 5) plus size (30, 20) gives [4,
    // 5, 34, 25]. Colour parts keep only their low eight bits, so 300 becomes 300 - 256 = 44, the
    // 0x2C in the native check that follows.
    EXPECT_EQ(Run("assert r.GetColor() == (16, 32, 48, 255)\n"
                  "assert r.GetSize() == [30, 20]\n"
                  "assert r.GetAnchorOffset() == [4, 5]\n"
                  "assert r.GetScreenRect() == [4, 5, 34, 25]\n"
                  "assert r.GetParent() is r.GetParent()\n"
                  "assert r.GetUIManager().GetWideScreen() is False\n"
                  "assert r.GetUIManager().GetColor('nothing') == [255, 255, 255, 255]\n"
                  "r.SetColor((300, 0, 0, 255))\n"
                  "assert r.GetColor() == (44, 0, 0, 255)\n"
                  "r.SetVisible(0)\n"
                  "assert r.IsVisible() is False\n"
                  "assert r.GetEffect() == 'LumUIColoredRect.fx'\n"),
              "");
    EXPECT_EQ(rect->GetColor(), 0xFF2C0000u);
    // Unlike a colour part, this argument is range-checked: 256 raises an error and does not wrap
    // to 0.
    EXPECT_EQ(Run("r.SetModal(256)"), "OverflowError: unsigned byte integer is greater than maximum");
    EXPECT_EQ(Run("r.SetParent(5)"), "TypeError: Object is not a PyUIObject!");
    EXPECT_EQ(Run("r.RegisterPythonAnyEvent(5)"), "RuntimeError: Callback object not callable");

    // Script SetParent moves the widget in no child list.
    auto* other = new WidgetComposite(utlPoint(1, 1), true);
    Root()->InsertChild(other);
    Set("other", other->GetPyUIObject());
    EXPECT_EQ(Run("r.SetParent(other)"), "");
    EXPECT_EQ(rect->GetParent(), other);
    EXPECT_TRUE(Root()->HasChild(rect));
    EXPECT_FALSE(other->HasChild(rect));
    // Brings the parent pointer back in line with the root's child list before the widget is
    // rendered and removed.
    rect->SetParent(Root());

    // The script alpha redraws, the native one does not (see the widget tests).
    rect->SetVisible(true);
    // Rendering clears the redraw flag first; otherwise a true value after SetAlpha would prove
    // nothing.
    rect->Render(Root(), *std::make_unique<RenderContext>());
    ASSERT_FALSE(rect->NeedsRedraw());
    EXPECT_EQ(Run("r.SetAlpha(17)"), "");
    EXPECT_TRUE(rect->NeedsRedraw());

    // A widget gone: its object stays and refuses.
    Root()->RemoveChild(rect);
    // The name r in the globals still holds the script object, so it outlives the widget and can
    // only report that the widget is gone.
    delete rect;
    EXPECT_EQ(Run("r.GetSize()"), "RuntimeError: The ColoredRect of this PyUIObject no longer exists");
}

// The managers' objects hold no widget: a widget argument refuses them and
// nothing changes (the UI manager's object is any widget's GetUIManager()).
TEST_F(ScriptTest, TheManagersObjectsAreNoWidgets)
{
    auto* panel = new WidgetComposite(utlPoint(100, 100), true);
    Root()->InsertChild(panel);
    auto* rect = new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu);
    panel->InsertChild(rect);
    Set("p", panel->GetPyUIObject());
    Set("r", rect->GetPyUIObject());
    PyObject* anims = ui->GetAnimManager()->GetPyObject();
    Set("anims", anims);
    // GetPyObject returned a new reference and Set added the dictionary's own, so the test's
    // reference is dropped here. Results of GetPyUIObject are not dropped this way.
    Py_DECREF(anims);
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<T><ColoredRect uiid=\"tmpl\"/></T>"));
    ASSERT_EQ(ui->LoadTemplateWidgets(doc.RootElement()), 0);
    ASSERT_EQ(Run("ui = r.GetUIManager()"), "");
    const char* const calls[] = {
        "r.SetParent(ui)",
        "r.SetParent(anims)",
        "p.DeleteTemplateWidget(ui)",
        "p.DeleteTemplateWidget(anims)",
        "p.InsertTemplateWidget('tmpl', 'x', ui)",
        "p.InsertTemplateWidget('tmpl', 'x', anims)",
    };
    // Checking the parent and the child list after each call shows that a refusal comes before any
    // change: no copy of the template is left in the panel and rect stays where it was.
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Run(call), "TypeError: Object is not a PyUIObject!");
        EXPECT_EQ(rect->GetParent(), panel);
        EXPECT_EQ(panel->GetChildren(), std::list<Widget*>{rect});
    }
    EXPECT_EQ(Run("assert ui.GetRootWindow() is ui.GetRootWindow()"), "");
}

// Layout, scales and windows walk parent pointers: script SetParent refuses
// to close a loop and changes nothing.
TEST_F(ScriptTest, SetParentRefusesALoop)
{
    // The root holds q and p, p holds c and c holds g; q's parent is g.
    auto* p = new WidgetComposite(utlPoint(10, 10), true);
    auto* q = new WidgetComposite(utlPoint(10, 10), true);
    auto* c = new WidgetComposite(utlPoint(10, 10), true);
    auto* g = new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu);
    Root()->InsertChild(q);
    Root()->InsertChild(p);
    p->InsertChild(c);
    c->InsertChild(g);
    Set("p", p->GetPyUIObject());
    Set("q", q->GetPyUIObject());
    Set("c", c->GetPyUIObject());
    Set("g", g->GetPyUIObject());
    // A leaf may be a parent. The chain upwards is now q, g, c, p, root, so the last call in the
    // list, p.SetParent(q), would close the loop p, q, g, c, p although q holds none of them in
    // its child list.
    ASSERT_EQ(Run("q.SetParent(g)"), "");
    const char* const calls[] = {"g.SetParent(g)", "p.SetParent(p)", "p.SetParent(c)", "p.SetParent(g)",
                                 "p.SetParent(q)"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Run(call), "ValueError: SetParent would make the widget its own ancestor");
        EXPECT_EQ(p->GetParent(), Root());
        EXPECT_EQ(g->GetParent(), c);
    }
    EXPECT_EQ(q->GetParent(), g);
    // The rectangle is found by walking up q's parents. The walk ends at the root, and with no
    // offsets set it gives 0, 0.
    EXPECT_EQ(Run("assert q.GetScreenRect() == [0, 0, 10, 10]"), "");
}

namespace {

// Script SetParent moves no widget between child lists, so a widget's parent
// and the composite whose list holds it may differ. Build() adds a tree to
// the root: p holds a and b, q holds r; the scripts know them by those names.
class PointerParentTest : public ScriptTest {
protected:
    // May be called more than once in a test. The earlier tree stays under the root, while the
    // members and the script names move on to the new one.
    void Build()
    {
        p = Add(Root(), "p");
        q = Add(Root(), "q");
        a = Add(p, "a");
        b = Add(p, "b");
        r = new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu);
        q->InsertChild(r);
        Set("r", r->GetPyUIObject());
        Set("root", Root()->GetPyUIObject());
    }
    // Inserts at the end, so p's child list starts as a, b; the tests compare lists in that order.
    WidgetComposite* Add(WidgetComposite* holder, const char* name)
    {
        auto* w = new WidgetComposite(utlPoint(10, 10), true);
        holder->InsertChild(w);
        Set(name, w->GetPyUIObject());
        return w;
    }
    static std::vector<Widget*> Children(const WidgetComposite* c)
    {
        return std::vector<Widget*>(c->GetChildren().begin(), c->GetChildren().end());
    }

    WidgetComposite* p = nullptr;
    WidgetComposite* q = nullptr;
    WidgetComposite* a = nullptr;
    WidgetComposite* b = nullptr;
    Widget* r = nullptr;
};

}  // namespace

TEST_F(PointerParentTest, DeletingAWidgetUnlinksItFromTheListThatHoldsIt)
{
    // The false parents are a sibling, another composite, a leaf inside that other composite, and
    // the root. In each case a is still held by p's list, and that is the list it has to leave.
    for (const char* parent : {"b", "q", "r", "root"}) {
        SCOPED_TRACE(parent);
        Build();
        ASSERT_EQ(Run(std::string("a.SetParent(") + parent + ")\np.DeleteTemplateWidget(a)"), "");
        EXPECT_TRUE(ui->IsQueuedForDestruction(a));
        // Deletion is queued, and Update works the queue off. After this call the pointer a must
        // not be used until Build sets it again.
        ui->Update(0);
        EXPECT_EQ(Children(p), std::vector<Widget*>{b});
    }
}

// A widget whose parent pointer names a destroyed widget must end up with no parent, not with a
// dangling pointer, while the list that holds it keeps it.
TEST_F(PointerParentTest, AWidgetLosesAParentThatGoes)
{
    const struct {
        const char* parent;
        const char* destroy;
    } cases[] = {
        {"b", "p.DeleteTemplateWidget(b)"},
        {"r", "root.DeleteTemplateWidget(q)"},  // with the composite that holds it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destroy);
        Build();
        ASSERT_EQ(Run(std::string("a.SetParent(") + c.parent + ")\n" + c.destroy), "");
        ui->Update(0);
        EXPECT_EQ(a->GetEventParent(), nullptr);
        // With no parent the rectangle is measured from 0, 0.
        EXPECT_EQ(Run("assert a.GetParent() is None\nassert a.GetScreenRect() == [0, 0, 10, 10]"), "");
        // Only the front is compared, because the rest differs: p holds just a once b is deleted,
        // but a and b when q was the one to go.
        EXPECT_EQ(Children(p).front(), a);
    }
}

TEST_F(ScriptTest, AScriptCannotDeleteTheRootWindow)
{
    Window* root = Root();
    auto* rect = new ColoredRect(utlPoint(10, 10), true, 0xFFFF0000u);
    root->InsertChild(rect);
    Set("r", rect->GetPyUIObject());
    // The call raises nothing; it simply has no effect on the root.
    ASSERT_EQ(Run("root = r.GetUIManager().GetRootWindow()\nroot.DeleteTemplateWidget(root)"), "");
    EXPECT_FALSE(ui->IsQueuedForDestruction(root));
    // A full frame follows, as a queued deletion would only show once Update had run. The cleared
    // redraw flag on rect then shows that rendering still reaches the root's children.
    ui->Update(16);
    ui->Render();
    EXPECT_EQ(Root(), root);
    EXPECT_TRUE(root->HasChild(rect));
    EXPECT_FALSE(rect->NeedsRedraw());
    EXPECT_EQ(Run("assert root.GetChildren() == [r]"), "");
}

TEST_F(PointerParentTest, InsertionFollowsTheListThatHoldsTheChild)
{
    // The child leaves the list that holds it, not its parent's.
    for (const char* parent : {"b", "r"}) {
        SCOPED_TRACE(parent);
        Build();
        ASSERT_EQ(Run(std::string("a.SetParent(") + parent + ")"), "");
        // a sits in p's list while its parent is b or r. Inserting it into q must take it out of
        // p's list; looking for it through its parent would leave it in two lists.
        EXPECT_EQ(q->InsertChild(a), 0);
        EXPECT_EQ(Children(p), std::vector<Widget*>{b});
        EXPECT_EQ(Children(q), (std::vector<Widget*>{r, a}));
        EXPECT_EQ(a->GetParent(), q);
    }

    // A loop through the lists is refused though the parents make none.
    Build();
    // By parents, a now leads to q and the root and never meets p, so a parent walk alone would
    // allow the insertion. Yet p's list holds a, and putting p into a's list would make each
    // contain the other. Both forms of InsertChild have to refuse.
    ASSERT_EQ(Run("a.SetParent(q)"), "");
    EXPECT_EQ(a->InsertChild(p), -1);
    EXPECT_EQ(a->InsertChild(p, nullptr), -1);
    EXPECT_EQ(p->GetParent(), Root());
    EXPECT_EQ(Children(p), (std::vector<Widget*>{a, b}));
    EXPECT_TRUE(Root()->HasChild(p));

    // A window inserted before the others leaves their parents as they were.
    Build();
    // The chain upwards from p is now b, q, root. If inserting the window set the parent of its
    // neighbour b back to p, then p and b would be each other's parent and the rectangle walk at
    // the end would not finish.
    ASSERT_EQ(Run("b.SetParent(q)\np.SetParent(b)"), "");
    auto* window = new Window(utlPoint(0, 0), utlPoint(5, 5), true);
    // A null position means the front of the list, not the end.
    EXPECT_EQ(p->InsertChild(window, nullptr), 0);
    EXPECT_EQ(Children(p), (std::vector<Widget*>{window, a, b}));
    EXPECT_EQ(a->GetParent(), p);
    EXPECT_EQ(b->GetParent(), q);
    EXPECT_EQ(p->GetParent(), b);
    EXPECT_EQ(Run("assert p.GetScreenRect() == [0, 0, 10, 10]"), "");
}

TEST_F(ScriptTest, CompositeMembersAndTemplates)
{
    auto* panel = new WidgetComposite(utlPoint(100, 100), true);
    Root()->InsertChild(panel);
    Set("p", panel->GetPyUIObject());
    // With no child that has an ID, the attribute is missing altogether instead of being an empty
    // list.
    EXPECT_EQ(Run("assert not hasattr(p, 'Ok')\np.__members__"), "AttributeError: 'PyUIObject' object has no attribute '__members__'");
    auto* ok = new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu);
    ok->SetID("Ok");
    auto* hider = new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu);
    // An ID equal to a method name hides that method: p.GetChildren then yields this child, as the
    // repr check shows.
    hider->SetID("GetChildren");
    // A child without an ID takes a place in the child list but does not appear in __members__.
    panel->InsertChild(new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu));
    panel->InsertChild(ok);
    panel->InsertChild(hider);
    EXPECT_EQ(Run("assert p.__members__ == ['Ok', 'GetChildren'], p.__members__\n"
                  "assert p.Ok is p.Ok\n"
                  "assert repr(p.GetChildren).startswith('<PyUIObject type=ColoredRect')\n"),
              "");


    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(
        doc, "<T><ColoredRect uiid=\"tmpl\"><size><width>3</width><height>3</height></size></ColoredRect></T>"));
    ASSERT_EQ(ui->LoadTemplateWidgets(doc.RootElement()), 0);
    // The third argument picks the place: the composite itself puts the new widget at the front,
    // None at the end. An unknown template name gives None without raising.
    EXPECT_EQ(Run("a = p.InsertTemplateWidget('tmpl', 'first', p)\n"
                  "b = p.InsertTemplateWidget('tmpl', 'last', None)\n"
                  "assert p.InsertTemplateWidget('none', 'x', None) is None\n"
                  "assert a.GetID() == 'first' and b.GetID() == 'last'\n"),
              "");
    EXPECT_EQ(panel->GetChildren().front()->GetID(), "first");
    EXPECT_EQ(panel->GetChildren().back()->GetID(), "last");
    EXPECT_EQ(Run("p.InsertTemplateWidget('tmpl', 'y', 3)"), "TypeError: Object is not a PyUIObject!");
    // Taken before the deletion, since the widget leaves the list at once. The pointer stays
    // usable here because the widget is only queued and no Update follows.
    Widget* last = panel->GetChildren().back();
    EXPECT_EQ(Run("p.DeleteTemplateWidget(b)"), "");
    EXPECT_FALSE(panel->HasChild(last));
    EXPECT_TRUE(ui->IsQueuedForDestruction(last));
}

TEST_F(ScriptTest, ScriptCallbacksStopDeliveryWhateverTheyReturn)
{
    auto* w = Place(new Probe(&log, "W"), 0, 0, 10, 10);
    Root()->InsertChild(w);
    Set("w", w->GetPyUIObject());
    // The lambda returns 0, as append gives None, and boom raises; both still count as handled. An
    // unknown key name registers without an error and never fires, so boom is seen just once.
    EXPECT_EQ(Run("seen = []\n"
                  "w.RegisterPythonMouseEvent(1, 2, lambda o, e: seen.append(o is w) or 0)\n"
                  "def boom(o, e):\n"
                  "    seen.append('boom')\n"
                  "    raise ValueError('x')\n"
                  "w.RegisterPythonKeyboardEvent('w', 1, 0, boom)\n"
                  "w.RegisterPythonKeyboardEvent('nosuchkey', 1, 0, boom)\n"),
              "");
    MouseEvent click;
    click.ButtonID = MouseEvent::eButtonLeft;
    click.EventCode = MouseEvent::eMouseClicked;
    log.clear();
    // HandleEvent is called directly, without the router, so that the returned value can be
    // checked; 2 is the result when a script callback took the event.
    EXPECT_EQ(w->HandleEvent(&click), 2);
    KeyboardEvent key;
    key.KeyCode = 'W';
    key.EventCode = KeyboardEvent::eKeyDown;
    EXPECT_EQ(w->HandleEvent(&key), 2);
    EXPECT_TRUE(log.empty());  // neither reached the widget's handlers
    EXPECT_EQ(Run("assert seen == [True, 'boom'], seen"), "");
}

TEST_F(ScriptTest, WindowScripts)
{
    // The scripts are written with relative paths and the current folder is put on the import path
    // below, so the folder has to be entered first.
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    mkdir("pkg", 0755);
    std::ofstream("pkg/__init__.py") << "";
    // Init already uses self.window, so the window must be attached after the object is created
    // and before Init is called.
    std::ofstream("pkg/Panel.py") << "class Panel:\n"
                                     "    def Init(self):\n"
                                     "        self.window.SetSize(7, 8)\n"
                                     "        self.window.RegisterForUpdate(self.Tick)\n"
                                     "        self.ticks = []\n"
                                     "    def Tick(self, ms):\n"
                                     "        self.ticks.append(ms)\n";
    std::ofstream("pkg/NoClass.py") << "x = 1\n";
    std::ofstream("pkg/BadInit.py") << "class BadInit:\n    def __init__(self):\n        raise ValueError\n";
    std::ofstream("pkg/FailInit.py") << "class FailInit:\n    def Init(self):\n        raise ValueError\n";
    // Empty __slots__ leave instances without a dictionary, so the object can be created but
    // setting its window attribute fails.
    std::ofstream("pkg/Slots.py") << "class Slots:\n    __slots__ = ()\n";
    ASSERT_EQ(Run("import sys, os\nsys.path.insert(0, os.getcwd())\n"), "");
    struct Case {
        const char* script;
        std::vector<std::string> reports;
    };
    // The script name is both the module inside the package and the class looked up in it.
    // Failures up to attaching the window add a "LoadPythonScript failed" report; one inside Init
    // does not, as the script has loaded by then.
    const Case cases[] = {
        {"Missing", {"Failed to load script [pkg.Missing]", "LoadPythonScript failed"}},
        {"NoClass", {"Failed to find the [NoClass] class in script [pkg.NoClass]", "LoadPythonScript failed"}},
        {"BadInit", {"Failed to create class [BadInit] from script [pkg.BadInit]", "LoadPythonScript failed"}},
        {"Slots", {"Failed to insert 'window' attribute from script [Slots]", "LoadPythonScript failed"}},
        {"FailInit", {"Init() call on script failed"}},
        {"a.b", {"Failed to load script [pkg.a.b]", "LoadPythonScript failed"}},
        {".x", {"Failed to load script [pkg..x]", "LoadPythonScript failed"}},
        {"", {"Failed to load script [pkg.]", "LoadPythonScript failed"}},
        {"Panel", {}},
    };
    ui->SetScriptPackage("pkg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        reports.messages.clear();
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, std::string("<Window script=\"") + c.script + "\"/>"));
        std::unique_ptr<Widget> w(ui->CreateWidgetFromXML(doc.RootElement()));
        // A failed script does not stop the window: the widget is created in each case and only
        // the reports differ.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(reports.messages, c.reports);
        if (c.reports.empty()) {
            auto* window = static_cast<Window*>(w.get());
            EXPECT_EQ(window->GetSize(), utlPoint(7, 8));
            Set("win", window->GetPyUIObject());
            EXPECT_EQ(Run("win.RegisterForUpdate(5)"), "RuntimeError: Callback object not callable");
            // Exactly one 16 in ticks shows that Tick ran once with the elapsed time, and that the
            // refused registration just above did not disturb it.
            ui->Update(16);
            EXPECT_EQ(Run("assert win.GetScript().ticks == [16]"), "");
        }
    }
    EXPECT_EQ(Run("assert 'pkg.a' not in sys.modules"), "");
    // An empty package loads no script and reports nothing.
    ui->SetScriptPackage("");
    reports.messages.clear();
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<Window script=\"Missing\"/>"));
    std::unique_ptr<Widget> w(ui->CreateWidgetFromXML(doc.RootElement()));
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(ScriptTest, ToggleDisplayStatsTwiceLeavesTheOverlayOff)
{
    PyObject* manager = ui->GetScriptObject();
    Set("ui", manager);
    // Set holds its own reference, so the one returned by GetScriptObject is released here.
    Py_DECREF(manager);
    EXPECT_EQ(Run("ui.ToggleDisplayStats()"), "");
    EXPECT_TRUE(Root()->GetStatsOverlay());
    EXPECT_EQ(Run("ui.ToggleDisplayStats()\nassert ui.GetRootWindow() is ui.GetRootWindow()\n"
                  "assert ui.GetMousePos() == (0, 0)"),
              "");
    EXPECT_FALSE(Root()->GetStatsOverlay());
}
