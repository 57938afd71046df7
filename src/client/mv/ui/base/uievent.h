#pragma once
// The base of every UI event: what routing, ordering and callback look-up
// read of an event, whatever its kind.
#include <cstdint>
#include <string>

class Widget;

class UIEvent {
public:
    enum { ePhaseNone = 0, ePhaseOn = 1, ePhaseOff = 2 };
    enum { eTypeInvalid = -1, eTypeKeyboard = 0, eTypeMouse = 1, eTypeMessage = 2, eTypeAnim = 3, eTypeAny = 5 };
    enum : std::uint32_t { eModNone = 0, eModShift = 1, eModAlt = 2, eModControl = 4 };

    UIEvent() = default;
    virtual ~UIEvent() = default;

    virtual void GetStringRepr(std::string& out) const;
    virtual bool IsShiftDown() const { return (Modifiers & eModShift) != 0; }
    virtual bool IsAltDown() const { return (Modifiers & eModAlt) != 0; }
    virtual bool IsControlDown() const { return (Modifiers & eModControl) != 0; }

    // The key of the callback lists this event runs: the category in the top
    // four bits, then what distinguishes events of that category.
    std::uint32_t GetCallbackKey() const;
    bool IsEqual(const UIEvent& other) const;

    std::int32_t Phase = ePhaseNone;
    std::int32_t Type = eTypeInvalid;
    Widget* Source = nullptr;
    Widget* Dest = nullptr;
    std::uint32_t Modifiers = eModNone;
    std::uint32_t Time = 0;
    std::uint32_t Sequence = 0;

protected:
    UIEvent(const UIEvent&) = default;
    UIEvent& operator=(const UIEvent&) = default;
};
