/*
 * Checks how an error report travels and which answer comes back: 1 to go on, 2 to break, 3 to
 * abort. A report goes to the installed handlers, or, when the chain is empty, to stderr, the
 * debugger output and, from ERROR up, a message box. ErrorCapture stands in for the debugger and
 * the box, and its boxAnswer decides what the box returns. The handler list is shared by the whole
 * process, so the tests rely on it being empty at the start and on handlers leaving it when they
 * are destroyed. The last part covers cutting of long texts and the abort path, which runs in
 * child processes.
 */
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "compat/win32/processexit.h"
#include "error_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A handler with a fixed answer that records what reached it.
class FixedHandler : public corErrorHandler {
public:
    // SetLevel runs in the body, after the members have their initial values, so the
    // OnLevelChanged it triggers reaches this class and its count is kept.
    explicit FixedHandler(int answer, int minLevel = 0) : m_answer(answer) { SetLevel(minLevel); }
    int Handle(const char* file, int line, int level, const char* levelName, const char* message) override
    {
        // All five arguments go into one string, so a single comparison checks them together, for
        // example "core/test|85|1|INFO|plain".
        calls.push_back(std::string(file) + "|" + std::to_string(line) + "|" + std::to_string(level) + "|" +
                        levelName + "|" + message);
        return m_answer;
    }
    void OnInstall() override { ++installs; }
    void OnUninstall() override { ++uninstalls; }
    void OnLevelChanged() override { ++levelChanges; }

    std::vector<std::string> calls;
    int installs = 0, uninstalls = 0, levelChanges = 0;

private:
    int m_answer;
};

class CorErrorTest : public ::testing::Test {
protected:
    // A handler left behind by an earlier test would swallow the reports; a failed assertion here
    // skips the test body.
    void SetUp() override { ASSERT_EQ(corErrorHandler::GetHandlerList().Count(), 0); }
    ErrorCapture capture;
};

TEST(CorErrorLevel, NamesAreTheReportTexts)
{
    // The index is the level number, so the order of the texts matters.
    const char* expected[] = {"DEBUG", "INFO", "WARNING", "ERROR", "ASSERTION FAILED", "FATAL"};
    for (int level = 0; level < 6; ++level)
        EXPECT_STREQ(corErrorLevelName(level), expected[level]);
}

// Without handlers: print to stderr and the debugger; from ERROR up ask with a box.
TEST_F(CorErrorTest, EmptyChainDefaultReport)
{
    // OK gives 1 at ERROR but 3 from ASSERTION FAILED up, while Cancel gives 2 at each of these
    // levels. Below ERROR boxAnswer has no effect: WARNING with IDCANCEL still answers 1.
    struct Case {
        int level;
        int boxAnswer;
        bool box;
        int answer;
    } cases[] = {
        {corLevelDebug, IDOK, false, 1},
        {corLevelWarning, IDCANCEL, false, 1},
        {corLevelError, IDOK, true, 1},
        {corLevelError, IDCANCEL, true, 2},
        {corLevelAssertionFailed, IDOK, true, 3},
        {corLevelAssertionFailed, IDCANCEL, true, 2},
        {corLevelFatal, IDOK, true, 3},
        {corLevelFatal, IDCANCEL, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // A fresh capture for each case, so the counts below hold this case's output alone.
        ErrorCapture local;
        local.boxAnswer = c.boxAnswer;
        testing::internal::CaptureStderr();
        // The percent sign shows that the message is passed on as plain text; used again as a
        // format, "% f" would be taken for a conversion.
        int answer = corReportError("storage/stoFile", 42, c.level, "disk 100% full");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);

        std::string text = std::string(corErrorLevelName(c.level)) + " - storage/stoFile(42) : disk 100% full";
        EXPECT_NE(err.find(text + "\n"), std::string::npos) << err;
        std::vector<std::string> debug = local.Debug();
        ASSERT_EQ(debug.size(), 1u);
        EXPECT_EQ(debug[0], std::string("storage/stoFile(42) : ") + corErrorLevelName(c.level) + ": disk 100% full\n");

        std::vector<CapturedBox> boxes = local.Boxes();
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].text, text);
            EXPECT_EQ(boxes[0].caption, "Program error");
            // The mask drops the icon and default-button bits and leaves the set of buttons.
            EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OKCANCEL);
        }
    }
}

TEST_F(CorErrorTest, DefaultReportTextIsCut)
{
    std::string message(3000, 'x');
    testing::internal::CaptureStderr();
    corReportError("core/x", 1, corLevelWarning, message.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The prefix takes 22 characters, so 1001 of the 3000 x's remain, and the newline follows the
    // cut text. The debugger line has the larger limit of 2047.
    std::string expected = ("WARNING - core/x(1) : " + message).substr(0, 1023) + "\n";
    EXPECT_NE(err.find(expected), std::string::npos);
    std::vector<std::string> debug = capture.Debug();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].size(), 2047u);
}

