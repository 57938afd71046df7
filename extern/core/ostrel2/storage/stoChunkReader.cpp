/*
 * Reads a tree of tagged, nested chunks from a stream in either a binary or a text form. The mode
 * comes from the file header or from the caller; binary values are then copied out of m_buffer,
 * while text values pass through ReadToken, which can hold back one token in m_pushed. Open chunks
 * sit on m_stack, and each record keeps the m_limit of its parent. A failure leaves m_error at -1,
 * which blocks further token reads until EndChunkSlow clears it and moves to the end of the chunk,
 * so one damaged chunk need not spoil its siblings.
 */
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
const char kSource[] = "storage/stoChunk";

bool IsSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Puts the first character in the highest byte, so "ABCD" becomes 0x41424344. The text must have
// at least four characters; both callers test for a size of 4 first.
uint32_t TagOf(const std::string& text)
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The casts to uint8_t matter because tolower() is undefined for negative values, which a plain
// char above 127 may have.
bool EqualsCaseless(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(uint8_t(a[i])) != tolower(uint8_t(b[i])))
            return false;
    return true;
}
} // namespace

// Parses the whole token as decimal digits, with a leading minus only for signed types; a plus
// sign, a blank or trailing text makes it fail. The destination is written only after every check
// has passed, so it keeps its old content when -1 is returned.
int ConvertToInteger(const std::string& token, void* destination, int size, bool isSigned)
{
    if (token.empty())
        return -1;
    size_t i = 0;
    bool negative = false;
    if (token[0] == '-') {
        if (!isSigned)
            return -1;
        negative = true;
        i = 1;
    }
    uint64_t magnitude = 0;
    for (; i < token.size(); ++i) {
        char c = token[i];
        if (c < '0' || c > '9')
            return -1;
        uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, since the product itself could wrap. With 1844674407370955161
        // read so far, a next digit of 5 gives exactly the 64-bit maximum and passes, while a 6
        // lowers the quotient by one and is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return -1;
        magnitude = magnitude * 10 + digit;
    }
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        COR_REPORT_AT(kSource, isSigned ? 942 : 918, corLevelError, "Invalid integer length in ConvertToInteger()");
        return -1;
    }
    const int bits = size * 8;
    uint64_t value;
    if (isSigned) {
        // The negative range reaches one further than the positive. For size 1 maxPositive is 127,
        // so "127" and "-128" pass, but "128" and "-129" do not.
        uint64_t maxPositive = (uint64_t(1) << (bits - 1)) - 1;
        if (negative ? magnitude > maxPositive + 1 : magnitude > maxPositive)
            return -1;
        // Unsigned subtraction wraps to the two's complement pattern: a magnitude of 128 becomes
        // 0xFFFFFFFFFFFFFF80, whose low byte 0x80 is -128 as an int8_t.
        value = negative ? uint64_t(0) - magnitude : magnitude;
    } else {
        // Shifting a 64-bit value by 64 is undefined, so the full width takes its maximum
        // directly.
        uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << bits) - 1;
        if (magnitude > max)
            return -1;
        value = magnitude;
    }
    // Little-endian host: the n low-order bytes come first.
    memcpy(destination, &value, size_t(size));
    return 0;
}

// Starts out invalid; only ReadHeader can turn m_valid on. m_limit begins as the stream length and
// is taken from m_buffer, which therefore has to be initialised before it.
stoChunkReader::stoChunkReader(stoFile* stream)
    : m_buffer(stream), m_error(0), m_limit(m_buffer.GetLength()), m_mode(stoChunkBinary), m_valid(false)
{
    m_stack.reserve(16);
    ReadHeader();
}

// For streams without a file header: nothing is read here, the caller's mode stands and the reader
// is valid at once.
stoChunkReader::stoChunkReader(stoFile* stream, int mode, bool bigEndian)
    : m_buffer(stream), m_error(0), m_limit(m_buffer.GetLength()), m_mode(mode), m_valid(true)
{
    m_stack.reserve(16);
    if (bigEndian)
        COR_REPORT_AT(kSource, 377, corLevelError, "Unimplemented code reached");
}

