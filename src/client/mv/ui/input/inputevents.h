#pragma once
// Keyboard and mouse events, their text forms (the vocabulary of input
// bindings: "keyboard.ctrl-f1", "mouse.buttonleft-clicked") and the key-name
// and mouse-action tables those forms are made from.
#include <cstdint>
#include <string>
#include <vector>

#include "client/mv/ui/base/uievent.h"

class KeyboardEvent : public UIEvent {
public:
    enum { eKeyIME = 0, eKeyDown = 1, eKeyUp = 2, eKeyChar = 3 };
    enum { eEditCut = 1, eEditCopy = 2, eEditPaste = 3, eEditDelete = 4, eEditBackspace = 5 };
    enum { eCaretLeft = 1, eCaretRight = 2, eCaretHome = 3, eCaretEnd = 4 };

    KeyboardEvent() { Type = eTypeKeyboard; }
    KeyboardEvent(const KeyboardEvent&) = default;
    KeyboardEvent& operator=(const KeyboardEvent&) = default;
    ~KeyboardEvent() override = default;

    void GetStringRepr(std::string& out) const override;

    bool IsNumPadKey() const { return KeyCode >= 96 && KeyCode <= 105; }
    bool GetEditCommand(int& command) const;
    // NumLock is read from the keyboard's toggle state at the call.
    bool GetCaretCommand(int& command) const;
    bool GetChar(char16_t& character) const;
    // "KeyboardEvent: <key> [<character>], <event code name>, <text form>".
    std::string GetDescription() const;

    std::int32_t KeyCode = 0;
    std::int32_t EventCode = eKeyIME;
    std::uint32_t EventSubCode = 0;
    char16_t Char = 0;
};

class MouseEvent : public UIEvent {
public:
    enum : std::uint32_t { eButtonNone = 0, eButtonLeft = 1, eButtonRight = 2, eButtonMiddle = 4 };
    enum {
        eMouseDown = 0,
        eMouseUp = 1,
        eMouseClicked = 2,
        eMouseDoubleClicked = 3,
        eMouseMove = 4,
        eMouseWheelUp = 5,
        eMouseWheelDown = 6,
        eMouseDrag = 7,
    };

    MouseEvent() { Type = eTypeMouse; }
    MouseEvent(const MouseEvent&) = default;
    MouseEvent& operator=(const MouseEvent&) = default;
    ~MouseEvent() override = default;

    void GetStringRepr(std::string& out) const override;

    std::uint32_t ButtonID = eButtonNone;
    std::uint32_t DownButtons = eButtonNone;
    std::int32_t EventCode = -1;
    std::int32_t LocX = 0;
    std::int32_t LocY = 0;
    std::int32_t ScrollCount = 0;
};

// "alt-", "ctrl-", "shift-" for the modifiers held, always in that order.
std::string GetModifierPrefix(const UIEvent& event);
// The table's name of a key code, else the code in decimal.
std::string GetKeyName(int keyCode);
// Appends every key code the table names `name`.
void GetKeyCodesForName(const std::string& name, std::vector<int>& codes);

// The process-wide tables: built once by the UI manager's initialisation and
// freed by its shutdown; building again replaces them.
void BuildKeyNameTable();
void BuildMouseActionTable();
void FreeKeyNameTable();
void FreeMouseActionTable();
bool HasKeyNameTable();
bool HasMouseActionTable();
// Every (code, name) pair of the key-name table, in no particular order.
std::vector<std::pair<int, std::string>> KeyNameTableEntries();
