#include "ostrel2/storage/stoPackOSFile.h"

#include "lumarc/assets/assPackEntryTable.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/storage/stoViewFile.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace
{
const char kSource[] = "storage/stoPackOSFile";
const uint32_t kNoName = 0xFFFFFFFFu;
// Index header, then data end, name table size and entry count.
const uint32_t kIndexFixed = 8 + 12;
const uint32_t kRecordSize = 22;
// The gap before the trailer and the trailer.
const uint32_t kTail = 8;

uint64_t RoundToSlot(uint64_t size)
{
    return (size + stoPackOSFile::kSlotSize - 1) / stoPackOSFile::kSlotSize * stoPackOSFile::kSlotSize;
}

bool IsSlash(char c)
{
    return c == '/' || c == '\\';
}

struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return stoPackOSFile::CompareNames(a.c_str(), b.c_str()) < 0;
    }
};
} // namespace

int stoPackOSFile::CompareNames(const char* a, const char* b)
{
    return strcasecmp(a ? a : "", b ? b : "");
}

stoPackOSFile::stoPackOSFile(bool readOnly)
    : m_dataEnd(0), m_readOnly(readOnly), m_hasIndex(false), m_indexStart(0)
{
}

stoPackOSFile::~stoPackOSFile()
{
    if (IsOpen())
        Close();
}

int stoPackOSFile::Open(const char* path, assPackEntryTable& table)
{
    if (!path)
        return -1;
    m_path = path;
    m_dataEnd = 0;
    m_freeList.clear();
    m_hasIndex = false;
    m_indexStart = 0;
    std::string file;
    stoFileUtils::AddDefaultExtension("glm", path, file);

    if (stoFileUtils::IsFile(file.c_str())) {
        if (stoFileOSFile::Open(file.c_str(), m_readOnly ? stoFileModeRead : stoFileModeReadWrite) != 0)
            return -1;
    } else {
        if (m_readOnly)
            return -1;
        // Created empty, then opened for reading as well, so that entries
        // written now can be read back through views.
        if (stoFileOSFile::Open(file.c_str(), stoFileModeCreateWrite) != 0)
            return -1;
        Close();
        if (stoFileOSFile::Open(file.c_str(), stoFileModeReadWrite) != 0)
            return -1;
    }

    const int length = GetLength();
    if (length == 0)
        return 0;
    if (length < 0)
        return -1;
    uint32_t indexStart = 0;
    {
        stoViewLock lock;
        if (Seek(length - 4, 0) != 0 || Read(&indexStart, 4) != 0)
            return -1;
    }
    if (ReadIndex(indexStart, uint32_t(length), table) != 0) {
        // Nothing of a damaged index stays with the pack.
        m_dataEnd = 0;
        m_freeList.clear();
        return -1;
    }
    m_hasIndex = true;
    m_indexStart = indexStart;
    // Nothing resizes a read-only pack: its entries are read from a mapping,
    // without a system call each.
    if (m_readOnly)
        MapForReading();
    return 0;
}

