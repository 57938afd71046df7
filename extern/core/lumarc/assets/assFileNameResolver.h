/*
 * Declares an ordered list of directory and extension pairs shared by the process, and a resolver
 * that answers the asset manager from it. The list has no lock, and the resolver's lock covers
 * only its own cache, so set the paths up before other threads search them.
 */
#pragma once
// Loose files: the process-wide search paths and the resolver that serves
// string ids from them.
#include "lumarc/assets/assResolver.h"
#include "ostrel2/thread/thrCriticalSection.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class assSearchPaths {
public:
    static assSearchPaths& Instance();

    // A directory ending in "..." adds its whole tree, breadth first.
    void AddPath(const char* directory, const char* pattern);
    bool FindFile(const char* name, std::string& outPath) const;
    const std::vector<std::pair<std::string, std::string>>& GetPairs() const { return m_pairs; }
    // Resolver caches are not touched: ids already resolved keep their paths until Forget.
    void Clear() { m_pairs.clear(); }

private:
    void Append(std::string directory, const char* pattern);
    // Directory with its closing separator, then extension; earlier pairs win.
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

class assFileNameResolver : public assResolver {
public:
    assFileNameResolver() : m_lock(true), m_cache(100) {}
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags) override;
    int Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out) override;
    stoFileMemory* OpenMemory(const assId& id) override;
    uint32_t GetTimestamp(const assId& id) override;
    int64_t GetSize(const assId& id) override;
    void Forget(const assId& id) override;

private:
    bool Lookup(const assId& id, std::string& outPath);

    thrCriticalSection m_lock;
    // Holds successful lookups only, guarded by m_lock.
    std::unordered_map<assId, std::string, assIdHash> m_cache;
};
