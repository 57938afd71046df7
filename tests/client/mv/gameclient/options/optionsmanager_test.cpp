// The options manager: look-up, the list completed once by the first
// editing (the adapter's resolutions, the character's key bindings), the
// snapshot with changed options and cancelling, saving, the typed access,
// its script object and the game client's "GetOptionsManager".
#include "options_fixture.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "compat/mss/mss.h"

#include <Python.h>

namespace {

using Morvane::OptionBase;
using Morvane::OptionsManager;
using Morvane::VisualQuality;
using optiontest::OptionsTest;
using optiontest::ReadFile;
using optiontest::WriteFile;

// Helpers for the manager's tests. Wrap needs a manager, so MakeManager comes before it;
// Characters works on the game client, so Start comes before it.
class ManagerTest : public OptionsTest {
protected:
    // The manager's script object as "om".
    void Wrap()
    {
        // The dictionary takes its own reference and ours is released, which leaves "om" owned by
        // the globals. It does not own the manager.
        PyObject* object = manager->CreateScriptObject();
        ASSERT_NE(object, nullptr);
        PyDict_SetItemString(globals, "om", object);
        Py_DECREF(object);
    }
    // The default and current character configurations, the current one
    // from a "user.cfg" of the given mapped commands.
    void Characters(const char* defaults, const char* user)
    {
        // The given text lands in the [MappedCommands] section, so it is made of plain item lines;
        // an empty text means that the user has no bindings of their own. The file must exist
        // before SetFromScript(None) reads it.
        WriteFile("user.cfg", std::string("[Version]\nVersion = 1\n[MappedCommands]\n") + user);
        PyObject* items = PyRun_String(defaults, Py_eval_input, globals, globals);
        ASSERT_NE(items, nullptr);
        // The defaults go in first, because the current configuration is merged with them: an item
        // the user's file lacks gets the default's text.
        ASSERT_TRUE(client->GetCharacterConfigs().SetDefaultFromScript(items));
        Py_DECREF(items);
        ASSERT_TRUE(client->GetCharacterConfigs().SetFromScript(Py_None));
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (OptionBase* o : manager->GetOptions())
            names.push_back(o->GetName());
        return names;
    }
};

TEST_F(ManagerTest, LookUpIgnoresCaseAndTheScriptsGetFreshObjects)
{
    Start();
    MakeManager();
    // Making the manager is enough to register it as the current one; destroying it at the end of
    // the test clears that again.
    EXPECT_EQ(OptionsManager::Get(), manager.get());
    Wrap();
    EXPECT_EQ(Eval("om.GetOption('music_volume').GetName()"), "'MUSIC_VOLUME'");
    EXPECT_EQ(Eval("om.GetOption('camera_cameramode').GetName()"), "'Camera_CameraMode'");
    EXPECT_EQ(Eval("om.GetOption('NOPE')"), "None");
    // The catalogue alone. Key bindings join the list only with the first editing.
    EXPECT_EQ(Eval("len(om.GetOptions())"), "61");
    EXPECT_EQ(Eval("[o.GetName() for o in om.GetOptions()[:2]] + [om.GetOptions()[-1].GetName()]"),
              "['GREYSCALE', 'HEADER_CONTROLS', 'Camera_CameraShake']");
    // Both objects are alive during the comparison, so "False" does mean two objects and not one
    // address used twice.
    EXPECT_EQ(Eval("om.GetOptions()[4] is om.GetOptions()[4]"), "False");
    EXPECT_EQ(Eval("om.GetOption('DAMAGE') is om.GetOption('DAMAGE')"), "False");
    // No snapshot exists yet, so there is nothing to differ from.
    EXPECT_EQ(Eval("om.GetChangedOptions()"), "[]") << "before the first editing";
    EXPECT_EQ(Eval("om.GetOption()"), "raised TypeError: GetOption() takes exactly 1 argument (0 given)");

    const char* const names[] = {"GetOption",         "BeginEditing",     "EndEditing",   "GetOptions",
                                 "GetChangedOptions", "UpdateFromEngine", "CancelChanges"};
    size_t n = 0;
    for (PyMethodDef* m = OptionsManager::GetScriptMethods(); m->ml_name; ++m, ++n) {
        SCOPED_TRACE(m->ml_name);
        ASSERT_LT(n, std::size(names));
        EXPECT_STREQ(m->ml_name, names[n]);
        // GetOption, the first in the table, is the only one that takes an argument. Correct
        // arguments leave the receiver as the only cause for an error.
        PyObject* args = n == 0 ? Py_BuildValue("(s)", "DAMAGE") : PyTuple_New(0);
        EXPECT_EQ(m->ml_meth(Py_None, args), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: Object is not a PyCPPObject!");
        Py_DECREF(args);
    }
    EXPECT_EQ(n, std::size(names));

    // The typed access.
    manager->SetOptionFloat("Camera_DesiredDistance", 4.5f);
    // A generic setting keeps its text as given, so the item shows how the float is written: with
    // seven decimals.
    EXPECT_EQ(Item("Camera", "DesiredDistance"), "4.5000000");
    EXPECT_FLOAT_EQ(manager->GetOptionFloat("camera_desireddistance"), 4.5f);
    manager->SetOptionBool("Camera_CameraShake", false);
    EXPECT_EQ(Item("Camera", "CameraShake"), "false");
    EXPECT_FALSE(manager->GetOptionBool("Camera_CameraShake"));
    // Never set here, so this is the default; it also shows that setting CameraShake did not touch
    // its neighbour.
    EXPECT_TRUE(manager->GetOptionBool("Camera_CameraBobbing"));
    manager->SetOptionInt("Camera_CameraMode", -3);
    EXPECT_EQ(manager->GetOptionInt("Camera_CameraMode"), -3);
    EXPECT_EQ(manager->GetOptionValue("Camera_CameraMode"), "-3");
    // Setting an unknown option is ignored, and reading one gives false, zero or an empty text, so
    // callers cannot tell it from a real value of that kind.
    manager->SetOptionInt("Unknown", 5);
    manager->SetOptionBool("Unknown", true);
    EXPECT_FALSE(manager->GetOptionBool("Unknown"));
    EXPECT_EQ(manager->GetOptionFloat("Unknown"), 0.0f);
    EXPECT_EQ(manager->GetOptionInt("Unknown"), 0);
    EXPECT_EQ(manager->GetOptionValue("Unknown"), "");

    manager.reset();
    EXPECT_EQ(OptionsManager::Get(), nullptr);
    EXPECT_EQ(Eval("om.GetOptions()").rfind("raised RuntimeError", 0), 0u) << "the manager is gone";
}

TEST_F(ManagerTest, FirstEditingCompletesTheListOnce)
{
    const std::vector<D3DDISPLAYMODE> modes = {
        {1680, 1050, 60, D3DFMT_X8R8G8B8}, {1280, 1024, 60, D3DFMT_X8R8G8B8}, {1440, 960, 60, D3DFMT_X8R8G8B8}};
    Start("", {}, 0, modes, {1680, 1050, 60, D3DFMT_X8R8G8B8});
    MakeManager();
    // No adapter and no character configurations: nothing changes, and the
    // next editing tries again.
    quality->SetCurrentAdapter(nullptr);
    // Both sources are missing, so the fixed resolutions and the 61 options stay. This attempt
    // must not count as the completing one, or the next editing would add nothing.
    manager->BeginEditing();
    EXPECT_EQ(Option("FULLSCREEN_RESOLUTION").GetValidValues(),
              (std::vector<std::string>{"640x480", "800x600", "1024x768", "1280x1024"}));
    EXPECT_EQ(manager->GetOptions().size(), 61u);

    quality->SetCurrentAdapter(machine->adapter.get());
    // "Music_Volume" differs from the catalogue's MUSIC_VOLUME only in case, to make the two
    // collide in the look-up.
    Characters("[('Version', 'Version', '1'), ('MappedCommands', 'Jump', 'keyboard.j'),"
               " ('MappedCommands', 'Music_Volume', 'keyboard.m'), ('MappedCommands', 'Walk', 'keyboard.w')]",
               "Jump = \"keyboard.space\"\n");
    // The user's file lacks "Walk": the merged configuration has the
    // default's input for it; a binding the defaults lack comes in below.
    client->GetCharacterConfigs().GetCurrent()->SetItem("MappedCommands", "Wave", "keyboard.ctrl-w");
    manager->BeginEditing();
    const std::vector<std::string> listed = Option("FULLSCREEN_RESOLUTION").GetValidValues();
    // Guards the iterator arithmetic below. Only the first three entries are compared, so the list
    // may be longer.
    ASSERT_GE(listed.size(), 3u);
    // In the order of the adapter's modes. 1680x1050 (1.6) and 1440x960 (1.5) are marked wide,
    // 1280x1024 (1.25) is not.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
              (std::vector<std::string>{"1680x1050 (Wide)", "1280x1024", "1440x960 (Wide)"}));
    std::vector<std::string> names = Names();
    // The 61 of the catalogue and four bindings: three from the defaults, and "Wave" from the
    // current configuration alone. The indices below rely on this size.
    ASSERT_EQ(names.size(), 65u);
    EXPECT_EQ(names[60], "Camera_CameraShake");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 61, names.end()),
              (std::vector<std::string>{"Jump", "Music_Volume", "Walk", "Wave"}));
    const std::vector<OptionBase*>& options = manager->GetOptions();
    // The current value is the user's input and the default that of the default configuration, so
    // the two differ for "Jump".
    EXPECT_EQ(options[61]->GetCurrentValue(), "keyboard.space");
    EXPECT_EQ(options[61]->GetDefaultValue(), "keyboard.j");
    EXPECT_EQ(options[64]->GetDefaultValue(), "keyboard.ctrl-w") << "the current text when the defaults lack it";
    EXPECT_TRUE(options[61]->GetEnabled());
    // The catalogue's option comes first in the look-up.
    EXPECT_EQ(options[62]->GetName(), "Music_Volume");
    // Both names match without regard to case. The cast tells which one was found: the binding at
    // index 62 is of another type.
    EXPECT_NE(dynamic_cast<Morvane::OptionMusicVolume*>(manager->FindOption("MUSIC_VOLUME")), nullptr);

    // Once per run: neither list is made again.
    Option("FULLSCREEN_RESOLUTION").ClearValidValues();
    client->GetCharacterConfigs().GetCurrent()->SetItem("MappedCommands", "Dance", "keyboard.d");
    manager->BeginEditing();
    EXPECT_TRUE(Option("FULLSCREEN_RESOLUTION").GetValidValues().empty());
    EXPECT_EQ(Names().size(), 65u);
}

