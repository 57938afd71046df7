#pragma once
// The resolver that answers string ids from the entries of pack files. It
// owns one pack manager; its owner opens the packs into it.
#include "lumarc/assets/assPackManager.h"
#include "lumarc/assets/assResolver.h"

class assPackFileResolver : public assResolver {
public:
    assPackFileResolver() = default;
    ~assPackFileResolver() override = default;

    assPackManager& GetPackManager() { return m_packs; }

    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags) override;
    int Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out) override;
    stoFileMemory* OpenMemory(const assId& id) override;
    // Of the entry named by the id's base name (the text after the last
    // separator), while blocks and memory copies use the whole name.
    uint32_t GetTimestamp(const assId& id) override;
    // The stored size: compressed entries answer their compressed size.
    int64_t GetSize(const assId& id) override;

private:
    const stoPackEntry* FindByBaseName(const assId& id) const;

    assPackManager m_packs;
};

// The entry name of an id: a string id's interned name; nothing for others.
utlStringId assPackEntryName(const assId& id);
