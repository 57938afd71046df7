/*
 * Writes a tree of tagged, nested chunks to a stream, as packed binary or as indented text, in the
 * forms stoChunkReader takes. Text values are formatted by Printf and laid out by Place, while
 * binary ones go to the stream as they lie in memory. A binary chunk's size is unknown when it
 * begins, so EndChunk seeks back to fill it in, and the stream must allow that. Begin and end
 * calls have to pair up, innermost first. Failures gather in m_error, and most methods return it,
 * so one check at the end can cover many writes.
 */
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFile.h"
#include "ostrel2/util/utlStringTable.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Put copies a value's bytes unchanged and WriteHeader marks the file 'L', which would be untrue
// on a big-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "values are stored as the host holds them");

namespace
{
const char kSource[] = "storage/stoChunk";
const int kLineWidth = 120;
const char kBlanks[] = "                                                                ";
} // namespace

// Adds up the low bytes of the codes, without padding: a 1-byte and a 4-byte field make 5. An
// empty layout gives 0 and counts as known. At an unknown code the sum so far is returned, so
// known must be tested before the size is used.
int stoBlockElementSize(const uint16_t* layout, bool& known)
{
    int size = 0;
    known = true;
    for (const uint16_t* code = layout; *code; ++code) {
        switch (*code) {
        case stoBlockUint8: case stoBlockUint16: case stoBlockInt16: case stoBlockUint32: case stoBlockInt32:
        case stoBlockUint64: case stoBlockInt64: case stoBlockFloat: case stoBlockDouble: case stoBlockInt8:
            size += *code & 0xFF;
            break;
        default:
            known = false;
            return size;
        }
    }
    return size;
}

// Takes the bytes from the highest down, so 0x41424344 gives "ABCD". A zero byte ends the text
// early, and BeginText accepts only four characters, so tags for text files need four non-zero
// bytes.
std::string FourCCToString(uint32_t tag)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((tag >> shift) & 0xFF);
        if (!c)
            break;
        text += c;
    }
    return text;
}

// With skipHeader the stream carries no sign of its form, and the reader must be told the mode
// through its second constructor.
stoChunkWriter::stoChunkWriter(stoFile* stream, int mode, bool bigEndian, bool skipHeader)
    : m_stream(stream), m_error(0), m_mode(mode), m_column(0)
{
    if (bigEndian)
        COR_REPORT_AT(kSource, 28, corLevelError, "Unimplemented code reached");
    if (!skipHeader)
        WriteHeader();
}

// A missing stream counts as a failed write. The return value covers this write alone, while
// m_error remembers failures of earlier ones too.
int stoChunkWriter::Put(const void* data, uint32_t n)
{
    int result = m_stream ? m_stream->Write(data, n) : -1;
    m_error |= result;
    return result;
}

int stoChunkWriter::WriteHeader()
{
    Put("CHNK", 4);
    Put(m_mode == stoChunkText ? "T" : "B", 1);
    Put("L", 1);
    // Fills the header up to the eight bytes ReadHeader consumes; it does not look at these two.
    int result = Put("XX", 2);
    if (m_mode == stoChunkText)
        result = Put("\r\n", 2);
    return result;
}

int stoChunkWriter::EndLine()
{
    m_column = 0;
    Put("\r\n", 2);
    return m_error;
}

int stoChunkWriter::Place(const char* text, size_t n)
{
    // The 1 is the blank that would separate the items. At column 110, nine characters end exactly
    // at 120 and stay, while ten start a new line. At column 0 there is no test, so an item longer
    // than a line is written whole.
    if (m_column > 0 && m_column + 1 + int64_t(n) > kLineWidth) {
        Put("\r\n", 2);
        m_column = 0;
    }
    if (m_column == 0) {
        // Four blanks per open chunk, written in several pieces if the depth asks for more than
        // kBlanks holds.
        int indent = 4 * int(m_stack.size());
        m_column = indent;
        while (indent > 0) {
            int step = indent < int(sizeof kBlanks - 1) ? indent : int(sizeof kBlanks - 1);
            Put(kBlanks, uint32_t(step));
            indent -= step;
        }
    } else {
        Put(" ", 1);
        m_column += 1;
    }
    Put(text, uint32_t(n));
    m_column += int(n);
    return m_error;
}

int stoChunkWriter::Printf(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length the full text would have had. Without this bound, Place would
    // read past the buffer when the text was cut at 1023 characters.
    if (n >= int(sizeof buffer))
        n = int(sizeof buffer) - 1;
    return Place(buffer, size_t(n));
}

// Has to write 16 bytes each time, as EndChunk lays the final header exactly over the first one
// and subtracts 16 to get the data size.
int stoChunkWriter::WriteChunkHeader(const Record& record)
{
    uint32_t header[4] = {record.tag, record.dataSize, record.version, 0};
    return Put(header, sizeof header);
}

