#pragma once
// Named heaps: the memory of one purpose (memory files, audio data, network
// messages) in an independent, locked memory space with statistics. A record
// without a space stands for the process's general heap.
#include <cstddef>
#include <cstdint>
#include <vector>

struct mspace_state;

struct memHeapStats {
    char name[32];
    size_t inUse;
    size_t freeBytes;    // free inside the space
    size_t releasable;   // what trimming could return to the system
    size_t maxFootprint; // the most the space has ever held from the system
};

class memNamedHeap {
public:
    // The general heap: no space, "(global)", not an owner.
    memNamedHeap();
    // Keeps at most 31 characters of the name; creates a locked space of the
    // given capacity (0: the allocator's default) and links the record at the
    // head of the global list.
    memNamedHeap(const char* name, size_t capacity);
    // Copies the space and the name, never the ownership.
    memNamedHeap(const memNamedHeap& other);
    memNamedHeap& operator=(const memNamedHeap&) = delete;
    ~memNamedHeap();

    void* Allocate(size_t bytes);
    void* Reallocate(void* pointer, size_t bytes);
    void Free(void* pointer);

    void GetStats(memHeapStats& out) const;
    // Returns unused memory to the system, keeping pad bytes; the allocator's answer.
    int Trim(size_t pad);
    // Unlinks the record and destroys its space when it owns one.
    void Destroy();

    const char* GetName() const { return m_name; }
    bool IsOwner() const { return m_owner; }
    bool HasSpace() const { return m_space != nullptr; }
    uint32_t GetAllocationCount() const { return m_allocations; }
    uint32_t GetFreeCount() const { return m_frees; }

    // Bytes the general heap currently holds from the system.
    static size_t GetGlobalFootprint();
    // "(global)" first, then every named heap, newest first.
    static void CollectHeapStats(std::vector<memHeapStats>& out);

private:
    void Link();
    void Unlink();

    mspace_state* m_space;
    bool m_owner;
    char m_name[32];
    memNamedHeap* m_prev;
    memNamedHeap* m_next;
    uint32_t m_allocations;
    uint32_t m_frees;
};

// The process-wide creation lock of the memory singletons (page pool,
// small-object pool, named heaps made on first use). Callers check again
// inside the lock.
class memCreationLock {
public:
    memCreationLock();
    ~memCreationLock();
    memCreationLock(const memCreationLock&) = delete;
    memCreationLock& operator=(const memCreationLock&) = delete;
};
