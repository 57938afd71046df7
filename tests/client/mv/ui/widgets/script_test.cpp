/*
 * Runs Python code in an embedded interpreter against live widgets and checks both ends: the
 * exception a script gets, and the native state and messages it leaves. Each test makes widgets,
 * binds their script objects to names with Set, and passes code to Run, which turns an exception
 * into a string. A failed assert inside a script therefore shows up as a non-empty result. Names a
 * script defines stay in one dictionary until the test ends, so later calls build on earlier ones.
 * The drag tests add a template and a source whose callback counts finished drags.
 */
#include "support/python_test_support.h"
#include "client/mv/ui/widgets/scrollbar.h"
#include "client/mv/ui/widgets/slider.h"
#include "client/mv/ui/widgets/spinner.h"
#include "widget_fixture.h"

using namespace uitest;

// The interpreter and the native modules keep their start-up allocations
// for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // One LeakSanitizer pattern a line; a leak whose allocation stack passes through a matching
    // library is not reported.
    return "leak:libpython3.11\nleak:libboost_python\nleak:libdbus-1.so\n";
}

namespace {

using Strings = std::vector<std::string>;

class WidgetScriptTest : public WidgetTest {
protected:
    // gtest calls this before the first test of each suite, and DragScriptTest inherits it, so one
    // process can reach StartInterpreter more than once.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        WidgetTest::SetUp();
        DefineTextures({"Caret", "BtnUp"});
        globals = PyDict_New();
        // The dictionary takes its own reference, so the borrowed one from PyEval_GetBuiltins
        // needs no release.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* manager = ui->GetScriptObject();
        PyDict_SetItemString(globals, "ui", manager);
        // The dictionary now holds the object, so the reference GetScriptObject gave is dropped.
        Py_DECREF(manager);
    }
    void TearDown() override
    {
        // The scripts' names go first, then the last printed error, whose traceback frames can
        // hold script objects, and a collection frees the cycles, all while the widgets still
        // exist. The second collection takes what becomes unreachable only once the base class has
        // torn down the UI.
        Py_CLEAR(globals);
        PyRun_SimpleString("import sys\nsys.last_type = sys.last_value = sys.last_traceback = None\n");
        PyGC_Collect();
        WidgetTest::TearDown();
        PyGC_Collect();
    }
    // The result of GetPyUIObject is treated as borrowed: the dictionary adds its own reference
    // and nothing is released here.
    void Set(const char* name, Widget* w) { PyDict_SetItemString(globals, name, w->GetPyUIObject()); }
    // The exception's type and text, "" when none.
    std::string Run(const std::string& code)
    {
        // The same dictionary serves as globals and locals, so a name assigned in one call, such
        // as d, is there for the next call and for lambdas.
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (result) {
            Py_DECREF(result);
            return "";
        }
        PyObject *type, *value, *traceback;
        // Fetching also clears the interpreter's error, so the next call starts without one. The
        // three references now belong to this function, and value and traceback may be null.
        // Normalizing makes value an instance whose str() is the message.
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
            // An assert without a message gives "AssertionError: ", which still differs from the
            // "" of success.
            text += ": ";
            text += PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }
    // Searching backwards from position 0 can match only at the start. The check is on the exact
    // type name, so a subclass of TypeError under another name would not pass.
    bool Starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
    PyObject* globals = nullptr;
};

const char kBox[] =
    "<EditBox><FontID>Mono12</FontID><Caret><textureDef>Caret</textureDef></Caret>"
    "<Highlight><textureDef>Caret</textureDef></Highlight><size><width>200</width><height>24</height></size>"
    "<enabled>true</enabled><pickable>true</pickable></EditBox>";

TEST_F(WidgetScriptTest, WrongArgumentsRaiseAndChangeNothing)
{
    EditBox* box = Make<EditBox>(kBox);
    auto* button = Make<PushButton>("<PushButton><Bitmap><textureDef>BtnUp</textureDef></Bitmap></PushButton>");
    Set("box", box);
    Set("button", button);
    EXPECT_EQ(Run("box.SetText('abc')"), "");
    struct Row {
        const char* code;
        const char* raises;
    };
    // None of these calls may alter a widget: the text stays at the "abc" set above and the button
    // stays non-repeatable.
    const Row rows[] = {
        {"box.SetText(b'xyz')", "TypeError"},
        {"box.AddText(7)", "TypeError"},
        {"box.SetLengthLimit('5')", "TypeError"},
        {"box.SetValidator(5)", "TypeError"},
        {"button.SetRepeatable('yes')", "TypeError"},
        {"box.SetNumericValidatorLimits(1, 5)", "RuntimeError"},  // no validator
        {"box.SetChecked(1)", "AttributeError"},
    };
    // The Run in the failure message is evaluated only when the check fails, and then executes the
    // row's code a second time.
    for (const Row& row : rows)
        EXPECT_TRUE(Starts(Run(row.code), row.raises)) << row.code << ": " << Run(row.code);
    EXPECT_EQ(box->GetText(), u"abc");
    EXPECT_FALSE(button->IsRepeatable());
    EXPECT_TRUE(reports.Saw("no validator"));

    // The methods as a script sees them.
    EXPECT_EQ(Run("box.SetValidator('Numeric')\n"
                  "box.SetNumericValidatorLimits(1, 100)\n"
                  "box.SetText('42\\x00junk')\n"
                  "assert box.GetText() == '42', box.GetText()\n"
                  "box.SetValidator('NoSuch')\n"
                  "box.SetText('x')\n"
                  "assert box.GetText() == '42'\n"
                  "box.AddText('0')\n"
                  "assert box.GetText() == '420' or box.GetText() == '42'\n"
                  "box.SetReservedText('> ')\n"
                  "assert box.GetReservedText() == '> '\n"
                  "box.SelectAll()\n"
                  "box.Clear()\n"
                  "assert box.GetText() == '' and box.GetReservedText() == ''\n"
                  "button.SetRepeatable(3)\n"),
              "");
    // Any non-zero integer such as 3 turns repeating on, while the string 'yes' above raised.
    EXPECT_TRUE(button->IsRepeatable());
}

