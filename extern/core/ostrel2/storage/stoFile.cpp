/*
 * Builds line and string input and output on the Read, Write and IsEOF calls that concrete streams
 * supply. Lines are written with CR LF but read with LF, CR or CR LF, while strings end in a zero
 * byte. Reading goes byte by byte, and a failed transfer ends the operation with its result.
 */
#include "ostrel2/storage/stoFile.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/util/utlStringUtils.h"

#include <cstdarg>
#include <cstring>

namespace
{
const char kSource[] = "storage/stoFile";
const char kLineEnd[] = "\r\n";
} // namespace

stoFile::~stoFile() = default;

// Fallback for streams that do not override it: reports an error and hands out null with length 0.
void* stoFile::AcquireMemoryBuffer(int* outLength)
{
    COR_REPORT_AT(kSource, 56, corLevelError, "Acquiring stoFile memory buffer in base class?!");
    if (outLength)
        *outLength = 0;
    return nullptr;
}

void stoFile::ReleaseMemoryBuffer()
{
    COR_REPORT_AT(kSource, 63, corLevelError, "Releasing stoFile memory buffer in base class?!");
}

int stoFile::WriteFormattedLine(const char* format, ...)
{
    char buffer[1025];
    va_list args;
    va_start(args, format);
    Morvane::SafeVFormat(buffer, sizeof buffer, format, args);
    va_end(args);
    return WriteLine(buffer);
}

int stoFile::WriteLine(const char* text)
{
    int result = Write(text, uint32_t(strlen(text)));
    if (result != 0)
        return result;
    return Write(kLineEnd, 2);
}

int stoFile::WriteLine(const std::string& text)
{
    // Takes the length from the string, so zero bytes inside it are written too.
    int result = Write(text.data(), uint32_t(text.size()));
    if (result != 0)
        return result;
    return Write(kLineEnd, 2);
}

int stoFile::WriteString(const std::string& text)
{
    // The extra byte is the terminator ReadString looks for: "ab" writes three bytes.
    return Write(text.c_str(), uint32_t(text.size() + 1));
}

// An empty line and the end of the stream both give 0 and empty text, so callers check IsEOF to
// tell them apart.
int stoFile::ReadLine(std::string& text)
{
    text.clear();
    if (IsEOF())
        return 0;
    for (;;) {
        if (IsEOF())
            return 0;
        char c;
        int result = Read(&c, 1);
        if (result < 0)
            return result;
        if (c == '\n')
            return 0;
        if (c == '\r') {
            if (IsEOF())
                return 0;
            char next;
            result = Read(&next, 1);
            if (result < 0)
                return result;
            // A lone CR ends the line; the byte after it starts the next.
            if (next != '\n' && IsSeekable())
                Seek(-1, 1);
            return 0;
        }
        text += c;
    }
}

int stoFile::ReadString(std::string& text)
{
    text.clear();
    for (;;) {
        // Characters read before the missing terminator remain in text.
        if (IsEOF())
            return -1;
        char c;
        int result = Read(&c, 1);
        if (result < 0)
            return result;
        if (c == '\0')
            return 0;
        text += c;
    }
}

int stoFile::ReadByte(uint8_t& value)
{
    return Read(&value, 1);
}
