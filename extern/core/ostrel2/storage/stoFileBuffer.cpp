#include "ostrel2/storage/stoFileBuffer.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFile.h"

#include <algorithm>
#include <climits>

stoFileBuffer::stoFileBuffer(stoFile* stream)
    : m_stream(stream), m_position(0), m_windowStart(0), m_fill(0), m_capacity(kCapacity), m_length(0)
{
    int length = stream ? stream->GetLength() : -1;
    m_length = length > 0 ? length : 0;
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
} // namespace

int stoFileBuffer::FillBuffer(int64_t offset)
{
    if (!m_stream || offset < 0 || offset > m_length)
        return -1;
    const int64_t newFill = std::min<int64_t>(m_capacity, m_length - offset);
    const int64_t oldStart = m_windowStart;
    const int64_t oldEnd = m_windowStart + m_fill;
    int result;
    if (offset >= oldStart && offset < oldEnd) {
        // The tail of the old window becomes the head of the new one.
        int64_t keep = oldEnd - offset;
        memmove(m_data, m_data + (offset - oldStart), size_t(keep));
        result = ReadAt(m_stream, offset + keep, m_data + keep, newFill - keep);
    } else if (offset < oldStart && offset + m_capacity >= oldStart && m_fill > 0) {
        // The old window moves up; only the gap in front (and any tail the
        // old window did not reach) is read.
        int64_t gap = oldStart - offset;
        int64_t keep = std::min<int64_t>(m_fill, newFill - gap);
        if (keep > 0)
            memmove(m_data + gap, m_data, size_t(keep));
        result = ReadAt(m_stream, offset, m_data, std::min<int64_t>(gap, newFill));
        if (result == 0 && keep > 0 && gap + keep < newFill)
            result = ReadAt(m_stream, oldStart + keep, m_data + gap + keep, newFill - gap - keep);
    } else {
        result = ReadAt(m_stream, offset, m_data, newFill);
    }
    m_windowStart = offset;
    m_position = 0;
    m_fill = result == 0 ? uint32_t(newFill) : 0;
    return result;
}

bool stoFileBuffer::Refill(uint32_t n)
{
    if (int64_t(n) > m_length - Tell())
        return false;
    if (FillBuffer(Tell()) != 0)
        return false;
    return n <= m_fill;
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
