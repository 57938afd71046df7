/*
 * Lets a target feed file contents to the asset code without touching the disk. The resolver looks
 * up an asset's name text in one shared map and makes a block with its own copy of the bytes, and
 * the block opens a new memory stream for each acquisition. The table must be filled before an
 * asset is requested, since later changes do not reach blocks already made.
 */
#pragma once
// Assets served from memory by name: a block and a resolver over a table the
// target fills between inputs.
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assResolver.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace mvfuzz {

// Files by asset name, changed only between inputs.
inline std::map<std::string, std::string>& MemoryFiles()
{
    static std::map<std::string, std::string> files;
    return files;
}

class MemoryBlock : public assBlock {
public:
    MemoryBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, std::string bytes)
        : assBlock(id, meta, context), m_bytes(std::move(bytes))
    {
    }
    assBlock* Clone() override
    {
        return new MemoryBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_bytes);
    }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory(m_bytes.data(), int(m_bytes.size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        // The extra byte keeps the requested capacity above zero for an empty file. Writing leaves
        // the position at the end, hence the rewind before handing it out.
        auto* memory = new stoFileMemory(int(m_bytes.size()) + 1);
        memory->Write(m_bytes.data(), uint32_t(m_bytes.size()));
        memory->Rewind();
        *out = memory;
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    std::string m_bytes;
};

class MemoryResolver : public assResolver {
public:
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        auto it = MemoryFiles().find(id.GetNameText());
        return it == MemoryFiles().end() ? nullptr : new MemoryBlock(id, meta, context, it->second);
    }
    // A missing name and an empty file both give 0; only CreateBlock tells them apart, by
    // returning null.
    int64_t GetSize(const assId& id) override
    {
        auto it = MemoryFiles().find(id.GetNameText());
        return it == MemoryFiles().end() ? 0 : int64_t(it->second.size());
    }
};

}  // namespace mvfuzz
