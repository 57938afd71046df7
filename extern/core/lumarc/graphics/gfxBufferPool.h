#pragma once
// The pooling both buffer factories share: shared device buffers grouped by
// a key, each an entry with its allocated slices and a sorted free list;
// first-fit allocation from the newest entry back, one-neighbour merging on
// free, and the walk over default-pool entries around a device reset.
#include "lumarc/graphics/gfxBufferSlice.h"

#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>


// Direct3D usage bits and pool of engine buffer flags.
uint32_t gfxBufferUsage(uint32_t flags, bool indexBuffer);
int gfxBufferPoolOf(uint32_t flags);
// Default-pool buffers are released on device loss and re-created on reset.
inline bool gfxBufferIsDefaultPool(uint32_t flags) { return (flags & (gfxBufferSystemMemory | gfxBufferManaged)) == 0; }
struct IDirect3DDevice9;
// The device a shared buffer of these flags is made on (null without one).
// A static default-pool buffer first evicts managed resources, with `report`
// at INFO from `source`.
IDirect3DDevice9* gfxBufferDevice(uint32_t flags, const char* source, const char* report);

struct gfxBufferRun {
    uint32_t start;
    uint32_t count;
    bool operator==(const gfxBufferRun& o) const { return start == o.start && count == o.count; }
};

// Free runs of one shared buffer, sorted by start.
class gfxBufferFreeList {
public:
    // First run holding `count`: its start, shrinking it from the front (or
    // removing it when it fits exactly); -1 when none holds enough.
    int64_t Take(uint32_t count);
    // Gives a run back: the following run grows backwards over it when it
    // starts right after; else the previous run grows when it ends right at
    // its start; else it is inserted. At most one neighbour is merged.
    void Give(uint32_t start, uint32_t count);
    const std::vector<gfxBufferRun>& Runs() const { return m_runs; }
    void Clear() { m_runs.clear(); }

private:
    std::vector<gfxBufferRun> m_runs;
};

template <class Slice, class Record>
struct gfxBufferPoolEntry {
    Record* record = nullptr;
    std::set<Slice*> slices;
    gfxBufferFreeList freeList;
};

// Records come from the factory's own free list and return to it.
template <class Record>
class gfxBufferRecordPool {
public:
    Record* Take()
    {
        if (m_free.empty())
            m_all.push_back(std::make_unique<Record>());
        else {
            Record* r = m_free.back();
            m_free.pop_back();
            return r;
        }
        return m_all.back().get();
    }
    void Give(Record* r)
    {
        *r = Record();
        m_free.push_back(r);
    }

private:
    std::vector<std::unique_ptr<Record>> m_all;
    std::vector<Record*> m_free;
};

template <class Slice, class Record>
class gfxBufferPoolMap {
public:
    using Entry = gfxBufferPoolEntry<Slice, Record>;
    // Oldest first; an entry leaves from the middle in O(1), found through
    // its record.
    using Entries = std::list<std::unique_ptr<Entry>>;

