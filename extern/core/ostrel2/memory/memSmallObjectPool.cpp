/*
 * Serves small objects from per-size free lists refilled with whole pages. A request is rounded to
 * a size class; the class pops a free object or asks the page pool for a page, and the page pool
 * maps a new chunk when its own list is empty. Freed objects return to their class, and pages go
 * back only when the class is destroyed. The small-object pool holds its spin lock while the page
 * pool takes its mutex; the page pool never calls back, so the two locks cannot form a cycle.
 */
#include "ostrel2/memory/memSmallObjectPool.h"

#include "ostrel2/memory/memNamedHeap.h"

#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace memPage;

namespace
{
void*& PageLink(void* page)
{
    return *reinterpret_cast<void**>(static_cast<char*>(page) + kPageLinkOffset);
}

void*& ChunkLink(void* page)
{
    return *reinterpret_cast<void**>(static_cast<char*>(page) + kChunkLinkOffset);
}

void*& ObjectLink(void* object)
{
    return *static_cast<void**>(object);
}

// The mask works only when a is a power of two: 13 rounded to 8 is (13 + 7) & ~7 = 16.
size_t RoundUp(size_t v, size_t a)
{
    return (v + a - 1) & ~(a - 1);
}

class PoolLock {
public:
    explicit PoolLock(pthread_mutex_t& m) : m_m(m) { pthread_mutex_lock(&m_m); }
    ~PoolLock() { pthread_mutex_unlock(&m_m); }

private:
    pthread_mutex_t& m_m;
};

class SpinGuard {
public:
    explicit SpinGuard(memPoolLock& l) : m_l(l) { m_l.Lock(); }
    ~SpinGuard() { m_l.Unlock(); }

private:
    memPoolLock& m_l;
};

// Static storage filled by placement new: no destructor runs on the pool, so code running late at
// exit can still call it.
alignas(memPagePool) unsigned char g_pagePoolStorage[sizeof(memPagePool)];
// Published with release and read with acquire: a thread that sees the
// pointer also sees the constructed pool.
std::atomic<memPagePool*> g_pagePool{nullptr};
alignas(memSmallObjectPool) unsigned char g_smallPoolStorage[sizeof(memSmallObjectPool)];
std::atomic<memSmallObjectPool*> g_smallPool{nullptr};
} // namespace

bool memIsValidAlignment(size_t alignment)
{
    // The bit test alone would accept 0, hence the lower bound. 96 fails because 96 & 95 is 64.
    return alignment >= 1 && alignment <= 128 && (alignment & (alignment - 1)) == 0;
}

bool memIsValidAlignmentOrDefault(size_t alignment)
{
    return alignment == 0 || memIsValidAlignment(alignment);
}

