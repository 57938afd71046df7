// The character configuration merged from the scripts' defaults and
// user.cfg, the script methods that set it, the saving of client.cfg and
// user.cfg, and the bookmarks file.
#include "client/mv/gameclient/bookmarks.h"
#include "client/mv/gameclient/charconfig.h"
#include "client/mv/gameclient/clientconfig.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/mvmain/mvmain.h"

#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include "compat/win32/debugoutput.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace {

using Morvane::Config;
using Item = std::tuple<std::string, std::string, std::string>;

// Items go in one by one in list order, and that order is part of a test's input: when two
// defaults claim the same input, the merge table expects the earlier one to keep it.
Config Make(const std::vector<Item>& items)
{
    Config config;
    for (const auto& [section, key, value] : items)
        config.SetItem(section, key, value);
    return config;
}

// Flattens a configuration so that two can be compared with one EXPECT_EQ. The order of sections
// and keys is lost in the set, so these comparisons check what is there, not where it stands. A
// key that is listed but has no value shows up as "<missing>" and so fails the comparison instead
// of vanishing.
std::set<Item> Contents(const Config& config)
{
    std::set<Item> items;
    for (const Config::SectionOrder& section : config.GetSectionOrder())
        for (const std::string& key : section.keys)
            items.emplace(section.name, key, config.GetItemAsString(section.name, key, "<missing>"));
    return items;
}

// Client reports and debugger lines, kept for the test to read.
class Captured : public mvtest::GameReports {
public:
    // The sink is given this object's address, so the object must stay where it is until the
    // destructor puts the previous sink back. Lines written before construction are not seen,
    // which is why tests create it just before the calls they watch.
    Captured() { m_previous = SetDebugOutputSink(&Captured::Debug, this); }
    ~Captured() override { SetDebugOutputSink(m_previous, nullptr); }
    // Keeps the order of the reports and repeats, so a test can demand the same warning an exact
    // number of times.
    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> out;
        for (const mvtest::GameReport& r : list)
            if (r.level == Morvane::LEVEL_WARNING)
                out.push_back(r.message);
        return out;
    }
    // Searches all the text gathered since construction. One expected text may therefore span
    // several output calls, but a line once seen stays seen, so a check that a line is absent has
    // to come before the step that writes it.
    bool SawDebug(const std::string& text) const { return debug.find(text) != std::string::npos; }

    std::string debug;

private:
    // Static because the sink is a plain function pointer; the object comes back through the user
    // pointer handed over in the constructor.
    static void Debug(const char* text, void* user) { static_cast<Captured*>(user)->debug += text; }
    DebugOutputSink m_previous = nullptr;
};

const char kNewVersion[] =
    "GameClient::SetCharacterConfig(): New Version of CharacterConfig. Resetting MappedCommand values to default.\n";

