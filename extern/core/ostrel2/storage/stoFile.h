#pragma once
// The core library's byte stream. Every storage reader and writer works on a
// stoFile, never on the platform's file calls. Operations that can fail
// return 0 on success and -1 on failure.
#include <cstdint>
#include <string>

class stoFile {
public:
    virtual ~stoFile();

    // Origin 0 is the start, 1 the current position, 2 the end.
    virtual int Seek(int offset, int origin) = 0;
    virtual int Rewind() = 0;
    virtual int Flush() = 0;
    virtual bool IsEOF() = 0;
    // 0 only when exactly count bytes were transferred.
    virtual int Read(void* buffer, uint32_t count) = 0;
    virtual int Write(const void* buffer, uint32_t count) = 0;
    // -1 when the length cannot be determined.
    virtual int GetLength() = 0;
    virtual bool IsOpen() = 0;
    virtual bool CanRead() = 0;
    virtual bool CanWrite() = 0;
    virtual bool IsSeekable() = 0;
    virtual int Tell() = 0;
    // The whole content, or null; outLength receives the length.
    virtual void* AcquireMemoryBuffer(int* outLength);
    virtual void ReleaseMemoryBuffer();

    // Formats into 1024 characters (longer texts are cut), then writes the
    // text and CR LF; the line end is skipped when the text's write failed.
    int WriteFormattedLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int WriteLine(const char* text);
    int WriteLine(const std::string& text);
    // The characters and one zero byte.
    int WriteString(const std::string& text);
    // One line without its LF, CR or CR LF ending; 0 at once at the end.
    int ReadLine(std::string& text);
    // Bytes up to a zero byte; -1 when the stream ends first.
    int ReadString(std::string& text);
    int ReadByte(uint8_t& value);
};
