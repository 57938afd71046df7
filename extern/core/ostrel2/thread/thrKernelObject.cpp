/*
 * Creates the kernel mutex and event objects and forwards operations to the one handle held by the
 * base class, whose destructor closes it. Mutex calls do nothing without a handle, while event
 * calls turn the platform's success flag into 0 or -1.
 */
#include "ostrel2/thread/thrKernelObject.h"

#include "compat/win32/kernel.h"

thrKernelObject::~thrKernelObject()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

thrKernelMutex::thrKernelMutex() { m_handle = CreateMutexA(nullptr, FALSE, nullptr); }

void thrKernelMutex::Lock()
{
    if (m_handle)
        WaitForSingleObject(m_handle, INFINITE);
}

void thrKernelMutex::Unlock()
{
    if (m_handle)
        ReleaseMutex(m_handle);
}

thrKernelEvent::thrKernelEvent(bool manualReset, bool initiallySignalled, const char* name)
    : m_manualReset(manualReset)
{
    m_handle = CreateEventA(nullptr, manualReset, initiallySignalled, name);
}

int thrKernelEvent::Set() { return SetEvent(m_handle) ? 0 : -1; }
int thrKernelEvent::Reset() { return ResetEvent(m_handle) ? 0 : -1; }
int thrKernelEvent::Pulse() { return PulseEvent(m_handle) ? 0 : -1; }
