/*
 * Creates POSIX mutexes and conditions on first use, provided the threading switch is on, and
 * forwards locking, waiting and waking to them. Both classes keep an atomic created flag that is
 * tested first without a lock and again under one shared guard. Unlock, Broadcast and Destroy test
 * the flag alone and so create nothing. Destroy clears the flag, which lets a later Lock or Wait
 * build the object again.
 */
#include "ostrel2/thread/thrMutex.h"

#include "ostrel2/thread/thrThreading.h"

namespace {
// Shared by every lazy creation, so that only one thread creates a given
// object.
pthread_mutex_t g_guard = PTHREAD_MUTEX_INITIALIZER;
}

thrMutex::thrMutex(int mode) : thrMutex(mode, false) {}

thrMutex::thrMutex(int mode, bool recursive) : m_created(false), m_recursive(recursive)
{
    if (mode == thrMutexStatic) {
        if (recursive) {
            const pthread_mutex_t initial = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
            m_mutex = initial;
        } else {
            const pthread_mutex_t initial = PTHREAD_MUTEX_INITIALIZER;
            m_mutex = initial;
            m_created.store(true, std::memory_order_release);
        }
    } else {
        LazyInit();
    }
}

bool thrMutex::LazyInit()
{
    // Acquire pairs with the release store after initialisation, so a thread that reads true also
    // sees the finished mutex.
    if (m_created.load(std::memory_order_acquire))
        return true;
    if (!thrIsThreadingEnabled())
        return false;
    pthread_mutex_lock(&g_guard);
    // Another thread may have created the mutex between the first test and taking the guard, and
    // initialising it twice is undefined. Relaxed order is enough here because the guard already
    // orders creators.
    if (!m_created.load(std::memory_order_relaxed)) {
        int rc;
        if (m_recursive) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
            rc = pthread_mutex_init(&m_mutex, &attr);
            pthread_mutexattr_destroy(&attr);
        } else {
            rc = pthread_mutex_init(&m_mutex, nullptr);
        }
        // A failed initialisation leaves the flag false, so this call returns false and the next
        // one tries again.
        if (rc == 0)
            m_created.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_guard);
    return m_created.load(std::memory_order_acquire);
}

void thrMutex::Lock()
{
    if (LazyInit())
        pthread_mutex_lock(&m_mutex);
}

int thrMutex::TryLock()
{
    if (!LazyInit())
        return 0;
    return pthread_mutex_trylock(&m_mutex) == 0 ? 0 : 1;
}

void thrMutex::Unlock()
{
    if (IsCreated())
        pthread_mutex_unlock(&m_mutex);
}

void thrMutex::Destroy()
{
    if (IsCreated()) {
        pthread_mutex_destroy(&m_mutex);
        m_created.store(false, std::memory_order_release);
    }
}

thrCondition::thrCondition() : m_created(false) {}

bool thrCondition::Create()
{
    if (m_created.load(std::memory_order_acquire))
        return true;
    if (!thrIsThreadingEnabled())
        return false;
    pthread_mutex_lock(&g_guard);
    if (!m_created.load(std::memory_order_relaxed) && pthread_cond_init(&m_cond, nullptr) == 0)
        m_created.store(true, std::memory_order_release);
    pthread_mutex_unlock(&g_guard);
    return m_created.load(std::memory_order_acquire);
}

void thrCondition::Broadcast()
{
    if (IsCreated())
        pthread_cond_broadcast(&m_cond);
}

void thrCondition::Wait(thrMutex& mutex)
{
    // The wait releases the mutex while it sleeps and holds it again on return. It can also wake
    // without a broadcast, so callers must test their condition in a loop.
    if (Create() && mutex.IsCreated())
        pthread_cond_wait(&m_cond, mutex.GetHandle());
}

void thrCondition::Destroy()
{
    if (IsCreated()) {
        pthread_cond_destroy(&m_cond);
        m_created.store(false, std::memory_order_release);
    }
}

pthread_mutex_t* thrInitPosixMutex(pthread_mutex_t* mutex, int kind)
{
    if (kind == thrPosixMutexDefault) {
        pthread_mutex_init(mutex, nullptr);
    } else if (kind == thrPosixMutexStatic) {
        const pthread_mutex_t initial = PTHREAD_MUTEX_INITIALIZER;
        *mutex = initial;
    }
    return mutex;
}