stoChunkReader::~stoChunkReader() = default;

// The header is eight bytes: "CHNK", a form letter, a byte-order letter and two bytes that are not
// looked at. m_valid becomes true only for a known form together with order 'L'. A header with a
// bad letter has already been stepped over when it is refused.
void stoChunkReader::ReadHeader()
{
    if (m_buffer.Ensure(8)) {
        const uint8_t* h = m_buffer.Current();
        if (memcmp(h, "CHNK", 4) == 0) {
            uint8_t form = h[4];
            uint8_t order = h[5];
            m_buffer.Advance(8);
            if (form == 'B')
                m_mode = stoChunkBinary;
            else if (form == 'T')
                m_mode = stoChunkText;
            else {
                COR_REPORT_AT(kSource, 401, corLevelError, "Invalid mode in chunk file header");
                return;
            }
            if (order == 'L') {
                m_valid = true;
            } else if (order == 'B') {
                // Only little-endian files are written; a big-endian one
                // would be read as garbage, so it is refused.
                COR_REPORT_AT(kSource, 418, corLevelError, "Unimplemented code reached");
            } else {
                COR_REPORT_AT(kSource, 412, corLevelError, "Invalid endian specifier in chunk file header");
            }
            return;
        }
    }
    // Without the signature nothing is reported. The position goes to offset 0, so the bytes just
    // examined can still be read as data, and m_valid tells the caller that no header was found.
    m_buffer.MoveTo(0);
    m_mode = stoChunkBinary;
    m_valid = false;
}

std::string stoChunkReader::GetChunkName() const
{
    return m_stack.empty() ? std::string() : FourCCToString(m_stack.back().tag);
}

// ---------------------------------------------------------------------------
// Chunks

int stoChunkReader::BeginBinary(bool report)
{
    // The words are tag, data size, version and one more that is kept in the record;
    // stoChunkWriter stores them in this order, with the last one zero.
    uint32_t header[4];
    if (m_buffer.Ensure(sizeof header)) {
        memcpy(header, m_buffer.Current(), sizeof header);
        m_buffer.Advance(sizeof header);
    } else {
        m_error = -1;
    }
    // This also catches an error left by an earlier read. The header has then been consumed, but
    // no chunk is opened.
    if (m_error < 0)
        return -1;
    // Tell() already stands behind the header, so the size counts data only: data starting at 24
    // with a size of 100 ends at 124. The sum is made in 64 bits because a 32-bit one could wrap
    // and slip under the limit.
    const int64_t end = Tell() + int64_t(header[1]);
    const int64_t limit = Limit();
    if (end > limit) {
        // A damaged size would send EndChunk outside the parent.
        if (report)
            COR_REPORT(kSource, corLevelError, "Chunk \"%s\" of %u bytes ends past its parent chunk or the stream",
                       FourCCToString(header[0]).c_str(), header[1]);
        m_error = -1;
        return -1;
    }
    // The parent's m_limit is saved in the record before it is replaced, so that it is still known
    // when this chunk is closed.
    m_stack.push_back({header[0], header[1], header[2], header[3], end, m_limit});
    m_limit = end;
    return 0;
}

