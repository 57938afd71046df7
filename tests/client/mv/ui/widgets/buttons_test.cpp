/*
 * Drives push buttons, toggles and check boxes with mouse moves, presses and releases, and
 * compares the messages, sound ids and textures that result. Widgets are built from XML by Make
 * and placed under the root; Listen then records what they send in messages, while load errors
 * gather in reports. These lists keep growing through a test, so they are cleared before each step
 * that is to be compared alone. A press gives the widget the mouse capture, and this is what lets
 * it follow a drag outside its bounds until the release. Toggles and check boxes are tested on top
 * of this for their value, their lock and the order in which box and check box report.
 */
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/drawables/uitext.h"
#include "widget_fixture.h"

using namespace uitest;

namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<int32_t>;

// An 80 x 20 button at (100, 100) with four looks and a label.
const char kButton[] =
    "<PushButton uiid=\"Btn\">"
    "<Bitmap><textureDef>BtnUp</textureDef></Bitmap>"
    "<Text><FontID>Mono12</FontID></Text>"
    "<UpTextureDef>BtnUp</UpTextureDef><HighlightedTextureDef>BtnHi</HighlightedTextureDef>"
    "<DownTextureDef>BtnDown</DownTextureDef><DisabledTextureDef>BtnOff</DisabledTextureDef>"
    "<UpTextColor><red>200</red><green>180</green><blue>120</blue></UpTextColor>"
    "<DownTextAnchorOffset><x>1</x><y>2</y></DownTextAnchorOffset>"
    "<anchorOffset><x>100</x><y>100</y></anchorOffset><size><width>80</width><height>20</height></size>"
    "<enabled>true</enabled><pickable>true</pickable></PushButton>";

// Adds the button and toggle textures to the widget fixture, along with a helper that builds and
// listens to the standard button.
class ButtonTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        DefineTextures({"BtnUp", "BtnHi", "BtnDown", "BtnOff", "TogUp", "TogUpOff", "TogUpHi", "TogDown",
                        "TogDownOff", "TogDownHi", "TogPressed"});
        // Cleared after the textures are defined, so that tests comparing the whole list see just
        // their own reports.
        reports.messages.clear();
    }
    PushButton* Button()
    {
        PushButton* b = Make<PushButton>(kButton);
        Listen(b);
        return b;
    }
    // The texture showing at the moment, as opposed to GetTextureDef, which gives the one
    // configured for a look.
    std::string Look(PushButton* b) { return b->GetBitmap()->GetTextureDefID(); }
};

TEST_F(ButtonTest, AClickDraggedOffAndBackSendsItsMessagesSoundsAndLooks)
{
    PushButton* b = Button();
    Strings looks;
    // Inside the button, which covers 100 to 180 across and 100 to 120 down; (300, 300) below is
    // well outside.
    Move(110, 110);
    EXPECT_EQ(messages, Strings{"ButtonHighlighted(on)"});
    EXPECT_EQ(Sounds(), Ids{0});  // the ids go to the callback as they are, 0 included
    EXPECT_EQ(Look(b), "BtnHi");
    messages.clear();
    Sounds().clear();

    // Held down, dragged off, dragged back and released. Leaving sends ButtonUp and returning
    // sends ButtonDown again, but the highlight stays on throughout, so no highlight message
    // appears. ButtonPressed comes last and has no sound, which is why five messages stand against
    // four ids. The button's XML names no press sound, and 10000005 is the id it then sends.
    Press(110, 110);
    looks.push_back(Look(b));
    EXPECT_EQ(Router()->GetMouseCapture(), b);
    Move(300, 300);
    looks.push_back(Look(b));
    Move(120, 105);
    looks.push_back(Look(b));
    Release(120, 105);
    looks.push_back(Look(b));
    EXPECT_EQ(messages, (Strings{"ButtonDown", "ButtonUp", "ButtonDown", "ButtonUp", "ButtonPressed"}));
    EXPECT_EQ(Sounds(), (Ids{10000005, 0, 10000005, 0}));
    EXPECT_EQ(looks, (Strings{"BtnDown", "BtnHi", "BtnDown", "BtnHi"}));
    EXPECT_EQ(Router()->GetMouseCapture(), nullptr);
    // The label follows the look: its colour up, its offset down.
    Move(300, 300);
    // 200, 180 and 120 from the XML are C8, B4 and 78 in hex, with full alpha. The XML gives no
    // colour for the down look, so the label turns white there.
    EXPECT_EQ(b->GetLabel()->GetColor(), 0xFFC8B478u);
    EXPECT_EQ(b->GetLabel()->GetAnchorOffset(), utlPoint(0, 0));
    b->SetDown(true);
    EXPECT_EQ(b->GetLabel()->GetAnchorOffset(), utlPoint(1, 2));
    EXPECT_EQ(b->GetLabel()->GetColor(), 0xFFFFFFFFu);
}