// The chain: the largest answer of the handlers that see the level; from
// ASSERTION FAILED up anything below 2 becomes abort.
TEST_F(CorErrorTest, ChainAnswerIsTheStrongest)
{
    // In {0, 1} at FATAL the largest answer, 1, is below 2 and becomes 3; in {2, 0} the 2 stands.
    struct Case {
        std::vector<int> answers;
        int level;
        int expected;
    } cases[] = {
        {{1, 2}, corLevelError, 2},
        {{2, 1}, corLevelWarning, 2},
        {{0, 0}, corLevelError, 0},
        {{0, 1}, corLevelFatal, 3},
        {{1, 1}, corLevelAssertionFailed, 3},
        {{2, 0}, corLevelFatal, 2},
        {{-5, 0}, corLevelInfo, 0},
    };
    for (const Case& c : cases) {
        // Handlers are held by pointer so that they stay at one address while the vector grows.
        // They uninstall themselves at the end of each round.
        std::vector<std::unique_ptr<FixedHandler>> handlers;
        for (int a : c.answers) {
            handlers.push_back(std::make_unique<FixedHandler>(a));
            handlers.back()->Install();
        }
        EXPECT_EQ(corReportError("core/x", 7, c.level, "m"), c.expected);
        for (auto& h : handlers) {
            // A strong answer does not end the walk: with {2, 1} the second handler is called too.
            ASSERT_EQ(h->calls.size(), 1u);
            EXPECT_EQ(h->calls[0], "core/x|7|" + std::to_string(c.level) + "|" + corErrorLevelName(c.level) + "|m");
        }
    }
    // One installed handler is enough to suppress the default box, even at FATAL.
    EXPECT_TRUE(capture.Boxes().empty());
}

TEST_F(CorErrorTest, HandlerBelowItsMinimumLevelIsNotCalled)
{
    FixedHandler low(1), high(2, corLevelError);
    low.Install();
    high.Install();
    EXPECT_EQ(corReportError("core/x", 1, corLevelWarning, "w"), 1);
    EXPECT_TRUE(high.calls.empty());
    EXPECT_EQ(corReportError("core/x", 2, corLevelError, "e"), 2);
    EXPECT_EQ(high.calls.size(), 1u);
    EXPECT_EQ(low.calls.size(), 2u);
    // The one change comes from the constructor; installing and reporting add none.
    EXPECT_EQ(high.levelChanges, 1);
}

TEST_F(CorErrorTest, InstallUninstallLifecycle)
{
    FixedHandler h(1);
    EXPECT_FALSE(h.IsInstalled());
    h.Install();
    h.Install();  // no test for a second installation: it is asked twice
    EXPECT_TRUE(h.IsInstalled());
    EXPECT_EQ(h.installs, 2);
    corReportError("core/x", 1, corLevelInfo, "twice");
    EXPECT_EQ(h.calls.size(), 2u);

    // A single call removes both entries, yet OnUninstall runs once.
    EXPECT_EQ(h.Uninstall(), 0);
    EXPECT_EQ(h.uninstalls, 1);
    EXPECT_FALSE(h.IsInstalled());
    EXPECT_EQ(corErrorHandler::GetHandlerList().Count(), 0);
    EXPECT_TRUE(capture.Debug().empty());

    // The second removal is itself reported at ERROR; the chain is empty, so
    // the default report asks.
    capture.boxAnswer = IDCANCEL;
    testing::internal::CaptureStderr();
    // Uninstall hands back the answer of its own report, here 2 from Cancel, and does not call
    // OnUninstall.
    EXPECT_EQ(h.Uninstall(), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.uninstalls, 1);
    std::vector<std::string> debug = capture.Debug();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], "core/corErrorHandler(85) : ERROR: Attempt to remove non-installed handler\n");
}

TEST_F(CorErrorTest, DestroyingAnInstalledHandlerUninstallsIt)
{
    FixedHandler stays(1);
    stays.Install();
    {
        FixedHandler gone(2);
        gone.Install();
        EXPECT_EQ(corErrorHandler::GetHandlerList().Count(), 2);
    }
    EXPECT_EQ(corErrorHandler::GetHandlerList().Count(), 1);
    // Were the destroyed handler still in the chain, its 2 would win over this 1.
    EXPECT_EQ(corReportError("core/x", 1, corLevelError, "e"), 1);
    stays.Uninstall();
}

