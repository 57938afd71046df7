#pragma once
// A stream in memory: either a growable block of the "stoFileMemory" heap or
// a fixed window over the caller's memory (never grown).
#include "ostrel2/storage/stoFile.h"

#include <cstddef>

class memNamedHeap;

class stoFileMemory : public stoFile {
public:
    // Empty and writable, owning a block of the given capacity.
    explicit stoFileMemory(int capacity);
    // Over the caller's memory: length and capacity are size, position 0.
    stoFileMemory(const void* data, int size);
    stoFileMemory(void* data, int size, bool writable);
    ~stoFileMemory() override;

    int Seek(int offset, int origin) override;
    int Rewind() override;
    int Flush() override;
    bool IsEOF() override;
    int Read(void* buffer, uint32_t count) override;
    int Write(const void* buffer, uint32_t count) override;
    int GetLength() override;
    bool IsOpen() override;
    bool CanRead() override;
    bool CanWrite() override;
    bool IsSeekable() override;
    int Tell() override;
    void* AcquireMemoryBuffer(int* outLength) override;
    void ReleaseMemoryBuffer() override;
    virtual int Clear();

    int GetCapacity() const { return m_capacity; }
    const uint8_t* GetData() const { return m_data; }
    // The bytes of a writable stream, for filling it in place; null otherwise.
    uint8_t* GetWritableData() { return m_writable ? m_data : nullptr; }
    // The caller's bytes of a stream over them, which never move; null for
    // a stream owning a block (a write may move it).
    const uint8_t* GetFixedData() const { return m_block ? nullptr : m_data; }
    // After filling in place: 0..capacity, the position kept inside; else -1.
    int SetLength(int length);

    // The heap of memory streams and their blocks, created on first use.
    static memNamedHeap& GetHeap();
    // A null result (heap exhausted) makes the new-expression yield null.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

    stoFileMemory(const stoFileMemory&) = delete;
    stoFileMemory& operator=(const stoFileMemory&) = delete;

private:
    uint8_t* m_data;
    int m_position;
    int m_length;
    int m_capacity;
    void* m_block;
    int m_blockSize;
    bool m_writable;
};