TEST_F(ManagerTest, ChangedOptionsAndCancelAgainstTheSnapshot)
{
    Start();
    MakeManager();
    // Switched on before Initialize, so the audio manager opens the loopback device; switched off
    // again at the end because the setting outlives this test's objects.
    mvcompat::mss::UseLoopbackDevice(true);
    Morvane::AudioManager audio;
    Morvane::AudioSettings settings;
    settings.redistPath = ".";
    settings.maxHandles = 8;
    ASSERT_TRUE(audio.Initialize(settings));
    Wrap();
    // Set before the editing begins, so the snapshot remembers "true" for this option.
    Option("HOLD_FOR_WALK").SetCurrentValue("true");
    manager->BeginEditing();
    EXPECT_EQ(Eval("om.GetChangedOptions()"), "[]");

    Option("MUSIC_VOLUME").SetCurrentValue("40");
    // A set value acts at once, 40 percent as 0.4, without waiting for the end of the editing.
    EXPECT_FLOAT_EQ(audio.GetMusicVolume(), 0.4f);
    EXPECT_EQ(Eval("[o.GetName() for o in om.GetChangedOptions()]"), "['MUSIC_VOLUME']");
    // 75 is what the snapshot read with no item stored. Being back at it counts as unchanged, so
    // values are compared and no changed mark is kept.
    Option("MUSIC_VOLUME").SetCurrentValue("75");
    EXPECT_EQ(Eval("om.GetChangedOptions()"), "[]");
    // A text that reads back as the remembered one is no change.
    Option("HOLD_FOR_WALK").SetCurrentValue("TRUE");
    // Reads back as "75", and "TRUE" above as "true"; comparing the texts as entered would report
    // both.
    Option("MUSIC_VOLUME").SetCurrentValue("0075");
    EXPECT_EQ(Eval("om.GetChangedOptions()"), "[]");
    // Not "true" in its first four letters, so it reads "false" against the remembered "true".
    Option("HOLD_FOR_WALK").SetCurrentValue("nope");
    EXPECT_EQ(Eval("[o.GetName() for o in om.GetChangedOptions()]"), "['HOLD_FOR_WALK']");

    // Cancelling sets every remembered value again, and again.
    Option("MUSIC_VOLUME").SetCurrentValue("40");
    EXPECT_EQ(Eval("om.CancelChanges()"), "None");
    // Cancelling goes through the setter, so the item now holds "75" although the configuration
    // started without one.
    EXPECT_EQ(Item("Audio", "MusicVolume"), "75");
    EXPECT_FLOAT_EQ(audio.GetMusicVolume(), 0.75f);
    EXPECT_EQ(Item("Client", "HoldForWalk"), "true");
    EXPECT_EQ(Eval("om.GetChangedOptions()"), "[]");
    // Changed behind the option's back: the stored value still equals the snapshot. Cancelling
    // must therefore set unchanged options too, or the engine would stay at 0.1.
    audio.SetMusicVolume(0.1f);
    manager->CancelChanges();
    EXPECT_FLOAT_EQ(audio.GetMusicVolume(), 0.75f) << "applied again";
    mvcompat::mss::UseLoopbackDevice(false);
}

