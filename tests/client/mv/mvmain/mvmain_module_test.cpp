/*
 * Runs short Python snippets against the mvmain module and the debugmon_base placeholder and
 * compares the answers as text. Eval executes a snippet and turns its outcome into a string, so a
 * returned value and a raised exception are checked alike. What the natives do on the C++ side is
 * seen through the captured debug output, a recording error handler and a recording log sink. The
 * error chain, the log sink and the working folder's cfg, err and log files are state outside
 * Eval, so a test sets them up before the call that reads them.
 */
#include "client/mv/mvmain/debugmon.h"
#include "client/mv/mvmain/mvmain.h"
#include "client/mv/mvmain/winmain.h"

#include "compat/win32/debugoutput.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"

#include "support/python_test_support.h"
#include "support/scratch.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The strings copy the handler's arguments, so a report can still be compared after Eval has
// released the script objects its texts came from.
struct Report {
    std::string file;
    int line;
    std::string function;
    int level;
    std::string message;
    const char* fileText;
};

// The answer is fixed per handler because it decides what happens to repeats: with ANSWER_IGNORE a
// second report from the same place does not arrive, with ANSWER_CONTINUE it does.
class RecordingHandler : public Morvane::ErrorHandler {
public:
    explicit RecordingHandler(int answer) : ErrorHandler(Morvane::LEVEL_WARNING, true), m_answer(answer) {}
    int Handle(const char* file, int line, const char* function, int level, const char* message) override
    {
        reports.push_back({file, line, function, level, message, file});
        return m_answer;
    }
    std::vector<Report> reports;

private:
    int m_answer;
};

class RecordingSink : public Morvane::LogBase {
public:
    void Write(const Morvane::LogRecord& record) override { messages.push_back(record.message); }
    std::vector<std::string> messages;
};

// One interpreter for the program, with the native modules registered.
class MvMainModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        mvtest::EnterFreshFolder();
        s_output.clear();
        // A lambda without captures is needed to convert to a plain function pointer, which is why
        // s_output is static. Text is appended, so several writes within one test run together.
        SetDebugOutputSink([](const char* text, void*) { s_output += text; }, nullptr);
    }
    void TearDown() override
    {
        SetDebugOutputSink(nullptr, nullptr);
        // Removing index 0 until the count reaches zero needs no index that would go stale as the
        // chain shrinks.
        while (Morvane::ErrorHandlerCount() > 0)
            Morvane::RemoveErrorHandler(Morvane::GetErrorHandler(0));
    }
    // Runs script text; returns the repr of the global "result".
    static std::string Eval(const std::string& code)
    {
        // A new dictionary per call keeps one snippet's names, "result" included, out of the next.
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        // Py_file_input runs statements and yields None on success, so the answer has to be
        // fetched from the globals afterwards.
        PyObject* r = PyRun_String(("import mvmain\n" + code).c_str(), Py_file_input, globals, globals);
        std::string text;
        if (!r) {
            PyObject *type, *value, *tb;
            // Fetching takes ownership of the three references and clears the error, so the next
            // Eval starts without a pending exception. The value and traceback may be null, hence
            // Py_XDECREF.
            PyErr_Fetch(&type, &value, &tb);
            PyObject* s = PyObject_Str(type);
            text = std::string("raised ") + PyUnicode_AsUTF8(s);
            Py_XDECREF(s);
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
        } else {
            // This is a borrowed reference that lives through globals, so the repr is taken before
            // globals is released. A snippet that sets no "result" gives "".
            PyObject* result = PyDict_GetItemString(globals, "result");
            if (result) {
                PyObject* s = PyObject_Repr(result);
                text = PyUnicode_AsUTF8(s);
                Py_DECREF(s);
            }
            Py_DECREF(r);
        }
        Py_DECREF(globals);
        return text;
    }
    static inline std::string s_output;
};

TEST_F(MvMainModule, ArgumentErrorsRaiseTheParsersExceptions)
{
    // The fourth call leaves out the last of the five arguments, the fifth passes a number as the
    // message. No row assigns "result", since the exception is the whole answer.
    const char* calls[] = {"mvmain.InitApp(1)", "mvmain._ShouldLog('x')", "mvmain._WriteLog(3, 'm', 'f', 1)",
                           "mvmain._WriteLog(3, 5, 'f', 1, 'g')", "mvmain.GetDataPaths(0)"};
    for (const char* call : calls)
        EXPECT_EQ(Eval(call), "raised <class 'TypeError'>") << call;
}

