/*
 * Merges the scripts' default character settings with what the user saved, and keeps the result
 * for the game client. ReadScriptItems turns script lists into a fresh Config, and
 * MergeCharacterConfig combines defaults and user settings, leaving the mapped commands to
 * MergeMappedCommands because two of them may not share an input. CharacterConfigs owns both
 * configurations and replaces one only once its successor is complete, so a failed call leaves the
 * old ones standing. SetDefaultFromScript has to succeed with a list before SetFromScript can
 * work.
 */
#include "client/mv/gameclient/charconfig.h"

#include "client/mv/mvmain/pycppobject.h"
#include "compat/win32/debugoutput.h"
#include "shared/mv/pythonutil/latin1.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <Python.h>

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/gameclient";
const char kMapped[] = "MappedCommands";
const char kVersion[] = "Version";
const char kBadValue[] = "badValue";

bool SameName(const std::string& a, const char* b)
{
    return Config::NoCaseEqual()(a, b);
}

bool ContainsNoCase(const std::string& text, std::string_view part)
{
    if (part.size() > text.size())
        return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        std::size_t j = 0;
        // tolower is defined only for values an unsigned char can hold, so without the casts a
        // Latin-1 byte above 127 could be passed as a negative number.
        while (j < part.size() && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                                      std::tolower(static_cast<unsigned char>(part[j])))
            ++j;
        if (j == part.size())
            return true;
    }
    return false;
}

// Input-state definitions belong to the scripts' layout, never to the user.
bool AlwaysFromDefaults(const std::string& section)
{
    return SameName(section, "InputStates") || ContainsNoCase(section, "InputState.");
}

// Keys in the order they were made (the item map itself has no order).
const std::vector<std::string>* KeysInOrder(const Config& config, const std::string& section)
{
    // Null means that the section is missing, which MergeMappedCommands takes as nothing to map.
    for (const Config::SectionOrder& order : config.GetSectionOrder())
        if (Config::NoCaseEqual()(order.name, section))
            return &order.keys;
    return nullptr;
}

void ReportDuplicate(const std::string& input)
{
    char text[kFormatTextSize];
    FormatText(text, "Duplicate mapping found for %s", input.c_str());
    ReportErrorOrAbort(LEVEL_WARNING, "Morvane::GameClient::SetCharacterConfig", text, kSource, 4273);
}

void MergeMappedCommands(const Config& defaults, const Config& user, bool versionsMatch, Config& result)
{
    const std::vector<std::string>* commands = KeysInOrder(defaults, kMapped);
    if (!commands)
        return;
    // Input text -> the command holding it now.
    std::unordered_map<std::string, std::string> holders(100);
    // Walks the defaults' order, so on a collision the command listed earlier is the holder. With
    // defaults Jump=Space and Fire=F and a user file holding only Fire=Space, Jump first gets
    // Space, then Fire takes it over and Jump ends as badValue.
    for (const std::string& command : *commands) {
        const bool fromUser = versionsMatch && user.HasItem(kMapped, command);
        const std::string input = (fromUser ? user : defaults).GetItemAsString(kMapped, command, kBadValue);
        auto held = holders.find(input);
        if (held == holders.end()) {
            result.SetItem(kMapped, command, input);
            holders.emplace(input, command);
            continue;
        }
        ReportDuplicate(input);
        if (!fromUser) {
            // A default never pushes out an earlier holder, so the table keeps its entry and only
            // this command goes without an input.
            result.SetItem(kMapped, command, kBadValue);
            continue;
        }
        // The user's choice wins: the earlier holder loses the input, and the
        // table follows the new holder so a later claim is caught against it.
        result.SetItem(kMapped, held->second, kBadValue);
        held->second = command;
        result.SetItem(kMapped, command, input);
    }
}