TEST_F(ButtonTest, ReleasedOutsideTheRightButtonAndDisabled)
{
    {
        PushButton* b = Button();
        Move(110, 110);
        Press(110, 110);
        Move(300, 300);
        // Dragging off has already sent its ButtonUp; this leaves the release alone to be checked.
        messages.clear();
        Release(300, 300);
        EXPECT_EQ(messages, Strings{"ButtonHighlighted(off)"});  // no ButtonPressed
        EXPECT_FALSE(b->IsHighlighted());
        EXPECT_EQ(Look(b), "BtnUp");
        // The next block puts its own button in the same place, so this one has to leave the root
        // first.
        Root()->RemoveChild(b);
        delete b;
    }
    {
        PushButton* b = Button();
        // Makes the log show when an event has passed the widgets unhandled and gone on to the
        // mapper.
        RecordMapper();
        Move(110, 110);
        messages.clear();
        log.clear();
        Press(110, 110, MouseEvent::eButtonRight);
        EXPECT_EQ(messages, Strings{});
        EXPECT_EQ(Router()->GetMouseCapture(), nullptr);
        EXPECT_EQ(log, Strings{"mapper"});  // not handled
        Root()->RemoveChild(b);
        delete b;
    }
    {
        PushButton* b = Button();
        Move(110, 110);
        b->Enable(false);
        EXPECT_EQ(Look(b), "BtnOff");
        messages.clear();
        // The event is handed to the button directly, past the router, to show that the button
        // itself refuses it when disabled.
        MouseEvent down;
        down.EventCode = MouseEvent::eMouseDown;
        down.ButtonID = MouseEvent::eButtonLeft;
        EXPECT_EQ(b->OnMouseDown(&down), EventHandler::eNotHandled);
        EXPECT_FALSE(b->IsDown());
        Move(300, 300);  // the exit still clears the highlight
        EXPECT_EQ(messages, Strings{"ButtonHighlighted(off)"});
        EXPECT_FALSE(b->IsHighlighted());
        Root()->RemoveChild(b);
        delete b;
    }
}

TEST_F(ButtonTest, HiddenItPlaysNothingAndStillTells)
{
    PushButton* b = Button();
    b->SetVisible(false);
    b->SetDown(true);
    // Coming up through SetDown sends ButtonUp but no ButtonPressed; that one belongs to a
    // completed click or a repeat.
    b->SetDown(false);
    b->SetHighlighted(true);
    EXPECT_EQ(Sounds(), Ids{});
    EXPECT_EQ(messages, (Strings{"ButtonDown", "ButtonUp", "ButtonHighlighted(on)"}));
}

