#include "compat/win32/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// Every kernel object lives under one process-wide lock. Waits are short
// critical sections around state checks, and a blocked waiter sleeps on a
// condition of its own that every object it waits for knows about, so that
// waits for several objects see every change of any of them.
namespace {

enum class Kind { Mutex, Event, Thread };

struct Waiter {
    pthread_cond_t cond;
    const HANDLE* handles = nullptr;   // the objects of the current wait
    DWORD count = 0;
    bool waitAll = false;
    int pulsedIndex = -1;              // granted by PulseEvent

    Waiter()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~Waiter() { pthread_cond_destroy(&cond); }
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    int refs = 1;
    std::vector<Waiter*> waiters;
};

struct MutexObject : Object {
    MutexObject() : Object(Kind::Mutex) {}
    DWORD owner = 0;
    DWORD recursion = 0;
};

struct EventObject : Object {
    EventObject() : Object(Kind::Event) {}
    bool manualReset = false;
    bool signalled = false;
};

struct ThreadObject : Object {
    ThreadObject() : Object(Kind::Thread) {}
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    DWORD threadId = 0;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    bool published = false;   // the id is known
    bool begun = false;       // past the suspension gate
    bool done = false;
    pthread_cond_t gate;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

std::unordered_set<Object*>& LiveObjects()
{
    static auto* objects = new std::unordered_set<Object*>();   // outlives static destruction
    return *objects;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local DWORD t_threadId = 0;

struct Lock {
    Lock() { pthread_mutex_lock(&g_lock); }
    ~Lock() { pthread_mutex_unlock(&g_lock); }
};

HANDLE Register(Object* object)
{
    LiveObjects().insert(object);
    return static_cast<HANDLE>(object);
}

// Under the lock: the live object behind a handle, or null.
Object* Find(HANDLE handle)
{
    auto* object = static_cast<Object*>(handle);
    auto& live = LiveObjects();
    return live.find(object) != live.end() ? object : nullptr;
}

template <typename T>
T* FindAs(HANDLE handle, Kind kind)
{
    Object* object = Find(handle);
    return object && object->kind == kind ? static_cast<T*>(object) : nullptr;
}

// Under the lock.
void Release(Object* object)
{
    if (--object->refs == 0) {
        LiveObjects().erase(object);
        if (object->kind == Kind::Thread)
            pthread_cond_destroy(&static_cast<ThreadObject*>(object)->gate);
        delete object;
    }
}

void Notify(Object* object)
{
    for (Waiter* waiter : object->waiters)
        pthread_cond_signal(&waiter->cond);
}

bool IsSignalled(const Object* object, DWORD self)
{
    switch (object->kind) {
    case Kind::Mutex: {
        auto* m = static_cast<const MutexObject*>(object);
        return m->owner == 0 || m->owner == self;
    }
    case Kind::Event:
        return static_cast<const EventObject*>(object)->signalled;
    case Kind::Thread:
        return static_cast<const ThreadObject*>(object)->done;
    }
    return false;
}

void Acquire(Object* object, DWORD self)
{
    if (object->kind == Kind::Mutex) {
        auto* m = static_cast<MutexObject*>(object);
        m->owner = self;
        ++m->recursion;
    } else if (object->kind == Kind::Event) {
        auto* e = static_cast<EventObject*>(object);
        if (!e->manualReset)
            e->signalled = false;
    }
}

timespec MonotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec AddMilliseconds(timespec t, DWORD ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

bool NotBefore(const timespec& a, const timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

Waiter& CurrentWaiter()
{
    thread_local Waiter waiter;
    return waiter;
}

DWORD Fail(DWORD error)
{
    t_lastError = error;
    return WAIT_FAILED;
}

void* ThreadEntry(void* argument)
{
    auto* thread = static_cast<ThreadObject*>(argument);
    {
        Lock lock;
        thread->threadId = GetCurrentThreadId();
        thread->published = true;
        pthread_cond_broadcast(&thread->gate);
        while (thread->suspendCount > 0)
            pthread_cond_wait(&thread->gate, &g_lock);
        thread->begun = true;
    }
    DWORD code = thread->start(thread->parameter);
    Lock lock;
    thread->exitCode = code;
    thread->done = true;
    Notify(thread);
    Release(thread);
    return nullptr;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR)
{
    auto* mutex = new (std::nothrow) MutexObject();
    if (!mutex) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (initialOwner) {
        mutex->owner = GetCurrentThreadId();
        mutex->recursion = 1;
    }
    Lock lock;
    return Register(mutex);
}

BOOL ReleaseMutex(HANDLE handle)
{
    Lock lock;
    auto* mutex = FindAs<MutexObject>(handle, Kind::Mutex);
    if (!mutex) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (mutex->owner != GetCurrentThreadId() || mutex->recursion == 0) {
        t_lastError = ERROR_NOT_OWNER;
        return FALSE;
    }
    if (--mutex->recursion == 0) {
        mutex->owner = 0;
        Notify(mutex);
    }
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR)
{
    auto* event = new (std::nothrow) EventObject();
    if (!event) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    Lock lock;
    return Register(event);
}

BOOL SetEvent(HANDLE handle)
{
    Lock lock;
    auto* event = FindAs<EventObject>(handle, Kind::Event);
    if (!event) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    event->signalled = true;
    Notify(event);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    Lock lock;
    auto* event = FindAs<EventObject>(handle, Kind::Event);
    if (!event) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    event->signalled = false;
    return TRUE;
}

BOOL PulseEvent(HANDLE handle)
{
    Lock lock;
    auto* event = FindAs<EventObject>(handle, Kind::Event);
    if (!event) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    for (Waiter* waiter : event->waiters) {
        if (waiter->waitAll || waiter->pulsedIndex >= 0)
            continue;
        for (DWORD i = 0; i < waiter->count; ++i) {
            if (waiter->handles[i] == handle) {
                waiter->pulsedIndex = int(i);
                break;
            }
        }
        pthread_cond_signal(&waiter->cond);
        if (!event->manualReset)
            break;
    }
    event->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD self = GetCurrentThreadId();
    const bool all = waitAll != FALSE && count > 1;
    const bool limited = milliseconds != INFINITE;
    const timespec deadline = limited ? AddMilliseconds(MonotonicNow(), milliseconds) : timespec{};

    Lock lock;
    Object* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = Find(handles[i]);
        if (!objects[i])
            return Fail(ERROR_INVALID_HANDLE);
        // Waiting for all of a set that names one object twice is refused.
        if (all && std::find(objects, objects + i, objects[i]) != objects + i)
            return Fail(ERROR_INVALID_PARAMETER);
    }
    // Keep the objects alive while we wait, even when a handle is closed.
    for (DWORD i = 0; i < count; ++i)
        ++objects[i]->refs;

    Waiter& waiter = CurrentWaiter();
    waiter.handles = handles;
    waiter.count = count;
    waiter.waitAll = all;
    waiter.pulsedIndex = -1;
    bool registered = false;
    // Runs with the lock held also when the thread is cancelled inside the
    // condition wait (which takes the lock again before unwinding).
    struct Cleanup {
        Object** objects;
        DWORD count;
        Waiter& waiter;
        bool& registered;
        ~Cleanup()
        {
            for (DWORD i = 0; i < count; ++i) {
                if (registered) {
                    auto& list = objects[i]->waiters;
                    auto it = std::find(list.begin(), list.end(), &waiter);
                    if (it != list.end())
                        list.erase(it);
                }
                Release(objects[i]);
            }
            waiter.handles = nullptr;
            waiter.count = 0;
        }
    } cleanup{objects, count, waiter, registered};
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (waiter.pulsedIndex >= 0) {
            result = WAIT_OBJECT_0 + DWORD(waiter.pulsedIndex);
            break;
        }
        if (all) {
            bool ready = true;
            for (DWORD i = 0; i < count && ready; ++i)
                ready = IsSignalled(objects[i], self);
            if (ready) {
                for (DWORD i = 0; i < count; ++i)
                    Acquire(objects[i], self);
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            DWORD i = 0;
            while (i < count && !IsSignalled(objects[i], self))
                ++i;
            if (i < count) {
                Acquire(objects[i], self);
                result = WAIT_OBJECT_0 + i;
                break;
            }
        }
        if (milliseconds == 0 || (limited && NotBefore(MonotonicNow(), deadline)))
            break;
        if (!registered) {
            for (DWORD i = 0; i < count; ++i)
                objects[i]->waiters.push_back(&waiter);
            registered = true;
        }
        if (limited)
            pthread_cond_timedwait(&waiter.cond, &g_lock, &deadline);
        else
            pthread_cond_wait(&waiter.cond, &g_lock);
    }
    return result;
}

BOOL CloseHandle(HANDLE handle)
{
    Lock lock;
    Object* object = Find(handle);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    Release(object);
    return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }
void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return pthread_mutex_trylock(&section->mutex) == 0; }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId)
{
    if (!start) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto* thread = new (std::nothrow) ThreadObject();
    if (!thread) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    thread->start = start;
    thread->parameter = parameter;
    thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    thread->refs = 2;   // the handle and the running thread
    pthread_cond_init(&thread->gate, nullptr);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        long page = sysconf(_SC_PAGESIZE);
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + size_t(page) - 1) / size_t(page) * size_t(page);
        pthread_attr_setstacksize(&attr, size);
    }
    Lock lock;
    Register(thread);
    pthread_t native;
    int rc = pthread_create(&native, &attr, ThreadEntry, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LiveObjects().erase(thread);
        pthread_cond_destroy(&thread->gate);
        delete thread;
        t_lastError = rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    while (!thread->published)
        pthread_cond_wait(&thread->gate, &g_lock);
    if (threadId)
        *threadId = thread->threadId;
    return static_cast<HANDLE>(thread);
}

DWORD ResumeThread(HANDLE handle)
{
    Lock lock;
    auto* thread = FindAs<ThreadObject>(handle, Kind::Thread);
    if (!thread) {
        t_lastError = ERROR_INVALID_HANDLE;
        return DWORD(-1);
    }
    DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        pthread_cond_broadcast(&thread->gate);
    return previous;
}

DWORD SuspendThread(HANDLE handle)
{
    Lock lock;
    auto* thread = FindAs<ThreadObject>(handle, Kind::Thread);
    if (!thread) {
        t_lastError = ERROR_INVALID_HANDLE;
        return DWORD(-1);
    }
    if (thread->begun) {
        t_lastError = ERROR_NOT_SUPPORTED;
        return DWORD(-1);
    }
    return thread->suspendCount++;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    Lock lock;
    auto* thread = FindAs<ThreadObject>(handle, Kind::Thread);
    if (!thread || !exitCode) {
        t_lastError = thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *exitCode = thread->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE handle)
{
    Lock lock;
    auto* thread = FindAs<ThreadObject>(handle, Kind::Thread);
    if (!thread) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    return thread->threadId;
}

DWORD GetCurrentThreadId()
{
    if (t_threadId == 0)
        t_threadId = DWORD(syscall(SYS_gettid));
    return t_threadId;
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    const timespec until = AddMilliseconds(MonotonicNow(), milliseconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    const timespec now = MonotonicNow();
    count->QuadPart = LONGLONG(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask)
{
    if (process != GetCurrentProcess()) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!processMask || !systemMask) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR(1) << cpu;
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured < 1)
        configured = 1;
    *systemMask = configured >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << configured) - 1;
    *processMask = mask;
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask)
{
    if (process != GetCurrentProcess()) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (processMask == 0) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (processMask & (DWORD_PTR(1) << cpu))
            CPU_SET(cpu, &set);
    // Linux keeps affinity per thread: apply the mask to each one.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return sched_setaffinity(0, sizeof(set), &set) == 0 ? TRUE : (t_lastError = ERROR_INVALID_PARAMETER, FALSE);
    bool ok = true;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        pid_t tid = pid_t(std::strtol(entry->d_name, nullptr, 10));
        // A thread may end while we walk the list.
        if (sched_setaffinity(tid, sizeof(set), &set) != 0 && errno != ESRCH)
            ok = false;
    }
    closedir(tasks);
    if (!ok)
        t_lastError = ERROR_INVALID_PARAMETER;
    return ok ? TRUE : FALSE;
}
