/*
 * Tests how reports pass through the handler chain, and what a fatal signal writes before the
 * process ends. The chain tests install handlers with fixed answers and compare the combined
 * answer, the recorded calls and the captured debug output. The signal tests crash a forked child
 * whose error output goes to a pipe or is discarded, and the parent judges the wait status and any
 * text it read. The chain is shared by the whole process, so the fixture insists on finding it
 * empty.
 */
#include "shared/mv/util/errorreport.h"
#include "debug_capture.h"
#include "shared/mv/util/stackframes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Recurses until the stack runs out; the work after the call keeps it from
// becoming a loop.
__attribute__((noinline)) int MvTestRecurse(int depth)
{
    // Volatile keeps the array in every frame, so each call uses at least 512 bytes; a stack of 8
    // MiB is gone after at most 16384 calls.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Stops before depth + 1 could overflow; the stack runs out long before that.
    if (depth == INT_MAX)
        return 0;
    return MvTestRecurse(depth + 1) + frame[0];
}

// Exported, so the crash text can name it.
extern "C" MV_OWN_FRAME void MvTestFaultHere()
{
    // Not null: the fault must come from the memory, not from a null check.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

namespace {

using namespace Morvane;

// Gives the same answer to every report and writes down what it was told, so a test can see both
// whether it was called and with what.
class FixedHandler : public ErrorHandler {
public:
    FixedHandler(int threshold, int answer, bool suppression = false)
        : ErrorHandler(threshold, suppression), m_answer(answer)
    {
    }
    // Building a string from a null pointer is undefined, so this relies on ReportError replacing
    // missing texts before it calls a handler.
    int Handle(const char* file, int line, const char* function, int level, const char* message) override
    {
        calls.push_back(std::string(file) + "(" + std::to_string(line) + ") " + function + " " +
                        std::to_string(level) + " " + message);
        return m_answer;
    }
    std::vector<std::string> calls;

private:
    int m_answer;
};

// Installs handlers for one test and always empties the chain again.
class ReportErrorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ErrorHandlerCount(), 0); }
    void TearDown() override
    {
        while (ErrorHandlerCount() > 0)
            RemoveErrorHandler(GetErrorHandler(0));
    }
    DebugCapture debug;
};

// With no handler installed, ReportError prints WARNING to FATAL itself and picks the answer by
// level. Level 7 is outside the known range: it prints nothing and answers 4.
TEST_F(ReportErrorTest, EmptyChainDefaultOutput)
{
    struct Case {
        int level;
        int answer;
        bool printed;
    } cases[] = {
        {LEVEL_TRACE, 0, false}, {LEVEL_INFO, 0, false},  {LEVEL_WARNING, 1, true}, {LEVEL_ERROR, 1, true},
        {LEVEL_ASSERT, 3, true}, {LEVEL_FATAL, 3, true}, {7, 4, false},
    };
    // Indexed by the level, so the order must follow the level values; ERROR, for example, is 4.
    const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT", "FATAL"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // A new capture for each level, so the line count covers one report only.
        DebugCapture local;
        // The percent sign shows that the message is passed on as text and not used as a format.
        EXPECT_EQ(ReportError("mv/x.cpp", 10, "Morvane::X::Y", c.level, "50% done"), c.answer);
        std::vector<std::string> lines = local.Lines();
        ASSERT_EQ(lines.size(), c.printed ? 1u : 0u);
        if (c.printed) {
            EXPECT_EQ(lines[0], std::string("mv/x.cpp(10): [Morvane::X::Y] ") + names[c.level] + ": 50% done\n");
        }
    }
}

TEST_F(ReportErrorTest, MissingTextsAreShownAsQuestionMarks)
{
    EXPECT_EQ(ReportError(nullptr, 3, nullptr, LEVEL_WARNING, nullptr), 1);
    ASSERT_EQ(debug.Lines().size(), 1u);
    EXPECT_EQ(debug.Lines()[0], std::string("???") + "(3): [???] WARNING: ???\n");

    FixedHandler h(LEVEL_WARNING, 1);
    AddErrorHandler(&h);
    ReportError(nullptr, 4, nullptr, LEVEL_ERROR, "m");
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0], std::string("???") + "(4) ??? 4 m");
}

