#pragma once
// A 16 KB read window over a stoFile. Refills keep the bytes already held,
// so seeks and peeks near the current offset cost no stream read.
#include <cstdint>
#include <cstring>

class stoFile;

class stoFileBuffer {
public:
    enum { kCapacity = 0x4000 };

    // Takes the stream's length now; a stream that grows later is not seen.
    explicit stoFileBuffer(stoFile* stream);

    // Makes [offset, offset + min(capacity, length - offset)) the window;
    // the stream read's result.
    int FillBuffer(int64_t offset);
    // Origin 0 from the start, 1 from the current offset, 2 back from the end.
    int Seek(int64_t offset, int origin);
    int64_t Tell() const { return m_windowStart + m_position; }
    int64_t GetLength() const { return m_length; }
    int64_t Remaining() const { return m_length - Tell(); }

    // Moves to an offset inside 0..length, keeping the window when it holds it.
    bool MoveTo(int64_t offset)
    {
        if (offset < 0 || offset > m_length)
            return false;
        if (offset >= m_windowStart && offset <= m_windowStart + m_fill) {
            m_position = uint32_t(offset - m_windowStart);
        } else {
            m_windowStart = offset;
            m_position = 0;
            m_fill = 0;
        }
        return true;
    }
    // Makes n bytes available at the position; false when they do not exist.
    bool Ensure(uint32_t n)
    {
        if (m_position + n <= m_fill)
            return true;
        return Refill(n);
    }
    const uint8_t* Current() const { return m_data + m_position; }
    void Advance(uint32_t n) { m_position += n; }
    uint32_t Available() const { return m_fill - m_position; }
    stoFile* GetStream() const { return m_stream; }

    // In-place byte-order reversal for a big-endian form.
    static void Swap2(void* value);
    static void Swap4(void* value);
    static void Swap8(void* value);

private:
    bool Refill(uint32_t n);

    stoFile* m_stream;
    uint32_t m_position;
    int64_t m_windowStart;
    uint32_t m_fill;
    uint32_t m_capacity;
    int64_t m_length;
    uint8_t m_data[kCapacity];
};
