/*
 * Runs the virtual Run on a native thread, with the object itself as the thread's parameter, so
 * the object must outlive the thread. The handle stays set after the thread ends, which means one
 * object creates at most one thread.
 */
#include "ostrel2/thread/thrThread.h"

#include "compat/win32/kernel.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

DWORD ThreadEntry(LPVOID parameter)
{
    Sleep(50);
    static_cast<thrThread*>(parameter)->Run();
    // The result of Run is dropped; the exit code is 1 whatever it returned.
    return 1;
}

}  // namespace

thrThread::~thrThread()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
    m_threadId = 0;
}

void thrThread::Create(bool suspended)
{
    if (m_handle) {
        COR_REPORT_AT("thread/thrThread", 60, corLevelError, "Thread already created!");
        return;
    }
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadEntry, this, suspended ? CREATE_SUSPENDED : 0, &id);
    if (!handle) {
        COR_REPORT_AT("thread/thrThread", 46, corLevelError, "Error creating thread <%d>", int(GetLastError()));
        return;
    }
    m_handle = handle;
    m_threadId = id;
}

void thrThread::Resume()
{
    if (!m_handle)
        Create(false);
    if (m_handle)
        ResumeThread(m_handle);
}

void thrThread::Suspend()
{
    if (m_handle)
        SuspendThread(m_handle);
}

bool thrThread::IsRunning() const
{
    DWORD code = 0;
    // Also false without a handle or when the exit code cannot be read.
    return m_handle && GetExitCodeThread(m_handle, &code) && code == STILL_ACTIVE;
}
