/*
 * Tests the error handlers in three settings: chained behind ReportError, called directly, and
 * writing to a file that is read back byte for byte. Message boxes, dialogs, the clipboard and
 * started processes are replaced by compat hooks and records, so the tests script the user's
 * answers and then look at what was shown. Those hooks, the support address and the clipboard
 * belong to the whole process, so a test must put back or clear what it depends on. The file tests
 * supply their own clock, which moves only when the test moves it.
 */
#include "shared/mv/util/errorreport.h"

#include "compat/win32/clipboard.h"
#include "compat/win32/dialog.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/process.h"
#include "debug_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace Morvane;

// The client chain of start-up, with scripted box answers.
class ClientHandlerChain : public ::testing::Test {
protected:
    // The answer queue and the caption list are static because the box callback gets no user
    // pointer here. They outlive a test, so they are emptied before the handlers can open a box.
    void SetUp() override
    {
        s_answers.clear();
        s_boxes.clear();
        SetMessageBoxHandler(&Answer, nullptr);
        // The thresholds decide who sees a report: WARNING reaches the log alone, ASSERT also the
        // assertion box and the exit handler, and FATAL the crash dialog as well.
        m_handlers = {new ErrorHandlerLog(LEVEL_WARNING), new ErrorHandlerDialog(LEVEL_FATAL, nullptr),
                      new DebugAssert(LEVEL_ASSERT), new ErrorHandlerExit(LEVEL_ASSERT)};
        for (ErrorHandler* h : m_handlers)
            AddErrorHandler(h);
    }
    void TearDown() override
    {
        for (ErrorHandler* h : m_handlers) {
            // The chain holds plain pointers, so a handler leaves it before it is deleted.
            RemoveErrorHandler(h);
            delete h;
        }
        SetMessageBoxHandler(nullptr, nullptr);
    }
    // Plays the user: notes the caption, then gives the next scripted answer. With the script used
    // up it returns the box's own default, so an unexpected extra box shows in the caption count
    // instead of blocking the run.
    static int Answer(const MessageBoxRequest& box, void*)
    {
        s_boxes.push_back(box.caption);
        if (s_answers.empty())
            return box.defaultAnswer;
        int answer = s_answers.front();
        s_answers.pop_front();
        return answer;
    }
    static inline std::deque<int> s_answers;
    static inline std::vector<std::string> s_boxes;
    std::vector<ErrorHandler*> m_handlers;
};

// The exit handler answers ABORT to every assertion, and the strongest answer wins. Retry
// therefore still ends as ABORT, while a confirmed Ignore is stronger and lets the program go on.
TEST_F(ClientHandlerChain, AssertionAnswersAsTheBoxSays)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        int expected;
        // Ignore opens a second box for confirmation, so those cases expect two; Abort and Retry
        // settle it with one.
        size_t boxes;
    };
    const Case cases[] = {
        {"abort", {IDABORT}, ANSWER_ABORT, 1},
        {"retry still aborts through the exit handler", {IDRETRY}, ANSWER_ABORT, 1},
        {"ignore then no", {IDIGNORE, IDNO}, ANSWER_ABORT, 2},
        {"ignore then yes outweighs the exit handler", {IDIGNORE, IDYES}, ANSWER_IGNORE, 2},
    };
    // One file text per case, because a place that was ignored opens no more boxes and would spoil
    // a later case that shared it.
    static const char* const kFiles[] = {"a.cpp", "b.cpp", "c.cpp", "d.cpp"};
    int i = 0;
    for (const Case& c : cases) {
        s_answers.assign(c.answers.begin(), c.answers.end());
        s_boxes.clear();
        EXPECT_EQ(ReportError(kFiles[i++], 10, "f", LEVEL_ASSERT, "broken"), c.expected) << c.name;
        EXPECT_EQ(s_boxes.size(), c.boxes) << c.name;
    }
    // The captions are those of the last case, since the list is cleared at the start of each
    // round: first the assertion box, then the confirmation.
    EXPECT_NE(s_boxes[0].find(" Application Error!"), std::string::npos);
    EXPECT_EQ(s_boxes[1], "Ignore Error?");
    // The assertion box's text is on the clipboard, for the bug report.
    EXPECT_EQ(mvcompat::ClipboardText().rfind("broken\n\nFile: d.cpp\nLine: 10\n\n", 0), 0u);

    // The ignored place answers 4 without a box from now on; another line asks again.
    s_boxes.clear();
    EXPECT_EQ(ReportError(kFiles[3], 10, "f", LEVEL_ASSERT, "broken"), ANSWER_IGNORE);
    EXPECT_TRUE(s_boxes.empty());
    s_answers = {IDABORT};
    EXPECT_EQ(ReportError(kFiles[3], 11, "f", LEVEL_ASSERT, "broken"), ANSWER_ABORT);
    EXPECT_EQ(s_boxes.size(), 1u);
}

