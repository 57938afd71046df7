#pragma once
// The pack manager's entry table: every entry name (interned in the
// process-wide string table, so names differing only in case share one id)
// maps to the entries of that name in all open packs, in the order their
// packs were opened, so the last entry of a list answers for its name. The
// pack manager creates, locks and destroys it; packs fill it when they open
// and read it when they write their index.
#include "ostrel2/storage/stoPackOSFile.h"

#include <functional>
#include <unordered_map>
#include <vector>

class assPackEntryTable final : public stoPackEntryTable {
public:
    using List = std::vector<stoPackEntry>;

    assPackEntryTable() : m_map(kInitialBuckets) {}

    List& FindOrInsert(utlStringId name) { return m_map[name]; }
    void Append(utlStringId name, const stoPackEntry& entry) override { m_map[name].push_back(entry); }
    void VisitEntries(Visit visit, void* context) const override
    {
        for (const auto& named : m_map)
            for (const stoPackEntry& entry : named.second)
                visit(context, entry);
    }
    List* Find(utlStringId name)
    {
        auto it = m_map.find(name);
        return it == m_map.end() ? nullptr : &it->second;
    }
    const List* Find(utlStringId name) const
    {
        auto it = m_map.find(name);
        return it == m_map.end() ? nullptr : &it->second;
    }
    // The entry that answers for the name, or null.
    const stoPackEntry* FindLast(utlStringId name) const
    {
        const List* list = Find(name);
        return list && !list->empty() ? &list->back() : nullptr;
    }
    // Every name with its list, in no particular order.
    template <class Visit>
    void ForEach(Visit&& visit)
    {
        for (auto& [name, list] : m_map)
            visit(name, list);
    }
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        for (const auto& [name, list] : m_map)
            visit(name, list);
    }
    size_t NameCount() const { return m_map.size(); }
    size_t BucketCount() const { return m_map.bucket_count(); }
    void Clear() { m_map.clear(); }

private:
    enum { kInitialBuckets = 100 };
    struct Hash {
        size_t operator()(utlStringId id) const { return std::hash<const char*>()(id.GetString()); }
    };
    std::unordered_map<utlStringId, List, Hash> m_map;
};
