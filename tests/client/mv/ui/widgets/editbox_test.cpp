/*
 * Drives edit boxes with synthetic keys, characters, mouse events and clock steps, then compares
 * their text, caret, selection, text runs and child bitmaps with worked-out values. Tests that
 * need a plain edit box get it from Box(), which builds it from XML, listens to it, gives it the
 * keyboard focus and empties the records of messages and sounds. Those records, the report list
 * and the mapper log are shared fixture state that keeps growing, so a test clears them just
 * before the step it wants to count. The validator tests at the end of the namespace's middle part
 * need no window and call the validators directly.
 */
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/widgets/inputvalidator.h"
#include "widget_fixture.h"

using namespace uitest;

namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<int32_t>;

// Key codes as KeyDown and KeyUp take them. The letter commands have no entry because the tests
// pass the character itself, such as 'C' with kControl.
enum : int { kLeft = 37, kRight = 39, kHome = 36, kEnd = 35, kDelete = 46, kBackspace = 8, kNumPad4 = 100 };
constexpr uint32_t kShift = UIEvent::eModShift, kControl = UIEvent::eModControl;

// A 200 x 24 box at (100, 200) in the monospace font: every character is
// `advance` units wide.
std::string BoxXml(const std::string& attributes = "", const std::string& type = "EditBox",
                   const std::string& children = "")
{
    // The type names both the opening and the closing tag, so the same XML serves PasswordBox.
    // Attributes land in the opening tag, children between the highlight and the geometry.
    return "<" + type + " " + attributes +
           "><FontID>Mono12</FontID><Caret><textureDef>Caret</textureDef></Caret>"
           "<Highlight><textureDef>Caret</textureDef></Highlight>" +
           children +
           "<anchorOffset><x>100</x><y>200</y></anchorOffset><size><width>200</width><height>24</height></size>"
           "<enabled>true</enabled><pickable>true</pickable></" +
           type + ">";
}

class EditBoxTest : public WidgetTest {
protected:
    // BoxXml names the Caret texture for both the caret and the highlight, so it is defined before
    // a test makes a box. Reports are emptied last, since some tests compare the whole list.
    void SetUp() override
    {
        WidgetTest::SetUp();
        DefineTextures({"Caret"});
        reports.messages.clear();
    }
    // Clearing comes last: whatever creation and taking the focus announced or played must not
    // count towards the test. The mapper log and the reports are not cleared here.
    EditBox* Box(const std::string& attributes = "", const std::string& children = "")
    {
        EditBox* b = Make<EditBox>(BoxXml(attributes, "EditBox", children));
        Listen(b);
        Router()->SetKeyboardFocus(b);
        messages.clear();
        Sounds().clear();
        return b;
    }
    // Counts since messages was last cleared, so a test clears it first when it wants the changes
    // of a single step.
    size_t Changes() const { return size_t(std::count(messages.begin(), messages.end(), "ValueChanged")); }
    // The x of the middle of character i, on screen.
    int MidX(int i) const { return 100 + i * advance + advance / 2; }
};