TEST_F(MvMainModule, ShouldLogNeedsAnInstalledLog)
{
    // Without a sink even level 6 is refused.
    EXPECT_EQ(Eval("result = mvmain._ShouldLog(6)"), "0");
    auto* sink = new RecordingSink;
    ASSERT_TRUE(Morvane::InstallLogSink(sink));
    Morvane::SetLogLevel(Morvane::LEVEL_INFO);
    // The top bit of the second mask is what counts here: with it alone, level 2 passes. The later
    // call sets every other bit of both masks, and even level 6 is refused.
    Morvane::SetLogChannels(0, 0x80000000u);
    EXPECT_EQ(Eval("result = (mvmain._ShouldLog(1), mvmain._ShouldLog(2))"), "(0, 1)");
    Morvane::SetLogChannels(0xFFFFFFFFu, 0x7FFFFFFFu);
    EXPECT_EQ(Eval("result = mvmain._ShouldLog(6)"), "0");
    Morvane::UninstallLogSink();
}

TEST_F(MvMainModule, WriteLogLogsAndReportsFromWarningUp)
{
    auto* sink = new RecordingSink;
    ASSERT_TRUE(Morvane::InstallLogSink(sink));
    RecordingHandler handler(Morvane::ANSWER_IGNORE);
    Morvane::AddErrorHandler(&handler);

    // Level 2 lies below the handler's threshold, so the text reaches the debug output and the log
    // but not the chain.
    EXPECT_EQ(Eval("mvmain._WriteLog(2, 'info text', 'a.py', 3, 'f')"), "");
    EXPECT_EQ(s_output, "info text\n");
    EXPECT_TRUE(handler.reports.empty());

    // The script's file text is a fresh object each call; Ignore still sticks.
    EXPECT_EQ(Eval("mvmain._WriteLog(3, 'warn', ''.join(['b', '.py']), 7, 'g')"), "");
    // Same file text and line as the call before, so the Ignore answer to that one holds this
    // report back and the count stays at 1.
    EXPECT_EQ(Eval("mvmain._WriteLog(3, 'warn', ''.join(['b', '.py']), 7, 'g')"), "");
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].file, "b.py");
    EXPECT_EQ(handler.reports[0].line, 7);
    EXPECT_EQ(handler.reports[0].function, "g");
    EXPECT_EQ(handler.reports[0].level, Morvane::LEVEL_WARNING);

    // Python receives the escape and builds a euro sign. The handler gets the substitute text, and
    // the new file and line keep the earlier Ignore from applying.
    EXPECT_EQ(Eval("mvmain._WriteLog(4, '\\u20ac', 'c.py', 1, 'h')"), "");
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[1].message, "[UNICODE message could not be translated to ASCII for logging]");
    ASSERT_FALSE(sink->messages.empty());
    EXPECT_EQ(sink->messages.front(), "info text");
    Morvane::UninstallLogSink();
}

TEST_F(MvMainModule, OutputDebugStringWritesTextsOnly)
{
    EXPECT_EQ(Eval("mvmain.OutputDebugString(b'narrow ')\nmvmain.OutputDebugString('caf\\xe9 ')\n"
                   "mvmain.OutputDebugString('\\u20ac')\nresult = mvmain.OutputDebugString(5)"),
              "None");
    // U+00E9 comes out as the single byte E9, while U+20AC comes out as three UTF-8 bytes. No
    // newline is added, and the number 5 adds nothing and raises nothing.
    EXPECT_EQ(s_output, "narrow caf\xe9 \xe2\x82\xac");
}

TEST_F(MvMainModule, GetDataPathsAnswersInKeyOrder)
{
    std::remove("morvane.cfg");
    EXPECT_EQ(Eval("result = mvmain.GetDataPaths()"), "[]");
    EXPECT_NE(s_output.find("InitApp: morvane.cfg not found - using coded defaults\n"), std::string::npos);
    std::ofstream("morvane.cfg") << "[Data]\nZ = \"z/\"\nA = \"a/\"\nM = \"m/\"\n[Other]\nQ = \"q\"\n";
    // Z stands before A in the file, so this order shows that the file's sequence is kept rather
    // than sorted. The key under [Other] is left out.
    EXPECT_EQ(Eval("result = mvmain.GetDataPaths()"), "['z/', 'a/', 'm/']");
}

