/*
 * Makes the text forms of input events, which bindings are matched by, and reads edit and caret
 * commands out of key events. The texts draw on two process-wide tables, which should be built
 * before an event's text is taken: without them a key appears as its decimal code and a mouse
 * action is left blank. The names have to stay in lower case, because the input mapper lowers the
 * keys it stores but looks an event's text up as it is.
 */
#include "client/mv/ui/input/inputevents.h"

#include <cstdio>
#include <unordered_map>

#include "compat/win32/winuser.h"
#include "ostrel2/util/utlStringUtils.h"

namespace {

// Null until built and again after being freed; the readers below test for that.
std::unordered_map<int, std::string>* g_keyNames = nullptr;
std::unordered_map<int, std::string>* g_mouseActions = nullptr;

// Matches one button value exactly; a combination of button bits, such as 3, gives "none".
const char* ButtonName(std::uint32_t button)
{
    switch (button) {
    case MouseEvent::eButtonLeft:
        return "left";
    case MouseEvent::eButtonRight:
        return "right";
    case MouseEvent::eButtonMiddle:
        return "middle";
    default:
        return "none";
    }
}

const char* KeyEventCodeName(int code)
{
    switch (code) {
    case KeyboardEvent::eKeyIME:
        return "eKeyIME";
    case KeyboardEvent::eKeyDown:
        return "eKeyDown";
    case KeyboardEvent::eKeyUp:
        return "eKeyUp";
    case KeyboardEvent::eKeyChar:
        return "eKeyChar";
    default:
        return "Unknown EventCode";
    }
}

} // namespace

// Joins a list of single names with four runs worked out from the code: 57 gives "9", 65 "a", 105
// "num9", and 112 to 135 give "f1" to "f24". The number pad's digits get a prefix so that they
// differ from the main row.
void BuildKeyNameTable()
{
    static const struct {
        int code;
        const char* name;
    } kNamed[] = {
        {8, "backspace"},     {9, "tab"},           {13, "enter"},        {19, "pause"},
        {20, "caps"},         {21, "kana"},         {25, "kanji"},        {27, "esc"},
        {28, "convert"},      {32, "space"},        {33, "pageup"},       {34, "pagedown"},
        {35, "end"},          {36, "home"},         {37, "leftarrow"},    {38, "uparrow"},
        {39, "rightarrow"},   {40, "downarrow"},    {45, "insert"},       {46, "delete"},
        {91, "leftwin"},      {92, "rightwin"},     {93, "appmenu"},      {95, "systemsleep"},
        {106, "nummultiply"}, {107, "numadd"},      {109, "numsubtract"}, {110, "numdecimal"},
        {111, "numdivide"},   {144, "numlock"},     {145, "scrolllock"},  {146, "numequals"},
        {160, "leftshift"},   {161, "rightshift"},  {162, "leftcontrol"}, {163, "rightcontrol"},
        {164, "leftalt"},     {165, "rightalt"},    {186, "semicolon"},   {187, "equals"},
        {188, "comma"},       {189, "minus"},       {190, "period"},      {191, "slash"},
        {192, "grave"},       {219, "leftbracket"}, {220, "backslash"},   {221, "rightbracket"},
        {222, "apostrophe"},  {225, "ax"},          {226, "oem102"},
    };
    auto* table = new std::unordered_map<int, std::string>(100);
    for (const auto& entry : kNamed)
        table->emplace(entry.code, entry.name);
    for (int code = 48; code <= 57; ++code)
        table->emplace(code, std::string(1, static_cast<char>('0' + code - 48)));
    for (int code = 65; code <= 90; ++code)
        table->emplace(code, std::string(1, static_cast<char>('a' + code - 65)));
    for (int code = 96; code <= 105; ++code)
        table->emplace(code, std::string("num").append(std::to_string(code - 96)));
    for (int code = 112; code <= 135; ++code)
        table->emplace(code, std::string("f").append(std::to_string(code - 111)));
    FreeKeyNameTable();
    g_keyNames = table;
}

void BuildMouseActionTable()
{
    // Indexed by MouseEvent's event codes, so the order must follow that enum: 0 is "down" and 7
    // is "drag".
    static const char* const kActions[] = {"down", "up", "clicked", "doubleclicked", "move", "wheelup", "wheeldown", "drag"};
    auto* table = new std::unordered_map<int, std::string>();
    for (int code = 0; code < 8; ++code)
        table->emplace(code, kActions[code]);
    FreeMouseActionTable();
    g_mouseActions = table;
}

void FreeKeyNameTable()
{
    delete g_keyNames;
    g_keyNames = nullptr;
}

void FreeMouseActionTable()
{
    delete g_mouseActions;
    g_mouseActions = nullptr;
}

bool HasKeyNameTable()
{
    return g_keyNames != nullptr;
}

bool HasMouseActionTable()
{
    return g_mouseActions != nullptr;
}