// Expects the keyword, a quoted four-character tag, a version and an opening brace as separate
// tokens, for example CHUNK "ABCD" 3 {. The record is pushed only after all of them have been
// accepted, so a failed call leaves the stack as it was and needs no matching end.
int stoChunkReader::BeginText()
{
    std::string token;
    if (m_error < 0 || ReadToken(token, false) < 0) {
        COR_REPORT_AT(kSource, 441, corLevelError, "Error finding chunk token");
        m_error = -1;
        return -1;
    }
    if (!EqualsCaseless(token, "CHUNK")) {
        COR_REPORT_AT(kSource, 446, corLevelError, "Expected \"CHUNK\" keyword but got \"%s\"", token.c_str());
        m_error = -1;
        return -1;
    }
    std::string tag;
    if (ReadQuotedString(tag) < 0) {
        COR_REPORT_AT(kSource, 450, corLevelError, "Invalid chunk tag: \"%s\"", tag.c_str());
        m_error = -1;
        return -1;
    }
    if (tag.size() != 4) {
        COR_REPORT_AT(kSource, 455, corLevelError, "Chunk tag not FOURCC: \"%s\"", tag.c_str());
        m_error = -1;
        return -1;
    }
    uint32_t version = 0;
    if (ReadTextUint32(&version) < 0) {
        COR_REPORT_AT(kSource, 467, corLevelError, "Could not read chunk version");
        m_error = -1;
        return -1;
    }
    if (ReadToken(token, false) < 0) {
        COR_REPORT_AT(kSource, 470, corLevelError, "Error reading text block marker");
        m_error = -1;
        return -1;
    }
    if (token != "{") {
        COR_REPORT_AT(kSource, 475, corLevelError, "Expected block marker \"{\" but got: \"%s\"", token.c_str());
        m_error = -1;
        return -1;
    }
    // A text chunk does not state its length, so size and end are stored as 0 and EndChunkSlow
    // finds the end by counting braces.
    m_stack.push_back({TagOf(tag), 0, version, 0, 0, m_limit});
    m_limit = 0;
    return 0;
}

// Closes the innermost chunk from wherever reading stopped; data the caller did not read is
// skipped.
int stoChunkReader::EndChunkSlow()
{
    // Errors met inside the chunk end with it. The result of this call therefore speaks only for
    // finding the chunk's end, and a caller who cares about the values must look at the error
    // before closing.
    m_error = 0;
    if (m_stack.empty()) {
        m_error = -1;
        return -1;
    }
    if (m_mode == stoChunkText) {
        // Depth 1 stands for the brace BeginText consumed. If the tokens left are { 5 } }, depth
        // goes 2, 1, 0 and the loop stops at this chunk's own brace. A brace inside a quoted
        // string does not count, because its token still carries the quotes.
        int depth = 1;
        std::string token;
        while (depth > 0) {
            if (ReadToken(token, true) < 0) {
                m_error |= -1;
                COR_REPORT_AT(kSource, 498, corLevelError, "Could not find end of text chunk");
                // The chunk is popped on failure too, which keeps begin and end calls in balance.
                PopChunk();
                return -1;
            }
            if (token == "{")
                ++depth;
            else if (token == "}")
                --depth;
        }
    } else {
        // A token held back from the old position would otherwise be handed out after the jump.
        m_pushed.clear();
        if (!m_buffer.MoveTo(m_stack.back().end))
            m_error = -1;
    }
    PopChunk();
    return m_error;
}

// Returns the tag of the chunk that would open next, or 0 if no chunk header follows, and then
// puts the position and the held-back token back.
uint32_t stoChunkReader::PeekChunkTagSlow()
{
    const int64_t offset = Tell();
    // The offset alone is not enough. If PeekToken has already fetched the word CHUNK, the stream
    // stands behind it and only m_pushed still holds it.
    const std::string pushed = m_pushed;
    uint32_t tag = 0;
    if (m_mode == stoChunkText) {
        std::string token;
        if (ReadToken(token, true) == 0 && token == "CHUNK") {
            std::string text;
            if (ReadQuotedString(text) == 0 && text.size() == 4)
                tag = TagOf(text);
        }
    } else if (BeginBinary(false) == 0) {
        tag = m_stack.back().tag;
        // The chunk was opened only to learn its tag and must not stay on the stack.
        PopChunk();
    }
    if (offset >= 0 && offset <= m_buffer.GetLength())
        m_buffer.MoveTo(offset);
    m_pushed = pushed;
    return tag;
}

