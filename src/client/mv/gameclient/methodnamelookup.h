#pragma once
// The method names and the numeric ids that the game server and the client
// share, both ways. Filled once by the scripts; the first entry of a name or
// of an id is kept.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace Morvane {

class MethodNameLookup {
public:
    void Insert(const std::string& name, uint32_t id)
    {
        m_ids.emplace(name, id);
        m_names.emplace(id, name);
    }
    // The name of an id, or null.
    const std::string* FindName(uint32_t id) const
    {
        const auto found = m_names.find(id);
        return found == m_names.end() ? nullptr : &found->second;
    }
    // False when the name is not known.
    bool FindId(const std::string& name, uint32_t& id) const
    {
        const auto found = m_ids.find(name);
        if (found == m_ids.end())
            return false;
        id = found->second;
        return true;
    }

private:
    std::unordered_map<std::string, uint32_t> m_ids;
    std::unordered_map<uint32_t, std::string> m_names;
};

}  // namespace Morvane
