/*
 * Exercises the process-wide log from the caller's side: level and channel filtering, sink
 * ownership, record stamping and cutting, repeat suppression, stack traces, line formatting, the
 * binary form of a record, and the contract macros. Tests built on LogTest log through the global
 * functions and then read copies of the captured records. The helpers in the Morvane namespace
 * build call chains of known depth, so that the frames named in a trace can be predicted. Tests of
 * formatting and serialization work on a LogRecord directly and need no sink.
 */
#include "shared/mv/util/log.h"
#include "log_capture.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/stackframes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <zlib.h>
#include <vector>

// Call chains inside the client namespace, for the stack-trace records.
namespace Morvane {

// Recurses down to the FatalAtDepth<0> specialization, which logs, so a call with N puts N + 1
// frames of this family on the stack. Work remains after the recursive call, which keeps it from
// becoming a tail call that would drop a frame.
template <int N>
MV_OWN_FRAME int FatalAtDepth(const char* message)
{
    int r = FatalAtDepth<N - 1>(message);
    // An empty asm that claims to touch memory emits no instruction, yet the compiler may not move
    // memory accesses across it or discard it.
    asm volatile("" ::: "memory");
    return r + 1;
}

template <>
MV_OWN_FRAME int FatalAtDepth<0>(const char* message)
{
    LogMessage(message, LEVEL_FATAL, "mv/util/deep.cpp", 77, "Morvane::FatalAtDepth");
    asm volatile("" ::: "memory");
    return 0;
}

struct AnExceptionallyLongTypeNameThatMakesEveryDemangledStackFrameTextWellOverOneHundredCharactersLong {};
struct AnotherExceptionallyLongTypeNameSoThatFourFramesTogetherCannotFitIntoOneRecordOfTheLog {};

// Recursion ends only for the two long type names below, since the zero case is specialized for
// exactly that pair. Other type arguments would instantiate N - 1 past zero without end.
template <int N, typename A, typename B>
MV_OWN_FRAME int TraceAtDepth()
{
    int r = TraceAtDepth<N - 1, A, B>();
    asm volatile("" ::: "memory");
    return r + 1;
}

template <>
MV_OWN_FRAME int
TraceAtDepth<0, AnExceptionallyLongTypeNameThatMakesEveryDemangledStackFrameTextWellOverOneHundredCharactersLong,
             AnotherExceptionallyLongTypeNameSoThatFourFramesTogetherCannotFitIntoOneRecordOfTheLog>()
{
    LogStackTrace("mv/util/trace.cpp", 9, "trace", 0);
    asm volatile("" ::: "memory");
    return 0;
}

// Three probes at distinct depths: the innermost reports (through LogMessage,
// or LogStackTrace directly with a skip count).
MV_OWN_FRAME void TraceProbeInner(int level, int skip)
{
    // A negative skip goes through LogMessage, where the trace is a by-product of an ASSERT or
    // FATAL level. Zero or more calls LogStackTrace directly, and level is then unused.
    if (skip < 0)
        LogMessage("probe", level, "mv/util/probe.cpp", 5, "probe");
    else
        LogStackTrace("mv/util/probe.cpp", 6, "probe", skip);
    // In a void function the logging call would otherwise come last and could be compiled as a
    // jump, removing this frame from the trace.
    asm volatile("" ::: "memory");
}

MV_OWN_FRAME void TraceProbeMiddle(int level, int skip)
{
    TraceProbeInner(level, skip);
    asm volatile("" ::: "memory");
}

MV_OWN_FRAME void TraceProbeOuter(int level, int skip)
{
    TraceProbeMiddle(level, skip);
    asm volatile("" ::: "memory");
}

}  // namespace Morvane

