/*
 * Opens packs, merges their entries into one table by name and turns a name into a readable file.
 * A later pack's entry is appended behind earlier ones and so answers for the name. Stored entries
 * come back as a memory copy or a view onto the pack, while compressed ones are unpacked into
 * memory. Entries point at the pack that owns them, so table and packs are emptied together.
 */
#include "lumarc/assets/assPackManager.h"

#include "lumarc/assets/assId.h"
#include "lumarc/assets/assPackCodec.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoViewFile.h"

#include <memory>
#include <new>

namespace {

const char kSource[] = "assets/assPackManager";

// Whether a report of this level reaches anyone: the default report when no
// handler is installed, else a handler whose level admits it. Opening an
// entry reports at INFO, and formatting a report nobody takes would cost
// more than the read itself.
bool IsReported(int level)
{
    const corErrorHandler::List& chain = corErrorHandler::GetHandlerList();
    if (chain.Count() == 0)
        return true;
    for (int i = 0; i < chain.Count(); ++i) {
        // A handler takes reports at or above its own level.
        if (chain.At(i)->GetLevel() <= level)
            return true;
    }
    return false;
}

// The declared sizes drive allocations; the index reader has checked that
// every entry lies inside its pack.
bool HasSoundSizes(const assPackEntryTable& table)
{
    bool sound = true;
    table.ForEach([&](utlStringId, const assPackEntryTable::List& list) {
        for (const stoPackEntry& entry : list) {
            // Only compressed entries are held to the limit, as a stored entry declares no
            // unpacked buffer to allocate.
            if (entry.codec != assPackCodecStored && entry.originalSize > assPackManager::kMaxUncompressedSize)
                sound = false;
        }
    });
    return sound;
}

}  // namespace

assPackManager::assPackManager() : m_lock(true) {}

assPackManager::~assPackManager()
{
    CloseAll();
}

int assPackManager::OpenPackFile(const char* path, bool readOnly)
{
    thrCriticalSectionLock guard(m_lock);
    COR_REPORT(kSource, corLevelInfo, "Opening pack file %s", path ? path : "");
    auto* pack = new stoPackOSFile(readOnly);
    // The pack's entries join the table only once all of them proved sound.
    assPackEntryTable entries;
    if (pack->Open(path, entries) != 0 || !HasSoundSizes(entries)) {
        COR_REPORT(kSource, corLevelError, "Error: Unable to open file <%s>", path ? path : "");
        // Nothing has reached m_table yet, so no entry there points at the deleted pack.
        delete pack;
        return -1;
    }
    entries.ForEach([&](utlStringId name, const assPackEntryTable::List& list) {
        assPackEntryTable::List& all = m_table.FindOrInsert(name);
        // If packs A and B are opened in that order and share a name, its list holds A's entry,
        // then B's, and B's answers.
        all.insert(all.end(), list.begin(), list.end());
    });
    m_packs.push_back(pack);
    return 0;
}

stoFile* assPackManager::OpenFile(utlStringId name, bool inMemory)
{
    thrCriticalSectionLock guard(m_lock);
    const stoPackEntry* found = m_table.FindLast(name);
    if (!found)
        return nullptr;
    const stoPackEntry entry = *found;
    stoPackOSFile* pack = entry.owner;

    if (entry.codec == assPackCodecStored) {
        if (IsReported(corLevelInfo))
            COR_REPORT(kSource, corLevelInfo, "Opening %s from disk from pack file.", name.GetString());
        if (inMemory) {
            auto* memory = new stoFileMemory(int(entry.storedSize));
            // A short buffer or a failed read drops the copy and falls through to the view, so
            // asking for memory does not guarantee a memory file.
            if (memory && memory->GetCapacity() >= int(entry.storedSize) &&
                pack->ReadAt(entry.position, memory->GetWritableData(), entry.storedSize) == 0) {
                memory->SetLength(int(entry.storedSize));
                memory->Rewind();
                return memory;
            }
            delete memory;
        }
        // Views read positionally, so the pack's own position is never used.
        return new stoViewFile(true, pack, int(entry.position), int(entry.storedSize));
    }

    // The size is widened before one is added, so with a 64-bit size_t even 4294967295 does not
    // wrap to 0.
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[size_t(entry.storedSize) + 1]);
    if (!stored || pack->ReadAt(entry.position, stored.get(), entry.storedSize) != 0)
        return nullptr;
    // One byte more than the file needs: an original size of 100 asks for 101, and the strict
    // comparison below insists on it. The codec is still told 100, so it leaves the spare byte
    // alone.
    auto* memory = new stoFileMemory(int(entry.originalSize) + 1);
    uint32_t length = entry.originalSize;
    if (memory && memory->GetCapacity() > int(entry.originalSize) &&
        assPackUncompress(entry.codec, stored.get(), entry.storedSize, memory->GetWritableData(), &length) == 0) {
        if (IsReported(corLevelInfo))
            COR_REPORT(kSource, corLevelInfo, "Opening %s from memory from pack file.", name.GetString());
        // The codec's count sets the length, which may be less than the declared size.
        memory->SetLength(int(length));
        memory->Rewind();
        return memory;
    }
    // Reached for a buffer that is too small as well as for data the codec rejects.
    COR_REPORT(kSource, corLevelError, "Failure uncompressing '%s' from pack file.", name.GetString());
    delete memory;
    return nullptr;
}

bool assPackManager::Contains(utlStringId name) const
{
    return m_table.FindLast(name) != nullptr;
}

// The pointer leads into the table's list: opening another pack with this name may move it, and
// CloseAll ends it.
const stoPackEntry* assPackManager::FindLast(utlStringId name) const
{
    return m_table.FindLast(name);
}

void assPackManager::CloseAll()
{
    thrCriticalSectionLock guard(m_lock);
    for (stoPackOSFile* pack : m_packs) {
        pack->Close();
        delete pack;
    }
    m_packs.clear();
    // The entries' owner pointers are dead once the packs are deleted, so they must go under the
    // same lock.
    m_table.Clear();
}

// Appends to out without clearing it, one id per name however many packs hold it. Tag 0 takes
// every name; without a policy, or when the policy fails, the type counts as 0 and matches no
// other tag.
int assPackManager::Enumerate(assPolicy* policy, uint32_t typeTag, std::vector<assId>& out)
{
    m_table.ForEach([&](utlStringId name, const assPackEntryTable::List& list) {
        if (list.empty())
            return;
        assId id(name.GetString());
        uint32_t type = 0;
        if (policy && policy->GetType(id, &type) != 0)
            type = 0;
        if (typeTag == 0 || type == typeTag)
            out.push_back(id);
    });
    return 0;
}
