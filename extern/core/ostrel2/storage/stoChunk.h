#pragma once
// The tagged chunk format of every engine asset: an 8-byte file header
// ("CHNK", form "B" or "T", byte order "L", "XX") and nested chunks of a
// four-character tag and a version holding values and further chunks, in a
// compact little-endian binary form or an indented text form.
#include "ostrel2/storage/stoFileBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

class stoFile;
class utlStringId;

// Tag as text: the bytes from the most significant down, up to a zero byte.
std::string FourCCToString(uint32_t tag);

// Element codes of block writes and reads: low byte the size, high byte the kind.
enum stoChunkBlockType : uint16_t {
    stoBlockUint8 = 0x0101,
    stoBlockUint16 = 0x0202,
    stoBlockInt16 = 0x0302,
    stoBlockUint32 = 0x0404,
    stoBlockInt32 = 0x0504,
    stoBlockUint64 = 0x0608,
    stoBlockInt64 = 0x0708,
    stoBlockFloat = 0x0804,
    stoBlockDouble = 0x0908,
    stoBlockInt8 = 0x0A01,
    stoBlockEnd = 0,
};

// Bytes of one element of a 0-terminated layout; known is false when the
// layout holds a code outside stoChunkBlockType.
int stoBlockElementSize(const uint16_t* layout, bool& known);

enum { stoChunkBinary = 0, stoChunkText = 1 };

class stoChunkWriter {
public:
    // Writes the file header unless skipHeader. The stream is not owned and
    // must support Tell and Seek in binary mode.
    stoChunkWriter(stoFile* stream, int mode, bool bigEndian = false, bool skipHeader = false);

    int WriteHeader();
    int BeginChunk(uint32_t tag, uint32_t version);
    // Binary mode patches the chunk's data size into its header.
    int EndChunk();
    // Text placement of one item on the current line (wrapped at 120).
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Every write's result is ORed into the error state, which is returned.
    int WriteBool(const bool* value);
    int WriteByte(const uint8_t* value);
    int WriteUint16(const uint16_t* value);
    int WriteInt16(const int16_t* value);
    int WriteInt32(const int32_t* value);
    int WriteUint32(const uint32_t* value);
    int WriteFloat(const float* value);
    // Text mode refuses a string holding a double quote (there is no escape),
    // binary mode one holding a zero byte (its end marker).
    int WriteString(const std::string& text);
    int WriteSymbol(utlStringId symbol);
    // The characters and their zero; the stream's result, state untouched.
    int WriteStringBinary(const char* text);
    int WriteFloatArray(int count, const float* values);
    int WriteUint16Array(int count, const uint16_t* values);
    // count elements of the 0-terminated layout of stoChunkBlockType codes.
    int WriteBlock(const void* data, const uint16_t* layout, int count);

    // Single text items, the line is not ended.
    int WriteToken(const std::string& value);
    int WriteToken(const char* value);
    int WriteToken(double value);
    int WriteToken(float value);
    int WriteToken(int64_t value);
    int WriteToken(uint64_t value);
    int WriteToken(int32_t value);
    int WriteToken(uint32_t value);
    int WriteToken(int16_t value);
    int WriteToken(uint16_t value);
    int WriteToken(uint8_t value);

    int GetErrorState() const { return m_error; }
    int GetMode() const { return m_mode; }
    int GetDepth() const { return int(m_stack.size()); }

    stoChunkWriter(const stoChunkWriter&) = delete;
    stoChunkWriter& operator=(const stoChunkWriter&) = delete;

private:
    struct Record {
        uint32_t tag;
        uint32_t dataSize;
        uint32_t version;
        uint32_t reserved;
        int64_t start;
    };

    int Place(const char* text, size_t n);
    int EndLine();
    int Put(const void* data, uint32_t n);
    int WriteChunkHeader(const Record& record);

    stoFile* m_stream;
    int m_error;
    std::vector<Record> m_stack;
    int m_mode;
    int m_column;
};

