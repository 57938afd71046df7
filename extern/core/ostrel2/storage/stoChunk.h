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
    // Text mode refuses a string holding a double quote (there is no escape).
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

    int BeginChunk() { return m_mode == stoChunkText ? BeginText() : BeginBinary(true); }
    // Skips the rest of the innermost chunk and clears the error state.
    int EndChunk()
    {
        if (m_mode != stoChunkText && !m_stack.empty()) {
            m_pushed.clear();
            m_error = m_buffer.MoveTo(m_stack.back().end) ? 0 : -1;
            m_stack.pop_back();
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
            if (Tell() + 16 + int64_t(header[1]) <= Limit())
                return header[0];
            m_error = -1;   // as beginning it would
            return 0;
        }
        return PeekChunkTagSlow();
    }
    bool AtChunkEnd()
    {
        if (m_mode == stoChunkBinary)
            return Tell() == Limit();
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
    // form converts tokens.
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

    int ReadStringBinary(std::string& value);
    int ReadQuotedString(std::string& value);
    int ReadBytes(void* destination, uint32_t n);
    // Arrays fail as a whole: -1 and the error state set.
    int ReadFloatArray(int count, float* destination);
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
    };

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
    int64_t Limit() const { return m_stack.empty() ? m_buffer.GetLength() : m_stack.back().end; }
    // A peek (report false) fails without a report.
    int BeginBinary(bool report);
    int EndChunkSlow();
    uint32_t PeekChunkTagSlow();
    bool AtChunkEndSlow();
    int BeginText();
    int ReadTextInteger(void* value, int size, bool isSigned, const char* what, int line);
    int Fail(const char* what, int line, const std::string& token);
    int ReadTextSigned8(int8_t* value);

    stoFileBuffer m_buffer;
    int m_error;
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
            m_dataStart = m_reader.Tell();
            m_tag = m_reader.GetChunkTag();
            m_version = m_reader.GetChunkVersion();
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
