/*
 * Stores and reloads lists of attribute records as a flat run of values: a count, then for each
 * record its id, pair count and strings. The reader follows the writer's order value by value, so
 * a change to one needs the same change in the other. Neither opens a chunk, which leaves that to
 * the caller.
 */
#include "lumarc/physics/phyBodyRecord.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace {
// Fewest bytes a stored record (id and pair count) and a stored pair (two
// terminated or quoted strings) can take; bounds the counts before anything
// is allocated, in either mode.
constexpr int64_t kMinRecordBytes = 4;
constexpr int64_t kMinPairBytes = 2;
}  // namespace

int phySerializeRecords(stoChunkWriter& writer, const std::vector<phyBodyRecord>& records)
{
    const uint32_t count = uint32_t(records.size());
    int result = writer.WriteUint32(&count);
    for (const phyBodyRecord& record : records) {
        result |= writer.WriteInt32(&record.m_id);
        const uint32_t pairs = uint32_t(record.m_pairs.size());
        result |= writer.WriteUint32(&pairs);
        for (const auto& pair : record.m_pairs) {
            result |= writer.WriteString(pair.first);
            result |= writer.WriteString(pair.second);
        }
    }
    return result;
}

int phyUnserializeRecords(stoChunkReader& reader, std::vector<phyBodyRecord>& records, const char* owner)
{
    uint32_t count = 0;
    int result = reader.ReadUint32(&count);
    if (reader.HasFailed())
        return -1;
    // Widened before multiplying: in 32 bits a count of 1073741825 times 4 would wrap to 4 and
    // pass.
    if (int64_t(count) * kMinRecordBytes > reader.GetBytesLeft()) {
        COR_REPORT(owner, corLevelError, "Record count %u exceeds the chunk unserializing %s", unsigned(count), owner);
        return -1;
    }
    // Earlier contents go only after the count is accepted. If reading stops later, the list keeps
    // its full length, with untouched records at id 0 and no pairs.
    records.assign(count, phyBodyRecord());
    for (phyBodyRecord& record : records) {
        uint32_t pairs = 0;
        result |= reader.ReadInt32(&record.m_id);
        result |= reader.ReadUint32(&pairs);
        if (reader.HasFailed())
            break;
        if (int64_t(pairs) * kMinPairBytes > reader.GetBytesLeft()) {
            COR_REPORT(owner, corLevelError, "Pair count %u exceeds the chunk unserializing %s", unsigned(pairs),
                       owner);
            result = -1;
            break;
        }
        record.m_pairs.resize(pairs);
        for (auto& pair : record.m_pairs) {
            result |= reader.ReadString(pair.first);
            result |= reader.ReadString(pair.second);
            // Leaves only the pair loop; the same test after it ends the record loop.
            if (reader.HasFailed())
                break;
        }
        if (reader.HasFailed())
            break;
    }
    return result < 0 ? -1 : result;
}
