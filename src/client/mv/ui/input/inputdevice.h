#pragma once
// Input devices: each turns raw input into keyboard or mouse events and
// holds them, in input event order, until the input system's next pump.
#include <cstdint>
#include <set>
#include <unordered_set>

class UIEvent;

// Time (unsigned), then category, then within a category sequence, code and
// sub-code; the address breaks the remaining ties so the order is total.
struct InputEventOrder {
    bool operator()(const UIEvent* a, const UIEvent* b) const;
};
using InputEventQueue = std::multiset<UIEvent*, InputEventOrder>;

class InputDevice {
public:
    InputDevice() = default;
    virtual ~InputDevice();
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    virtual int Activate() = 0;
    virtual int Deactivate() = 0;
    virtual int Poll() = 0;

    bool IsActive() const { return m_active; }
    // Moves every queued event into `out`; the caller owns them from then on.
    virtual void TakeEvents(InputEventQueue& out);
    const InputEventQueue& Queue() const { return m_queue; }
    // Takes ownership; used for events made outside the device.
    void QueueEvent(UIEvent* event) { m_queue.insert(event); }

protected:
    bool m_active = false;
    InputEventQueue m_queue;
};

class KeyboardDevice : public InputDevice {
public:
    enum : std::uint32_t {
        eLeftShift = 1,
        eRightShift = 2,
        eLeftControl = 4,
        eRightControl = 8,
        eLeftAlt = 16,
        eRightAlt = 32,
    };

    int Activate() override;
    int Deactivate() override;
    int Poll() override { return 0; }

    std::uint32_t GetModifierState() const { return m_state; }
    std::uint32_t GetSequence() const { return m_sequence; }
    std::uint32_t GetKeyModifiers(int keyCode) const;

protected:
    // The modifier word (shift, alt, control bits) of the state bits held.
    std::uint32_t ModifierWord() const;
    void SetKeyModifiers(int keyCode, std::uint32_t modifiers);

    std::uint32_t m_state = 0;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_keyModifiers[256] = {};
};

class MouseDevice : public InputDevice {
public:
    int Activate() override;
    int Deactivate() override;
    // Derives clicks, double clicks and drags from the queued events.
    int Poll() override;
    void TakeEvents(InputEventQueue& out) override;

    std::uint32_t GetHighestSequence() const { return m_highestSequence; }

protected:
    void ResetClickState();

    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    std::uint32_t m_pressTime = kUnset;
    std::uint32_t m_clickTime = kUnset;
    std::uint32_t m_dragTime = kUnset;
    std::uint32_t m_pressedButton = 0;
    std::int32_t m_pressX = 0;
    std::int32_t m_pressY = 0;
    std::uint32_t m_highestSequence = 0;

private:
    // Events a previous poll already walked: a poll whose events stay queued
    // (a failed read) must not derive their clicks a second time.
    std::unordered_set<const UIEvent*> m_walked;
};