TEST_F(CorErrorTest, ReportMacroFormatsAndCuts)
{
    FixedHandler h(1);
    h.Install();
    std::string big(2000, 'y');
    // The report must stay on the line directly after this one, or the expected number is wrong.
    int line = __LINE__ + 1;
    EXPECT_EQ(COR_REPORT("core/test", corLevelWarning, "%d%%: %s", 50, big.c_str()), 1);
    ASSERT_EQ(h.calls.size(), 1u);
    std::string prefix = "core/test|" + std::to_string(line) + "|2|WARNING|";
    ASSERT_EQ(h.calls[0].substr(0, prefix.size()), prefix);
    std::string message = h.calls[0].substr(prefix.size());
    // "50%: " takes 5 characters, which leaves room for 1018 y's.
    EXPECT_EQ(message.size(), 1023u);
    EXPECT_EQ(message.substr(0, 6), "50%: y");

    EXPECT_EQ(COR_REPORT_AT("core/test", 85, corLevelInfo, "plain"), 1);
    EXPECT_EQ(h.calls[1], "core/test|85|1|INFO|plain");
    h.Uninstall();
}

TEST(CorFormatMessage, CutsAndTerminates)
{
    char buffer[corMessageBufferSize];
    // Filling with non-zero bytes makes a missing terminator show up in strlen.
    std::memset(buffer, 'z', sizeof buffer);
    std::string big(5000, 'a');
    EXPECT_EQ(corFormatMessage(buffer, "%s", big.c_str()), buffer);
    EXPECT_EQ(std::strlen(buffer), 1023u);
    // Both values need 64 bits, and the second is above the signed maximum.
    corFormatMessage(buffer, "%lld|%llu", -5000000000LL, 18000000000000000000ULL);
    EXPECT_STREQ(buffer, "-5000000000|18000000000000000000");
}

TEST(CorDebugPrintf, BuffersAreCutAndNullFormatDoesNothing)
{
    ErrorCapture capture;
    std::string big(3000, 'q');
    // Kept in a variable because the test compares the returned pointer, and equal literals need
    // not share an address.
    const char* format = "%s";
    EXPECT_EQ(corDebugPrintf(format, big.c_str()), format);
    EXPECT_EQ(Morvane::DebugPrintf(format, big.c_str()), format);
    EXPECT_EQ(corDebugPrintf(nullptr), nullptr);
    std::wstring wide(900, L'\u00e9');
    const wchar_t* wformat = L"%ls";
    EXPECT_EQ(corDebugPrintfW(wformat, wide.c_str()), wformat);
    EXPECT_EQ(corDebugPrintfW(L"%d \u20ac", 5), std::wstring(L"%d \u20ac"));

    std::vector<std::string> debug = capture.Debug();
    // Five calls but four entries: the null format sends nothing.
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[0], big.substr(0, 2047));
    EXPECT_EQ(debug[1], big.substr(0, 1023));
    // 511 wide characters, each two UTF-8 bytes.
    EXPECT_EQ(debug[2].size(), 511u * 2);
    EXPECT_EQ(debug[3], "5 \xE2\x82\xAC");
}

// The abort answer: SIGABRT first (a crash handler may act), then exit code 3.
void AbortMarker(int)
{
    const char text[] = "abort handler ran\n";
    // write may be called in a signal handler, unlike stdio; the length leaves out the terminator.
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
}

TEST(CorErrorAbortDeathTest, AbortAnswerExitsWithCode3)
{
    // This style runs the test program afresh for each child, so signal settings made there never
    // reach the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ErrorCapture capture;
            COR_REPORT("core/test", corLevelFatal, "fatal %d", 1);
        },
        testing::ExitedWithCode(3), "FATAL - core/test");
    EXPECT_EXIT(
        {
            std::signal(SIGABRT, AbortMarker);
            ErrorCapture capture;
            corReportErrorOrAbort("core/test", 9, corLevelAssertionFailed, "boom");
        },
        testing::ExitedWithCode(3), "abort handler ran");
    // Removes the file of an earlier run, which could otherwise make the final check pass.
    std::remove("abort_flush.txt");
    EXPECT_EXIT(
        {
            // A fully buffered stream (as the logs use) is flushed before the end.
            FILE* file = std::fopen("abort_flush.txt", "w");
            std::setvbuf(file, nullptr, _IOFBF, 4096);
            std::fputs("buffered before abort", file);
            std::signal(SIGABRT, SIG_IGN);
            AbortProcessWithExitCode();
        },
        testing::ExitedWithCode(kAbortExitCode), "");
    // The child never closed its stream and 21 characters do not fill the buffer, so the text is
    // here only if the abort path flushed it.
    FILE* file = std::fopen("abort_flush.txt", "r");
    ASSERT_NE(file, nullptr);
    char text[64] = {};
    std::fgets(text, sizeof text, file);
    std::fclose(file);
    EXPECT_STREQ(text, "buffered before abort");
}

TEST_F(CorErrorTest, CancelOnAssertionHandsBackBreakAndContinues)
{
    // With OK the answer would be 3 and end the test process; Cancel lets the macro return.
    capture.boxAnswer = IDCANCEL;
    testing::internal::CaptureStderr();
    EXPECT_EQ(COR_REPORT("core/test", corLevelAssertionFailed, "x"), 2);
    testing::internal::GetCapturedStderr();
}

}  // namespace
