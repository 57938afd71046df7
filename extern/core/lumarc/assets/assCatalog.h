#pragma once
// Catalogs: a graph of asset ids (which asset's load asks for which other),
// with a count of how often each id is listed as a child. Stored as one
// 'CTLG' chunk and loaded as assets of type assCatalogMaster.
#include "lumarc/assets/assBase.h"

#include <cstdint>
#include <map>
#include <vector>

class stoChunkReader;

class assCatalog {
public:
    assCatalog() = default;
    virtual ~assCatalog() = default;

    // Every id of the catalog, in id order.
    void GetAllIds(std::vector<assId>& out) const;
    void Clear();
    // 0, or -1 keeping what was read up to the failure.
    int Unserialize(stoChunkReader& reader);

    // Adds the pair unless it is there.
    void AddEdge(const assId& parent, const assId& child);
    const std::multimap<assId, assId>& GetEdges() const { return m_edges; }
    const std::map<assId, uint32_t>& GetReferenceCounts() const { return m_counts; }

    // Adds not yet released; the preloader changes it under its catalog mutex.
    int GetPreloadCount() const { return m_preloadCount; }
    void SetPreloadCount(int count) { m_preloadCount = count; }

    assCatalog(const assCatalog&) = delete;
    assCatalog& operator=(const assCatalog&) = delete;

private:
    std::multimap<assId, assId> m_edges;
    std::map<assId, uint32_t> m_counts;
    int m_preloadCount = 0;
};

class assCatalogMaster : public assSerializedBase {
public:
    assCatalogMaster() : assSerializedBase(false) {}
    ~assCatalogMaster() override;
    // Starts from an empty catalog, then reads the chunk stream.
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    int Unserialize(stoChunkReader& reader) override;
    assCatalog* GetCatalog() const { return m_catalog; }

private:
    assCatalog* m_catalog = nullptr;
};

template <>
struct assAssetTypeName<assCatalogMaster> {
    static const char* Get() { return "assCatalogMaster"; }
};

class assCatalogContext : public assContextBase {
public:
    explicit assCatalogContext(uint32_t value = 0) : m_value(value) {}
    uint32_t GetType() const override { return assFourCC('a', 'C', 'C', 'x'); }
    assContextBase* Clone() const override { return new assCatalogContext(m_value); }
    bool Equals(const assContextBase& other) const override
    {
        return m_value == static_cast<const assCatalogContext&>(other).m_value;
    }
    uint32_t GetValue() const { return m_value; }

private:
    uint32_t m_value;
};
