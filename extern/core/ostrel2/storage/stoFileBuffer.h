#pragma once
// A 16 KB read window over a stoFile. Refills keep the bytes already held,
// so seeks and peeks near the current offset cost no stream read. Over a
// memory stream that never moves (the caller's bytes) the window points
// into those bytes instead of copying them; the stream is still moved as a
// copying refill would move it.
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
    int64_t Tell() const { return int64_t(reinterpret_cast<uintptr_t>(m_current) - m_origin); }
    int64_t GetLength() const { return m_length; }
    int64_t Remaining() const { return m_length - Tell(); }

    // Moves to an offset inside 0..length, keeping the window when it holds it.
    bool MoveTo(int64_t offset)
    {
        if (offset < 0 || offset > m_length)
            return false;
        const int64_t inWindow = offset - m_windowStart;
        if (inWindow >= 0 && inWindow <= m_end - m_base)
            m_current = m_base + inWindow;
        else
            SetWindow(offset, 0);
        return true;
    }
    // Makes n bytes available at the position; false when they do not exist.
    bool Ensure(uint32_t n)
    {
        if (n <= Available())
            return true;
        return Refill(n);
    }
    const uint8_t* Current() const { return m_current; }
    void Advance(uint32_t n) { m_current += n; }
    uint32_t Available() const { return uint32_t(m_end - m_current); }
    stoFile* GetStream() const { return m_stream; }

    // In-place byte-order reversal for a big-endian form.
    static void Swap2(void* value);
    static void Swap4(void* value);
    static void Swap8(void* value);

    stoFileBuffer(const stoFileBuffer&) = delete;
    stoFileBuffer& operator=(const stoFileBuffer&) = delete;

private:
    bool Refill(uint32_t n);
    // An empty or just-filled window starting at offset, the position at its start.
    void SetWindow(int64_t offset, uint32_t fill)
    {
        m_windowStart = offset;
        m_base = m_current = m_direct ? m_direct + offset : m_data;
        m_end = m_base + fill;
        m_origin = reinterpret_cast<uintptr_t>(m_base) - uint64_t(offset);
    }

    // The window is [m_base, m_end), holding the stream's bytes from
    // m_windowStart on; m_current is the position. m_origin is the address
    // offset 0 would have, so the offset of m_current is one subtraction.
    const uint8_t* m_current;
    const uint8_t* m_end;
    uintptr_t m_origin;
    const uint8_t* m_base;
    int64_t m_windowStart;
    stoFile* m_stream;
    // The stream's own bytes when the window may point into them, else null.
    const uint8_t* m_direct;
    uint32_t m_capacity;
    int64_t m_length;
    uint8_t m_data[kCapacity];
};
