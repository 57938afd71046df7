#pragma once
// The character configuration: the key and mouse mappings and the other
// per-character settings, merged from the scripts' defaults and the user's
// "user.cfg". The game client holds one CharacterConfigs; the scripts set the
// defaults first ("SetDefaultCharacterConfig"), then rebuild the current
// configuration ("SetCharacterConfig"). Main thread only.
#include <memory>

typedef struct _object PyObject;

namespace Morvane {

class Config;

// Builds `result` (emptied first) from the defaults and the user's settings:
// - the mapped commands are the defaults' commands, in their order, each with
//   the user's input when the Version items match, else the default input;
//   two commands never end with one input: a default input already taken
//   gives "badValue", a user input already taken takes the input away from
//   its holder (which gets "badValue"), and each collision is reported as a
//   WARNING naming the input;
// - "InputStates" and the sections whose name holds "InputState." always come
//   from the defaults, the other sections' items from the user when the
//   versions match and the user has them;
// - keys and sections the defaults lack are dropped.
void MergeCharacterConfig(const Config& defaults, const Config& user, Config& result);

class CharacterConfigs {
public:
    CharacterConfigs();
    ~CharacterConfigs();

    // Null until the scripts set them.
    Config* GetDefault() const { return m_default.get(); }
    Config* GetCurrent() const { return m_current.get(); }

    // The script methods' work; the argument is None or a list of (section,
    // key, value) tuples of texts. False with the script error set, leaving
    // both configurations as they were.
    // None changes nothing; a list replaces the defaults as a whole.
    bool SetDefaultFromScript(PyObject* items);
    // Imports the user file (missing: empty, with a debugger line), applies
    // the items over it and merges it with the defaults into a new current
    // configuration. Refused without defaults, since saving the empty result
    // would throw away the user's mappings.
    bool SetFromScript(PyObject* items, const char* userPath = "user.cfg");

    // Deletes both (the game client's shutdown).
    void Clear();

    CharacterConfigs(const CharacterConfigs&) = delete;
    CharacterConfigs& operator=(const CharacterConfigs&) = delete;

private:
    std::unique_ptr<Config> m_default;
    std::unique_ptr<Config> m_current;
};

}  // namespace Morvane