TEST_F(ButtonTest, ARepeatableButtonHeldRepeatsEvery50Milliseconds)
{
    PushButton* b = Button();
    b->SetRepeatable(true);
    // A repeatable button is entered in the set of widgets to be updated, and leaves it again when
    // the setting is taken back.
    EXPECT_EQ(Widget::UpdateSet().count(b), 1u);
    Press(110, 110);
    messages.clear();
    std::vector<int> repeatsAt;
    for (int t = 20; t <= 120; t += 20) {
        ui->Update(20);
        if (!messages.empty()) {
            EXPECT_EQ(messages, Strings{"ButtonPressed"});
            repeatsAt.push_back(t);
            messages.clear();
        }
    }
    // The time since the last repeat starts again from zero and the excess is not carried over.
    // The first repeat falls at 60, the first step past 50; 100 is just 40 later, so the next one
    // falls at 120. Carrying the spare 10 over would have put it at 100.
    EXPECT_EQ(repeatsAt, (std::vector<int>{60, 120}));
    b->SetRepeatable(false);
    EXPECT_EQ(Widget::UpdateSet().count(b), 0u);
}

TEST_F(ButtonTest, LookElements)
{
    struct Row {
        const char* xml;
        std::vector<std::string> looks;  // up, highlighted, down, disabled
        Strings reports;
    };
    // The first row leaves the highlighted and disabled looks empty: the texture of the Bitmap
    // element does not stand in for them.
    const Row rows[] = {
        // Bitmap form: the ids come only from the ...TextureDef elements.
        {"<PushButton><Bitmap><textureDef>BtnUp</textureDef></Bitmap><UpTextureDef>BtnUp</UpTextureDef>"
         "<DownTextureDef>BtnDown</DownTextureDef></PushButton>",
         {"BtnUp", "", "BtnDown", ""},
         {}},
        // Second form without Disabled: one warning, loaded all the same.
        {"<PushButton><Up><textureDef>BtnUp</textureDef></Up><Highlighted><textureDef>BtnHi</textureDef></Highlighted>"
         "<Down><textureDef>BtnDown</textureDef></Down></PushButton>",
         {"BtnUp", "BtnHi", "BtnDown", ""},
         {"Invalid texturedef for Disabled bitmap"}},
        // The later of two elements wins.
        {"<PushButton><Bitmap><textureDef>BtnUp</textureDef></Bitmap><UpTextureDef>BtnHi</UpTextureDef><UpTextureDef>BtnUp</UpTextureDef></PushButton>",
         {"BtnUp", "", "", ""},
         {}},
    };
    for (const Row& row : rows) {
        reports.messages.clear();
        std::unique_ptr<PushButton> b(Make<PushButton>(row.xml));
        ASSERT_TRUE(b);
        // Make has put the button under the root, while the unique_ptr deletes it; it must leave
        // the root before that happens.
        Root()->RemoveChild(b.get());
        EXPECT_EQ(b->GetTextureDef(PushButton::eLookUp), row.looks[0]) << row.xml;
        EXPECT_EQ(b->GetTextureDef(PushButton::eLookHighlighted), row.looks[1]) << row.xml;
        EXPECT_EQ(b->GetTextureDef(PushButton::eLookDown), row.looks[2]) << row.xml;
        EXPECT_EQ(b->GetTextureDef(PushButton::eLookDisabled), row.looks[3]) << row.xml;
        EXPECT_EQ(reports.messages, row.reports) << row.xml;
        // Bitmap and label exist in every row, although none of them has a Text element.
        EXPECT_EQ(b->GetChildren().size(), 2u);
    }
    std::unique_ptr<PushButton> b(Make<PushButton>(
        "<PushButton><Bitmap><textureDef>BtnUp</textureDef></Bitmap><UpTextColor><red>1</red></UpTextColor><UpTextColor><green>2</green></UpTextColor>"
        "<PressSound>7</PressSound><PressSound>x</PressSound></PushButton>"));
    Root()->RemoveChild(b.get());
    // The second colour element starts again from white instead of adding to the first, so red is
    // back at FF and green is 2.
    EXPECT_EQ(b->GetTextColor(PushButton::eLookUp), 0xFFFF02FFu);
    EXPECT_EQ(b->GetPressSound(), 7);  // not a number: the id stays
}

