// InitApp and ShutdownApp: the handler chain, the log and the paths of the
// fatal start-up report, as client.cfg sets them.
#include "client/mv/mvmain/mvmain.h"

#include "compat/dsound/sounddevice.h"
#include "compat/win32/debugoutput.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace {

using namespace Morvane;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Records what reaches the chain, answering as the log handler does.
class Recorder : public ErrorHandler {
public:
    // The fatal start-up report only (the failing step's own report is an ERROR).
    Recorder() : ErrorHandler(LEVEL_FATAL, false) {}
    int Handle(const char*, int, const char*, int, const char* message) override
    {
        messages.push_back(message);
        return ANSWER_CONTINUE;
    }
    std::vector<std::string> messages;
};

class InitAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading(); // as the program does before the client (and its loader threads) exists
        s_output.clear();
        SetDebugOutputSink([](const char* text, void*) { s_output += text; }, nullptr);
    }
    void TearDown() override
    {
        if (IsAppInitialized())
            ShutdownApp();
        // The log and report paths are the process's and outlive a shutdown
        // (the fatal-start report names them): a case that started on other
        // paths ends with a start on the defaults.
        if ((GetLogFilePath() != "morvane.log" || GetErrorFilePath() != "morvane.err") &&
            mvtest::EnterFreshFolder()) {
            InitApp();
            ShutdownApp();
        }
        EXPECT_EQ(GetErrorFilePath(), "morvane.err");
        SetDebugOutputSink(nullptr, nullptr);
    }
    static inline std::string s_output;
};

