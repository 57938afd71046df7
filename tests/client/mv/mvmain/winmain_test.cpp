/*
 * Runs the program's entry point, WinMain, with different command lines and files in the working
 * folder, and checks its exit status and what it shows or starts. The fixture hooks message boxes,
 * process starts and debugger output, and the hooks append to static records that the tests read
 * after each run. Files written before a run decide how far it gets: launcher, login host rewrite,
 * executable check, script archive, boot script. Tests that loop over a table call SetUp again for
 * each row, so that records and hooks start afresh.
 */
#include "client/mv/mvmain/winmain.h"

#include "compat/win32/debugoutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/process.h"
#include "ostrel2/thread/thrThreading.h"
#include "support/scratch.h"

#include <Python.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// The interpreter and the module bindings keep their start-up allocations for
// the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its exact name, so it needs C linkage. Each line
    // holds one pattern, and a leak is ignored when a frame of its allocation stack matches.
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

// "threadprobe.enabled()" tells a boot script whether the threading switch is
// on while it runs; registered before any interpreter starts in this program.
PyObject* ProbeEnabled(PyObject*, PyObject*)
{
    return PyBool_FromLong(thrIsThreadingEnabled() ? 1 : 0);
}
// The all-null entry ends the table; Python reads on until it finds it.
PyMethodDef g_probeMethods[] = {{"enabled", &ProbeEnabled, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};
PyModuleDef g_probeModule = {PyModuleDef_HEAD_INIT, "threadprobe", nullptr, -1, g_probeMethods};
PyObject* InitProbe() { return PyModule_Create(&g_probeModule); }
// PyImport_AppendInittab works only before Py_Initialize, so it runs during static initialisation,
// ahead of any test. The result is kept for a test to assert, since a failure here could not be
// reported.
const bool g_probeRegistered = PyImport_AppendInittab("threadprobe", &InitProbe) == 0;

// RecordBox fills this by position, so the text must stay ahead of the caption.
struct Box {
    std::string text;
    std::string caption;
};

struct Spawn {
    std::string path;
    std::vector<std::string> argv;
};

// Records the boxes, spawns and debugger output of one entry run.
class WinMainRun : public ::testing::Test {
protected:
    // Besides the framework's call before each test, tests call this directly between table rows.
    // It must therefore undo what a row left behind: the records, a replaced hook, the archive and
    // the executable's placeholder. A leftover placeholder or archive would carry the next run
    // past a check it is meant to fail.
    void SetUp() override
    {
        mvtest::EnterFreshFolder();
        s_boxes.clear();
        s_spawns.clear();
        s_output.clear();
        SetMessageBoxHandler(&RecordBox, nullptr);
        mvcompat::SetSpawnFunction(&RecordSpawn, nullptr);
        SetDebugOutputSink(&RecordOutput, nullptr);
        std::remove("mvpython.zip");
        std::remove(ExecutableName().c_str());
    }
    // Unhooks the recorders, so that code run after this fixture's tests no longer writes to their
    // records.
    void TearDown() override
    {
        SetMessageBoxHandler(nullptr, nullptr);
        mvcompat::SetSpawnFunction(nullptr, nullptr);
        SetDebugOutputSink(nullptr, nullptr);
    }

    static int RecordBox(const MessageBoxRequest& box, void*)
    {
        s_boxes.push_back({box.text, box.caption});
        // Answers at once with the box's default, so a run never waits for a user.
        return box.defaultAnswer;
    }
    // Starts no process. It returns 0 for success and hands back a made-up process id; tests that
    // need a failed start install a function returning an error code instead.
    static int RecordSpawn(const std::string& path, const std::vector<std::string>& argv, int* pid, void*)
    {
        s_spawns.push_back({path, argv});
        *pid = 4242;
        return 0;
    }
    static void RecordOutput(const char* text, void*) { s_output += text; }

    static int Run(const char* line)
    {
        // WinMain takes a writable char pointer, so the literal is copied into a string that lives
        // until the call returns.
        std::string text = line;
        return WinMain(nullptr, nullptr, text.data(), 1);
    }

    static void WriteFile(const std::string& path, const std::string& content)
    {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before the next run reads it. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string ExecutableName()
    {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        // readlink adds no NUL, so the length comes from its result, and a failure (-1) gives an
        // empty path.
        std::string path(exe, static_cast<size_t>(n > 0 ? n : 0));
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole
        // string.
        return path.substr(path.rfind('/') + 1);
    }
    // The file the executable check looks for.
    static void PlaceExecutableName() { WriteFile(ExecutableName(), ""); }
    // A zip archive of stored entries.
    static void WriteStoredZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
    {
        // out collects a local header and the data for each file, while central collects the
        // matching directory records, which have to follow all the files. With the single file
        // other.py of 6 bytes, the local part is 30 + 8 + 6 = 44 bytes and the directory 46 + 8 =
        // 54, so the end record gives size 54 and start 44.
        std::string out, central;
        // Zip numbers are little-endian whatever the host's order, so they are written byte by
        // byte, and u32 writes its low half first.
        auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); };
        auto u32 = [&](std::string& s, unsigned long v) { u16(s, v & 0xFFFF); u16(s, (v >> 16) & 0xFFFF); };
        for (const auto& [name, data] : files) {
            unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
            // Taken before the header is appended, because the directory record must point at the
            // start of the local header.
            unsigned long offset = out.size();
            // Method 0 means stored, which is why the same size is written twice, as compressed
            // and as uncompressed. The date 0x21 is 1 January 1980, the earliest the format can
            // express; a zero date would have no valid month or day.
            u32(out, 0x04034b50); u16(out, 20); u16(out, 0); u16(out, 0); u16(out, 0); u16(out, 0x21);
            u32(out, crc); u32(out, data.size()); u32(out, data.size()); u16(out, name.size()); u16(out, 0);
            out += name + data;
            u32(central, 0x02014b50); u16(central, 20); u16(central, 20); u16(central, 0); u16(central, 0);
            u16(central, 0); u16(central, 0x21); u32(central, crc); u32(central, data.size());
            u32(central, data.size()); u16(central, name.size()); u16(central, 0); u16(central, 0);
            u16(central, 0); u16(central, 0); u32(central, 0); u32(central, offset);
            central += name;
        }
        // The end record needs the directory's offset, so it is read before the directory is
        // appended.
        unsigned long start = out.size();
        out += central;
        u32(out, 0x06054b50); u16(out, 0); u16(out, 0); u16(out, files.size()); u16(out, files.size());
        u32(out, central.size()); u32(out, start); u16(out, 0);
        WriteFile(path, out);
    }

    // The hooks are plain functions that get a null context, so they can reach the records only
    // through static members.
    static inline std::vector<Box> s_boxes;
    static inline std::vector<Spawn> s_spawns;
    static inline std::string s_output;
};