TEST_F(EditBoxTest, TheLengthLimitAndSetTextAndClear)
{
    EditBox* b = Box("lengthLimit=\"5\"");
    b->SetText(u"abcd");
    EXPECT_EQ(Changes(), 1u);
    messages.clear();
    Type(u"ef");
    EXPECT_EQ(b->GetText(), u"abcde");
    EXPECT_EQ(Changes(), 1u);            // the f is consumed without a change
    EXPECT_EQ(Sounds(), Ids{10000025});  // and plays nothing
    messages.clear();
    // Six characters against a limit of five: SetText does not cut the text to fit but leaves the
    // box empty, and sends no ValueChanged even though "abcde" is gone.
    b->SetText(u"abcdef");
    EXPECT_EQ(b->GetText(), u"");
    EXPECT_EQ(Changes(), 0u);
    // SetText announces even when the text stays the same, here empty to empty. Clear, further
    // down, empties the box without a message.
    b->SetText(u"");
    EXPECT_EQ(Changes(), 1u);
    b->SetText(u"ab");
    messages.clear();
    b->Clear();
    EXPECT_EQ(b->GetText(), u"");
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(EditBoxTest, AHeldArrowRepeatsAfter600MillisecondsThenEvery100)
{
    EditBox* b = Box();
    b->SetText(u"abcdefghijklmnop");
    // SetText leaves the caret at the end, so Home brings it to 0. Home is released again so that
    // the right arrow is the sole key held while the repeats are timed.
    Send(KeyDown(kHome));
    Send(KeyUp(kHome));
    ASSERT_EQ(b->GetCaret(), 0u);
    Send(KeyDown(kRight));
    // The entry 0 stands for the move made by the key press itself, before any time passes.
    std::vector<int> moves{0};
    uint32_t caret = b->GetCaret();
    EXPECT_EQ(caret, 1u);
    // Steps of 20 ms divide both 600 and 100, so a repeat is seen at its exact time. Five repeats
    // up to 1000 ms plus the first move put the caret at 6.
    for (int t = 20; t <= 1000; t += 20) {
        ui->Update(20);
        if (b->GetCaret() != caret) {
            moves.push_back(t);
            caret = b->GetCaret();
        }
    }
    EXPECT_EQ(moves, (std::vector<int>{0, 600, 700, 800, 900, 1000}));
    EXPECT_EQ(caret, 6u);
    // Releasing the key must end the repeat: another 50 x 20 = 1000 ms would otherwise add more
    // moves.
    Send(KeyUp(kRight));
    for (int i = 0; i < 50; ++i)
        ui->Update(20);
    EXPECT_EQ(b->GetCaret(), 6u);
}

TEST_F(EditBoxTest, KeyCommands)
{
    // A key and the state expected after it. selStart is the anchor and selEnd the end that moves
    // with the caret, so start may be the larger: 5 and 0 after Shift+Home. No selection reads as
    // 0 and 0.
    struct Step {
        int key;
        uint32_t modifiers;
        uint32_t caret;
        int32_t selStart, selEnd;
        const char16_t* text;
    };
    // The rows share one box and depend on their order. For instance, Shift+End selects 0 to 5,
    // Shift+Left shrinks that to 0 to 4, Backspace removes "abcd" and Delete then takes the "e".
    // The three letter commands therefore meet an empty box with nothing selected.
    const Step steps[] = {
        {kHome, kShift, 0, 5, 0, u"abcde"},  // the anchor stays at the end
        {kRight, 0, 1, 0, 0, u"abcde"},      // a move without shift clears the selection
        {kRight, kControl, 5, 0, 0, u"abcde"},
        {kLeft, kControl, 0, 0, 0, u"abcde"},
        {kLeft, 0, 0, 0, 0, u"abcde"},       // nothing moves past the start
        {kEnd, kShift, 5, 0, 5, u"abcde"},
        {kLeft, kShift, 4, 0, 4, u"abcde"},  // an existing selection keeps its anchor
        {kBackspace, 0, 0, 0, 0, u"e"},
        {kDelete, 0, 0, 0, 0, u""},
        {'C', kControl, 0, 0, 0, u""},
        {'V', kControl, 0, 0, 0, u""},
        {'X', kControl, 0, 0, 0, u""},
    };
    EditBox* b = Box();
    RecordMapper();
    log.clear();
    b->SetText(u"abcde");
    for (const Step& s : steps) {
        // The key goes up before the next row, so no held key can repeat into it.
        Send(KeyDown(s.key, s.modifiers));
        Send(KeyUp(s.key, s.modifiers));
        EXPECT_EQ(b->GetCaret(), s.caret) << s.key << " " << s.modifiers;
        EXPECT_EQ(b->GetSelectionStart(), s.selStart) << s.key;
        EXPECT_EQ(b->GetSelectionEnd(), s.selEnd) << s.key;
        EXPECT_EQ(b->GetText(), s.text) << s.key;
    }
    EXPECT_EQ(log, Strings{});  // nothing reached the input mapper
}

TEST_F(EditBoxTest, ShiftHomeThenDeleteEmptiesTheBoxWithTheDeleteSound)
{
    EditBox* b = Box();
    Type(u"abcde");
    // Typing plays sounds too; without this the list below would hold more than the delete's.
    Sounds().clear();
    Send(KeyDown(kHome, kShift));
    EXPECT_EQ(b->GetSelectionStart(), 5);
    EXPECT_EQ(b->GetSelectionEnd(), 0);
    messages.clear();
    Send(KeyDown(kDelete));
    EXPECT_EQ(b->GetText(), u"");
    EXPECT_EQ(Sounds(), Ids{10000025});  // the caret move's id is 0: no sound
    // Removing a selection is one change, however many characters it holds: five here.
    EXPECT_EQ(Changes(), 1u);
}

// Numpad 4 is a caret key only with NumLock off (the tests run with it off)
// or shift held.
TEST_F(EditBoxTest, TheNumpadMovesTheCaretWithNumLockOff)
{
    EditBox* b = Box();
    Type(u"abc");
    Send(KeyDown(kNumPad4));
    EXPECT_EQ(b->GetCaret(), 2u);
    // With NumLock off the shifted key selects as an arrow would: the anchor stays at 2 while the
    // caret goes on to 1.
    Send(KeyDown(kNumPad4, kShift));
    EXPECT_EQ(b->GetCaret(), 1u);
    EXPECT_EQ(b->GetSelectionStart(), 2);
    EXPECT_EQ(b->GetSelectionEnd(), 1);
}

TEST_F(EditBoxTest, ControlCharactersAreConsumedAndNeverInserted)
{
    EditBox* b = Box();
    RecordMapper();
    log.clear();
    // Sent as characters rather than key presses, so this covers the insertion path: Backspace,
    // Tab, Return, Escape, Ctrl+A, Ctrl+Z and DEL. The empty log shows that the box kept them from
    // the input mapper.
    for (char16_t c : {char16_t(8), char16_t(9), char16_t(13), char16_t(27), char16_t(1), char16_t(0x1A),
                       char16_t(0x7F)})
        Send(Char(c));
    EXPECT_EQ(b->GetText(), u"");
    EXPECT_EQ(Changes(), 0u);
    EXPECT_EQ(log, Strings{});
    Send(Char(u'\u4E00'));  // no glyph range holds it: refused silently
    EXPECT_EQ(b->GetText(), u"");
    EXPECT_EQ(reports.messages, Strings{});
}

TEST_F(EditBoxTest, ClicksPlaceTheCaretByCharacterMiddles)
{
    EditBox* b = Box();
    b->SetText(u"abcdef");
    // MidX + 1 must still lie inside the same character. At an advance of 4, character 2 covers
    // 108 to 111 and its middle is 110, so 111 is past the middle but not yet in character 3.
    ASSERT_GE(advance, 4);
    Press(MidX(2), 210);
    Release(MidX(2), 210);
    EXPECT_EQ(b->GetCaret(), 2u);  // at the middle: that character
    Press(MidX(2) + 1, 210);
    Release(MidX(2) + 1, 210);
    EXPECT_EQ(b->GetCaret(), 3u);  // past it: the next
    Press(MidX(5), 210, MouseEvent::eButtonLeft);
    Release(MidX(5), 210);
    // Shift+click extends from the caret.
    Press(MidX(5), 210);
    Release(MidX(5), 210);
    // Built by hand because the modifier has to be set before the event is sent. The anchor is the
    // 5 left by the plain click, and the clicked place becomes the moving end.
    auto* shift = Mouse(MouseEvent::eMouseDown, MidX(1), 210, MouseEvent::eButtonLeft);
    shift->Modifiers = kShift;
    Send(shift);
    Release(MidX(1), 210);
    EXPECT_EQ(b->GetSelectionStart(), 5);
    EXPECT_EQ(b->GetSelectionEnd(), 1);
    // A drag with the button held selects.
    Press(MidX(1), 210);
    // The plain press at 1 dropped the old selection and set a new anchor, so the move to 4
    // selects 1 to 4.
    Move(MidX(4), 210);
    Release(MidX(4), 210);
    EXPECT_EQ(b->GetSelectionStart(), 1);
    EXPECT_EQ(b->GetSelectionEnd(), 4);
    EXPECT_EQ(b->GetCaret(), 4u);
    // The box covers 100 to 299, so this is its last column: still a hit, but right of the six
    // characters.
    Press(299, 210);
    Release(299, 210);
    EXPECT_EQ(b->GetCaret(), 6u);  // past the end: the end
    EXPECT_EQ(Router()->GetKeyboardFocus(), b);
}

TEST_F(EditBoxTest, TheCaretBlinksWhileFocusedAndShowsOnEachCharacter)
{
    EditBox* b = Box();
    UIBitmap* caret = b->GetCaretBitmap();
    EXPECT_TRUE(caret->IsVisible());
    ui->Update(499);
    EXPECT_TRUE(caret->IsVisible());
    ui->Update(1);
    EXPECT_FALSE(caret->IsVisible());
    // Typing shows the caret at once, without waiting for the next flip, and the flips 500 ms
    // apart go on from there.
    Type(u"a");
    EXPECT_TRUE(caret->IsVisible());
    ui->Update(500);
    EXPECT_FALSE(caret->IsVisible());
    ui->Update(500);
    EXPECT_TRUE(caret->IsVisible());
    // The caret is showing at this moment, so the release itself has to hide it. The further 500
    // ms check that the blink does not bring it back.
    Router()->ReleaseKeyboardFocus(b);
    EXPECT_FALSE(caret->IsVisible());
    ui->Update(500);
    EXPECT_FALSE(caret->IsVisible());
}

TEST_F(EditBoxTest, LongTextScrollsToKeepTheCaretInView)
{
    EditBox* b = Box();
    // Whole characters that fit into the width. At an advance of 7 that is 28, so 84 characters
    // are typed and the visible window is 56 to 84.
    const uint32_t fit = uint32_t(200 / advance);
    const std::u16string text(fit * 3, u'x');
    Type(text);
    // Nothing is rendered in this test, so Layout is called by hand before the visible range, the
    // runs and the caret's place are read.
    b->Layout();
    EXPECT_EQ(b->GetLastVisible(), text.size());
    EXPECT_EQ(b->GetFirstVisible(), text.size() - fit);
    ASSERT_EQ(b->GetRuns().size(), 1u);
    EXPECT_EQ(b->GetRuns()[0].text.size(), fit);
    // The caret at the visible part's end, the part at the box's left.
    EXPECT_EQ(b->GetCaretBitmap()->GetAnchorOffset().x, int32_t(fit) * advance);
    Send(KeyDown(kHome));
    b->Layout();
    EXPECT_EQ(b->GetFirstVisible(), 0u);
    EXPECT_EQ(b->GetLastVisible(), fit);
    EXPECT_EQ(b->GetCaretBitmap()->GetAnchorOffset().x, 0);
    // The window scrolls by no more than the caret needs. With 28 characters fitting, the caret
    // ends at 30 and the window at 2 to 30.
    for (int i = 0; i < int(fit) + 2; ++i)
        Send(KeyDown(kRight));
    b->Layout();
    EXPECT_EQ(b->GetCaret(), fit + 2);
    EXPECT_LE(b->GetFirstVisible(), b->GetCaret());
    EXPECT_GE(b->GetLastVisible(), b->GetCaret());
    EXPECT_EQ(b->GetFirstVisible(), 2u);
}

// The runs follow the visible window wherever the caret moves it: Home in
// a scrolled box shows the text's start where the caret is drawn, and
// Delete then takes the first character, which is on view.
TEST_F(EditBoxTest, MovingTheVisibleWindowRedrawsTheText)
{
    EditBox* b = Box();
    const size_t fit = size_t(200 / advance);
    // Cycling letters, unlike a repeated x, let the run's content show which part of the text is
    // on view.
    std::u16string text;
    for (size_t i = 0; i < fit * 3; ++i)
        text += char16_t(u'a' + i % 26);
    Type(text);
    RenderContext context;
    b->Render(Root(), context);
    ASSERT_EQ(b->GetRuns().size(), 1u);
    EXPECT_EQ(b->GetRuns()[0].text, text.substr(text.size() - fit));
    EXPECT_FALSE(b->NeedsRedraw());
    // first counts in the text as it was typed, also after the Delete row. That is why the second
    // Home expects 1: character 0 is gone. The tail shown by End is unaffected, so it still begins
    // at the original size minus fit.
    struct Row {
        int key;
        size_t first;  // of the text on view afterwards
        int32_t caretX;
    } rows[] = {
        {kHome, 0, 0},
        {kDelete, 1, 0},
        {kEnd, text.size() - fit, int32_t(fit) * advance},
        {kHome, 1, 0},
    };
    for (const Row& row : rows) {
        Send(KeyDown(row.key));
        Send(KeyUp(row.key));
        b->Render(Root(), context);
        ASSERT_EQ(b->GetRuns().size(), 1u) << row.key;
        EXPECT_EQ(b->GetRuns()[0].text, text.substr(row.first, fit)) << row.key;
        EXPECT_EQ(b->GetCaretBitmap()->GetAnchorOffset().x, row.caretX) << row.key;
        EXPECT_FALSE(b->NeedsRedraw()) << row.key;
    }
    EXPECT_EQ(b->GetText(), text.substr(1));
}

TEST_F(EditBoxTest, ASelectionIsARunOfItsOwnOverTheHighlight)
{
    EditBox* b = Box();
    b->SetText(u"abcdef");
    Send(KeyDown(kHome));
    Send(KeyDown(kRight));
    Send(KeyDown(kRight, kShift));
    Send(KeyDown(kRight, kShift));
    b->Layout();
    // The caret was at 1 when shift went down and moved to 3, which splits the text at 1 and 3.
    // The x values are measured from the text's start, and the highlight covers exactly the middle
    // run.
    ASSERT_EQ(b->GetRuns().size(), 3u);
    EXPECT_EQ(b->GetRuns()[0].text, u"a");
    EXPECT_EQ(b->GetRuns()[1].text, u"bc");
    EXPECT_TRUE(b->GetRuns()[1].highlighted);
    EXPECT_EQ(b->GetRuns()[1].x, advance);
    EXPECT_EQ(b->GetRuns()[2].text, u"def");
    EXPECT_EQ(b->GetRuns()[2].x, 3 * advance);
    EXPECT_TRUE(b->GetHighlight()->IsVisible());
    EXPECT_EQ(b->GetHighlight()->GetSize().x, 2 * advance);
    EXPECT_EQ(b->GetHighlight()->GetAnchorOffset().x, advance);
}

TEST_F(EditBoxTest, TheTextEntryCursorFollowsThePointerAndTheBox)
{
    UICursor* cursor = ui->GetCursor();
    cursor->PushCursor("Pointer");  // the stack's foot, as the game client pushes it
    // Looks through the whole stack and not just its top, so a cursor pushed twice or left buried
    // shows up as a wrong count.
    auto count = [cursor] {
        return std::count(cursor->GetStack().begin(), cursor->GetStack().end(), std::string("TextEntry"));
    };
    EditBox* b = Box();
    Move(110, 210);
    EXPECT_EQ(count(), 1);
    Move(600, 600);
    EXPECT_EQ(count(), 0);
    // Hiding an ancestor takes it away.
    auto* holder = new WidgetComposite(utlPoint(1280, 960), true);
    // The box moves from the root into the holder, so that the holder can be hidden while the
    // box's own visibility stays untouched.
    Root()->InsertChild(holder);
    Root()->RemoveChild(b);
    holder->InsertChild(b);
    holder->Enable(true);
    holder->SetPickable(true);
    Move(110, 210);
    EXPECT_EQ(count(), 1);
    // Focus is given explicitly so that the null check below can be put down to hiding the holder.
    Router()->SetKeyboardFocus(b);
    holder->SetVisible(false);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(Router()->GetKeyboardFocus(), nullptr);  // hidden, it takes no keys
    holder->SetVisible(true);
    Move(600, 600);
    Move(110, 210);
    EXPECT_EQ(count(), 1);
    // The pointer is still over the box when it is taken out and deleted. Its cursor entry must go
    // with it, since no box would remain to take it off the stack.
    holder->RemoveChild(b);
    delete b;
    EXPECT_EQ(count(), 0);
}

TEST_F(EditBoxTest, ValidatorsAsTheBoxUsesThem)
{
    struct Row {
        const char* validator;
        std::u16string typed;
        std::u16string text;
    };
    // Characters are judged one at a time, so a refused one is left out and typing goes on: "ab
    // 1-c" loses its space and hyphen. Password keeps punctuation but not spaces; Unrestricted
    // keeps spaces but not the control character.
    const Row rows[] = {
        {"AlphaNumeric", u"ab 1-c", u"ab1c"},
        {"Password", u"a1. b!", u"a1.b!"},
        {"Unrestricted", u"a b\u0007", u"a b"},
    };
    for (const Row& row : rows) {
        EditBox* b = Box("", std::string("<InputValidator>") + row.validator + "</InputValidator>");
        Type(row.typed);
        EXPECT_EQ(b->GetText(), row.text) << row.validator;
        Root()->RemoveChild(b);
        delete b;
    }
    EditBox* b = Box("", "<InputValidator>Numeric</InputValidator>");
    auto* numeric = dynamic_cast<InputValidatorNumeric*>(b->GetValidator());
    ASSERT_NE(numeric, nullptr);
    // Needed before typing, as a fresh numeric validator allows just 0 and the empty text. The
    // value is checked as it would become: 1, 10 and 100 pass, then both further zeros would give
    // 1000 and are refused.
    numeric->SetLimits(1, 100);
    Type(u"10000");
    EXPECT_EQ(b->GetText(), u"100");
    // An unknown name keeps the validator.
    EXPECT_FALSE(b->SetValidator("NoSuch"));
    EXPECT_EQ(b->GetValidator(), numeric);
    // A text the validator refuses leaves the old one standing, unlike a text over the length
    // limit, which empties the box.
    b->SetText(u"5x");
    EXPECT_EQ(b->GetText(), u"100");  // refused whole: nothing changes
}

TEST(InputValidatorTest, NumericValuesAsA32BitConversionReadsThem)
{
    struct Row {
        std::u16string text;
        int32_t minimum, maximum;
        bool valid;
    };
    // Both limits are inclusive. Too large a number reads as 2147483647, and that value is refused
    // even when it is the maximum, because it cannot be told from an overflow. Cut to 32 bits
    // instead, 99999999999 would fall inside the range and pass. A minus sign and non-ASCII digits
    // are refused whatever the limits.
    const Row rows[] = {
        {u"1", 1, 100, true},
        {u"10", 1, 100, true},
        {u"100", 1, 100, true},
        {u"1000", 1, 100, false},
        {u"0", 1, 100, false},
        {u"2147483647", 0, 2147483647, false},  // the saturated value itself
        {u"2147483646", 0, 2147483647, true},
        {u"99999999999", 0, 2147483647, false},  // saturates; cut to 32 bits it would be 1215752191
        {u"0", 0, 0, true},                      // a fresh validator: 0 and the empty text only
        {u"", 0, 0, true},
        {u"1", 0, 0, false},
        {u"-1", -5, 5, false},  // digits only
        {u"\u0661", 0, 10, false},
    };
    for (const Row& row : rows) {
        InputValidatorNumeric v;
        v.SetLimits(row.minimum, row.maximum);
        EXPECT_EQ(v.IsValid(row.text), row.valid) << std::string(row.text.begin(), row.text.end());
    }
    InputValidatorNumeric fresh;
    EXPECT_EQ(fresh.GetMinimum(), 0);
    EXPECT_EQ(fresh.GetMaximum(), 0);
}

TEST(InputValidatorTest, CharacterClassesAreUnicodesWhateverTheLocale)
{
    // There is no widget fixture here, so the test fills the registry itself before asking it for
    // validators by name.
    RegisterInputValidators();
    struct Row {
        const char* name;
        char16_t c;
        bool valid;
    };
    // The accented letter and the ideograph count as alphanumeric, which a classification by the
    // plain C locale would deny. The underscore does not.
    const Row rows[] = {
        {"Password", u'a', true},      {"Password", u'7', true},         {"Password", u'!', true},
        {"Password", u' ', false},     {"Unrestricted", u' ', true},     {"Unrestricted", u'\u0007', false},
        {"AlphaNumeric", u'\u00E9', true}, {"AlphaNumeric", u'_', false}, {"AlphaNumeric", u'\u4E00', true},
        {"Numeric", u'5', true},       {"Numeric", u'a', false},         {"Unrestricted", u'\u00E9', true},
    };
    for (const Row& row : rows) {
        std::unique_ptr<InputValidator> v(InputValidatorRegistry::Get().Create(row.name));
        ASSERT_TRUE(v) << row.name;
        EXPECT_EQ(v->IsValidChar(row.c), row.valid) << row.name << " " << int(row.c);
    }
    EXPECT_EQ(InputValidatorRegistry::Get().Create("alphanumeric"), nullptr);  // names are exact
}

TEST_F(EditBoxTest, APasswordBoxMasksWhatItShowsAndKeepsWhatItHolds)
{
    // The XML asks for input method support, and the box must turn it down. Character 42 is the
    // asterisk expected as the mask below.
    auto* p = Make<PasswordBox>(BoxXml("drawableChar=\"42\" allowIME=\"1\"", "PasswordBox"));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->GetAllowIME());  // never in clear in an input method's window
    EXPECT_FALSE(p->GetConsumeAllKeyboardEvents());
    Router()->SetKeyboardFocus(p);
    // Reserved text takes up room in front of the typed text but is not part of GetText. Its three
    // characters shift the masked run by three advances.
    p->SetReservedText(u"PW:");
    Type(u"pw1");
    p->Layout();
    EXPECT_EQ(p->GetText(), u"pw1");
    for (const std::string& said : reports.messages)
        EXPECT_EQ(said.find("pw1"), std::string::npos) << said;  // never in a report
    ASSERT_EQ(p->GetRuns().size(), 1u);
    EXPECT_EQ(p->GetRuns()[0].text, u"***");
    EXPECT_EQ(p->GetRuns()[0].x, 3 * advance);  // after the reserved text, measured as stored
    // Handed straight to the box, without the router, to see the answer itself: the drag stops
    // here and goes no further.
    MouseEvent drag;
    drag.EventCode = MouseEvent::eMouseDrag;
    EXPECT_EQ(p->HandleEvent(&drag), EventHandler::eHandledStop);

    auto* q = Make<PasswordBox>(BoxXml("", "PasswordBox"));
    EXPECT_EQ(q->GetDrawableChar(), char16_t(0x25CF));
}

