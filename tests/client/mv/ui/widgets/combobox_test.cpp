#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/combobox.h"
#include "support/python_test_support.h"
#include "widget_fixture.h"

using namespace uitest;

namespace {

using Strings = std::vector<std::string>;

const char kOn[] = "<enabled>true</enabled><pickable>true</pickable>";

// A 120 x 20 combo box at (100, 100): a 20 x 20 toggle at its right end,
// the text, and a drop-down just below it of 100 x 16 entries.
std::string ComboXml()
{
    return std::string("<ComboBox>") +
           "<Button><Bitmap><textureDef>Box</textureDef></Bitmap><anchorOffset><x>100</x><y>0</y></anchorOffset>"
           "<size><width>20</width><height>20</height></size>" + kOn + "</Button>"
           "<Text><FontID>Mono12</FontID></Text>"
           "<DropDown><anchorOffset><x>0</x><y>20</y></anchorOffset>" + kOn + "</DropDown>"
           "<Entry><Bitmap><textureDef>Box</textureDef></Bitmap><Text><FontID>Mono12</FontID></Text>"
           "<size><width>100</width><height>16</height></size>" + kOn + "</Entry>"
           "<anchorOffset><x>100</x><y>100</y></anchorOffset><size><width>120</width><height>20</height></size>" +
           kOn + "</ComboBox>";
}

std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

class ComboBoxTest : public WidgetTest {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        WidgetTest::SetUp();
        DefineTextures({"Box"});
        combo = Make<ComboBox>(ComboXml());
        ASSERT_NE(combo, nullptr);
        // Every texel of the art counts as a hit, whatever its alpha.
        if (UIBitmap* b = combo->GetButton()->GetBitmap())
            b->SetOpaqueClick(true);
        if (UIBitmap* b = combo->GetEntryTemplate()->GetBitmap())
            b->SetOpaqueClick(true);
        Listen(combo);
        messages.clear();
        reports.messages.clear();
        globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(globals, "combo", combo->GetPyUIObject());
    }
    void TearDown() override
    {
        Py_CLEAR(globals);
        PyRun_SimpleString("import sys\nsys.last_type = sys.last_value = sys.last_traceback = None\n");
        PyGC_Collect();
        WidgetTest::TearDown();
        PyGC_Collect();
    }
    // The exception's type name, "" when none.
    std::string Run(const std::string& code)
    {
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (result) {
            Py_DECREF(result);
            return "";
        }
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }
    Strings EntryTexts()
    {
        Strings out;
        for (PushButton* e : combo->GetEntries())
            out.push_back(e ? Narrow(e->GetLabel()->GetText()) : "(gone)");
        return out;
    }
    void Click(int x, int y)
    {
        Move(x, y);
        Press(x, y);
        Release(x, y);
    }
    bool IsOpen() { return combo->GetDropDown()->IsVisible(); }
    ComboBox* combo = nullptr;
    PyObject* globals = nullptr;
};

TEST_F(ComboBoxTest, AListBuildsOneEntryPerStringUnderEachOther)
{
    ASSERT_EQ(Run("combo.SetStringList(['a', 5, 'c'])"), "");
    EXPECT_EQ(EntryTexts(), (Strings{"a", "", "c"}));
    std::vector<utlPoint> offsets;
    for (PushButton* e : combo->GetEntries()) {
        offsets.push_back(e->GetAnchorOffset());
        EXPECT_EQ(e->GetSize(), utlPoint(100, 16));
        EXPECT_EQ(e->GetHolder(), combo->GetDropDown());
    }
    EXPECT_EQ(offsets, (std::vector<utlPoint>{{0, 0}, {0, 16}, {0, 32}}));
    EXPECT_EQ(combo->GetDropDown()->GetSize(), utlPoint(100, 48));
    EXPECT_EQ(messages, Strings{});  // selection 0 is inside the list
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(Narrow(combo->GetText()->GetText()), "");  // nothing selected yet shows nothing new
    // Not a list: TypeError and nothing changes.
    for (const char* call : {"combo.SetStringList(('x',))", "combo.SetStringList('xy')", "combo.SetStringList(None)"}) {
        EXPECT_EQ(Run(call), "TypeError") << call;
        EXPECT_EQ(EntryTexts(), (Strings{"a", "", "c"})) << call;
    }
    // A list subtype is a list.
    EXPECT_EQ(Run("class L(list): pass\ncombo.SetStringList(L(['p', 'q']))"), "");
    EXPECT_EQ(EntryTexts(), (Strings{"p", "q"}));
}

