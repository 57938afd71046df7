/*
 * Implements Win32-style calls for threads, waits, priorities, timing and processor affinity on
 * pthreads and Linux system calls. The create functions build an object and Register makes its
 * address the handle; calls given such a handle look it up through Ref, directly or by way of the
 * Handle guard, and drop the reference when they finish. WaitForSingleObject goes through
 * WaitForMultipleObjects, which passes a lone mutex to WaitForMutex and otherwise loops over
 * TryTake or TryTakeAll until SetEvent, PulseEvent, ReleaseMutex or the end of ThreadEntry wakes
 * it. The registry lock may be taken while the state lock is held, never the other way round.
 */
#include "compat/win32/kernel.h"

#include "compat/win32/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// Handles are checked against a registry of live objects (read-locked, so
// checks run side by side) and counted, so that a wait keeps its objects
// alive even when another thread closes their handles.
//
// A mutex is a plain POSIX mutex plus an owner and a recursion count: a
// thread waiting for a mutex alone locks it directly. Everything else (event
// and thread states, and waits for several objects) lives under one state
// lock: a blocked waiter sleeps on a condition of its own that every object
// it waits for knows about, so that it sees every change of any of them.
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
        // Deadlines come from MonotonicNow, so the condition must use the same clock. On the
        // default real-time clock such a deadline would normally lie far in the past, and the
        // timed wait would return at once again and again.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~Waiter() { pthread_cond_destroy(&cond); }
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    // Never changes after construction, so it can be read without a lock; the downcasts rely on
    // it.
    const Kind kind;
    // Starts at the one reference that belongs to the open handle, which CloseHandle drops. Calls
    // in progress add their own, and a running thread holds one on its ThreadObject.
    std::atomic<int> refs{1};
    std::vector<Waiter*> waiters;   // under the state lock
};

struct MutexObject : Object {
    MutexObject() : Object(Kind::Mutex) { pthread_mutex_init(&lock, nullptr); }
    ~MutexObject() override { pthread_mutex_destroy(&lock); }
    pthread_mutex_t lock;
    // Zero means unowned. A thread stores only its own id and clears it before unlocking, so
    // comparing this with the caller's id needs no lock: it matches only when the caller took the
    // mutex itself.
    std::atomic<DWORD> owner{0};
    DWORD recursion = 0;                // touched by the owner only
    std::atomic<int> stateWaiters{0};   // waits for several objects that include it
};

struct EventObject : Object {
    EventObject() : Object(Kind::Event) {}
    bool manualReset = false;
    bool signalled = false;
};

// The state lock guards the plain fields, except start and parameter, which are set before the
// thread exists. Two kinds of sleeper share the gate: the creator waiting for published and the
// new thread waiting for suspendCount to reach zero. That is why the gate is broadcast and each
// side tests its own condition again.
struct ThreadObject : Object {
    ThreadObject() : Object(Kind::Thread) { pthread_cond_init(&gate, nullptr); }
    ~ThreadObject() override { pthread_cond_destroy(&gate); }
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    DWORD threadId = 0;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    bool published = false;   // the id is known
    bool begun = false;       // past the suspension gate
    bool done = false;
    pthread_cond_t gate;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
};

pthread_mutex_t g_state = PTHREAD_MUTEX_INITIALIZER;
pthread_rwlock_t g_registryLock = PTHREAD_RWLOCK_INITIALIZER;