// Without the exact switch /NoPatch the run hands over to the launcher and ends with 0. The
// lower-case /nopatch does not count as the switch, and /AuthServer is not passed on.
TEST_F(WinMainRun, LauncherGetsTheArgumentVectorFromTheExecutablesFolder)
{
    struct Case {
        const char* ini;  // nullptr: no LauncherID.ini
        const char* launchGame;
    };
    const Case cases[] = {{nullptr, "Morvane"}, {"[Settings]\nLauncherID = \"Game_2.b-c\"\n", "Game_2.b-c"}};
    for (const Case& c : cases) {
        SetUp();
        std::remove("LauncherID.ini");
        if (c.ini)
            WriteFile("LauncherID.ini", c.ini);
        EXPECT_EQ(Run("/AuthServer=x /nopatch"), 0);
        ASSERT_EQ(s_spawns.size(), 1u);
        EXPECT_EQ(s_spawns[0].path, Morvane::ExecutableDirectory() + "/FindLauncher.exe");
        // The last element is one argument with spaces inside it, including one at each end;
        // splitting or trimming it would fail the comparison. The launcher id is Morvane without
        // an ini file, and otherwise the file's value without its quotes.
        const std::vector<std::string> argv = {
            "FindLauncher.exe", "/NoPatch",
            std::string("/LauncherArgs= /LaunchGame=") + c.launchGame + " /StartLocation=\"{_stub_dir}\" "};
        EXPECT_EQ(s_spawns[0].argv, argv);
        EXPECT_TRUE(s_boxes.empty());
    }
    std::remove("LauncherID.ini");
}