std::vector<std::pair<int, std::string>> KeyNameTableEntries()
{
    std::vector<std::pair<int, std::string>> out;
    if (g_keyNames)
        out.assign(g_keyNames->begin(), g_keyNames->end());
    return out;
}

// The fixed order gives a set of modifiers one spelling; a binding written "ctrl-alt-f1" would not
// match the event text "alt-ctrl-f1".
std::string GetModifierPrefix(const UIEvent& event)
{
    std::string prefix;
    if (event.IsAltDown())
        prefix += "alt-";
    if (event.IsControlDown())
        prefix += "ctrl-";
    if (event.IsShiftDown())
        prefix += "shift-";
    return prefix;
}

std::string GetKeyName(int keyCode)
{
    if (g_keyNames) {
        auto found = g_keyNames->find(keyCode);
        if (found != g_keyNames->end())
            return found->second;
    }
    return std::to_string(keyCode);
}

// Scans the whole table with a case-sensitive comparison; codes already in the vector stay, and
// nothing is added without a table.
void GetKeyCodesForName(const std::string& name, std::vector<int>& codes)
{
    if (!g_keyNames)
        return;
    for (const auto& [code, keyName] : *g_keyNames)
        if (keyName == name)
            codes.push_back(code);
}

// The text leaves out whether the key went down or up, so both events of F1 read "keyboard.f1" and
// meet the same binding.
void KeyboardEvent::GetStringRepr(std::string& out) const
{
    if (EventCode == eKeyIME) {
        char buffer[64];
        // Each number takes at most 11 characters, which with three underscores makes 36, well
        // within the buffer.
        std::snprintf(buffer, sizeof buffer, "_%d_%d_%d", static_cast<int>(EventSubCode), KeyCode,
                      static_cast<int>(Modifiers));
        out = "keyboard.ime";
        out += buffer;
        return;
    }
    out = "keyboard.";
    out += GetModifierPrefix(*this);
    out += GetKeyName(KeyCode);
}

// Delete and Backspace count with whatever modifiers are held, but the letters need Control alone:
// Ctrl+Shift+C gives no command.
bool KeyboardEvent::GetEditCommand(int& command) const
{
    command = 0;
    if (KeyCode == 46)
        command = eEditDelete;
    else if (KeyCode == 8)
        command = eEditBackspace;
    else if (Modifiers == eModControl) {
        if (KeyCode == 'C')
            command = eEditCopy;
        else if (KeyCode == 'V')
            command = eEditPaste;
        else if (KeyCode == 'X')
            command = eEditCut;
    }
    return command != 0;
}

bool KeyboardEvent::GetCaretCommand(int& command) const
{
    command = 0;
    switch (KeyCode) {
    case 37:
        command = eCaretLeft;
        break;
    case 39:
        command = eCaretRight;
        break;
    case 36:
        command = eCaretHome;
        break;
    case 35:
        command = eCaretEnd;
        break;
    default:
        break;
    }
    // Number-pad 4, 6, 7 and 1 double as Left, Right, Home and End when NumLock is off or Shift is
    // held. The low bit of GetKeyState is the toggle, not whether the key is pressed.
    if (command == 0 && (KeyCode == 100 || KeyCode == 102 || KeyCode == 103 || KeyCode == 97)) {
        const bool numLockOn = (GetKeyState(VK_NUMLOCK) & 1) != 0;
        if (!numLockOn || IsShiftDown()) {
            if (KeyCode == 100)
                command = eCaretLeft;
            else if (KeyCode == 102)
                command = eCaretRight;
            else if (KeyCode == 103)
                command = eCaretHome;
            else
                command = eCaretEnd;
        }
    }
    return command != 0;
}

// Zero means no character, in which case the caller's variable is left as it was.
bool KeyboardEvent::GetChar(char16_t& character) const
{
    if (Char == 0)
        return false;
    character = Char;
    return true;
}

std::string KeyboardEvent::GetDescription() const
{
    std::string text;
    // GetStringRepr overwrites its argument, so the text is made apart from the description.
    GetStringRepr(text);
    const std::string character = Morvane::ToNarrowString(std::u16string(1, Char));
    std::string out = "KeyboardEvent: ";
    out += std::to_string(KeyCode);
    out += " [";
    out += character;
    out += "], ";
    out += KeyEventCodeName(EventCode);
    out += ", ";
    out += text;
    return out;
}

// A move with no button reads "mouse.buttonnone-move"; an event code absent from the table, such
// as the initial -1, leaves the text ending in "-".
void MouseEvent::GetStringRepr(std::string& out) const
{
    out = "mouse.";
    out += GetModifierPrefix(*this);
    out += "button";
    out += ButtonName(ButtonID);
    out += "-";
    if (g_mouseActions) {
        auto found = g_mouseActions->find(EventCode);
        if (found != g_mouseActions->end())
            out += found->second;
    }
}