int32_t memInterlockedCompareExchange(volatile int32_t* target, int32_t exchange, int32_t comparand)
{
    // On failure the builtin stores the value it found in comparand; on success comparand already
    // equals the old value. Returning it therefore gives the old value in both cases.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

int32_t memInterlockedIncrement(volatile int32_t* target)
{
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

int32_t memInterlockedDecrement(volatile int32_t* target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

void memPoolLock::LockSlow()
{
    for (int spins = 0;; ++spins) {
        // The plain load comes first so that waiters mostly read the lock word and attempt the
        // costlier exchange only when it looks free. Acquire pairs with the release store in
        // Unlock.
        if (!__atomic_load_n(&m_state, __ATOMIC_RELAXED) && !__atomic_exchange_n(&m_state, 1, __ATOMIC_ACQUIRE))
            return;
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else
            sched_yield();
    }
}

// --- memFreeList ------------------------------------------------------------

void memFreeList::Init(void* memory, size_t elementSize, size_t count)
{
    m_head = nullptr;
    m_count = 0;
    m_elementSize = elementSize;
    auto* base = static_cast<char*>(memory);
    // Pushing from the last element down makes Pop hand out the lowest address first: with count 3
    // the pushes are 2, 1, 0. A count of 0 pushes nothing.
    for (size_t i = count; i-- > 0;)
        Push(base + i * elementSize);
}

void memFreeList::Push(void* element)
{
    ObjectLink(element) = m_head;
    m_head = element;
    ++m_count;
}

void* memFreeList::Pop()
{
    void* e = m_head;
    if (e) {
        m_head = ObjectLink(e);
        --m_count;
    }
    return e;
}

void* memFreeList::PopZeroed()
{
    void* e = Pop();
    if (e)
        memset(e, 0, m_elementSize);
    return e;
}

// --- memPagePool ------------------------------------------------------------

memPagePool& memPagePool::Instance()
{
    memPagePool* pool = g_pagePool.load(std::memory_order_acquire);
    if (!pool) {
        memCreationLock lock;
        // Another thread may have built the pool while this one waited. The lock already orders
        // this read, so relaxed is enough.
        pool = g_pagePool.load(std::memory_order_relaxed);
        if (!pool) {
            pool = new (g_pagePoolStorage) memPagePool;
            g_pagePool.store(pool, std::memory_order_release);
            atexit(DestroyAtExit);
        }
    }
    return *pool;
}

void memPagePool::DestroyAtExit()
{
    // Chunks go back only when no class still holds pages: objects some later
    // exit-time destructor still touches must stay mapped.
    if (memPagePool* pool = g_pagePool.load(std::memory_order_acquire))
        pool->Release();
}

void* memPagePool::TakePage()
{
    PoolLock lock(m_mutex);
    if (void* page = m_freePages) {
        m_freePages = PageLink(page);
        return page;
    }
    void* chunk = mmap(nullptr, kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<char*>(chunk);
    // A chunk gives 16 pages. Pages 15 down to 1 go on the free list, leaving page 1 at its head,
    // and page 0 goes straight to the caller.
    for (size_t i = kChunkSize / kPageSize - 1; i >= 1; --i) {
        void* page = base + i * kPageSize;
        ChunkLink(page) = nullptr;
        PageLink(page) = m_freePages;
        m_freePages = page;
    }
    // The link sits beyond the object bytes of page 0, so it survives while that page serves
    // objects.
    ChunkLink(chunk) = m_chunks;
    m_chunks = chunk;
    return chunk;
}

void memPagePool::ReturnPages(void* first, void* last)
{
    if (!first)
        return;
    PoolLock lock(m_mutex);
    // Splices the whole chain in constant time, overwriting the link of its last page; the inner
    // links must already be set.
    PageLink(last) = m_freePages;
    m_freePages = first;
}

void memPagePool::ClassCreated()
{
    PoolLock lock(m_mutex);
    ++m_liveClasses;
}

void memPagePool::ClassDestroyed()
{
    PoolLock lock(m_mutex);
    --m_liveClasses;
}

void memPagePool::Release()
{
    PoolLock lock(m_mutex);
    if (m_liveClasses > 0)
        return;
    for (void* chunk = m_chunks; chunk;) {
        // Read before munmap, because the link lies inside the chunk being unmapped.
        void* next = ChunkLink(chunk);
        munmap(chunk, kChunkSize);
        chunk = next;
    }
    m_chunks = nullptr;
    // These pages lay in the chunks just unmapped, so the list must go with them; the next
    // TakePage maps a new chunk.
    m_freePages = nullptr;
}

size_t memPagePool::ChunkCount() const
{
    size_t n = 0;
    for (void* c = m_chunks; c; c = ChunkLink(c))
        ++n;
    return n;
}

// --- memSizeClass -----------------------------------------------------------

void memSizeClass::Init(size_t size, size_t alignment)
{
    memPagePool::Instance().ClassCreated();
    // Free objects hold a pointer, so neither size nor alignment goes below
    // a pointer's. Objects too large for two per page sit alone at the page
    // start, so they need no rounding to the alignment.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    if (size == 0)
        size = 1;
    // Size 100 with alignment 64 becomes 128, giving 31 objects per page. Size 2500 becomes only
    // 2504 and sits alone, aligned by the page start.
    objectSize = (2 * size < 4086) ? RoundUp(size, alignment) : RoundUp(size, sizeof(void*));
    firstPage = lastPage = freeList = nullptr;
    inUse = 0;
}

bool memSizeClass::AddPage()
{
    size_t count = ObjectsPerPage();
    if (count == 0)
        return false;
    void* page = memPagePool::Instance().TakePage();
    if (!page)
        return false;
    PageLink(page) = firstPage;
    firstPage = page;
    // New pages go in front, so the first page ever added remains the tail that Destroy passes to
    // ReturnPages.
    if (!lastPage)
        lastPage = page;
    auto* base = static_cast<char*>(page);
    // Threads the objects in address order. For size 1000 they start at 0, 1000, 2000 and 3000,
    // and the bytes after 4000 stay unused.
    for (size_t i = 0; i + 1 < count; ++i)
        ObjectLink(base + i * objectSize) = base + (i + 1) * objectSize;
    ObjectLink(base + (count - 1) * objectSize) = freeList;
    freeList = base;
    return true;
}

void* memSizeClass::Allocate()
{
    if (!freeList && !AddPage())
        return nullptr;
    void* object = freeList;
    freeList = ObjectLink(object);
    ++inUse;
    return object;
}

void memSizeClass::Free(void* object)
{
    ObjectLink(object) = freeList;
    freeList = object;
    --inUse;
}

void memSizeClass::Destroy()
{
    memPagePool& pages = memPagePool::Instance();
    // Pages go back before the class is counted out. In the other order Release could unmap the
    // chunks first, and ReturnPages would then write into unmapped memory. Objects still in use
    // are not checked for.
    pages.ReturnPages(firstPage, lastPage);
    firstPage = lastPage = freeList = nullptr;
    inUse = 0;
    // With size 0 no page can be added, so allocation fails until Init runs again.
    objectSize = 0;
    pages.ClassDestroyed();
}

// --- memFixedSizePool -------------------------------------------------------

memFixedSizePool::memFixedSizePool(size_t size, size_t alignment)
{
    m_usable = memIsValidAlignmentOrDefault(alignment);
    // Runs even for an invalid alignment, with 8 in its place, because the destructor's Destroy
    // must be matched by an Init to keep the live-class count balanced.
    m_class.Init(size, m_usable && alignment ? alignment : 8);
    if (m_class.ObjectsPerPage() == 0)
        m_usable = false;
}

memFixedSizePool::~memFixedSizePool()
{
    m_class.Destroy();
}

// Takes no lock, so it must not be mixed with the locking calls on one pool unless the caller's
// own lock covers those as well.
void* memFixedSizePool::AllocateUnlocked()
{
    return m_usable ? m_class.Allocate() : nullptr;
}

void* memFixedSizePool::AllocateZeroedUnlocked()
{
    void* p = AllocateUnlocked();
    // Clears the rounded object size, including the first word that held the free-list link.
    if (p)
        memset(p, 0, m_class.objectSize);
    return p;
}

void memFixedSizePool::FreeUnlocked(void* object)
{
    if (object)
        m_class.Free(object);
}

void* memFixedSizePool::Allocate()
{
    SpinGuard lock(m_lock);
    return AllocateUnlocked();
}

void* memFixedSizePool::AllocateZeroed()
{
    SpinGuard lock(m_lock);
    return AllocateZeroedUnlocked();
}

void memFixedSizePool::Free(void* object)
{
    SpinGuard lock(m_lock);
    FreeUnlocked(object);
}

size_t memFixedSizePool::InUse()
{
    SpinGuard lock(m_lock);
    return m_class.inUse;
}

// --- memSmallObjectPool -----------------------------------------------------

memSmallObjectPool::memSmallObjectPool()
{
    // One record for each slot of m_classes, so creating a class needs no heap allocation.
    m_freeRecords.Init(m_store, sizeof(memSizeClass), kClasses);
}

memSmallObjectPool& memSmallObjectPool::Instance()
{
    memSmallObjectPool* pool = g_smallPool.load(std::memory_order_acquire);
    if (!pool) {
        // Also has to stay outside the creation lock: the first call takes that same non-recursive
        // lock itself.
        memPagePool::Instance(); // created first, so it is released after this pool
        memCreationLock lock;
        pool = g_smallPool.load(std::memory_order_relaxed);
        if (!pool) {
            pool = new (g_smallPoolStorage) memSmallObjectPool;
            g_smallPool.store(pool, std::memory_order_release);
            atexit(DestroyAtExit);
        }
    }
    return *pool;
}

void memSmallObjectPool::DestroyAtExit()
{
    // Classes still holding objects keep their pages (see memPagePool).
    memSmallObjectPool* pool = g_smallPool.load(std::memory_order_acquire);
    if (!pool)
        return;
    SpinGuard lock(pool->m_lock);
    for (memSizeClass*& cls : pool->m_classes) {
        if (cls && cls->inUse == 0) {
            // Destroy must precede Push: it zeroes objectSize, the record's first word, which is
            // where Push stores the link.
            cls->Destroy();
            pool->m_freeRecords.Push(cls);
            cls = nullptr;
        }
    }
}

void* memSmallObjectPool::AllocateRounded(size_t rounded)
{
    SpinGuard lock(m_lock);
    size_t index = rounded / 8;
    memSizeClass* cls = m_classes[index];
    // A class is set up on the first request for its size, under the pool lock, so two threads
    // cannot create it twice.
    if (!cls) {
        cls = static_cast<memSizeClass*>(m_freeRecords.Pop());
        if (!cls)
            return nullptr;
        cls->Init(rounded, 8);
        m_classes[index] = cls;
    }
    return cls->Allocate();
}

void memSmallObjectPool::FreeRounded(size_t rounded, void* pointer)
{
    SpinGuard lock(m_lock);
    if (memSizeClass* cls = m_classes[rounded / 8])
        cls->Free(pointer);
}

void* memSmallObjectPool::Allocate(size_t size)
{
    if (size == 0)
        size = 1;
    // Checked before rounding, since a size near the top of size_t would wrap to a small value in
    // RoundUp.
    if (size > kLargestPooled)
        return malloc(size);
    size_t rounded = RoundUp(size, 8);
    // Sizes 4081 to 4084 round to 4088 and go to malloc, so 4080 is the largest pooled size and
    // 510 the highest index.
    if (rounded > kLargestPooled)
        return malloc(size);
    return AllocateRounded(rounded);
}

void memSmallObjectPool::Free(size_t size, void* pointer)
{
    if (!pointer)
        return;
    if (size == 0)
        size = 1;
    // Repeats the choice made in Allocate from the size alone, so a wrong size could send the
    // pointer to the wrong class or allocator.
    size_t rounded = size > kLargestPooled ? size : RoundUp(size, 8);
    if (rounded > kLargestPooled) {
        free(pointer);
        return;
    }
    FreeRounded(rounded, pointer);
}

void* memSmallObjectPool::AllocateAligned(size_t size, size_t alignment)
{
    if (!memIsValidAlignment(alignment))
        return nullptr;
    if (alignment < 8)
        alignment = 8;
    if (size == 0)
        size = 1;
    if (size > kLargestPooled || RoundUp(size, alignment) > kLargestPooled) {
        void* p = nullptr;
        return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
    }
    // A size that is a multiple of the alignment keeps every object aligned within its page, so
    // the class itself needs only alignment 8.
    return AllocateRounded(RoundUp(size, alignment));
}

// Size and alignment must both match the allocation: 100 bytes come from the 128-byte class at
// alignment 64 but from the 104-byte class at alignment 8.
void memSmallObjectPool::FreeAligned(size_t size, size_t alignment, void* pointer)
{
    if (!pointer || !memIsValidAlignment(alignment))
        return;
    if (alignment < 8)
        alignment = 8;
    if (size == 0)
        size = 1;
    if (size > kLargestPooled || RoundUp(size, alignment) > kLargestPooled) {
        free(pointer);
        return;
    }
    FreeRounded(RoundUp(size, alignment), pointer);
}

// Counts objects in the size classes only; requests passed on to the C library do not appear.
size_t memSmallObjectPool::TotalInUse()
{
    SpinGuard lock(m_lock);
    size_t total = 0;
    for (memSizeClass* cls : m_classes)
        if (cls)
            total += cls->inUse;
    return total;
}
