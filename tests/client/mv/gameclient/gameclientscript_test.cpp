// The game client's script object over a game client that has not started:
// its method table against the script surface's order, receivers and
// argument formats, and the methods over the client's own state.
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioscript.h"
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/mapfiles.h"
#include "client/mv/graphics/visualquality.h"
#include "compat/win32/debugoutput.h"
#include "client/mv/mvmain/mvmain.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/ui/anim/animdata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxStatsWindow.h"

#include "ostrel2/thread/thrThreading.h"
#include "support/python_test_support.h"
#include "support/quality_machine.h"
#include "script_fixture.h"
#include "support/scratch.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The whole script surface, in its order.
const char* const kSurface[] = {
    "Run", "GetClientVersionString", "GetServerVersionString", "GetOptionsManager", "GetGameUIManager",
    "GetUIManager", "GetAnimManager", "GetAudioManager", "GetRegionManager", "SetupInputMappings",
    "SwitchInputState", "Time", "AppTime", "CreateUserController", "DestroyUserController", "GetUserController",
    "AddKeyMapping", "RemoveKeyMapping", "AddMouseMapping", "RemoveMouseMapping", "AuthConnect", "AuthLogin",
    "AuthRequestServerList", "AuthSelectServer", "AuthLogout", "AuthClose", "ConnectToGameServer",
    "DisconnectFromGameServer", "LoginToGameServer", "SendCallUserMethod", "SendCallActorMethod", "SendChatMsg",
    "SendWorldMsg", "SetCurrentManifestationId", "SetCurrentUserId", "GetCurrentManifestationId",
    "GetCurrentUserId", "GetAppConfig", "GetClientConfig", "GetLoginConfig", "GetCharacterConfig",
    "SetCharacterConfig", "SetDefaultCharacterConfig", "GetWeatherManager", "GetLightManager",
    "EnableBoneTracking", "ToggleWireframe", "DisplaySkeleton", "TogglePerfStats", "InitializeMethodNameLookup",
    "GenerateBookmark", "TakeScreenMetric", "GetPerfStatus", "InitVoiceChat", "ConnectToVoiceServer",
    "LoginToVoiceGroup", "DisconnectFromVoiceServer", "ShutdownVoiceChat", "BeginSpeaking", "EndSpeaking",
    "SetGMEnabled", "IsGMEnabled", "CallDebugFunction", "GetDebugSetting", "GetMapFileAsBuffer", "ReleaseMapFile",
    "Jump", "GetFramerate", "ForceCameraPositionUpdate", "IsGeometryBuilding", "EnableDiagnostics",
    "DiagnosticsEnabled", "SetServerPerfMetrics", "RequestNetworkStats", "DisplayNetworkRTT",
    "DisplayNetworkVariance", "DisplayNetworkPing", "ParseDLCommand", "PreloadArea", "LoadLights", "ClearLights",
    "LoadAudioEmitters", "ClearAudioEmitters", "ForceCameraSettings", "PreloadAssets", "ReleaseAssets",
    "PreloadAssetsForClassId", "ReleaseAssetsForClassId", "PreloadAssetsForAbility", "ReleaseAssetsForAbility",
    "PushAsyncEnable", "PopAsyncEnable", "DumpHeapUsage", "GetHeapInfo",
};

// Each test runs against a game client that InitApp has created but nothing has started, in a
// folder of its own, with new script globals in which `gc` names the client. From ScriptScope come
// `globals`, Exec for statements, and Eval, which gives the repr of an expression's value or, when
// it raises, a text such as "raised RuntimeError: ...". Many tests rely on managers being absent
// at first and create them as locals, so that they are gone again before TearDown.
class GameClientScript : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    // The interpreter is started once, before the first test of this fixture. State that must not
    // pass from one test to the next therefore lives in the globals and the client, which SetUp
    // renews.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading(); // as the program does before the client (and its loader threads) exists
        // A fatal failure here leaves SetUp early; googletest then skips the test body but still
        // runs TearDown. The fresh folder matters to the map file test, which writes its files
        // into the current directory and makes that directory a search path.
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        client = Morvane::GameClient::Get();
        ASSERT_NE(client, nullptr);
        NewGlobals();
        // `re` is there for the version string's pattern. The name `gc` hides nothing, since
        // Python's own module of that name is not imported here.
        Exec("import mvmain, re\ngc = mvmain.GetGameClient()");
    }
    void TearDown() override
    {
        // The script globals go first, while the client and its managers still exist, so that
        // wrappers held by script variables are released before what they refer to is shut down.
        DropGlobals();
        Morvane::ShutdownApp();
        // The loading switch belongs to the process and not to the client. Putting it back to true
        // keeps a test that stops halfway from changing the start of the next one; the loading
        // stack test asserts that it begins as true.
        assSetAsyncLoading(true);
    }

    // Borrowed from the client's singleton in SetUp and never deleted here. googletest builds a
    // new fixture object for each test, so every test begins with null until SetUp has run.
    Morvane::GameClient* client = nullptr;
};

