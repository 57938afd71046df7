#pragma once
// The options manager: makes every game option in the catalogue's order,
// owns them, and finds them by id without regard to case. The options
// screen edits between BeginEditing (complete the list once, read the
// engine back, remember every value) and EndEditing (save the
// configuration files) or CancelChanges (set every remembered value again).
// One per process, made and deleted by the game client. Main thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _object PyObject;
struct PyMethodDef;

namespace Morvane {

class OptionBase;

class OptionsManager {
public:
    OptionsManager();
    ~OptionsManager();
    static OptionsManager* Get() { return s_instance; }

    // Every option set to its own current value: the stored configuration
    // pushed into the engine.
    void ApplyAll();
    // The first option whose id equals the name without regard to case.
    OptionBase* FindOption(const std::string& name) const;
    const std::vector<OptionBase*>& GetOptions() const { return m_options; }

    // Typed access by id; an unknown id reads as "", false, 0.0 and 0, and
    // is not written.
    std::string GetOptionValue(const std::string& name) const;
    bool GetOptionBool(const std::string& name) const;
    float GetOptionFloat(const std::string& name) const;
    int32_t GetOptionInt(const std::string& name) const;
    void SetOptionBool(const std::string& name, bool value);
    void SetOptionFloat(const std::string& name, float value);
    void SetOptionInt(const std::string& name, int32_t value);

    void BeginEditing();
    // Saves "client.cfg" and "user.cfg" through the game client.
    void EndEditing();
    void CancelChanges();
    void UpdateFromEngine();
    // The options whose value differs from the last snapshot (exactly).
    std::vector<OptionBase*> GetChangedOptions() const;
    // The screen's refresh, with the engine read back first when asked.
    void SyncUI(bool refreshFirst);

    // A new "OptionsManager" script object, owning nothing.
    PyObject* CreateScriptObject();
    static PyMethodDef* GetScriptMethods();

    OptionsManager(const OptionsManager&) = delete;
    OptionsManager& operator=(const OptionsManager&) = delete;

private:
    void BuildResolutionList();
    void AddKeyBindings();

    std::vector<OptionBase*> m_options;
    std::vector<std::pair<OptionBase*, std::string>> m_snapshot;
    bool m_resolutionsBuilt = false;
    bool m_keyBindingsAdded = false;

    static OptionsManager* s_instance;
};

}  // namespace Morvane