// Each row merges a user configuration into the defaults without scripts or files. With equal
// versions the user's values win for keys the defaults also have, except input states. With
// differing or absent user versions the whole user side is ignored, so in the first row even Mouse
// Invert returns to "false".
TEST(CharacterConfigMerge, Table)
{
    // An empty warnings list means that none may be reported, and newVersion is checked in both
    // directions. "badValue" in the expected sets is what a command holds after losing its input
    // to another.
    const struct Case {
        const char* name;
        std::vector<Item> defaults, user;
        std::set<Item> expected;
        std::vector<std::string> warnings;
        bool newVersion;
    } cases[] = {
        {"an older user.cfg gets every default input",
         {{"Version", "Version", "3"},
          {"MappedCommands", "Jump", "keyboard.space"},
          {"MappedCommands", "Fire", "mouse.left"},
          {"Mouse", "Invert", "false"}},
         {{"Version", "Version", "2"}, {"MappedCommands", "Jump", "keyboard.j"}, {"Mouse", "Invert", "true"}},
         {{"Version", "Version", "3"},
          {"MappedCommands", "Jump", "keyboard.space"},
          {"MappedCommands", "Fire", "mouse.left"},
          {"Mouse", "Invert", "false"}},
         {},
         true},
        {"a user.cfg without a version counts as another version",
         {{"Version", "Version", "3"}, {"MappedCommands", "Jump", "keyboard.space"}},
         {{"MappedCommands", "Jump", "keyboard.j"}},
         {{"Version", "Version", "3"}, {"MappedCommands", "Jump", "keyboard.space"}},
         {},
         true},
        {"two defaults on one input: the second loses it",
         {{"Version", "Version", "1"},
          {"MappedCommands", "Forward", "keyboard.w"},
          {"MappedCommands", "Walk", "keyboard.w"},
          {"MappedCommands", "Back", "keyboard.s"}},
         {{"Version", "Version", "1"}},
         {{"Version", "Version", "1"},
          {"MappedCommands", "Forward", "keyboard.w"},
          {"MappedCommands", "Walk", "badValue"},
          {"MappedCommands", "Back", "keyboard.s"}},
         {"Duplicate mapping found for keyboard.w"},
         false},
        {"the user's input takes over from its holder, and a third claim is caught against the new holder",
         {{"Version", "Version", "1"},
          {"MappedCommands", "A", "keyboard.w"},
          {"MappedCommands", "B", "keyboard.s"},
          {"MappedCommands", "C", "keyboard.x"},
          {"MappedCommands", "D", "keyboard.w"}},
         {{"Version", "Version", "1"},
          {"MappedCommands", "B", "keyboard.w"},
          {"MappedCommands", "C", "keyboard.w"}},
         {{"Version", "Version", "1"},
          {"MappedCommands", "A", "badValue"},
          {"MappedCommands", "B", "badValue"},
          {"MappedCommands", "C", "keyboard.w"},
          {"MappedCommands", "D", "badValue"}},
         {"Duplicate mapping found for keyboard.w", "Duplicate mapping found for keyboard.w",
          "Duplicate mapping found for keyboard.w"},
         false},
        {"input states always from the defaults; what only user.cfg has is dropped",
         {{"Version", "Version", "1"},
          {"InputStates", "Default", "Walking"},
          {"Walking.InputState.Keys", "Jump", "Jump"},
          {"Mouse", "Invert", "false"},
          {"Mouse", "Speed", "1.0"}},
         {{"Version", "Version", "1"},
          {"InputStates", "Default", "Hacked"},
          {"Walking.InputState.Keys", "Jump", "Hacked"},
          {"Mouse", "Invert", "true"},
          {"Mouse", "Extra", "1"},
          {"MappedCommands", "Unknown", "keyboard.u"},
          {"Stale", "Key", "1"}},
         {{"Version", "Version", "1"},
          {"InputStates", "Default", "Walking"},
          {"Walking.InputState.Keys", "Jump", "Jump"},
          {"Mouse", "Invert", "true"},
          {"Mouse", "Speed", "1.0"}},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured captured;
        const Config defaults = Make(c.defaults);
        const Config user = Make(c.user);
        // The result starts out with an item found in neither input. It is in no expected set, so
        // the merge must replace the old contents rather than add to them.
        Config result = Make({{"Leftover", "From", "before"}});
        Morvane::MergeCharacterConfig(defaults, user, result);
        EXPECT_EQ(Contents(result), c.expected);
        // Worked through for the row with A to D: A takes keyboard.w by default; B's user value
        // takes it from A (first warning); C's user value takes it from B (second); D's default
        // finds C holding it and loses (third). Only C keeps keyboard.w. The last two warnings
        // depend on the holder being updated at each takeover.
        EXPECT_EQ(captured.Warnings(), c.warnings);
        // Goes over reports of every level, not just warnings, so an unexpected report from
        // elsewhere fails here too. Line and function are fixed values the report carries, not the
        // place of the call in the source.
        for (const auto& r : captured.list) {
            EXPECT_EQ(r.line, 4273);
            EXPECT_EQ(r.function, "Morvane::GameClient::SetCharacterConfig");
        }
        EXPECT_EQ(captured.SawDebug(kNewVersion), c.newVersion);
    }
}

// Script side: runs code in a scratch folder with the application made.
class CharacterConfigScripts : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; SetUp already makes Python objects, so the
    // interpreter has to exist by then.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading(); // as the program does before the client (and its loader threads) exists
        // The tests name user.cfg and the other files by relative paths, so the fresh folder keeps
        // files of an earlier test from being merged into this one. It is entered before the
        // application is made.
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        // A new dictionary for each test, so script names do not carry over between tests.
        // PyEval_GetBuiltins returns a borrowed reference and the dictionary takes its own, so
        // nothing is released here.
        globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        // Leaves gc in the dictionary for all later Run calls. The assignment to result is there
        // only so that success reads "1"; an exception would come back as a "raised ..." text and
        // stop the test.
        ASSERT_EQ(Run("import mvmain\ngc = mvmain.GetGameClient()\nresult = 1"), "1");
    }
    void TearDown() override
    {
        // The dictionary holds gc, so it is given up before the application is shut down. Py_CLEAR
        // also copes with a null pointer, as left when SetUp stops before making the dictionary.
        Py_CLEAR(globals);
        Morvane::ShutdownApp();
    }
    // The repr of "result", or "raised <type>: <message>".
    std::string Run(const std::string& code)
    {
        // The same dictionary serves as globals and locals, so names set by one call are there for
        // the next. Code run as Py_file_input has no value of its own, which is why the answer
        // travels through the name "result".
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (!r)
            return mvtest::RaisedError();
        Py_DECREF(r);
        std::string text;
        // The reference is borrowed from the dictionary, so it is used up before the name is
        // deleted below and is not released.
        if (PyObject* result = PyDict_GetItemString(globals, "result")) {
            PyObject* s = PyObject_Repr(result);
            // The characters belong to s, so they are copied into text before s is released.
            text = PyUnicode_AsUTF8(s);
            Py_DECREF(s);
            // Without this a later call that sets no result would return the previous answer; now
            // it returns an empty text.
            PyDict_DelItemString(globals, "result");
        }
        return text;
    }
    // Asks for the client on each call, so it can be used only between SetUp's InitApp and
    // TearDown's ShutdownApp.
    static Morvane::CharacterConfigs& Configs() { return Morvane::GetGameClient()->GetCharacterConfigs(); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next script call reads it.
    static void Write(const char* path, const char* text) { std::ofstream(path) << text; }

    PyObject* globals = nullptr;
};