TEST_F(InitAppTest, ClientCfgSetsTheLogAndTheReportPaths)
{
    struct Case {
        const char* name;
        const char* clientCfg;  // nullptr: no client.cfg
        bool logging;
        const char* logPath;
        const char* errorPath;
    };
    const Case cases[] = {
        {"client.cfg missing", nullptr, true, "morvane.log", "morvane.err"},
        {"logging on, default paths", "[Logging]\nEnabled = true\n", true, "morvane.log", "morvane.err"},
        {"logging off", "[Logging]\nEnabled = false\n", false, "morvane.log", "morvane.err"},
        {"custom paths", "[Logging]\nFile = \"custom.log\"\nErrors = \"custom.err\"\n", true, "custom.log",
         "custom.err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        if (c.clientCfg)
            std::ofstream("client.cfg") << c.clientCfg;
        // The log is rewritten at each start, never appended to.
        std::ofstream(c.logPath) << "line of an earlier run\n";
        s_output.clear();
        InitApp();
        EXPECT_TRUE(IsAppInitialized());
        ASSERT_NE(GetGameClient(), nullptr);
        EXPECT_EQ(s_output.find("InitApp: client.cfg not found - using coded defaults\n") != std::string::npos,
                  c.clientCfg == nullptr);

        // The client chain, in order, with its thresholds.
        ASSERT_EQ(ErrorHandlerCount(), 4);
        EXPECT_NE(dynamic_cast<ErrorHandlerLog*>(GetErrorHandler(0)), nullptr);
        EXPECT_NE(dynamic_cast<ErrorHandlerDialog*>(GetErrorHandler(1)), nullptr);
        EXPECT_NE(dynamic_cast<DebugAssert*>(GetErrorHandler(2)), nullptr);
        EXPECT_NE(dynamic_cast<ErrorHandlerExit*>(GetErrorHandler(3)), nullptr);
        const int thresholds[] = {LEVEL_WARNING, LEVEL_FATAL, LEVEL_ASSERT, LEVEL_ASSERT};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(GetErrorHandler(i)->GetThreshold(), thresholds[i]) << i;
        EXPECT_TRUE(GetErrorHandler(2)->HasSuppression());

        // Identity and the repeat filter (up to INFO; each text once per
        // run, so every row says its own) in the log lines.
        const std::string info = std::string("said twice at info in ") + c.name;
        LogMessage(info.c_str(), LEVEL_INFO, "t.cpp", 1, "Fn");
        LogMessage(info.c_str(), LEVEL_INFO, "t.cpp", 1, "Fn");
        LogMessage("said twice at warning", LEVEL_WARNING, "t.cpp", 2, "Fn");
        LogMessage("said twice at warning", LEVEL_WARNING, "t.cpp", 2, "Fn");
        const std::string log = ReadFile(c.logPath);
        if (c.logging) {
            EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
            EXPECT_EQ(Count(log, info), 1u) << log;
            EXPECT_EQ(Count(log, "said twice at warning"), 2u) << log;
            EXPECT_NE(log.find(" localhost morvane [42/MV:Main] <t.cpp:1> {Fn} INFO"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "line of an earlier run\n");
        }

        // The fatal start-up report reads the configured files. The exit
        // handler is set aside so the report returns here.
        EXPECT_EQ(GetLogFilePath(), c.logPath);
        EXPECT_EQ(GetErrorFilePath(), c.errorPath);
        ErrorHandler* exitHandler = GetErrorHandler(3);
        RemoveErrorHandler(exitHandler);
        Recorder recorder;
        AddErrorHandler(&recorder);
        std::remove(c.errorPath);
        EXPECT_EQ(InitGameClient(), 0);
        std::ofstream(c.errorPath) << "E1";
        EXPECT_EQ(InitGameClient(), 0);
        RemoveErrorHandler(&recorder);
        AddErrorHandler(exitHandler);
        ASSERT_EQ(recorder.messages.size(), 2u);
        EXPECT_EQ(recorder.messages[0],
                  std::string("Error initializing Game Client. Failed to open \"") + c.errorPath + ".\"");
        EXPECT_EQ(recorder.messages[1], std::string("Error initializing Game Client. Contents of ") + c.logPath +
                                            ":\r\n" + ReadFile(c.logPath) + "\r\n\r\nContents of " + c.errorPath +
                                            ":\r\nE1");

        // Shutdown empties the chain and closes the log; a second start works.
        ShutdownApp();
        EXPECT_FALSE(IsAppInitialized());
        EXPECT_EQ(GetGameClient(), nullptr);
        EXPECT_EQ(ErrorHandlerCount(), 0);
        EXPECT_FALSE(ShouldLog(LEVEL_FATAL, ~uint64_t(0)));
        const std::string closed = ReadFile(c.logPath);
        LogMessage("after shutdown", LEVEL_WARNING, "t.cpp", 3, "Fn");
        EXPECT_EQ(ReadFile(c.logPath), closed);

        InitApp();
        EXPECT_EQ(ErrorHandlerCount(), 4);
        LogMessage("second start", LEVEL_WARNING, "t.cpp", 4, "Fn");
        const std::string second = ReadFile(c.logPath);
        if (c.logging) {
            EXPECT_EQ(second.find("said twice"), std::string::npos) << second;
            EXPECT_NE(second.find("second start"), std::string::npos) << second;
        } else {
            EXPECT_EQ(second, "line of an earlier run\n");
        }
        ShutdownApp();
    }
}

// A sound library's own error goes to the log, not the terminal: here
// libasound refusing a device name, after a device opening routed it.
TEST_F(InitAppTest, TheSoundLibrariesLinesGoToTheLog)
{
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        GTEST_SKIP() << "no libasound on this machine";
    using PcmOpen = int (*)(void** pcm, const char* name, int stream, int mode);
    auto open = reinterpret_cast<PcmOpen>(dlsym(alsa, "snd_pcm_open"));
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    InitApp();
    std::string error;
    mvcompat::SoundDevice::Open(48000, true, error);  // loopback: no sound card needed
    void* pcm = nullptr;
    EXPECT_LT(open(&pcm, "mv_no_such_pcm", 0, 0), 0);
    const std::string log = ReadFile(GetLogFilePath());
    EXPECT_NE(log.find(" {SoundLibrary} WARNING"), std::string::npos) << log;
    EXPECT_NE(log.find(":(snd_pcm_open_noupdate) Unknown PCM mv_no_such_pcm"), std::string::npos) << log;
    EXPECT_EQ(s_output.find("mv_no_such_pcm"), std::string::npos) << s_output;
    ShutdownApp();
    dlclose(alsa);
}

// Script-value reports are at ERROR: under the client's chain only the log
// handler takes them, so they never end the program; the call fails.
TEST_F(InitAppTest, ScriptValueReportsContinueUnderTheClientChain)
{
    mvtest::StartInterpreter();
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    InitApp();
    std::string deep = "4F";
    for (int i = 0; i < 1001; ++i)
        deep += "81";
    deep += "0066";
    struct Case {
        const char* report;
        char form;         // Put in this form, or 0: Get of the bytes
        const char* hex;
    };
    const Case cases[] = {
        {"string table is not a dictionary", 'O', nullptr},
        {"unrecognized format: 77", 'M', nullptr},
        {"unknown type: 9.0", 0, "4F9066"},
        {"maximum recursion level (1001) exceeded", 0, deep.c_str()},
    };
    PyObject* notATable = PyList_New(0);
    for (const Case& c : cases) {
        s_output.clear();
        if (c.form) {
            DataBuffer out;
            EXPECT_FALSE(PythonSerialize::Put(out, Py_None, c.form, c.form == 'O' ? notATable : nullptr)) << c.report;
        } else {
            DataBuffer in;
            const std::string hex = c.hex;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                in.AppendByte(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            PyObject* value = nullptr;
            EXPECT_FALSE(PythonSerialize::Get(nullptr, in, &value)) << c.report;
        }
        EXPECT_EQ(s_output.rfind("src/shared/mv/pythonutil/pyserialize(", 0), 0u) << s_output;
        EXPECT_NE(s_output.find(std::string(") : ERROR: ") + c.report + "\n"), std::string::npos) << s_output;
    }
    Py_DECREF(notATable);
    ShutdownApp();
}

// A failed start of the game client under the client's chain: the dialog
// shows the report, then the exit handler's abort ends the process with code
// 3. InitGameClient does not return.
TEST(InitAppDeathTest, InitGameClientEndsTheProcessAfterTheFatalReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mvtest::EnterFreshFolder();
            InitApp();
            // Says what the chain was given, on one line.
            struct Echo : ErrorHandler {
                Echo() : ErrorHandler(LEVEL_WARNING, false) {}
                int Handle(const char*, int, const char*, int, const char* message) override
                {
                    std::string line = std::string("reported: ") + message + "\n";
                    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
                    (void)ignored;
                    return ANSWER_CONTINUE;
                }
            };
            AddErrorHandler(new Echo);
            InitGameClient();
            std::fprintf(stderr, "InitGameClient returned\n");
            std::exit(0);
        },
        testing::ExitedWithCode(3), "reported: Error initializing Game Client\\. Failed to open \"morvane\\.err\\.\"");
}

}  // namespace