// Follows reports of rising level through the chain. INFO lies below the lowest threshold, so it
// yields no answer and no output; WARNING and ERROR are logged and answered with CONTINUE without
// a box.
TEST_F(ClientHandlerChain, LevelsReachTheirHandlers)
{
    DebugCapture capture;
    EXPECT_EQ(ReportError("w.cpp", 3, "f", LEVEL_INFO, "quiet"), ANSWER_NONE);
    EXPECT_EQ(ReportError("w.cpp", 3, "f", LEVEL_WARNING, "careful"), ANSWER_CONTINUE);
    EXPECT_EQ(ReportError("w.cpp", 4, "f", LEVEL_ERROR, "wrong"), ANSWER_CONTINUE);
    EXPECT_TRUE(s_boxes.empty());
    auto lines = capture.Lines();
    // Three reports but two lines, as INFO was not logged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "w.cpp(3) : WARNING: careful\n");
    EXPECT_EQ(lines[1], "w.cpp(4) : ERROR: wrong\n");

    // FATAL: the crash dialog shows the report with its place, then the exit handler aborts.
    EXPECT_EQ(ReportError("x.cpp", 9, "f", LEVEL_FATAL, "gone"), ANSWER_ABORT);
    mvcompat::DialogRecord dialog = mvcompat::LastDialog();
    EXPECT_EQ(dialog.id, 102u);
    EXPECT_EQ(dialog.caption, "Morvane");
    // Item 1001 holds the report text. The dialog uses \r\n between its parts, unlike the
    // assertion text on the clipboard, which uses \n.
    EXPECT_EQ(dialog.items[1001], "File: x.cpp\r\nLine: 9\r\ngone");
    EXPECT_EQ(dialog.items[1004].rfind("This application has encountered a runtime error.", 0), 0u);
}

// Calls Handle directly, without ReportError's threshold check in front, so the handlers must turn
// down unsuitable levels themselves by answering NONE.
TEST(ClientHandlers, AnswersByLevel)
{
    ErrorHandlerDialog dialog(LEVEL_FATAL, nullptr);
    ErrorHandlerExit exitHandler;
    DebugAssert assertBox;
    EXPECT_EQ(dialog.Handle("f", 1, "g", LEVEL_ASSERT, "m"), ANSWER_NONE);
    EXPECT_EQ(exitHandler.Handle("f", 1, "g", LEVEL_ERROR, "m"), ANSWER_NONE);
    EXPECT_EQ(exitHandler.Handle("f", 1, "g", LEVEL_ASSERT, "m"), ANSWER_ABORT);
    EXPECT_EQ(exitHandler.Handle("f", 1, "g", LEVEL_FATAL, "m"), ANSWER_ABORT);
    // The assertion box takes ASSERT only: FATAL is higher than its threshold but belongs to the
    // crash dialog.
    EXPECT_EQ(assertBox.Handle("f", 1, "g", LEVEL_FATAL, "m"), ANSWER_NONE);
    EXPECT_TRUE(assertBox.HasSuppression());
    EXPECT_FALSE(exitHandler.HasSuppression());
    // A threshold below WARNING is raised to WARNING.
    EXPECT_EQ(ErrorHandlerLog(LEVEL_DEBUG).GetThreshold(), LEVEL_WARNING);

    char text[64];
    // A line of 0 or less means that there is no place to show, so the file name is left out too
    // and only the message remains.
    ErrorHandlerDialog::FormatReport("f.cpp", 0, "no place", text, sizeof text);
    EXPECT_STREQ(text, "no place");
    ErrorHandlerDialog::FormatReport("f.cpp", -1, "no place", text, sizeof text);
    EXPECT_STREQ(text, "no place");
}

// Suppression compares file texts by address. Names from scripts may sit in a different buffer for
// each report, so equal texts must be mapped to one lasting pointer before they can be recognised.
TEST(ClientHandlers, InternedFileTextsKeepOneAddress)
{
    std::string a = "script.py", b = "script.py";
    const char* first = InternSourceFile(a.c_str());
    // Overwriting the source string shows that the interned text is a copy: the first pointer must
    // still read script.py afterwards.
    a = "changed";
    EXPECT_EQ(InternSourceFile(b.c_str()), first);
    EXPECT_STREQ(first, "script.py");
    EXPECT_NE(InternSourceFile("other.py"), first);
    EXPECT_EQ(InternSourceFile(nullptr), nullptr);
}
}  // namespace