class stoChunkWriterScope {
public:
    stoChunkWriterScope(stoChunkWriter& writer, uint32_t tag, uint32_t version) : m_writer(writer)
    {
        m_writer.BeginChunk(tag, version);
    }
    ~stoChunkWriterScope() { m_writer.EndChunk(); }
    stoChunkWriterScope(const stoChunkWriterScope&) = delete;
    stoChunkWriterScope& operator=(const stoChunkWriterScope&) = delete;

private:
    stoChunkWriter& m_writer;
};

// Decimal text to an integer of 1, 2, 4 or 8 bytes; 0, or -1 leaving the
// destination untouched. Values beyond 64 bits fail.
int ConvertToInteger(const std::string& token, void* destination, int size, bool isSigned);

class stoChunkReader {
public:
    // Reads the file header, which decides mode and validity.
    explicit stoChunkReader(stoFile* stream);
    // For data without a file header, in the given mode.
    stoChunkReader(stoFile* stream, int mode, bool bigEndian);
    ~stoChunkReader();

    bool IsValid() const { return m_valid; }
    int GetMode() const { return m_mode; }
    int GetErrorState() const { return m_error; }
    bool HasFailed() const { return m_error < 0; }
    int64_t Tell() const { return m_buffer.Tell(); }
    int GetDepth() const { return int(m_stack.size()); }

    int BeginChunk()
    {
        // A whole header in the window: read in place.
        if (m_mode != stoChunkText && m_error >= 0 && m_buffer.Available() >= 16) {
            uint32_t header[4];
            memcpy(header, m_buffer.Current(), sizeof header);
            const int64_t end = Tell() + 16 + int64_t(header[1]);
            if (end <= m_limit) {
                m_buffer.Advance(16);
                m_stack.push_back({header[0], header[1], header[2], header[3], end, m_limit});
                m_limit = end;
                return 0;
            }
        }
        return m_mode == stoChunkText ? BeginText() : BeginBinary(true);
    }
    // Skips the rest of the innermost chunk and clears the error state.
    int EndChunk()
    {
        if (m_mode != stoChunkText && !m_stack.empty()) {
            // Tested first: clearing stores a character, which makes the
            // compiler reload every member after it.
            if (!m_pushed.empty())
                m_pushed.clear();
            m_error = m_buffer.MoveTo(m_limit) ? 0 : -1;
            PopChunk();
            return m_error;
        }
        return EndChunkSlow();
    }
    // The next chunk's tag, or 0; the read position does not move.
    uint32_t PeekChunkTag()
    {
        // A whole header in the window: read in place.
        if (m_mode != stoChunkText && m_error >= 0 && m_buffer.Available() >= 16) {
            uint32_t header[2];
            memcpy(header, m_buffer.Current(), sizeof header);
            if (Tell() + 16 + int64_t(header[1]) <= m_limit)
                return header[0];
            m_error = -1;   // as beginning it would
            return 0;
        }
        return PeekChunkTagSlow();
    }
    bool AtChunkEnd()
    {
        if (m_mode == stoChunkBinary)
            return Tell() == m_limit;
        return AtChunkEndSlow();
    }
    std::string GetChunkName() const;
    uint32_t GetChunkTag() const { return m_stack.empty() ? 0 : m_stack.back().tag; }
    uint32_t GetChunkVersion() const { return m_stack.empty() ? 0 : m_stack.back().version; }
    // Binary mode: only inside the innermost chunk's data.
    int Seek(int64_t offset);
    // Bytes a read may still take: to the innermost chunk's end in binary
    // mode, to the stream's end in text mode (text chunks carry no size).
    // Readers bound counts from the data by it before allocating.
    int64_t GetBytesLeft() const;

