// The option kinds' text rules, one table per kind, the missing client and
// character configurations, default values, and the "OptionBase" script
// object.
#include "options_fixture.h"

#include <Python.h>

// The interpreter lives as long as the program, with what it and the
// module bindings allocate.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its plain C name and takes one "leak:" entry from each
    // line of the string. A leak is dropped when a frame of its allocation stack matches an entry,
    // so a leak in these tests that passes through one of the three libraries is not reported
    // either.
    return "leak:libpython3.11\nleak:libstdc++.so\nleak:libboost_python\n";
}

namespace {

using Morvane::OptionBase;
using Morvane::OptionsManager;
using Morvane::VisualQuality;
using optiontest::OptionsTest;

// One step of a table. For a percentage, {"55.5", "0.555", "55"} sets "55.5", expects the factor
// 0.555 in the configuration and 55 read back, its fraction cut off.
struct Row {
    const char* set;
    const char* stored;  // the item's text afterwards
    const char* read;    // GetCurrentValue afterwards
};

// Each row set in turn, with the item's text and the value read after it.
void Check(OptionBase& option, const Morvane::Config& config, const char* section, const char* item,
           const std::vector<Row>& rows)
{
    // The rows share one option and one item, so each starts from what the row before it left. A
    // setter that stored nothing would leave the previous text behind and fail wherever two
    // neighbouring rows differ.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        option.SetCurrentValue(r.set);
        EXPECT_EQ(config.GetItemAsString(section, item, "<none>"), r.stored);
        EXPECT_EQ(option.GetCurrentValue(), r.read);
    }
}

TEST_F(OptionsTest, EachKindReadsAndStoresByItsRules)
{
    Start();
    MakeManager();
    // Booleans: the first four letters, in any case.
    Check(Option("DAMAGE"), Cfg(), "Client", "ShowDamage",
          {{"True", "true", "true"},
           {"TRUEst", "true", "true"},
           {"yes", "false", "false"},
           {"tRuE", "true", "true"},
           {"1", "false", "false"},
           {" true", "false", "false"},
           {"tru", "false", "false"},
           {"", "false", "false"}});
    // Integer ranges: the C reading, not clamped to the range.
    Check(Option("UI_TOOL_TIPS_DELAY"), Cfg(), "Client", "UIToolTipsDelay",
          {{"250", "250", "250"},
           {"12ab", "12", "12"},
           {"ab", "0", "0"},
           {" -7", "-7", "-7"},
           {"+8", "8", "8"},
           {"99999999999", "2147483647", "2147483647"}});
    // Text as given, valid or not.
    Check(Option("LANGUAGE"), Cfg(), "Client", "Language",
          {{"Latin", "Latin", "Latin"}, {"", "", ""}, {" French ", " French ", " French "}});
    // The same input to DAMAGE is stored as "true"; this option keeps the text as it came.
    Check(Option("ENABLE_AUDIO"), Cfg(), "Audio", "Enabled", {{"TRUEst", "TRUEst", "TRUEst"}});
    // A generic setting in its own section and item.
    Check(Option("Camera_DesiredDistance"), Cfg(), "Camera", "DesiredDistance", {{"7.25", "7.25", "7.25"}});
    // Percentages: the factor stored as "%g", the truncated percentage read.
    Check(Option("TERRAIN_QUALITY"), Cfg(), "Graphics", "TerrainQuality",
          {{"55.5", "0.555", "55"}, {"a.5", "0", "0"}, {"-5", "-0.05", "-5"}, {"100", "1", "100"}, {"", "0", "0"}});
    // Constants and buttons keep nothing.
    for (const char* id : {"GREYSCALE", "TEXTURE_DETAIL", "HEADER_SOUND", "AUTOCONFIG"}) {
        SCOPED_TRACE(id);
        Option(id).SetCurrentValue("anything");
        EXPECT_EQ(Option(id).GetCurrentValue(), "");
    }
    // A constant must not fall back to storing its text under its own id either.
    EXPECT_EQ(Cfg().GetItemAsString("Client", "GREYSCALE", "<none>"), "<none>");
}

