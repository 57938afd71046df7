/*
 * Builds log records and hands them to the one installed sink, under level, channel and repeat
 * settings kept in a process-wide state. Callers ask ShouldLog first, since LogMessage tests
 * neither level nor channels; it drops repeats, stamps and writes the record, and adds a stack
 * trace for ASSERT and FATAL. Failed contract checks enter through ContractFailed, which cuts the
 * function's name out of its signature. Records also travel through a DataBuffer, and
 * FormatLogLine makes the prefix of a text line.
 */
#include "shared/mv/util/log.h"

#include "ostrel2/util/utlStringUtils.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/stackframes.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <unordered_set>
#include <vector>
#include <zlib.h>

namespace Morvane {

namespace {

// Indexed by the level number, so the order here must follow the level constants, with FATAL last.
const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT", "FATAL"};

// Tested before an insert, so the set can reach 10001 sums; the next new message empties it, and
// older messages can then be written once more.
constexpr size_t kSuppressionLimit = 10000;
constexpr uint64_t kContractChannel = 0x80;

// Level, channels and sink are read without a lock: the owner changes them
// only during start-up and shutdown.
struct LogState {
    LogBase* sink = nullptr;
    int minLevel = 0;
    uint64_t channels = ~uint64_t(0);
    bool suppress = false;
    int suppressLevel = 3;
    std::string host;
    std::string program;
    uint32_t processNumber = 0;
    // Guards only the set of sums below, which logging threads change.
    std::mutex suppressionMutex;
    std::unordered_set<uint32_t> seen;
};

LogState& State()
{
    // Never destroyed: threads may log while statics are torn down.
    static LogState* state = new LogState;
    return *state;
}

// The destination needs room for limit + 1 bytes. With a limit of 4, "abcdef" becomes "abcd" and
// its terminator; null gives an empty text.
void CopyCut(char* out, size_t limit, const char* text)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n > limit)
        n = limit;
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
}

void Stamp(LogRecord& record)
{
    LogState& s = State();
    record.time.SetToNow();
    record.host = s.host;
    record.program = s.program;
    record.processNumber = s.processNumber;
    const char* thread = GetCurrentThreadName();
    record.threadName = thread ? thread : "";
}

// True when the message was written before and must be dropped.
bool IsRepeat(const char* message)
{
    LogState& s = State();
    size_t n = std::strlen(message);
    // The key is a checksum of the text alone, so the same words from another place or at another
    // level count as a repeat.
    uint32_t sum = n ? static_cast<uint32_t>(adler32(1L, reinterpret_cast<const Bytef*>(message),
                                                     static_cast<uInt>(n)))
                     : 0u;
    // Lookup and insert share one lock, so that of two threads with the same new message just one
    // gets false.
    std::lock_guard<std::mutex> lock(s.suppressionMutex);
    if (s.seen.count(sum))
        return true;
    if (s.seen.size() > kSuppressionLimit)
        s.seen.clear();
    s.seen.insert(sum);
    return false;
}

// Writes the length in four bytes, then the text without a terminator. Once ok is false nothing
// more is appended, so callers can chain these and test ok at the end.
void WriteText(DataBuffer& out, const char* text, size_t n, bool& ok)
{
    ok = ok && out.AppendUInt32(static_cast<uint32_t>(n)) && out.Write(text, static_cast<uint32_t>(n));
}

void WriteText(DataBuffer& out, const std::string& text, bool& ok)
{
    WriteText(out, text.data(), text.size(), ok);
}

// Assembles the value low byte first, whatever the machine's own order: the bytes 2C 01 00 00 give
// 300.
bool ReadUInt32(DataBuffer& in, uint32_t& value)
{
    if (in.GetLength() < 4)
        return false;
    uint8_t b[4];
    in.Read(4, b);
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool ReadText(DataBuffer& in, std::string& out)
{
    uint32_t n = 0;
    return ReadUInt32(in, n) && in.ReadString(n, out);
}

bool ReadText(DataBuffer& in, char* out, size_t limit)
{
    std::string text;
    if (!ReadText(in, text))
        return false;
    CopyCut(out, limit, text.c_str());
    return true;
}

}  // namespace