    // Scans from the newest entry to the oldest; first run that fits.
    Entry* FindFit(Entries& entries, uint32_t count, uint32_t* start)
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            int64_t s = (*it)->freeList.Take(count);
            if (s >= 0) {
                *start = uint32_t(s);
                return it->get();
            }
        }
        return nullptr;
    }
    Entry* FindEntry(uint32_t key, const Record* record)
    {
        auto at = m_byRecord.find(record);
        return at == m_byRecord.end() || at->second.key != key ? nullptr : at->second.entry->get();
    }
    // Removes the slice; true when its entry became empty and was erased
    // (its record is handed back through `emptied`).
    bool Free(uint32_t key, Slice* slice, const Record* record, uint32_t start, uint32_t count, Record** emptied)
    {
        ++m_searchSteps;
        auto at = m_byRecord.find(record);
        if (at == m_byRecord.end() || at->second.key != key)
            return false;
        auto k = m_map.find(key);
        if (k == m_map.end())
            return false;
        Entries& entries = k->second;
        const typename Entries::iterator place = at->second.entry;
        Entry& e = **place;
        e.slices.erase(slice);
        if (m_restoring)
            m_restoring->erase(slice);
        if (e.slices.empty()) {
            *emptied = e.record;
            m_byRecord.erase(at);
            entries.erase(place);
            if (entries.empty())
                m_map.erase(k);
            return true;
        }
        e.freeList.Give(start, count);
        return false;
    }

    // Places `count` units for the slice under the key: first fit in a
    // shared entry (unless `share` is false), else a new entry of
    // `newCapacity` units made by `create(record)` (negative: nothing kept).
    template <class Create>
    int Allocate(uint32_t key, Slice* slice, uint32_t count, bool share, uint32_t newCapacity, Create create,
                 Record** record, uint32_t* start)
    {
        Entries& entries = m_map[key];
        Entry* entry = share ? FindFit(entries, count, start) : nullptr;
        if (!entry) {
            Record* r = m_records.Take();
            if (create(*r, newCapacity) < 0) {
                m_records.Give(r);
                if (entries.empty())
                    m_map.erase(key);
                return -1;
            }
            entries.push_back(std::make_unique<Entry>());
            entry = entries.back().get();
            entry->record = r;
            m_byRecord[r] = Filed{key, std::prev(entries.end())};
            *start = 0;
            if (newCapacity > count)
                entry->freeList.Give(count, newCapacity - count);
        }
        entry->slices.insert(slice);
        *record = entry->record;
        return 0;
    }

    // Device loss: default-pool buffers go; managed and system-memory ones stay.
    void ReleaseDefaultPoolBuffers()
    {
        for (auto& [key, entries] : m_map)
            for (auto& e : entries)
                if (gfxBufferIsDefaultPool(uint32_t(e->record->flags)) && e->record->buffer) {
                    e->record->buffer->Release();
                    e->record->buffer = nullptr;
                }
    }
    // After a reset: re-creates every default-pool buffer (negative from
    // `create` stops with -1), then hands each of their slices to `restored`.
    // A restore callback may free or allocate slices, so every buffer is
    // made first, and the callbacks run over the slices collected before
    // any ran, each only while it has not been freed since (slices made
    // meanwhile were filled at allocation).
    template <class Create, class Restored>
    int RestoreDefaultPoolBuffers(Create create, Restored restored)
    {
        std::vector<Slice*> order;
        for (auto& [key, entries] : m_map)
            for (auto& e : entries) {
                if (!gfxBufferIsDefaultPool(uint32_t(e->record->flags)))
                    continue;
                if (!e->record->buffer && create(*e->record) < 0)
                    return -1;
                order.insert(order.end(), e->slices.begin(), e->slices.end());
            }
        std::set<Slice*> pending(order.begin(), order.end());
        m_restoring = &pending;
        for (Slice* s : order)
            if (pending.erase(s))
                restored(s);
        m_restoring = nullptr;
        return 0;
    }
    // Shutdown: every slice still allocated goes to `leaked` and loses its
    // buffer; every buffer is released and the map emptied.
    template <class Leaked>
    void ReleaseAll(Leaked leaked)
    {
        for (auto& [key, entries] : m_map)
            for (auto& e : entries) {
                for (Slice* s : e->slices) {
                    leaked(s);
                    s->Detach();
                }
                if (e->record->buffer)
                    e->record->buffer->Release();
                m_records.Give(e->record);
            }
        m_map.clear();
        m_byRecord.clear();
    }
    // Frees the slice's run; the entry's buffer goes with its last slice.
    void FreeSlice(uint32_t key, Slice* slice, Record* record, uint32_t start, uint32_t count)
    {
        Record* emptied = nullptr;
        if (record && Free(key, slice, record, start, count, &emptied)) {
            if (emptied->buffer)
                emptied->buffer->Release();
            m_records.Give(emptied);
        }
    }

    std::map<uint32_t, Entries> m_map;
    gfxBufferRecordPool<Record> m_records;
    // Entries examined finding a freed slice's entry (one a slice): tests
    // check it stays the same however many entries there are.
    uint64_t m_searchSteps = 0;

private:
    struct Filed {
        uint32_t key;
        typename Entries::iterator entry;
    };
    // Every entry of the map by its record.
    std::unordered_map<const Record*, Filed> m_byRecord;
    // While restoring: the collected slices whose callbacks have yet to run.
    std::set<Slice*>* m_restoring = nullptr;
};
