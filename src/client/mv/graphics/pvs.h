#pragma once
// Potentially visible sets: per BSP leaf, the leaves that can be seen from
// inside it, kept compressed and decompressed on demand into a small
// most-recently-used cache. An empty record means every leaf is visible;
// whatever cannot be decoded reads as visible too.
#include "shared/mv/util/bitsetrt.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Morvane {

class Serializer;

class PVS {
public:
    enum { kNumPVSsToKeepCached = 20 };
    // Largest set stored uncompressed when zlib cannot shrink it (8192 leaves).
    enum { kMaxRawBytes = 1024 };

    class DataBuffer {
    public:
        DataBuffer() = default;
        DataBuffer(const DataBuffer& o) { *this = o; }
        DataBuffer& operator=(const DataBuffer& o);
        DataBuffer(DataBuffer&&) noexcept = default;
        DataBuffer& operator=(DataBuffer&&) noexcept = default;
        // Requires an empty record; the flag and the stamp are cleared.
        void Allocate(std::uint32_t size);
        void Free();

        std::unique_ptr<std::uint8_t[]> m_buffer;
        std::uint32_t m_size = 0;
        std::uint32_t m_compressed = 0;
        std::int64_t m_timeStamp = 0;
    };

    struct CacheEntry {
        BitSetRT m_bits;
        std::int32_t m_leafID = -1;
    };

    explicit PVS(std::uint32_t numLeaves);

    // Seconds since 1970 for the records' stamps; null reads the system
    // clock. A generator that must write the same bytes every run fixes it.
    using Clock = std::int64_t (*)();
    static void SetClock(Clock clock);

    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(m_compressedPVSs.size()); }
    void FlushCache();
    void SetPVS(std::uint32_t fromLeaf, const BitSetRT& visible);
    // Valid until 20 further leaves were loaded or the cache is flushed; a
    // leaf out of range sees everything.
    const BitSetRT& GetPVS(std::uint32_t fromLeaf);
    void LoadPVS(std::uint32_t fromLeaf);
    void ResetPVS(std::uint32_t id);
    void DisablePVS(std::uint32_t id);
    std::int64_t GetPVSTimeStamp(std::uint32_t fromLeaf) const;
    bool MergeNewer(const PVS& other);
    const DataBuffer& GetRecord(std::uint32_t id) const { return m_compressedPVSs[id]; }
    // Leaf held by the cache entry at a most-recently-used position (0 the newest).
    std::int32_t GetCachedLeaf(int position) const { return m_cachedPVSs[m_sortedPVSindex[position]].m_leafID; }

    bool SerializerPut(Serializer& s) const;
    bool SerializerGet(Serializer& s);

    PVS(const PVS&) = delete;
    PVS& operator=(const PVS&) = delete;

private:
    void Recreate(std::uint32_t numLeaves);
    void MoveToFront(int position);

    std::vector<CacheEntry> m_cachedPVSs;
    int m_sortedPVSindex[kNumPVSsToKeepCached];
    std::vector<DataBuffer> m_compressedPVSs;
    BitSetRT m_allVisible;
};

}  // namespace Morvane