void LogRecord::SetFile(const char* text)
{
    CopyCut(file, kLogFileChars, text);
}

void LogRecord::SetFunction(const char* text)
{
    CopyCut(function, kLogFunctionChars, text);
}

void LogRecord::SetMessage(const char* text)
{
    CopyCut(message, kLogMessageChars, text);
}

// The order of the fields is the format: Read takes them back in the same order, so both must
// change together. A null leading text is written as an empty one.
bool LogRecord::Write(DataBuffer& out, const char* leading) const
{
    bool ok = true;
    WriteText(out, leading ? leading : "", leading ? std::strlen(leading) : 0, ok);
    ok = ok && out.AppendUInt32(time.GetSeconds()) && out.AppendUInt32(static_cast<uint32_t>(time.GetMicroseconds()));
    WriteText(out, host, ok);
    WriteText(out, program, ok);
    ok = ok && out.AppendUInt32(processNumber);
    WriteText(out, threadName, ok);
    ok = ok && out.AppendByte(level);
    WriteText(out, file, std::strlen(file), ok);
    ok = ok && out.AppendUInt32(line);
    WriteText(out, function, std::strlen(function), ok);
    WriteText(out, message, std::strlen(message), ok);
    return ok;
}

bool LogRecord::Read(DataBuffer& in, std::string& leading)
{
    uint32_t seconds = 0, microseconds = 0;
    if (!ReadText(in, leading) || !ReadUInt32(in, seconds) || !ReadUInt32(in, microseconds))
        return false;
    time.Set(seconds, static_cast<int32_t>(microseconds));
    if (!ReadText(in, host) || !ReadText(in, program) || !ReadUInt32(in, processNumber) || !ReadText(in, threadName))
        return false;
    if (in.GetLength() < 1)
        return false;
    in.Read(1, &level);
    return ReadText(in, file, kLogFileChars) && ReadUInt32(in, line) && ReadText(in, function, kLogFunctionChars) &&
           ReadText(in, message, kLogMessageChars);
}

// Numbers outside TRACE to FATAL give "none", so a level byte read from a buffer cannot index past
// the table.
const char* LogLevelName(int level)
{
    return level >= 0 && level <= LEVEL_FATAL ? kLevelNames[level] : "none";
}

int LogLevelFromName(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i <= LEVEL_FATAL; ++i)
        if (strcasecmp(name, kLevelNames[i]) == 0)
            return i;
    return -1;
}

void SetLogLevel(int level)
{
    State().minLevel = level;
}

int GetLogLevel()
{
    return State().minLevel;
}

void EnableLogChannels(uint32_t high, uint32_t low)
{
    State().channels |= uint64_t(high) << 32 | low;
}

void DisableLogChannels(uint32_t high, uint32_t low)
{
    State().channels &= ~(uint64_t(high) << 32 | low);
}

void SetLogChannels(uint32_t high, uint32_t low)
{
    State().channels = uint64_t(high) << 32 | low;
}

void GetLogChannels(uint32_t& high, uint32_t& low)
{
    uint64_t mask = State().channels;
    high = static_cast<uint32_t>(mask >> 32);
    low = static_cast<uint32_t>(mask);
}

// The level is the highest one checked for repeats. Sums already seen are kept, so switching
// suppression off and on does not forget them.
void SetRepeatSuppression(bool enabled, int level)
{
    State().suppress = enabled;
    State().suppressLevel = level;
}

void SetLogIdentity(const char* host, const char* program, uint32_t processNumber)
{
    LogState& s = State();
    s.host = host ? host : "";
    s.program = program ? program : "";
    s.processNumber = processNumber;
}

// Takes ownership only when it answers true; the sink must come from new, as UninstallLogSink
// deletes it.
bool InstallLogSink(LogBase* sink)
{
    LogState& s = State();
    if (!sink || s.sink)
        return false;
    s.sink = sink;
    sink->Open();
    return true;
}