namespace {

using namespace Morvane;

// Seeds with 1, the standard Adler-32 start value, and leaves the terminating zero out of the sum.
uint32_t Adler(const char* text)
{
    return static_cast<uint32_t>(adler32(1L, reinterpret_cast<const Bytef*>(text), std::strlen(text)));
}

TEST(LogLevels, NamesAndLookUp)
{
    const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT", "FATAL"};
    for (int level = 0; level < 7; ++level) {
        EXPECT_STREQ(LogLevelName(level), names[level]);
        EXPECT_EQ(LogLevelFromName(names[level]), level);
    }
    EXPECT_STREQ(LogLevelName(-1), "none");
    EXPECT_STREQ(LogLevelName(7), "none");
    // Look-up by name ignores case, while unknown, empty and null names all give -1, which is not
    // a valid level.
    EXPECT_EQ(LogLevelFromName("warning"), 3);
    EXPECT_EQ(LogLevelFromName("FaTaL"), 6);
    EXPECT_EQ(LogLevelFromName("verbose"), -1);
    EXPECT_EQ(LogLevelFromName(""), -1);
    EXPECT_EQ(LogLevelFromName(nullptr), -1);
}

TEST_F(LogTest, ShouldLogByLevelAndChannel)
{
    SetLogLevel(2);
    // The high word comes first, so the enabled mask is 0x10000F000. Channel 0x1000 shares a bit
    // with it and 0x0FFF does not; 0x100000000 matches through the high word and 0x200000000
    // misses. A message without channel bits can match nothing, whatever its level.
    SetLogChannels(0x1, 0x0000F000);
    struct Case {
        int level;
        uint64_t channels;
        bool expected;
    } cases[] = {
        {1, 0x1000, false},
        {2, 0x1000, true},
        {6, 0x1000, true},
        {6, 0x0FFF, false},
        {4, 0x100000000ull, true},
        {4, 0x200000000ull, false},
        {4, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldLog(c.level, c.channels), c.expected) << c.level << " " << c.channels;
    // Without a sink the answer is no, even for the highest level on all channels.
    UninstallLogSink();
    EXPECT_FALSE(ShouldLog(6, ~0ull));
}

TEST_F(LogTest, ChannelMaskHalves)
{
    uint32_t high = 0, low = 0;
    GetLogChannels(high, low);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    // Starting from high 0x10 and low 0x1, enabling gives 0x80000010 and 0x81. Disabling high 0x10
    // then leaves 0x80000000, and the zero low word leaves 0x81 untouched.
    SetLogChannels(0x00000010u, 0x00000001u);
    EnableLogChannels(0x80000000u, 0x00000080u);
    DisableLogChannels(0x00000010u, 0x00000000u);
    GetLogChannels(high, low);
    EXPECT_EQ(high, 0x80000000u);
    EXPECT_EQ(low, 0x00000081u);
}

TEST_F(LogTest, SinkLifecycle)
{
    EXPECT_EQ(events.opens, 1);
    SinkEvents other;
    auto* second = new CaptureSink(other);
    // One sink is installed at a time. A refused sink still belongs to the caller, which is why
    // the test deletes it, whereas an accepted one is closed and deleted by UninstallLogSink.
    EXPECT_FALSE(InstallLogSink(second));
    EXPECT_FALSE(InstallLogSink(nullptr));
    delete second;
    UninstallLogSink();
    EXPECT_EQ(events.closes, 1);
    EXPECT_TRUE(events.deleted);
    UninstallLogSink();  // nothing installed: nothing happens
    LogMessage("after uninstall", LEVEL_ERROR, "f", 1, "fn");
    EXPECT_TRUE(events.Records().empty());
}

TEST_F(LogTest, RecordIsStampedAndCut)
{
    SetLogIdentity("host-a", "morvane", 4242);
    SetCurrentThreadName("MV:Main");
    // Each text is longer than its field: 300 characters are cut to 256 for the file, 100 to 64
    // for the function and 2000 to 1024 for the message.
    std::string file(300, 'f'), function(100, 'g'), message(2000, 'm');
    // Reading the clock on both sides of the call checks the stamp without depending on a fixed
    // time.
    TimeValue before = TimeValue::Now();
    LogMessage(message.c_str(), LEVEL_WARNING, file.c_str(), 321, function.c_str());
    TimeValue after = TimeValue::Now();
    std::vector<LogRecord> records = events.Records();
    ASSERT_EQ(records.size(), 1u);
    const LogRecord& r = records[0];
    EXPECT_EQ(r.host, "host-a");
    EXPECT_EQ(r.program, "morvane");
    EXPECT_EQ(r.processNumber, 4242u);
    EXPECT_EQ(r.threadName, "MV:Main");
    EXPECT_EQ(r.level, LEVEL_WARNING);
    EXPECT_EQ(r.line, 321u);
    EXPECT_EQ(std::string(r.file), file.substr(0, 256));
    EXPECT_EQ(std::string(r.function), function.substr(0, 64));
    EXPECT_EQ(std::string(r.message), message.substr(0, 1024));
    EXPECT_GE(r.time.ToMicroseconds(), before.ToMicroseconds());
    EXPECT_LE(r.time.ToMicroseconds(), after.ToMicroseconds());
}

TEST_F(LogTest, NullTextsGetPlaceholders)
{
    // Null texts don't suppress the record; each is replaced by a fixed word.
    LogMessage(nullptr, LEVEL_INFO, nullptr, 1, nullptr);
    std::vector<LogRecord> records = events.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].message, "message");
    EXPECT_STREQ(records[0].file, "file");
    EXPECT_STREQ(records[0].function, "func");
}