namespace {

// Opens in binary mode so that \r\n arrives unchanged on every platform. A file that can't be
// opened reads as an empty string.
std::string ReadAll(const char* path)
{
    std::string out;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Equal reports in a row are written once and counted. The count is written when a different
// report arrives or, for the last run, when the handler is destroyed, which is why the handlers
// live in inner blocks that end before the file is read.
TEST(GameErrorHandlerFile, RepeatsFoldAndTheLastCountIsWrittenAtClose)
{
    std::remove("fold.err");
    {
        Morvane::GameErrorHandler handler(Morvane::LEVEL_WARNING, "fold.err", false);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(handler.Handle("a.cpp", 5, "f", Morvane::LEVEL_WARNING, "same"), Morvane::ANSWER_CONTINUE);
        handler.Handle("a.cpp", 6, "f", Morvane::LEVEL_ERROR, "other");
        handler.Handle("a.cpp", 6, "f", Morvane::LEVEL_ERROR, "other");
        // The engine side writes to the same file and takes part in the same folding, so its first
        // report also ends the run of "other" before it.
        EXPECT_EQ(handler.EngineSide().Handle("core/x", 2, 2, "WARNING", "engine\n"), 1);
        handler.EngineSide().Handle("core/x", 2, 2, "WARNING", "engine\n");
    }
    // Three equal reports give one line and a count of 2, since the first is not a repeat. The
    // engine text brings its own \n, and the handler still adds \r\n, hence the \n\r\n.
    EXPECT_EQ(ReadAll("fold.err"),
              "a.cpp(5) : same\r\n[last message repeated 2 times]\r\na.cpp(6) : other\r\n"
              "[last message repeated 1 times]\r\ncore/x(2) : engine\n\r\n[last message repeated 1 times]\r\n");

    // Append keeps what was there; without append the file is rewritten.
    {
        Morvane::GameErrorHandler handler(Morvane::LEVEL_WARNING, "fold.err", true);
        handler.Handle("b.cpp", 1, "f", Morvane::LEVEL_WARNING, "more");
    }
    EXPECT_NE(ReadAll("fold.err").find("engine\n\r\n[last message repeated 1 times]\r\nb.cpp(1) : more\r\n"),
              std::string::npos);
    {
        Morvane::GameErrorHandler handler(Morvane::LEVEL_WARNING, "fold.err", false);
        handler.Handle("c.cpp", 1, "f", Morvane::LEVEL_WARNING, "fresh");
    }
    EXPECT_EQ(ReadAll("fold.err"), "c.cpp(1) : fresh\r\n");

    // An unopenable file only drops lines.
    Morvane::GameErrorHandler nowhere(Morvane::LEVEL_WARNING, "no/such/dir/x.err", false);
    // The answer must not depend on the file, so a report that can't be written still gets
    // CONTINUE.
    EXPECT_EQ(nowhere.Handle("d.cpp", 1, "f", Morvane::LEVEL_WARNING, "lost"), Morvane::ANSWER_CONTINUE);
    std::remove("fold.err");
}

// The time in milliseconds that the handler sees. It is a global because SetClock takes a plain
// function, and each test sets it before its first report.
std::int64_t g_errorClock = 0;
std::int64_t ErrorClock() { return g_errorClock; }

// Splits at \r\n and leaves out a last piece without an ending, so only completely written lines
// are counted.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// A place, meaning file and line, may write 100 lines a minute. The message number changes with
// each report, so folding of equal texts can't be what keeps the file short.
TEST(GameErrorHandlerFile, ReportsFromOnePlaceAreLimitedPerMinute)
{
    std::remove("place.err");
    g_errorClock = 5000;
    {
        Morvane::GameErrorHandler handler(Morvane::LEVEL_WARNING, "place.err", false);
        handler.SetClock(&ErrorClock);
        char text[64];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(text, sizeof text, "bad name %d", i);
            handler.Handle("net.cpp", 270, "f", Morvane::LEVEL_ERROR, text);
            // Another place keeps its own allowance.
            if (i % 1000 == 0)
                handler.Handle("net.cpp", 278, "f", Morvane::LEVEL_ERROR, text);
            g_errorClock += 1;  // ten seconds in all: one minute
        }
    }
    const std::vector<std::string> lines = Lines(ReadAll("place.err"));
    ASSERT_EQ(lines.size(), 100u + 10u + 1u);
    EXPECT_EQ(lines.front(), "net.cpp(270) : bad name 0");
    int first = 0, second = 0;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line, and the
        // comparison adds 0 or 1.
        first += line.rfind("net.cpp(270) : ", 0) == 0;
        second += line.rfind("net.cpp(278) : ", 0) == 0;
    }
    EXPECT_EQ(first, 100);
    EXPECT_EQ(second, 10);
    EXPECT_EQ(lines.back(), "[last message repeated 9900 times]") << "the count left out, written at close";
    std::remove("place.err");
}

