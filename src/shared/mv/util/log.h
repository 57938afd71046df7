#pragma once
// The client log: a process-wide front end that filters messages by level and
// channel, drops repeated low-level messages, stamps each with time, identity,
// thread and source place, and hands the record to one installed sink.
#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/util/loglevel.h"

#include <cstdint>
#include <string>

namespace Morvane {

class DataBuffer;

enum {
    kLogFileChars = 256,
    kLogFunctionChars = 64,
    kLogMessageChars = 1024,
};

// Line-format flags: the items that lead a line, separated by one space.
enum LogFormatFlags : uint16_t {
    LOGFMT_DATETIME = 0x1,      // "YYYY/MM/DD hh:mm:ss.uuuuuu", local time
    LOGFMT_TIME = 0x2,          // "hh:mm:ss.mmm" when DATETIME is clear
    LOGFMT_HOST = 0x4,
    LOGFMT_PROGRAM = 0x8,
    LOGFMT_PROCESS_THREAD = 0x10,  // "[process/thread]"
    LOGFMT_THREAD = 0x20,       // "[thread]" when PROCESS_THREAD is clear
    LOGFMT_PLACE_FUNCTION = 0x40,  // "<dir/file:line> {function}"
    LOGFMT_PLACE = 0x80,        // "<dir/file:line>" when PLACE_FUNCTION is clear
    LOGFMT_LEVEL = 0x100,
    LOGFMT_SPLIT = 0x1000,      // file sink: level and message on an indented second line
};

// One message as the sink receives it; valid only for the call.
struct LogRecord {
    TimeValue time;
    std::string host;
    std::string program;
    uint32_t processNumber = 0;
    std::string threadName;
    uint8_t level = 0;
    char file[kLogFileChars + 1];
    uint32_t line = 0;
    char function[kLogFunctionChars + 1];
    char message[kLogMessageChars + 1];

    // The texts start empty; only what is written is touched (records are
    // filled on every logged message).
    LogRecord() { file[0] = function[0] = message[0] = '\0'; }

    // Copies the texts, cut to their limits.
    void SetFile(const char* text);
    void SetFunction(const char* text);
    void SetMessage(const char* text);

    // The data-buffer form: a leading text, then the fields in order
    // (integers 4 bytes little-endian, the level 1 byte, texts a 4-byte
    // length and their bytes).
    bool Write(DataBuffer& out, const char* leading) const;
    // Fails on any short read; the record is then partly filled.
    bool Read(DataBuffer& in, std::string& leading);
};

class LogBase {
public:
    LogBase() = default;
    virtual ~LogBase() = default;
    virtual void Open() {}
    virtual void Write(const LogRecord& record) = 0;
    virtual void Close() {}
    virtual void Reopen() {}

    uint16_t GetFormatFlags() const { return m_formatFlags; }
    void SetFormatFlags(uint16_t flags) { m_formatFlags = flags; }

    LogBase(const LogBase&) = delete;
    LogBase& operator=(const LogBase&) = delete;

protected:
    uint16_t m_formatFlags = 0;
};

// "TRACE" ... "FATAL"; "none" outside 0 to 6.
const char* LogLevelName(int level);
// Case-insensitive; -1 for a null or unknown name.
int LogLevelFromName(const char* name);

void SetLogLevel(int level);
int GetLogLevel();

// The enabled channels, a 64-bit mask given as two 32-bit halves.
void EnableLogChannels(uint32_t high, uint32_t low);
void DisableLogChannels(uint32_t high, uint32_t low);
void SetLogChannels(uint32_t high, uint32_t low);
void GetLogChannels(uint32_t& high, uint32_t& low);

// Repeats at or below `level` are dropped by a checksum of their text.
void SetRepeatSuppression(bool enabled, int level);
void SetLogIdentity(const char* host, const char* program, uint32_t processNumber);

// Takes ownership and opens the sink; false when one is installed or sink is null.
bool InstallLogSink(LogBase* sink);
// Closes and deletes the sink.
void UninstallLogSink();

// Every logging site tests this before it formats anything.
bool ShouldLog(int level, uint64_t channels);

// Does not test level or channel itself (ShouldLog does).
void LogMessage(const char* message, int level, const char* file, unsigned line, const char* function,
                bool forceSuppressionCheck = false);
// Writes the calling thread's call stack as DEBUG records, from the caller
// on after skipping `skipFrames` more frames. An ASSERT or FATAL message is
// followed by one from the function that called LogMessage.
void LogStackTrace(const char* file, unsigned line, const char* function, int skipFrames);

// The line header the flags select.
void FormatLogLine(const LogRecord& record, uint16_t flags, std::string& out);

// The failed MV_REQUIRE / MV_ENSURE / MV_INVARIANT: logs "check(condition)" at
// ERROR when a sink is installed, ERROR passes the level and channel 0x80 is
// enabled. Execution always continues.
void ReportContractViolation(const char* file, unsigned line, const char* function, const char* checkName,
                             const char* condition);

}  // namespace Morvane
