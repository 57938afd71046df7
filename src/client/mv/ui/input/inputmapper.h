#pragma once
// Commands bound to event texts within named mapping sets; it gets the
// keyboard and mouse events that no widget stopped. Keys are
// "<set>.<event text>", stored in lower case.
#include <memory>
#include <string>
#include <unordered_map>

class MappedCommand;
class UIEvent;

class InputMapper {
public:
    InputMapper();
    virtual ~InputMapper();

    // True when a bound command ran (its own result is not used).
    bool HandleEvent(UIEvent* event);
    // The mapper owns the command from here on; when the key is bound
    // already the binding stays and the command is deleted.
    void AddMapping(const std::string& set, const std::string& eventText, MappedCommand* command);
    void AddMapping(const std::string& set, const UIEvent& event, MappedCommand* command);
    void RemoveMapping(const std::string& set, const std::string& eventText);
    void RemoveMapping(const std::string& set, const UIEvent& event);
    void SetMappingSet(const std::string& name);
    const std::string& GetMappingSet() const { return m_set; }
    void ClearMappings();
    std::size_t GetMappingCount() const { return m_bindings.size(); }

    InputMapper(const InputMapper&) = delete;
    InputMapper& operator=(const InputMapper&) = delete;

private:
    MappedCommand* Find(const std::string& key) const;

    std::string m_set = "default";
    std::unordered_map<std::string, std::unique_ptr<MappedCommand>> m_bindings;
    // The key being looked up, kept so a look-up does not allocate.
    std::string m_lookup;
    std::string m_text;
};