// The binary header goes out with size 0 as a placeholder, and record.start remembers where it
// lies. The record is pushed even after a failed write, so that EndChunk still has its partner.
int stoChunkWriter::BeginChunk(uint32_t tag, uint32_t version)
{
    Record record{tag, 0, version, 0, 0};
    if (m_mode == stoChunkText) {
        Printf("CHUNK \"%s\" %i", FourCCToString(tag).c_str(), int(version));
        EndLine();
        Printf("{");
        EndLine();
    } else {
        record.start = m_stream ? m_stream->Tell() : -1;
        if (record.start < 0)
            m_error |= -1;
        WriteChunkHeader(record);
    }
    // Pushed after the header, so in text form the keyword and the brace stand at the parent's
    // indent and only the content moves in.
    m_stack.push_back(record);
    return m_error;
}

int stoChunkWriter::EndChunk()
{
    if (m_stack.empty()) {
        m_error |= -1;
        return m_error;
    }
    if (m_mode != stoChunkText) {
        Record& record = m_stack.back();
        int end = m_stream ? m_stream->Tell() : -1;
        // Fewer than 16 bytes means that not even the header is there, and the unsigned size below
        // would wrap to a huge number.
        if (end < 0 || record.start < 0 || end - record.start < 16) {
            m_error |= -1;
        } else {
            // With the header at 8 and the end at 124, the size is 124 - 8 - 16 = 100. Nested
            // chunks, headers included, count as data of their parent.
            record.dataSize = uint32_t(end - record.start - 16);
            m_error |= m_stream->Seek(int(record.start), 0);
            WriteChunkHeader(record);
            // Back to the end, or the next write would land on top of this chunk's data.
            m_error |= m_stream->Seek(end, 0);
        }
    }
    // Popped before the brace is printed, so that it lines up with the opening one.
    m_stack.pop_back();
    if (m_mode == stoChunkText) {
        Printf("}");
        EndLine();
    }
    return m_error;
}

int stoChunkWriter::WriteBool(const bool* value)
{
    if (m_mode == stoChunkText) {
        Printf("%u", unsigned(*value ? 1 : 0));
        return EndLine();
    }
    // Stores exactly one byte of 0 or 1, whatever size the compiler gives to bool.
    uint8_t byte = *value ? 1 : 0;
    Put(&byte, 1);
    return m_error;
}

int stoChunkWriter::WriteByte(const uint8_t* value)
{
    if (m_mode == stoChunkText) {
        Printf("%u", unsigned(*value));
        return EndLine();
    }
    Put(value, 1);
    return m_error;
}

int stoChunkWriter::WriteUint16(const uint16_t* value)
{
    if (m_mode == stoChunkText) {
        Printf("%u", unsigned(*value));
        return EndLine();
    }
    Put(value, 2);
    return m_error;
}

int stoChunkWriter::WriteInt16(const int16_t* value)
{
    if (m_mode == stoChunkText) {
        Printf("%i", int(*value));
        return EndLine();
    }
    Put(value, 2);
    return m_error;
}

int stoChunkWriter::WriteInt32(const int32_t* value)
{
    if (m_mode == stoChunkText) {
        Printf("%i", int(*value));
        return EndLine();
    }
    Put(value, 4);
    return m_error;
}

int stoChunkWriter::WriteUint32(const uint32_t* value)
{
    if (m_mode == stoChunkText) {
        Printf("%u", unsigned(*value));
        return EndLine();
    }
    Put(value, 4);
    return m_error;
}

int stoChunkWriter::WriteFloat(const float* value)
{
    if (m_mode == stoChunkText) {
        // Eight significant digits, with the sign and trailing zeros kept: 1.5 becomes +1.5000000.
        Printf("%+#.8g", double(*value));
        return EndLine();
    }
    Put(value, 4);
    return m_error;
}

// A string that the current form cannot hold is refused as a whole. Nothing is put in its place,
// so the values after it would be read too early, and the file must be given up once m_error is
// set.
int stoChunkWriter::WriteString(const std::string& text)
{
    if (m_mode != stoChunkText) {
        if (text.find('\0') != std::string::npos) {
            // The binary form ends a string at its zero byte: the rest would
            // be lost, and read back as values of their own.
            COR_REPORT(kSource, corLevelError, "String holding a zero byte cannot be written in binary form: \"%s\"",
                       text.c_str());
            m_error |= -1;
            return m_error;
        }
        m_error |= WriteStringBinary(text.c_str());
        return m_error;
    }
    if (text.find('"') != std::string::npos) {
        // The text form has no escape: a quote would end the string early
        // and shift every later token.
        COR_REPORT(kSource, corLevelError, "String holding a double quote cannot be written in text form: \"%s\"",
                   text.c_str());
        m_error |= -1;
        return m_error;
    }
    // Placed whole, however long: a cut string would not read back.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    Place(quoted.data(), quoted.size());
    return EndLine();
}

int stoChunkWriter::WriteSymbol(utlStringId symbol)
{
    const char* text = symbol.GetString();
    // Null text is written as an empty string, which keeps the field present and the later ones in
    // step.
    return WriteString(text ? text : "");
}