// The result is the highest answer among the handlers whose threshold the level reaches. A WARNING
// gets 1 and 0 and returns 1; an ASSERT also reaches the exit handler and returns 3.
TEST_F(ReportErrorTest, StrongestAnswerOfTheHandlersThatSeeTheLevel)
{
    FixedHandler log(LEVEL_WARNING, 1), exitOnAssert(LEVEL_ASSERT, 3), none(LEVEL_WARNING, 0);
    AddErrorHandler(&log);
    AddErrorHandler(&exitOnAssert);
    AddErrorHandler(&none);
    EXPECT_EQ(ReportError("f", 1, "fn", LEVEL_WARNING, "w"), 1);
    EXPECT_TRUE(exitOnAssert.calls.empty());
    EXPECT_EQ(ReportError("f", 2, "fn", LEVEL_ASSERT, "a"), 3);
    EXPECT_EQ(exitOnAssert.calls.size(), 1u);
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(none.calls.size(), 2u);
    EXPECT_EQ(ReportError("f", 3, "fn", LEVEL_INFO, "below warning"), 0);
    EXPECT_EQ(log.calls.size(), 2u);
    // The default output belongs to an empty chain. With handlers installed it stays silent, even
    // for the INFO report that none of them saw.
    EXPECT_TRUE(debug.Lines().empty());
}

TEST_F(ReportErrorTest, ThresholdIsNeverBelowWarning)
{
    FixedHandler h(LEVEL_TRACE, 1);
    EXPECT_EQ(h.GetThreshold(), LEVEL_WARNING);
    EXPECT_EQ(FixedHandler(LEVEL_FATAL, 1).GetThreshold(), LEVEL_FATAL);
}

// Answer 4 suppresses the place (the file text's identity and the line) in
// the handler that gave it.
TEST_F(ReportErrorTest, IgnoreAnswerSuppressesThePlace)
{
    // Two arrays and not two literals, because a compiler may store equal literals once and the
    // addresses would then be the same.
    static const char kFile[] = "mv/place.cpp";
    static const char kSameText[] = "mv/place.cpp";
    FixedHandler ignoring(LEVEL_WARNING, 4, true), plain(LEVEL_WARNING, 1);
    AddErrorHandler(&ignoring);
    AddErrorHandler(&plain);
    EXPECT_EQ(ReportError(kFile, 5, "fn", LEVEL_ERROR, "first"), 4);
    // The ignoring handler is not called again, yet its 4 still counts and outweighs the 1 of the
    // other handler, which does see the repeat.
    EXPECT_EQ(ReportError(kFile, 5, "fn", LEVEL_ERROR, "again"), 4);
    EXPECT_EQ(ignoring.calls.size(), 1u);
    EXPECT_EQ(plain.calls.size(), 2u);
    EXPECT_TRUE(ignoring.IsSuppressed(kFile, 5));
    // Another line or another text at another address is a new place.
    EXPECT_EQ(ReportError(kFile, 6, "fn", LEVEL_ERROR, "other line"), 4);
    EXPECT_EQ(ReportError(kSameText, 5, "fn", LEVEL_ERROR, "other text"), 4);
    EXPECT_EQ(ignoring.calls.size(), 3u);

    // Without a suppression set the answer 4 is returned but nothing is kept.
    FixedHandler noSet(LEVEL_WARNING, 4, false);
    // Taken out so that the calls and answers below come from a handler without a suppression set.
    RemoveErrorHandler(&ignoring);
    AddErrorHandler(&noSet);
    ReportError(kFile, 9, "fn", LEVEL_ERROR, "x");
    ReportError(kFile, 9, "fn", LEVEL_ERROR, "x");
    EXPECT_EQ(noSet.calls.size(), 2u);
    EXPECT_FALSE(noSet.IsSuppressed(kFile, 9));
}

// Levels below WARNING come straight back as the result and reach no handler. From WARNING up the
// result is the chain's answer, here 1, which lets the caller go on.
TEST_F(ReportErrorTest, ReportErrorOrAbort)
{
    FixedHandler h(LEVEL_WARNING, 1);
    AddErrorHandler(&h);
    for (int level : {LEVEL_TRACE, LEVEL_DEBUG, LEVEL_INFO})
        EXPECT_EQ(ReportErrorOrAbort(level, "fn", "m", "f", 1), level);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(ReportErrorOrAbort(LEVEL_ERROR, "fn", "count too big", "f", 2), 1);
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0], "f(2) fn 4 count too big");
}

TEST(ReportErrorOrAbortDeathTest, BreakOrAbortAnswerEndsTheProcess)
{
    // This style runs the test program anew for the death test instead of going on from a plain
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int answer : {2, 3}) {
        // The handler is added inside the statement and so only in the child; the parent's chain
        // stays empty, as the other tests require. If the call returned, the check would fail.
        EXPECT_EXIT(
            {
                FixedHandler h(LEVEL_WARNING, answer);
                AddErrorHandler(&h);
                ReportErrorOrAbort(LEVEL_ERROR, "fn", "m", "f", 1);
            },
            testing::ExitedWithCode(3), "");
    }
}

