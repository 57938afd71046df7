#pragma once
// Open pack files and one table from entry name to the entries of that name
// in all of them, so a name answers from the pack opened last. An entry opens
// as a readable stream: straight from its pack, or decompressed into memory.
#include "lumarc/assets/assPackEntryTable.h"
#include "ostrel2/thread/thrCriticalSection.h"

#include <cstdint>
#include <vector>

class assId;
class assPolicy;
class stoFile;

class assPackManager {
public:
    // Decompression allocates an entry's declared file size: a compressed
    // entry declaring more than this refuses its whole pack as damaged.
    static constexpr uint32_t kMaxUncompressedSize = 128u << 20;

    assPackManager();
    ~assPackManager();

    // Read-only packs must exist; a pack that fails to open (damaged index
    // included) is reported and left out, earlier packs stay open.
    int OpenPackFile(const char* path, bool readOnly);
    // The last entry of the name as a new stream the caller deletes: a view
    // into the pack for a stored entry opened without inMemory, else a
    // stoFileMemory (a stored entry whose copy fails stays a view). Null for
    // an unknown name, a failed read or a failed decompression.
    stoFile* OpenFile(utlStringId name, bool inMemory);
    // These two take no lock: packs are opened before lookups begin.
    bool Contains(utlStringId name) const;
    // The entry that answers for the name, or null.
    const stoPackEntry* FindLast(utlStringId name) const;
    void CloseAll();
    // String ids of every entry name whose type (asked of the policy) is the
    // tag, or of all names for tag 0.
    int Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out);

    const std::vector<stoPackOSFile*>& GetPacks() const { return m_packs; }
    const assPackEntryTable& GetTable() const { return m_table; }

    assPackManager(const assPackManager&) = delete;
    assPackManager& operator=(const assPackManager&) = delete;

private:
    assPackEntryTable m_table;
    std::vector<stoPackOSFile*> m_packs;
    thrCriticalSection m_lock;
};