TEST_F(WinMainRun, LauncherFailuresShowTheirBoxes)
{
    struct Case {
        const char* ini;
        const char* message;
    };
    // An id containing a space and a slash would add an option of its own to the launcher's
    // arguments, so it is refused like an empty one. A key in another section counts as missing.
    // The broken section header makes the whole file unreadable, which gives the other message
    // although the file exists.
    const Case cases[] = {
        {"[Settings]\nLauncherID = \"x /Evil=1\"\n", "Could not read LauncherID from file"},
        {"[Settings]\nLauncherID = \"\"\n", "Could not read LauncherID from file"},
        {"[Other]\nLauncherID = \"Morvane\"\n", "Could not read LauncherID from file"},
        {"[Settings\n", "Could not find LauncherID file"},
    };
    for (const Case& c : cases) {
        SetUp();
        WriteFile("LauncherID.ini", c.ini);
        EXPECT_EQ(Run(""), 1);
        EXPECT_TRUE(s_spawns.empty()) << c.ini;
        ASSERT_EQ(s_boxes.size(), 1u) << c.ini;
        EXPECT_EQ(s_boxes[0].text, c.message);
        EXPECT_EQ(s_boxes[0].caption, "Morvane Error");
    }
    std::remove("LauncherID.ini");

    // A failed start shows the system's text in a box of its own caption.
    SetUp();
    // Replaces the recorder from SetUp, so s_spawns stays empty here. The code 2 is what selects
    // the file-not-found text checked below.
    mvcompat::SetSpawnFunction([](const std::string&, const std::vector<std::string>&, int*, void*) { return 2; },
                               nullptr);
    EXPECT_EQ(Run(""), 1);
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].caption, "Error running FindLauncher.exe");
    EXPECT_EQ(s_boxes[0].text, "The system cannot find the file specified.\r\n");
}

// Each row ends with status 1, because the executable's name is never placed in the folder. What
// tells them apart is the box: the message of the executable check means that the login step was
// passed.
TEST_F(WinMainRun, AuthServerRewritesLoginHostOnlyWithLauncherIni)
{
    struct Case {
        bool ini;
        const char* line;
        const char* loginCfg;  // nullptr: no login.cfg
        const char* message;   // nullptr: gets past the rewrite
        const char* host;      // expected Host afterwards, nullptr: untouched
    };
    // An entry with a port allows that port alone, so a.example:7001 is refused. An entry without
    // one allows any port, and case does not matter, so B:99 passes through b. The current Host is
    // accepted as well, even without a list, as old:5000 shows.
    const char* trusting = "[Auth]\nHost = \"old\"\nAllowedHosts = \"a.example:7000, b\"\n";
    // When the option is given twice the first one counts: the first row ends with a.example:7000,
    // not b. Without LauncherID.ini the option has no effect on login.cfg.
    const Case cases[] = {
        {true, "/NoPatch /AuthServer=a.example:7000 /AuthServer=b", trusting, nullptr, "a.example:7000"},
        {true, "/NoPatch /AuthServer=B:99", trusting, nullptr, "B:99"},
        {true, "/NoPatch /AuthServer=old:5000", "[Auth]\nHost = \"old\"\n", nullptr, "old:5000"},
        // A missing value is refused like a malformed one.
        {true, "/NoPatch /AuthServer", "[Auth]\nHost = \"old\"\n", "Could not save login.cfg", "\"old\""},
        {true, "/NoPatch /AuthServer myhost", trusting, "Could not save login.cfg", "\"old\""},
        {true, "/NoPatch /AuthServer=", trusting, "Could not save login.cfg", "\"old\""},
        {false, "/NoPatch /AuthServer=a", "[Auth]\nHost = \"old\"\n", nullptr, "\"old\""},
        {true, "/NoPatch /AuthServer=a", nullptr, "Could not find login.cfg", nullptr},
        {true, "/NoPatch /AuthServer=a\"[X]", "[Auth]\nHost = \"old\"\n", "Could not save login.cfg", "\"old\""},
        // A host the installed configuration does not trust never receives credentials.
        {true, "/NoPatch /AuthServer=evil.example", trusting, "Could not save login.cfg", "\"old\""},
        {true, "/NoPatch /AuthServer=a.example:7001", trusting, "Could not save login.cfg", "\"old\""},
    };
    for (const Case& c : cases) {
        SetUp();
        std::remove("LauncherID.ini");
        std::remove("login.cfg");
        if (c.ini)
            WriteFile("LauncherID.ini", "[Settings]\nLauncherID = \"Morvane\"\n");
        if (c.loginCfg)
            WriteFile("login.cfg", c.loginCfg);
        EXPECT_EQ(Run(c.line), 1);
        ASSERT_FALSE(s_boxes.empty()) << c.line;
        // Without the executable in the folder the run stops at that check.
        EXPECT_EQ(s_boxes[0].text, c.message ? c.message
                                             : "Error initializing executable - check current working directory!")
            << c.line;
        if (c.host) {
            std::string login = ReadFile("login.cfg");
            // A rewritten host is stored without quotes, while an untouched file keeps "old" in
            // quotes, so the search also tells whether the line was rewritten.
            EXPECT_NE(login.find(std::string("Host = ") + c.host + "\n"), std::string::npos) << login;
        }
        // A refused host leaves the file exactly as it was.
        if (c.message && c.loginCfg) {
            EXPECT_EQ(ReadFile("login.cfg"), c.loginCfg) << c.line;
        }
    }
    std::remove("LauncherID.ini");
    std::remove("login.cfg");
}