// In text form the closing brace is only peeked at and stays in m_pushed, where EndChunkSlow will
// find it.
bool stoChunkReader::AtChunkEndSlow()
{
    if (m_mode == stoChunkText)
        return PeekToken() == "}";
    COR_REPORT_AT(kSource, 533, corLevelError, "Invalid file mode");
    // Answering true lets a loop that reads until the chunk's end come to a stop.
    return true;
}

// Measures to the end of the innermost binary chunk. At top level, and in text form where records
// hold no end, it measures to the end of the stream. A position beyond the end gives 0, not a
// negative count.
int64_t stoChunkReader::GetBytesLeft() const
{
    const int64_t end = (m_mode == stoChunkBinary && !m_stack.empty()) ? m_stack.back().end : m_buffer.GetLength();
    const int64_t left = end - Tell();
    return left > 0 ? left : 0;
}

// The offset counts from the start of the stream, not of the chunk. Inside a binary chunk both
// borders are allowed: with end 124 and size 100, offsets 24 to 124 are accepted. The held-back
// token is dropped even if the seek is then refused.
int stoChunkReader::Seek(int64_t offset)
{
    m_pushed.clear();
    if (m_mode == stoChunkBinary && !m_stack.empty()) {
        const Record& r = m_stack.back();
        if (offset < r.end - int64_t(r.dataSize) || offset > r.end) {
            COR_REPORT_AT(kSource, 856, corLevelError, "Cannot seek outside current chunk frame");
            return -1;
        }
    }
    return m_buffer.MoveTo(offset) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Binary values

int stoChunkReader::ReadBytes(void* destination, uint32_t n)
{
    // Asking for the whole length first means that a block too long for the data fails before the
    // destination is touched. Failure is only returned here; setting m_error is left to the
    // caller.
    if (int64_t(n) > m_buffer.Remaining())
        return -1;
    if (m_buffer.Available() >= n) {
        memcpy(destination, m_buffer.Current(), n);
        m_buffer.Advance(n);
        return 0;
    }
    if (n > stoFileBuffer::kCapacity) {
        // Larger than the window: the buffered part, then straight from the stream.
        uint32_t have = m_buffer.Available();
        memcpy(destination, m_buffer.Current(), have);
        // Tell() has not moved yet, so it still names the first buffered byte. With Tell() at 500,
        // 100 bytes buffered and n at 100000, rest is 600, 99900 bytes come from the stream and
        // the buffer resumes at 100500. The stream takes an int offset, hence the range test
        // before the cast.
        const int64_t rest = Tell() + have;
        stoFile* stream = m_buffer.GetStream();
        if (rest > std::numeric_limits<int>::max() || stream->Seek(int(rest), 0) != 0 ||
            stream->Read(static_cast<uint8_t*>(destination) + have, n - have) != 0) {
            return -1;
        }
        // The stream was moved behind the buffer's back, so the buffer has to be set to the first
        // byte after the block.
        m_buffer.MoveTo(rest + (n - have));
        return 0;
    }
    if (!m_buffer.Ensure(n))
        return -1;
    memcpy(destination, m_buffer.Current(), n);
    m_buffer.Advance(n);
    return 0;
}

// Looks for the zero byte in three stages: a short scan, a search of the buffered bytes, then
// window after window. If the stream ends before a zero is found, -1 is returned and value holds
// the part read so far; m_error is not set here.
int stoChunkReader::ReadStringBinarySlow(std::string& value)
{
    // Strings of up to 63 characters that end inside the window are found
    // without a library call and not copied again when unchanged.
    const uint8_t* p = m_buffer.Current();
    const uint32_t available = m_buffer.Available();
    const uint32_t scan = available < 64 ? available : 64;
    uint32_t n = 0;
    while (n < scan && p[n])
        ++n;
    if (n < scan) {
        const char* text = reinterpret_cast<const char*>(p);
        bool same = value.size() == n;
        for (uint32_t i = 0; same && i < n; ++i)
            same = value[i] == text[i];
        if (!same)
            value.assign(text, n);
        // The extra one steps over the zero byte, so the next value starts right behind it.
        m_buffer.Advance(n + 1);
        return 0;
    }
    if (const void* zero = memchr(p, 0, available)) {
        n = uint32_t(static_cast<const uint8_t*>(zero) - p);
        value.assign(reinterpret_cast<const char*>(p), n);
        m_buffer.Advance(n + 1);
        return 0;
    }
    // Nothing has been consumed up to here, so the loop starts again at the same byte. It appends
    // piece by piece and needs an empty string to begin with.
    value.clear();
    for (;;) {
        if (m_buffer.Available() == 0 && !m_buffer.Ensure(1))
            return -1;
        const uint8_t* p = m_buffer.Current();
        uint32_t available = m_buffer.Available();
        const void* zero = memchr(p, 0, available);
        if (zero) {
            uint32_t n = uint32_t(static_cast<const uint8_t*>(zero) - p);
            value.append(reinterpret_cast<const char*>(p), n);
            m_buffer.Advance(n + 1);
            return 0;
        }
        value.append(reinterpret_cast<const char*>(p), available);
        m_buffer.Advance(available);
    }
}

// A count of zero or less succeeds without reading, whatever m_error holds. After a failure,
// elements read before it may already have been stored.
int stoChunkReader::ReadFloatArraySlow(int count, float* destination)
{
    if (count <= 0)
        return 0;
    int result = 0;
    if (m_mode == stoChunkText) {
        for (int i = 0; i < count && result == 0; ++i)
            result = ReadTextFloat32(&destination[i]);
    } else if (count > 15) {
        // The product needs 64 bits: 1073741824 floats make 4294967296 bytes, which would wrap to
        // 0 in 32 bits and look like a successful empty read.
        uint64_t bytes = uint64_t(count) * 4;
        result = bytes > UINT32_MAX ? -1 : ReadBytes(destination, uint32_t(bytes));
    } else if (m_buffer.Available() >= uint32_t(count) * 4) {
        memcpy(destination, m_buffer.Current(), size_t(count) * 4);
        m_buffer.Advance(uint32_t(count) * 4);
    } else {
        // A short array that crosses the end of the buffered bytes is read value by value,
        // stopping at the first failure.
        for (int i = 0; i < count && result == 0; ++i)
            result = ReadScalar(&destination[i]);
    }
    if (result < 0) {
        m_error = -1;
        return -1;
    }
    return 0;
}

int stoChunkReader::ReadUint16Array(int count, uint16_t* destination)
{
    if (count <= 0)
        return 0;
    int result = 0;
    if (m_mode == stoChunkText) {
        for (int i = 0; i < count && result == 0; ++i)
            result = ReadTextUint16(&destination[i]);
    } else {
        // No overflow test is needed: the largest int count, 2147483647, gives 4294967294 bytes,
        // which still fits in 32 bits.
        result = ReadBytes(destination, uint32_t(count) * 2);
    }
    if (result < 0) {
        m_error = -1;
        return -1;
    }
    return 0;
}

// The results of the rows are not tested one by one, because a failed row leaves its mark in
// m_error. The value returned can thus also stem from an earlier read.
int stoChunkReader::ReadMatrix(float* matrix)
{
    for (int row = 0; row < 4; ++row)
        ReadFloatArray(4, matrix + 4 * row);
    return m_error;
}

// The layout is a list of type codes ended by a zero, and the low byte of a code is the value's
// size. Fields are packed without padding, in memory as in the binary form, so destination must be
// laid out that way.
int stoChunkReader::ReadBlock(void* destination, const uint16_t* layout, int count)
{
    bool known;
    const int elementSize = stoBlockElementSize(layout, known);
    if (!known) {
        COR_REPORT_AT(kSource, 769, corLevelError, "Unhandled block data type");
        m_error = -1;
        return -1;
    }
    if (count <= 0)
        return m_error;
    if (m_mode != stoChunkText) {
        // Widened to 64 bits so that a large count is refused and not wrapped to a short read.
        uint64_t total = uint64_t(elementSize) * uint32_t(count);
        m_error |= total > UINT32_MAX ? -1 : ReadBytes(destination, uint32_t(total));
        return m_error;
    }
    uint8_t* p = static_cast<uint8_t*>(destination);
    for (int e = 0; e < count; ++e) {
        for (const uint16_t* code = layout; *code; ++code) {
            // Values are converted in an aligned buffer and then copied, since a packed field may
            // lie at an odd address, such as a 4-byte value right after a 1-byte one.
            alignas(8) uint8_t value[8];
            int result;
            switch (*code) {
            case stoBlockUint8: result = ReadTextByte(value); break;
            case stoBlockInt8: result = ReadTextSigned8(reinterpret_cast<int8_t*>(value)); break;
            case stoBlockUint16: result = ReadTextUint16(reinterpret_cast<uint16_t*>(value)); break;
            case stoBlockInt16: result = ReadTextInt16(reinterpret_cast<int16_t*>(value)); break;
            case stoBlockUint32: result = ReadTextUint32(reinterpret_cast<uint32_t*>(value)); break;
            case stoBlockInt32: result = ReadTextInt32(reinterpret_cast<int32_t*>(value)); break;
            case stoBlockUint64: result = ReadTextUint64(reinterpret_cast<uint64_t*>(value)); break;
            case stoBlockInt64: result = ReadTextInt64(reinterpret_cast<int64_t*>(value)); break;
            case stoBlockFloat: result = ReadTextFloat32(reinterpret_cast<float*>(value)); break;
            // Only stoBlockDouble can arrive here; any other code without a case was refused by
            // the layout check above.
            default: result = ReadTextFloat64(reinterpret_cast<double*>(value)); break;
            }
            m_error |= result;
            if (result == 0)
                memcpy(p, value, *code & 0xFF);
            // Moves on even after a failure, so each field keeps its own place and a failed one
            // keeps its old content.
            p += *code & 0xFF;
        }
    }
    return m_error;
}

// ---------------------------------------------------------------------------
// Text

int stoChunkReader::ReadToken(std::string& token, bool allowEndMarker)
{
    // With allowEndMarker set, reading goes on despite an earlier error and a closing brace is an
    // ordinary token. EndChunkSlow depends on both to find its way out of a damaged chunk.
    if (m_error < 0 && !allowEndMarker)
        return -1;
    if (!m_pushed.empty()) {
        token.swap(m_pushed);
        m_pushed.clear();
    } else {
        token.clear();
        // Skip white space.
        for (;;) {
            // Running out of data before a token starts is an error; running out inside one simply
            // ends it.
            if (!m_buffer.Ensure(1)) {
                m_error = -1;
                return -1;
            }
            if (!IsSpace(*m_buffer.Current()))
                break;
            m_buffer.Advance(1);
        }
        // White space between quotes belongs to the token, and the quotes are kept: "a b" is one
        // token of five characters. Only the kind of quote that opened a section closes it. Braces
        // split nothing, so they need white space around them to be seen as markers.
        uint8_t quote = 0;
        while (m_buffer.Ensure(1)) {
            uint8_t c = *m_buffer.Current();
            if (!quote && IsSpace(c))
                break;
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            }
            token += char(c);
            m_buffer.Advance(1);
        }
    }
    if (!allowEndMarker && token == "}") {
        COR_REPORT_AT(kSource, 649, corLevelError, "Attempt to read past end of chunk. Ignoring reads until chunk exit");
        m_error = -1;
        // The brace is handed back for EndChunkSlow. If it were lost, the count there would run on
        // and take the parent's brace for this chunk's end.
        m_pushed = "}";
        token.clear();
        return -1;
    }
    return 0;
}