// Checks both edges of the minute: 59999 still belongs to it and 60000 starts the next.
TEST(GameErrorHandlerFile, TheCountLeftOutIsWrittenWhenTheMinuteEnds)
{
    std::remove("minute.err");
    g_errorClock = 0;
    Morvane::GameErrorHandler handler(Morvane::LEVEL_WARNING, "minute.err", false);
    handler.SetClock(&ErrorClock);
    char text[64];
    for (int i = 0; i < 150; ++i) {
        std::snprintf(text, sizeof text, "refused %d", i);
        handler.Handle("net.cpp", 270, "f", Morvane::LEVEL_ERROR, text);
    }
    // The handler is still open here, so the lines must reach the file at once and not wait in a
    // buffer until it closes.
    EXPECT_EQ(Lines(ReadAll("minute.err")).size(), 100u) << "written as it goes";
    g_errorClock = 59999;
    handler.Handle("net.cpp", 270, "f", Morvane::LEVEL_ERROR, "still within the minute");
    EXPECT_EQ(Lines(ReadAll("minute.err")).size(), 100u);
    g_errorClock = 60000;
    // A report from another place is enough to bring out the overdue count, which is written ahead
    // of that report.
    handler.Handle("other.cpp", 1, "f", Morvane::LEVEL_ERROR, "elsewhere");
    handler.Handle("net.cpp", 270, "f", Morvane::LEVEL_ERROR, "a new minute");
    const std::vector<std::string> lines = Lines(ReadAll("minute.err"));
    // The 100 lines of the first minute, the count, and one line for each of the two later
    // reports. The count is 51: 50 of the 150 in the loop and the one at 59999.
    ASSERT_EQ(lines.size(), 103u);
    EXPECT_EQ(lines[99], "net.cpp(270) : refused 99");
    EXPECT_EQ(lines[100], "[last message repeated 51 times]");
    EXPECT_EQ(lines[101], "other.cpp(1) : elsewhere");
    EXPECT_EQ(lines[102], "net.cpp(270) : a new minute");
    handler.Close();
    EXPECT_EQ(Lines(ReadAll("minute.err")).size(), 103u) << "nothing was left out since";
    std::remove("minute.err");
}

// The engine side is part of its owner but is linked into the engine's own handler list. Deleting
// the owner must take it out, or the list would keep a pointer to freed memory.
TEST(GameErrorHandlerFile, EngineSideLeavesTheEngineChainWithItsOwner)
{
    auto* handler = new Morvane::GameErrorHandler(Morvane::LEVEL_WARNING, "chain.err", false);
    handler->EngineSide().SetLevel(corLevelWarning);
    handler->EngineSide().Install();
    EXPECT_TRUE(corErrorHandler::GetHandlerList().Contains(&handler->EngineSide()));
    // Kept only to search the list by address; nothing may be read through it after the delete.
    const corErrorHandler* side = &handler->EngineSide();
    delete handler;
    EXPECT_FALSE(corErrorHandler::GetHandlerList().Contains(side));
    std::remove("chain.err");
}

