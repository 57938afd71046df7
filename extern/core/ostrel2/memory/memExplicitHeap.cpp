/*
 * Hands out memory by moving a position forward through the current block. Allocate aligns the
 * position, charges padding and size to the remaining count, and lets a growable heap start a new
 * block when that count drops below zero. Blocks stay listed until Reset frees them together.
 */
#include "ostrel2/memory/memExplicitHeap.h"

#include "ostrel2/core/corErrorHandler.h"

#include <cstdlib>

namespace
{
// Far beyond any block; keeps the signed bookkeeping from overflowing.
constexpr size_t kMaxRequest = size_t(1) << 48;
}

bool memExplicitHeap::Initialise(size_t alignment, size_t blockSize, bool growable)
{
    // Runs before the checks, so even a rejected call frees the old blocks and ends the objects in
    // them.
    Reset();
    if (alignment == 0 || (alignment & (alignment - 1)) || blockSize == 0 || blockSize > kMaxRequest)
        return false;
    m_alignment = alignment;
    m_mask = alignment - 1;
    m_blockSize = blockSize;
    m_growable = growable;
    return AllocateBlock() != nullptr;
}

void memExplicitHeap::Reset()
{
    for (void* b : m_blocks)
        free(b);
    m_blocks.clear();
    m_position = 0;
    m_remaining = 0;
    m_mask = 0;
    m_growable = false;
    m_alignment = 8;
    m_blockSize = 0;
}

void* memExplicitHeap::AllocateBlock()
{
    if (m_blockSize == 0)
        return nullptr;
    void* block = nullptr;
    // posix_memalign takes no alignment below a pointer's size, so smaller ones are raised here;
    // m_mask keeps the smaller value.
    size_t align = m_alignment < sizeof(void*) ? sizeof(void*) : m_alignment;
    if (posix_memalign(&block, align, m_blockSize) != 0)
        return nullptr;
    m_blocks.push_back(block);
    m_position = reinterpret_cast<uintptr_t>(block);
    m_remaining = static_cast<int64_t>(m_blockSize);
    return block;
}

void* memExplicitHeap::Allocate(size_t bytes)
{
    int64_t before = m_remaining;
    if (bytes <= kMaxRequest) {
        // With mask 7, position 0x1005 becomes 0x1008, and the 3 bytes of padding are charged
        // along with the request.
        uintptr_t aligned = (m_position + m_mask) & ~m_mask;
        m_remaining -= static_cast<int64_t>(aligned - m_position) + static_cast<int64_t>(bytes);
        if (m_remaining >= 0) {
            m_position = aligned + bytes;
            return reinterpret_cast<void*>(aligned);
        }
    } else {
        m_remaining = -1;
    }
    // A fixed heap stays spent: every later request fails as well.
    if (!m_growable)
        return nullptr;
    if (bytes > m_blockSize) {
        // No block could hold it; the current block stays usable.
        m_remaining = before;
        return nullptr;
    }
    COR_REPORT_AT("memory/memExplicitHeap", 95, corLevelInfo, "Explicit Heap Growing");
    void* block = AllocateBlock();
    if (!block)
        return nullptr;
    // A block starts aligned, so only the request is charged; the rest of the previous block is
    // given up.
    m_remaining -= static_cast<int64_t>(bytes);
    m_position = reinterpret_cast<uintptr_t>(block) + bytes;
    return block;
}