TEST_F(WidgetScriptTest, TogglesAndCheckBoxesFromScripts)
{
    auto* check = Make<CheckBox>("<CheckBox><Button><Bitmap><textureDef>BtnUp</textureDef></Bitmap></Button></CheckBox>");
    Set("check", check);
    Set("box", check->GetBox());
    // The lock holds against scripts too: SetToggled(0) on the locked box raises nothing and
    // leaves it toggled. Comparing with "is True" demands a real bool, not the integer 1.
    EXPECT_EQ(Run("check.SetChecked(1)\n"
                  "assert check.IsChecked() is True\n"
                  "box.SetLocked(1)\n"
                  "assert box.IsLocked() is True\n"
                  "box.SetToggled(0)\n"
                  "assert box.IsToggled() is True\n"),
              "");
    EXPECT_TRUE(Starts(Run("check.SetChecked('x')"), "TypeError"));
}

TEST_F(WidgetScriptTest, SlidersAndScrollBarsFromScripts)
{
    auto* slider = Make<Slider>("<Slider/>");
    auto* bar = Make<ScrollBar>("<ScrollBar/>");
    Set("slider", slider);
    Set("bar", bar);
    // Both widgets log into one list, so the prefixes tell their messages apart and the order
    // between them is kept.
    Listen(slider, "slider ");
    Listen(bar, "bar ");
    // The slider clamps 15 to its maximum of 10. The bar's last value leaves room for a full page:
    // 30 - 5 + 1 = 26, so 100 becomes 26.
    EXPECT_EQ(Run("assert slider.SetRange(0, 10) is None\n"
                  "slider.SetCurrentValue(15)\n"
                  "slider.SetPageSize(3)\n"
                  "bar.SetRange(1, 30)\n"
                  "bar.SetPageSize(5)\n"
                  "bar.SetCurrentValue(100)\n"
                  "assert bar.GetCurrentValue() == 26, bar.GetCurrentValue()\n"),
              "");
    // The bar's first message comes from SetRange(1, 30), which lifts its value to 1. The slider's
    // SetRange and both SetPageSize calls send nothing.
    EXPECT_EQ(messages, (Strings{"slider ValueChanged=10", "bar ValueChanged=1", "bar ValueChanged=26"}));
    EXPECT_EQ(slider->GetPageSize(), 3);
    EXPECT_TRUE(Starts(Run("slider.GetCurrentValue()"), "AttributeError"));
    EXPECT_TRUE(Starts(Run("slider.SetRange('a', 2)"), "TypeError"));
    EXPECT_TRUE(Starts(Run("bar.SetCurrentValue(1.5)"), "TypeError"));
    EXPECT_TRUE(Starts(Run("bar.GetCurrentValue(1)"), "TypeError"));
    // The refused calls left the value where the script had put it.
    EXPECT_EQ(bar->GetValue(), 26);

    auto* spinner = Make<Spinner>("<Spinner/>");
    Set("spinner", spinner);
    // The spinner clamps at the low end: -9 becomes -2.
    EXPECT_EQ(Run("assert spinner.SetRange(-2, 2) is None\n"
                  "spinner.SetPageSize(4)\n"
                  "spinner.SetCurrentValue(-9)\n"),
              "");
    EXPECT_EQ(spinner->GetValue(), -2);
    EXPECT_EQ(spinner->GetPageSize(), 4);
    EXPECT_TRUE(Starts(Run("spinner.SetCurrentValue('1')"), "TypeError"));
    EXPECT_TRUE(Starts(Run("spinner.GetCurrentValue()"), "AttributeError"));
}

