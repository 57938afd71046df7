/*
 * Keeps a byte queue in one growable heap block: writes append behind the unread bytes and reads
 * take from their front. The unread bytes are the m_length bytes from m_offset, and m_offset +
 * m_length must not exceed m_capacity, or the free-space test in Write would wrap. Reading
 * advances m_offset, and the used front is regained when the unread bytes are moved to the start.
 * Both writes and reads may move bytes, so pointers into the storage are short-lived.
 */
#include "vorrak/msg/msgBuffer.h"

#include <cstring>
#include <memory>

namespace {

// Sizes round up to whole 256-byte steps; computed wide so that no size wraps.
uint64_t RoundUp256(uint64_t n)
{
    return (n + 255) & ~uint64_t(255);
}

// The largest multiple of 256 that fits in 32 bits; the next step, 2^32, would become 0 when
// stored in m_capacity.
constexpr uint64_t kMaxCapacity = 0xFFFFFF00u;

}  // namespace

msgBuffer::msgBuffer(uint8_t*& block, uint32_t n, bool adopt)
{
    Assign(block, n, adopt);
}

msgBuffer::msgBuffer(const msgBuffer& other)
{
    CopyFrom(other);
}

msgBuffer& msgBuffer::operator=(const msgBuffer& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

msgBuffer::~msgBuffer()
{
    delete[] m_data;
}

int msgBuffer::Release()
{
    const int refs = --m_refs;
    if (refs <= 0)
        delete this;
    return refs;
}

void msgBuffer::MoveToFront()
{
    if (m_offset != 0) {
        if (m_length != 0)
            memmove(m_data, m_data + m_offset, m_length);
        m_offset = 0;
    }
}

void msgBuffer::Reserve(uint32_t total)
{
    if (m_capacity >= total) {
        MoveToFront();
        return;
    }
    const uint64_t size = RoundUp256(total);
    if (size > kMaxCapacity)
        return;
    uint8_t* block = new uint8_t[size];
    if (m_length != 0)
        memcpy(block, m_data + m_offset, m_length);
    delete[] m_data;
    m_data = block;
    m_capacity = uint32_t(size);
    m_offset = 0;
}

// Discards the content but keeps a block that is already big enough. A size above kMaxCapacity
// leaves m_data null and m_capacity 0, which Assign tests for.
void msgBuffer::Allocate(uint32_t n)
{
    if (m_capacity < n) {
        const uint64_t size = RoundUp256(n);
        delete[] m_data;
        m_data = nullptr;
        m_capacity = 0;
        if (size <= kMaxCapacity) {
            m_data = new uint8_t[size];
            m_capacity = uint32_t(size);
        }
    }
    m_length = 0;
    m_offset = 0;
}

uint32_t msgBuffer::Write(const void* bytes, uint32_t n)
{
    if (n == 0)
        return m_length;
    // With a capacity of 256, offset 100 and length 100, 80 more bytes do not fit the 56 left at
    // the end; total is 180, so Reserve only moves the content to the front.
    if (m_capacity - m_offset - m_length < n) {
        const uint64_t total = uint64_t(m_length) + n;
        if (total > kMaxCapacity)
            return m_length;
        // Growing or compacting moves the storage, so bytes from inside it are copied first.
        const uint8_t* source = static_cast<const uint8_t*>(bytes);
        // The copy lies outside the storage, so the nested call skips this branch and goes on to
        // Reserve.
        if (m_data && source >= m_data && source < m_data + m_capacity) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
            memcpy(copy.get(), source, n);
            return Write(copy.get(), n);
        }
        Reserve(uint32_t(total));
        if (m_capacity - m_offset - m_length < n)
            return m_length;
    }
    memcpy(m_data + m_offset + m_length, bytes, n);
    m_length += n;
    return m_length;
}

uint32_t msgBuffer::Read(uint32_t n, void* destination)
{
    const uint32_t count = n < m_length ? n : m_length;
    if (count != 0 && destination)
        memcpy(destination, m_data + m_offset, count);
    m_length -= count;
    m_offset += count;
    // Moves only when fewer bytes remain than lie consumed in front of them: after reading 60 of
    // 100 bytes, the 40 left are moved.
    if (m_compact) {
        if (m_length == 0)
            m_offset = 0;
        else if (m_length < m_offset)
            MoveToFront();
    }
    return count;
}