// A look element that is not an element fails the load, with the two
// children owned by the button all the same.
TEST_F(ButtonTest, ABrokenLookElementFailsTheLoadAndLosesNoChild)
{
    struct Row {
        const char* body;
        const char* report;
    };
    // TinyXML returns an element's name, a text's content and a comment's content through the same
    // Value call, so plain text or a comment can match a look's name without being an element. The
    // colours share one report, whereas the offsets are reported by their own names.
    const Row rows[] = {
        {"UpTextColor", "invalid XML for Color"},
        {"<!--DisabledTextColor-->", "invalid XML for Color"},
        {"HighlightTextAnchorOffset", "invalid XML for HighlightTextAnchorOffset"},
        {"UpTextAnchorOffset", "invalid XML for UpTextAnchorOffset"},
    };
    for (const Row& row : rows) {
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, std::string("<PushButton><Bitmap><textureDef>BtnUp</textureDef></Bitmap>") + row.body + "</PushButton>"));
        reports.messages.clear();
        PushButton b(utlPoint(0, 0), true);
        EXPECT_EQ(b.Load(doc.RootElement()), -1) << row.body;
        EXPECT_EQ(reports.messages, Strings{row.report});
        EXPECT_EQ(b.GetChildren().size(), 2u);
        // The pointers the button keeps and its list of children still agree after the failed
        // load.
        EXPECT_TRUE(b.HasChild(b.GetBitmap()));
        EXPECT_TRUE(b.HasChild(b.GetLabel()));
    }
}

TEST_F(ButtonTest, PickingChildrenAndCopies)
{
    PushButton* b = Button();
    // Bitmap and label lie under this point too, but the button itself is picked. The right edge
    // is outside: at 100 + 80 = 180 nothing is hit.
    EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(110, 110)), b);
    EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(180, 110)), nullptr);
    ColoredRect stranger(utlPoint(1, 1), true, 0);
    // The button keeps its two children fixed: it takes no others and gives neither away. The
    // refused rectangle lives on the stack and remains the test's own.
    EXPECT_EQ(b->InsertChild(&stranger), -1);
    EXPECT_EQ(b->RemoveChild(b->GetLabel()), -1);
    EXPECT_EQ(reports.messages, (Strings{"InsertChild disallowed", "RemoveChild disallowed"}));

    b->SetRepeatable(true);
    b->SetHighlighted(true);
    // The copy takes over the highlight and the looks but not the repeat setting, and so is not
    // entered for updates. It gets a bitmap and a label of its own; sharing them would leave two
    // buttons owning the same children.
    PushButton copy(*b);
    EXPECT_FALSE(copy.IsRepeatable());
    EXPECT_EQ(Widget::UpdateSet().count(&copy), 0u);
    EXPECT_TRUE(copy.IsHighlighted());
    ASSERT_EQ(copy.GetChildren().size(), 2u);
    EXPECT_NE(copy.GetBitmap(), b->GetBitmap());
    EXPECT_NE(copy.GetLabel(), b->GetLabel());
    EXPECT_EQ(copy.GetChildren().front(), copy.GetBitmap());
    EXPECT_EQ(copy.GetBitmap()->GetTextureDefID(), "BtnHi");
    EXPECT_EQ(copy.GetTextureDef(PushButton::eLookDown), "BtnDown");
}

// A toggle with seven looks, 24 x 24 at (200, 200).
const char kToggle[] =
    "<ToggleButton>"
    "<Up><textureDef>TogUp</textureDef></Up><UpDisabled><textureDef>TogUpOff</textureDef></UpDisabled>"
    "<UpHighlighted><textureDef>TogUpHi</textureDef></UpHighlighted><Down><textureDef>TogDown</textureDef></Down>"
    "<DownDisabled><textureDef>TogDownOff</textureDef></DownDisabled>"
    "<DownHighlighted><textureDef>TogDownHi</textureDef></DownHighlighted>"
    "<Pressed><textureDef>TogPressed</textureDef></Pressed>"
    "<ToggleSound>31</ToggleSound><UnToggleSound>32</UnToggleSound><HighlightSound>33</HighlightSound>"
    "<UnHighlightSound>34</UnHighlightSound><PressSound>35</PressSound><UnPressSound>36</UnPressSound>"
    "<anchorOffset><x>200</x><y>200</y></anchorOffset><size><width>24</width><height>24</height></size>"
    "<enabled>true</enabled><pickable>true</pickable></ToggleButton>";

