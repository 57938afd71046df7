#pragma once
// Free per-body string data shared by the collision and the mesh bodies:
// records of an id and (key, value) pairs, stored as a count and the
// records in order.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class stoChunkReader;
class stoChunkWriter;

// One attribute record: an id and its (key, value) pairs, kept as stored.
struct phyBodyRecord {
    int32_t m_id = 0;
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

int phySerializeRecords(stoChunkWriter& writer, const std::vector<phyBodyRecord>& records);
// Replaces records. Counts the chunk cannot hold are refused with a report
// naming owner (the class being read); 0 or -1.
int phyUnserializeRecords(stoChunkReader& reader, std::vector<phyBodyRecord>& records, const char* owner);