TEST_F(EditBoxTest, WipingTheTextLeavesNothingInItsBuffer)
{
    std::u16string secret = u"hunter22";
    // Taken before the wipe, to look at the same memory afterwards. The string must keep its
    // buffer, or the loop below would read memory it no longer owns.
    const char16_t* data = secret.data();
    const size_t capacity = secret.capacity();
    UIWipeText(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), data);
    // Runs over the capacity, not the length, which is 0 by now. Checking the length alone would
    // miss characters left behind in the buffer.
    for (size_t i = 0; i < capacity; ++i)
        EXPECT_EQ(data[i], u'\0') << i;
}

TEST_F(EditBoxTest, ChildrenOfItsOwnAndFontsLater)
{
    EditBox* b = Box();
    // The two are the highlight and the caret bitmap, which the box makes for itself.
    EXPECT_EQ(b->GetChildren().size(), 2u);
    EXPECT_EQ(b->GetChildren().front(), b->GetHighlight());
    // It can live on the stack because the box has to refuse it and so never becomes its owner.
    WidgetComposite stranger(utlPoint(1, 1), true);
    EXPECT_EQ(b->InsertChild(&stranger), -1);
    EXPECT_EQ(reports.messages, Strings{"InsertChild disallowed"});
    // A hit inside the box yields the box itself and not its highlight or caret, so clicks reach
    // the widget that places the caret.
    EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(110, 210)), b);
    // Being in the update set is what gives the box its share of ui->Update, on which the caret's
    // blink and the key repeat run.
    EXPECT_EQ(Widget::UpdateSet().count(b), 1u);
    EXPECT_GT(b->GetCaretBitmap()->GetSize().y, 0);
    EXPECT_EQ(b->GetCaretBitmap()->GetSize().x, 3);
}

}  // namespace