TEST_F(ComboBoxTest, SelectionsAndTheirMessages)
{
    ASSERT_EQ(Run("combo.SetStringList(['a', 'b', 'c'])"), "");
    ASSERT_EQ(Run("combo.SetValue(7)\n"
                  "assert combo.GetValue() == 7\n"
                  "assert combo.GetValueAsString() == ''\n"),
              "");
    EXPECT_EQ(Narrow(combo->GetText()->GetText()), "");
    EXPECT_EQ(messages, Strings{"ValueChanged=7"});
    // A shorter list the selection is not inside: 0, with one message.
    messages.clear();
    ASSERT_EQ(Run("combo.SetStringList(['x', 'y'])"), "");
    EXPECT_EQ(messages, Strings{"ValueChanged=0"});
    EXPECT_EQ(Narrow(combo->GetText()->GetText()), "x");
    // A string not in the list sends nothing; Select sends even unchanged.
    messages.clear();
    ASSERT_EQ(Run("combo.SetValueAsString('zz')\n"
                  "combo.SetValueAsString(5)\n"
                  "combo.SetValueAsString('y')\n"
                  "combo.SetValue(1)\n"
                  "assert combo.GetValueAsString() == 'y'\n"),
              "");
    EXPECT_EQ(messages, (Strings{"ValueChanged=1", "ValueChanged=1"}));
    EXPECT_EQ(Run("combo.SetValue('1')"), "TypeError");
    EXPECT_EQ(combo->GetSelected(), 1u);
}

TEST_F(ComboBoxTest, TheDropDownOpensSelectsAndCloses)
{
    // An empty list: the toggle switches on, the drop-down stays closed.
    Click(210, 110);
    EXPECT_TRUE(combo->GetButton()->IsToggled());
    EXPECT_FALSE(IsOpen());
    Click(210, 110);
    EXPECT_FALSE(combo->GetButton()->IsToggled());

    ASSERT_EQ(Run("combo.SetStringList(['a', 'b', 'c'])"), "");
    Click(210, 110);
    ASSERT_TRUE(IsOpen());
    EXPECT_EQ(Router()->GetMouseCapture(), combo->GetDropDown());
    // A click outside the drop-down closes it.
    Click(600, 600);
    EXPECT_FALSE(IsOpen());
    EXPECT_FALSE(combo->GetButton()->IsToggled());
    EXPECT_EQ(Router()->GetMouseCapture(), nullptr);

    // A click on the third entry (y 120 + 32 .. 120 + 48) selects it and closes.
    Click(210, 110);
    ASSERT_TRUE(IsOpen());
    messages.clear();
    Click(150, 160);
    EXPECT_EQ(combo->GetSelected(), 2u);
    EXPECT_EQ(Narrow(combo->GetText()->GetText()), "c");
    EXPECT_EQ(messages, Strings{"ValueChanged=2"});
    EXPECT_FALSE(IsOpen());
    EXPECT_FALSE(combo->GetButton()->IsToggled());

    // The capture going to a widget outside the combo box closes it; to one inside, not.
    Click(210, 110);
    ASSERT_TRUE(IsOpen());
    Router()->SetMouseCapture(combo->GetEntries()[0]);
    EXPECT_TRUE(IsOpen());
    Router()->ReleaseMouseCapture(combo->GetEntries()[0]);
    ColoredRect outside(utlPoint(5, 5), true, 0xFF000000u);
    Root()->InsertChild(&outside);
    Router()->SetMouseCapture(&outside);
    EXPECT_FALSE(IsOpen());
    EXPECT_FALSE(combo->GetButton()->IsToggled());
    Router()->ReleaseMouseCapture(&outside);
    Root()->RemoveChild(&outside);

    // Replacing the list while open keeps it open over the new entries.
    Click(210, 110);
    ASSERT_TRUE(IsOpen());
    ASSERT_EQ(Run("combo.SetStringList(['q'])"), "");
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Router()->GetMouseCapture(), combo->GetDropDown());
    ASSERT_EQ(Run("combo.SetStringList([])"), "");
    EXPECT_FALSE(IsOpen());
    // Disabling closes it too.
    combo->Enable(false);
    EXPECT_FALSE(combo->GetButton()->IsEnabled());
}

