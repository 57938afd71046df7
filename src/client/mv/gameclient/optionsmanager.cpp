/*
 * Keeps one list of option objects behind typed getters and setters, an editing session and a
 * script object. Values travel as text: the typed calls convert to and from it, and the options
 * themselves do the reading and storing. The constructor fills the list from the catalogue; the
 * first BeginEditing that finds a character configuration appends the key bindings. The snapshot
 * borrows pointers from that list, and CancelChanges and GetChangedOptions work from it, so both
 * have nothing to act on before BeginEditing. The script functions at the end parse their
 * arguments, resolve the manager and forward to these same methods.
 */
#include "client/mv/gameclient/optionsmanager.h"

#include "client/mv/gameclient/charconfig.h"
#include "client/mv/gameclient/clientconfig.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/options.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/mvmain/pycppobject.h"
#include "lumarc/framework/Lumarc.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "ostrel2/properties/proStringUtils.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/contract.h"

#include <Python.h>

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace Morvane {

OptionsManager* OptionsManager::s_instance = nullptr;

namespace {

// The adapter the device runs on: the quality settings' when they exist,
// else the engine's current one.
const gfxAdapter* CurrentAdapter()
{
    // Once the quality settings exist their answer is final: a null from them is returned without
    // asking the engine.
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        return quality->CurrentAdapter();
    Lumarc* lumarc = Lumarc::GetInstance();
    if (!lumarc || lumarc->GetAdapterIndex() < 0)
        return nullptr;
    return lumarc->GetAdapters()->GetAdapter(lumarc->GetAdapterIndex());
}

}  // namespace

OptionsManager::OptionsManager()
{
    AppendOptionCatalogue(m_options);
    s_instance = this;
    TrackPyCPPNative(this);
}

OptionsManager::~OptionsManager()
{
    ForgetPyCPPNative(this);
    // Taken by reference so that each slot is nulled as its option goes; the loops elsewhere skip
    // null slots.
    for (OptionBase*& option : m_options) {
        delete option;
        option = nullptr;
    }
    m_snapshot.clear();
    m_options.clear();
    // A manager constructed later has replaced the pointer, and its registration must survive this
    // one's destruction.
    if (s_instance == this)
        s_instance = nullptr;
}

void OptionsManager::ApplyAll()
{
    // SetCurrentValue must not add to m_options here, because growing the vector would invalidate
    // the loop's iterators.
    for (OptionBase* option : m_options)
        if (option)
            option->SetCurrentValue(option->GetCurrentValue());
}

OptionBase* OptionsManager::FindOption(const std::string& name) const
{
    // Key bindings sit behind the catalogue, so a catalogue id wins over a binding of the same
    // name.
    for (OptionBase* option : m_options)
        if (option && strcasecmp(option->GetName().c_str(), name.c_str()) == 0)
            return option;
    return nullptr;
}

std::string OptionsManager::GetOptionValue(const std::string& name) const
{
    const OptionBase* option = FindOption(name);
    return option ? option->GetCurrentValue() : std::string();
}

bool OptionsManager::GetOptionBool(const std::string& name) const
{
    const std::string value = GetOptionValue(name);
    // Only the first four characters count: "TRUE" and "true " read as true, while "1", "yes" and
    // an empty text read as false.
    return value.size() >= 4 && strncasecmp(value.c_str(), "true", 4) == 0;
}

float OptionsManager::GetOptionFloat(const std::string& name) const
{
    return stoStringToFloat(GetOptionValue(name).c_str());
}

int32_t OptionsManager::GetOptionInt(const std::string& name) const
{
    // Parsing stops at the first character that is not a digit, so "50%" gives 50 and "abc" gives
    // 0. The wider type lets the next line clamp instead of wrap: "3000000000" becomes 2147483647.
    const long long value = std::strtoll(GetOptionValue(name).c_str(), nullptr, 10);
    return int32_t(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

void OptionsManager::SetOptionBool(const std::string& name, bool value)
{
    if (OptionBase* option = FindOption(name))
        option->SetCurrentValue(value ? "true" : "false");
}

void OptionsManager::SetOptionFloat(const std::string& name, float value)
{
    if (OptionBase* option = FindOption(name)) {
        char text[34];
        option->SetCurrentValue(stoFloatToString(text, value, 32));
    }
}

void OptionsManager::SetOptionInt(const std::string& name, int32_t value)
{
    if (OptionBase* option = FindOption(name)) {
        // The longest text, "-2147483648", takes 12 bytes with its terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%d", value);
        option->SetCurrentValue(text);
    }
}

void OptionsManager::BuildResolutionList()
{
    // The flag is set only at the end, so a call that finds no option or no adapter leaves the
    // work to the next BeginEditing. After a success the list stays as built.
    if (m_resolutionsBuilt)
        return;
    OptionBase* option = FindOption("FULLSCREEN_RESOLUTION");
    const gfxAdapter* adapter = CurrentAdapter();
    if (!option || !adapter)
        return;
    option->ClearValidValues();
    const std::vector<gfxAdapterMode> modes = adapter->GetModes();
    for (const gfxAdapterMode& mode : modes) {
        // A zero height would also break the ratio below.
        if (mode.width == 0 || mode.height == 0)
            continue;
        char text[48];
        // The casts keep the fraction that integer division would drop. 1920x1080 gives about 1.78
        // and is marked wide, 1280x1024 gives 1.25 and is not; exactly 1.5 counts as wide.
        const bool wide = double(mode.width) / double(mode.height) >= 1.5;
        std::snprintf(text, sizeof text, wide ? "%dx%d (Wide)" : "%dx%d", int(mode.width), int(mode.height));
        option->AddValidValue(text);
    }
    m_resolutionsBuilt = true;
}

void OptionsManager::AddKeyBindings()
{
    if (m_keyBindingsAdded)
        return;
    GameClient* client = GameClient::Get();
    const Config* current = client ? client->GetCharacterConfigs().GetCurrent() : nullptr;
    const Config* defaults = client ? client->GetCharacterConfigs().GetDefault() : nullptr;
    if (!current || !defaults)
        return;
    // In the configuration's order, which only its section order keeps.
    std::vector<std::string> names;
    // Names are copied out first because SetCurrentValue below stores into this same
    // configuration, which should not change while its section order is being walked.
    for (const Config::SectionOrder& section : current->GetSectionOrder())
        if (Config::NoCaseEqual()(section.name, "MappedCommands"))
            names.insert(names.end(), section.keys.begin(), section.keys.end());
    for (const std::string& name : names) {
        const std::string value = current->GetItemAsString("MappedCommands", name, "");
        auto* binding = new OptionKeyBinding(name);
        // A command absent from the defaults takes its current value as default.
        binding->SetDefaultValue(defaults->GetItemAsString("MappedCommands", name, value));
        binding->SetCurrentValue(value);
        // Ownership passes to the list, and the destructor deletes the binding.
        m_options.push_back(binding);
    }
    m_keyBindingsAdded = true;
}

void OptionsManager::BeginEditing()
{
    // The order matters. Bindings must be in the list before the snapshot is taken, or they could
    // not be cancelled. The engine is read back first too, since that may alter stored values,
    // which would otherwise show up as the user's changes.
    BuildResolutionList();
    AddKeyBindings();
    UpdateFromEngine();
    m_snapshot.clear();
    for (OptionBase* option : m_options)
        if (option)
            m_snapshot.emplace_back(option, option->GetCurrentValue());
}

void OptionsManager::EndEditing()
{
    GameClient* gameClient = GameClient::Get();
    MV_REQUIRE(gameClient);
    // Options store their values as they are set, so only the files remain to be written. The
    // snapshot is kept, and a later CancelChanges would still go back to it.
    if (gameClient)
        SaveConfigSettings(gameClient->GetUserConfig(), gameClient->GetCharacterConfigs().GetCurrent());
}

void OptionsManager::CancelChanges()
{
    // Every remembered option is set, changed or not, so each setter's engine effects run again.
    // Nothing is written to the files here.
    for (const auto& [option, value] : m_snapshot)
        option->SetCurrentValue(value);
}

void OptionsManager::UpdateFromEngine()
{
    // By index: a read-back never adds options, but keep to what is there.
    for (size_t i = 0; i < m_options.size(); ++i)
        if (m_options[i])
            m_options[i]->UpdateFromEngine();
}

std::vector<OptionBase*> OptionsManager::GetChangedOptions() const
{
    std::vector<OptionBase*> changed;
    for (const auto& [option, value] : m_snapshot) {
        bool present = false;
        // The pointer is looked up in the list before it is dereferenced. The comparison is of
        // text, so "0.50" against "0.5" counts as a change.
        for (const OptionBase* o : m_options)
            present = present || o == option;
        if (present && option->GetCurrentValue() != value)
            changed.push_back(option);
    }
    return changed;
}

void OptionsManager::SyncUI(bool refreshFirst)
{
    if (refreshFirst)
        RefreshOptionsScreen();
    else
        QueueOptionsScreenSync();
}

// ---- script object ----

namespace {

// Callers turn a null result into a null return, which Python takes as a raised exception, so one
// must be set by then.
OptionsManager* Receiver(PyObject* self)
{
    return static_cast<OptionsManager*>(GetPyCPPObjectPointer(self));
}

PyObject* ScriptList(const std::vector<OptionBase*>& options)
{
    PyObject* list = PyList_New(0);
    for (OptionBase* option : options) {
        if (!list || !option)
            continue;
        PyObject* item = option->CreateScriptObject();
        // On failure the list is dropped and set to null, which makes the remaining passes skip
        // and the function return null.
        if (!item || PyList_Append(list, item) < 0)
            Py_CLEAR(list);
        // PyList_Append takes its own reference, so this one is released whether or not the append
        // succeeded.
        Py_XDECREF(item);
    }
    return list;
}

PyObject* PyGetOption(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:GetOption", &name))
        return nullptr;
    OptionsManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    if (OptionBase* option = manager->FindOption(name))
        return option->CreateScriptObject();
    // An unknown name is an ordinary answer for scripts, not an exception.
    Py_RETURN_NONE;
}

// The method is a template argument, so each wrapper below is a plain function that fits the
// method table. A format such as ":EndEditing" accepts no arguments and supplies the name used in
// the TypeError.
template <void (OptionsManager::*Call)()>
PyObject* PyCall(PyObject* self, PyObject* args, const char* format)
{
    if (!PyArg_ParseTuple(args, format))
        return nullptr;
    OptionsManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    (manager->*Call)();
    Py_RETURN_NONE;
}

PyObject* PyBeginEditing(PyObject* self, PyObject* args)
{
    return PyCall<&OptionsManager::BeginEditing>(self, args, ":BeginEditing");
}

PyObject* PyEndEditing(PyObject* self, PyObject* args)
{
    return PyCall<&OptionsManager::EndEditing>(self, args, ":EndEditing");
}

PyObject* PyUpdateFromEngine(PyObject* self, PyObject* args)
{
    return PyCall<&OptionsManager::UpdateFromEngine>(self, args, ":UpdateFromEngine");
}

PyObject* PyCancelChanges(PyObject* self, PyObject* args)
{
    return PyCall<&OptionsManager::CancelChanges>(self, args, ":CancelChanges");
}

PyObject* PyGetOptions(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetOptions"))
        return nullptr;
    OptionsManager* manager = Receiver(self);
    return manager ? ScriptList(manager->GetOptions()) : nullptr;
}

PyObject* PyGetChangedOptions(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetChangedOptions"))
        return nullptr;
    OptionsManager* manager = Receiver(self);
    return manager ? ScriptList(manager->GetChangedOptions()) : nullptr;
}

// Script objects are created with this table, so it has static storage; the null entry marks its
// end. ApplyAll and SyncUI are not offered to scripts.
PyMethodDef g_methods[] = {
    {"GetOption", PyGetOption, METH_VARARGS, nullptr},
    {"BeginEditing", PyBeginEditing, METH_VARARGS, nullptr},
    {"EndEditing", PyEndEditing, METH_VARARGS, nullptr},
    {"GetOptions", PyGetOptions, METH_VARARGS, nullptr},
    {"GetChangedOptions", PyGetChangedOptions, METH_VARARGS, nullptr},
    {"UpdateFromEngine", PyUpdateFromEngine, METH_VARARGS, nullptr},
    {"CancelChanges", PyCancelChanges, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* OptionsManager::CreateScriptObject()
{
    return CreatePyCPPObject(this, "OptionsManager", g_methods, nullptr);
}

PyMethodDef* OptionsManager::GetScriptMethods()
{
    return g_methods;
}

}  // namespace Morvane
