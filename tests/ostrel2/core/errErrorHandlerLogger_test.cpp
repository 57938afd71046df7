/*
 * Drives a file logger through its dated files: naming, rollover to a new file, appending or
 * truncating, line layouts, the debugger copy and concurrent reports. A logger subclass supplies
 * the date, so midnight can fall between two reports, and the fixture deletes leftovers and
 * captures debugger output. A test binds a file with Setup and sends reports; most tests then
 * compare the text of the files. Only the first test goes through Install and corReportError, the
 * others call the logger directly.
 */
#include "ostrel2/core/errErrorHandlerLogger.h"
#include "error_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A logger whose calendar the test sets.
class DatedLogger : public errErrorHandlerLogger {
public:
    using errErrorHandlerLogger::errErrorHandlerLogger;
    void SetDate(int y, int m, int d)
    {
        year = y;
        month = m;
        day = d;
    }

protected:
    void GetLocalDate(int& y, int& m, int& d) const override
    {
        y = year;
        m = month;
        d = day;
    }

private:
    // Atomic because the concurrent test calls SetDate in one thread while others report. The
    // three parts are stored separately, so a reader could meet a mix of two dates; that test
    // changes only the day, 27 to 28, which leaves no mixture to see.
    std::atomic<int> year{2007}, month{6}, day{27};
};

std::string ReadAll(const std::string& path)
{
    // A file that does not exist gives an empty string, so a missing log fails the comparison
    // instead of stopping the test. Binary mode keeps line ends as they were written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// Tests of one program may run at the same time in one folder: each test
// names its files after itself.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Most tests open their file for appending, so lines left by an earlier run would spoil
        // the exact comparisons.
        for (const std::string& name : {File(27), File(28), File(27, 7), File(27, 6, "other_")})
            std::remove(name.c_str());
    }
    std::string File(int day, int month = 6, const char* prefix = "") const
    {
        char name[256];
        // The year is fixed: with base "x", File(28) gives x_2007_06_28.log and File(27, 7) gives
        // x_2007_07_27.log.
        std::snprintf(name, sizeof name, "%s%s_2007_%02d_%02d.log", prefix, base.c_str(), month, day);
        return name;
    }
    std::string base;
    ErrorCapture capture;
};

TEST_F(LoggerTest, DatedFileAndRolloverAtTheFirstReportOfANewDay)
{
    // Replaces the name SetUp worked with, so the two files below were not deleted there and must
    // be deleted here.
    base = "err";
    std::remove("err_2007_06_27.log");
    std::remove("err_2007_06_28.log");
    DatedLogger logger;
    logger.Setup("err", false, 0, 1);
    EXPECT_STREQ(logger.GetFileName(), "err_2007_06_27.log");
    logger.Install();
    EXPECT_EQ(corReportError("core/a", 1, corLevelError, "first"), 1);
    // No report is made at the change itself. The next one must already land in the file of the
    // 28th, which leaves the 27th with a single line.
    logger.SetDate(2007, 6, 28);
    EXPECT_EQ(corReportError("core/a", 2, corLevelWarning, "after midnight"), 1);
    EXPECT_STREQ(logger.GetFileName(), "err_2007_06_28.log");
    logger.Uninstall();

    // The logger still exists here, so the text must have reached the files without waiting for
    // its destructor.
    EXPECT_EQ(ReadAll("err_2007_06_27.log"), "core/a(1) : ERROR: first\n");
    EXPECT_EQ(ReadAll("err_2007_06_28.log"), "core/a(2) : WARNING: after midnight\n");
}

