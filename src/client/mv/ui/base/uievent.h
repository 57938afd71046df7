#pragma once
// The base of every UI event: what routing, ordering and callback look-up
// read of an event, whatever its kind.
#include <cstdint>
#include <string>
#include <unordered_map>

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
    static constexpr std::uint32_t kAnyEventKey = 0x50000000u;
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

// A widget's message about itself or the router's to a widget; the data
// reaches scripts as the event dictionary's "Data".
class MessageEvent : public UIEvent {
public:
    enum : std::int32_t {
        eMessageMove = 0,
        eMessageSize,
        eMessageOpen,
        eMessageClose,
        eMessageEnable,
        eMessageMouseEnter,
        eMessageMouseExit,
        eMessageMouseCaptureReceived,
        eMessageMouseCaptureLost,
        eMessageKeyboardFocusReceived,
        eMessageKeyboardFocusLost,
        eMessageButtonUp,
        eMessageButtonDown,
        eMessageButtonPressed,
        eMessageButtonHighlighted,
        eMessageDNDBegin,
        eMessageDNDEnter,
        eMessageDNDExit,
        eMessageDNDDrop,
        eMessageDNDEnd,
        eMessageMovieEnded,
        eMessageSelectionChanged,
        eMessageValueChanged,
        eMessageHTMLLink,
    };

    MessageEvent();
    explicit MessageEvent(std::int32_t code);
    MessageEvent(const MessageEvent&) = default;
    MessageEvent& operator=(const MessageEvent&) = default;
    ~MessageEvent() override = default;

    void GetStringRepr(std::string& out) const override;

    // A narrow text is widened byte by byte, one UTF-16 unit each.
    void SetData(const std::string& key, const std::string& text);
    void SetData(const std::string& key, const std::u16string& text);

    std::int32_t MessageCode = 0;
    std::unordered_map<std::string, std::u16string> Data;
};

// From the UI animation players.
class AnimEvent : public UIEvent {
public:
    enum : std::int32_t { eAnimPlayed = 0, eAnimStopped = 1, eAnimFinished = 2 };

    AnimEvent() { Type = eTypeAnim; }
    AnimEvent(const AnimEvent&) = default;
    AnimEvent& operator=(const AnimEvent&) = default;
    ~AnimEvent() override = default;

    std::int32_t AnimCode = 0;
    std::int32_t AnimId = -1;
    std::string AnimDataId;
};