TEST_F(CharacterConfigScripts, UserFileOverridesAndTheNextUserFile)
{
    // Version 2 equals the default version set below, so this file's values count. Stale and Old
    // have no default and must disappear.
    Write("user.cfg", "[Version]\nVersion = 2\n[MappedCommands]\nRun = keyboard.shift\nStale = keyboard.x\n"
                      "[Old]\nKey = 1\n");
    Captured captured;
    // Three sources meet here. Jump is keyboard.space by default and keyboard.j from the script's
    // list; Run is keyboard.r by default and keyboard.shift from user.cfg; Zoom goes from 5 to the
    // script's 7.
    ASSERT_EQ(Run("gc.SetDefaultCharacterConfig([('Version', 'Version', '2'),"
                  " ('MappedCommands', 'Jump', 'keyboard.space'), ('MappedCommands', 'Run', 'keyboard.r'),"
                  " ('Camera', 'Zoom', '5')])\n"
                  "result = gc.SetCharacterConfig([('MappedCommands', 'Jump', 'keyboard.j'),"
                  " ('Camera', 'Zoom', '7')])"),
              "None");
    const Config* current = Configs().GetCurrent();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(Contents(*current), (std::set<Item>{{"Version", "Version", "2"},
                                                  {"MappedCommands", "Jump", "keyboard.j"},
                                                  {"MappedCommands", "Run", "keyboard.shift"},
                                                  {"Camera", "Zoom", "7"}}));
    // Has to be checked before user.cfg is removed below, since the same Captured gathers that
    // line later in the test.
    EXPECT_FALSE(captured.SawDebug("user.cfg not found"));

    // The next user.cfg holds the mapped commands and the version, nothing else.
    Morvane::SaveConfigSettings(nullptr, current);
    Config saved;
    ASSERT_TRUE(saved.ImportFile("user.cfg", false));
    EXPECT_EQ(Contents(saved), (std::set<Item>{{"Version", "Version", "2"},
                                                {"MappedCommands", "Jump", "keyboard.j"},
                                                {"MappedCommands", "Run", "keyboard.shift"}}));

    // Without a user.cfg the defaults stand, with the line that says so.
    std::remove("user.cfg");
    // None means no overrides from the script. The earlier list is not remembered: Jump returns to
    // keyboard.space and Zoom to 5.
    ASSERT_EQ(Run("result = gc.SetCharacterConfig(None)"), "None");
    EXPECT_TRUE(captured.SawDebug("GameClient::Initialize()p: user.cfg not found - using coded defaults\n"));
    // A missing user.cfg has no version while the defaults have "2", so it also counts as another
    // version, as in the merge table.
    EXPECT_TRUE(captured.SawDebug(kNewVersion));
    // The configuration is asked for again instead of going through the pointer taken before the
    // second SetCharacterConfig.
    EXPECT_EQ(Contents(*Configs().GetCurrent()), (std::set<Item>{{"Version", "Version", "2"},
                                                                 {"MappedCommands", "Jump", "keyboard.space"},
                                                                 {"MappedCommands", "Run", "keyboard.r"},
                                                                 {"Camera", "Zoom", "5"}}));
}

