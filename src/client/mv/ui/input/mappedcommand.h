#pragma once
// A command run for an event: bound to an event text by the input mapper,
// or held by an event handler as a callback (which sets the attached flag).
class UIEvent;

class MappedCommand {
public:
    MappedCommand() = default;
    virtual ~MappedCommand() = default;
    // An event-handler result: 0 not handled, 1 handled and go on, 2 stop.
    virtual int Execute(UIEvent* event) = 0;

    bool IsAttached() const { return m_attached; }
    void SetAttached(bool attached) { m_attached = attached; }

    MappedCommand(const MappedCommand&) = delete;
    MappedCommand& operator=(const MappedCommand&) = delete;

private:
    bool m_attached = false;
};

// Calls a member function of a native object (not owned).
template <class T>
class MappedCommandC : public MappedCommand {
public:
    using Member = int (T::*)(UIEvent* event);

    MappedCommandC(T* target, Member member) : m_target(target), m_member(member) {}
    int Execute(UIEvent* event) override { return m_target && m_member ? (m_target->*m_member)(event) : 0; }

private:
    T* m_target;
    Member m_member;
};
