#pragma once
// The small-object pool: short-lived nodes of up to 4080 bytes in 8-byte size
// classes over 4096-byte pages cut from 65536-byte chunks of virtual memory.
//
// Page layout: bytes 0..4079 hold objects; the 16 bytes at the end hold two
// pointer-wide links (4080: the next chunk, kept in a chunk's first page;
// 4088: the next page of a list). Free objects link through their first
// word, so objects are at least 8 bytes and 8-aligned.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace memPage
{
constexpr size_t kPageSize = 4096;
constexpr size_t kChunkSize = 65536;
constexpr size_t kObjectBytes = 4080;
constexpr size_t kChunkLinkOffset = 4080;
constexpr size_t kPageLinkOffset = 4088;
// Rounded sizes above this go to the C library.
constexpr size_t kLargestPooled = 4084;
} // namespace memPage

// 1, 2, 4, ... 128.
bool memIsValidAlignment(size_t alignment);
// The same, and 0 ("the default").
bool memIsValidAlignmentOrDefault(size_t alignment);

// Thin wrappers of the platform's interlocked operations; each returns what
// its Win32 counterpart returns (the old value, the new value).
int32_t memInterlockedCompareExchange(volatile int32_t* target, int32_t exchange, int32_t comparand);
int32_t memInterlockedIncrement(volatile int32_t* target);
int32_t memInterlockedDecrement(volatile int32_t* target);

// The pools' own lock: a test-and-set lock whose release is a plain store, so
// an uncontended allocate/free pair costs two atomic operations rather than
// the four of a POSIX mutex. Waiters spin briefly, then yield the processor.
class memPoolLock {
public:
    void Lock()
    {
        if (__atomic_exchange_n(&m_state, 1, __ATOMIC_ACQUIRE))
            LockSlow();
    }
    void Unlock() { __atomic_store_n(&m_state, 0, __ATOMIC_RELEASE); }

private:
    void LockSlow();
    int m_state = 0;
};

// An intrusive free list over a caller's memory of count elements.
class memFreeList {
public:
    void Init(void* memory, size_t elementSize, size_t count);
    void Push(void* element);
    void* Pop();
    void* PopZeroed();
    size_t Count() const { return m_count; }

private:
    void* m_head = nullptr;
    size_t m_elementSize = 0;
    size_t m_count = 0;
};

// Every page of the process's pools comes from here; one per process.
class memPagePool {
public:
    static memPagePool& Instance();

    void* TakePage();                          // null when the system refuses a chunk
    void ReturnPages(void* first, void* last); // a chain linked through the page links
    void ClassCreated();
    void ClassDestroyed();
    // Returns every chunk to the system when no class is live.
    void Release();

    int LiveClasses() const { return m_liveClasses; }
    size_t ChunkCount() const;

private:
    memPagePool() = default;
    static void DestroyAtExit();

    void* m_freePages = nullptr;
    void* m_chunks = nullptr;
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    int m_liveClasses = 0;
};

// One object size; no lock of its own.
struct memSizeClass {
    size_t objectSize;
    void* firstPage;
    void* lastPage;
    void* freeList;
    size_t inUse;

    void Init(size_t size, size_t alignment);
    void* Allocate();
    void Free(void* object);
    // Returns every page to the page pool.
    void Destroy();
    size_t ObjectsPerPage() const { return objectSize ? memPage::kObjectBytes / objectSize : 0; }

private:
    bool AddPage();
};

class memFixedSizePool {
public:
    // Alignment 0 means 8; an invalid alignment or a size no page can hold
    // gives a pool whose allocations fail.
    explicit memFixedSizePool(size_t size, size_t alignment = 8);
    ~memFixedSizePool();

    void* Allocate();
    void* AllocateZeroed();
    void Free(void* object);
    size_t InUse();

    // For callers that hold their own lock.
    void* AllocateUnlocked();
    void* AllocateZeroedUnlocked();
    void FreeUnlocked(void* object);
    size_t InUseUnlocked() const { return m_class.inUse; }

    size_t ObjectSize() const { return m_class.objectSize; }
    size_t ObjectsPerPage() const { return m_class.ObjectsPerPage(); }

    memFixedSizePool(const memFixedSizePool&) = delete;
    memFixedSizePool& operator=(const memFixedSizePool&) = delete;

private:
    memPoolLock m_lock;
    memSizeClass m_class;
    bool m_usable;
};

class memSmallObjectPool {
public:
    static constexpr int kClasses = 511;

    static memSmallObjectPool& Instance();

    void* Allocate(size_t size);
    // The caller passes the size it allocated; null is ignored.
    void Free(size_t size, void* pointer);
    // Null for an invalid alignment.
    void* AllocateAligned(size_t size, size_t alignment);
    void FreeAligned(size_t size, size_t alignment, void* pointer);
    size_t TotalInUse();

    memSmallObjectPool(const memSmallObjectPool&) = delete;
    memSmallObjectPool& operator=(const memSmallObjectPool&) = delete;

private:
    memSmallObjectPool();
    static void DestroyAtExit();
    void* AllocateRounded(size_t rounded);
    void FreeRounded(size_t rounded, void* pointer);

    memSizeClass* m_classes[kClasses] = {};
    memSizeClass m_store[kClasses];
    memFreeList m_freeRecords;
    memPoolLock m_lock;
};