std::unordered_set<Object*>& LiveObjects()
{
    static auto* objects = new std::unordered_set<Object*>();   // outlives static destruction
    return *objects;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local DWORD t_threadId = 0;
// The calling thread's object when CreateThread made it; the priority of a
// thread made otherwise.
thread_local ThreadObject* t_self = nullptr;
thread_local int t_priority = THREAD_PRIORITY_NORMAL;

// A marker that is never registered, so it has to be compared before any registry lookup.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(intptr_t(-2));

struct StateLock {
    StateLock() { pthread_mutex_lock(&g_state); }
    ~StateLock() { pthread_mutex_unlock(&g_state); }
};

// The handle is the address of the Object base, and Ref casts back to that same type. An object
// must be set up before it gets here, because from now on Ref can find it.
HANDLE Register(Object* object)
{
    pthread_rwlock_wrlock(&g_registryLock);
    LiveObjects().insert(object);
    pthread_rwlock_unlock(&g_registryLock);
    return static_cast<HANDLE>(object);
}

// A counted reference to the live object behind a handle, or null.
Object* Ref(HANDLE handle)
{
    // Only the pointer's value is used until the lookup succeeds, so a handle that matches no live
    // object is never dereferenced. Erasing needs the write lock, so a found object cannot be
    // removed and deleted while its count is raised.
    auto* object = static_cast<Object*>(handle);
    Object* found = nullptr;
    pthread_rwlock_rdlock(&g_registryLock);
    auto& live = LiveObjects();
    if (live.find(object) != live.end()) {
        int refs = object->refs.load();
        // Never revive an object whose last reference is going away.
        while (refs > 0 && !object->refs.compare_exchange_weak(refs, refs + 1)) {
        }
        if (refs > 0)
            found = object;
    }
    pthread_rwlock_unlock(&g_registryLock);
    return found;
}

// Whoever takes the count from 1 to 0 deletes the object. The erase does nothing when CloseHandle
// has already removed the entry. The caller must not hold the registry lock, since this may take
// it for writing.
void Unref(Object* object)
{
    if (object->refs.fetch_sub(1) == 1) {
        pthread_rwlock_wrlock(&g_registryLock);
        LiveObjects().erase(object);
        pthread_rwlock_unlock(&g_registryLock);
        delete object;
    }
}

// Holds a reference for one call.
class Handle {
public:
    Handle(HANDLE handle, Kind kind) : m_object(Ref(handle))
    {
        // A handle of the wrong kind is treated like an unknown one: its reference goes back at
        // once and the guard is empty. An event handle given to ReleaseMutex therefore ends in
        // FALSE with ERROR_INVALID_HANDLE.
        if (m_object && m_object->kind != kind) {
            Unref(m_object);
            m_object = nullptr;
        }
        if (!m_object)
            t_lastError = ERROR_INVALID_HANDLE;
    }
    ~Handle()
    {
        if (m_object)
            Unref(m_object);
    }
    template <typename T>
    T* As() const
    {
        return static_cast<T*>(m_object);
    }
    explicit operator bool() const { return m_object != nullptr; }

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

private:
    Object* m_object;
};

// Under the state lock.
void Notify(Object* object)
{
    // Each waiter is woken because each must test its own set again, and one that needs further
    // objects may have no use for this one. When two threads wait for one auto-reset event,
    // SetEvent wakes both; the first to get the state lock clears the event and the other goes
    // back to sleep.
    for (Waiter* waiter : object->waiters)
        pthread_cond_signal(&waiter->cond);
}

// Never blocks, so it may run with the state lock held. CreateMutexA calls it without that lock,
// on a mutex no other thread can reach yet.
bool TryTakeMutex(MutexObject* mutex, DWORD self)
{
    if (mutex->owner.load() == self) {
        ++mutex->recursion;
        return true;
    }
    if (pthread_mutex_trylock(&mutex->lock) != 0)
        return false;
    mutex->owner.store(self);
    mutex->recursion = 1;
    return true;
}

// True when this ended the ownership.
bool GiveMutexBack(MutexObject* mutex)
{
    if (--mutex->recursion != 0)
        return false;
    // Cleared while the mutex is still locked. After the unlock another thread may already have
    // stored its own id, which a late zero would wipe out.
    mutex->owner.store(0);
    pthread_mutex_unlock(&mutex->lock);
    return true;
}

// Under the state lock: takes the object when it is signalled.
bool TryTake(Object* object, DWORD self)
{
    switch (object->kind) {
    case Kind::Mutex:
        return TryTakeMutex(static_cast<MutexObject*>(object), self);
    case Kind::Event: {
        auto* e = static_cast<EventObject*>(object);
        if (!e->signalled)
            return false;
        if (!e->manualReset)
            e->signalled = false;
        return true;
    }
    // Nothing is consumed here: a finished thread stays signalled for every later wait.
    case Kind::Thread:
        return static_cast<ThreadObject*>(object)->done;
    }
    return false;
}

// Under the state lock: all objects or none.
bool TryTakeAll(Object* const* objects, DWORD count, DWORD self)
{
    // Events and threads change state only under the state lock, so what this pass finds stays
    // true until the end. Mutexes are left to the next pass, because WaitForMutex and ReleaseMutex
    // change them without that lock and only taking one settles the question.
    for (DWORD i = 0; i < count; ++i) {
        const Object* o = objects[i];
        if ((o->kind == Kind::Event && !static_cast<const EventObject*>(o)->signalled) ||
            (o->kind == Kind::Thread && !static_cast<const ThreadObject*>(o)->done))
            return false;
    }
    DWORD taken = 0;
    for (; taken < count; ++taken) {
        Object* o = objects[taken];
        if (o->kind == Kind::Mutex && !TryTakeMutex(static_cast<MutexObject*>(o), self))
            break;
    }
    if (taken < count) {
        // Undoes one level for each mutex taken, so a mutex the caller already owned keeps its
        // earlier recursion count. For the set mutex, event, busy mutex, taken stops at 2 and only
        // entry 0 is given back.
        for (DWORD i = 0; i < taken; ++i) {
            if (objects[i]->kind == Kind::Mutex) {
                GiveMutexBack(static_cast<MutexObject*>(objects[i]));
                Notify(objects[i]);
            }
        }
        return false;
    }
    // Nothing can fail any more, so auto-reset events are consumed only now. Clearing them earlier
    // would lose a signal whenever a mutex turned out to be busy.
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]->kind == Kind::Event)
            TryTake(objects[i], self);
    return true;
}