// The zero byte is written too, as it is the only mark by which the reader finds the end. The
// result is not added to m_error here; WriteString does that.
int stoChunkWriter::WriteStringBinary(const char* text)
{
    if (!m_stream)
        return -1;
    return m_stream->Write(text, uint32_t(strlen(text) + 1));
}

int stoChunkWriter::WriteFloatArray(int count, const float* values)
{
    if (count <= 0)
        return 0;
    if (m_mode != stoChunkText)
        return Put(values, uint32_t(count) * 4);
    // Earlier errors are set aside, so that the result tells of this array alone, as in binary
    // form, and are merged back afterwards.
    int before = m_error;
    m_error = 0;
    for (int i = 0; i < count; ++i)
        Printf("%+#.8g", double(values[i]));
    EndLine();
    int result = m_error;
    m_error |= before;
    return result;
}

int stoChunkWriter::WriteUint16Array(int count, const uint16_t* values)
{
    if (count <= 0)
        return 0;
    if (m_mode != stoChunkText)
        return Put(values, uint32_t(count) * 2);
    int before = m_error;
    m_error = 0;
    // Long arrays need no care here: Place wraps them, and the reader treats a line break like a
    // blank.
    for (int i = 0; i < count; ++i)
        Printf("%u", unsigned(values[i]));
    EndLine();
    int result = m_error;
    m_error |= before;
    return result;
}

// Expects packed elements, as ReadBlock does. The binary form checks the layout before writing
// anything; the text form meets an unknown code only on reaching it, when the values before it are
// already out.
int stoChunkWriter::WriteBlock(const void* data, const uint16_t* layout, int count)
{
    if (m_mode != stoChunkBinary && m_mode != stoChunkText)
        return -1;
    bool known;
    int elementSize = stoBlockElementSize(layout, known);
    if (m_mode == stoChunkBinary) {
        if (!known) {
            COR_REPORT_AT(kSource, 276, corLevelError, "Unhandled block data type");
            return -1;
        }
        if (count <= 0)
            return m_error;
        Put(data, uint32_t(uint64_t(elementSize) * uint32_t(count)));
        return m_error;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int e = 0; e < count; ++e) {
        for (const uint16_t* code = layout; *code; ++code) {
            switch (*code) {
            case stoBlockUint8: Printf("%u", unsigned(*p)); break;
            case stoBlockInt8: Printf("%i", int(int8_t(*p))); break;
            // Copied out first because a packed field may not be aligned for its type.
            case stoBlockUint16: { uint16_t v; memcpy(&v, p, 2); Printf("%u", unsigned(v)); break; }
            case stoBlockInt16: { int16_t v; memcpy(&v, p, 2); Printf("%i", int(v)); break; }
            case stoBlockUint32: { uint32_t v; memcpy(&v, p, 4); Printf("%u", v); break; }
            case stoBlockInt32: { int32_t v; memcpy(&v, p, 4); Printf("%i", v); break; }
            case stoBlockUint64: { uint64_t v; memcpy(&v, p, 8); Printf("%" PRIu64, v); break; }
            case stoBlockInt64: { int64_t v; memcpy(&v, p, 8); Printf("%" PRIi64, v); break; }
            case stoBlockFloat: { float v; memcpy(&v, p, 4); Printf("%+#.8g", double(v)); break; }
            case stoBlockDouble: { double v; memcpy(&v, p, 8); Printf("%#.16g", v); break; }
            default:
                COR_REPORT_AT(kSource, 276, corLevelError, "Unhandled block data type");
                return -1;
            }
            p += *code & 0xFF;
        }
        // Each element starts on a line of its own, which is only for human readers.
        EndLine();
    }
    return m_error;
}

// The WriteToken overloads leave the line open, so several items can share it and the caller ends
// it with EndLine. They print text without testing m_mode and so belong in text mode only.
int stoChunkWriter::WriteToken(const std::string& value)
{
    return Printf("\"%s\"", value.c_str());
}
int stoChunkWriter::WriteToken(const char* value)
{
    // A null pointer gives an empty pair of quotes, so the item is not missing from the line.
    return Printf("\"%s\"", value ? value : "");
}
int stoChunkWriter::WriteToken(double value)
{
    return Printf("%#.16g", value);
}
int stoChunkWriter::WriteToken(float value)
{
    return Printf("%+#.8g", double(value));
}
int stoChunkWriter::WriteToken(int64_t value)
{
    return Printf("%" PRIi64, value);
}
int stoChunkWriter::WriteToken(uint64_t value)
{
    return Printf("%" PRIu64, value);
}
int stoChunkWriter::WriteToken(int32_t value)
{
    return Printf("%i", value);
}
int stoChunkWriter::WriteToken(uint32_t value)
{
    return Printf("%u", value);
}
int stoChunkWriter::WriteToken(int16_t value)
{
    return Printf("%i", int(value));
}
int stoChunkWriter::WriteToken(uint16_t value)
{
    return Printf("%u", unsigned(value));
}
int stoChunkWriter::WriteToken(uint8_t value)
{
    // The cast matches %u; passed as it is, a uint8_t would reach the variadic call as an int.
    return Printf("%u", unsigned(value));
}
