/*
 * Checks how input events turn into text, names and commands. Key and Mouse build events with
 * chosen fields, and the tests compare the event's answers with fixed tables of expected results.
 * The fixture fills the key-name and mouse-action tables before each test and frees them
 * afterwards, so names resolve only between those two points. The caret test also needs the
 * fixture's window, because the NumLock state reaches the code through a key event sent to it. The
 * last test, on string narrowing, needs none of this and runs without the fixture.
 */
#include <algorithm>
#include <map>

#include "input_fixture.h"
#include "ostrel2/util/utlStringUtils.h"

namespace {

class Events : public InputTest {};

// Time, Sequence, EventSubCode and Char keep their constructor values, so a test that needs a
// character or a sub-code sets it on the returned copy.
KeyboardEvent Key(int code, int eventCode, std::uint32_t modifiers = 0)
{
    KeyboardEvent e;
    e.KeyCode = code;
    e.EventCode = eventCode;
    e.Modifiers = modifiers;
    return e;
}

MouseEvent Mouse(std::uint32_t button, int eventCode, std::uint32_t modifiers = 0)
{
    MouseEvent e;
    e.ButtonID = button;
    e.EventCode = eventCode;
    e.Modifiers = modifiers;
    return e;
}

TEST_F(Events, TextForms)
{
    // Code -1 has no entry in the name table, so the text is the bare number, "keyboard.-1". The
    // character itself does not appear in it.
    KeyboardEvent character = Key(-1, KeyboardEvent::eKeyChar);
    character.Char = u'x';
    KeyboardEvent ime = Key(1, KeyboardEvent::eKeyIME, 0);
    ime.EventSubCode = 641;
    // An IME event's text is sub-code, key code and modifiers, in decimal. The modifiers are not
    // read as flags here: 0x04090409 is 1033 * 65536 + 1033 = 67699721, and no ctrl or shift
    // prefix appears.
    KeyboardEvent imeWithWord = Key(0, KeyboardEvent::eKeyIME, 0x04090409);
    imeWithWord.EventSubCode = 81;
    struct Case {
        const UIEvent* event;
        const char* text;
    };
    const KeyboardEvent w = Key('W', KeyboardEvent::eKeyDown);
    const KeyboardEvent ctrlC = Key('C', KeyboardEvent::eKeyUp, UIEvent::eModControl);
    // The prefixes come out as alt, ctrl, shift, whatever the order in which the flags were
    // combined.
    const KeyboardEvent all = Key(112, KeyboardEvent::eKeyDown, UIEvent::eModShift | UIEvent::eModControl | UIEvent::eModAlt);
    // 44 is the character code of a comma, not its key code. The table names the comma key at 188,
    // so 44 stays a number.
    const KeyboardEvent comma = Key(44, KeyboardEvent::eKeyDown);
    const KeyboardEvent above = Key(227, KeyboardEvent::eKeyDown);
    const KeyboardEvent shiftAlone = Key(16, KeyboardEvent::eKeyDown);
    const MouseEvent clicked = Mouse(MouseEvent::eButtonLeft, MouseEvent::eMouseClicked);
    const MouseEvent ctrlRightDown = Mouse(MouseEvent::eButtonRight, MouseEvent::eMouseDown, UIEvent::eModControl);
    const MouseEvent move = Mouse(MouseEvent::eButtonNone, MouseEvent::eMouseMove);
    const MouseEvent wheel = Mouse(MouseEvent::eButtonNone, MouseEvent::eMouseWheelDown);
    const MouseEvent drag = Mouse(MouseEvent::eButtonLeft, MouseEvent::eMouseDrag, UIEvent::eModShift);
    // A button value without a name of its own reads as "buttonnone" and does not fail.
    const MouseEvent button3 = Mouse(3, MouseEvent::eMouseUp);
    const MouseEvent middleDouble = Mouse(MouseEvent::eButtonMiddle, MouseEvent::eMouseDoubleClicked,
                                          UIEvent::eModShift | UIEvent::eModAlt);
    // Down and up give the same text for a key, so one binding text covers both, while a mouse
    // text ends in the action and keeps them apart.
    const Case cases[] = {
        {&w, "keyboard.w"},
        {&ctrlC, "keyboard.ctrl-c"},
        {&all, "keyboard.alt-ctrl-shift-f1"},
        {&character, "keyboard.-1"},
        {&comma, "keyboard.44"},
        {&above, "keyboard.227"},
        {&shiftAlone, "keyboard.16"},
        {&ime, "keyboard.ime_641_1_0"},
        {&imeWithWord, "keyboard.ime_81_0_67699721"},
        {&clicked, "mouse.buttonleft-clicked"},
        {&ctrlRightDown, "mouse.ctrl-buttonright-down"},
        {&move, "mouse.buttonnone-move"},
        {&wheel, "mouse.buttonnone-wheeldown"},
        {&drag, "mouse.shift-buttonleft-drag"},
        {&button3, "mouse.buttonnone-up"},
        {&middleDouble, "mouse.alt-shift-buttonmiddle-doubleclicked"},
    };
    for (const Case& c : cases) {
        std::string text;
        c.event->GetStringRepr(text);
        EXPECT_EQ(text, c.text);
    }
}

// The comparison is for equality of the whole map, so a name added to the table, dropped from it
// or spelled differently fails here. Codes left out of the list, such as 94 and 108, must have no
// entry.
TEST_F(Events, KeyNameTableHoldsExactlyItsPairs)
{
    std::map<int, std::string> expected = {
        {8, "backspace"},    {9, "tab"},          {13, "enter"},        {19, "pause"},        {20, "caps"},
        {21, "kana"},        {25, "kanji"},       {27, "esc"},          {28, "convert"},      {32, "space"},
        {33, "pageup"},      {34, "pagedown"},    {35, "end"},          {36, "home"},         {37, "leftarrow"},
        {38, "uparrow"},     {39, "rightarrow"},  {40, "downarrow"},    {45, "insert"},       {46, "delete"},
        {48, "0"},           {49, "1"},           {50, "2"},            {51, "3"},            {52, "4"},
        {53, "5"},           {54, "6"},           {55, "7"},            {56, "8"},            {57, "9"},
        {65, "a"},           {66, "b"},           {67, "c"},            {68, "d"},            {69, "e"},
        {70, "f"},           {71, "g"},           {72, "h"},            {73, "i"},            {74, "j"},
        {75, "k"},           {76, "l"},           {77, "m"},            {78, "n"},            {79, "o"},
        {80, "p"},           {81, "q"},           {82, "r"},            {83, "s"},            {84, "t"},
        {85, "u"},           {86, "v"},           {87, "w"},            {88, "x"},            {89, "y"},
        {90, "z"},           {91, "leftwin"},     {92, "rightwin"},     {93, "appmenu"},      {95, "systemsleep"},
        {96, "num0"},        {97, "num1"},        {98, "num2"},         {99, "num3"},         {100, "num4"},
        {101, "num5"},       {102, "num6"},       {103, "num7"},        {104, "num8"},        {105, "num9"},
        {106, "nummultiply"}, {107, "numadd"},    {109, "numsubtract"}, {110, "numdecimal"},  {111, "numdivide"},
        {112, "f1"},         {113, "f2"},         {114, "f3"},          {115, "f4"},          {116, "f5"},
        {117, "f6"},         {118, "f7"},         {119, "f8"},          {120, "f9"},          {121, "f10"},
        {122, "f11"},        {123, "f12"},        {124, "f13"},         {125, "f14"},         {126, "f15"},
        {127, "f16"},        {128, "f17"},        {129, "f18"},         {130, "f19"},         {131, "f20"},
        {132, "f21"},        {133, "f22"},        {134, "f23"},         {135, "f24"},         {144, "numlock"},
        {145, "scrolllock"}, {146, "numequals"},  {160, "leftshift"},   {161, "rightshift"},  {162, "leftcontrol"},
        {163, "rightcontrol"}, {164, "leftalt"},  {165, "rightalt"},    {186, "semicolon"},   {187, "equals"},
        {188, "comma"},      {189, "minus"},      {190, "period"},      {191, "slash"},       {192, "grave"},
        {219, "leftbracket"}, {220, "backslash"}, {221, "rightbracket"}, {222, "apostrophe"}, {225, "ax"},
        {226, "oem102"},
    };
    // Filling a map drops a second entry for the same code without notice. Comparing the two sizes
    // is what reveals such a duplicate.
    auto entries = KeyNameTableEntries();
    std::map<int, std::string> actual(entries.begin(), entries.end());
    EXPECT_EQ(actual.size(), entries.size()) << "a code named twice";
    EXPECT_EQ(actual, expected);
    // 16, 17 and 18 are the side-neutral shift, control and alt codes. They have no name and come
    // back as decimal text, while the left and right variants from 160 to 165 are named.
    for (int generic : {16, 17, 18})
        EXPECT_EQ(GetKeyName(generic), std::to_string(generic));

    // The vector is not cleared between the calls. The lookup appends what it finds, so after the
    // unknown name the 65 from the first call is still there, alone.
    std::vector<int> codes;
    GetKeyCodesForName("a", codes);
    EXPECT_EQ(codes, std::vector<int>{65});
    GetKeyCodesForName("nosuchkey", codes);
    EXPECT_EQ(codes, std::vector<int>{65}) << "an unknown name appends nothing";

    // TearDown frees the table again after this, so FreeKeyNameTable must tolerate a table that is
    // already gone.
    FreeKeyNameTable();
    EXPECT_EQ(GetKeyName(65), "65") << "without the table every code is its number";
}

TEST_F(Events, NewEventsAndTheirQueries)
{
    const KeyboardEvent key;
    EXPECT_EQ(key.Phase, UIEvent::ePhaseNone);
    EXPECT_EQ(key.Type, UIEvent::eTypeKeyboard);
    EXPECT_EQ(key.Source, nullptr);
    EXPECT_EQ(key.Dest, nullptr);
    EXPECT_EQ(key.Modifiers, 0u);
    EXPECT_EQ(key.Time, 0u);
    EXPECT_EQ(key.Sequence, 0u);
    EXPECT_EQ(key.KeyCode, 0);
    // A fresh keyboard event counts as an IME event until its EventCode is set. A fresh mouse
    // event has -1 instead.
    EXPECT_EQ(key.EventCode, KeyboardEvent::eKeyIME);
    EXPECT_EQ(key.EventSubCode, 0u);
    EXPECT_EQ(key.Char, 0);
    const MouseEvent mouse;
    EXPECT_EQ(mouse.Type, UIEvent::eTypeMouse);
    EXPECT_EQ(mouse.EventCode, -1);
    EXPECT_EQ(mouse.ButtonID, 0u);
    EXPECT_EQ(mouse.DownButtons, 0u);
    EXPECT_EQ(mouse.LocX, 0);
    EXPECT_EQ(mouse.LocY, 0);
    EXPECT_EQ(mouse.ScrollCount, 0);

    // Only the ten digits, 96 to 105, count as number pad keys. Operators such as 107, "numadd",
    // do not, although they have a num name.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(Key(code, KeyboardEvent::eKeyDown).IsNumPadKey(), code >= 96 && code <= 105) << code;

    // The preset '?' shows that a refused GetChar leaves the caller's variable alone.
    char16_t c = u'?';
    EXPECT_FALSE(key.GetChar(c));
    EXPECT_EQ(c, u'?');
    KeyboardEvent typed = Key(-1, KeyboardEvent::eKeyChar);
    // 0xE9 lies outside ASCII and must come back as the same 16-bit unit, not narrowed or
    // sign-extended.
    typed.Char = 0xE9;
    EXPECT_TRUE(typed.GetChar(c));
    EXPECT_EQ(c, 0xE9);
}

// Delete and backspace give their command with the modifiers tried here. C, V and X need control
// alone: adding shift to control-C or alt to control-V gives no command.
TEST_F(Events, EditCommands)
{
    const std::uint32_t ctrl = UIEvent::eModControl, shift = UIEvent::eModShift;
    struct Case {
        int key;
        std::uint32_t modifiers;
        bool set;
        int command;
    } cases[] = {
        {46, ctrl | shift, true, 4}, {46, 0, true, 4},    {8, 0, true, 5},          {8, UIEvent::eModAlt, true, 5},
        {'C', ctrl, true, 2},        {'V', ctrl, true, 3}, {'X', ctrl, true, 1},     {'C', ctrl | shift, false, 0},
        {'C', 0, false, 0},          {'A', ctrl, false, 0}, {'V', ctrl | UIEvent::eModAlt, false, 0},
    };
    for (const Case& c : cases) {
        // -7 is no valid command, so the check below also proves that the output is written on
        // failure, where it becomes 0. This differs from GetChar, which leaves its output alone.
        int command = -7;
        EXPECT_EQ(Key(c.key, KeyboardEvent::eKeyDown, c.modifiers).GetEditCommand(command), c.set) << c.key;
        EXPECT_EQ(command, c.command) << c.key << " " << c.modifiers;
    }
}

// Number pad keys move the caret only with NumLock off or shift held: 100 gives 0 with NumLock on,
// 1 with it off, and 1 again with it on plus shift. The separate arrow, home and end keys ignore
// NumLock. Up, at 104 or 38, gives no caret command.
TEST_F(Events, CaretCommandsReadNumLockAtTheCall)
{
    struct Case {
        int key;
        bool numLock;
        bool shift;
        bool set;
        int command;
    } cases[] = {
        {100, true, false, false, 0}, {100, false, false, true, 1}, {100, true, true, true, 1},
        {102, false, false, true, 2}, {103, false, false, true, 3}, {97, false, false, true, 4},
        {104, false, false, false, 0}, {37, true, false, true, 1},  {39, true, false, true, 2},
        {36, true, false, true, 3},   {35, true, false, true, 4},   {38, false, false, false, 0},
    };
    for (const Case& c : cases) {
        // The event has no field for NumLock, so the state must be in place before GetCaretCommand
        // runs. The first call also creates the window if there is none yet.
        SetNumLock(c.numLock);
        int command = -7;
        const KeyboardEvent e = Key(c.key, KeyboardEvent::eKeyDown, c.shift ? std::uint32_t{UIEvent::eModShift} : 0u);
        EXPECT_EQ(e.GetCaretCommand(command), c.set) << c.key << " numlock " << c.numLock;
        EXPECT_EQ(command, c.command) << c.key;
    }
    // The toggle is kept outside the event and the fixture does not reset it, so it is switched
    // off here for the tests that follow.
    SetNumLock(false);
}

// The parts are the key code, the character in brackets, the event code's name and the text form.
// The brackets stay empty when Char is zero.
TEST_F(Events, Description)
{
    KeyboardEvent typed = Key(-1, KeyboardEvent::eKeyChar);
    typed.Char = u'q';
    EXPECT_EQ(typed.GetDescription(), "KeyboardEvent: -1 [q], eKeyChar, keyboard.-1");
    EXPECT_EQ(Key('W', KeyboardEvent::eKeyDown, UIEvent::eModControl).GetDescription(),
              "KeyboardEvent: 87 [], eKeyDown, keyboard.ctrl-w");
    EXPECT_EQ(Key('W', KeyboardEvent::eKeyUp).GetDescription(), "KeyboardEvent: 87 [], eKeyUp, keyboard.w");
    KeyboardEvent ime = Key(1, KeyboardEvent::eKeyIME);
    ime.EventSubCode = 641;
    EXPECT_EQ(ime.GetDescription(), "KeyboardEvent: 1 [], eKeyIME, keyboard.ime_641_1_0");
    // An event code out of range gets a fixed phrase, and the rest of the line is still built. Key
    // code 5 has no name and appears as a number.
    EXPECT_EQ(Key(5, 7).GetDescription(), "KeyboardEvent: 5 [], Unknown EventCode, keyboard.5");
}

TEST(NarrowString, UnitsNarrowedUpToTheFirstZero)
{
    // The "C" locale narrows only the basic characters.
    EXPECT_EQ(Morvane::ToNarrowString(u"abc"), "abc");
    // The explicit length 5 keeps the zero and the units after it in the input. Without it the
    // constructor would stop at the zero itself and the test would prove nothing.
    EXPECT_EQ(Morvane::ToNarrowString(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(Morvane::ToNarrowString(u"a\u4E2Db"), "a@b");
    // A lone surrogate is half a character and cannot be narrowed, so it is replaced by '@' like
    // any other unit without a narrow form.
    EXPECT_EQ(Morvane::ToNarrowString(std::u16string(1, char16_t(0xD800))), "@");
    EXPECT_EQ(Morvane::ToNarrowString(u""), "");
}

} // namespace
