/*
 * Checks the exact bytes that LogFile puts on disk, and when it writes nothing. Most tests drive a
 * sink by hand with a fixed record, then read the file back and compare it whole. The last one
 * installs the sink in the process-wide log and has several threads write through it. Local time
 * is held at UTC meanwhile, so stamps can be compared as text.
 */
#include "shared/mv/util/logfile.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Morvane;

std::string ReadLog(const char* path)
{
    // Binary mode keeps line endings as they were written, since the tests compare them exactly.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LogRecord MakeRecord(const char* file, const char* message, int level = LEVEL_WARNING)
{
    LogRecord r;
    // Five microseconds make the zero padding visible: the stamp must end in .000005.
    r.time.Set(1182951930, 5);
    r.host = "host";
    r.program = "prog";
    r.processNumber = 9;
    r.threadName = "MV:Main";
    r.level = static_cast<uint8_t>(level);
    r.SetFile(file);
    r.line = 40;
    r.SetFunction("Morvane::A::B");
    r.SetMessage(message);
    return r;
}

// Tests of one program may run at the same time in one folder: each test
// writes a file named after itself.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log";
        // Clears a file left by an earlier run, which would upset tests that append or that expect
        // no file.
        std::remove(path.c_str());
    }
    std::string path;
    ScopedUtc utc;
};

TEST_F(LogFileTest, DefaultLineAndLineFeeds)
{
    LogFile sink(path.c_str(), false);
    EXPECT_EQ(sink.GetFormatFlags(), 349);
    sink.Open();
    sink.Write(MakeRecord("src/mv/util/Config.cpp", "no line feed"));
    sink.Write(MakeRecord("src/mv/util/Config.cpp", "ends with one\n"));
    // Per cent signs in a message must reach the file unchanged, so the text may not be used as a
    // format.
    sink.Write(MakeRecord("src/mv/util/Config.cpp", "100% %s %d"));
    const char* head = "2007/06/27 13:45:30.000005 host prog [9/MV:Main] <util/Config.cpp:40> {Morvane::A::B} WARNING: ";
    // A line feed is added only where the message lacks one, so the second record ends in one and
    // not two.
    std::string expected = std::string(head) + "no line feed\n" + head + "ends with one\n" + head + "100% %s %d\n";
    EXPECT_EQ(ReadLog(path.c_str()), expected);
    EXPECT_EQ(sink.GetBytesWritten(), expected.size());
}

TEST_F(LogFileTest, SplitLineFormat)
{
    // In split form the header has its own line and the message follows, indented by two spaces.
    // Four are used only if the message starts with a space and the file is a .py path or
    // "python"; either condition alone keeps two.
    struct Case {
        const char* file;
        const char* message;
        const char* expected;
    } cases[] = {
        {"mv/net.cpp", "plain", "[MV:Main]:\n  ERROR: plain\n"},
        {"mv/net.cpp", " indented", "[MV:Main]:\n  ERROR:  indented\n"},
        {"scripts/ui.py", " indented", "[MV:Main]:\n    ERROR:  indented\n"},
        {"python", " indented", "[MV:Main]:\n    ERROR:  indented\n"},
        {"python", "unindented", "[MV:Main]:\n  ERROR: unindented\n"},
    };
    for (const Case& c : cases) {
        std::remove(path.c_str());
        LogFile sink(path.c_str(), false);
        sink.SetFormatFlags(LOGFMT_THREAD | LOGFMT_SPLIT);
        sink.Open();
        sink.Write(MakeRecord(c.file, c.message, LEVEL_ERROR));
        sink.Close();
        EXPECT_EQ(ReadLog(path.c_str()), c.expected) << c.file << "|" << c.message;
    }
}

TEST_F(LogFileTest, AppendTruncateCloseAndReopen)
{
    {
        // The temporary stream closes at the end of this statement, so the old line is on disk
        // before the sink opens the file.
        std::ofstream(path) << "old\n";
        LogFile sink(path.c_str(), true);
        sink.SetFormatFlags(LOGFMT_LEVEL);
        sink.Open();
        sink.Write(MakeRecord("f", "appended"));
        // "WARNING: appended" and its line feed make 18 bytes; the four bytes already in the file
        // are not counted.
        EXPECT_EQ(sink.GetBytesWritten(), 18u);
        // Reopening starts the count at zero again but keeps what the file holds in append mode.
        sink.Reopen();
        EXPECT_EQ(sink.GetBytesWritten(), 0u);
        sink.Write(MakeRecord("f", "again"));
        sink.Close();
        EXPECT_FALSE(sink.IsOpen());
        sink.Write(MakeRecord("f", "closed: dropped"));
    }
    EXPECT_EQ(ReadLog(path.c_str()), "old\nWARNING: appended\nWARNING: again\n");
    LogFile sink(path.c_str(), false);
    sink.SetFormatFlags(LOGFMT_LEVEL);
    sink.Open();
    sink.Write(MakeRecord("f", "fresh"));
    EXPECT_EQ(ReadLog(path.c_str()), "WARNING: fresh\n");
}

TEST_F(LogFileTest, UnopenableOrDisabledSinkWritesNothing)
{
    LogFile missing("no_such_dir/client.log", false);
    missing.Open();
    EXPECT_FALSE(missing.IsOpen());
    missing.Write(MakeRecord("f", "lost"));
    EXPECT_EQ(missing.GetBytesWritten(), 0u);

    LogFile disabled(path.c_str(), false);
    disabled.SetEnabled(false);
    disabled.Open();
    EXPECT_FALSE(disabled.IsOpen());
    // SetUp removed the file, so its absence shows that a disabled sink does not even create one.
    EXPECT_FALSE(std::ifstream(path).good());
}

// Installed as the log's sink, lines of several threads never interleave.
TEST_F(LogFileTest, LinesOfThreadsNeverInterleave)
{
    // This fixture does not derive from LogTest, so the test must clear the global log itself
    // before and after.
    UninstallLogSink();
    SetRepeatSuppression(false, 3);
    SetLogIdentity("h", "p", 1);
    ASSERT_TRUE(InstallLogSink(new LogFile(path.c_str(), false)));
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter 300 times, so a mixed line breaks the pattern,
            // which wants one letter followed by 299 copies of it.
            std::string text(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                LogMessage(text.c_str(), LEVEL_INFO, "mv/util/t.cpp", i, "fn");
        });
    for (auto& th : threads)
        th.join();
    // Uninstall before reading, so that the sink is closed and the file complete.
    UninstallLogSink();
    SetLogIdentity("", "", 0);

    std::istringstream lines(ReadLog(path.c_str()));
    std::regex shape(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} h p \[1/[^\]]*\] <util/t\.cpp:\d+> \{fn\} INFO: ([a-d])\1{299})");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
    // The total of 800 catches lines that were lost whole.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
