#pragma once
// POSIX mutexes and conditions created on first use, and only while the
// threading switch is on (thrThreading.h). Until one exists, its operations
// do nothing.
#include <atomic>
#include <pthread.h>

// Modes of construction.
enum {
    thrMutexCreateNow = 0,   // create at once (when threading is on)
    thrMutexStatic = 1,      // the library's static initialiser
};

class thrMutex {
public:
    // thrMutexStatic: the plain mutex takes the static initialiser and counts
    // as created at once, so it locks even while threading is off. Any other
    // mode tries to create it immediately.
    explicit thrMutex(int mode = thrMutexCreateNow);
    // Leaves the mutex alone: its owner destroys it explicitly.
    ~thrMutex() = default;

    // True when the mutex exists; creates it (once, under the process-wide
    // guard) when threading is on.
    bool LazyInit();
    void Lock();
    // 0 when it took the mutex (or, like Lock, when no mutex exists), else
    // non-zero without waiting.
    int TryLock();
    void Unlock();
    // Destroys the mutex when it exists; a later lock creates it again.
    void Destroy();

    bool IsCreated() const { return m_created.load(std::memory_order_acquire); }
    pthread_mutex_t* GetHandle() { return &m_mutex; }

    thrMutex(const thrMutex&) = delete;
    thrMutex& operator=(const thrMutex&) = delete;

protected:
    thrMutex(int mode, bool recursive);

private:
    pthread_mutex_t m_mutex;
    std::atomic<bool> m_created;
    bool m_recursive;
};

// Differs only in creating the mutex with the recursive type. In static mode
// it takes the recursive static initialiser but stays not created, so its
// first lock creates it as in any other mode.
class thrRecursiveMutex : public thrMutex {
public:
    explicit thrRecursiveMutex(int mode = thrMutexCreateNow) : thrMutex(mode, true) {}
};

class thrMutexLock {
public:
    explicit thrMutexLock(thrMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~thrMutexLock() { m_mutex.Unlock(); }
    thrMutexLock(const thrMutexLock&) = delete;
    thrMutexLock& operator=(const thrMutexLock&) = delete;

private:
    thrMutex& m_mutex;
};

class thrCondition {
public:
    thrCondition();
    ~thrCondition() = default;

    // True when the condition exists; creates it as thrMutex::LazyInit does.
    bool Create();
    // Wakes every waiter; nothing when the condition does not exist.
    void Broadcast();
    // Waits with the mutex held by the caller. Creates the condition first;
    // when it still does not exist (threading off) returns at once.
    void Wait(thrMutex& mutex);
    void Destroy();

    bool IsCreated() const { return m_created.load(std::memory_order_acquire); }
    pthread_cond_t* GetHandle() { return &m_cond; }

    thrCondition(const thrCondition&) = delete;
    thrCondition& operator=(const thrCondition&) = delete;

private:
    pthread_cond_t m_cond;
    std::atomic<bool> m_created;
};

// Kinds of thrInitPosixMutex.
enum {
    thrPosixMutexDefault = 0,   // initialised at once with default attributes
    thrPosixMutexStatic = 1,    // the library's static initialiser
};
// Initialises a plain POSIX mutex by kind; any other kind leaves it for its
// owner. Returns the mutex.
pthread_mutex_t* thrInitPosixMutex(pthread_mutex_t* mutex, int kind);