// The drop-down lets its children go: an entry a script destroys is
// forgotten by the combo box, whose list, clicks and replacement of the
// entries then leave it alone.
TEST_F(ComboBoxTest, AnEntryAScriptDestroysIsForgotten)
{
    PyDict_SetItemString(globals, "drop", combo->GetDropDown()->GetPyUIObject());
    ASSERT_EQ(Run("combo.SetStringList(['a', 'b', 'c'])"), "");
    ASSERT_EQ(Run("drop.DeleteTemplateWidget(drop.GetChildren()[1])"), "");
    EXPECT_EQ(EntryTexts(), (Strings{"a", "(gone)", "c"}));
    ui->Update(16);
    // The third entry still selects the third string.
    Click(210, 110);
    ASSERT_TRUE(IsOpen());
    Click(150, 160);
    EXPECT_EQ(combo->GetSelected(), 2u);
    EXPECT_EQ(Narrow(combo->GetText()->GetText()), "c");
    ASSERT_EQ(Run("for e in drop.GetChildren(): drop.DeleteTemplateWidget(e)"), "");
    EXPECT_EQ(EntryTexts(), (Strings{"(gone)", "(gone)", "(gone)"}));
    ASSERT_EQ(Run("combo.SetStringList(['x'])"), "");
    EXPECT_EQ(EntryTexts(), Strings{"x"});
    ui->Update(16);
    EXPECT_EQ(combo->GetDropDown()->GetChildren().size(), 1u);
    // Its own parts stay, a script's destruction refused.
    ASSERT_EQ(Run("drop.DeleteTemplateWidget(drop)"), "");
    EXPECT_FALSE(ui->IsQueuedForDestruction(combo->GetDropDown()));
}

TEST_F(ComboBoxTest, ReplacedEntriesLeaveAtOnceAndAreDestroyedLater)
{
    ASSERT_EQ(Run("combo.SetStringList(['a', 'b'])"), "");
    const std::vector<PushButton*> old = combo->GetEntries();
    ASSERT_EQ(Run("combo.SetStringList(['c'])"), "");
    for (PushButton* e : old) {
        EXPECT_TRUE(ui->IsQueuedForDestruction(e));
        EXPECT_FALSE(combo->GetDropDown()->HasChild(e));
    }
    const std::vector<PushButton*> now = combo->GetEntries();
    EXPECT_EQ(combo->GetDropDown()->GetChildren(), (std::list<Widget*>(now.begin(), now.end())));
    ui->Update(16);
    EXPECT_EQ(EntryTexts(), Strings{"c"});
    // Its children are its own.
    ColoredRect extra(utlPoint(1, 1), true, 0xFF000000u);
    EXPECT_EQ(combo->InsertChild(&extra), -1);
    EXPECT_EQ(combo->RemoveChild(combo->GetDropDown()), -1);
    EXPECT_EQ(reports.messages, (Strings{"InsertChild disallowed", "RemoveChild disallowed"}));
    EXPECT_FALSE(combo->GetClipChildren());
}

}  // namespace