// The executable check comes before the scripts, so the second run needs the placeholder file to
// reach the missing archive. It also shows that /NoPatch=1 counts as the switch, since the
// launcher is not started.
TEST_F(WinMainRun, StartFailuresShowTheirMessages)
{
    EXPECT_EQ(Run("/NoPatch"), 1);
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].text, "Error initializing executable - check current working directory!");
    EXPECT_NE(s_output.find("\n*** Executable not found - check working directory\n"), std::string::npos);

    SetUp();
    PlaceExecutableName();
    EXPECT_EQ(Run("/NoPatch=1"), 1);
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].text, "Error initializing scripts!");
    EXPECT_NE(s_output.find("\n*** Python could not be found ***\n"), std::string::npos);
}

// Every road of the entry with its status: a failure ends with 1 after its
// box, so a launcher or script sees the failed start; the launcher's start
// and a boot that returns end with 0.
TEST_F(WinMainRun, EveryStartFailureEndsWithStatusOne)
{
    const char* trusting = "[Auth]\nHost = \"old\"\nAllowedHosts = \"a.example\"\n";
    struct Row {
        const char* road;
        // Runs after SetUp, so that a row can replace the hook SetUp installed and its files are
        // not removed again.
        std::function<void()> prepare;
        const char* line;
        const char* box;  // nullptr: none
        int status;
    };
    // The rows follow the order in which a run meets its checks, and the later ones first supply
    // what the earlier checks want. The boot rows, for instance, place the executable's name and
    // an archive so that only the script decides the outcome.
    const Row rows[] = {
        {"launcher started", [] {}, "", nullptr, 0},
        {"unreadable launcher file", [] { WriteFile("LauncherID.ini", "[Settings\n"); }, "",
         "Could not find LauncherID file", 1},
        {"no launcher id", [] { WriteFile("LauncherID.ini", "[Settings]\nLauncherID = \"\"\n"); }, "",
         "Could not read LauncherID from file", 1},
        {"launcher not started",
         [] {
             mvcompat::SetSpawnFunction([](const std::string&, const std::vector<std::string>&, int*, void*) { return 2; },
                                        nullptr);
         },
         "", "The system cannot find the file specified.\r\n", 1},
        {"no login.cfg", [] { WriteFile("LauncherID.ini", "[Settings]\nLauncherID = \"Morvane\"\n"); },
         "/NoPatch /AuthServer=a.example", "Could not find login.cfg", 1},
        {"untrusted login host",
         [&] {
             WriteFile("LauncherID.ini", "[Settings]\nLauncherID = \"Morvane\"\n");
             WriteFile("login.cfg", trusting);
         },
         "/NoPatch /AuthServer=evil.example", "Could not save login.cfg", 1},
        {"not in the executable's folder", [] {}, "/NoPatch",
         "Error initializing executable - check current working directory!", 1},
        {"no script archive", [] { PlaceExecutableName(); }, "/NoPatch", "Error initializing scripts!", 1},
        {"no boot script",
         [] {
             PlaceExecutableName();
             WriteStoredZip("mvpython.zip", {{"other.py", "x = 1\n"}});
         },
         "/NoPatch", "Error bootstrapping scripting engine!", 1},
        {"boot raises",
         [] {
             PlaceExecutableName();
             WriteStoredZip("mvpython.zip", {{"clientbootstrap.py", "def boot():\n    raise ValueError('no')\n"}});
         },
         "/NoPatch", "Error starting game engine!", 1},
        {"boot returns",
         [] {
             // The 5 that boot returns is not used as the exit status; a boot that returns without
             // raising ends the run with 0.
             PlaceExecutableName();
             WriteStoredZip("mvpython.zip", {{"clientbootstrap.py", "def boot():\n    return 5\n"}});
         },
         "/NoPatch", nullptr, 0},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message, including that of the ASSERT below, which ends the
        // whole test.
        SCOPED_TRACE(row.road);
        SetUp();
        std::remove("LauncherID.ini");
        std::remove("login.cfg");
        row.prepare();
        EXPECT_EQ(Run(row.line), row.status);
        if (row.box) {
            ASSERT_EQ(s_boxes.size(), 1u);
            EXPECT_EQ(s_boxes[0].text, row.box);
        } else {
            EXPECT_TRUE(s_boxes.empty());
        }
        // Puts the recorder back after the row that installs a failing start.
        mvcompat::SetSpawnFunction(&RecordSpawn, nullptr);
    }
    std::remove("LauncherID.ini");
    std::remove("login.cfg");
}