// First walks the native method table against kSurface, then calls the methods named in `rows` in
// two ways: through the raw C function with None as the receiver, and through `gc` with arguments
// that do not parse. The names collected in the first part are what the second part checks its
// rows against.
TEST_F(GameClientScript, TheTableFollowsTheScriptSurface)
{
    // Every entry is one of the surface's, in its order, taking a tuple.
    std::vector<std::string> present;
    // This position only moves forward: each search begins at the previous match, so an entry that
    // belongs earlier in the surface runs to the end and fails. Gaps are accepted: a table that
    // goes from DestroyUserController straight to AddKeyMapping passes, since the search steps
    // over GetUserController.
    const char* const* next = std::begin(kSurface);
    for (PyMethodDef* m = Morvane::GetGameClientScriptMethods(); m->ml_name; ++m) {
        SCOPED_TRACE(m->ml_name);
        next = std::find_if(next, std::end(kSurface), [m](const char* n) { return std::string(n) == m->ml_name; });
        ASSERT_NE(next, std::end(kSurface)) << "unknown or out of order";
        // The map-file getter alone also takes its argument by keyword.
        EXPECT_EQ(m->ml_flags, std::string(m->ml_name) == "GetMapFileAsBuffer" ? METH_VARARGS | METH_KEYWORDS
                                                                                : METH_VARARGS);
        // Being in the table is not enough: the entry must also be reachable as an attribute of
        // the object that scripts are given.
        EXPECT_EQ(Eval(std::string("hasattr(gc, '") + m->ml_name + "')"), "True");
        present.push_back(m->ml_name);
    }

    // Receivers and formats: a None receiver is refused by the methods that
    // check theirs; a wrong argument count names the format's function.
    const struct {
        const char* name;
        // True when the method must refuse a None receiver. False means only that a failure, if
        // there is one, must not be about the receiver.
        bool receiver;
        const char* badArguments;  // a call's argument text that fails to parse, or null
        const char* formatName;    // the name the parse error gives, or the whole text a method raises instead
        const char* goodArguments = nullptr;  // arguments that parse: the None receiver alone is refused
    } rows[] = {
        {"Run", true, "1", "Run", ""},
        {"GetClientVersionString", true, "1", "GetClientVersionString"},
        {"GetServerVersionString", true, "1", "GetServerVersionString"},
        {"GetOptionsManager", true, "1", "GetOptionsManager"},
        {"GetGameUIManager", true, "1", "GetGameUIManager"},
        {"GetUIManager", false, "1", "GetUIManager"},
        {"GetAnimManager", false, "1", "GetAnimManager"},
        {"GetAudioManager", true, "1", "GetAudioManager"},
        {"GetRegionManager", true, "1", "GetRegionManager"},
        {"SetupInputMappings", true, "1", "SetupInputMappings", ""},
        {"SwitchInputState", true, "", "SwitchInputState", "'Walking'"},
        {"Time", true, "1", "Time"},
        {"AppTime", true, "1", "AppTime"},
        {"AddKeyMapping", true, "'w', 'Walking'", "AddKeyMapping", "'w', 'Walking', 'Forward'"},
        {"RemoveKeyMapping", true, "'w'", "RemoveKeyMapping", "'w', 'Walking'"},
        {"AddMouseMapping", true, "'left', 'Walking'", "AddMouseMapping", "'left', 'Walking', 'Select'"},
        {"RemoveMouseMapping", true, "'left'", "RemoveMouseMapping", "'left', 'Walking'"},
        {"AuthConnect", true, "", "AuthConnect"},
        {"AuthLogin", true, "'a', 'b'", "AuthLogin"},
        {"AuthRequestServerList", true, "1, 2", "AuthRequestSeverList"},
        {"AuthSelectServer", true, "", "AuthSelectServer"},
        {"AuthLogout", true, nullptr, nullptr},
        {"AuthClose", true, nullptr, nullptr},
        {"ConnectToGameServer", true, "'host'", "ConnectToGameServer"},
        {"DisconnectFromGameServer", true, nullptr, nullptr},
        {"LoginToGameServer", true, "1, 2", "LoginToGameServer"},
        {"SendCallUserMethod", true, "1", "SendCallServerMethod"},
        {"SendCallActorMethod", true, "1", "SendCallServerMethod"},
        {"SendChatMsg", true, "1", "SendCallServerMethod"},
        {"SendWorldMsg", true, "1", "SendCallServerMethod"},
        {"SetCurrentManifestationId", true, "", "SetManifestationId"},
        {"SetCurrentUserId", true, "", "SetUserId"},
        {"GetCurrentManifestationId", true, "1", "GetManifestationId"},
        {"GetCurrentUserId", true, "1", "GetUserId"},
        {"GetAppConfig", true, "1", "GetAppConfig"},
        {"GetClientConfig", true, "1", "GetClientConfig"},
        {"GetLoginConfig", true, "1", "GetLoginConfig"},
        {"GetCharacterConfig", true, "1", "GetCharacterConfig"},
        {"SetCharacterConfig", true, "", "SetCharacterConfig", "{}"},
        {"SetDefaultCharacterConfig", true, "", "SetDefaultCharacterConfig", "{}"},
        {"GetWeatherManager", true, "1", "GetWeatherManager"},
        {"GetLightManager", true, "1", "GetLightManager"},
        {"TogglePerfStats", true, "1", "TogglePerfStats"},
        {"InitializeMethodNameLookup", true, "", "InitializeMethodNameLookup"},
        {"GenerateBookmark", true, "1", "GenerateBookmark", ""},
        {"TakeScreenMetric", true, "1", "TakeScreenMetric", ""},
        {"GetPerfStatus", true, "1", "GetPerfStatus"},
        {"SetGMEnabled", true, "", "SetGMEnabled"},
        {"CallDebugFunction", true, "'x'", "CallDebugFunction"},
        {"GetDebugSetting", true, "", "GetDebugSetting"},
        {"IsGMEnabled", true, "1", "IsGMEnabled"},
        {"GetMapFileAsBuffer", true, "1", "raised RuntimeError: GetMapFileAsBuffer: invalid args", "'town.map'"},
        {"ReleaseMapFile", true, "1", "raised RuntimeError: ReleaseMapFile: invalid args", "'town.map'"},
        {"GetFramerate", false, nullptr, nullptr},
        {"ForceCameraPositionUpdate", true, "1.0, 2.0", "ForceCameraPositionUpdate"},
        {"IsGeometryBuilding", true, "1", "IsGeometryBuilding"},
        {"EnableDiagnostics", false, nullptr, nullptr},
        {"DiagnosticsEnabled", false, nullptr, nullptr},
        {"SetServerPerfMetrics", false, nullptr, nullptr},
        {"RequestNetworkStats", false, nullptr, nullptr},
        {"DisplayNetworkRTT", false, nullptr, nullptr},
        {"DisplayNetworkVariance", false, nullptr, nullptr},
        {"DisplayNetworkPing", false, nullptr, nullptr},
        {"EnableBoneTracking", true, "", "EnableBoneTracking"},
        {"ToggleWireframe", true, "1", "ToggleWireframe"},
        {"DisplaySkeleton", true, "", "DisplaySkeleton", "None"},
        {"ParseDLCommand", true, "", "ParseDLCommand"},
        {"PreloadArea", true, "1.0, 2.0", "PreloadArea"},
        {"LoadLights", true, "", "LoadLights"},
        {"ClearLights", true, "1", "ClearLights", ""},
        {"LoadAudioEmitters", true, "", "LoadAudioEmitters"},
        {"ClearAudioEmitters", true, "1", "ClearAudioEmitters"},
        {"ForceCameraSettings", true, "1.0", "ForceCameraSettings"},
        {"PreloadAssets", false, "", "PreloadAssets"},
        {"ReleaseAssets", false, "", "ReleaseAssets"},
        {"PreloadAssetsForClassId", false, "", "PreloadClassAssets"},
        {"ReleaseAssetsForClassId", false, "", "ReleaseClassAssets"},
        {"PreloadAssetsForAbility", false, "", "PreloadAbilityAssets"},
        {"ReleaseAssetsForAbility", false, "", "ReleaseAbility"},
        {"PushAsyncEnable", true, "", "PushAsyncEnable"},
        {"PopAsyncEnable", true, "1", "PopAsyncEnable"},
        {"DumpHeapUsage", false, nullptr, nullptr},
        {"GetHeapInfo", false, nullptr, nullptr},
    };
    // Every row makes the None call. The call with bad arguments is made only when the row gives
    // some, so rows with a null there, such as AuthLogout, end after the first half.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(std::find(present.begin(), present.end(), row.name), present.end());
        // Looking the method up on `gc` gives a bound builtin, and its C function is taken out of
        // it below. A script call would pass the bound receiver, so calling the C function
        // directly is how None gets into that place.
        PyObject* method = PyRun_String((std::string("gc.") + row.name).c_str(), Py_eval_input, globals, globals);
        ASSERT_TRUE(method && PyCFunction_Check(method));
        PyCFunction native = PyCFunction_GetFunction(method);
        // The trailing comma makes a tuple even of a single argument: "'Walking'" becomes
        // "('Walking',)", where plain parentheses would give just a string. With several arguments
        // it changes nothing. Null and empty text both give "()", but they differ further down:
        // empty text promises that a call without arguments parses.
        const std::string tuple =
            row.goodArguments && *row.goodArguments ? std::string("(") + row.goodArguments + ",)" : "()";
        PyObject* arguments = PyRun_String(tuple.c_str(), Py_eval_input, globals, globals);
        ASSERT_TRUE(arguments && PyTuple_Check(arguments)) << tuple;
        // The flag decides the signature. A METH_KEYWORDS function takes a third pointer, and
        // calling it through the two-argument type would be undefined behaviour. The null passed
        // as the third argument means that there are no keywords.
        PyObject* result = PyCFunction_GetFlags(method) & METH_KEYWORDS
                               ? reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(native))(
                                     Py_None, arguments, nullptr)
                               : native(Py_None, arguments);
        // These arguments are known to parse, so the receiver is the only thing left to refuse and
        // the whole error text can be compared.
        if (row.receiver && row.goodArguments) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        } else if (row.receiver) {
            EXPECT_EQ(result, nullptr);
            // Methods that parse nothing first check the receiver; the
            // others may refuse the empty tuple first.
            const std::string raised = mvtest::RaisedError();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. Both possible refusals, a wrong argument count and a wrong receiver, are
            // TypeErrors, which is why the rest of the text is left open.
            EXPECT_EQ(raised.rfind("raised TypeError", 0), 0u) << raised;
        } else if (!result) {
            // Only an argument error: the receiver is not looked at.
            const std::string raised = mvtest::RaisedError();
            EXPECT_EQ(raised.find("PyCPPObject"), std::string::npos) << raised;
        }
        // The result is null whenever the call was refused, hence the X form. The method and the
        // argument tuple were asserted non-null above.
        Py_XDECREF(result);
        Py_DECREF(arguments);
        Py_DECREF(method);
        if (row.badArguments) {
            const std::string raised = Eval(std::string("gc.") + row.name + "(" + row.badArguments + ")");
            // The six methods with "Assets" in their names report bad arguments as a RuntimeError,
            // and for them only that prefix is compared. A formatName that begins with "raised "
            // is the complete expected text. Otherwise the error must contain the name followed by
            // "()", which is how Python words it: a bad SendChatMsg call has to mention
            // "SendCallServerMethod()".
            if (std::string(row.name).find("Assets") != std::string::npos)
                EXPECT_EQ(raised.rfind("raised RuntimeError", 0), 0u) << raised;
            else if (std::string(row.formatName).rfind("raised ", 0) == 0)
                EXPECT_EQ(raised, row.formatName);
            else
                EXPECT_NE(raised.find(std::string(row.formatName) + "()"), std::string::npos) << raised;
        }
    }
    // All three accept an empty argument list, yet their rows give no good arguments, so the loop
    // above accepted any TypeError from them. Here the exact receiver message is required.
    for (const char* call : {"gc.GetClientVersionString", "gc.IsGMEnabled", "gc.AuthRequestServerList"}) {
        PyObject* method = PyRun_String(call, Py_eval_input, globals, globals);
        ASSERT_TRUE(method);
        PyObject* empty = PyTuple_New(0);
        EXPECT_EQ(PyCFunction_GetFunction(method)(Py_None, empty), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(empty);
        Py_DECREF(method);
    }
}