TEST_F(OptionsTest, MissingItemsReadTheDefaultWhichOnlySetDefaultValueChanges)
{
    Start();
    MakeManager();
    struct {
        const char* id;
        const char* fallback;  // read with no item
    } rows[] = {{"HOLD_FOR_RADIAL", "true"},    {"STICKY_TARGETTING_DELAY", "1000"}, {"AUTO_LOOT_THRESHOLD", "Junk"},
                {"Camera_CameraMode", "0"},    {"VIEW_DISTANCE", "100"},             {"TERRAIN_QUALITY", "100"},
                {"GAMMA", "150"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(Option(r.id).GetCurrentValue(), r.fallback);
    }
    // The new default is the fallback of the four kinds that have one, and
    // leaves a stored value alone.
    for (const char* id : {"HOLD_FOR_RADIAL", "STICKY_TARGETTING_DELAY", "AUTO_LOOT_THRESHOLD", "Camera_CameraMode"}) {
        SCOPED_TRACE(id);
        // "other" is neither a boolean nor a number and still comes back unchanged. The default is
        // handed out as raw text and skips the rules for a set value, under which DAMAGE would
        // turn it into "false".
        Option(id).SetDefaultValue("other");
        EXPECT_EQ(Option(id).GetDefaultValue(), "other");
        EXPECT_EQ(Option(id).GetCurrentValue(), "other");
    }
    // Stored before the default changes, so that there is an item for the new default to lose
    // against.
    Option("LANGUAGE").SetCurrentValue("German");
    Option("LANGUAGE").SetDefaultValue("French");
    EXPECT_EQ(Option("LANGUAGE").GetCurrentValue(), "German");
    // Factors have a fixed fallback instead.
    Option("TERRAIN_QUALITY").SetDefaultValue("20");
    // Nothing was stored for this option in the test, so the read does use a fallback, and it is
    // 100 rather than the 20 just given.
    EXPECT_EQ(Option("TERRAIN_QUALITY").GetCurrentValue(), "100");
}

TEST_F(OptionsTest, WithoutAClientConfigurationTheRequirementIsReportedAndNothingStored)
{
    // Still needed for the machine, whose log and function list are checked below; only the client
    // is replaced.
    Start();
    // A game client that has read no configuration file.
    client.reset();
    // The reset has to come first: make_unique builds the new client before the assignment
    // destroys the old one, so two would exist at once.
    client = std::make_unique<Morvane::GameClient>(nullptr);
    MakeManager();
    struct {
        const char* id;
        // Part of the function name expected in the report,
        // "Morvane::OptionDamage::GetCurrentValue" for the first row, so each option must report
        // from its own class.
        const char* cls;
    } rows[] = {{"DAMAGE", "OptionDamage"},
                {"MOUSE_LOOK_SENSITIVITY", "OptionMouseLookSensitivity"},
                {"GAMMA", "OptionGamma"},
                {"FULLSCREEN_RESOLUTION", "OptionFullScreenResolution"},
                {"Camera_CameraShake", "OptionGenericConfigSetting"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        // Drops what making the manager or the row before has reported, so the exact counts below
        // belong to this row.
        machine->log.clear();
        machine->functions.clear();
        // Even with nothing to read from, the getter returns the default and not an empty text.
        EXPECT_EQ(Option(r.id).GetCurrentValue(), Option(r.id).GetDefaultValue());
        Option(r.id).SetCurrentValue("7");
        const std::string prefix = std::string("Morvane::") + r.cls + "::";
        EXPECT_EQ(machine->functions,
                  (std::vector<std::string>{prefix + "GetCurrentValue", prefix + "SetCurrentValue"}));
        // One message for the read and one for the write. The assertion also guards the index
        // below.
        ASSERT_EQ(machine->log.size(), 2u);
        EXPECT_EQ(machine->log[0].second, "MV_REQUIRE(configClient)");
    }
    // Key bindings read nothing and store nothing, quietly.
    Morvane::OptionKeyBinding binding("Jump");
    // The last row of the loop left two messages here.
    machine->log.clear();
    binding.SetCurrentValue("keyboard.space");
    EXPECT_EQ(binding.GetCurrentValue(), "");
    EXPECT_TRUE(machine->log.empty());
}

TEST_F(OptionsTest, KeyBindingsLiveInTheCharacterConfiguration)
{
    Start();
    // Written before SetFromScript(None) below, which takes the current configuration from this
    // file.
    optiontest::WriteFile("user.cfg", "[Version]\nVersion = 1\n[MappedCommands]\nJump = \"keyboard.space\"\n");
    Exec("import mvmain\n");
    // The defaults are (section, item, text) tuples. The evaluated list is a new reference, which
    // the test releases once the call has used it.
    PyObject* defaults = PyRun_String("[('Version', 'Version', '1'), ('MappedCommands', 'Jump', 'keyboard.j')]",
                                      Py_eval_input, globals, globals);
    ASSERT_NE(defaults, nullptr);
    ASSERT_TRUE(client->GetCharacterConfigs().SetDefaultFromScript(defaults));
    Py_DECREF(defaults);
    ASSERT_TRUE(client->GetCharacterConfigs().SetFromScript(Py_None));
    // Built directly, without a manager. The lower-case "jump" finds the item "Jump", and the
    // file's "keyboard.space" wins over the default "keyboard.j".
    Morvane::OptionKeyBinding binding("jump");
    EXPECT_EQ(binding.GetCurrentValue(), "keyboard.space");
    binding.SetCurrentValue("keyboard.ctrl-j");
    EXPECT_EQ(client->GetCharacterConfigs().GetCurrent()->GetItemAsString("MappedCommands", "Jump", ""),
              "keyboard.ctrl-j");
    // "Fly" is in neither the defaults nor the user's file.
    EXPECT_EQ(Morvane::OptionKeyBinding("Fly").GetCurrentValue(), "");
}

TEST_F(OptionsTest, TheScriptObjectsFunctionsInTheirOrderAndFormats)
{
    Start();
    MakeManager();
    const char* const names[] = {"GetEnabled",         "SetDefaultValue", "GetDefaultValue", "SetCurrentValue",
                                 "GetCurrentValue",    "AddValidValue",   "GetValidValue",   "GetValidValueCount",
                                 "GetValidValues",     "ClearValidValues", "GetName",        "GetRequiresRestart",
                                 "HandleButtonPressed"};
    size_t n = 0;
    // A null name ends the table. The bound inside the loop stops a longer table from reading past
    // the expected names, and the count after it catches a shorter one.
    for (PyMethodDef* m = OptionBase::GetScriptMethods(); m->ml_name; ++m, ++n) {
        ASSERT_LT(n, std::size(names));
        EXPECT_STREQ(m->ml_name, names[n]);
        EXPECT_EQ(m->ml_flags, METH_VARARGS);
    }
    EXPECT_EQ(n, std::size(names));

    // The dictionary takes its own reference, so after the release "o" is held by the globals
    // alone.
    PyObject* object = Option("AUTO_LOOT_THRESHOLD").CreateScriptObject();
    PyDict_SetItemString(globals, "o", object);
    Py_DECREF(object);
    object = Option("GREYSCALE").CreateScriptObject();
    PyDict_SetItemString(globals, "g", object);
    Py_DECREF(object);
    // The calls run in this order on shared objects, and later rows depend on earlier ones:
    // GetValidValue(5) gives '' while there are five values and 'Legendary' once a sixth is added.
    // Moving a row can change its result.
    const struct {
        const char* call;
        const char* result;
    } calls[] = {
        {"o.GetName()", "'AUTO_LOOT_THRESHOLD'"},
        {"o.GetEnabled()", "True"},
        {"g.GetEnabled()", "False"},
        {"o.GetRequiresRestart()", "False"},
        {"o.GetDefaultValue()", "'Junk'"},
        {"o.SetCurrentValue('Rare')", "None"},
        {"o.GetCurrentValue()", "'Rare'"},
        {"o.GetValidValueCount()", "5"},
        {"o.GetValidValue(4)", "'Epic'"},
        {"o.GetValidValue(5)", "''"},
        {"o.GetValidValue(-1)", "''"},
        {"o.GetValidValues()", "['Junk', 'Normal', 'Uncommon', 'Rare', 'Epic']"},
        {"o.GetValidValues() is o.GetValidValues()", "False"},
        {"o.AddValidValue('Legendary')", "None"},
        {"o.GetValidValue(5)", "'Legendary'"},
        {"o.ClearValidValues()", "None"},
        {"o.GetValidValues()", "[]"},
        {"g.GetValidValues()", "[]"},
        {"o.SetDefaultValue('Epic')", "None"},
        {"o.GetDefaultValue()", "'Epic'"},
        {"o.HandleButtonPressed()", "None"},
        {"o.GetName(1)", "raised TypeError: GetName() takes exactly 0 arguments (1 given)"},
        {"o.GetValidValue('a')", "raised TypeError: 'str' object cannot be interpreted as an integer"},
        {"o.SetCurrentValue()", "raised TypeError: SetCurrentValue() takes exactly 1 argument (0 given)"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Eval(c.call), c.result);
    }
    // The script's setter reached the client configuration, and the later changes to the default
    // and the valid values left the item alone.
    EXPECT_EQ(Item("Client", "AutoLootThreshold"), "Rare");

    // Every function refuses a receiver that is not one of these objects.
    for (PyMethodDef* m = OptionBase::GetScriptMethods(); m->ml_name; ++m) {
        SCOPED_TRACE(m->ml_name);
        const std::string name = m->ml_name;
        // Each function gets arguments of the number and type it accepts, so the error can only be
        // about the receiver. rfind with position 0 tests for a prefix, which covers both setters.
        PyObject* args = name == "GetValidValue" ? Py_BuildValue("(i)", 0)
                         : name.rfind("Set", 0) == 0 || name == "AddValidValue" ? Py_BuildValue("(s)", "x")
                                                                                : PyTuple_New(0);
        // Called through the table, because a method call in a script would pass its own object as
        // the receiver. The null result is how a C function tells Python that an exception is set.
        EXPECT_EQ(m->ml_meth(Py_None, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(args);
    }
    // Once the option is gone its objects are refused.
    manager.reset();
    // "o" is still in the globals, but it does not keep the option alive. Only the start of the
    // error text is compared.
    EXPECT_EQ(Eval("o.GetName()").rfind("raised RuntimeError", 0), 0u);
}

}  // namespace