TEST(FatalSignalReport, WritesTheHeaderAndANamedCallStackThenDiesOfTheSignal)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
        // The default action before ours (not a sanitizer's handler).
        std::signal(SIGSEGV, SIG_DFL);
        InstallFatalSignalReport();
        MvTestFaultHere();
        // Reached only if the fault did not end the child. It leaves without running the parent's
        // exit handlers or the rest of the tests.
        _exit(0);
    }
    // The parent must close its own writing end, or the read below would never see the end of the
    // pipe.
    close(ends[1]);
    std::string text;
    char chunk[512];
    ssize_t n;
    // Reads to the end before waiting, so a child with a full pipe is not left blocked while the
    // parent waits for it.
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << text;
    // The process must still die of the original signal, so that whoever started it sees the real
    // cause and not an ordinary exit.
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(text.find("Unhandled exception! (MV Build "), 0u) << text;
    EXPECT_NE(text.find(" Call Stack:\r\n0x"), std::string::npos) << text;
    // The faulting function by name, from the symbolising copy of the process
    // (the fault may be its first instruction: no offset then).
    size_t named = text.find(": MvTestFaultHere");
    ASSERT_NE(named, std::string::npos) << text;
    // The three characters after the name are either the start of an offset or begin with the line
    // end, so a longer name with the same beginning does not pass.
    const std::string after = text.substr(named + std::strlen(": MvTestFaultHere"), 3);
    EXPECT_TRUE(after == " + " || after.rfind("\r\n", 0) == 0) << text;
    EXPECT_LE(text.size(), 2048u);
}

// A real fault happens again when its handler returns, but a signal sent with kill does not. The
// handler must therefore end the process itself, or the child would reach the exit with 0.
TEST(FatalSignalReport, ASignalSentFromOutsideStillEndsTheProcess)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        std::signal(SIGFPE, SIG_DFL);
        InstallFatalSignalReport();
        kill(getpid(), SIGFPE);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
}

// What ran before ours in the child: a handler that says so and exits 7.
void PreviousAction(int, siginfo_t*, void*)
{
    const char text[] = "previous action ran\n";
    // Uses write and _exit because stdio must not be used in a signal handler; the length leaves
    // out the closing zero.
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(7);
}

// Crosses the cause of the signal with what was installed before. The report must come first, and
// then the earlier action decides how the process ends.
TEST(FatalSignalReport, ReportsOnItsOwnStackThenHandsTheSignalToThePreviousAction)
{
    enum class Cause { Fault, Sent, StackOverflow };
    struct Case {
        const char* name;
        Cause cause;
        bool previousHandler;  // else the default action was there before
        int signal;
    };
    const Case cases[] = {
        {"fault, default before", Cause::Fault, false, SIGSEGV},
        {"fault, handler before", Cause::Fault, true, SIGSEGV},
        {"sent signal, handler before", Cause::Sent, true, SIGBUS},
        {"deep recursion overflows the stack", Cause::StackOverflow, false, SIGSEGV},
        {"deep recursion, handler before", Cause::StackOverflow, true, SIGSEGV},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            dup2(ends[1], STDERR_FILENO);
            struct sigaction previous {};
            sigemptyset(&previous.sa_mask);
            if (c.previousHandler) {
                previous.sa_sigaction = &PreviousAction;
                // The previous handler needs a stack of its own after an overflow.
                previous.sa_flags = SA_SIGINFO | SA_ONSTACK;
            } else {
                previous.sa_handler = SIG_DFL;
            }
            // Must come before the report is installed, since that is the moment when the earlier
            // action can be taken over.
            sigaction(c.signal, &previous, nullptr);
            InstallFatalSignalReport();
            if (c.cause == Cause::Fault)
                MvTestFaultHere();
            else if (c.cause == Cause::Sent)
                kill(getpid(), c.signal);
            else
                MvTestRecurse(0);
            _exit(0);
        }
        close(ends[1]);
        std::string text;
        char chunk[512];
        ssize_t n;
        while ((n = read(ends[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        close(ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child) << c.name;
        // Also holds for the overflow cases, where the normal stack has no room left for a
        // handler, so the report must run on a stack of its own.
        EXPECT_EQ(text.find("Unhandled exception! (MV Build "), 0u) << c.name << ": " << text;
        // Status 7 can come only from the earlier handler, as the child's own exit uses 0. Without
        // such a handler the default action must end the child by the same signal.
        if (c.previousHandler) {
            ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << text;
            EXPECT_EQ(WEXITSTATUS(status), 7) << c.name;
            EXPECT_NE(text.find("previous action ran\n"), std::string::npos) << c.name << ": " << text;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": " << text;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        }
    }
}

}  // namespace
