/*
 * Binds input events to methods of the script router object, either in bulk from the character
 * configuration or one at a time from scripts. The script functions parse their arguments, check
 * the receiver, and then act on the mapper reached through the UI manager. The keyboard and mouse
 * variants share two helpers and differ only in the prefix put before the key. Bulk and single
 * additions meet in AddScriptMapping, which drops unusable event texts. Without a mapper the
 * script functions change nothing and still return None.
 */
#include "client/mv/gameclient/inputmappings.h"

#include <Python.h>

#include <vector>

#include "client/mv/gameclient/charconfig.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/mappedcommandpython.h"
#include "shared/mv/util/config.h"

namespace Morvane {

namespace {

// Looks the mapper up afresh on each call and gives null when the UI manager, its event router or
// the mapper is absent, so callers must test the result.
InputMapper* CurrentMapper()
{
    UIManager* ui = UIManager::GetInstance();
    UIEventRouter* router = ui ? ui->GetEventRouter() : nullptr;
    return router ? router->GetInputMapper() : nullptr;
}

// The game client behind a script receiver; null with the script error set.
GameClient* Receiver(PyObject* self)
{
    return static_cast<GameClient*>(GetPyCPPObjectPointer(self));
}

// Shared by the key and mouse functions. `format` must describe exactly three strings, in the
// order key, set, method; its text after the colon is the function name Python shows in argument
// errors.
PyObject* AddMapping(PyObject* self, PyObject* args, const char* format, const char* prefix)
{
    const char* key = nullptr;
    const char* set = nullptr;
    const char* method = nullptr;
    if (!PyArg_ParseTuple(args, format, &key, &set, &method))
        return nullptr;
    GameClient* client = Receiver(self);
    if (!client)
        return nullptr;
    // The key itself may be the configuration's "badValue" of an unset command.
    const std::string event = key;
    // Tested before the prefix is added: "keyboard.badValue" would no longer match the same test
    // in AddScriptMapping and would be bound as an event.
    if (event.empty() || event == "badValue")
        Py_RETURN_NONE;
    if (InputMapper* mapper = CurrentMapper())
        AddScriptMapping(*mapper, set, prefix + event, method, client->GetInputStateRouter());
    Py_RETURN_NONE;
}

// Builds the event text with the same prefix as AddMapping, so a script removes a binding with the
// key and set it was added with.
PyObject* RemoveMapping(PyObject* self, PyObject* args, const char* format, const char* prefix)
{
    const char* key = nullptr;
    const char* set = nullptr;
    if (!PyArg_ParseTuple(args, format, &key, &set))
        return nullptr;
    if (!Receiver(self))
        return nullptr;
    if (InputMapper* mapper = CurrentMapper())
        mapper->RemoveMapping(set, std::string(prefix) + key);
    Py_RETURN_NONE;
}

}  // namespace

void AddScriptMapping(InputMapper& mapper, const std::string& set, const std::string& eventText,
                      const std::string& method, PyObject* router)
{
    if (eventText.empty() || eventText == "badValue")
        return;
    // The command holds the router and the method name, so one router object serves every binding.
    mapper.AddMapping(set, eventText, new MappedCommandPython(router, method));
}

void SetupInputMappings(InputMapper& mapper, const Config* config, PyObject* router)
{
    // Cleared before the configuration is checked, so a null configuration or one without
    // "InputStates" leaves no old bindings behind.
    mapper.ClearMappings();
    if (!config || !config->HasSection("InputStates"))
        return;
    std::vector<std::string> states;
    config->GetAllItems("InputStates", states);
    for (const std::string& state : states) {
        const std::string set = config->GetItemAsString("InputStates", state, "");
        // The item's value, not its name, is both the section to read and the name of the mapping
        // set. Items with no value or without a matching section are skipped.
        if (set.empty() || !config->HasSection(set))
            continue;
        std::vector<std::string> items;
        config->GetAllItems(set, items);
        for (const std::string& item : items) {
            const std::string command = config->GetItemAsString(set, item, "");
            if (command.empty())
                continue;
            // With InputStates A=Walk, section Walk holding Slot=Jump, and MappedCommands
            // Jump=keyboard.space, set "Walk" binds "keyboard.space" to the router method "Jump".
            // The item name "Slot" itself is not used.
            AddScriptMapping(mapper, set, config->GetItemAsString("MappedCommands", command, "badValue"), command,
                             router);
        }
    }
}

PyObject* PySetupInputMappings(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":SetupInputMappings"))
        return nullptr;
    GameClient* client = Receiver(self);
    if (!client)
        return nullptr;
    // The current character configuration may be null; the mapper is then just cleared.
    if (InputMapper* mapper = CurrentMapper())
        SetupInputMappings(*mapper, client->GetCharacterConfigs().GetCurrent(), client->GetInputStateRouter());
    Py_RETURN_NONE;
}

PyObject* PySwitchInputState(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:SwitchInputState", &name))
        return nullptr;
    // The receiver is needed only as a type check here; a wrong one returns null with the script
    // error set.
    if (!Receiver(self))
        return nullptr;
    if (InputMapper* mapper = CurrentMapper())
        mapper->SetMappingSet(name);
    Py_RETURN_NONE;
}

PyObject* PyAddKeyMapping(PyObject* self, PyObject* args)
{
    return AddMapping(self, args, "sss:AddKeyMapping", "keyboard.");
}

PyObject* PyRemoveKeyMapping(PyObject* self, PyObject* args)
{
    return RemoveMapping(self, args, "ss:RemoveKeyMapping", "keyboard.");
}

PyObject* PyAddMouseMapping(PyObject* self, PyObject* args)
{
    return AddMapping(self, args, "sss:AddMouseMapping", "mouse.");
}

PyObject* PyRemoveMouseMapping(PyObject* self, PyObject* args)
{
    return RemoveMapping(self, args, "ss:RemoveMouseMapping", "mouse.");
}

}  // namespace Morvane
