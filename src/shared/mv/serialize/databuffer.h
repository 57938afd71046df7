// Growable byte buffer with a read position: network messages, script values
// and serialized streams are packed into and unpacked from one.
//
// Bytes are appended at the end and consumed from the front; the consumed
// prefix is reclaimed lazily. Sizes stay 32-bit in the object, but every
// size computation is done in 64 bits and refused above kMaxSize, so a hostile
// length can neither wrap the arithmetic nor force a huge allocation.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane {

class DataBuffer
{
public:
    // Largest number of bytes a buffer will hold or allocate (1 GiB).
    static constexpr std::uint32_t kMaxSize = 0x40000000u;

    DataBuffer() = default;
    DataBuffer(const DataBuffer& other);
    DataBuffer& operator=(const DataBuffer&) = delete;
    virtual ~DataBuffer();

    // Exchanges storage, capacity, length and offset; the compact flags stay.
    void Swap(DataBuffer& other);
    // Copies the unread bytes to the start of destination.
    void CopyTo(DataBuffer& destination) const;
    // With adopt, takes block (an array of at least n bytes) as storage and
    // clears the caller's pointer; otherwise copies n bytes from it.
    // False (buffer unchanged) when n exceeds kMaxSize.
    bool Assign(std::uint8_t*& block, std::uint32_t n, bool adopt);
    // Hands the unread bytes to the caller as one array block (delete[]) and
    // leaves the buffer empty; returns the former length.
    std::uint32_t Detach(std::uint8_t*& out);

    bool operator==(const DataBuffer& other) const;
    bool operator!=(const DataBuffer& other) const { return !(*this == other); }

    // First unread byte.
    std::uint8_t* GetData() { return m_data + m_offset; }
    const std::uint8_t* GetData() const { return m_data + m_offset; }
    std::uint32_t GetLength() const { return m_length; }
    std::uint32_t GetCapacity() const { return m_capacity; }
    // Free room behind the unread bytes.
    std::uint32_t GetFreeSpace() const { return m_capacity - m_offset - m_length; }
    bool GetCompact() const { return m_compact; }
    void SetCompact(bool compact) { m_compact = compact; }

    // Appending. Each returns false, changing nothing, when the result would
    // exceed kMaxSize.
    bool Write(const void* source, std::uint32_t n);
    bool Reserve(std::uint64_t total);
    bool Allocate(std::uint64_t n);
    bool AppendByte(std::uint8_t v);
    bool AppendUInt16(std::uint16_t v);
    bool AppendUInt32(std::uint32_t v);
    bool AppendUInt64(std::uint64_t v);
    bool AppendDouble(double v);

    // Consuming.
    std::uint32_t Read(std::uint32_t n, void* destination);
    std::uint32_t Peek(std::uint32_t n, void* destination) const;
    std::uint8_t PeekByte(std::uint32_t index) const;
    // width 1, 2, 4 or 8; false, consuming nothing, when fewer bytes are there.
    bool ExtractBytes(std::uint32_t width, void* destination);
    // False when fewer than n bytes are there; those bytes are consumed all
    // the same and the string is unchanged.
    bool ReadString(std::uint32_t n, std::string& out);
    // Moves n bytes into destination as its whole storage (capacity n). On a
    // short buffer the bytes there are consumed, destination is unchanged and
    // the answer is false.
    bool ExtractBuffer(std::uint32_t n, DataBuffer& destination);

    // Wrappers around CompressBuffer (method 1) and DecompressBuffer;
    // 1 on success, 0 (buffer unchanged) on failure.
    int Compress();
    int Decompress();
    int CompressTo(DataBuffer& destination) const;

private:
    // Reads a counted buffer straight into the storage.
    friend class Serializer;

    void Free();
    void TakeStorage(DataBuffer& other);

    std::uint8_t* m_data = nullptr;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_length = 0;
    std::uint32_t m_offset = 0;
    bool m_compact = true;
};

} // namespace Morvane