TEST_F(LogTest, LogMessageDoesNotFilterByLevelOrChannel)
{
    // ShouldLog would refuse a TRACE message under these settings, yet LogMessage writes it.
    // Callers that want filtering have to ask ShouldLog first.
    SetLogLevel(5);
    SetLogChannels(0, 0);
    LogMessage("unfiltered", LEVEL_TRACE, "f", 1, "fn");
    EXPECT_EQ(events.Records().size(), 1u);
}

TEST_F(LogTest, RepeatSuppression)
{
    // With the limit at 2, repeats at INFO and TRACE are dropped while both WARNING records are
    // written. The force flag extends suppression to a level above the limit; it does not force a
    // record to be written.
    SetRepeatSuppression(true, 2);
    struct Case {
        const char* message;
        int level;
        bool force;
        int written;  // of two identical calls
    } cases[] = {
        {"suppression: info repeated", LEVEL_INFO, false, 1},
        {"suppression: trace repeated", LEVEL_TRACE, false, 1},
        {"suppression: warning repeated", LEVEL_WARNING, false, 2},
        {"suppression: forced warning", LEVEL_WARNING, true, 1},
    };
    for (const Case& c : cases) {
        size_t start = events.Records().size();
        LogMessage(c.message, c.level, "f", 1, "fn", c.force);
        // Only the line number differs from the first call, so a dropped second record shows that
        // the line plays no part in recognising a repeat.
        LogMessage(c.message, c.level, "f", 2, "fn", c.force);
        EXPECT_EQ(events.Records().size() - start, static_cast<size_t>(c.written)) << c.message;
    }
    // Suppression off: repeats are written again.
    SetRepeatSuppression(false, 2);
    LogMessage("suppression: info repeated", LEVEL_INFO, "f", 3, "fn");
    EXPECT_EQ(events.Records().back().line, 3u);
}

// Repeats are recognised by the checksum alone: a different text with the
// same Adler-32 is dropped as well.
TEST_F(LogTest, SuppressionByChecksumDropsCollidingTexts)
{
    SetRepeatSuppression(true, 3);
    std::unordered_map<uint32_t, std::string> bySum;
    std::string a, b;
    char text[32];
    // Files each numbered text under its checksum until a sum turns up that is already taken. The
    // counter makes every text unique, so the pair found is two different texts with one sum.
    for (int i = 0; a.empty(); ++i) {
        std::snprintf(text, sizeof text, "collide %d", i);
        auto [it, fresh] = bySum.emplace(Adler(text), text);
        if (!fresh) {
            a = it->second;
            b = text;
        }
    }
    size_t start = events.Records().size();
    LogMessage(a.c_str(), LEVEL_INFO, "f", 1, "fn");
    LogMessage(b.c_str(), LEVEL_INFO, "f", 2, "fn");
    std::vector<LogRecord> records = events.Records();
    ASSERT_EQ(records.size() - start, 1u);
    // The text logged first survives, and the second is lost although it was never written.
    EXPECT_EQ(records.back().message, a);
}