TEST_F(ButtonTest, AToggleClickedSendsItsValueTwiceAndTurnsDown)
{
    auto* t = Make<ToggleButton>(kToggle);
    Listen(t);
    // An ancestor's script callbacks see the source-less Down and Up only.
    Strings ancestor;
    UIEvent any;
    any.Type = UIEvent::eTypeAny;
    // Listens for every type of event at the root, so whatever does travel up from the toggle
    // shows in ancestor.
    Root()->AddCallback(any, new MessageLog(&ancestor, "root:"));

    Strings looks{t->GetBitmap()->GetTextureDefID()};
    Move(210, 210);
    looks.push_back(t->GetBitmap()->GetTextureDefID());
    EXPECT_EQ(messages, Strings{"ButtonHighlighted(on)"});
    EXPECT_EQ(Sounds(), Ids{34});  // coming on: the un-highlight id
    messages.clear();
    Sounds().clear();
    Press(210, 210);
    looks.push_back(t->GetBitmap()->GetTextureDefID());
    Release(210, 210);
    looks.push_back(t->GetBitmap()->GetTextureDefID());
    // The new value is sent after ButtonUp, first as ValueChanged and then with ButtonPressed. Of
    // the sounds, 35 belongs to the press, 36 to the release and 31 to turning on. The look goes
    // straight from pressed to down and highlighted, as the mouse is still over it.
    EXPECT_EQ(messages, (Strings{"ButtonDown", "ButtonUp", "ValueChanged=1", "ButtonPressed=1"}));
    EXPECT_EQ(Sounds(), (Ids{35, 36, 31}));
    EXPECT_EQ(looks, (Strings{"TogUp", "TogUpHi", "TogPressed", "TogDownHi"}));
    EXPECT_EQ(ancestor, (Strings{"root:ButtonDown", "root:ButtonUp"}));
    EXPECT_TRUE(t->IsToggled());
    Sounds().clear();
    Move(400, 400);
    EXPECT_EQ(Sounds(), Ids{33});  // going off: the highlight id
    t->Enable(false);
    // The disabled look follows the toggle's value: it is on, so the down variant is shown.
    EXPECT_EQ(t->GetBitmap()->GetTextureDefID(), "TogDownOff");
}

TEST_F(ButtonTest, ALockedToggleStaysAsItIs)
{
    auto* t = Make<ToggleButton>(kToggle);
    Listen(t);
    Move(210, 210);
    messages.clear();
    // Locking takes the highlight away and reports it, although the mouse has not moved.
    t->SetLocked(true);
    EXPECT_EQ(messages, Strings{"ButtonHighlighted(off)"});
    messages.clear();
    t->SetToggled(true);
    EXPECT_FALSE(t->IsToggled());
    // A locked toggle still takes the capture and gives it back on release, but sends no message
    // and keeps its value.
    Press(210, 210);
    EXPECT_EQ(Router()->GetMouseCapture(), t);  // still captures
    Release(210, 210);
    EXPECT_EQ(Router()->GetMouseCapture(), nullptr);
    EXPECT_EQ(messages, Strings{});
    EXPECT_FALSE(t->IsToggled());
    t->SetLocked(false);
    EXPECT_FALSE(t->IsHighlighted());  // unlocking restores nothing
    // Of two elements the first wins.
    std::unique_ptr<ToggleButton> two(Make<ToggleButton>(
        "<ToggleButton><Bitmap><textureDef>BtnUp</textureDef></Bitmap><UpTextureDef>TogUp</UpTextureDef><UpTextureDef>TogDown</UpTextureDef></ToggleButton>"));
    Root()->RemoveChild(two.get());
    // The opposite of the push button, where the later of two such elements wins.
    EXPECT_EQ(two->GetTextureDef(ToggleButton::eLookUp), "TogUp");
}

