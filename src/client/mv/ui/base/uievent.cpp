/*
 * Gives events their callback keys, their comparison and their message data. GetCallbackKey casts
 * to the derived class that Type names, so Type must match the object's real class.
 */
#include "client/mv/ui/base/uievent.h"

#include "client/mv/ui/input/inputevents.h"

void UIEvent::GetStringRepr(std::string& out) const
{
    out = "Default";
}

// A keyboard event with Shift, key code 0x41 and event code 1 gives 0x01004101; a mouse event with
// button 2 and event code 3 gives 0x10000203. Modifiers enter only the keyboard key.
std::uint32_t UIEvent::GetCallbackKey() const
{
    const std::uint32_t type = static_cast<std::uint32_t>(Type) << 28;
    switch (Type) {
    case eTypeKeyboard: {
        const auto& key = static_cast<const KeyboardEvent&>(*this);
        return type | (Modifiers & 0xFu) << 24 | (static_cast<std::uint32_t>(key.KeyCode) & 0xFFFFu) << 8 |
               (static_cast<std::uint32_t>(key.EventCode) & 0xFFu);
    }
    case eTypeMouse: {
        const auto& mouse = static_cast<const MouseEvent&>(*this);
        return type | (mouse.ButtonID & 0xFFu) << 8 | (static_cast<std::uint32_t>(mouse.EventCode) & 0xFFu);
    }
    case eTypeMessage:
        return type | (static_cast<std::uint32_t>(static_cast<const MessageEvent&>(*this).MessageCode) & 0x0FFFFFFFu);
    case eTypeAnim:
        return type | (static_cast<std::uint32_t>(static_cast<const AnimEvent&>(*this).AnimCode) & 0x0FFFFFFFu);
    default:
        return type;
    }
}

// Only the base fields count: codes and data of the derived classes are not compared.
bool UIEvent::IsEqual(const UIEvent& other) const
{
    return Phase == other.Phase && Type == other.Type && Source == other.Source && Dest == other.Dest &&
           Modifiers == other.Modifiers && Time == other.Time && Sequence == other.Sequence;
}

MessageEvent::MessageEvent()
{
    Type = eTypeMessage;
    Data.reserve(100);
}

MessageEvent::MessageEvent(std::int32_t code) : MessageEvent()
{
    MessageCode = code;
}

void MessageEvent::GetStringRepr(std::string& out) const
{
    out = "Unused";
}

void MessageEvent::SetData(const std::string& key, const std::string& text)
{
    std::u16string wide;
    wide.reserve(text.size());
    // Reading through unsigned char avoids sign extension for bytes above 127: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (unsigned char c : text)
        wide.push_back(char16_t(c));
    Data[key] = std::move(wide);
}

void MessageEvent::SetData(const std::string& key, const std::u16string& text)
{
    Data[key] = text;
}
