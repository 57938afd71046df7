#include "lumarc/assets/assPackFileResolver.h"

#include "lumarc/assets/assBlock.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <string>

utlStringId assPackEntryName(const assId& id)
{
    // Ids intern their names in the table that holds the entry names, so the
    // id's name is the entry name's identifier: nothing is added or looked up.
    if (id.GetPolicy() != assPolicyString || !id.GetName() || !*id.GetName())
        return utlStringId::ID_NONE;
    return utlStringId(id.GetName());
}

assBlock* assPackFileResolver::CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context,
                                           int)
{
    const utlStringId name = assPackEntryName(id);
    if (!name.IsValid() || !m_packs.Contains(name))
        return nullptr;
    return new assPackFileBlock(id, meta, context, &m_packs);
}

int assPackFileResolver::Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out)
{
    return m_packs.Enumerate(policy, typeTag, out);
}

stoFileMemory* assPackFileResolver::OpenMemory(const assId& id)
{
    const utlStringId name = assPackEntryName(id);
    if (!name.IsValid())
        return nullptr;
    stoFile* file = m_packs.OpenFile(name, true);
    // A stored entry whose copy failed comes back as a view: not a memory
    // file, and its bytes could not be read anyway.
    auto* memory = dynamic_cast<stoFileMemory*>(file);
    if (!memory)
        delete file;
    return memory;
}

const stoPackEntry* assPackFileResolver::FindByBaseName(const assId& id) const
{
    if (id.GetPolicy() != assPolicyString || !id.GetName())
        return nullptr;
    std::string base;
    stoPackOSFile::MakeEntryName(nullptr, base, id.GetName());
    const utlStringId name = assGetNameTable().GetId(base.c_str());
    return name.IsValid() ? m_packs.FindLast(name) : nullptr;
}

uint32_t assPackFileResolver::GetTimestamp(const assId& id)
{
    const stoPackEntry* entry = FindByBaseName(id);
    return entry ? entry->modificationTime : 0;
}

int64_t assPackFileResolver::GetSize(const assId& id)
{
    const stoPackEntry* entry = FindByBaseName(id);
    return entry ? int64_t(entry->storedSize) : 0;
}