TEST_F(ButtonTest, CheckBoxMessagesLayoutAndEnable)
{
    auto* c = Make<CheckBox>(std::string("<CheckBox><Button>") +
                             "<Bitmap><textureDef>BtnUp</textureDef></Bitmap><size><width>24</width><height>24</height></size></Button>"
                             "<Text><FontID>Mono12</FontID></Text>"
                             "<anchorOffset><x>300</x><y>300</y></anchorOffset><enabled>true</enabled>"
                             "<pickable>true</pickable></CheckBox>");
    ASSERT_TRUE(c);
    Listen(c, "check:");
    Listen(c->GetBox(), "box:");
    // The box keeps its width of 24 and the label gets the rest: 200 - 24 = 176, starting at 24.
    c->SetSize(utlPoint(200, 24));
    EXPECT_EQ(c->GetLabel()->GetSize(), utlPoint(176, 24));
    EXPECT_EQ(c->GetLabel()->GetAnchorOffset(), utlPoint(24, 0));
    EXPECT_EQ(c->GetLabel()->GetVerticalAlignment(), UIText::eAlignMiddle);
    EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(400, 310)), c);  // the label's part is the check box's

    c->SetChecked(true);
    // The box reports first and the check box passes the value on after it.
    EXPECT_EQ(messages, (Strings{"box:ValueChanged=1", "box:ButtonPressed=1", "check:ValueChanged=1"}));
    messages.clear();
    c->SetChecked(true);
    EXPECT_EQ(messages, Strings{});
    c->GetBox()->SetLocked(true);
    // The locked box refuses, yet the check box still sends ValueChanged, with the value the box
    // really has and not the one asked for. A listener must therefore read the value instead of
    // assuming a change.
    c->SetChecked(false);
    EXPECT_EQ(messages, Strings{"check:ValueChanged=1"});
    c->GetBox()->SetLocked(false);
    c->SetChecked(false);
    messages.clear();
    c->GetBox()->SetLocked(true);
    c->SetChecked(true);  // the box stays off
    EXPECT_EQ(messages, Strings{"check:ValueChanged=0"});
    // Unlocked and still off at this point, which is what lets the click below turn it on.
    c->GetBox()->SetLocked(false);
    messages.clear();

    // A click anywhere on it drives the box; the box's Down and Up name no
    // source, so the check box's own callbacks see them too.
    Move(400, 310);
    Press(400, 310);
    Release(400, 310);
    EXPECT_TRUE(c->IsChecked());
    // Highlight and ButtonPressed of the box do not reach the check box's listener; the value
    // does, as a message of its own at the end.
    EXPECT_EQ(messages, (Strings{"box:ButtonHighlighted(on)", "box:ButtonDown", "check:ButtonDown", "box:ButtonUp",
                                 "check:ButtonUp", "box:ValueChanged=1", "box:ButtonPressed=1",
                                 "check:ValueChanged=1"}));

    // Disabling is passed on to both parts, so the box cannot be left enabled on its own.
    c->Enable(false);
    EXPECT_FALSE(c->GetBox()->IsEnabled());
    EXPECT_FALSE(c->GetLabel()->IsEnabled());
}

// Without its Button element a check box still has a box to work with.
TEST_F(ButtonTest, ACheckBoxWithoutItsButtonElementGetsABox)
{
    auto* c = Make<CheckBox>("<CheckBox><size><width>100</width><height>20</height></size></CheckBox>");
    ASSERT_TRUE(c);
    ASSERT_NE(c->GetBox(), nullptr);
    EXPECT_TRUE(c->HasChild(c->GetBox()));
    c->SetChecked(true);
    EXPECT_TRUE(c->IsChecked());
    // The box made here takes no width from the label, which gets the full 100.
    EXPECT_EQ(c->GetLabel()->GetSize(), utlPoint(100, 20));
}

}  // namespace
