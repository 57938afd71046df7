/*
 * Writes script call arguments as tagged little-endian bytes and reads one fixed shape of them
 * back. An appender puts a header byte into m_items, with the kind in the high half and a small
 * value or a size code in the low half, then any payload, and raises m_count. Frame wraps the
 * items collected so far into one tuple. ReadOneText works on raw client bytes, checking sizes
 * before it reads and the text with IsUtf8.
 */
#include "tools/server/scriptargs.h"

#include <cstring>

namespace Morvane::server {

namespace {

void PutLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint64_t GetLE(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// A header with a count: inline up to 12, then the smallest field that holds it.
void PutCounted(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t count)
{
    if (count <= 12) {
        out.push_back(std::uint8_t(kind << 4 | count));
    } else if (count <= 0xFF) {
        out.push_back(std::uint8_t(kind << 4 | 13));
        PutLE(out, count, 1);
    } else if (count <= 0xFFFF) {
        // A tuple of 300 values starts 8E 2C 01: kind 8, code 14 for a two-byte count, then the
        // count.
        out.push_back(std::uint8_t(kind << 4 | 14));
        PutLE(out, count, 2);
    } else {
        out.push_back(std::uint8_t(kind << 4 | 15));
        PutLE(out, count, 4);
    }
}

}  // namespace

// Picks the shortest form: 12 is the single byte 1C, 13 is 1D 0D, 200 is 1E C8 00. A negative
// value keeps its two's complement low bytes, so -1 is 1D FF.
ScriptArguments& ScriptArguments::Int(std::int32_t value)
{
    if (value >= 0 && value <= 12) {
        m_items.push_back(std::uint8_t(0x10 | value));
    } else if (value >= -128 && value <= 127) {
        m_items.push_back(0x1D);
        PutLE(m_items, std::uint32_t(value), 1);
    } else if (value >= -32768 && value <= 32767) {
        m_items.push_back(0x1E);
        PutLE(m_items, std::uint32_t(value), 2);
    } else {
        m_items.push_back(0x1F);
        PutLE(m_items, std::uint32_t(value), 4);
    }
    ++m_count;
    return *this;
}

ScriptArguments& ScriptArguments::Long(std::uint64_t value)
{
    if (value == 0) {
        m_items.push_back(0x20);
    } else {
        m_items.push_back(0x2F);
        PutLE(m_items, value, 8);
    }
    ++m_count;
    return *this;
}

ScriptArguments& ScriptArguments::Float(double value)
{
    // Always the whole double: the shorter forms round.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    m_items.push_back(0x3E);
    PutLE(m_items, bits, 8);
    ++m_count;
    return *this;
}

ScriptArguments& ScriptArguments::Text(std::string_view utf8)
{
    if (utf8.empty()) {
        m_items.push_back(0x50);
    } else {
        // Lengths never take the inline codes.
        const std::size_t n = utf8.size();
        const int field = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : 4;
        m_items.push_back(std::uint8_t(field == 1 ? 0x5D : field == 2 ? 0x5E : 0x5F));
        PutLE(m_items, n, field);
        m_items.insert(m_items.end(), utf8.begin(), utf8.end());
    }
    ++m_count;
    return *this;
}

std::vector<std::uint8_t> ScriptArguments::Frame() const
{
    // The tuple header needs the final count, so it is made here and not while values are added.
    // m_items is left as it is: more values may follow, and a later frame holds them all.
    std::vector<std::uint8_t> out = {'O'};
    PutCounted(out, 8, m_count);
    out.insert(out.end(), m_items.begin(), m_items.end());
    out.push_back('f');
    return out;
}

bool IsUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t c = std::uint8_t(bytes[i]);
        int more = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + more is the index of the sequence's last byte, so a sequence cut off by the end
        // fails before its bytes are read.
        if (i + std::size_t(more) >= bytes.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const std::uint8_t next = std::uint8_t(bytes[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes: the least code that needs that many. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        static const std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += std::size_t(more) + 1;
    }
    return true;
}

bool ReadOneText(const std::uint8_t* bytes, std::size_t n, std::size_t maxBytes, std::string& text)
{
    // 'O', a tuple of one, a string header, its length field, the text, 'f'.
    if (n < 4 || bytes[0] != 'O' || bytes[1] != 0x81)
        return false;
    const std::uint8_t header = bytes[2];
    const std::uint8_t kind = header >> 4, size = header & 15;
    // Sizes below 13 are inline lengths and are refused, among them the lone 50 that Text writes
    // for an empty string.
    if ((kind != 4 && kind != 5) || size < 13)
        return false;
    const int field = size == 13 ? 1 : size == 14 ? 2 : 4;
    // With room for the field and the terminator assured, n - start - 1 below cannot wrap.
    if (n < 3 + std::size_t(field) + 1)
        return false;
    const std::uint64_t length = GetLE(bytes + 3, field);
    const std::size_t start = 3 + std::size_t(field);
    if (length > maxBytes || length > n - start - 1 || bytes[start + length] != 'f')
        return false;
    std::string out(reinterpret_cast<const char*>(bytes + start), std::size_t(length));
    if (!IsUtf8(out))
        return false;
    // Set only after every check, so a refused frame leaves the caller's text alone.
    text = std::move(out);
    return true;
}

}  // namespace Morvane::server
