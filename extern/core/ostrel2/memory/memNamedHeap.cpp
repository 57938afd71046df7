/*
 * Routes allocation calls either to a heap's own mspace or, when the record has no space, to the C
 * library. Records that own a space are linked into a global list at construction and leave it in
 * Destroy, which the destructor also calls. CollectHeapStats walks that list under the list mutex,
 * so linking and unlinking wait for the walk to end.
 */
#include "ostrel2/memory/memNamedHeap.h"

#include "compat/mspace/mspace.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace
{
pthread_mutex_t g_listMutex = PTHREAD_MUTEX_INITIALIZER;
// Separate from the list mutex because a named heap may be constructed under the creation lock,
// and its Link takes the list mutex; one shared non-recursive mutex would deadlock there.
pthread_mutex_t g_creationMutex = PTHREAD_MUTEX_INITIALIZER;
memNamedHeap* g_head = nullptr;

void CopyName(char (&dst)[32], const char* src)
{
    if (!src)
        src = "";
    strncpy(dst, src, sizeof dst - 1);
    // strncpy writes no terminator when the source has 31 or more characters.
    dst[sizeof dst - 1] = '\0';
}

void GlobalStats(memHeapStats& out)
{
    struct mallinfo2 mi = mallinfo2();
    CopyName(out.name, "(global)");
    out.inUse = mi.uordblks + mi.hblkhd;
    out.freeBytes = mi.fordblks;
    out.releasable = mi.keepcost;
    // The general heap keeps no high-water mark; its current hold is the best
    // lower bound.
    out.maxFootprint = mi.arena + mi.hblkhd;
}
} // namespace

memCreationLock::memCreationLock() { pthread_mutex_lock(&g_creationMutex); }
memCreationLock::~memCreationLock() { pthread_mutex_unlock(&g_creationMutex); }

memNamedHeap::memNamedHeap()
    : m_space(nullptr), m_owner(false), m_prev(nullptr), m_next(nullptr), m_allocations(0), m_frees(0)
{
    CopyName(m_name, "(global)");
}

memNamedHeap::memNamedHeap(const char* name, size_t capacity)
    : m_space(nullptr), m_owner(false), m_prev(nullptr), m_next(nullptr), m_allocations(0), m_frees(0)
{
    CopyName(m_name, name);
    m_space = mspace_create(capacity, true);
    // If no space was created, the record keeps its name but stays unlinked, and its calls go to
    // the C library.
    if (m_space) {
        m_owner = true;
        Link();
    }
}

// The copy is not linked and starts its counters at zero. It does not keep the space alive, so it
// must not be used after the owner is destroyed.
memNamedHeap::memNamedHeap(const memNamedHeap& other)
    : m_space(other.m_space), m_owner(false), m_prev(nullptr), m_next(nullptr), m_allocations(0), m_frees(0)
{
    memcpy(m_name, other.m_name, sizeof m_name);
}

memNamedHeap::~memNamedHeap()
{
    Destroy();
}

void memNamedHeap::Link()
{
    pthread_mutex_lock(&g_listMutex);
    m_prev = nullptr;
    m_next = g_head;
    if (g_head)
        g_head->m_prev = this;
    g_head = this;
    pthread_mutex_unlock(&g_listMutex);
}

void memNamedHeap::Unlink()
{
    pthread_mutex_lock(&g_listMutex);
    if (m_prev)
        m_prev->m_next = m_next;
    else if (g_head == this)
        g_head = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    m_prev = m_next = nullptr;
    pthread_mutex_unlock(&g_listMutex);
}

void* memNamedHeap::Allocate(size_t bytes)
{
    if (!m_space)
        return malloc(bytes);
    // Counted before the attempt, so a failed allocation counts too. Relaxed order is enough for a
    // tally that guards no other data.
    __atomic_add_fetch(&m_allocations, 1, __ATOMIC_RELAXED);
    return mspace_malloc(m_space, bytes);
}

void* memNamedHeap::Reallocate(void* pointer, size_t bytes)
{
    if (!m_space)
        return realloc(pointer, bytes);
    // Reallocating null is a fresh allocation; resizing an existing block leaves both counters
    // alone.
    if (!pointer)
        __atomic_add_fetch(&m_allocations, 1, __ATOMIC_RELAXED);
    return mspace_realloc(m_space, pointer, bytes);
}

void memNamedHeap::Free(void* pointer)
{
    if (!m_space) {
        free(pointer);
        return;
    }
    if (pointer)
        __atomic_add_fetch(&m_frees, 1, __ATOMIC_RELAXED);
    mspace_free(m_space, pointer);
}

void memNamedHeap::GetStats(memHeapStats& out) const
{
    if (!m_space) {
        GlobalStats(out);
        // Replaces the "(global)" that GlobalStats wrote with this record's own name.
        CopyName(out.name, m_name);
        return;
    }
    mspace_stats st;
    mspace_get_stats(m_space, &st);
    CopyName(out.name, m_name);
    out.inUse = st.in_use;
    out.freeBytes = st.free_bytes;
    out.releasable = st.releasable;
    out.maxFootprint = st.max_footprint;
}

int memNamedHeap::Trim(size_t pad)
{
    if (!m_space)
        return malloc_trim(pad);
    return mspace_trim(m_space, pad);
}

void memNamedHeap::Destroy()
{
    if (!m_owner || !m_space)
        return;
    // Must come before the space is destroyed: once unlinked, the record can no longer be reached
    // by a CollectHeapStats walk that would read the dead space.
    Unlink();
    mspace_destroy(m_space);
    m_space = nullptr;
    m_owner = false;
}

size_t memNamedHeap::GetGlobalFootprint()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.arena + mi.hblkhd;
}

void memNamedHeap::CollectHeapStats(std::vector<memHeapStats>& out)
{
    out.clear();
    memHeapStats global;
    GlobalStats(global);
    out.push_back(global);
    pthread_mutex_lock(&g_listMutex);
    for (memNamedHeap* h = g_head; h; h = h->m_next) {
        memHeapStats line;
        h->GetStats(line);
        out.push_back(line);
    }
    pthread_mutex_unlock(&g_listMutex);
}
