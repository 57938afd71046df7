#pragma once
// An in-process recursive lock that its owner can build switched off.
#include "compat/win32/kernel.h"

class thrCriticalSection {
public:
    // With locking false, Enter and Leave do nothing.
    explicit thrCriticalSection(bool locking = true);
    ~thrCriticalSection();

    void Enter();
    void Leave();
    bool IsLocking() const { return m_locking; }

    thrCriticalSection(const thrCriticalSection&) = delete;
    thrCriticalSection& operator=(const thrCriticalSection&) = delete;

private:
    CRITICAL_SECTION m_section;
    bool m_locking;
};

class thrCriticalSectionLock {
public:
    explicit thrCriticalSectionLock(thrCriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~thrCriticalSectionLock() { m_section.Leave(); }
    thrCriticalSectionLock(const thrCriticalSectionLock&) = delete;
    thrCriticalSectionLock& operator=(const thrCriticalSectionLock&) = delete;

private:
    thrCriticalSection& m_section;
};