// The checksum covers the text only: an empty text sums to 0 and repeats too.
TEST_F(LogTest, SuppressionOfEmptyText)
{
    SetRepeatSuppression(true, 3);
    size_t start = events.Records().size();
    LogMessage("", LEVEL_INFO, "f", 1, "fn");
    // Level, file, line and function all differ here, and the record still counts as a repeat.
    LogMessage("", LEVEL_DEBUG, "g", 2, "other");
    EXPECT_EQ(events.Records().size() - start, 1u);
}

// Above 10000 remembered checksums the set is emptied, so an old message is
// written again.
TEST_F(LogTest, SuppressionSetIsEmptiedAboveItsLimit)
{
    SetRepeatSuppression(true, 3);
    const char* first = "limit: the first message";
    LogMessage(first, LEVEL_INFO, "f", 1, "fn");
    // Short texts collide often under Adler-32; take fillers whose sums differ.
    std::unordered_set<uint32_t> sums{Adler(first)};
    char text[96];
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // The set already holds the first message, so the loop ends after 10001 fillers with new sums,
    // enough to carry the log past its limit of 10000.
    while (sums.size() < 10002) {
        // A linear congruential step on 64 bits from a fixed seed, wrapping on overflow, yields
        // the same fillers on every run.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Varying length and content spread the sums.
        int length = 8 + static_cast<int>(seed >> 58);
        std::snprintf(text, sizeof text, "limit %.*s%016llx", length, "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                      static_cast<unsigned long long>(seed));
        // A filler whose sum is already known would not add to the remembered sums, so only fresh
        // ones are logged and counted.
        if (sums.insert(Adler(text)).second)
            LogMessage(text, LEVEL_INFO, "f", 2, "fn");
    }
    size_t before = events.Records().size();
    LogMessage("limit: the first message", LEVEL_INFO, "f", 3, "fn");
    EXPECT_EQ(events.Records().size(), before + 1);
}

TEST_F(LogTest, AssertAndFatalAreFollowedByAStackTrace)
{
    // Nine nested frames, from depth 8 down to 0, are more than the four a trace may show, so the
    // upper bound checked below is really put to use.
    FatalAtDepth<8>("fatal with trace");
    std::vector<LogRecord> records = events.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].message, "fatal with trace");
    const LogRecord& trace = records[1];
    // The trace is a second record at DEBUG that repeats the file, line and function of the
    // message it follows.
    EXPECT_EQ(trace.level, LEVEL_DEBUG);
    EXPECT_STREQ(trace.file, "mv/util/deep.cpp");
    EXPECT_EQ(trace.line, 77u);
    EXPECT_STREQ(trace.function, "Morvane::FatalAtDepth");
    std::string text = trace.message;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It also requires the first frame address right after the heading.
    EXPECT_EQ(text.rfind("STACK TRACE:\n0x", 0), 0u) << text;
    // The client namespace prefix is removed from the frames' names.
    EXPECT_NE(text.find("FatalAtDepth<0>"), std::string::npos) << text;
    EXPECT_EQ(text.find("Morvane::"), std::string::npos) << text;
    // At most four frames.
    size_t frames = 0;
    // A frame line begins with 0x after a line feed, so counting that pair counts frames without
    // parsing them.
    for (size_t at = text.find("\n0x"); at != std::string::npos; at = text.find("\n0x", at + 1))
        ++frames;
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 4u);

    // One more record, from two to three, shows that ERROR does not bring a trace.
    LogMessage("an error has no trace", LEVEL_ERROR, "f", 1, "fn");
    EXPECT_EQ(events.Records().size(), 3u);
}

