/*
 * Storage is one heap array in which the unread bytes start at m_offset and run for m_length;
 * appends go behind them and reads advance the offset. The room in front of the offset is won back
 * by Read when compaction is on, or by Reserve when an append finds too little space at the end.
 * Reserve keeps the content while Allocate drops it, and both may move the bytes, so a pointer
 * from GetData must not be held across an append or a read.
 */
#include "shared/mv/serialize/databuffer.h"

#include "shared/mv/util/compress.h"

#include <cstring>
#include <memory>

namespace Morvane {

namespace {

// Sizes the buffer picks itself are whole multiples of 256.
std::uint64_t RoundUp256(std::uint64_t n)
{
    // 257 becomes 512 while 256 stays as it is. kMaxSize is itself a multiple of 256, so rounding
    // a permitted size never goes past it.
    return (n & 0xFFu) ? ((n >> 8) + 1) << 8 : n;
}

} // namespace

// Copies just the unread bytes, so the copy starts at offset 0. Its compact flag is the default
// one, not the other buffer's.
DataBuffer::DataBuffer(const DataBuffer& other)
{
    if (other.m_length > 0) {
        const std::uint64_t cap = RoundUp256(other.m_length);
        m_data = new std::uint8_t[cap];
        m_capacity = static_cast<std::uint32_t>(cap);
        std::memcpy(m_data, other.GetData(), other.m_length);
        m_length = other.m_length;
    }
}

DataBuffer::~DataBuffer()
{
    Free();
}

void DataBuffer::Free()
{
    delete[] m_data;
    m_data = nullptr;
    m_capacity = m_length = m_offset = 0;
}

// Clears the other's pointer after taking it, so that its destructor does not delete the array a
// second time. The other must be a different buffer, because the own array is freed first.
void DataBuffer::TakeStorage(DataBuffer& other)
{
    delete[] m_data;
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    m_length = other.m_length;
    m_offset = other.m_offset;
    other.m_data = nullptr;
    other.m_capacity = other.m_length = other.m_offset = 0;
}

void DataBuffer::Swap(DataBuffer& other)
{
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_length, other.m_length);
    std::swap(m_offset, other.m_offset);
}

void DataBuffer::CopyTo(DataBuffer& destination) const
{
    if (&destination == this)
        return;
    if (m_length == 0) {
        destination.m_length = destination.m_offset = 0;
        return;
    }
    destination.Allocate(m_length);
    std::memcpy(destination.m_data, GetData(), m_length);
    destination.m_length = m_length;
}

bool DataBuffer::Assign(std::uint8_t*& block, std::uint32_t n, bool adopt)
{
    if (n > kMaxSize)
        return false;
    // An adopted array must come from new[], since it is later released with delete[].
    if (adopt) {
        delete[] m_data;
        m_data = block;
        m_capacity = n;
        block = nullptr;
    } else if (n > 0) {
        // The block may lie inside our own storage; copy before reallocating.
        if (m_data && block >= m_data && block < m_data + m_capacity) {
            // A block that starts inside the storage must also end inside it. The move to the
            // front may overlap, hence memmove.
            if (block + n > m_data + m_capacity)
                return false;
            std::memmove(m_data, block, n);
        } else {
            Allocate(n);
            std::memcpy(m_data, block, n);
        }
    }
    m_length = n;
    m_offset = 0;
    return true;
}

std::uint32_t DataBuffer::Detach(std::uint8_t*& out)
{
    const std::uint32_t length = m_length;
    // With offset 6 and length 4 the bytes slide to the front without overlapping and the array
    // itself is given away. With offset 4 and length 6 they would overlap, so the caller gets a
    // fresh copy and the buffer keeps its array.
    if (m_offset == 0 || m_length < m_offset) {
        if (m_offset > 0)
            std::memcpy(m_data, m_data + m_offset, m_length);
        out = m_data;
        m_data = nullptr;
        m_capacity = 0;
    } else {
        out = new std::uint8_t[m_length];
        std::memcpy(out, GetData(), m_length);
    }
    m_length = m_offset = 0;
    return length;
}

// Compares unread bytes only; capacity, offset and the compact flag play no part.
bool DataBuffer::operator==(const DataBuffer& other) const
{
    return m_length == other.m_length &&
           (m_length == 0 || std::memcmp(GetData(), other.GetData(), m_length) == 0);
}

// total counts the unread bytes already held, not just the extra room wanted. On success the
// content is kept and starts at offset 0.
bool DataBuffer::Reserve(std::uint64_t total)
{
    if (total > kMaxSize)
        return false;
    if (m_capacity < total) {
        const std::uint64_t cap = RoundUp256(total);
        // The new array is obtained before the old one is deleted, so a throwing new leaves the
        // buffer as it was.
        auto* block = new std::uint8_t[cap];
        if (m_length > 0)
            std::memcpy(block, GetData(), m_length);
        delete[] m_data;
        m_data = block;
        m_capacity = static_cast<std::uint32_t>(cap);
        m_offset = 0;
    } else if (m_offset != 0) {
        std::memmove(m_data, GetData(), m_length);
        m_offset = 0;
    }
    return true;
}

