#pragma once
// Win32 kernel objects, critical sections, threads and their priorities, the
// performance counter and process affinity, implemented over POSIX threads.
//
// Handles are process-local objects: mutexes (recursive and owned by the
// thread that acquired them, as on Windows), events (manual or automatic
// reset) and threads (signalled once their procedure has returned). Names
// given at creation are ignored: every object is unnamed.
#include "compat/win32/wintypes.h"

#include <pthread.h>

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PDWORD_PTR = DWORD_PTR*;
using LPDWORD = DWORD*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

// Thread creation flags and exit code of a thread that has not ended.
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

// Last-error codes these functions set.
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_NOT_OWNER 288u

// The in-process lock: recursive, owned by the entering thread.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

DWORD GetLastError();
void SetLastError(DWORD error);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at the moment of the call (all of them for a
// manual-reset event, one for an automatic one) and leaves the event reset.
// A thread waiting for all of several objects is not released by a pulse.
BOOL PulseEvent(HANDLE event);

// Timeouts are in milliseconds; INFINITE waits without limit. Waits never
// return WAIT_TIMEOUT before the timeout has fully passed.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE handle);

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Threads. A thread created with CREATE_SUSPENDED runs its procedure only
// after ResumeThread has brought its suspend count to zero. POSIX cannot stop
// a running thread safely, so SuspendThread succeeds only while the thread
// has not begun its procedure; on a running thread it fails with
// ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
// The kernel's id of the calling thread (unique among live threads).
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();

// The calling thread, whichever thread uses it (a pseudo-handle: never closed).
HANDLE GetCurrentThread();

// Thread priorities. Linux gives the higher ones only to privileged users,
// and a real-time policy lets a runaway thread starve the machine, so they
// map onto nice values alone: time-critical takes the lowest nice value the
// process is allowed (the normal one when it may not go lower), normal the
// process's own. A refusal of rights still answers TRUE, as Windows does for
// these priorities; FALSE only for an invalid handle (ERROR_INVALID_HANDLE)
// or a priority other than these two (ERROR_INVALID_PARAMETER).
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
BOOL SetThreadPriority(HANDLE thread, int priority);
// The priority last set (THREAD_PRIORITY_NORMAL before any);
// THREAD_PRIORITY_ERROR_RETURN for an invalid handle.
int GetThreadPriority(HANDLE thread);

void Sleep(DWORD milliseconds);

// The performance counter counts nanoseconds of CLOCK_MONOTONIC, or of the
// source a test puts in its place (mvcompat::SetCounterSource, clock.h).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Bit n stands for processor n (the first 64 processors). Setting the
// process mask applies it to every thread of the process.
BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask);

namespace mvcompat {

// The nice value the calling thread runs at: what a priority obtained.
int CurrentThreadNice();

}  // namespace mvcompat