uint32_t msgBuffer::Peek(uint32_t n, void* destination) const
{
    if (!m_data || m_length == 0)
        return 0;
    const uint32_t count = n < m_length ? n : m_length;
    if (destination)
        memcpy(destination, m_data + m_offset, count);
    return count;
}

uint8_t* msgBuffer::GetReadPointer(uint32_t n)
{
    if (n <= m_length)
        return m_data + m_offset + n;
    return m_data;
}

// The caller owns the result and frees it with delete[]. With 30 bytes unread at offset 50 the
// block itself is handed over after a move; with 80 at offset 20 they are copied out and this
// buffer keeps its block.
uint32_t msgBuffer::Detach(uint8_t*& out)
{
    const uint32_t length = m_length;
    if (m_offset == 0) {
        out = m_data;
        m_data = nullptr;
        m_capacity = 0;
    } else if (m_length < m_offset) {
        MoveToFront();
        out = m_data;
        m_data = nullptr;
        m_capacity = 0;
    } else {
        out = new uint8_t[length];
        memcpy(out, m_data + m_offset, length);
        m_offset = 0;
    }
    m_length = 0;
    return length;
}

// An adopted block must come from new[], as the destructor uses delete[], and the caller's pointer
// is nulled to leave one owner. Otherwise the bytes are copied and the block stays the caller's.
void msgBuffer::Assign(uint8_t*& block, uint32_t n, bool adopt)
{
    if (adopt) {
        delete[] m_data;
        m_data = block;
        m_capacity = n;
        block = nullptr;
    } else {
        Allocate(n);
        if (n != 0 && m_capacity >= n)
            memcpy(m_data, block, n);
        else if (m_capacity < n)
            n = 0;
    }
    m_length = n;
    m_offset = 0;
}

void msgBuffer::Swap(msgBuffer& other)
{
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_length, other.m_length);
    std::swap(m_offset, other.m_offset);
}

void msgBuffer::CopyFrom(const msgBuffer& other)
{
    const uint32_t n = other.m_length;
    if (n != 0) {
        Allocate(n);
        memcpy(m_data, other.m_data + other.m_offset, n);
    }
    m_offset = 0;
    m_length = n;
}

void msgBuffer::WriteString(const std::string& text)
{
    // 32767 is the largest length that still reads as positive in ReadString's signed prefix;
    // ReadString itself gives an empty text above 1024.
    const size_t n = text.size() < 32767 ? text.size() : 32767;
    const uint8_t prefix[2] = {uint8_t(n), uint8_t(n >> 8)};
    Write(prefix, 2);
    Write(text.data(), uint32_t(n));
}

void msgBuffer::ReadString(std::string& text)
{
    text.clear();
    if (m_length < 2)
        return;
    uint8_t prefix[2];
    Peek(2, prefix);
    const int16_t length = int16_t(uint16_t(prefix[0] | (prefix[1] << 8)));
    Read(2, nullptr);
    if (length < 0 || length > 1024)
        return;
    // Zeroed for the case of a prefix larger than the bytes left: length 10 with 4 bytes remaining
    // gives those 4, as strnlen stops at the first zero.
    char block[1025] = {};
    Read(uint32_t(length), block);
    text.assign(block, strnlen(block, size_t(length)));
}

void msgBuffer::WriteFixedString(const std::string& text, uint32_t n)
{
    const uint32_t have = text.size() < n ? uint32_t(text.size()) : n;
    Write(text.data(), have);
    static const uint8_t zeros[64] = {};
    // A 10-byte text with n at 100 is padded by 90 zeros, written as 64 and 26. A text of n bytes
    // or more fills the field and gets no terminating zero.
    for (uint32_t left = n - have; left != 0;) {
        const uint32_t step = left < sizeof zeros ? left : uint32_t(sizeof zeros);
        Write(zeros, step);
        left -= step;
    }
}