TEST_F(WinMainRun, BootRunsFromTheStoredArchiveWithTwoPathEntries)
{
    PlaceExecutableName();
    // The boot script writes what it sees to seen.txt and closes it before raising, so the file is
    // complete when the test reads it. The native modules are imported at the top: if one were
    // missing, the import would fail and the box would be the bootstrapping one. helper is found
    // without a package name because client/system inside the archive is a path entry of its own.
    WriteStoredZip("mvpython.zip",
                   {{"clientbootstrap.py",
                     "import sys, mvmain, client_entitybody_wrap, clientmovingentitycontroller_wrap, "
                     "characterstatemachine_wrap\n"
                     "from helper import value\n"
                     "def boot():\n"
                     "    f = open('seen.txt', 'w')\n"
                     "    f.write(repr(sys.path) + '|' + str(sys.flags.optimize) + '|' + value + '|' + "
                     "str(mvmain._ShouldLog(6)) + '|' + repr(mvmain.GetDataPaths()))\n"
                     "    f.close()\n"
                     "    raise ValueError('boot fails')\n"},
                    {"client/system/helper.py", "value = 'from system'\n"}});
    // The keys are deliberately not in alphabetical order. The expected list two, one, three shows
    // that the data paths keep the order of the file.
    WriteFile("morvane.cfg", "[Data]\nB = \"two\"\nA = \"one\"\nC = \"three\"\n");
    EXPECT_EQ(Run("/NoPatch"), 1);
    EXPECT_EQ(ReadFile("seen.txt"),
              "['./mvpython.zip', './mvpython.zip/client/system']|2|from system|0|['two', 'one', 'three']");
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].text, "Error starting game engine!");
    EXPECT_NE(s_output.find("Running game\nError running clientbootstrap.boot()\n<class 'ValueError'>\n"),
              std::string::npos)
        << s_output;
}

TEST_F(WinMainRun, ThreadingIsOnWhileTheGameRunsAndOffAfterwards)
{
    ASSERT_TRUE(g_probeRegistered);
    // A boot that fails and one that returns both end with the switch off.
    const std::pair<const char*, int> ends[] = {{"    raise ValueError('boot fails')\n", 1}, {"    return 1\n", 0}};
    for (const auto& [end, status] : ends) {
        SCOPED_TRACE(end);
        SetUp();
        // Switched off first, so that "True" in seen.txt can only come from the run turning it on.
        thrDisableThreading();
        PlaceExecutableName();
        WriteStoredZip("mvpython.zip", {{"clientbootstrap.py", std::string("import threadprobe\n"
                                                                           "def boot():\n"
                                                                           "    open('seen.txt', 'w').write(str(threadprobe.enabled()))\n") +
                                                                   end}});
        EXPECT_EQ(Run("/NoPatch"), status);
        EXPECT_EQ(ReadFile("seen.txt"), "True");
        EXPECT_FALSE(thrIsThreadingEnabled());
    }
}

TEST_F(WinMainRun, MissingBootScriptIsReported)
{
    PlaceExecutableName();
    // The archive is valid but has no clientbootstrap, so the scripts initialise and the failure
    // comes at the import.
    WriteStoredZip("mvpython.zip", {{"other.py", "x = 1\n"}});
    EXPECT_EQ(Run("/NoPatch"), 1);
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].text, "Error bootstrapping scripting engine!");
    EXPECT_NE(s_output.find("Error importing clientbootstrap\n<class 'ModuleNotFoundError'>\n"), std::string::npos)
        << s_output;
    // As after a boot: the interpreter the run set up (the archive its only
    // path) does not outlive it.
    EXPECT_FALSE(Py_IsInitialized());
}

}  // namespace