timespec MonotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// One carry is enough, as both nanosecond parts are below one second. Adding 1500 ms to 10 s and
// 700000000 ns gives 11 s and 1200000000 ns, which becomes 12 s and 200000000 ns.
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

// A thread is in at most one wait at a time, so one Waiter per thread is enough and its condition
// is set up only once, on first use.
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

// A wait for one mutex: the POSIX mutex itself, without the state lock.
DWORD WaitForMutex(MutexObject* mutex, DWORD milliseconds)
{
    const DWORD self = GetCurrentThreadId();
    // The POSIX mutex is not a recursive one, so an owner coming back must be caught here; on
    // Linux, locking it again would block the thread for good.
    if (mutex->owner.load() == self) {
        ++mutex->recursion;
        return WAIT_OBJECT_0;
    }
    int rc;
    if (milliseconds == INFINITE) {
        rc = pthread_mutex_lock(&mutex->lock);
    } else if (milliseconds == 0) {
        rc = pthread_mutex_trylock(&mutex->lock);
    } else {
        // An absolute deadline on the monotonic clock keeps the wait at its intended length when
        // the wall clock is set.
        const timespec deadline = AddMilliseconds(MonotonicNow(), milliseconds);
        rc = pthread_mutex_clocklock(&mutex->lock, CLOCK_MONOTONIC, &deadline);
    }
    if (rc != 0)
        return WAIT_TIMEOUT;
    mutex->owner.store(self);
    mutex->recursion = 1;
    return WAIT_OBJECT_0;
}

void* ThreadEntry(void* argument)
{
    // This thread owns one of the two references CreateThread set up, so the object outlives a
    // closed handle until the Unref at the end.
    auto* thread = static_cast<ThreadObject*>(argument);
    {
        StateLock lock;
        thread->threadId = GetCurrentThreadId();
        thread->published = true;
        // The id is announced before the suspension gate, so CreateThread can return even when the
        // thread starts suspended.
        pthread_cond_broadcast(&thread->gate);
        // The count is read again after each wake-up: the broadcast may be meant for the creator,
        // or SuspendThread may have raised the count once more.
        while (thread->suspendCount > 0)
            pthread_cond_wait(&thread->gate, &g_state);
        thread->begun = true;
    }
    t_self = thread;
    DWORD code = thread->start(thread->parameter);
    t_self = nullptr;
    {
        StateLock lock;
        // Stored together with done under one lock, so a caller whose wait on this thread has
        // succeeded reads the final code and not STILL_ACTIVE.
        thread->exitCode = code;
        thread->done = true;
        Notify(thread);
    }
    Unref(thread);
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
    // Taken before the handle exists, so no other thread can get the mutex first.
    if (initialOwner)
        TryTakeMutex(mutex, GetCurrentThreadId());
    return Register(mutex);
}

