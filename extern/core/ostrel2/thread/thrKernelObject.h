#pragma once
// Wrappers of the platform's kernel mutex and event objects. Creation
// failures are not reported: the wrapper is left without a handle.
#include "compat/win32/wintypes.h"

class thrKernelObject {
public:
    thrKernelObject() : m_handle(nullptr) {}
    // Closes the handle when there is one.
    virtual ~thrKernelObject();

    // For waits through WaitForSingleObject / WaitForMultipleObjects.
    HANDLE GetHandle() const { return m_handle; }

    thrKernelObject(const thrKernelObject&) = delete;
    thrKernelObject& operator=(const thrKernelObject&) = delete;

protected:
    HANDLE m_handle;
};

// Unnamed, initially unowned; recursive for its owning thread.
class thrKernelMutex : public thrKernelObject {
public:
    thrKernelMutex();
    // Waits without limit for ownership.
    void Lock();
    void Unlock();
};

class thrKernelMutexLock {
public:
    // Does nothing for a null mutex.
    explicit thrKernelMutexLock(thrKernelMutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex)
            m_mutex->Lock();
    }
    ~thrKernelMutexLock()
    {
        if (m_mutex)
            m_mutex->Unlock();
    }
    thrKernelMutexLock(const thrKernelMutexLock&) = delete;
    thrKernelMutexLock& operator=(const thrKernelMutexLock&) = delete;

private:
    thrKernelMutex* m_mutex;
};

class thrKernelEvent : public thrKernelObject {
public:
    // The name may be null.
    explicit thrKernelEvent(bool manualReset = false, bool initiallySignalled = false, const char* name = nullptr);

    // Each returns 0 on success and -1 on failure.
    int Set();
    int Reset();
    int Pulse();

    bool IsManualReset() const { return m_manualReset; }

private:
    bool m_manualReset;
};
