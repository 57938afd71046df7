#pragma once
// The platform library's growable byte buffer: a read side (offset and unread
// length) and an append side. Storage grows in 256-byte steps. The reference
// count belongs to the sessions that share one buffer between their lists.
#include <cstdint>
#include <string>

class msgBuffer {
public:
    msgBuffer() = default;
    // As Assign.
    msgBuffer(uint8_t*& block, uint32_t n, bool adopt);
    // Copy only the other buffer's unread bytes.
    msgBuffer(const msgBuffer& other);
    msgBuffer& operator=(const msgBuffer& other);
    virtual ~msgBuffer();

    // Room for total unread bytes from the start of the storage.
    void Reserve(uint32_t total);
    // Drops the contents; capacity at least n.
    void Allocate(uint32_t n);
    uint32_t Write(const void* bytes, uint32_t n);
    uint32_t Read(uint32_t n, void* destination);
    uint32_t Peek(uint32_t n, void* destination) const;
    uint8_t* GetReadPointer(uint32_t n = 0);
    // Hands the unread bytes over as one block (delete[]) and empties the buffer.
    uint32_t Detach(uint8_t*& out);
    void Assign(uint8_t*& block, uint32_t n, bool adopt);
    void Swap(msgBuffer& other);
    void CopyFrom(const msgBuffer& other);

    // uint16 length, then the characters (texts shorter than 32768).
    void WriteString(const std::string& text);
    // Lengths above 1024 or negative read as empty and consume nothing.
    void ReadString(std::string& text);
    void WriteFixedString(const std::string& text, uint32_t n);

    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetOffset() const { return m_offset; }
    bool HasStorage() const { return m_data != nullptr; }
    bool GetCompactOnRead() const { return m_compact; }
    void SetCompactOnRead(bool compact) { m_compact = compact; }

    int AddRef() { return ++m_refs; }
    // Deletes the buffer when the count falls to 0 or below.
    int Release();
    int GetRefCount() const { return m_refs; }

private:
    void MoveToFront();

    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_offset = 0;
    int32_t m_refs = 0;
    bool m_compact = true;
};