// The whole date decides: the same day of another month or year is a new file.
TEST_F(LoggerTest, SameDayOfAnotherMonthOrYearOpensANewFile)
{
    struct Case {
        int year, month, day;
        const char* file; // written after 27 June 2007
    } cases[] = {
        {2007, 6, 27, "_2007_06_27.log"},
        {2007, 7, 27, "_2007_07_27.log"},
        {2008, 6, 27, "_2008_06_27.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string later = base + c.file;
        // Each case writes File(27), so both names are cleared every time; the 2008 name is not in
        // SetUp's list at all.
        std::remove(later.c_str());
        std::remove(File(27).c_str());
        DatedLogger logger;
        logger.Setup(base.c_str(), false, 2, 1);
        logger.Handle("f", 1, corLevelInfo, "INFO", "june");
        logger.SetDate(c.year, c.month, c.day);
        logger.Handle("f", 1, corLevelInfo, "INFO", "later");
        EXPECT_EQ(std::string(logger.GetFileName()), later);
        // The first case sets 27 June again, so later is File(27) itself and one file holds both
        // lines in order.
        if (later == File(27)) {
            EXPECT_EQ(ReadAll(File(27)), "INFO: june\nINFO: later\n");
        } else {
            EXPECT_EQ(ReadAll(File(27)), "INFO: june\n");
            EXPECT_EQ(ReadAll(later), "INFO: later\n");
            std::remove(later.c_str());
        }
    }
}

TEST_F(LoggerTest, SetupWithANewNameOpensANewFileOnTheSameDay)
{
    DatedLogger logger;
    logger.Setup(base.c_str(), false, 2, 1);
    logger.Handle("f", 1, corLevelInfo, "INFO", "one");
    // The date stays the same, so the new base name alone has to make the logger change files.
    logger.Setup(("other_" + base).c_str(), false, 2, 1);
    logger.Handle("f", 1, corLevelInfo, "INFO", "two");
    EXPECT_EQ(ReadAll(File(27)), "INFO: one\n");
    EXPECT_EQ(ReadAll(File(27, 6, "other_")), "INFO: two\n");
}

TEST_F(LoggerTest, AppendOrTruncate)
{
    {
        // The temporary stream closes at the end of this statement, before the logger opens the
        // same file.
        std::ofstream(File(27)) << "old\n";
        DatedLogger logger;
        logger.Setup(base.c_str(), false, 2, 1);
        logger.Handle("f", 1, corLevelInfo, "INFO", "kept");
    }
    EXPECT_EQ(ReadAll(File(27)), "old\nINFO: kept\n");
    {
        DatedLogger logger;
        // A last argument of 0 empties the file on opening, where 1 kept it. The file starts here
        // with the two lines checked above.
        logger.Setup(base.c_str(), false, 2, 0);
        logger.Handle("f", 1, corLevelInfo, "INFO", "fresh");
    }
    EXPECT_EQ(ReadAll(File(27)), "INFO: fresh\n");
}

TEST_F(LoggerTest, LineStyles)
{
    // Style 0 prints path and line as given. Style 1 uses fixed columns: 25 characters for the
    // name, padded or cut, and 6 for the line, so 12 gets four blanks before it. Style 2 leaves
    // the place out. The percent signs must come out unchanged, which would fail if the message
    // were used as a format string.
    struct Case {
        int style;
        const char* file;
        const char* expected;
    } cases[] = {
        {0, "..\\core\\corFile.cpp", "..\\core\\corFile.cpp(12) : WARNING: 100% sure %s\n"},
        {1, "..\\x\\c", "c                        (    12) : WARNING: 100% sure %s\n"},
        {1, "core/averyveryverylongname/file.cpp", "core/averyveryverylongnam(    12) : WARNING: 100% sure %s\n"},
        {2, "core/x", "WARNING: 100% sure %s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        std::remove(File(27).c_str());
        DatedLogger logger;
        logger.Setup(base.c_str(), true, c.style, 0);
        // Capturing starts after Setup, so out holds only what Handle prints. With true as Setup's
        // second argument the same line must reach both stdout and the file.
        testing::internal::CaptureStdout();
        EXPECT_EQ(logger.Handle(c.file, 12, corLevelWarning, "WARNING", "100% sure %s"), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(ReadAll(File(27)), c.expected);
    }
}

TEST_F(LoggerTest, EveryReportGoesToTheDebuggerWithTheThreadId)
{
    // Setup is not called: the debugger line does not depend on a file. Its layout differs from
    // style 0, with no blank before the colon and the thread id in brackets.
    DatedLogger logger;
    EXPECT_EQ(logger.Handle("core/a", 3, corLevelError, "ERROR", "no file yet"), 1);
    std::vector<std::string> debug = capture.Debug();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], "core/a(3): [" + std::to_string(gettid()) + "] ERROR: no file yet\n");
}

TEST_F(LoggerTest, FileThatCannotBeOpenedStillAnswersAndSendsTheDebuggerLine)
{
    DatedLogger logger;
    testing::internal::CaptureStderr();
    logger.Setup("no_such_dir/x", false, 0, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open new log file!"), std::string::npos);
    EXPECT_FALSE(logger.HasFile());
    EXPECT_EQ(logger.Handle("core/a", 1, corLevelError, "ERROR", "lost"), 1);
    // The count covers Setup as well, so the failed opening must not add a debugger line of its
    // own.
    EXPECT_EQ(capture.Debug().size(), 1u);
    EXPECT_FALSE(Exists("no_such_dir/x_2007_06_27.log"));
}

TEST_F(LoggerTest, FailedRolloverKeepsThePreviousFile)
{
    DatedLogger logger;
    logger.Setup(base.c_str(), false, 2, 1);
    testing::internal::CaptureStderr();
    logger.Setup("no_such_dir/x", false, 2, 1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logger.HasFile());
    EXPECT_EQ(std::string(logger.GetFileName()), File(27));
}

// Reports of several threads while the day changes: the rollover never closes
// a file another report is writing, and no line is lost or torn.
TEST_F(LoggerTest, RolloverUnderConcurrentReports)
{
    DatedLogger logger;
    logger.Setup(base.c_str(), false, 2, 1);
    constexpr int kThreads = 4, kReports = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kReports; ++i) {
                // Thread 0 changes the day after 100 of its 200 reports, while the others are at
                // an unknown point, so the split between the two files depends on timing.
                if (t == 0 && i == kReports / 2)
                    logger.SetDate(2007, 6, 28);
                logger.Handle("f", i, corLevelInfo, "INFO", "line");
            }
        });
    for (auto& th : threads)
        th.join();
    // Only the total is fixed, 4 * 200 = 800 lines, so the files are read as one text. The lines
    // are identical, so a torn or merged one fails the comparison below.
    std::string all = ReadAll(File(27)) + ReadAll(File(28));
    std::istringstream lines(all);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_EQ(line, "INFO: line");
    EXPECT_EQ(count, kThreads * kReports);
}

}  // namespace