// The bone-tracking switch reaches the tracker manager when there is one;
// without it, or without a device for the wireframe switch, nothing happens.
TEST_F(GameClientScript, TheBoneTrackingSwitch)
{
    EXPECT_EQ(Eval("gc.EnableBoneTracking(0), gc.ToggleWireframe()"), "(None, None)");
    Morvane::BoneTrackerManager trackers;
    // The tracker manager starts enabled, so the 0 passed next makes a change that can be seen.
    // Merely constructing it as a local is enough for the script call to find it.
    ASSERT_TRUE(trackers.IsEnabled());
    EXPECT_EQ(Eval("gc.EnableBoneTracking(0)"), "None");
    EXPECT_FALSE(trackers.IsEnabled());
    // A negative number shows that the argument counts as a truth value: anything but 0 switches
    // tracking on.
    EXPECT_EQ(Eval("gc.EnableBoneTracking(-3)"), "None");
    EXPECT_TRUE(trackers.IsEnabled());
}

// The rows run in order over one client, so a row that sets something is checked by a later row
// that reads it. Moving rows around changes what the getters should answer.
TEST_F(GameClientScript, IdentitiesFlagsTimesAndFixedAnswers)
{
    // The two identities are chosen for their width. 4294967297 is 2^32 + 1 and would come back as
    // 1 if it were cut to 32 bits, and -2 checks that the sign survives the way there and back.
    // SetGMEnabled(7) followed by an answer of 1 shows that the flag is reduced to 0 or 1 and does
    // not keep the number.
    const struct {
        const char* call;
        const char* result;
    } rows[] = {
        {"gc.GetCurrentManifestationId(), gc.GetCurrentUserId(), gc.IsGMEnabled()", "(0, 0, 0)"},
        {"gc.SetCurrentManifestationId(4294967297)", "None"},
        {"gc.SetCurrentUserId(mvmain.long(-2))", "None"},
        {"gc.GetCurrentManifestationId(), gc.GetCurrentUserId()", "(4294967297, -2)"},
        {"gc.SetGMEnabled(7)", "None"},
        {"gc.IsGMEnabled()", "1"},
        {"gc.SetGMEnabled(0)", "None"},
        {"gc.IsGMEnabled()", "0"},
        {"gc.GetPerfStatus()", "[0, 0, 0, 0.0, '']"},
        // Before start-up there is no login client: every operation fails.
        {"gc.AuthConnect('127.0.0.1', 1), gc.AuthLogin('a', 'b', 1, 2), gc.AuthRequestServerList(), "
         "gc.AuthRequestServerList(5), gc.AuthSelectServer(300), gc.AuthLogout(1), gc.AuthClose()",
         "(0, 0, 0, 0, 0, 0, 0)"},
        {"gc.GetPerfStatus() == gc.GetPerfStatus()", "True"},
        {"gc.AppTime()", "0"},
        {"type(gc.Time()).__name__", "'float'"},
        {"gc.GetFramerate(1, 2)", "0.0"},
        {"gc.EnableDiagnostics(1), gc.DiagnosticsEnabled(), gc.SetServerPerfMetrics('a', 2), gc.RequestNetworkStats()",
         "(None, None, None, None)"},
        {"gc.DisplayNetworkRTT(), gc.DisplayNetworkVariance(), gc.DisplayNetworkPing(), gc.DumpHeapUsage(), "
         "gc.GetHeapInfo(1)",
         "(None, None, None, None, None)"},
        {"bool(re.fullmatch(r'0\\.17\\.1\\.0 \\([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\)', "
         "gc.GetClientVersionString()))",
         "True"},
        {"type(gc.GetClientVersionString()).__name__", "'str'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
    }
    EXPECT_EQ(client->GetCurrentManifestationId(), 4294967297ull);
    // The client holds the identity unsigned: -2 is stored as ~1, which is 2^64 - 2, and only the
    // script getter turns it back into a signed number.
    EXPECT_EQ(client->GetCurrentUserId(), ~1ull);
    // The wall clock since the client's start (which has not run: 0).
    EXPECT_EQ(Eval("gc.Time() > 1e9"), "True");
}

TEST_F(GameClientScript, TheLightManagerIsOneObjectWhoseMethodsDoNothing)
{
    Exec("lights = gc.GetLightManager()");
    // Python chains `is`, so this compares the first object with the second and the second with
    // the third. The third is reached through a newly fetched client object, so the identity does
    // not depend on the `gc` variable.
    EXPECT_EQ(Eval("lights is gc.GetLightManager() is mvmain.GetGameClient().GetLightManager()"), "True");
    EXPECT_NE(Eval("repr(lights)").find("type='LightManager'"), std::string::npos);
    // LoadLights is the one expected to be missing: it is a method of the game client and not of
    // the light manager.
    EXPECT_EQ(Eval("[hasattr(lights, n) for n in ('CreatePointLight', 'CreateDirLight', 'AddLight', "
                   "'RemoveLight', 'RemoveAllLights', 'AttachLightToBody', 'SnapLightToBody', 'LoadLights')]"),
              "[True, True, True, True, True, True, True, False]");
    // The argument counts and types are deliberately arbitrary. Since every call answers None,
    // none of these methods parses or refuses what it is given.
    EXPECT_EQ(Eval("[lights.CreatePointLight(1, 2), lights.CreateDirLight(), lights.AddLight('x'), "
                   "lights.RemoveLight(None), lights.RemoveAllLights(), lights.AttachLightToBody(1, 2, 3), "
                   "lights.SnapLightToBody()]"),
              "[None, None, None, None, None, None, None]");
}

// Goes through the life of the character configuration: absent, built from the defaults, rebuilt,
// and cleared from the native side. Script wrappers are kept across each change to see which of
// them still work.
TEST_F(GameClientScript, ConfigurationGettersRaiseWithoutOneAndRefuseReplacedOnes)
{
    // The client has not started: none of its configurations exists.
    const struct {
        const char* call;
        const char* raised;
    } rows[] = {
        {"gc.GetAppConfig()", "raised RuntimeError: GetAppConfig: there is no application configuration"},
        {"gc.GetClientConfig()", "raised RuntimeError: GetClientConfig: there is no client configuration"},
        {"gc.GetLoginConfig()", "raised RuntimeError: GetLoginConfig: there is no login configuration"},
        {"gc.GetCharacterConfig()", "raised RuntimeError: GetCharacterConfig: there is no character configuration"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.raised);
    }

    // Entries are (section, key, value) tuples. The defaults are set first because None then makes
    // SetCharacterConfig build from them. Two wrappers of the same configuration are taken so that
    // the rebuild below can be seen to cut off both, not just the latest.
    Exec("gc.SetDefaultCharacterConfig([('MappedCommands', 'Jump', 'keyboard.space'), ('Version', 'Version', '3')])\n"
         "gc.SetCharacterConfig(None)\n"
         "first = gc.GetCharacterConfig()\n"
         "again = gc.GetCharacterConfig()\n");
    EXPECT_EQ(Eval("first.GetItemAsString('MappedCommands', 'Jump', ''), again.HasItem('Version', 'Version')"),
              "('keyboard.space', 1)");
    // A rebuild replaces the configuration: the wrappers of the old one are
    // refused, the new one's work.
    Exec("gc.SetCharacterConfig([('MappedCommands', 'Jump', 'keyboard.j'), ('Version', 'Version', '3')])\nsecond = gc.GetCharacterConfig()\n");
    // One old wrapper is tried with a read and the other with a write, so that a write cannot
    // reach a configuration that has been replaced.
    EXPECT_EQ(Eval("first.GetItemAsString('MappedCommands', 'Jump', '')").rfind("raised RuntimeError", 0), 0u);
    EXPECT_EQ(Eval("again.SetItem('A', 'B', 'C')").rfind("raised RuntimeError", 0), 0u);
    EXPECT_EQ(Eval("second.GetItemAsString('MappedCommands', 'Jump', '')"), "'keyboard.j'");
    // Clearing with no replacement must cut off the current wrapper too, even though no script
    // call announced the change.
    client->GetCharacterConfigs().Clear();
    EXPECT_EQ(Eval("second.HasItem('A', 'B')").rfind("raised RuntimeError", 0), 0u);
}

// Push remembers the present setting and installs a new one; pop brings back the remembered one
// and answers False when there is none. Traced from true: pushing 1 gives false, True gives true,
// False gives false; the three pops then give true, false, true, and a fourth finds the stack
// empty and leaves the setting alone.
TEST_F(GameClientScript, TheAsynchronousLoadingStack)
{
    ASSERT_TRUE(assIsAsyncLoading());
    const struct {
        const char* call;
        const char* result;
        bool async;  // afterwards
    } rows[] = {
        {"gc.PopAsyncEnable()", "False", true},  // empty: nothing changes
        {"gc.PushAsyncEnable(1)", "True", false},  // only True switches it on
        {"gc.PushAsyncEnable(True)", "True", true},
        {"gc.PushAsyncEnable(False)", "True", false},
        {"gc.PopAsyncEnable()", "True", true},
        {"gc.PopAsyncEnable()", "True", false},
        {"gc.PopAsyncEnable()", "True", true},
        {"gc.PopAsyncEnable()", "False", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
        EXPECT_EQ(assIsAsyncLoading(), row.async);
    }
    // Three pushes were matched by three successful pops. The two pops on an empty stack must not
    // have left anything behind in the client's stack.
    EXPECT_TRUE(client->GetAsyncLoadingStack().empty());
}

// A debug output sink whose user pointer must be a std::string. It appends, so messages pile up
// until the string is cleared; the exact comparisons in the test below depend on a clear before
// each new message.
void Collect(const char* text, void* user)
{
    *static_cast<std::string*>(user) += text;
}

TEST_F(GameClientScript, DebugSwitchesActOnlyForGMsAndNameTheUnknown)
{
    // A machine that reaches level High (2), detected for the quality; at
    // that level specular lighting is off.
    mvtest::Machine machine;
    // The quality object is owned here, and the debug functions find it without being handed it.
    // It is declared after `machine`, so it is destroyed before the machine it was detected from.
    const std::unique_ptr<Morvane::VisualQuality> detected = machine.Quality();
    Morvane::VisualQuality& quality = *detected;
    using Morvane::VisualQuality;
    ASSERT_EQ(quality.SetLevel(VisualQuality::High), VisualQuality::High);
    ASSERT_TRUE(quality.GetFeature(VisualQuality::DisableSpecular));
    std::string output;
    // The sink writes through a pointer to the local `output`, which is why the test ends by
    // putting the previous sink back before that string is gone.
    DebugOutputSink previous = SetDebugOutputSink(&Collect, &output);

    // With the GM flag off nothing happens.
    EXPECT_EQ(Eval("gc.CallDebugFunction('Disable Specular', 0)"), "None");
    // The level is checked as well as the feature: a call that moved to Custom first and only then
    // noticed the missing GM flag would leave the feature's value alone but not the level.
    EXPECT_EQ(quality.GetLevel(), VisualQuality::High);
    EXPECT_TRUE(quality.GetFeature(VisualQuality::DisableSpecular));

    Exec("gc.SetGMEnabled(1)");
    // A switch from 10 on moves the level to custom first: only there can it
    // leave the level's value, so the value given is what it reads after.
    EXPECT_EQ(Eval("gc.CallDebugFunction('Disable Specular', 0), gc.GetDebugSetting('Disable Specular')"),
              "(None, False)");
    EXPECT_EQ(quality.GetLevel(), VisualQuality::Custom);
    EXPECT_FALSE(quality.GetFeature(VisualQuality::DisableSpecular));
    // The level is already Custom at this point, so this covers switching the feature back on
    // without a change of level.
    EXPECT_EQ(Eval("gc.CallDebugFunction('Disable Specular', 1), gc.GetDebugSetting('Disable Specular')"),
              "(None, True)");
    // Reflections are never drawn: from level 2 the level goes to custom and
    // the switch stays on whatever the value.
    ASSERT_EQ(quality.SetLevel(VisualQuality::High), VisualQuality::High);
    EXPECT_EQ(Eval("gc.CallDebugFunction('Disable Reflections', 0), gc.GetDebugSetting('Disable Reflections')"),
              "(None, True)");
    EXPECT_EQ(quality.GetLevel(), VisualQuality::Custom);
    // Below 10 the level stays.
    ASSERT_EQ(quality.SetLevel(VisualQuality::High), VisualQuality::High);
    EXPECT_EQ(Eval("gc.CallDebugFunction('Disable Flora', 1), gc.GetDebugSetting('Disable Flora')"), "(None, True)");
    EXPECT_EQ(quality.GetLevel(), VisualQuality::High);
    // Every name was known (the level changes write the device's resets).
    EXPECT_EQ(output.find("Unrecognized"), std::string::npos) << output;
    // The level changes above wrote lines of their own. From here on the output is compared as a
    // whole, so it has to start empty.
    output.clear();

    // The tuple is evaluated from left to right, so the setting is read before the call. The empty
    // output that follows shows that the name is known to both functions, although the setting
    // reads False.
    EXPECT_EQ(Eval("gc.GetDebugSetting('Display Diagnostics'), gc.CallDebugFunction('Display Diagnostics', 1)"),
              "(False, None)");
    EXPECT_EQ(output, "");
    // The bone trackers' switch, with their manager and without it.
    {
        // The manager exists only inside this block, which lets the same name be tried with it
        // here and without it just after.
        Morvane::BoneTrackerManager trackers;
        EXPECT_EQ(Eval("gc.CallDebugFunction('Bone Tracking', 0), gc.GetDebugSetting('Bone Tracking')"),
                  "(None, False)");
        EXPECT_FALSE(trackers.IsEnabled());
        EXPECT_EQ(Eval("gc.CallDebugFunction('Bone Tracking', 1), gc.GetDebugSetting('Bone Tracking')"),
                  "(None, True)");
        EXPECT_TRUE(trackers.IsEnabled());
    }
    // Without the manager 'Bone Tracking' reads False but is still a known name, so no message
    // appears. 'Use PVS' below also reads False, but is reported; only the output tells the two
    // cases apart.
    EXPECT_EQ(Eval("gc.GetDebugSetting('Bone Tracking'), gc.GetDebugSetting('Track Memory Usage')"), "(False, False)");
    EXPECT_EQ(output, "");
    // Without a scene or a terrain display their switches are unknown names.
    EXPECT_EQ(Eval("gc.GetDebugSetting('Use PVS')"), "False");
    EXPECT_EQ(output, "Unrecognized debug function passed into GetDebugSetting");
    output.clear();
    EXPECT_EQ(Eval("gc.CallDebugFunction('Disable specular', 1)"), "None");  // names compare exactly
    EXPECT_EQ(output, "Unrecognized debug function passed into CallDebugFunction");
    output.clear();
    EXPECT_EQ(Eval("gc.GetDebugSetting('Warp Drive')"), "False");
    EXPECT_EQ(output, "Unrecognized debug function passed into GetDebugSetting");
    SetDebugOutputSink(previous, nullptr);
}

TEST_F(GameClientScript, AudioManagerObjectAndTheEmitterMethods)
{
    // A wrapper of the manager the client has, with the fifteen functions.
    {
        Morvane::AudioManager audio;
        Exec("am = gc.GetAudioManager()");
        // The script object must wrap this very manager and not a copy. PyDict_GetItemString
        // returns a borrowed reference, so there is nothing to release.
        EXPECT_EQ(Morvane::GetPyCPPObjectPointer(PyDict_GetItemString(globals, "am")), &audio);
        const char* const functions[] = {
            "CreateAudioRequest", "GetAudio2D",      "GetAudio3D",       "GetAudioStream", "GetMasterVolume",
            "SetMasterVolume",    "GetMusicVolume",  "SetMusicVolume",   "GetEffectsVolume", "SetEffectsVolume",
            "AddSound",           "AddSelectionType", "AddAudioCategory", "AddAudioSet",    "AddAudioSetMember"};
        // Table and list are walked together. The assertion inside the loop stops a table with too
        // many entries before the list is read past its end, and the count after the loop catches
        // a table with too few.
        size_t i = 0;
        for (PyMethodDef* m = Morvane::AudioManagerScriptMethods; m->ml_name; ++m, ++i) {
            ASSERT_LT(i, std::size(functions));
            EXPECT_STREQ(m->ml_name, functions[i]);
            EXPECT_EQ(Eval(std::string("hasattr(am, '") + m->ml_name + "')"), "True");
        }
        EXPECT_EQ(i, std::size(functions));
        EXPECT_EQ(Eval("am.GetMasterVolume()"), "1.0");
    }
    // The manager is gone: its wrapper refuses the calls.
    EXPECT_EQ(Eval("am.GetMasterVolume()").rfind("raised RuntimeError", 0), 0u);

    Morvane::AudioEmitterManager emitters;
    // One emitter is put in beforehand so that an unwanted clearing would show: its count must
    // still be 1 after each refused or empty load.
    emitters.CreateAudioEmitter(1);
    const struct {
        const char* call;
        const char* result;
    } rows[] = {
        {"gc.LoadAudioEmitters(5)", "raised RuntimeError: MapName argument not a string"},
        {"gc.LoadAudioEmitters(b'start')", "raised RuntimeError: MapName argument not a string"},
        {"gc.LoadAudioEmitters('../start')", "raised RuntimeError: Map name \"../start\" is not a plain name"},
        {"gc.LoadAudioEmitters('a/b')", "raised RuntimeError: Map name \"a/b\" is not a plain name"},
        // No configuration, so no maps folder: nothing is loaded, nothing cleared.
        {"gc.LoadAudioEmitters('start')", "None"},
    };
    // The refusals cover the type first and then the name. Bytes are not accepted as a string, and
    // a name with a path separator is rejected, which keeps a map name from leading out of the
    // maps folder.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(Eval(row.call), row.result);
        EXPECT_EQ(emitters.GetAudioEmitters().size(), 1u);
    }
    EXPECT_EQ(Eval("gc.ClearAudioEmitters()"), "None");
    EXPECT_TRUE(emitters.GetAudioEmitters().empty());
}

TEST_F(GameClientScript, GetAnimManagerHandsOutTheManagersOwnObjectWithItsMethods)
{
    // With no UI manager there is no animation manager either, and the getter answers None where
    // it could have raised an error. Creating the UIManager below brings both into being.
    ASSERT_EQ(AnimManager::GetInstance(), nullptr);
    EXPECT_EQ(Eval("gc.GetAnimManager()"), "None");
    {
        UIManager ui;
        AnimManager* anims = ui.GetAnimManager();
        ASSERT_NE(anims, nullptr);
        // Zero means success. The cast on the next line relies on type 1 producing a
        // BitmapAnimData, since static_cast does not check it.
        ASSERT_EQ(anims->CreateAnimation("Spin", 1), 0);
        // A rotation frame at time 100 gives the animation some length, so the update by 50
        // further down leaves it still in progress.
        static_cast<BitmapAnimData*>(anims->GetAnimation("Spin"))->m_RotTrack.AddFrame(100, 1.0f);
        WidgetComposite target(utlPoint(10, 10), true);
        PyObject* object = target.GetPyUIObject();
        ASSERT_NE(object, nullptr);
        // The dictionary takes a reference of its own. The entry is removed at the end of the
        // block, before `target` is destroyed, so the script keeps no name for a widget that is
        // gone.
        PyDict_SetItemString(globals, "w", object);
        EXPECT_EQ(Eval("gc.GetAnimManager() is gc.GetAnimManager()"), "True");
        // The slice stops just after the "@", at 30 characters for the name AnimManager, because
        // what follows differs from run to run.
        EXPECT_EQ(Eval("repr(gc.GetAnimManager())[:30]"), "'<PyUIObject type=AnimManager @'");
        Exec("am = gc.GetAnimManager()");
        // An unknown animation gives None and uses up no handle: the first successful player after
        // it still gets 1.
        EXPECT_EQ(Eval("am.CreateAnimPlayer('Nope', w)"), "None");
        EXPECT_EQ(Eval("am.CreateAnimPlayer('Spin', w)"), "1");
        EXPECT_EQ(Eval("am.PlayAnim(1, 20)"), "None");
        EXPECT_EQ(Eval("am.IsPlaying(1)"), "True");
        // Time advances through the UI manager, which passes its update on to the animation
        // manager. The player started at 0, so one update of 50 leaves exactly 50 elapsed.
        ui.Update(50);
        EXPECT_EQ(Eval("am.GetElapsedTime(1)"), "50");
        EXPECT_EQ(Eval("am.SetElapsedTime(1, 7)"), "None");
        EXPECT_EQ(Eval("am.GetElapsedTime(1)"), "7");
        EXPECT_EQ(Eval("am.StopAnim(1)"), "None");
        EXPECT_EQ(Eval("am.IsPlaying(1)"), "False");
        EXPECT_EQ(Eval("am.DestroyAnimPlayer(1)"), "None");
        // Unknown handles are not reported to scripts.
        EXPECT_EQ(Eval("(am.IsPlaying(9), am.GetElapsedTime(9), am.StopAnim(9))"), "(False, 0, None)");
        // Another kind of UI object and a plain number are both refused, so the second argument is
        // checked to be a widget and not merely some PyUIObject.
        EXPECT_EQ(Eval("am.CreateAnimPlayer('Spin', am)").rfind("raised TypeError", 0), 0u);
        EXPECT_EQ(Eval("am.CreateAnimPlayer('Spin', 5)").rfind("raised TypeError", 0), 0u);
        EXPECT_EQ(Eval("am.PlayAnim(1)").rfind("raised TypeError", 0), 0u);
        EXPECT_NE(Eval("am.PlayAnim(1)").find("PlayAnim"), std::string::npos);
        PyDict_DelItemString(globals, "w");
    }
    // The manager is gone: the object it kept refuses the calls.
    EXPECT_EQ(Eval("am.IsPlaying(1)").rfind("raised RuntimeError", 0), 0u);
    Exec("del am");
}

TEST_F(GameClientScript, GetUIManagerHandsOutTheManagersOwnObject)
{
    ASSERT_EQ(UIManager::GetInstance(), nullptr);
    EXPECT_EQ(Eval("gc.GetUIManager()"), "None");
    {
        UIManager ui;
        // Identity, not just equality: the manager keeps one script object and hands it out again.
        // That is why `kept` can outlive the manager below and must then refuse its calls.
        EXPECT_EQ(Eval("gc.GetUIManager() is gc.GetUIManager()"), "True");
        EXPECT_EQ(Eval("gc.GetUIManager().GetWideScreen()"), "False");
        EXPECT_EQ(Eval("repr(gc.GetUIManager())[:28]"), "'<PyUIObject type=UIManager @'");
        Exec("kept = gc.GetUIManager()");
    }
    // The manager is gone: the object it kept refuses the calls.
    EXPECT_EQ(Eval("kept.GetWideScreen()").rfind("raised RuntimeError", 0), 0u);
    Exec("del kept");
}

// Loose files of the test's folder through the asset manager.
class FolderAssets {
public:
    // Makes the current directory a search path for files with the given extension and registers a
    // resolver for as long as the object lives. Without an asset manager the registration is
    // skipped, and if the directory cannot be read no path is added.
    explicit FolderAssets(const char* extension)
    {
        char here[4096];
        if (getcwd(here, sizeof here))
            assSearchPaths::Instance().AddPath(here, extension);
        if (assManager* manager = assManager::GetInstance())
            manager->AddResolver(&resolver);
    }
    // The manager was given the address of a member, so the resolver has to be taken out before it
    // is destroyed; members are still alive while the destructor's body runs. Clearing removes all
    // search paths, not only the one added here.
    ~FolderAssets()
    {
        if (assManager* manager = assManager::GetInstance())
            manager->RemoveResolver(&resolver);
        assSearchPaths::Instance().Clear();
    }
    assFileNameResolver resolver;
};

TEST_F(GameClientScript, MapFileBuffersKeepTheirBytesUntilTheLastOneGoes)
{
    ASSERT_NE(assManager::GetInstance(), nullptr);
    FolderAssets assets(".map");
    // The length is given explicitly because the text has a zero byte in it and would otherwise
    // end after "T". The stream is a temporary, so the file is written out and closed when this
    // statement ends, before the script reads it.
    std::ofstream("town.map", std::ios::binary) << std::string("T\0wn", 4);

    // Two gets of one name share the asset and count two references.
    Exec("a = gc.GetMapFileAsBuffer('town.map')\n"
         "b = gc.GetMapFileAsBuffer(assetName='town.map')");
    EXPECT_EQ(Eval("bytes(a), bytes(b), a.readonly"), "(b'T\\x00wn', b'T\\x00wn', True)");
    EXPECT_EQ(Morvane::MapFileReferences("town.map"), 2);
    // Each get must be matched by a release of the same name. The count goes from 2 to 0 here, and
    // one release more is an error, as shown below.
    EXPECT_EQ(Eval("gc.ReleaseMapFile('town.map'), gc.ReleaseMapFile('town.map')"), "(None, None)");
    EXPECT_EQ(Morvane::MapFileReferences("town.map"), 0);
    // Released by the table, the bytes stay readable through the buffers.
    EXPECT_EQ(Eval("bytes(a), bytes(b[1:3])"), "(b'T\\x00wn', b'\\x00w')");
    EXPECT_EQ(Eval("gc.ReleaseMapFile('town.map')"),
              "raised RuntimeError: No references to asset [town.map] when attempting to release map asset!");
    // The last buffer gone, the asset is unloaded: the next get reads the file again.
    Exec("del a, b");
    std::ofstream("town.map", std::ios::binary) << "second";
    // The buffer is a temporary and goes when the expression is done, but the table's reference
    // stays until the release on the next line.
    EXPECT_EQ(Eval("bytes(gc.GetMapFileAsBuffer('town.map'))"), "b'second'");
    EXPECT_EQ(Eval("gc.ReleaseMapFile('town.map')"), "None");

    // A name that does not load answers None and counts nothing.
    EXPECT_EQ(Eval("gc.GetMapFileAsBuffer('nowhere.map')"), "None");
    EXPECT_EQ(Morvane::MapFileReferences("nowhere.map"), 0);
    EXPECT_EQ(Eval("gc.ReleaseMapFile('nowhere.map')"),
              "raised RuntimeError: No references to asset [nowhere.map] when attempting to release map asset!");
    const struct {
        const char* call;
        const char* raised;
    } refusals[] = {
        {"gc.GetMapFileAsBuffer(5)", "raised RuntimeError: GetMapFileAsBuffer: invalid args"},
        {"gc.GetMapFileAsBuffer(name='town.map')", "raised RuntimeError: GetMapFileAsBuffer: invalid args"},
        {"gc.GetMapFileAsBuffer()", "raised RuntimeError: GetMapFileAsBuffer: invalid args"},
        {"gc.ReleaseMapFile(5)", "raised RuntimeError: ReleaseMapFile: invalid args"},
        {"gc.ReleaseMapFile('a', 'b')", "raised RuntimeError: ReleaseMapFile: invalid args"},
    };
    // A wrong type, an unknown keyword, a missing argument and a surplus one all end in the same
    // message, so Python's own parse error never reaches the script.
    for (const auto& r : refusals)
        EXPECT_EQ(Eval(r.call), r.raised) << r.call;
    // Both check their receiver after the arguments.
    PyObject* name = Py_BuildValue("(s)", "town.map");
    // The functions are taken straight from the table so that None can be passed as the receiver.
    // The arguments are valid, so the refusal can only be about the receiver.
    for (PyMethodDef* m = Morvane::GetGameClientScriptMethods(); m->ml_name; ++m) {
        PyObject* result = nullptr;
        if (std::string(m->ml_name) == "GetMapFileAsBuffer")
            result = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(m->ml_meth))(
                Py_None, name, nullptr);
        else if (std::string(m->ml_name) == "ReleaseMapFile")
            result = m->ml_meth(Py_None, name);
        else
            continue;
        EXPECT_EQ(result, nullptr) << m->ml_name;
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!") << m->ml_name;
    }
    Py_DECREF(name);
    // A refused receiver must not have counted a reference, even though the name was good.
    EXPECT_EQ(Morvane::MapFileReferences("town.map"), 0);
}