// Fills `out` from a list of (section, key, value) text tuples; false with
// the script error set.
bool ReadScriptItems(PyObject* items, Config& out)
{
    if (!PyList_Check(items)) {
        PyErr_SetString(PyExc_RuntimeError, "Error reading override config");
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        PyObject* item = PyList_GET_ITEM(items, i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
            PyErr_SetString(PyExc_RuntimeError, "Each item in the list must be a tuple of size 3");
            return false;
        }
        // These views point into the script's own texts; SetItem below is given std::string
        // copies, so the configuration doesn't depend on the script objects staying alive.
        std::string_view texts[3];
        for (int j = 0; j < 3; ++j) {
            if (!Latin1Bytes(PyTuple_GET_ITEM(item, j), texts[j])) {
                PyErr_SetString(PyExc_TypeError, "Section, key and value of a configuration item must be texts");
                return false;
            }
        }
        out.SetItem(std::string(texts[0]), std::string(texts[1]), std::string(texts[2]));
    }
    return true;
}

}  // namespace

void MergeCharacterConfig(const Config& defaults, const Config& user, Config& result)
{
    // Emptied before anything is read, so result must not be the same object as defaults or user.
    result = Config();
    const std::int32_t defaultVersion = defaults.GetItemAsInt(kVersion, kVersion, 0);
    // HasItem is asked as well because a missing version reads as 0 and would otherwise match
    // defaults whose version is 0.
    const bool versionsMatch =
        user.HasItem(kVersion, kVersion) && user.GetItemAsInt(kVersion, kVersion, 0) == defaultVersion;
    if (!versionsMatch)
        OutputDebugStringA("GameClient::SetCharacterConfig(): New Version of CharacterConfig. Resetting "
                           "MappedCommand values to default.\n");

    MergeMappedCommands(defaults, user, versionsMatch, result);

    for (const Config::SectionOrder& section : defaults.GetSectionOrder()) {
        // These were settled above; a plain copy here would give a command back the input it lost
        // in a collision.
        if (SameName(section.name, kMapped))
            continue;
        const bool fixed = AlwaysFromDefaults(section.name);
        for (const std::string& key : section.keys) {
            const bool fromUser = !fixed && versionsMatch && user.HasItem(section.name, key);
            result.SetItem(section.name, key,
                           (fromUser ? user : defaults).GetItemAsString(section.name, key, kBadValue));
        }
    }
}

CharacterConfigs::CharacterConfigs() = default;

CharacterConfigs::~CharacterConfigs() = default;

bool CharacterConfigs::SetDefaultFromScript(PyObject* items)
{
    if (items == Py_None)
        return true;
    // Read into a new object, so that a bad tuple halfway through the list can't leave the present
    // defaults half replaced.
    auto defaults = std::make_unique<Config>();
    if (!ReadScriptItems(items, *defaults))
        return false;
    m_default = std::move(defaults);
    return true;
}

bool CharacterConfigs::SetFromScript(PyObject* items, const char* userPath)
{
    if (!m_default) {
        PyErr_SetString(PyExc_RuntimeError,
                        "SetCharacterConfig: no default character configuration (SetDefaultCharacterConfig first)");
        return false;
    }
    auto user = std::make_unique<Config>();
    if (!user->ImportFile(userPath, false)) {
        OutputDebugStringA("GameClient::Initialize()p: user.cfg not found - using coded defaults\n");
        // Starts again from an empty object, so nothing of a failed import is merged. Without a
        // Version item the versions don't match, and the defaults win unless the script items
        // supply a matching one.
        user = std::make_unique<Config>();
    }
    // Comes after the import so that the script's items override those of the file.
    if (items != Py_None && !ReadScriptItems(items, *user))
        return false;
    auto current = std::make_unique<Config>();
    MergeCharacterConfig(*m_default, *user, *current);
    // Script wrappers of the configuration being replaced are refused from
    // now on instead of reaching freed memory.
    if (m_current)
        ForgetPyCPPNative(m_current.get());
    m_current = std::move(current);
    // The address is registered only after the old object has been forgotten and deleted, which
    // keeps the wrappers' record in step with m_current.
    TrackPyCPPNative(m_current.get());
    return true;
}

void CharacterConfigs::Clear()
{
    // Has to precede the reset, since afterwards the address needed to refuse the script wrappers
    // is gone.
    if (m_current)
        ForgetPyCPPNative(m_current.get());
    m_current.reset();
    m_default.reset();
}

}  // namespace Morvane