TEST_F(CharacterConfigScripts, BadArgumentsLeaveBothConfigurationsAsTheyWere)
{
    // Before any defaults there is nothing to merge with.
    EXPECT_EQ(Run("gc.SetCharacterConfig([])"),
              "raised RuntimeError: SetCharacterConfig: no default character configuration "
              "(SetDefaultCharacterConfig first)");
    EXPECT_EQ(Configs().GetCurrent(), nullptr);

    ASSERT_EQ(Run("gc.SetDefaultCharacterConfig([('MappedCommands', 'Jump', 'keyboard.space')])\n"
                  "result = gc.SetCharacterConfig(None)"),
              "None");
    // The addresses are kept as well as the contents: a refused call must neither swap a
    // configuration for a new one nor change it in place.
    const Config* defaults = Configs().GetDefault();
    const Config* current = Configs().GetCurrent();
    ASSERT_NE(current, nullptr);
    // One set serves for both, because with no user.cfg and no overrides the merged configuration
    // equals the defaults.
    const std::set<Item> expected{{"MappedCommands", "Jump", "keyboard.space"}};

    // The rows go from the outside in: an argument that is not a list, an item that is not a tuple
    // of three, then a value that is not a text. The row whose first item is good and second bad
    // shows that items before the faulty one are not applied either.
    const struct {
        const char* argument;
        std::string error;
    } rows[] = {
        {"'text'", "raised RuntimeError: Error reading override config"},
        {"('Version', 'Version', '1')", "raised RuntimeError: Error reading override config"},
        {"[('MappedCommands', 'Fire')]", "raised RuntimeError: Each item in the list must be a tuple of size 3"},
        {"[('MappedCommands', 'Fire', 'mouse.left'), ['MappedCommands', 'Jump', 'x']]",
         "raised RuntimeError: Each item in the list must be a tuple of size 3"},
        {"[('MappedCommands', 'Fire', 'mouse.left', 'x')]",
         "raised RuntimeError: Each item in the list must be a tuple of size 3"},
        {"[('MappedCommands', 'Fire', 3)]",
         "raised TypeError: Section, key and value of a configuration item must be texts"},
    };
    for (const auto& row : rows) {
        for (const char* method : {"SetDefaultCharacterConfig", "SetCharacterConfig"}) {
            SCOPED_TRACE(std::string(method) + " " + row.argument);
            // The code sets no result, so a call that wrongly succeeded would give an empty text
            // and fail the comparison.
            EXPECT_EQ(Run(std::string("gc.") + method + "(" + row.argument + ")"), row.error);
            EXPECT_EQ(Configs().GetDefault(), defaults);
            EXPECT_EQ(Configs().GetCurrent(), current);
            EXPECT_EQ(Contents(*defaults), expected);
            EXPECT_EQ(Contents(*current), expected);
        }
    }
    // None keeps the defaults.
    EXPECT_EQ(Run("result = gc.SetDefaultCharacterConfig(None)"), "None");
    EXPECT_EQ(Configs().GetDefault(), defaults);
}

