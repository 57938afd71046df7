#pragma once
// The pack manager's entry table: every entry name (interned in the
// process-wide string table, so names differing only in case share one id)
// maps to the entries of that name in all open packs. The pack manager
// creates and locks it; packs fill it when they open and read it when they
// write their index.
#include "ostrel2/storage/stoPackOSFile.h"

#include <functional>
#include <unordered_map>
#include <vector>

class assPackEntryTable {
public:
    using List = std::vector<stoPackEntry>;

    List& FindOrInsert(utlStringId name) { return m_map[name]; }
    void Append(utlStringId name, const stoPackEntry& entry) { m_map[name].push_back(entry); }
    List* Find(utlStringId name)
    {
        auto it = m_map.find(name);
        return it == m_map.end() ? nullptr : &it->second;
    }
    // Every name with its list, in no particular order.
    template <class Visit>
    void ForEach(Visit&& visit)
    {
        for (auto& [name, list] : m_map)
            visit(name, list);
    }
    size_t NameCount() const { return m_map.size(); }
    void Clear() { m_map.clear(); }

private:
    struct Hash {
        size_t operator()(utlStringId id) const { return std::hash<const char*>()(id.GetString()); }
    };
    std::unordered_map<utlStringId, List, Hash> m_map;
};