int stoPackOSFile::ReadIndex(uint32_t s, uint32_t n, assPackEntryTable& table)
{
    // Every field is checked against the file before it is used.
    if (uint64_t(s) + kIndexFixed + kTail > n)
        return -1;
    const uint32_t viewLength = n - s - 4;
    stoViewFile view(true, this, int(s), int(viewLength));
    auto reader = std::make_unique<stoChunkReader>(&view);
    if (!reader->IsValid())
        return -1;
    uint32_t dataEnd = 0, nameTableSize = 0, count = 0;
    if (reader->ReadUint32(&dataEnd) != 0 || reader->ReadUint32(&nameTableSize) != 0 ||
        reader->ReadUint32(&count) != 0)
        return -1;
    // The name table lies between data end and the index.
    if (dataEnd > s || nameTableSize != s - dataEnd)
        return -1;
    // A binary record takes 22 bytes; a text one six numbers and the
    // spaces between them, at least 11.
    const uint64_t left = uint64_t(viewLength) - uint64_t(reader->Tell());
    const bool binary = reader->GetMode() == stoChunkBinary;
    if (count > 0 && uint64_t(count) * (binary ? kRecordSize : 12) - (binary ? 0 : 1) > left)
        return -1;

    std::vector<char> names(nameTableSize);
    {
        stoViewLock lock;
        if (Seek(int(dataEnd), 0) != 0 || (nameTableSize > 0 && Read(names.data(), nameTableSize) != 0) ||
            uint64_t(Tell()) != uint64_t(dataEnd) + nameTableSize)
            return -1;
    }
    std::unordered_map<uint32_t, utlStringId> byOffset;
    utlStringTable& strings = utlStringTable::GetGlobal();
    for (uint32_t start = 0; start < nameTableSize;) {
        const void* zero = memchr(names.data() + start, 0, nameTableSize - start);
        if (!zero)
            return -1;   // the last name lacks its zero byte
        const uint32_t end = uint32_t(static_cast<const char*>(zero) - names.data());
        // An empty name cannot be interned; offsets that name it fail below.
        if (end > start)
            byOffset[start] = strings.AddString(names.data() + start);
        start = end + 1;
    }

    std::vector<stoPackEntry> named;
    std::vector<stoPackEntry> freeBlocks;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameOffset = 0;
        int16_t codec = 0;
        stoPackEntry entry;
        if (reader->ReadUint32(&entry.position) != 0 || reader->ReadUint32(&entry.storedSize) != 0 ||
            reader->ReadUint32(&entry.originalSize) != 0 || reader->ReadUint32(&nameOffset) != 0 ||
            reader->ReadInt16(&codec) != 0 || reader->ReadUint32(&entry.modificationTime) != 0)
            return -1;
        entry.codec = uint16_t(codec);
        entry.owner = this;
        if (nameOffset == kNoName) {
            if (uint64_t(entry.position) + RoundToSlot(entry.storedSize) > dataEnd)
                return -1;
            freeBlocks.push_back(entry);
            continue;
        }
        // Sizes are signed 32-bit on disk: a file size of -1 is damage.
        if (uint64_t(entry.position) + entry.storedSize > dataEnd || entry.originalSize > 0x7FFFFFFFu)
            return -1;
        auto it = byOffset.find(nameOffset);
        if (it == byOffset.end() || !it->second.IsValid())
            return -1;
        entry.name = it->second;
        named.push_back(entry);
    }
    // The table changes only once the whole index has proved sound.
    for (const stoPackEntry& entry : named)
        table.Append(entry.name, entry);
    m_freeList = std::move(freeBlocks);
    m_dataEnd = dataEnd;
    stoViewLock lock;
    return Seek(0, 0);
}

int stoPackOSFile::WriteEntry(const char* name, const void* data, uint32_t size, stoPackEntry& out)
{
    if (!IsOpen() || !CanWrite() || (size > 0 && !data))
        return -1;
    const uint64_t slot64 = RoundToSlot(size);
    if (slot64 > 0x7FFFFFFFu)
        return -1;
    const uint32_t slot = uint32_t(slot64);

    int best = -1;
    uint64_t bestSize = 0;
    for (size_t i = 0; i < m_freeList.size(); ++i) {
        const uint64_t rounded = RoundToSlot(m_freeList[i].storedSize);
        if (rounded >= slot && (best < 0 || rounded < bestSize)) {
            best = int(i);
            bestSize = rounded;
        }
    }

    stoPackEntry entry;
    bool appended = false;
    if (best < 0) {
        // The live index and trailer lie after data end until the next
        // index is written: new slots go past them, never over them.
        const int length = GetLength();
        if (length < 0)
            return -1;
        const uint64_t position = std::max<uint64_t>(m_dataEnd, uint64_t(length));
        if (position + slot + kTail > 0x7FFFFFFFu)
            return -1;
        entry.position = uint32_t(position);
        entry.owner = this;
        m_dataEnd = uint32_t(position + slot);
        appended = true;
    } else {
        stoPackEntry& block = m_freeList[size_t(best)];
        entry = block;
        if (bestSize == slot) {
            COR_REPORT_AT(kSource, 388, corLevelInfo, "Removing empty chunk entirely");
            m_freeList.erase(m_freeList.begin() + best);
        } else {
            const uint32_t remainder = uint32_t(bestSize - slot);
            COR_REPORT_AT(kSource, 394, corLevelInfo, "Reducing chunk from %d to %d at %d", int(block.storedSize),
                          int(remainder), int(block.position + slot));
            block.position += slot;
            block.storedSize = remainder;
        }
    }
    entry.storedSize = size;
    entry.name = utlStringTable::GetGlobal().AddString(name);

    stoViewLock lock;
    int result = 0;
    if (Seek(int(entry.position), 0) != 0 || (size > 0 && Write(data, size) != 0) ||
        uint64_t(Tell()) != uint64_t(entry.position) + size)
        result = -1;
    if (result == 0 && slot > size) {
        static const char zeros[kSlotSize] = {};
        if (Write(zeros, slot - size) != 0 || uint64_t(Tell()) != uint64_t(entry.position) + slot)
            result = -1;
    }
    // Until the next index is written the file must still end in the old
    // trailer, so an interrupted update leaves a pack that opens as before.
    if (result == 0 && appended && m_hasIndex) {
        const uint32_t tail[2] = {0, m_indexStart};
        if (Write(tail, sizeof tail) != 0)
            result = -1;
    }
    out.position = entry.position;
    out.storedSize = entry.storedSize;
    out.name = entry.name;
    out.owner = this;
    return result;
}