void UninstallLogSink()
{
    LogState& s = State();
    LogBase* sink = s.sink;
    if (!sink)
        return;
    sink->Close();
    delete sink;
    s.sink = nullptr;
}

bool ShouldLog(int level, uint64_t channels)
{
    const LogState& s = State();
    return s.sink && level >= s.minLevel && (channels & s.channels) != 0;
}

// Both keep their frames: the stack trace skips exactly them.
MV_OWN_FRAME void LogMessage(const char* message, int level, const char* file, unsigned line, const char* function,
                             bool forceSuppressionCheck)
{
    LogState& s = State();
    LogBase* sink = s.sink;
    if (!sink)
        return;
    if (!message)
        message = "message";
    if (!file)
        file = "file";
    if (!function)
        function = "func";
    // With the default limit of 3 a WARNING is checked and an ERROR is not, unless forced; forcing
    // has no effect while suppression is off. IsRepeat comes last because it also records the
    // message. A dropped message gets no stack trace either.
    if (s.suppress && (level <= s.suppressLevel || forceSuppressionCheck) && IsRepeat(message))
        return;

    LogRecord record;
    Stamp(record);
    record.level = static_cast<uint8_t>(level);
    record.SetFile(file);
    record.line = line;
    record.SetFunction(function);
    record.SetMessage(message);
    sink->Write(record);

    if (level == LEVEL_ASSERT || level == LEVEL_FATAL) {
        // Skipping this function, the trace starts at the reporting site.
        LogStackTrace(file, line, function, 1);
        asm volatile("" ::: "memory"); // not a tail call: this frame stays
    }
}

// Goes straight to the sink at DEBUG level without the level, channel or repeat tests, so the
// trace of a fatal report is passed on even when the minimum level is above DEBUG.
MV_OWN_FRAME void LogStackTrace(const char* file, unsigned line, const char* function, int skipFrames)
{
    LogBase* sink = State().sink;
    if (!sink)
        return;
    LogRecord record;
    Stamp(record);

    uintptr_t frames[4];
    // The capture starts in this function: one more frame skipped, so that
    // skipping none starts at the caller.
    int count = CaptureStackFrames(skipFrames + 1, nullptr, frames, 4);
    if (count <= 0)
        return;
    char text[4096];
    if (FormatStackFrames(text, sizeof text, frames, count) <= 0)
        return;
    std::string trace = "STACK TRACE:\n";
    trace += text;
    ReplaceAll(trace, "Morvane::", "");

    record.level = LEVEL_DEBUG;
    record.SetFile(file);
    record.line = line;
    record.SetFunction(function);
    if (trace.size() < kLogMessageChars) {
        record.SetMessage(trace.c_str());
        sink->Write(record);
        return;
    }
    // A trace too long for one record is split between lines, each piece filled as far as the
    // limit allows. A line that is too long by itself is still cut by SetMessage.
    std::vector<std::string> lines = SplitToList(trace, "\n");
    std::string piece;
    auto flush = [&] {
        if (!piece.empty() && piece.back() == '\n')
            piece.pop_back();
        record.SetMessage(piece.c_str());
        sink->Write(record);
        piece = "STACK TRACE CONTINUED:\n";
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string next = lines[i] + "\n";
        if (!piece.empty() && piece.size() + next.size() > kLogMessageChars)
            flush();
        piece += next;
    }
    flush();
}

