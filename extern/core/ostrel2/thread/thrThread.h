#pragma once
// A thin wrapper of a native platform thread. Its entry sleeps 50 ms, calls
// Run and ends with exit code 1.
#include "compat/win32/wintypes.h"

#include <cstdint>

class thrThread {
public:
    thrThread() : m_threadId(0), m_handle(nullptr) {}
    // Closes the native handle; neither waits for nor stops the thread.
    virtual ~thrThread();
    virtual int Run() = 0;

    // Creates the thread (suspended when asked). Reports "Thread already
    // created!" when a handle exists, "Error creating thread <%d>" on failure.
    void Create(bool suspended);
    // Creates the thread when there is none, then resumes it.
    void Resume();
    // Takes effect only while the thread has not begun running (POSIX cannot
    // stop a running thread safely).
    void Suspend();
    // True while the exit code still says "still active".
    bool IsRunning() const;

    uint32_t GetThreadId() const { return m_threadId; }
    HANDLE GetHandle() const { return m_handle; }

    thrThread(const thrThread&) = delete;
    thrThread& operator=(const thrThread&) = delete;

private:
    uint32_t m_threadId;
    HANDLE m_handle;
};