int stoPackOSFile::FreeEntry(stoPackEntry& entry)
{
    if (entry.owner != this)
        return -1;
    entry.name = utlStringId::ID_NONE;
    m_freeList.push_back(entry);
    return 0;
}

int stoPackOSFile::WriteIndex(assPackEntryTable& table)
{
    if (!IsOpen() || !CanWrite())
        return -1;
    const int length = GetLength();
    if (length < 0)
        return -1;
    // Past everything already in the file: the old index stays readable
    // until the new trailer, written last, points at the new one.
    const uint64_t start = std::max<uint64_t>(m_dataEnd, uint64_t(length));

    // Entries grouped by name in case-insensitive order; freed records still
    // in the table are in the free list instead.
    std::map<std::string, std::vector<const stoPackEntry*>, NameLess> groups;
    table.ForEach([&](utlStringId, const assPackEntryTable::List& list) {
        for (const stoPackEntry& entry : list) {
            if (entry.owner == this && entry.name.IsValid())
                groups[entry.name.GetString()].push_back(&entry);
        }
    });

    std::string nameTable;
    std::vector<uint32_t> offsets;
    uint32_t count = uint32_t(m_freeList.size());
    for (const auto& [name, entries] : groups) {
        offsets.push_back(uint32_t(nameTable.size()));
        nameTable += name;
        nameTable += '\0';
        count += uint32_t(entries.size());
    }
    const uint64_t indexStart = start + nameTable.size();
    const uint64_t indexSize = kIndexFixed + uint64_t(count) * kRecordSize;
    if (indexStart + indexSize + kTail > 0x7FFFFFFFu)
        return -1;

    std::unique_ptr<stoFileMemory> index(new stoFileMemory(int(indexSize)));
    if (!index)
        return -1;
    int result = 0;
    {
        stoChunkWriter writer(index.get(), stoChunkBinary);
        const uint32_t dataEnd = uint32_t(start);
        const uint32_t nameTableSize = uint32_t(nameTable.size());
        writer.WriteUint32(&dataEnd);
        writer.WriteUint32(&nameTableSize);
        writer.WriteUint32(&count);
        auto record = [&writer](const stoPackEntry& e, uint32_t nameOffset) {
            writer.WriteUint32(&e.position);
            writer.WriteUint32(&e.storedSize);
            writer.WriteUint32(&e.originalSize);
            writer.WriteUint32(&nameOffset);
            const int16_t codec = int16_t(e.codec);
            writer.WriteInt16(&codec);
            writer.WriteUint32(&e.modificationTime);
        };
        size_t g = 0;
        for (const auto& [name, entries] : groups) {
            for (const stoPackEntry* e : entries)
                record(*e, offsets[g]);
            ++g;
        }
        for (const stoPackEntry& e : m_freeList)
            record(e, kNoName);
        result |= writer.GetErrorState();
    }
    if (result != 0 || uint64_t(index->GetLength()) != indexSize)
        return -1;

    COR_REPORT_AT(kSource, 339, corLevelInfo, "Writing indexBegin <%d>.", int(indexStart));
    stoViewLock lock;
    if (Seek(int(start), 0) != 0)
        return -1;
    if (!nameTable.empty())
        result |= Write(nameTable.data(), uint32_t(nameTable.size()));
    result |= Write(index->GetData(), uint32_t(indexSize));
    const uint32_t tail[2] = {0, uint32_t(indexStart)};
    if (result == 0)
        result |= Write(tail, sizeof tail);
    if (result != 0)
        return -1;
    m_dataEnd = uint32_t(start);
    m_hasIndex = true;
    m_indexStart = uint32_t(indexStart);
    return 0;
}

int stoPackOSFile::DumpFreeList()
{
    int total = 0;
    for (const stoPackEntry& e : m_freeList) {
        printf("    Deleted: position: <%8d> size: %8d\n", int(e.position), int(e.storedSize));
        total += int(e.storedSize);
    }
    return total;
}

void stoPackOSFile::MakeEntryName(const char* root, std::string& out, const char* path)
{
    out.clear();
    if (!path)
        return;
    if (root && *root) {
        const size_t n = strlen(root);
        // The root must end at a separator (or be the whole path), so
        // "c:/data" does not strip "c:/database/x".
        if (strncasecmp(path, root, n) == 0 && (IsSlash(root[n - 1]) || IsSlash(path[n]) || path[n] == '\0')) {
            const char* rest = path + n;
            while (IsSlash(*rest))
                ++rest;
            out = rest;
            return;
        }
        out = path;
        return;
    }
    if (const char* slash = strrchr(path, '/'))
        out = slash + 1;
    else if (const char* backslash = strrchr(path, '\\'))
        out = backslash + 1;
    else
        out = path;
}