// Works on the window classes alone, so it needs neither the interpreter nor the client and is a
// plain TEST. It follows CycleStatsWindow through three pages, the hiding and the return, watching
// the page, the fade direction and the order among the parent's children.
TEST(TogglePerfStats, CyclesThePagesAndHidesAfterTheLast)
{
    gfxUIWindow parent, sibling;
    gfxStatsWindow stats;
    for (int i = 0; i < 3; ++i)
        stats.AddPage(new gfxStatsPage);
    stats.Attach(8, 8, &parent, 1);
    // Attaching the sibling last puts it at the back of the child list, which is the top. The
    // first toggle then has to raise the statistics window for the check below to hold.
    gfxUIWindow::SetParent(&sibling, &parent);
    // (shown, page) after each toggle; the fourth hides and goes back to the
    // first page, the fifth shows that page although the window still fades.
    const struct {
        bool shown;
        int page;
    } steps[] = {{true, 0}, {true, 1}, {true, 2}, {false, 0}, {true, 0}};
    for (const auto& step : steps) {
        // The pointer difference is the step's index, 0 to 4, so a failure names the toggle it
        // happened in.
        SCOPED_TRACE(&step - steps);
        Morvane::CycleStatsWindow(stats);
        EXPECT_EQ(stats.IsFadingIn(), step.shown);
        EXPECT_EQ(stats.GetPage(), step.page);
        EXPECT_TRUE(stats.IsVisible());  // fading in or still fading out
        if (step.shown) {
            // Still two children: showing the window moves it to the top and does not attach it a
            // second time. The sibling is then put back on top so that the next toggle has to
            // raise it anew.
            ASSERT_EQ(parent.GetChildren().size(), 2u);
            EXPECT_EQ(parent.GetChildren().back(), &stats);
            gfxUIWindow::SetParent(&sibling, &parent);  // the sibling on top again
        } else {
            // Hiding must not raise the window: the sibling put on top after the previous step is
            // still there.
            EXPECT_EQ(parent.GetChildren().back(), &sibling);
        }
    }
    // Without pages it never becomes visible; each toggle flips what it was told.
    gfxStatsWindow empty;
    Morvane::CycleStatsWindow(empty);
    EXPECT_TRUE(empty.IsFadingIn());
    EXPECT_FALSE(empty.IsVisible());
    Morvane::CycleStatsWindow(empty);
    EXPECT_FALSE(empty.IsFadingIn());
    // Both windows are declared after `parent` and so are destroyed before it. They are detached
    // first so that the parent's child list does not name windows that no longer exist.
    gfxUIWindow::RemoveChild(&parent, &stats);
    gfxUIWindow::RemoveChild(&parent, &sibling);
}

TEST_F(GameClientScript, TogglePerfStatsWithoutAStatisticsWindowDoesNothing)
{
    ASSERT_EQ(client->GetStatsWindow(), nullptr);
    EXPECT_EQ(Eval("gc.TogglePerfStats()"), "None");
    // The missing window does not cut the argument check short: a surplus argument is still
    // reported under the method's own name.
    EXPECT_NE(Eval("gc.TogglePerfStats(1)").find("TogglePerfStats()"), std::string::npos);
}

} // namespace
