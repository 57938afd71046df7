/*
 * Reads and holds a catalog of asset ids, each with a count, plus parent-to-child edges between
 * ids. Unserialize empties both tables, then fills them from one tagged chunk: first the counts,
 * then the edge groups, each section led by a marker of 1. The master object owns one catalog on
 * the heap and replaces it on each Read.
 */
#include "lumarc/assets/assCatalog.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace {
constexpr uint32_t kTagCatalog = assFourCC('C', 'T', 'L', 'G');
const char* const kSource = "assets/assCatalog";
}  // namespace

void assCatalog::GetAllIds(std::vector<assId>& out) const
{
    // Ids are appended, so whatever the caller already has in the list stays.
    out.reserve(out.size() + m_counts.size());
    for (const auto& [id, count] : m_counts)
        out.push_back(id);
}

void assCatalog::Clear()
{
    m_edges.clear();
    m_counts.clear();
}

void assCatalog::AddEdge(const assId& parent, const assId& child)
{
    // Only this parent's edges are scanned, so a repeated child costs a short search and adds
    // nothing.
    auto [first, last] = m_edges.equal_range(parent);
    for (auto it = first; it != last; ++it) {
        if (it->second == child)
            return;
    }
    m_edges.emplace_hint(last, parent, child);
}

int assCatalog::Unserialize(stoChunkReader& reader)
{
    // Clearing comes first, so a failed read leaves no old data, though entries read before the
    // failure remain.
    Clear();
    if (reader.BeginChunk() < 0) {
        COR_REPORT_AT(kSource, 80, corLevelError, "Invalid TAG unserializing assCatalog");
        return -1;
    }
    // Every way out of the body closes the chunk.
    const auto body = [&]() -> int {
        if (reader.GetChunkTag() != kTagCatalog) {
            COR_REPORT_AT(kSource, 80, corLevelError, "Invalid TAG unserializing assCatalog");
            return -1;
        }
        const uint32_t version = reader.GetChunkVersion();
        if (version == 1 || version == 2) {
            COR_REPORT_AT(kSource, 86, corLevelError, "Old (and unsupported) catalog version found.");
            return -1;
        }
        if (version != 3)
            return -1;

        uint32_t marker = 0;
        uint32_t number = 0;
        if (reader.ReadUint32(&marker) < 0 || marker != 1 || reader.ReadUint32(&number) < 0)
            return -1;
        // Counts come from the file: the loop ends at the first failed read,
        // so a large number costs no memory beyond what the file holds.
        for (uint32_t i = 0; i < number; ++i) {
            assId id;
            uint32_t count = 0;
            if (id.Unserialize(reader) < 0 || reader.ReadUint32(&count) < 0)
                return -1;
            m_counts.emplace(id, count);
        }

        if (reader.ReadUint32(&marker) < 0 || marker != 1)
            return -1;
        // Groups carry no total; a group with zero children ends the list, and its parent id is
        // read but ignored. For example, A 2 B C, then X 0, gives the edges A-B and A-C and
        // returns 0.
        for (;;) {
            assId parent;
            if (parent.Unserialize(reader) < 0 || reader.ReadUint32(&number) < 0)
                return -1;
            if (number == 0)
                return 0;
            for (uint32_t i = 0; i < number; ++i) {
                assId child;
                if (child.Unserialize(reader) < 0)
                    return -1;
                AddEdge(parent, child);
            }
        }
    };
    const int result = body();
    reader.EndChunk();
    return result;
}

assCatalogMaster::~assCatalogMaster() { delete m_catalog; }

int assCatalogMaster::Read(stoFile* stream, const assId& loadId, assContextBase* context)
{
    delete m_catalog;
    m_catalog = new assCatalog();
    return assSerializedBase::Read(stream, loadId, context);
}

int assCatalogMaster::Unserialize(stoChunkReader& reader)
{
    // Covers a call made without Read, when no catalog exists yet.
    if (!m_catalog)
        m_catalog = new assCatalog();
    return m_catalog->Unserialize(reader);
}
