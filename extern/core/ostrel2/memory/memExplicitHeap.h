#pragma once
// A bump allocator over large blocks: objects are never freed one by one,
// only all at once by Reset. Serves the string heap.
#include <cstddef>
#include <cstdint>
#include <vector>

class memExplicitHeap {
public:
    memExplicitHeap() = default;
    ~memExplicitHeap() { Reset(); }

    // Resets, stores the settings and obtains the first block; true when it
    // was obtained. The alignment must be a power of two.
    bool Initialise(size_t alignment, size_t blockSize, bool growable);
    // Frees every block and returns to the constructed state.
    void Reset();
    // A new current block of the block size; null when the system refuses.
    void* AllocateBlock();
    // Null when the current block is spent and the heap may not grow (every
    // later request then fails too), when the system refuses a new block, or
    // for a request larger than a block.
    void* Allocate(size_t bytes);

    size_t GetAlignment() const { return m_alignment; }
    size_t GetBlockSize() const { return m_blockSize; }
    size_t GetBlockCount() const { return m_blocks.size(); }
    int64_t GetRemaining() const { return m_remaining; }

    memExplicitHeap(const memExplicitHeap&) = delete;
    memExplicitHeap& operator=(const memExplicitHeap&) = delete;

private:
    uintptr_t m_position = 0;
    int64_t m_remaining = 0;
    uintptr_t m_mask = 0;
    bool m_growable = false;
    size_t m_alignment = 8;
    size_t m_blockSize = 0;
    std::vector<void*> m_blocks;
};