// Builds only the prefix; the message is not part of it. The order of items is fixed, and where
// two flags overlap the fuller form wins, such as date and time over time alone.
void FormatLogLine(const LogRecord& record, uint16_t flags, std::string& out)
{
    out.clear();
    char item[kLogFileChars + kLogFunctionChars + 64];
    auto add = [&](const char* text) {
        if (!out.empty())
            out += ' ';
        out += text;
    };
    // Shown in the process's local time zone. 45678 microseconds appear as .045678 with the date
    // and as .045 without it.
    if (flags & (LOGFMT_DATETIME | LOGFMT_TIME)) {
        time_t seconds = static_cast<time_t>(record.time.GetSeconds());
        struct tm local {};
        localtime_r(&seconds, &local);
        if (flags & LOGFMT_DATETIME)
            std::snprintf(item, sizeof item, "%04d/%02d/%02d %02d:%02d:%02d.%06d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<int>(record.time.GetMicroseconds()));
        else
            std::snprintf(item, sizeof item, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<int>(record.time.GetMicroseconds() / 1000));
        add(item);
    }
    if (flags & LOGFMT_HOST)
        add(record.host.c_str());
    if (flags & LOGFMT_PROGRAM)
        add(record.program.c_str());
    if (flags & LOGFMT_PROCESS_THREAD) {
        std::snprintf(item, sizeof item, "[%u/%s]", record.processNumber, record.threadName.c_str());
        add(item);
    } else if (flags & LOGFMT_THREAD) {
        std::snprintf(item, sizeof item, "[%s]", record.threadName.c_str());
        add(item);
    }
    if (flags & (LOGFMT_PLACE_FUNCTION | LOGFMT_PLACE)) {
        const char* place = PathTail(record.file, 1);
        if (flags & LOGFMT_PLACE_FUNCTION)
            std::snprintf(item, sizeof item, "<%s:%u> {%s}", place, record.line, record.function);
        else
            std::snprintf(item, sizeof item, "<%s:%u>", place, record.line);
        add(item);
    }
    if (flags & LOGFMT_LEVEL)
        add(LogLevelName(record.level));
}

void ReportContractViolation(const char* file, unsigned line, const char* function, const char* checkName,
                             const char* condition)
{
    const LogState& s = State();
    // LogMessage does not filter, so the tests are made here, before any text is formatted. A
    // check named NotNull on p then gives the message "NotNull(p)".
    if (!s.sink || s.minLevel > LEVEL_ERROR || !(s.channels & kContractChannel))
        return;
    char text[kFormatTextSize];
    text[0] = '\0';
    FormatText(text, "%s(%s)", checkName ? checkName : "", condition ? condition : "");
    LogMessage(text, LEVEL_ERROR, file, line, function, false);
}

namespace detail {

void ContractFailed(const char* file, unsigned line, const char* signature, const char* checkName,
                    const char* condition)
{
    // "void Morvane::Foo::Bar(int) const" -> "Morvane::Foo::Bar": the name ends
    // at the parameter list's "(" and starts after the last space outside
    // template brackets before it.
    char name[kLogFunctionChars * 4];
    const char* end = signature;
    int depth = 0;
    const char* start = signature;
    for (const char* p = signature; *p; ++p) {
        static const char kAnonymous[] = "(anonymous namespace)";
        if (std::strncmp(p, kAnonymous, sizeof kAnonymous - 1) == 0) {
            // The parentheses and the space of this text would be taken for a parameter list and a
            // separator, so it is skipped whole. The step lands on its last character, and the
            // loop's ++p then passes it.
            p += sizeof kAnonymous - 2;
            end = p + 1;
            continue;
        }
        // Spaces inside brackets do not move the start: in "std::map<int, int>
        // Morvane::Foo::Get(int)" the space after the comma is at depth 1 and the one after the
        // closing bracket at depth 0, so the name is "Morvane::Foo::Get".
        if (*p == '<')
            ++depth;
        else if (*p == '>' && depth > 0)
            --depth;
        else if (depth == 0 && *p == ' ')
            start = p + 1;
        else if (depth == 0 && *p == '(' && p != signature) {
            end = p;
            break;
        }
        end = p + 1;
    }
    // A return type written as "char *" leaves its star on the name: "*Foo::Name" becomes
    // "Foo::Name".
    while (start < end && (*start == '*' || *start == '&'))
        ++start;
    size_t n = static_cast<size_t>(end - start);
    if (n >= sizeof name)
        n = sizeof name - 1;
    std::memcpy(name, start, n);
    name[n] = '\0';
    ReportContractViolation(file, line, name, checkName, condition);
}

}  // namespace detail

}  // namespace Morvane