// A normal script call always passes gc itself as receiver. To reach the check, the test takes the
// C function out of the bound method and calls it directly with None in the receiver's place.
TEST_F(CharacterConfigScripts, ReceiverMustBeTheNativeObjectType)
{
    for (const char* method : {"SetCharacterConfig", "SetDefaultCharacterConfig", "GenerateBookmark"}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(Run(std::string("f = gc.") + method + "\nresult = 1"), "1");
        // Borrowed; the name f in the dictionary keeps the method alive until the next round
        // replaces it.
        PyObject* function = PyDict_GetItemString(globals, "f");
        ASSERT_TRUE(function && PyCFunction_Check(function));
        // Each method gets the number of arguments it takes, so that the receiver is the only
        // thing left to refuse.
        PyObject* args = std::string(method) == "GenerateBookmark" ? PyTuple_New(0) : Py_BuildValue("(O)", Py_None);
        EXPECT_EQ(PyCFunction_GetFunction(function)(Py_None, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(args);
    }
    EXPECT_EQ(Configs().GetDefault(), nullptr);
}

// The configurations are passed in directly, so neither the application nor the interpreter is
// needed. A folder bearing the file's name makes opening that file for writing fail.
TEST(SaveConfigSettings, FailuresAreReportedAndTheOtherFileStillWritten)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    Config client = Make({{"Client", "WindowedX", "40"}});
    const Config character = Make({{"MappedCommands", "Jump", "keyboard.space"}, {"Camera", "Zoom", "5"}});

    // Nothing made yet (or already deleted): nothing written, no report.
    {
        // Each step has its own Captured in its own block, so its reports are not mixed with those
        // of the step before.
        Captured captured;
        Morvane::SaveConfigSettings(nullptr, nullptr);
        EXPECT_TRUE(captured.list.empty());
        struct stat info;
        EXPECT_NE(stat("client.cfg", &info), 0);
        EXPECT_NE(stat("user.cfg", &info), 0);
    }
    // A folder where client.cfg belongs: reported, and user.cfg is written
    // (without a version the character configuration's is "0").
    ASSERT_EQ(mkdir("client.cfg", 0755), 0);
    {
        Captured captured;
        Morvane::SaveConfigSettings(&client, &character);
        ASSERT_FALSE(captured.list.empty());
        // Only the last report is compared, so others may come before it. The list was asserted
        // not to be empty because back() on an empty vector is undefined.
        const mvtest::GameReport& r = captured.list.back();
        EXPECT_EQ(r.message, "Could not save client config");
        EXPECT_EQ(r.line, 2734);
        EXPECT_EQ(r.level, Morvane::LEVEL_ERROR);
        EXPECT_EQ(r.function, "Morvane::GameClient::SaveConfigSettings");
        Config saved;
        ASSERT_TRUE(saved.ImportFile("user.cfg", false));
        // Camera Zoom is missing from the file on purpose: only mapped commands and the version go
        // into user.cfg.
        EXPECT_EQ(Contents(saved),
                  (std::set<Item>{{"MappedCommands", "Jump", "keyboard.space"}, {"Version", "Version", "0"}}));
    }
    // Clears the way for the opposite case. The user.cfg written above has to be removed first, or
    // mkdir would fail on the existing name.
    ASSERT_EQ(rmdir("client.cfg"), 0);
    ASSERT_EQ(std::remove("user.cfg"), 0);
    ASSERT_EQ(mkdir("user.cfg", 0755), 0);
    {
        Captured captured;
        Morvane::SaveConfigSettings(&client, &character);
        ASSERT_FALSE(captured.list.empty());
        const mvtest::GameReport& r = captured.list.back();
        EXPECT_EQ(r.message, "Could not save user config");
        EXPECT_EQ(r.line, 2758);
        EXPECT_EQ(r.level, Morvane::LEVEL_ERROR);
        Config saved;
        ASSERT_TRUE(saved.ImportFile("client.cfg", false));
        // The failure of user.cfg must not cost the client its own file, which is written whole.
        EXPECT_EQ(Contents(saved), (std::set<Item>{{"Client", "WindowedX", "40"}}));
    }
}

// The time is passed in, so the bookmark names are predictable. Three calls on one file show that
// each reads what is there, adds its entry under the next index and raises the count.
TEST(Bookmarks, EachCallAddsOneAtTheCamera)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    Captured captured;
    const Config client = Make({{"Developer", "LastMapTemplate", "26"}});
    matTransform camera;
    camera.SetPosition(matVector3(1.5f, -2.0f, 300.25f));
    // A unit quaternion, 0.36 + 0.64 = 1, with x, y, z, w in that order: the file is expected to
    // hold RotY 0.6 and RotW 0.8.
    camera.SetOrientation(matQuaternion(0.0f, 0.6f, 0.0f, 0.8f));
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, so these fields must come out as 2026-03
    // in the name.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;  // March
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_sec = 7;

    for (int i = 0; i < 3; ++i) {
        when.tm_sec = 7 + i;
        // The third call has no client configuration to read LastMapTemplate from, and its
        // bookmark gets map -1 instead of 26.
        EXPECT_TRUE(Morvane::GenerateBookmark(&camera, i == 2 ? nullptr : &client, &when));
    }
    // One text across three lines, so their order and adjacency are checked too. The line about
    // the missing file belongs to the first call, which creates it.
    EXPECT_TRUE(captured.SawDebug("Generating Bookmark...\nMVBookmarks.bmf not found, it'll be created\n"
                                  "2026-03-04 05:06:07 AutoBookmark Created\n"));
    EXPECT_TRUE(captured.SawDebug("2026-03-04 05:06:09 AutoBookmark Created\n"));

    Config saved;
    ASSERT_TRUE(saved.ImportFile("MVBookmarks.bmf", false));
    std::set<Item> expected{{"Bookmarks", "NumBookmarks", "3"}};
    const char* const names[] = {"2026-03-04 05:06:07 AutoBookmark", "2026-03-04 05:06:08 AutoBookmark",
                                 "2026-03-04 05:06:09 AutoBookmark"};
    const char* const maps[] = {"26", "26", "-1"};
    for (int i = 0; i < 3; ++i) {
        // Indices start at 0, so with NumBookmarks 3 the prefixes are Book0- to Book2-.
        const std::string p = "Book" + std::to_string(i) + "-";
        expected.insert({{"Bookmarks", p + "Name", names[i]},
                         {"Bookmarks", p + "MapId", maps[i]},
                         {"Bookmarks", p + "LocX", "1.5"},
                         {"Bookmarks", p + "LocY", "-2"},
                         {"Bookmarks", p + "LocZ", "300.25"},
                         {"Bookmarks", p + "RotW", "0.8"},
                         {"Bookmarks", p + "RotX", "0"},
                         {"Bookmarks", p + "RotY", "0.6"},
                         {"Bookmarks", p + "RotZ", "0"}});
    }
    EXPECT_EQ(Contents(saved), expected);

    // No camera: the file is read but nothing is written.
    std::ifstream before("MVBookmarks.bmf");
    // The whole text is read before the call below, so the comparison covers every character of
    // the file and not just its items.
    const std::string text((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(Morvane::GenerateBookmark(nullptr, &client, &when));
    std::ifstream after("MVBookmarks.bmf");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), text);
}

// The fixture's application has no main scene view, so there is no camera to take a position from.
// The script still gets None rather than an error, and the first debug line is written all the
// same.
TEST_F(CharacterConfigScripts, GenerateBookmarkWithoutAMainSceneViewWritesNothing)
{
    Captured captured;
    EXPECT_EQ(Run("result = gc.GenerateBookmark()"), "None");
    EXPECT_TRUE(captured.SawDebug("Generating Bookmark...\n"));
    struct stat info;
    // stat fails only because no file was made, so even an empty bookmarks file would fail the
    // test.
    EXPECT_NE(stat("MVBookmarks.bmf", &info), 0);
}

} // namespace
