#pragma once
// A pack file: many named entries in one operating-system file, each in a
// slot padded to 1 KB, followed by a name table, an index in chunk form and a
// trailer holding the index's offset. The pack manager owns the entry table
// shared by all open packs and serialises the use of each pack.
//
// Updates are crash-safe: until a new trailer makes a new index live, the
// file still opens with the entries, bytes and free blocks of the last index
// written. Nothing that index names is overwritten before then: blocks freed
// since are only reused after the next index, new slots go past the live
// index, and the live index itself is given back only once it is replaced.
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/util/utlStringTable.h"

#include <string>
#include <vector>

class stoPackOSFile;

struct stoPackEntry {
    uint32_t position = 0;
    uint32_t storedSize = 0;
    uint32_t originalSize = 0;
    uint32_t modificationTime = 0;
    utlStringId name;   // ID_NONE marks a free block
    uint16_t codec = 0;
    stoPackOSFile* owner = nullptr;
};

// The pack manager's entry table as a pack uses it: every entry name maps to
// the entries of that name in all open packs. A pack appends its entries
// when it opens and visits them all when it writes its index.
class stoPackEntryTable {
public:
    using Visit = void (*)(void* context, const stoPackEntry& entry);
    virtual void Append(utlStringId name, const stoPackEntry& entry) = 0;
    virtual void VisitEntries(Visit visit, void* context) const = 0;

protected:
    ~stoPackEntryTable() = default;
};

class stoPackOSFile : public stoFileOSFile {
public:
    enum { kSlotSize = 1024 };

    explicit stoPackOSFile(bool readOnly);
    ~stoPackOSFile() override;

    // Opens (or, unless read-only, creates) the pack, adding "glm" when the
    // path has no extension, and adds its entries to the table. A damaged
    // index fails the open.
    int Open(const char* path, stoPackEntryTable& table);
    // Writes size bytes into the best-fitting free block, or into a new slot
    // at a multiple of 1 KB past the data and the live index.
    int WriteEntry(const char* name, const void* data, uint32_t size, stoPackEntry& out);
    // -1 when the entry belongs to another pack. The block is reused only
    // after the next index is written: the live index still names it.
    int FreeEntry(stoPackEntry& entry);
    // Writes the name table, the index and the trailer where they overwrite
    // nothing the live index needs, and makes them live last (a new trailer,
    // or cutting the file after them). -1 when any write failed; the live
    // index then stays as it was.
    int WriteIndex(const stoPackEntryTable& table);
    // Prints the free blocks (reusable, then pending); the sum of their sizes.
    int DumpFreeList();

    // The entry name of a file path: relative to root when it lies below it.
    static void MakeEntryName(const char* root, std::string& out, const char* path);
    // Case-insensitive order of entry names; null counts as empty.
    static int CompareNames(const char* a, const char* b);

    const std::string& GetPath() const { return m_path; }
    uint32_t GetDataEnd() const { return m_dataEnd; }
    // Free blocks the live index lists as free: reusable now.
    const std::vector<stoPackEntry>& GetFreeList() const { return m_freeList; }
    // Blocks freed since the last index was written.
    const std::vector<stoPackEntry>& GetPendingFreeList() const { return m_pendingFree; }
    bool IsReadOnly() const { return m_readOnly; }

private:
    int ReadIndex(uint32_t indexStart, uint32_t fileLength, stoPackEntryTable& table);
    // Where the next slot that finds no free block goes.
    uint64_t AppendPosition() const;

    std::string m_path;
    uint32_t m_dataEnd;
    std::vector<stoPackEntry> m_freeList;
    std::vector<stoPackEntry> m_pendingFree;
    bool m_readOnly;
    // The live index, when the file has one: the index start its trailer
    // holds, and the bytes from its name table up to the end of what belongs
    // to it (its gap and trailer, and anything appended since that no index
    // names yet).
    bool m_hasIndex;
    uint32_t m_indexStart;
    uint32_t m_liveStart;
    uint32_t m_liveEnd;
};