// The symbol of each frame of a trace record, in order.
std::vector<std::string> FrameSymbols(const std::string& trace)
{
    std::vector<std::string> symbols;
    for (size_t at = trace.find("\n0x"); at != std::string::npos; at = trace.find("\n0x", at + 1)) {
        // A frame line has the shape address, colon, symbol, plus sign, offset. From "0x4012: Foo
        // + 0x1a" the text after ": " up to the line end is "Foo + 0x1a", and cutting at " + "
        // leaves "Foo". A symbol without an offset is kept whole, because find then returns npos.
        size_t start = trace.find(": ", at);
        size_t end = trace.find_first_of("\r\n", start);
        std::string symbol = trace.substr(start + 2, end - start - 2);
        symbols.push_back(symbol.substr(0, symbol.find(" + ")));
    }
    return symbols;
}

TEST_F(LogTest, StackTraceStartsWhereItWasLogged)
{
    // The logging functions must leave their own frames out, so the first symbol is the function
    // that called them. A skip of 1 also drops that caller, and the trace begins with
    // TraceProbeMiddle.
    struct Case {
        int level;
        int skip; // -1: through LogMessage
        const char* first;
        const char* second;
    } cases[] = {
        {LEVEL_FATAL, -1, "TraceProbeInner", "TraceProbeMiddle"},
        {LEVEL_ASSERT, -1, "TraceProbeInner", "TraceProbeMiddle"},
        {LEVEL_DEBUG, 0, "TraceProbeInner", "TraceProbeMiddle"},
        {LEVEL_DEBUG, 1, "TraceProbeMiddle", "TraceProbeOuter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", skip " << c.skip);
        size_t before = events.Records().size();
        TraceProbeOuter(c.level, c.skip);
        std::vector<LogRecord> records = events.Records();
        ASSERT_GT(records.size(), before);
        // The trace is the last record in every case: it follows the message for FATAL and ASSERT,
        // and stands alone when LogStackTrace is called directly.
        std::vector<std::string> symbols = FrameSymbols(records.back().message);
        ASSERT_GE(symbols.size(), 2u) << records.back().message;
        EXPECT_NE(symbols[0].find(c.first), std::string::npos) << records.back().message;
        EXPECT_NE(symbols[1].find(c.second), std::string::npos) << records.back().message;
    }
}

TEST_F(LogTest, LongStackTraceIsSplitIntoRecords)
{
    TraceAtDepth<8, AnExceptionallyLongTypeNameThatMakesEveryDemangledStackFrameTextWellOverOneHundredCharactersLong,
                 AnotherExceptionallyLongTypeNameSoThatFourFramesTogetherCannotFitIntoOneRecordOfTheLog>();
    std::vector<LogRecord> records = events.Records();
    ASSERT_GE(records.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < records.size(); ++i) {
        std::string text = records[i].message;
        SCOPED_TRACE(text);
        EXPECT_EQ(records[i].level, LEVEL_DEBUG);
        EXPECT_LE(text.size(), 1024u);
        EXPECT_NE(text.back(), '\n');
        // Only the first record carries the plain heading; later ones are marked as continuations
        // and must be stripped of a different prefix.
        const char* head = i == 0 ? "STACK TRACE:\n" : "STACK TRACE CONTINUED:\n";
        ASSERT_EQ(text.rfind(head, 0), 0u);
        // Records don't end in a line feed, so one is put back here to keep the last frame of one
        // record apart from the first frame of the next.
        joined += text.substr(std::strlen(head)) + "\n";
    }
    EXPECT_EQ(joined.find("Morvane::"), std::string::npos);
    EXPECT_NE(joined.find("TraceAtDepth<"), std::string::npos);
}

TEST_F(LogTest, NoTraceWithoutSink)
{
    UninstallLogSink();
    LogStackTrace("f", 1, "fn", 0);
    // FATAL would normally add a trace as well, so this covers both ways of producing one when no
    // sink is installed.
    LogMessage("fatal", LEVEL_FATAL, "f", 1, "fn");
    EXPECT_TRUE(events.Records().empty());
}

TEST(LogFormat, LineHeaderFromFlags)
{
    ScopedUtc utc;
    LogRecord r;
    r.time.Set(1182951930, 123456);  // 2007/06/27 13:45:30.123456 UTC
    r.host = "host";
    r.program = "prog";
    r.processNumber = 77;
    r.threadName = "MV:Main";
    r.level = LEVEL_ERROR;
    // The expected lines keep only the last folder and the file name of this path, with its
    // backslash unchanged.
    r.SetFile("C:\\build\\src\\mv\\util\\Config.cpp");
    r.line = 12;
    r.SetFunction("Morvane::Config::Load");
    // Where two flags cover the same part, the fuller form wins: 0x3 prints the long stamp, 0x30
    // includes the process number, and 0xC0 includes the function. The value 349 is 0x15D, that is
    // 0x100 + 0x40 + 0x10 + 0x8 + 0x4 + 0x1. Parts are joined by single spaces, with none at
    // either end.
    struct Case {
        uint16_t flags;
        const char* expected;
    } cases[] = {
        {0x0, ""},
        {0x1, "2007/06/27 13:45:30.123456"},
        {0x2, "13:45:30.123"},
        {0x3, "2007/06/27 13:45:30.123456"},
        {0x4 | 0x8, "host prog"},
        {0x10, "[77/MV:Main]"},
        {0x20, "[MV:Main]"},
        {0x30, "[77/MV:Main]"},
        {0x40, "<util\\Config.cpp:12> {Morvane::Config::Load}"},
        {0x80, "<util\\Config.cpp:12>"},
        {0xC0, "<util\\Config.cpp:12> {Morvane::Config::Load}"},
        {0x100, "ERROR"},
        {349, "2007/06/27 13:45:30.123456 host prog [77/MV:Main] <util\\Config.cpp:12> {Morvane::Config::Load} ERROR"},
    };
    // One string serves all cases, so FormatLogLine has to replace its contents rather than
    // append.
    std::string out;
    for (const Case& c : cases) {
        FormatLogLine(r, c.flags, out);
        EXPECT_EQ(out, c.expected) << c.flags;
    }
    // A level beyond the known names still formats, as "none".
    r.level = 9;
    FormatLogLine(r, 0x100, out);
    EXPECT_EQ(out, "none");
}

TEST(LogRecordBuffer, RoundTripAndEveryShortReadFails)
{
    LogRecord r;
    r.time.Set(1182951930, 999999);
    r.host = "host";
    r.program = "morvane";
    r.processNumber = 0xA1B2C3D4u;
    r.threadName = "MV:ClientNet";
    r.level = LEVEL_ASSERT;
    r.SetFile("mv/x.cpp");
    r.line = 65000;
    r.SetFunction("fn");
    r.SetMessage("payload");
    DataBuffer buffer;
    ASSERT_TRUE(r.Write(buffer, "LOG"));
    // Leading text, then seconds little-endian.
    const uint8_t* bytes = buffer.GetData();
    // The leading text is stored as a four-byte little-endian length, here 3, followed by its
    // three letters. The seconds therefore start at offset 7.
    EXPECT_EQ(std::memcmp(bytes, "\x03\x00\x00\x00LOG", 7), 0);
    EXPECT_EQ(bytes[7], 1182951930u & 0xFF);

    // Read consumes the buffer it is given, so it works on a copy; the original bytes are needed
    // again for the loop below.
    DataBuffer copy(buffer);
    LogRecord back;
    std::string leading;
    ASSERT_TRUE(back.Read(copy, leading));
    EXPECT_EQ(copy.GetLength(), 0u);
    EXPECT_EQ(leading, "LOG");
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.host, r.host);
    EXPECT_EQ(back.program, r.program);
    EXPECT_EQ(back.processNumber, r.processNumber);
    EXPECT_EQ(back.threadName, r.threadName);
    EXPECT_EQ(back.level, r.level);
    EXPECT_STREQ(back.file, r.file);
    EXPECT_EQ(back.line, r.line);
    EXPECT_STREQ(back.function, r.function);
    EXPECT_STREQ(back.message, r.message);

    // Cutting at every length from 0 to one byte short of the whole shows that Read treats no
    // field, not even the last, as optional.
    for (uint32_t n = 0; n < buffer.GetLength(); ++n) {
        DataBuffer cut;
        cut.Write(buffer.GetData(), n);
        LogRecord partial;
        EXPECT_FALSE(partial.Read(cut, leading)) << n;
    }
}