    // Binary reads copy straight out of the window, bounds checked; the text
    // form converts tokens. Binary reads are bounded by the stream, not by
    // the innermost chunk: a read at a chunk's end takes the bytes of what
    // follows it (a string runs to the next zero byte wherever it is). A
    // reader of a counted list bounds the count by GetBytesLeft() and checks
    // that its last read ended inside the chunk. Text reads stop at the
    // chunk's "}".
    int ReadBool(bool* value)
    {
        if (m_mode == stoChunkText)
            return ReadTextBool(value);
        uint8_t byte;
        if (ReadScalar(&byte) < 0)
            return -1;
        *value = byte != 0;
        return 0;
    }
    int ReadByte(uint8_t* value) { return m_mode == stoChunkText ? ReadTextByte(value) : ReadScalar(value); }
    int ReadInt16(int16_t* value) { return m_mode == stoChunkText ? ReadTextInt16(value) : ReadScalar(value); }
    int ReadUint32(uint32_t* value) { return m_mode == stoChunkText ? ReadTextUint32(value) : ReadScalar(value); }
    int ReadInt32(int32_t* value) { return m_mode == stoChunkText ? ReadTextInt32(value) : ReadScalar(value); }
    int ReadFloat(float* value) { return m_mode == stoChunkText ? ReadTextFloat32(value) : ReadScalar(value); }
    int ReadString(std::string& value)
    {
        return m_mode == stoChunkText ? ReadTextString(value) : ReadStringBinary(value);
    }
    int ReadInt16Binary(int16_t* value) { return ReadScalar(value); }

    int ReadStringBinary(std::string& value)
    {
        // Most strings are short: one that ends within the next 8 bytes is
        // found with one word test and is not copied again when the string
        // already holds it (readers reuse one string for a run of names).
        if (m_buffer.Available() >= 8) {
            const uint8_t* p = m_buffer.Current();
            uint64_t word;
            memcpy(&word, p, 8);
            // The lowest marked byte is the first zero byte.
            const uint64_t zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
            if (zeros) {
                const uint32_t n = uint32_t(__builtin_ctzll(zeros)) / 8;
                bool same = value.size() == n;
                if (same && value.capacity() >= 7) {
                    // A string holds capacity() + 1 bytes: the word is
                    // there, and only its first n bytes are compared.
                    uint64_t held;
                    memcpy(&held, value.data(), 8);
                    same = ((held ^ word) & ((uint64_t(1) << (8 * n)) - 1)) == 0;
                } else {
                    for (uint32_t i = 0; same && i < n; ++i)
                        same = uint8_t(value[i]) == p[i];
                }
                if (!same)
                    value.assign(reinterpret_cast<const char*>(p), n);
                m_buffer.Advance(n + 1);
                return 0;
            }
        }
        return ReadStringBinarySlow(value);
    }
    int ReadQuotedString(std::string& value);
    int ReadBytes(void* destination, uint32_t n);
    // Arrays fail as a whole: -1 and the error state set.
    int ReadFloatArray(int count, float* destination)
    {
        // A few floats whose bytes the window holds: copied in place.
        if (m_mode != stoChunkText && count > 0 && count <= 8 && m_buffer.Available() >= uint32_t(count) * 4) {
            CopySmall(destination, m_buffer.Current(), uint32_t(count) * 4);
            m_buffer.Advance(uint32_t(count) * 4);
            return 0;
        }
        return ReadFloatArraySlow(count, destination);
    }
    int ReadUint16Array(int count, uint16_t* destination);
    // Four rows of four floats; the error state.
    int ReadMatrix(float* matrix);
    int ReadBlock(void* destination, const uint16_t* layout, int count);

    int ReadTextFloat64(double* value);
    int ReadTextFloat32(float* value);
    int ReadTextInt64(int64_t* value);
    int ReadTextUint64(uint64_t* value);
    int ReadTextInt32(int32_t* value);
    int ReadTextUint32(uint32_t* value);
    int ReadTextInt16(int16_t* value);
    int ReadTextUint16(uint16_t* value);
    int ReadTextChar(uint8_t* value);
    int ReadTextByte(uint8_t* value);
    int ReadTextBool(bool* value);
    int ReadTextString(std::string& value);