// The reference is to m_pushed itself, which the next ReadToken empties, so compare or copy it
// before reading on. At the end of the stream it is an empty string.
const std::string& stoChunkReader::PeekToken()
{
    if (m_pushed.empty()) {
        std::string token;
        if (ReadToken(token, true) == 0)
            m_pushed.swap(token);
    }
    return m_pushed;
}

int stoChunkReader::ReadQuotedString(std::string& value)
{
    if (ReadToken(value, false) < 0)
        return -1;
    // The length test refuses a lone quote, which would match as both first and last character.
    // The raw token stays in value when it is refused, so callers can show it in their reports.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return -1;
    value = value.substr(1, value.size() - 2);
    return 0;
}

// Reports the bad token and returns -1 for the caller to pass on. It does not set m_error, so a
// wrong value read singly does not by itself block the next token.
int stoChunkReader::Fail(const char* what, int line, const std::string& token)
{
    COR_REPORT_AT(kSource, line, corLevelError, "Expected %s but got \"%s\" in chunk \"%s\"", what, token.c_str(),
                  GetChunkName().c_str());
    return -1;
}

// All the integer readers end here. They differ only in width, sign and the two arguments that go
// into the report, and they share m_token as scratch space.
int stoChunkReader::ReadTextInteger(void* value, int size, bool isSigned, const char* what, int line)
{
    if (ReadToken(m_token, false) < 0 || ConvertToInteger(m_token, value, size, isSigned) < 0)
        return Fail(what, line, m_token);
    return 0;
}