BOOL ReleaseMutex(HANDLE handle)
{
    Handle object(handle, Kind::Mutex);
    if (!object)
        return FALSE;
    auto* mutex = object.As<MutexObject>();
    if (mutex->owner.load() != GetCurrentThreadId()) {
        t_lastError = ERROR_NOT_OWNER;
        return FALSE;
    }
    // Read after the unlock: a wait for several objects counts itself in
    // before it tries the mutex, so one of the two always sees the other.
    if (GiveMutexBack(mutex) && mutex->stateWaiters.load() > 0) {
        StateLock lock;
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
    // No state lock is needed yet, as no other thread can know the event before Register.
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    return Register(event);
}

BOOL SetEvent(HANDLE handle)
{
    Handle object(handle, Kind::Event);
    if (!object)
        return FALSE;
    // Declared after the handle guard and so released before it: a final Unref, with its delete,
    // then runs outside the state lock. The other calls that use both keep this order.
    StateLock lock;
    auto* event = object.As<EventObject>();
    event->signalled = true;
    Notify(event);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    Handle object(handle, Kind::Event);
    if (!object)
        return FALSE;
    StateLock lock;
    object.As<EventObject>()->signalled = false;
    return TRUE;
}

// The success is handed to waiters through pulsedIndex, because the event is unsignalled again
// before any of them can get the state lock. Waits for all objects are passed over, and so are
// waiters still holding an earlier grant. A manual-reset event releases every remaining waiter, an
// auto-reset event only the first.
BOOL PulseEvent(HANDLE handle)
{
    Handle object(handle, Kind::Event);
    if (!object)
        return FALSE;
    StateLock lock;
    auto* event = object.As<EventObject>();
    for (Waiter* waiter : event->waiters) {
        if (waiter->waitAll || waiter->pulsedIndex >= 0)
            continue;
        for (DWORD i = 0; i < waiter->count; ++i) {
            // This reads the array passed to the wait, which is still valid because a listed
            // waiter has not left its call. If the handle occurs twice, the lower index is
            // reported.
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
    // The references keep the objects alive while we wait, even when a
    // handle is closed meanwhile.
    Object* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD referenced = 0;
    // Holds the count by reference, so an early return gives back just the objects obtained so
    // far. It is declared before the state lock, so the references go after that lock is released.
    struct Refs {
        Object** objects;
        DWORD& count;
        ~Refs()
        {
            for (DWORD i = 0; i < count; ++i)
                Unref(objects[i]);
        }
    } refs{objects, referenced};
    // Waiting for all of a single object equals waiting for any, and treating it so also lets
    // PulseEvent reach it.
    const bool all = waitAll != FALSE && count > 1;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = Ref(handles[i]);
        if (!objects[i])
            return Fail(ERROR_INVALID_HANDLE);
        // Counted before the duplicate test, so that the second reference to a repeated object is
        // given back too.
        referenced = i + 1;
        // Waiting for all of a set that names one object twice is refused.
        if (all && std::find(objects, objects + i, objects[i]) != objects + i)
            return Fail(ERROR_INVALID_PARAMETER);
    }
    if (count == 1 && objects[0]->kind == Kind::Mutex)
        return WaitForMutex(static_cast<MutexObject*>(objects[0]), milliseconds);

    const DWORD self = GetCurrentThreadId();
    const bool limited = milliseconds != INFINITE;
    const timespec deadline = limited ? AddMilliseconds(MonotonicNow(), milliseconds) : timespec{};

    StateLock lock;
    Waiter& waiter = CurrentWaiter();
    waiter.handles = handles;
    waiter.count = count;
    waiter.waitAll = all;
    waiter.pulsedIndex = -1;
    // Registered before the first test, so that a mutex released on its own
    // path after that test still finds us. Runs with the state lock held,
    // also when the thread is cancelled inside the condition wait (which
    // takes the lock again before unwinding).
    const bool blocking = milliseconds != 0;
    struct Registration {
        Object** objects;
        DWORD count;
        Waiter& waiter;
        bool active;
        ~Registration()
        {
            if (!active)
                return;
            for (DWORD i = 0; i < count; ++i) {
                auto& list = objects[i]->waiters;
                // A wait for any object may name one twice, which lists the waiter twice; each
                // pass removes one entry.
                list.erase(std::find(list.begin(), list.end(), &waiter));
                if (objects[i]->kind == Kind::Mutex)
                    static_cast<MutexObject*>(objects[i])->stateWaiters.fetch_sub(1);
            }
            waiter.handles = nullptr;
            waiter.count = 0;
        }
    } registration{objects, count, waiter, blocking};
    if (blocking) {
        for (DWORD i = 0; i < count; ++i) {
            objects[i]->waiters.push_back(&waiter);
            if (objects[i]->kind == Kind::Mutex)
                static_cast<MutexObject*>(objects[i])->stateWaiters.fetch_add(1);
        }
    }
    for (;;) {
        // Looked at before the objects and the deadline, because a pulse leaves no trace in the
        // event and a grant passed over would be lost. No other object is taken in this case.
        if (waiter.pulsedIndex >= 0)
            return WAIT_OBJECT_0 + DWORD(waiter.pulsedIndex);
        if (all) {
            if (TryTakeAll(objects, count, self))
                return WAIT_OBJECT_0;
        } else {
            // The lowest index wins and only that object is taken. With entries 1 and 3 signalled,
            // the result is WAIT_OBJECT_0 + 1 and entry 3 stays as it was.
            for (DWORD i = 0; i < count; ++i)
                if (TryTake(objects[i], self))
                    return WAIT_OBJECT_0 + i;
        }
        // Comes after the attempt to take, so a timeout of zero still tests the objects once and
        // one signalled right at the deadline still counts.
        if (!blocking || (limited && NotBefore(MonotonicNow(), deadline)))
            return WAIT_TIMEOUT;
        // The result is not needed: the loop tests the objects and the clock again, which also
        // covers spurious wake-ups.
        if (limited)
            pthread_cond_timedwait(&waiter.cond, &g_state, &deadline);
        else
            pthread_cond_wait(&waiter.cond, &g_state);
    }
}

BOOL CloseHandle(HANDLE handle)
{
    Object* object = Ref(handle);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // Drop the handle's reference only once, even when two threads close it.
    pthread_rwlock_wrlock(&g_registryLock);
    const bool wasLive = LiveObjects().erase(object) > 0;
    pthread_rwlock_unlock(&g_registryLock);
    // For an idle event the count goes from 1 to 2 in Ref, back to 1 here and to 0 below, where it
    // is deleted. If another thread is waiting for it, its reference remains and the end of that
    // wait deletes it.
    if (wasLive)
        object->refs.fetch_sub(1);   // ours keeps it above zero
    // The object is out of the registry: a final Unref must not look for it.
    if (object->refs.fetch_sub(1) == 1)
        delete object;
    if (!wasLive) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Lets the owning thread enter again; it must then leave as many times as it entered.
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
    thread->refs.store(2);   // the handle and the running thread

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        long page = sysconf(_SC_PAGESIZE);
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        // Rounds up to whole pages. With 4096-byte pages, a request of 20000 bytes that is above
        // the minimum becomes 5 pages, or 20480 bytes.
        size = (size + size_t(page) - 1) / size_t(page) * size_t(page);
        pthread_attr_setstacksize(&attr, size);
    }
    HANDLE handle = Register(thread);
    // Held across pthread_create, so the new thread stops at its first StateLock until the wait
    // below lets go of the lock. The announcement of its id therefore cannot be missed.
    StateLock lock;
    pthread_t native;
    int rc = pthread_create(&native, &attr, ThreadEntry, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread is running and the handle was never returned, so the object is deleted
        // outright, although its count says 2.
        pthread_rwlock_wrlock(&g_registryLock);
        LiveObjects().erase(thread);
        pthread_rwlock_unlock(&g_registryLock);
        delete thread;
        t_lastError = rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    while (!thread->published)
        pthread_cond_wait(&thread->gate, &g_state);
    if (threadId)
        *threadId = thread->threadId;
    return handle;
}

DWORD ResumeThread(HANDLE handle)
{
    Handle object(handle, Kind::Thread);
    StateLock lock;
    auto* thread = object.As<ThreadObject>();
    if (!thread) {
        return DWORD(-1);
    }
    DWORD previous = thread->suspendCount;
    // Only the step to zero opens the gate. With a count of 2, the first call returns 2 and the
    // thread stays held; the second returns 1 and lets it go. At zero nothing changes and 0 is
    // returned.
    if (previous > 0 && --thread->suspendCount == 0)
        pthread_cond_broadcast(&thread->gate);
    return previous;
}

DWORD SuspendThread(HANDLE handle)
{
    Handle object(handle, Kind::Thread);
    StateLock lock;
    auto* thread = object.As<ThreadObject>();
    if (!thread) {
        return DWORD(-1);
    }
    // A thread can be held only at its starting gate; once past it, the request is refused. Before
    // that, the count as it was before this call is returned.
    if (thread->begun) {
        t_lastError = ERROR_NOT_SUPPORTED;
        return DWORD(-1);
    }
    return thread->suspendCount++;
}

// Gives STILL_ACTIVE until ThreadEntry has stored the value returned by the start routine.
BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    Handle object(handle, Kind::Thread);
    StateLock lock;
    auto* thread = object.As<ThreadObject>();
    if (!thread)
        return FALSE;
    if (!exitCode) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    *exitCode = thread->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE handle)
{
    Handle object(handle, Kind::Thread);
    StateLock lock;
    auto* thread = object.As<ThreadObject>();
    if (!thread) {
        return 0;
    }
    return thread->threadId;
}

DWORD GetCurrentThreadId()
{
    // Linux thread ids are never zero, so zero can mean "not asked yet" here and "no owner" in
    // MutexObject. The same kernel id serves setpriority, so the two must stay in step.
    if (t_threadId == 0)
        t_threadId = DWORD(syscall(SYS_gettid));
    return t_threadId;
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

namespace {

// The process's nice value when priorities were first used: "normal".
int NormalNice()
{
    static const int normal = [] {
        // A nice value of -1 is valid and looks like the error return, so only errno, cleared
        // beforehand, tells them apart.
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, id_t(getpid()));
        return errno == 0 ? value : 0;
    }();
    return normal;
}

void ApplyPriority(DWORD threadId, int priority)
{
    const int saved = errno;
    // Read before the first setpriority below, so that the stored normal value is not one this
    // function has set.
    const int normal = NormalNice();
    bool applied = false;
    // The lowest nice value the process may take; privileges and
    // RLIMIT_NICE both bound it, so the first one accepted is that bound.
    if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
        // If normal is 0 and the limit allows nothing below -10, the values -20 to -11 are refused
        // and -10 is kept. On Linux, setpriority with a thread id changes that thread alone.
        for (int nice = -20; nice < normal && !applied; ++nice)
            applied = setpriority(PRIO_PROCESS, id_t(threadId), nice) == 0;
    }
    // Reached for normal priority, and also when no lower value was accepted. The result is not
    // checked, so the priority SetThreadPriority records is the one requested, while
    // CurrentThreadNice shows the one in force.
    if (!applied)
        setpriority(PRIO_PROCESS, id_t(threadId), normal);
    errno = saved;
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    if (priority != THREAD_PRIORITY_NORMAL && priority != THREAD_PRIORITY_TIME_CRITICAL) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (handle == kCurrentThread) {
        ApplyPriority(GetCurrentThreadId(), priority);
        // A thread made by CreateThread records the value in its object, so GetThreadPriority
        // gives the same answer for its real handle and for the current-thread marker.
        if (t_self)
            t_self->priority.store(priority);
        else
            t_priority = priority;
        return TRUE;
    }
    Handle object(handle, Kind::Thread);
    auto* thread = object.As<ThreadObject>();
    if (!thread)
        return FALSE;
    DWORD threadId;
    bool done;
    {
        StateLock lock;
        threadId = thread->threadId;
        done = thread->done;
    }
    if (!done)
        ApplyPriority(threadId, priority);
    thread->priority.store(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    if (handle == kCurrentThread)
        return t_self ? t_self->priority.load() : t_priority;
    Handle object(handle, Kind::Thread);
    auto* thread = object.As<ThreadObject>();
    return thread ? thread->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

int mvcompat::CurrentThreadNice()
{
    const int saved = errno;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, id_t(GetCurrentThreadId()));
    if (errno != 0)
        nice = 0;
    errno = saved;
    return nice;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // The end time is fixed once, so a signal that interrupts the sleep only leads back to the
    // same deadline and does not lengthen it.
    const timespec until = AddMilliseconds(MonotonicNow(), milliseconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    count->QuadPart = LONGLONG(mvcompat::CounterNanoseconds());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    // Must match the nanosecond unit of QueryPerformanceCounter: a difference of 2500000 counts
    // divided by this is 0.0025 s.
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
    // The mask has room for processors 0 to 63; higher ones in the set are not reported.
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR(1) << cpu;
    // Eight configured processors give (1 << 8) - 1, or 0xFF. From 64 up all bits are set
    // directly, because shifting a 64-bit value by its full width is undefined.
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
    // A failure is remembered but does not stop the walk, so the remaining threads still get the
    // mask even when the call ends in FALSE.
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
