#pragma once
// The shared event set of one animation and the value handle that holds it.
#include <memory>

class anmAnimClock;

class anmAnimEventsImpl {
public:
    virtual ~anmAnimEventsImpl() = default;
    // Fires list `index` (0 the animation's own list, 1..n the track lists;
    // anything else does nothing) over the window from `previous` to
    // `current`, with the clock as the context.
    virtual void FireTrackEvents(int index, anmAnimClock& clock, float previous, float current, bool forward,
                                 bool wrapped) = 0;
};

class anmAnimEvents {
public:
    anmAnimEvents() = default;
    explicit anmAnimEvents(std::shared_ptr<anmAnimEventsImpl> impl) : m_impl(std::move(impl)) {}

    bool HasLists() const { return m_impl != nullptr; }
    anmAnimEventsImpl* Get() const { return m_impl.get(); }
    void Release() { m_impl.reset(); }

private:
    std::shared_ptr<anmAnimEventsImpl> m_impl;
};