// The address ends up as an argument of a program, so the check accepts a narrow form: http or
// https in either case, a host, an optional port and a path. It turns down other schemes, an empty
// host or one that starts with a hyphen, user names, an empty or six-digit port, blanks, line
// breaks, quotes, backticks and bytes outside ASCII.
TEST(SupportSiteLink, OnlyPlainWebAddressesAreOpened)
{
    struct Case {
        const char* address;
        bool plain;
    };
    const Case cases[] = {
        {"https://support.example.com/", true},
        {"http://support.example.com:8080/ask?topic=crash#top", true},
        {"HTTPS://Example.com", true},
        {"https://example.com/a%20b", true},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"mailto:help@example.com", false},
        {"javascript:alert(1)", false},
        {"-https://example.com", false},
        {"https://", false},
        {"https://-oops.example.com/", false},
        {"https://user@example.com/", false},
        {"https://example.com:/", false},
        {"https://example.com:123456/", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--new-window", false},
        {"https://example.com/\"x", false},
        {"https://example.com/`id`", false},
        {"https://exa\xC3\xA9mple.com/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainWebAddress(c.address), c.plain) << c.address;
    EXPECT_FALSE(IsPlainWebAddress(nullptr));
}

// The link notification a rich-edit box sends (header, mouse message, range).
struct TestLinkNotify {
    // The members must keep the order and types of the system's link notification, because the
    // dialog procedure gets only an address in lParam and reads the fields by their position.
    HWND from;
    UINT_PTR id;
    UINT code;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LONG firstChar, lastChar;
};

// Stands in for starting a process: it records the path followed by the argument list and reports
// success with a made-up process id.
struct Spawned {
    std::vector<std::vector<std::string>> argvs;
    static int Record(const std::string& path, const std::vector<std::string>& argv, int* pid, void* user)
    {
        auto* self = static_cast<Spawned*>(user);
        std::vector<std::string> all{path};
        all.insert(all.end(), argv.begin(), argv.end());
        self->argvs.push_back(all);
        *pid = 4242;
        return 0;
    }
};

// Only the release of the left button on control 1004 opens the site. Pressing the button there,
// or releasing it on 1001, must start nothing.
TEST(SupportSiteLink, ALeftButtonReleaseOnTheLinkOpensTheConfiguredSite)
{
    Spawned spawned;
    mvcompat::SetSpawnFunction(&Spawned::Record, &spawned);
    // A copy, since the setting is changed below and must be put back for later tests.
    const std::string saved = SupportSiteAddress();
    auto notify = [](UINT_PTR id, UINT code, UINT mouse) {
        TestLinkNotify link{};
        link.id = id;
        link.code = code;
        link.message = mouse;
        ErrorHandlerDialog::DialogProc(nullptr, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&link));
    };
    SetSupportSiteAddress("https://help.example.com/ask");
    notify(1004, EN_LINK, WM_LBUTTONDOWN);
    notify(1001, EN_LINK, WM_LBUTTONUP);
    EXPECT_TRUE(spawned.argvs.empty());
    notify(1004, EN_LINK, WM_LBUTTONUP);
    ASSERT_EQ(spawned.argvs.size(), 1u);
    // The program name appears twice because Record puts the path in front of an argument list
    // that itself begins with the name.
    EXPECT_EQ(spawned.argvs[0], (std::vector<std::string>{"xdg-open", "xdg-open", "https://help.example.com/ask"}));
    // A setting that is not a plain web address never reaches the browser.
    SetSupportSiteAddress("https://help.example.com/ask; rm -rf ~");
    notify(1004, EN_LINK, WM_LBUTTONUP);
    SetSupportSiteAddress("");
    EXPECT_FALSE(OpenSupportSite());
    // Still the one start from before: neither the address with blanks nor the empty one added
    // another.
    EXPECT_EQ(spawned.argvs.size(), 1u);
    SetSupportSiteAddress(saved.c_str());
    mvcompat::SetSpawnFunction(nullptr, nullptr);
}

// A report may hold private text, so showing the dialog must leave the clipboard alone until Copy
// is pressed.
TEST(CrashDialog, TheReportReachesTheClipboardOnlyThroughCopy)
{
    // Emptied first, because the assertion tests leave their text on the same clipboard.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    ErrorHandlerDialog dialog(LEVEL_FATAL, nullptr);
    // Called alone, the dialog answers CONTINUE; in the full chain it is the exit handler that
    // turns FATAL into ABORT.
    EXPECT_EQ(dialog.Handle("c.cpp", 12, "f", LEVEL_FATAL, "secret log text"), ANSWER_CONTINUE);
    EXPECT_EQ(mvcompat::LastDialog().items[1001], "File: c.cpp\r\nLine: 12\r\nsecret log text");
    EXPECT_EQ(mvcompat::ClipboardText(), "");
    // The introduction points at Copy: nothing is on the clipboard before it.
    EXPECT_EQ(mvcompat::LastDialog().items[1004],
              "This application has encountered a runtime error.  Information related to the problem is contained "
              "in the textbox, below.  Press Copy to place this text in the clipboard.\n\nPlease report this error "
              "through the question feature of our support web site and paste this text into your question.");
    // Showing the dialog must not leave the rich-edit library loaded.
    EXPECT_EQ(mvcompat::LoadedLibraryCount("riched20.dll"), 0);
    // Presses Copy, control 1005, after the dialog has returned and without a window; the text of
    // the last report must still be found.
    ErrorHandlerDialog::DialogProc(nullptr, WM_COMMAND, MAKEWPARAM(1005, BN_CLICKED), 0);
    EXPECT_EQ(mvcompat::ClipboardText(), "File: c.cpp\r\nLine: 12\r\nsecret log text");
}

}  // namespace
