#include "ostrel2/storage/stoFileBuffer.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFile.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <climits>

stoFileBuffer::stoFileBuffer(stoFile* stream)
    : m_stream(stream), m_direct(nullptr), m_capacity(kCapacity), m_length(0)
{
    int length = stream ? stream->GetLength() : -1;
    m_length = length > 0 ? length : 0;
    if (auto* memory = dynamic_cast<stoFileMemory*>(stream))
        m_direct = memory->GetFixedData();
    SetWindow(0, 0);
}

namespace
{
int ReadAt(stoFile* stream, int64_t offset, uint8_t* into, int64_t count)
{
    if (count <= 0)
        return 0;
    if (offset > INT_MAX || stream->Seek(int(offset), 0) != 0)
        return -1;
    return stream->Read(into, uint32_t(count));
}

// The stream ends where reading the bytes would leave it, and fails where
// that read would fail; the bytes themselves are already in place.
int SkipAt(stoFile* stream, int64_t offset, int64_t count)
{
    if (count <= 0)
        return 0;
    if (offset > INT_MAX || stream->Seek(int(offset), 0) != 0)
        return -1;
    return offset + count > INT_MAX ? -1 : stream->Seek(int(offset + count), 0);
}
} // namespace

int stoFileBuffer::FillBuffer(int64_t offset)
{
    if (!m_stream || offset < 0 || offset > m_length)
        return -1;
    const int64_t newFill = std::min<int64_t>(m_capacity, m_length - offset);
    const int64_t oldStart = m_windowStart;
    const int64_t oldFill = m_end - m_base;
    const int64_t oldEnd = m_windowStart + oldFill;
    const bool direct = m_direct != nullptr;
    uint8_t* data = m_data;
    // Moves held bytes inside the copy; a direct window needs no move.
    auto move = [&](int64_t to, int64_t from, int64_t n) {
        if (!direct && n > 0)
            memmove(data + to, data + from, size_t(n));
    };
    auto read = [&](int64_t at, int64_t into, int64_t n) {
        return direct ? SkipAt(m_stream, at, n) : ReadAt(m_stream, at, data + into, n);
    };
    int result;
    if (offset >= oldStart && offset < oldEnd) {
        // The tail of the old window becomes the head of the new one.
        int64_t keep = oldEnd - offset;
        move(0, offset - oldStart, keep);
        result = read(offset + keep, keep, newFill - keep);
    } else if (offset < oldStart && offset + m_capacity >= oldStart && oldFill > 0) {
        // The old window moves up; only the gap in front (and any tail the
        // old window did not reach) is read.
        int64_t gap = oldStart - offset;
        int64_t keep = std::min<int64_t>(oldFill, newFill - gap);
        move(gap, 0, keep);
        result = read(offset, 0, std::min<int64_t>(gap, newFill));
        if (result == 0 && keep > 0 && gap + keep < newFill)
            result = read(oldStart + keep, gap + keep, newFill - gap - keep);
    } else {
        result = read(offset, 0, newFill);
    }
    SetWindow(offset, result == 0 ? uint32_t(newFill) : 0);
    return result;
}

bool stoFileBuffer::Refill(uint32_t n)
{
    if (int64_t(n) > m_length - Tell())
        return false;
    if (FillBuffer(Tell()) != 0)
        return false;
    return n <= Available();
}

int stoFileBuffer::Seek(int64_t offset, int origin)
{
    int64_t target;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = Tell() + offset;
        break;
    case 2:
        target = m_length - offset;
        break;
    default:
        COR_REPORT_AT("storage/stoFileBuffer", 55, corLevelError, "Unimplemented code reached");
        return -1;
    }
    return MoveTo(target) ? 0 : -1;
}

void stoFileBuffer::Swap2(void* value)
{
    auto* b = static_cast<uint8_t*>(value);
    std::swap(b[0], b[1]);
}

void stoFileBuffer::Swap4(void* value)
{
    auto* b = static_cast<uint8_t*>(value);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

void stoFileBuffer::Swap8(void* value)
{
    auto* b = static_cast<uint8_t*>(value);
    for (int i = 0; i < 4; ++i)
        std::swap(b[i], b[7 - i]);
}