    int ReadToken(std::string& token, bool allowEndMarker);
    const std::string& PeekToken();

    stoChunkReader(const stoChunkReader&) = delete;
    stoChunkReader& operator=(const stoChunkReader&) = delete;

private:
    struct Record {
        uint32_t tag;
        uint32_t dataSize;
        uint32_t version;
        uint32_t reserved;
        int64_t end;
        int64_t parentLimit;
    };
    friend class stoChunkReaderScope;

    // 4 to 32 bytes, a multiple of 4, in fixed-size moves (no library call).
    static void CopySmall(void* to, const uint8_t* from, uint32_t n)
    {
        auto* d = static_cast<uint8_t*>(to);
        if (n <= 8) {
            uint32_t a, b;
            memcpy(&a, from, 4);
            memcpy(&b, from + n - 4, 4);
            memcpy(d, &a, 4);
            memcpy(d + n - 4, &b, 4);
        } else if (n <= 16) {
            uint64_t a, b;
            memcpy(&a, from, 8);
            memcpy(&b, from + n - 8, 8);
            memcpy(d, &a, 8);
            memcpy(d + n - 8, &b, 8);
        } else {
            uint8_t a[16], b[16];
            memcpy(a, from, 16);
            memcpy(b, from + n - 16, 16);
            memcpy(d, a, 16);
            memcpy(d + n - 16, b, 16);
        }
    }
    template <class T>
    int ReadScalar(T* value)
    {
        if (!m_buffer.Ensure(sizeof(T)))
            return -1;
        memcpy(value, m_buffer.Current(), sizeof(T));
        m_buffer.Advance(sizeof(T));
        return 0;
    }
    void ReadHeader();
    // The end of the innermost chunk, or of the stream outside every chunk.
    int64_t Limit() const { return m_limit; }
    void PopChunk()
    {
        m_limit = m_stack.back().parentLimit;
        m_stack.pop_back();
    }
    // A peek (report false) fails without a report.
    int BeginBinary(bool report);
    int EndChunkSlow();
    int ReadStringBinarySlow(std::string& value);
    int ReadFloatArraySlow(int count, float* destination);
    uint32_t PeekChunkTagSlow();
    bool AtChunkEndSlow();
    int BeginText();
    int ReadTextInteger(void* value, int size, bool isSigned, const char* what, int line);
    int Fail(const char* what, int line, const std::string& token);
    int ReadTextSigned8(int8_t* value);

    stoFileBuffer m_buffer;
    int m_error;
    // Limit(), kept with the stack.
    int64_t m_limit;
    std::vector<Record> m_stack;
    int m_mode;
    bool m_valid;
    std::string m_pushed;
    std::string m_token;
};

class stoChunkReaderScope {
public:
    explicit stoChunkReaderScope(stoChunkReader& reader)
        : m_reader(reader), m_ok(reader.BeginChunk() == 0), m_dataStart(0), m_tag(0), m_version(0)
    {
        if (m_ok) {
            // The chunk just begun is the innermost.
            m_dataStart = m_reader.Tell();
            m_tag = m_reader.m_stack.back().tag;
            m_version = m_reader.m_stack.back().version;
        }
    }
    ~stoChunkReaderScope()
    {
        if (m_ok)
            m_reader.EndChunk();
    }
    bool Succeeded() const { return m_ok; }
    int64_t GetDataStart() const { return m_dataStart; }
    uint32_t GetTag() const { return m_tag; }
    uint32_t GetVersion() const { return m_version; }
    stoChunkReaderScope(const stoChunkReaderScope&) = delete;
    stoChunkReaderScope& operator=(const stoChunkReaderScope&) = delete;

private:
    stoChunkReader& m_reader;
    bool m_ok;
    int64_t m_dataStart;
    uint32_t m_tag;
    uint32_t m_version;
};