TEST_F(ManagerTest, EndEditingSavesBothFilesThroughTheGameClient)
{
    Start("[Audio]\nMusicVolume = 10\n");
    // Before BeginEditing, which makes the "Jump" option from these configurations. The default's
    // version is 3 and the user's file says 1.
    Characters("[('Version', 'Version', '3'), ('MappedCommands', 'Jump', 'keyboard.j')]", "");
    MakeManager();
    manager->BeginEditing();
    Option("MUSIC_VOLUME").SetCurrentValue("40");
    // Finds the binding only because the editing has begun; the catalogue has no "Jump".
    manager->FindOption("Jump")->SetCurrentValue("keyboard.ctrl-space");
    manager->EndEditing();
    // A separate configuration reads the file again, so the check is of what is on disk and not of
    // the client's memory.
    Morvane::Config saved;
    ASSERT_TRUE(saved.ImportFile("client.cfg", false));
    EXPECT_EQ(saved.GetItemAsString("Audio", "MusicVolume", ""), "40");
    Morvane::Config user;
    ASSERT_TRUE(user.ImportFile("user.cfg", false));
    EXPECT_EQ(user.GetItemAsString("MappedCommands", "Jump", ""), "keyboard.ctrl-space");
    // The default's version replaced the 1 of the user's file.
    EXPECT_EQ(user.GetItemAsString("Version", "Version", ""), "3");

    // Without a game client: reported, nothing saved.
    manager.reset();
    client.reset();
    // Not a configuration at all, so any saving would show as a changed file.
    WriteFile("client.cfg", "kept");
    MakeManager();
    // Cleared after the manager is made, so the single message expected below comes from
    // EndEditing.
    machine->log.clear();
    machine->functions.clear();
    manager->EndEditing();
    EXPECT_EQ(ReadFile("client.cfg"), "kept");
    ASSERT_EQ(machine->log.size(), 1u);
    EXPECT_EQ(machine->log[0].second, "MV_REQUIRE(gameClient)");
    EXPECT_EQ(machine->functions[0], "Morvane::OptionsManager::EndEditing");
}

TEST_F(ManagerTest, TheGameClientHandsOutTheManager)
{
    Start();
    PyObject* object = Morvane::CreateGameClientScriptObject(client.get());
    ASSERT_NE(object, nullptr);
    PyDict_SetItemString(globals, "gc", object);
    Py_DECREF(object);
    // The client's script object is made before the manager and used again after, so the manager
    // is looked up at each call and not kept from the object's creation.
    EXPECT_EQ(Eval("gc.GetOptionsManager()"), "None");
    MakeManager();
    EXPECT_EQ(Eval("gc.GetOptionsManager().GetOption('gamma').GetCurrentValue()"), "'150'");
    EXPECT_EQ(Eval("gc.GetOptionsManager(1)"),
              "raised TypeError: GetOptionsManager() takes exactly 0 arguments (1 given)");
}

}  // namespace
