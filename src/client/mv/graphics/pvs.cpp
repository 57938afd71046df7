/*
 * Stores for each leaf a bit set of the leaves visible from it, zlib-packed where that fits, and
 * unpacks sets on demand into a small cache ordered by last use. SetPVS packs a set into the
 * leaf's record; GetPVS returns the front cache entry, calling LoadPVS first when another leaf is
 * there. Cache entries are matched by leaf number alone, so whatever changes a record must flush
 * the cache or old bits would be served. Record stamps decide which side wins in MergeNewer, and
 * the serializer carries records and stamps but not the cache.
 */
#include "client/mv/graphics/pvs.h"

#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace Morvane {

namespace {

constexpr uint64_t kGraphicsLogChannel = 0x1;

void Warn(const char* function, const char* text)
{
    if (ShouldLog(LEVEL_WARNING, kGraphicsLogChannel))
        LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, function);
}

PVS::Clock g_clock = nullptr;

std::int64_t Now() { return g_clock ? g_clock() : static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// Makes a deep copy, so the two records never share bytes.
PVS::DataBuffer& PVS::DataBuffer::operator=(const DataBuffer& o)
{
    // Without this test Free would destroy the source before it is copied.
    if (this == &o)
        return *this;
    Free();
    if (o.m_buffer) {
        // At least one byte is allocated even for size 0, so a non-null buffer still tells a
        // present record from an empty one.
        m_buffer.reset(new std::uint8_t[o.m_size ? o.m_size : 1]);
        std::memcpy(m_buffer.get(), o.m_buffer.get(), o.m_size);
    }
    m_size = o.m_size;
    m_compressed = o.m_compressed;
    m_timeStamp = o.m_timeStamp;
    return *this;
}

void PVS::DataBuffer::Allocate(std::uint32_t size)
{
    MV_REQUIRE(m_buffer == NULL);
    m_buffer.reset(new std::uint8_t[size ? size : 1]);
    m_size = size;
    m_compressed = 0;
    m_timeStamp = 0;
}

void PVS::DataBuffer::Free()
{
    m_buffer.reset();
    m_size = 0;
    m_compressed = 0;
    m_timeStamp = 0;
}

PVS::PVS(std::uint32_t numLeaves) { Recreate(numLeaves); }

// Drops all records and sizes the cache entries and the all-visible set for the new leaf count, so
// that each set has one bit per leaf.
void PVS::Recreate(std::uint32_t numLeaves)
{
    m_compressedPVSs.clear();
    m_compressedPVSs.resize(numLeaves);
    m_cachedPVSs.assign(kNumPVSsToKeepCached, CacheEntry{});
    for (auto& e : m_cachedPVSs)
        e.m_bits.Resize(numLeaves);
    m_allVisible.Resize(numLeaves);
    m_allVisible.SetAll();
    // Must follow the assign above, since it writes into the entries; it also gives the order
    // array its first values.
    FlushCache();
}

// Marks the entries as holding no leaf and restores the plain order 0, 1, 2 and so on. The bits
// stay behind, which is harmless because LoadPVS overwrites them.
void PVS::FlushCache()
{
    for (int i = 0; i < kNumPVSsToKeepCached; ++i) {
        m_sortedPVSindex[i] = i;
        m_cachedPVSs[size_t(i)].m_leafID = -1;
    }
}

// Rotates the order array without losing an index: with the order 5, 7, 2, 9 and position 2, the
// result is 2, 5, 7, 9.
void PVS::MoveToFront(int position)
{
    const int entry = m_sortedPVSindex[position];
    for (int i = position; i > 0; --i)
        m_sortedPVSindex[i] = m_sortedPVSindex[i - 1];
    m_sortedPVSindex[0] = entry;
}

void PVS::SetPVS(std::uint32_t fromLeaf, const BitSetRT& visible)
{
    MV_REQUIRE(fromLeaf < m_compressedPVSs.size());
    if (fromLeaf >= m_compressedPVSs.size())
        return;
    // Needed both to drop the old bits of this leaf and to free entry 0 for use as scratch below.
    FlushCache();
    const std::uint32_t rawBytes = visible.GetNumBytes();
    // Entry 0 is the scratch space: the cache is empty now.
    BitSetRT& scratch = m_cachedPVSs[0].m_bits;
    // The output room is no larger than one unpacked set, so compress2 fails when packing would
    // make the data outgrow it, and the raw branch takes over.
    uLongf packed = scratch.GetNumBytes();
    const bool compressed =
        rawBytes > 0 && packed > 0 &&
        compress2(reinterpret_cast<Bytef*>(scratch.GetWords()), &packed,
                  reinterpret_cast<const Bytef*>(visible.GetWords()), rawBytes, 1) == Z_OK;
    DataBuffer& record = m_compressedPVSs[fromLeaf];
    record.Free();
    if (compressed) {
        record.Allocate(std::uint32_t(packed));
        std::memcpy(record.m_buffer.get(), scratch.GetWords(), packed);
        record.m_compressed = 1;
    } else if (rawBytes <= kMaxRawBytes) {
        record.Allocate(rawBytes);
        std::memcpy(record.m_buffer.get(), visible.GetWords(), rawBytes);
        record.m_compressed = 0;
    } else {
        // The record was freed above, so the leaf now reads as all visible and its stamp is 0.
        Warn("Morvane::PVS::SetPVS", "Compression failure with PVS data");
        return;
    }
    // Stamped last because Allocate clears the stamp.
    record.m_timeStamp = Now();
}

const BitSetRT& PVS::GetPVS(std::uint32_t fromLeaf)
{
    if (fromLeaf >= m_compressedPVSs.size()) {
        MV_REQUIRE(fromLeaf < m_compressedPVSs.size());
        return m_allVisible;
    }
    if (m_cachedPVSs[size_t(m_sortedPVSindex[0])].m_leafID != std::int32_t(fromLeaf))
        LoadPVS(fromLeaf);
    MV_ENSURE(m_cachedPVSs[m_sortedPVSindex[0]].m_leafID == std::int32_t(fromLeaf));
    return m_cachedPVSs[size_t(m_sortedPVSindex[0])].m_bits;
}

void PVS::LoadPVS(std::uint32_t fromLeaf)
{
    if (fromLeaf >= m_compressedPVSs.size()) {
        MV_REQUIRE(fromLeaf < m_compressedPVSs.size());
        return;
    }
    // A hit only changes the order; nothing is unpacked again.
    for (int i = 0; i < kNumPVSsToKeepCached; ++i) {
        if (m_cachedPVSs[size_t(m_sortedPVSindex[i])].m_leafID == std::int32_t(fromLeaf)) {
            MoveToFront(i);
            return;
        }
    }
    // The last position is the least recently used. After a flush the unused entries drift there,
    // so they are filled before a loaded leaf is evicted.
    const int last = kNumPVSsToKeepCached - 1;
    CacheEntry& entry = m_cachedPVSs[size_t(m_sortedPVSindex[last])];
    const DataBuffer& record = m_compressedPVSs[fromLeaf];
    // Ones first: a record shorter than the set must not leave the bits of
    // the leaf cached here before, and what cannot be decoded reads visible.
    entry.m_bits.SetAll();
    if (record.m_buffer && record.m_compressed == 1) {
        uLongf out = entry.m_bits.GetNumBytes();
        const int rc = uncompress(reinterpret_cast<Bytef*>(entry.m_bits.GetWords()), &out, record.m_buffer.get(),
                                  record.m_size);
        if (rc != Z_OK) {
            if (rc == Z_BUF_ERROR)
                std::fputs("Error: uncompress buffer not large enough.\n", stdout);
            else if (rc == Z_MEM_ERROR)
                std::fputs("Error: Not enough memory.\n", stdout);
            else if (rc == Z_DATA_ERROR)
                std::fputs("Error: compressed data is bad!.\n", stdout);
            Warn("Morvane::PVS::LoadPVS", "Decompression failed with PVS data.");
            // A failed uncompress may have written part of its output, so the ones are set again.
            entry.m_bits.SetAll();
        }
    } else if (record.m_buffer) {
        // A shorter raw record leaves ones past its end; a longer one is not copied at all and the
        // leaf stays all visible.
        if (record.m_size <= entry.m_bits.GetNumBytes())
            std::memcpy(entry.m_bits.GetWords(), record.m_buffer.get(), record.m_size);
        else
            Warn("Morvane::PVS::LoadPVS", "Destination PVS buffer too small");
    }
    entry.m_leafID = std::int32_t(fromLeaf);
    // A leaf sees itself whatever its record says.
    entry.m_bits.Set(fromLeaf);
    MoveToFront(last);
}

// Leaves an empty record with stamp 0, so in MergeNewer any record with a positive stamp replaces
// it.
void PVS::ResetPVS(std::uint32_t id)
{
    MV_REQUIRE(id < m_compressedPVSs.size());
    if (id >= m_compressedPVSs.size())
        return;
    FlushCache();
    m_compressedPVSs[id].Free();
}

// Also empties the record, but stamps it with the present time, so the all-visible state wins over
// older records in a merge.
void PVS::DisablePVS(std::uint32_t id)
{
    MV_REQUIRE(id < m_compressedPVSs.size());
    if (id >= m_compressedPVSs.size())
        return;
    FlushCache();
    m_compressedPVSs[id].Free();
    m_compressedPVSs[id].m_timeStamp = Now();
}

std::int64_t PVS::GetPVSTimeStamp(std::uint32_t fromLeaf) const
{
    MV_REQUIRE(fromLeaf < m_compressedPVSs.size());
    return fromLeaf < m_compressedPVSs.size() ? m_compressedPVSs[fromLeaf].m_timeStamp : 0;
}

// Takes a record only when its stamp is strictly greater: against an own stamp of 100, 101 is
// copied and 100 is not. Empty records are copied too, so a DisablePVS carries over. Sets of
// different leaf counts are refused unchanged.
bool PVS::MergeNewer(const PVS& other)
{
    if (other.GetSize() != GetSize())
        return false;
    if (&other == this)
        return true;
    FlushCache();
    for (std::uint32_t i = 0; i < GetSize(); ++i)
        if (other.m_compressedPVSs[i].m_timeStamp > m_compressedPVSs[i].m_timeStamp)
            m_compressedPVSs[i] = other.m_compressedPVSs[i];
    return true;
}

// Writes the version, the leaf count, then per record its size, stamp, flag and bytes. After the
// first failed write nothing more is written.
bool PVS::SerializerPut(Serializer& s) const
{
    bool ok = s.WriteInt32(2) && s.WriteUInt32(GetSize());
    for (const DataBuffer& r : m_compressedPVSs) {
        ok = ok && s.WriteUInt32(r.m_buffer ? r.m_size : 0) && s.WriteInt64(r.m_timeStamp) &&
             s.WriteUInt32(r.m_compressed);
        if (r.m_buffer)
            for (std::uint32_t k = 0; ok && k < r.m_size; ++k)
                ok = s.WriteUInt8(r.m_buffer[k], true);
    }
    return ok;
}

// Reads versions 1 and 2. On failure the object is left with no leaves rather than with part of
// the stream.
bool PVS::SerializerGet(Serializer& s)
{
    std::int32_t version = 0;
    std::uint32_t count = 0;
    if (!s.ReadInt32(version) || version < 1 || version > 2 || !s.ReadUInt32(count)) {
        Recreate(0);
        return false;
    }
    // Records are kept as they arrive, so neither the count nor a size read
    // from the stream alone ever sizes an allocation.
    std::vector<DataBuffer> records;
    std::vector<std::uint8_t> bytes;
    bool ok = true;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        DataBuffer r;
        std::uint32_t size = 0;
        // Version 1 has no flag in the stream, so its records keep this default and count as zlib
        // data.
        std::uint32_t flag = 1;
        // A flag is raw words (0) or zlib data (1); anything else would be
        // read as raw words, and a damaged record must not hide leaves.
        ok = s.ReadUInt32(size) && s.ReadInt64(r.m_timeStamp) && (version < 2 || (s.ReadUInt32(flag) && flag <= 1));
        bytes.clear();
        for (std::uint32_t k = 0; ok && k < size; ++k) {
            std::uint8_t b = 0;
            ok = s.ReadUInt8(b, true);
            bytes.push_back(b);
        }
        if (!ok)
            break;
        if (size > 0) {
            // Allocate clears the stamp just read, so it is saved and put back; the flag is set
            // after it for the same reason.
            const std::int64_t stamp = r.m_timeStamp;
            r.Allocate(size);
            std::memcpy(r.m_buffer.get(), bytes.data(), size);
            r.m_timeStamp = stamp;
        }
        r.m_compressed = flag;
        records.push_back(std::move(r));
    }
    if (!ok) {
        Recreate(0);
        return false;
    }
    // Recreate clears the records, so it must run before the new ones are moved in.
    Recreate(std::uint32_t(records.size()));
    m_compressedPVSs = std::move(records);
    return true;
}

// One clock serves every PVS object; stamps already given do not change.
void PVS::SetClock(Clock clock)
{
    g_clock = clock;
}

}  // namespace Morvane