int stoChunkReader::ReadTextFloat64(double* value)
{
    // sscanf expects the decimal point of the current C locale, as does the printing in
    // stoChunkWriter, so files must be read under a locale with the same one.
    if (ReadToken(m_token, false) < 0 || sscanf(m_token.c_str(), "%lf", value) != 1)
        return Fail("float64", 1069, m_token);
    return 0;
}

int stoChunkReader::ReadTextFloat32(float* value)
{
    if (ReadToken(m_token, false) < 0 || sscanf(m_token.c_str(), "%f", value) != 1)
        return Fail("float32", 1055, m_token);
    return 0;
}

int stoChunkReader::ReadTextInt64(int64_t* value)
{
    return ReadTextInteger(value, 8, true, "int64", 1041);
}

int stoChunkReader::ReadTextUint64(uint64_t* value)
{
    return ReadTextInteger(value, 8, false, "uint64", 1032);
}

int stoChunkReader::ReadTextInt32(int32_t* value)
{
    return ReadTextInteger(value, 4, true, "int32", 1023);
}

int stoChunkReader::ReadTextUint32(uint32_t* value)
{
    return ReadTextInteger(value, 4, false, "uint32", 1014);
}

int stoChunkReader::ReadTextInt16(int16_t* value)
{
    return ReadTextInteger(value, 2, true, "int16", 1005);
}

int stoChunkReader::ReadTextUint16(uint16_t* value)
{
    return ReadTextInteger(value, 2, false, "uint16", 996);
}

int stoChunkReader::ReadTextChar(uint8_t* value)
{
    return ReadTextInteger(value, 1, false, "char", 987);
}

int stoChunkReader::ReadTextSigned8(int8_t* value)
{
    return ReadTextInteger(value, 1, true, "char", 987);
}

int stoChunkReader::ReadTextByte(uint8_t* value)
{
    return ReadTextInteger(value, 1, false, "byte", 977);
}

// Goes through a byte because the text may hold any number from 0 to 255, and each one but 0 means
// true. The target is left alone on failure.
int stoChunkReader::ReadTextBool(bool* value)
{
    uint8_t byte;
    if (ReadTextInteger(&byte, 1, false, "bool", 968) < 0)
        return -1;
    *value = byte != 0;
    return 0;
}

int stoChunkReader::ReadTextString(std::string& value)
{
    if (ReadQuotedString(value) < 0)
        return Fail("string", 1077, value);
    return 0;
}

// ---------------------------------------------------------------------------