TEST(LogRecordBuffer, HostileLengthIsRefusedWithoutAllocating)
{
    DataBuffer buffer;
    // The length prefix claims 4294967280 bytes while a single byte follows, so Read has to report
    // failure.
    buffer.AppendUInt32(0xFFFFFFF0u);
    buffer.Write("x", 1);
    LogRecord r;
    std::string leading;
    EXPECT_FALSE(r.Read(buffer, leading));
}

TEST_F(LogTest, ContractViolations)
{
    int value = 1;
    // A failed check writes an ERROR record and lets execution continue, so several can be tested
    // in a row. The message is the macro's name with the source text of its condition.
    MV_REQUIRE(value > 1);
    MV_ENSURE(value == 1);  // holds: nothing
    MV_INVARIANT(value != 1);
    std::vector<LogRecord> records = events.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].message, "MV_REQUIRE(value > 1)");
    EXPECT_STREQ(records[1].message, "MV_INVARIANT(value != 1)");
    EXPECT_EQ(records[0].level, LEVEL_ERROR);
    EXPECT_NE(std::string(records[0].file).find("log_test.cpp"), std::string::npos);
    // The qualified name without return type or parameters; how the
    // anonymous namespace is spelled is the compiler's.
    std::string function = records[0].function;
    const std::string tail = "::LogTest_ContractViolations_Test::TestBody";
    // Checked first because the subtraction below is unsigned and would wrap for a name shorter
    // than the tail.
    ASSERT_GE(function.size(), tail.size()) << function;
    EXPECT_EQ(function.substr(function.size() - tail.size()), tail);
    EXPECT_NE(function.find("anonymous"), std::string::npos) << function;

    // Not written when ERROR is below the minimum level or channel 0x80 is off.
    SetLogLevel(5);
    MV_REQUIRE(value > 1);
    SetLogLevel(4);
    DisableLogChannels(0, 0x80);
    MV_REQUIRE(value > 1);
    EnableLogChannels(0, 0x80);
    ReportContractViolation("f.cpp", 3, "Morvane::F", "MV_ENSURE", "p != nullptr");
    records = events.Records();
    // Three records in total show that neither of the two filtered violations was written, and
    // that the direct report was.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_STREQ(records[2].message, "MV_ENSURE(p != nullptr)");
    EXPECT_STREQ(records[2].function, "Morvane::F");
}

// Repeats on several threads: each distinct text is written exactly once.
TEST_F(LogTest, SuppressionAcrossThreads)
{
    SetRepeatSuppression(true, 3);
    constexpr int kThreads = 4, kTexts = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            char text[64];
            // Four threads logging 50 texts in three rounds make 600 calls, of which 50 may reach
            // the sink.
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < kTexts; ++i) {
                    std::snprintf(text, sizeof text, "threads: text %d", i);
                    LogMessage(text, LEVEL_INFO, "f", 1, "fn");
                }
        });
    for (auto& th : threads)
        th.join();
    std::vector<LogRecord> records = events.Records();
    std::vector<int> seen(kTexts, 0);
    for (const LogRecord& r : records) {
        int i = -1;
        ASSERT_EQ(std::sscanf(r.message, "threads: text %d", &i), 1);
        // Counting per text catches a lost message as well as one written twice, which a bare
        // total could miss.
        ++seen[i];
    }
    for (int i = 0; i < kTexts; ++i)
        EXPECT_EQ(seen[i], 1) << i;
}

}  // namespace
