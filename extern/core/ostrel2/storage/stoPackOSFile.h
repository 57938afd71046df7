#pragma once
// A pack file: many named entries in one operating-system file, each in a
// slot padded to 1 KB, followed by a name table, an index in chunk form and a
// trailer holding the index's offset. The pack manager owns the entry table
// shared by all open packs and serialises the use of each pack.
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/util/utlStringTable.h"

#include <string>
#include <vector>

class stoPackOSFile;
class assPackEntryTable;

struct stoPackEntry {
    uint32_t position = 0;
    uint32_t storedSize = 0;
    uint32_t originalSize = 0;
    uint32_t modificationTime = 0;
    utlStringId name;   // ID_NONE marks a free block
    uint16_t codec = 0;
    stoPackOSFile* owner = nullptr;
};

class stoPackOSFile : public stoFileOSFile {
public:
    enum { kSlotSize = 1024 };

    explicit stoPackOSFile(bool readOnly);
    ~stoPackOSFile() override;

    // Opens (or, unless read-only, creates) the pack, adding "glm" when the
    // path has no extension, and adds its entries to the table. A damaged
    // index fails the open.
    int Open(const char* path, assPackEntryTable& table);
    // Writes size bytes into the best-fitting free block, or past the end.
    int WriteEntry(const char* name, const void* data, uint32_t size, stoPackEntry& out);
    // -1 when the entry belongs to another pack.
    int FreeEntry(stoPackEntry& entry);
    // Writes the name table, the index and the trailer past the current end
    // of the file, the trailer last; -1 when any write failed.
    int WriteIndex(assPackEntryTable& table);
    // Prints the free blocks; the sum of their sizes.
    int DumpFreeList();

    // The entry name of a file path: relative to root when it lies below it.
    static void MakeEntryName(const char* root, std::string& out, const char* path);
    // Case-insensitive order of entry names; null counts as empty.
    static int CompareNames(const char* a, const char* b);

    const std::string& GetPath() const { return m_path; }
    uint32_t GetDataEnd() const { return m_dataEnd; }
    const std::vector<stoPackEntry>& GetFreeList() const { return m_freeList; }
    bool IsReadOnly() const { return m_readOnly; }

private:
    int ReadIndex(uint32_t indexStart, uint32_t fileLength, assPackEntryTable& table);

    std::string m_path;
    uint32_t m_dataEnd;
    std::vector<stoPackEntry> m_freeList;
    bool m_readOnly;
    // The index start the trailer holds now, when the file has an index.
    bool m_hasIndex;
    uint32_t m_indexStart;
};