// A template to drag, and a source that records the end of its drags.
class DragScriptTest : public WidgetScriptTest {
protected:
    void SetUp() override
    {
        WidgetScriptTest::SetUp();
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(
            doc, "<TemplateWidgets><ColoredRect uiid=\"Token\"><size><width>8</width><height>6</height></size>"
                 "</ColoredRect></TemplateWidgets>"));
        ASSERT_EQ(ui->LoadTemplateWidgets(doc.RootElement()), 0);
        // Handed to the root by InsertChild; the tests never delete it.
        source = new WidgetComposite(utlPoint(10, 10), true);
        Root()->InsertChild(source);
        Set("source", source);
        ASSERT_EQ(Run("ends = []\n"
                      "source.RegisterPythonMessageEvent(19, lambda w, e: ends.append(1))\n"),
                  "");
    }
    // Evaluates an expression, which Run cannot return since it executes statements. A failure
    // gives -1, which no count can equal.
    long Ends()
    {
        PyObject* r = PyRun_String("len(ends)", Py_eval_input, globals, globals);
        const long n = r ? PyLong_AsLong(r) : -1;
        Py_XDECREF(r);
        return n;
    }
    WidgetComposite* source = nullptr;
};

TEST_F(DragScriptTest, CreateDNDWidgetArmsByItsFlag)
{
    EXPECT_TRUE(Starts(Run("ui.CreateDNDWidget(source, 'NoSuch', (1, 2), 0)"), "RuntimeError"));
    EXPECT_EQ(ui->GetDragCount(), 0u);
    // The value 12345678901 needs more than 32 bits, so it shows that drag data keeps wide
    // integers whole.
    EXPECT_EQ(Run("d = ui.CreateDNDWidget(source, 'Token', (30, 40), 0)\n"
                  "d.SetDataType('text')\n"
                  "d.SetData('count', 12345678901)\n"
                  "assert d.GetDataType() == 'text'\n"
                  "assert d.GetData('count') == 12345678901\n"
                  "assert d.GetData('none') is None\n"
                  "assert d.GetVisualOffset() == [0, 0]\n"
                  "assert d.GetSource() is source\n"
                  "assert d.GetTarget() is None\n"
                  "assert d.GetVisual() is not None\n"
                  "assert not d.WasAccepted() and not d.WasRejected()\n"),
              "");
    // A new drag takes the mouse capture, which is how the test gets from the script's d to the
    // native widget.
    auto* first = dynamic_cast<DNDWidget*>(Router()->GetMouseCapture());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSize(), utlPoint(8, 6));
    EXPECT_EQ(first->GetAnchorOffset(), utlPoint(30, 40));
    Release(500, 500);  // flag 0: the first release ends it
    // Reading the widget after its end is valid because an ended drag is deleted only by a later
    // ui->Update.
    EXPECT_TRUE(first->HasEnded());
    EXPECT_EQ(Ends(), 1);

    EXPECT_EQ(Run("d = ui.CreateDNDWidget(source, 'Token', (30, 40), 1)\n"), "");
    auto* second = dynamic_cast<DNDWidget*>(Router()->GetMouseCapture());
    ASSERT_NE(second, nullptr);
    Release(500, 500);
    EXPECT_FALSE(second->HasEnded());
    Release(500, 500);  // a non-zero flag: the second
    EXPECT_TRUE(second->HasEnded());
    EXPECT_EQ(Ends(), 2);

    // DeferDrop alone decides nothing; destroying the drag then counts as a rejection. The
    // AcceptDrop and RejectDrop after it have no effect, so the total goes from 2 to 3 and no
    // further.
    EXPECT_EQ(Run("d = ui.CreateDNDWidget(source, 'Token', (30, 40), 1)\n"
                  "d.DeferDrop()\n"
                  "assert not d.WasAccepted() and not d.WasRejected()\n"
                  "ui.DestroyDNDWidget()\n"
                  "assert d.WasRejected()\n"
                  "d.AcceptDrop()\n"
                  "d.RejectDrop()\n"),
              "");
    EXPECT_EQ(Ends(), 3);
    // The count falls when the drag ends, before the widget itself is deleted.
    EXPECT_EQ(ui->GetDragCount(), 0u);
    ui->Update(16);
    // The script's d outlives the native widget, and using it then must raise.
    EXPECT_TRUE(Starts(Run("d.WasRejected()"), "RuntimeError"));  // deleted by the update
}

// A script that accepts again from the source's end callback: one end only.
TEST_F(DragScriptTest, AcceptingFromTheEndCallbackEndsNothingTwice)
{
    // The lambda's tuple packs three calls into one expression. RejectDrop runs it, and its inner
    // AcceptDrop and RejectDrop must not run it again.
    EXPECT_EQ(Run("d = ui.CreateDNDWidget(source, 'Token', (0, 0), 0)\n"
                  "again = []\n"
                  "source.RegisterPythonMessageEvent(19, lambda w, e: (again.append(1), d.AcceptDrop(), d.RejectDrop()))\n"
                  "d.RejectDrop()\n"
                  "d.AcceptDrop()\n"),
              "");
    EXPECT_EQ(Run("assert len(again) == 1, again\n"), "");
    EXPECT_EQ(Run("ui.SetDNDWindow(source)\n"), "");
    EXPECT_EQ(ui->GetDNDWindow(), source);
    EXPECT_EQ(Run("d2 = ui.CreateDNDWidget(source, 'Token', (0, 0), 0)\n"), "");
    // With source as the drag window, the new drag becomes its child.
    EXPECT_EQ(source->GetChildren().size(), 1u);
}

}  // namespace
