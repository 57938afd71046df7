#include "ostrel2/storage/stoPackOSFile.h"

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
    : m_dataEnd(0), m_readOnly(readOnly), m_hasIndex(false), m_indexStart(0), m_liveStart(0), m_liveEnd(0)
{
}

stoPackOSFile::~stoPackOSFile()
{
    if (IsOpen())
        Close();
}

int stoPackOSFile::Open(const char* path, stoPackEntryTable& table)
{
    if (!path)
        return -1;
    m_path = path;
    m_dataEnd = 0;
    m_freeList.clear();
    m_pendingFree.clear();
    m_hasIndex = false;
    m_indexStart = 0;
    m_liveStart = 0;
    m_liveEnd = 0;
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
    // Everything past data end belongs to the live index until another one
    // replaces it, slots appended after it by an update that never wrote its
    // index included.
    m_liveStart = m_dataEnd;
    m_liveEnd = uint32_t(length);
    // Nothing resizes a read-only pack: its entries are read from a mapping,
    // without a system call each.
    if (m_readOnly)
        MapForReading();
    return 0;
}

int stoPackOSFile::ReadIndex(uint32_t s, uint32_t n, stoPackEntryTable& table)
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

uint64_t stoPackOSFile::AppendPosition() const
{
    return RoundToSlot(std::max<uint64_t>(m_dataEnd, m_hasIndex ? m_liveEnd : 0));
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
        const uint64_t position = AppendPosition();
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
    // The file must end in a trailer naming the live index at every moment,
    // so a new slot's copy of it goes in first, past the slot; the data then
    // covers the copy a previous append left at the slot's start.
    if (appended && m_hasIndex) {
        const uint32_t tail[2] = {0, m_indexStart};
        if (Seek(int(entry.position + slot), 0) != 0 || Write(tail, sizeof tail) != 0)
            result = -1;
    }
    if (result == 0 && (Seek(int(entry.position), 0) != 0 || (size > 0 && Write(data, size) != 0) ||
                        uint64_t(Tell()) != uint64_t(entry.position) + size))
        result = -1;
    if (result == 0 && slot > size) {
        static const char zeros[kSlotSize] = {};
        if (Write(zeros, slot - size) != 0 || uint64_t(Tell()) != uint64_t(entry.position) + slot)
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
    m_pendingFree.push_back(entry);
    return 0;
}

int stoPackOSFile::WriteIndex(const stoPackEntryTable& table)
{
    if (!IsOpen() || !CanWrite())
        return -1;
    const int length = GetLength();
    if (length < 0)
        return -1;

    // Entries grouped by name in case-insensitive order; freed records still
    // in the table are in the free lists instead. Everything up to the end of
    // the last live or pending slot stays where it is.
    struct Collect {
        const stoPackOSFile* pack;
        std::map<std::string, std::vector<const stoPackEntry*>, NameLess> groups;
        uint64_t usedEnd = 0;
    } collect{this, {}, 0};
    table.VisitEntries(
        [](void* context, const stoPackEntry& entry) {
            auto& c = *static_cast<Collect*>(context);
            if (entry.owner != c.pack || !entry.name.IsValid())
                return;
            c.groups[entry.name.GetString()].push_back(&entry);
            c.usedEnd = std::max(c.usedEnd, entry.position + RoundToSlot(entry.storedSize));
        },
        &collect);
    uint64_t usedEnd = collect.usedEnd;
    for (const stoPackEntry& e : m_pendingFree)
        usedEnd = std::max(usedEnd, e.position + RoundToSlot(e.storedSize));
    // Free blocks past the last used slot are given up: the index goes there
    // or the file ends before them. Those kept must end before the index
    // (a block of an old pack may reach past the last entry).
    std::vector<stoPackEntry> freeBlocks;
    std::vector<bool> kept(m_freeList.size(), false);
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < m_freeList.size(); ++i) {
            const stoPackEntry& e = m_freeList[i];
            if (!kept[i] && e.position < usedEnd) {
                kept[i] = grew = true;
                usedEnd = std::max(usedEnd, e.position + RoundToSlot(e.storedSize));
            }
        }
    }
    usedEnd = RoundToSlot(usedEnd);
    for (size_t i = 0; i < m_freeList.size(); ++i)
        if (kept[i])
            freeBlocks.push_back(m_freeList[i]);
    freeBlocks.insert(freeBlocks.end(), m_pendingFree.begin(), m_pendingFree.end());

    std::string nameTable;
    std::vector<uint32_t> offsets;
    uint32_t named = 0;
    for (const auto& [name, entries] : collect.groups) {
        offsets.push_back(uint32_t(nameTable.size()));
        nameTable += name;
        nameTable += '\0';
        named += uint32_t(entries.size());
    }
    auto indexBytes = [&](size_t blocks) { return kIndexFixed + (uint64_t(named) + blocks) * kRecordSize; };

    // Where the new index goes: right after the used slots when it ends
    // before the live index, else past everything in the file. In the second
    // case the space between (the live index and whatever followed it)
    // becomes free blocks once the new index is live.
    uint64_t start = usedEnd;
    const bool inFront =
        !m_hasIndex || usedEnd + nameTable.size() + indexBytes(freeBlocks.size()) + kTail <= m_liveStart;
    if (!inFront) {
        start = RoundToSlot(std::max<uint64_t>({usedEnd, m_liveEnd, uint64_t(length)}));
        auto freeBlock = [&](uint64_t from, uint64_t to) {
            if (to <= from)
                return;
            stoPackEntry block;
            block.position = uint32_t(from);
            block.storedSize = uint32_t(to - from);
            block.owner = this;
            freeBlocks.push_back(block);
        };
        const uint64_t liveFrom = RoundToSlot(m_liveStart);
        if (liveFrom < usedEnd)
            freeBlock(liveFrom, RoundToSlot(m_liveEnd));   // slots were appended after it
        freeBlock(usedEnd, start);
    }
    const uint64_t indexStart = start + nameTable.size();
    const uint64_t indexSize = indexBytes(freeBlocks.size());
    const uint64_t end = indexStart + indexSize + kTail;
    if (end > 0x7FFFFFFFu)
        return -1;
    const uint32_t count = named + uint32_t(freeBlocks.size());

    std::unique_ptr<stoFileMemory> index(new stoFileMemory(int(indexSize)));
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
        for (const auto& [name, entries] : collect.groups) {
            for (const stoPackEntry* e : entries)
                record(*e, offsets[g]);
            ++g;
        }
        for (const stoPackEntry& e : freeBlocks)
            record(e, kNoName);
        result |= writer.GetErrorState();
    }
    if (result != 0 || uint64_t(index->GetLength()) != indexSize)
        return -1;

    COR_REPORT_AT(kSource, 339, corLevelInfo, "Writing indexBegin <%d>.", int(indexStart));
    stoViewLock lock;
    auto writeAt = [this](uint64_t at, const void* bytes, size_t n) {
        return n == 0 || (Seek(int(at), 0) == 0 && Write(bytes, uint32_t(n)) == 0);
    };
    const uint32_t tail[2] = {0, uint32_t(indexStart)};
    bool ok;
    if (inFront) {
        // All of it lies in space the live index does not use; cutting the
        // file right after the new trailer makes it the live one.
        ok = writeAt(start, nameTable.data(), nameTable.size()) && writeAt(indexStart, index->GetData(), indexSize) &&
             writeAt(indexStart + indexSize, tail, sizeof tail) && (!m_hasIndex || SyncData() == 0) &&
             (uint64_t(length) == end || Truncate(int64_t(end)) == 0);
    } else {
        // Past the end: the file first ends in a copy of the live trailer,
        // then the index goes in front of it, and the new index start,
        // written over the copy's last four bytes, makes it live.
        const uint32_t live[2] = {0, m_indexStart};
        ok = writeAt(indexStart + indexSize, live, sizeof live) && writeAt(start, nameTable.data(), nameTable.size()) &&
             writeAt(indexStart, index->GetData(), indexSize) && SyncData() == 0 &&
             writeAt(indexStart + indexSize + 4, &tail[1], 4);
        if (!ok)
            Truncate(length);
    }
    if (!ok)
        return -1;
    m_freeList = std::move(freeBlocks);
    m_pendingFree.clear();
    m_dataEnd = uint32_t(start);
    m_hasIndex = true;
    m_indexStart = uint32_t(indexStart);
    m_liveStart = uint32_t(start);
    m_liveEnd = uint32_t(end);
    return 0;
}

int stoPackOSFile::DumpFreeList()
{
    int total = 0;
    for (const std::vector<stoPackEntry>* list : {&m_freeList, &m_pendingFree}) {
        for (const stoPackEntry& e : *list) {
            printf("    Deleted: position: <%8d> size: %8d\n", int(e.position), int(e.storedSize));
            total += int(e.storedSize);
        }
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