TEST_F(MvMainModule, InitGameClientReportsTheFatalStart)
{
    // ANSWER_CONTINUE lets the second failed start report again from the same place.
    RecordingHandler handler(Morvane::ANSWER_CONTINUE);
    Morvane::AddErrorHandler(&handler);
    std::remove("morvane.err");
    EXPECT_EQ(Eval("result = mvmain.InitGameClient()"), "0");
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].message, "Error initializing Game Client. Failed to open \"morvane.err.\"");
    EXPECT_EQ(handler.reports[0].file, "src/client/mv/mvmain/mvmain");
    EXPECT_EQ(handler.reports[0].line, -1);
    EXPECT_EQ(handler.reports[0].function, "InitGameClient");
    EXPECT_EQ(handler.reports[0].level, Morvane::LEVEL_FATAL);

    // With both files present the report quotes the log first and the error file second.
    std::ofstream("morvane.err") << "E1";
    std::ofstream("morvane.log") << "L1";
    EXPECT_EQ(Eval("result = mvmain.InitGameClient()"), "0");
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[1].message,
              "Error initializing Game Client. Contents of morvane.log:\r\nL1\r\n\r\nContents of morvane.err:\r\nE1");
}

TEST_F(MvMainModule, ClassModulesArePresentAndEmpty)
{
    EXPECT_EQ(Eval("import client_entitybody_wrap, clientmovingentitycontroller_wrap, characterstatemachine_wrap\n"
                   "result = [m.__name__ for m in (client_entitybody_wrap, clientmovingentitycontroller_wrap, "
                   "characterstatemachine_wrap)]"),
              "['client_entitybody_wrap', 'clientmovingentitycontroller_wrap', 'characterstatemachine_wrap']");
    // The list is exact, so a function added to the module must be added here. Sorting goes by
    // character code: capitals, then the underscore, then small letters.
    EXPECT_EQ(Eval("result = sorted(n for n in dir(mvmain) if not n.startswith('__'))"),
              "['GetDataPaths', 'GetGameClient', 'InitApp', 'InitGameClient', 'OutputDebugString', "
              "'PostQuitRequest', 'ShutdownApp', '_ShouldLog', '_WriteLog', 'long', 'unicode']");
}

TEST_F(MvMainModule, DebugMonPlaceholderAnswersNothingToMonitor)
{
    PyObject* module = Morvane::CreateDebugMonModule();
    ASSERT_NE(module, nullptr);
    Py_DECREF(module);
    struct Case {
        const char* code;
        const char* result;
    };
    // A missing argument is a TypeError from parsing, whereas an empty name or an id of 0 parses
    // and is then refused with a RuntimeError.
    const Case cases[] = {
        {"import debugmon_base as d\nresult = d.GetChannelId('net', 'send')", "0"},
        {"import debugmon_base as d\nresult = d.GetChannelId('', 'send')", "raised <class 'RuntimeError'>"},
        {"import debugmon_base as d\nresult = d.GetChannelId('net')", "raised <class 'TypeError'>"},
        {"import debugmon_base as d\nresult = d.ShouldLog(7)", "0"},
        {"import debugmon_base as d\nresult = d.ShouldLog(0)", "raised <class 'RuntimeError'>"},
        {"import debugmon_base as d\nresult = d.WriteLine(3, 'a', 0, 'b')", "None"},
        {"import debugmon_base as d\nresult = d.WriteLine(0, 'a', 0, 'b')", "raised <class 'RuntimeError'>"},
        {"import debugmon_base as d\nresult = d.WriteLine(3, 'a', 0, '')", "raised <class 'RuntimeError'>"},
        {"import debugmon_base as d\nresult = d.IsAvailable()", "0"},
        {"import debugmon_base as d\nresult = d.GetAllChannelInfo()", "[]"},
        {"import debugmon_base as d\nresult = [f.__name__ for f in (d.GetChannelId, d.ShouldLog, d.WriteLine, "
         "d.IsAvailable, d.GetAllChannelInfo) if f.__doc__]",
         "['GetChannelId', 'ShouldLog', 'WriteLine', 'IsAvailable', 'GetAllChannelInfo']"},
        {"import debugmon_base as d\nresult = (d.ShouldLog.__doc__, d.GetAllChannelInfo.__doc__)",
         "('returns true if channel is active', 'return info on all known channels')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.code), c.result) << c.code;
}

}  // namespace