// Makes room for n bytes and discards the content; the caller fills the array and sets the length.
bool DataBuffer::Allocate(std::uint64_t n)
{
    if (n > kMaxSize)
        return false;
    if (m_capacity < n) {
        const std::uint64_t cap = RoundUp256(n);
        delete[] m_data;
        // Cleared before the new array is requested, so that a throwing new does not leave a freed
        // pointer for the destructor to delete again.
        m_data = nullptr;
        m_capacity = 0;
        m_data = new std::uint8_t[cap];
        m_capacity = static_cast<std::uint32_t>(cap);
    }
    m_length = m_offset = 0;
    return true;
}

bool DataBuffer::Write(const void* source, std::uint32_t n)
{
    if (n == 0)
        return true;
    if (std::uint64_t(m_length) + n > kMaxSize)
        return false;
    // The consumed prefix does not count as free space. With capacity 256, offset 200 and length
    // 40 only 16 bytes are free; a write of 50 makes Reserve slide the 40 bytes down, and since 90
    // fits, nothing is allocated.
    if (GetFreeSpace() < n) {
        // Growing frees the old storage, so a source inside it goes through a
        // copy first.
        const auto* src = static_cast<const std::uint8_t*>(source);
        if (m_data && src >= m_data && src < m_data + m_capacity) {
            std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n]);
            std::memcpy(copy.get(), src, n);
            // The copy lies outside the storage, so this second call cannot come back here.
            return Write(copy.get(), n);
        }
        if (!Reserve(std::uint64_t(m_length) + n))
            return false;
    }
    std::memmove(m_data + m_offset + m_length, source, n);
    m_length += n;
    return true;
}

bool DataBuffer::AppendByte(std::uint8_t v)
{
    return Write(&v, 1);
}

// Low byte first on any host: 0x1234 is stored as 34 12. The wider appends follow the same order.
bool DataBuffer::AppendUInt16(std::uint16_t v)
{
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    return Write(b, 2);
}

bool DataBuffer::AppendUInt32(std::uint32_t v)
{
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                               std::uint8_t(v >> 24)};
    return Write(b, 4);
}

bool DataBuffer::AppendUInt64(std::uint64_t v)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = std::uint8_t(v >> (8 * i));
    return Write(b, 8);
}

bool DataBuffer::AppendDouble(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return AppendUInt64(bits);
}

// Takes at most what is there and returns that number; a null destination skips the bytes.
std::uint32_t DataBuffer::Read(std::uint32_t n, void* destination)
{
    const std::uint32_t count = n < m_length ? n : m_length;
    if (count > 0 && destination)
        std::memcpy(destination, GetData(), count);
    m_length -= count;
    m_offset += count;
    if (m_compact) {
        if (m_length == 0) {
            m_offset = 0;
        } else if (m_length < m_offset) {
            std::memcpy(m_data, m_data + m_offset, m_length);
            m_offset = 0;
        }
    }
    return count;
}

std::uint32_t DataBuffer::Peek(std::uint32_t n, void* destination) const
{
    if (m_length == 0 || !m_data || !destination)
        return 0;
    const std::uint32_t count = n < m_length ? n : m_length;
    std::memcpy(destination, GetData(), count);
    return count;
}

std::uint8_t DataBuffer::PeekByte(std::uint32_t index) const
{
    return index < m_length ? m_data[m_offset + index] : 0;
}

// All or nothing, unlike ReadString. The bytes are copied in buffer order without swapping, so
// reading back an AppendUInt32 value this way relies on a little-endian host.
bool DataBuffer::ExtractBytes(std::uint32_t width, void* destination)
{
    if (!destination || m_length < width)
        return false;
    Read(width, destination);
    return true;
}

bool DataBuffer::ReadString(std::uint32_t n, std::string& out)
{
    // Only a length the buffer can satisfy is ever allocated for.
    if (n > m_length) {
        Read(n, nullptr);
        return false;
    }
    // The text is built before Read, which may compact the storage and so change what GetData
    // points to.
    std::string text(reinterpret_cast<const char*>(GetData()), n);
    Read(n, nullptr);
    out.swap(text);
    return true;
}

bool DataBuffer::ExtractBuffer(std::uint32_t n, DataBuffer& destination)
{
    // Check before allocating: a length prefix off the wire must not be able
    // to demand more memory than the bytes that are actually there.
    if (n > m_length) {
        Read(n, nullptr);
        return false;
    }
    auto* block = n > 0 ? new std::uint8_t[n] : nullptr;
    Read(n, block);
    delete[] destination.m_data;
    destination.m_data = block;
    destination.m_capacity = n;
    destination.m_length = n;
    destination.m_offset = 0;
    return true;
}

int DataBuffer::CompressTo(DataBuffer& destination) const
{
    // Compressing into itself goes through a temporary, so the source stays whole while it is
    // being read.
    if (&destination == this) {
        DataBuffer encoded;
        if (!CompressBuffer(encoded, GetData(), m_length, 1))
            return 0;
        destination.TakeStorage(encoded);
        return 1;
    }
    return CompressBuffer(destination, GetData(), m_length, 1);
}

int DataBuffer::Compress()
{
    DataBuffer encoded;
    if (!CompressBuffer(encoded, GetData(), m_length, 1))
        return 0;
    TakeStorage(encoded);
    return 1;
}

// Decodes into a second buffer and replaces the own storage only on success.
int DataBuffer::Decompress()
{
    DataBuffer decoded;
    if (!DecompressBuffer(decoded, *this))
        return 0;
    TakeStorage(decoded);
    return 1;
}

} // namespace Morvane
