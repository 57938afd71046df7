/*
 * Reads and writes a stream held in one run of bytes, either a heap block the stream owns or
 * memory the caller lends. m_block tells the two apart: only a stream with a block can grow in
 * Write, and only a block is freed on destruction. Changes of position and length keep 0 <=
 * m_position <= m_length <= m_capacity, and the range checks rest on that. Objects and blocks come
 * from one shared heap that GetHeap creates on first use.
 */
#include "ostrel2/storage/stoFileMemory.h"

#include "ostrel2/memory/memNamedHeap.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace
{
std::atomic<memNamedHeap*> g_heap{nullptr};
} // namespace

memNamedHeap& stoFileMemory::GetHeap()
{
    // This acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully constructed heap and needs no lock.
    memNamedHeap* heap = g_heap.load(std::memory_order_acquire);
    if (!heap) {
        memCreationLock lock;
        // Another thread may have created the heap between the first load and the lock, so the
        // pointer is read again.
        heap = g_heap.load(std::memory_order_relaxed);
        if (!heap) {
            // Lives until the process ends: streams may be destroyed by
            // static destructors in any order.
            heap = new memNamedHeap("stoFileMemory", 0);
            g_heap.store(heap, std::memory_order_release);
        }
    }
    return *heap;
}

void* stoFileMemory::operator new(size_t size) noexcept
{
    return GetHeap().Allocate(size);
}

void stoFileMemory::operator delete(void* pointer) noexcept
{
    if (pointer)
        GetHeap().Free(pointer);
}

stoFileMemory::stoFileMemory(int capacity)
    : m_data(nullptr), m_position(0), m_length(0), m_capacity(0), m_block(nullptr), m_blockSize(0), m_writable(true)
{
    if (capacity < 0)
        capacity = 0;
    // A block even for capacity 0, so that the stream counts as growable.
    m_block = GetHeap().Allocate(capacity > 0 ? size_t(capacity) : 1);
    // Without a block the capacity stays 0 and m_block null, so a write of one byte or more
    // returns -1.
    if (m_block) {
        m_capacity = capacity;
        m_blockSize = capacity;
        m_data = static_cast<uint8_t*>(m_block);
    }
}

stoFileMemory::stoFileMemory(const void* data, int size)
    : m_data(static_cast<uint8_t*>(const_cast<void*>(data))), m_position(0), m_length(size < 0 ? 0 : size),
      m_capacity(size < 0 ? 0 : size), m_block(nullptr), m_blockSize(0), m_writable(false)
{
}

stoFileMemory::stoFileMemory(void* data, int size, bool writable)
    : m_data(static_cast<uint8_t*>(data)), m_position(0), m_length(size < 0 ? 0 : size),
      m_capacity(size < 0 ? 0 : size), m_block(nullptr), m_blockSize(0), m_writable(writable)
{
}

stoFileMemory::~stoFileMemory()
{
    if (m_block)
        GetHeap().Free(m_block);
}

int stoFileMemory::Seek(int offset, int origin)
{
    int64_t target;
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = int64_t(m_position) + offset;
    else if (origin == 2) {
        if (offset > 0)
            return -1;
        target = int64_t(m_length) + offset;
    } else
        return -1;
    if (target < 0 || target > m_length)
        return -1;
    m_position = int(target);
    return 0;
}

int stoFileMemory::Rewind()
{
    m_position = 0;
    return 0;
}

int stoFileMemory::Flush()
{
    return 0;
}

bool stoFileMemory::IsEOF()
{
    return m_position == m_length;
}

int stoFileMemory::Read(void* buffer, uint32_t count)
{
    // All or nothing: a request past the end copies no bytes and leaves the position alone.
    if (uint64_t(m_length - m_position) < count)
        return -1;
    if (count)
        memcpy(buffer, m_data + m_position, count);
    m_position += int(count);
    return 0;
}

int stoFileMemory::Write(const void* buffer, uint32_t count)
{
    if (!m_writable)
        return -1;
    uint64_t needed = uint64_t(m_position) + count;
    if (needed > uint64_t(INT_MAX))
        return -1;
    if (needed > uint64_t(m_capacity)) {
        if (!m_block)
            return -1;
        uint64_t capacity = uint64_t(m_capacity);
        while (capacity < needed) {
            // Grows by about 1.6: 100 becomes 10300 / 64 = 160. From 0 or 1 the division gives no
            // growth, so needed is taken and the loop ends.
            uint64_t grown = capacity * 103 / 64;
            capacity = grown > capacity ? grown : needed;
        }
        // The last step may pass the int range of m_capacity; needed was already checked to fit.
        if (capacity > uint64_t(INT_MAX))
            capacity = needed;
        void* block = GetHeap().Reallocate(m_block, size_t(capacity));
        if (!block)
            return -1;
        m_block = block;
        m_blockSize = int(capacity);
        m_capacity = int(capacity);
        m_data = static_cast<uint8_t*>(block);
    }
    if (count)
        memcpy(m_data + m_position, buffer, count);
    m_position += int(count);
    if (m_position > m_length)
        m_length = m_position;
    return 0;
}

int stoFileMemory::GetLength()
{
    return m_length;
}

bool stoFileMemory::IsOpen()
{
    return true;
}

bool stoFileMemory::CanRead()
{
    return true;
}

bool stoFileMemory::CanWrite()
{
    return m_writable;
}

bool stoFileMemory::IsSeekable()
{
    return true;
}

int stoFileMemory::Tell()
{
    return m_position;
}

// Hands out the live bytes, not a copy, so a later Write that grows the block may leave the
// pointer stale.
void* stoFileMemory::AcquireMemoryBuffer(int* outLength)
{
    if (outLength)
        *outLength = m_length;
    return m_data;
}

void stoFileMemory::ReleaseMemoryBuffer()
{
}

int stoFileMemory::SetLength(int length)
{
    if (!m_writable || length < 0 || length > m_capacity)
        return -1;
    m_length = length;
    if (m_position > m_length)
        m_position = m_length;
    return 0;
}

int stoFileMemory::Clear()
{
    m_length = 0;
    m_position = 0;
    return 0;
}
