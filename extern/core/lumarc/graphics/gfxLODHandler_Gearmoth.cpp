/*
 * Chooses one level of detail from the eye's distance to the body, then draws, shadows and picks
 * with that level's pieces alone. Each level has a near and a far distance and two lists of piece
 * pointers, normally pieces the body lists too. Update moves m_current, and submission and picking
 * use the level that Current returns. Chunks store pieces as positions in the body's lists, so the
 * body and its lists must be in place before Unserialize; Clone matches pieces by position in the
 * same way.
 */
#include "lumarc/graphics/gfxLODHandler_Gearmoth.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODShared.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>

namespace {
const char* const kSource = "gfxLODHandler_Gearmoth";
// Near, far and two counts.
constexpr int64_t kMinLevelBytes = 16;
constexpr int64_t kMinIndexBytes = 4;
// Used when there is no current level; being const like the level's lists seen through a const
// pointer, it lets the conditional pick either without a copy.
const std::vector<gfxGeometryPiece*> kNone;

// Appends the pieces found at the stored indices. An index outside the list, or any index when the
// list is null, is read and skipped, so out may gain fewer pieces than the stored count.
int ReadIndices(stoChunkReader& reader, std::vector<gfxGeometryPiece*>& out,
                const std::vector<gfxGeometryPiece*>* list)
{
    uint32_t count = 0;
    int result = reader.ReadUint32(&count);
    // Bounds the loop by the bytes left: 100 indices need 400 bytes.
    if (result < 0 || !gfxLODCountFits(reader, count, kMinIndexBytes))
        return -1;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t index = -1;
        result |= reader.ReadInt32(&index);
        if (reader.HasFailed())
            return -1;
        if (gfxGeometryPiece* piece = gfxLODPieceAt(list, index))
            out.push_back(piece);
    }
    return result;
}

int WriteIndices(stoChunkWriter& writer, const std::vector<gfxGeometryPiece*>& pieces,
                 const std::vector<gfxGeometryPiece*>* list)
{
    const uint32_t count = uint32_t(pieces.size());
    int result = writer.WriteUint32(&count);
    for (const gfxGeometryPiece* piece : pieces) {
        // An unlisted piece is written as -1, which keeps the number of entries equal to the count
        // above; ReadIndices skips it on loading.
        const int32_t index = gfxLODIndexOf(list, piece);
        result |= writer.WriteInt32(&index);
    }
    return result;
}

void Forget(std::vector<gfxGeometryPiece*>& pieces, const gfxGeometryPiece* piece)
{
    // Removes every occurrence, since AddPiece lets a level list the same piece twice.
    pieces.erase(std::remove(pieces.begin(), pieces.end(), piece), pieces.end());
}

// The piece at position 3 of oldList becomes the one at position 3 of newList, so both lists must
// have the same order. Pieces with no counterpart are left out.
void Remap(const std::vector<gfxGeometryPiece*>& from, const std::vector<gfxGeometryPiece*>& oldList,
           const std::vector<gfxGeometryPiece*>& newList, std::vector<gfxGeometryPiece*>& to)
{
    for (const gfxGeometryPiece* piece : from)
        if (gfxGeometryPiece* p = gfxLODPieceAt(&newList, gfxLODIndexOf(&oldList, piece)))
            to.push_back(p);
}
}  // namespace

int gfxLODHandler_Gearmoth::SubmitGeometry(gfxDisplayList& list)
{
    const Level* level = Current();
    return SubmitList(level ? level->pieces : kNone, list, true);
}

int gfxLODHandler_Gearmoth::SubmitShadowGeometry(gfxDisplayList& list)
{
    const Level* level = Current();
    return SubmitList(level ? level->shadowPieces : kNone, list, false);
}

bool gfxLODHandler_Gearmoth::IntersectRay(int mode, gfxPickRecord& record)
{
    const Level* level = Current();
    return level && PickList(level->pieces, mode, record);
}

void gfxLODHandler_Gearmoth::OnPieceRemoved(gfxGeometryPiece* piece)
{
    // Levels can share a piece, so each one is searched; a pointer left behind would still be
    // submitted after the body dropped the piece.
    for (Level& level : m_levels)
        Forget(level.pieces, piece);
}

void gfxLODHandler_Gearmoth::OnShadowPieceRemoved(gfxGeometryPiece* piece)
{
    for (Level& level : m_levels)
        Forget(level.shadowPieces, piece);
}

gfxLODHandler* gfxLODHandler_Gearmoth::Clone(gfxBody* body) const
{
    auto* clone = new gfxLODHandler_Gearmoth(body);
    clone->m_deadBand = m_deadBand;
    // Makes the levels that the loop indexes; the distances it fills in are overwritten there.
    clone->SetLevelCount(GetLevelCount());
    for (size_t i = 0; i < m_levels.size(); ++i) {
        Level& to = clone->m_levels[i];
        to.nearDistance = m_levels[i].nearDistance;
        to.farDistance = m_levels[i].farDistance;
        if (m_body && body) {
            Remap(m_levels[i].pieces, m_body->GetPieces(), body->GetPieces(), to.pieces);
            Remap(m_levels[i].shadowPieces, m_body->GetShadowPieces(), body->GetShadowPieces(), to.shadowPieces);
        }
    }
    // Larger than any real level number, so the clone starts at its last level instead of copying
    // m_current.
    clone->SetLevel(uint32_t(-1));
    return clone;
}

bool gfxLODHandler_Gearmoth::SetLevel(uint32_t level)
{
    if (level < m_levels.size()) {
        m_current = level;
        return true;
    }
    // An out-of-range request still changes the level, to the last one; false means the request
    // was not met, not that nothing happened.
    m_current = m_levels.empty() ? 0 : uint32_t(m_levels.size() - 1);
    return false;
}

void gfxLODHandler_Gearmoth::SetLevelCount(int count)
{
    if (count < 0)
        count = 0;
    const size_t n = size_t(count);
    if (n == m_levels.size())
        return;
    const size_t old = m_levels.size();
    m_levels.resize(n);
    for (size_t i = old; i < n; ++i) {
        Level& level = m_levels[i];
        // New levels continue from the previous far distance, each two dead bands deep. With a
        // dead band of 5, growing from none to three gives 0 to 10, 10 to 20 and 20 to 30.
        level.nearDistance = i == 0 ? 0.0f : m_levels[i - 1].farDistance;
        level.farDistance = level.nearDistance + 2.0f * m_deadBand;
    }
    if (n > 0 && m_current > n - 1)
        m_current = uint32_t(n - 1);
}

void gfxLODHandler_Gearmoth::AddPiece(uint32_t level, gfxGeometryPiece* piece, bool addToBody)
{
    // Also creates the levels in between: adding to level 2 of a one-level handler leaves three.
    if (level >= m_levels.size())
        SetLevelCount(int(level) + 1);
    m_levels[level].pieces.push_back(piece);
    // With addToBody false the piece must reach the body's list some other way before Serialize,
    // or it is saved as -1.
    if (addToBody && m_body)
        m_body->AddPiece(piece);
}

void gfxLODHandler_Gearmoth::AddShadowPiece(uint32_t level, gfxGeometryPiece* piece, bool addToBody)
{
    if (level >= m_levels.size())
        SetLevelCount(int(level) + 1);
    m_levels[level].shadowPieces.push_back(piece);
    if (addToBody && m_body)
        m_body->AddShadow(piece);
}

void gfxLODHandler_Gearmoth::Update(const matVector3& eye)
{
    if (m_levels.empty() || !m_body)
        return;
    if (m_current >= m_levels.size())
        m_current = uint32_t(m_levels.size() - 1);
    const phyBoundingBox& bounds = m_body->GetBounds();
    const matVector3 centre = m_body->GetTransform().TransformPoint(bounds.GetCentre());
    // Measured to the surface of the bounding sphere, so it is negative when the eye is inside.
    const float d = (centre - eye).Magnitude() - bounds.GetRadius();
    const Level& now = m_levels[m_current];
    // The level holds until d leaves its range by more than the dead band. For 10 to 20 with a
    // band of 2 it stays from 8 to 22, so an eye hovering near 20 does not flip between levels.
    if (d >= now.nearDistance - m_deadBand && d <= now.farDistance + m_deadBand)
        return;
    auto fits = [d](const Level& l) { return l.nearDistance <= d && d <= l.farDistance; };
    // Moving away searches only the later levels. With ranges 0 to 10, 10 to 20 and 20 to 30, a d
    // of 25 goes from level 0 straight to 2; 35 fits none and takes the last.
    if (d > now.farDistance + m_deadBand) {
        for (size_t i = m_current + 1; i < m_levels.size(); ++i) {
            if (fits(m_levels[i])) {
                m_current = uint32_t(i);
                return;
            }
        }
        m_current = uint32_t(m_levels.size() - 1);
        return;
    }
    // Visits m_current - 1 down to 0. A negative d fits no range that starts at 0 and so ends at
    // level 0.
    for (size_t i = m_current; i-- > 0;) {
        if (fits(m_levels[i])) {
            m_current = uint32_t(i);
            return;
        }
    }
    m_current = 0;
}

int gfxLODHandler_Gearmoth::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (gfxLODCheckHeader(scope, kTag, kSource) < 0)
        return -1;
    const std::vector<gfxGeometryPiece*>* pieces = m_body ? &m_body->GetPieces() : nullptr;
    const std::vector<gfxGeometryPiece*>* shadows = m_body ? &m_body->GetShadowPieces() : nullptr;
    // Cleared only after the header check, so a wrong tag or version leaves the old levels in
    // place.
    m_levels.clear();
    m_current = 0;
    uint32_t count = 0;
    int result = reader.ReadUint32(&count);
    // Must precede the resize, or a corrupt count could demand a huge allocation.
    if (result < 0 || !gfxLODCountFits(reader, count, kMinLevelBytes)) {
        COR_REPORT(kSource, corLevelError, "Error unserializing levels in gfxLODHandler_Gearmoth!");
        return -1;
    }
    m_levels.resize(count);
    for (Level& level : m_levels) {
        int part = reader.ReadFloat(&level.nearDistance);
        part |= reader.ReadFloat(&level.farDistance);
        if (part < 0)
            COR_REPORT(kSource, corLevelError, "Error unserializing levels in gfxLODHandler_Gearmoth!");
        // Failures are negative and OR keeps the sign bit, so one failed read leaves result
        // negative to the end, while part tells which read it was.
        result |= part;
        part = ReadIndices(reader, level.pieces, pieces);
        if (part < 0)
            COR_REPORT(kSource, corLevelError, "Error unserializing pieces in gfxLODHandler_Gearmoth!");
        result |= part;
        part = ReadIndices(reader, level.shadowPieces, shadows);
        if (part < 0)
            COR_REPORT(kSource, corLevelError, "Error unserializing shadow pieces in gfxLODHandler_Gearmoth!");
        result |= part;
        // A cut-short chunk fails every later read: stop instead of reporting each.
        if (reader.HasFailed())
            break;
    }
    const int band = reader.ReadFloat(&m_deadBand);
    if (band < 0)
        COR_REPORT(kSource, corLevelError, "Error unserializing dead band size in gfxLODHandler_Gearmoth!");
    result |= band;
    // Starts at the last level until Update measures a distance.
    SetLevel(uint32_t(-1));
    return result < 0 ? -1 : 0;
}

// Field order must match Unserialize: level count, then near, far, pieces and shadow pieces for
// each level, and the dead band last.
int gfxLODHandler_Gearmoth::Serialize(stoChunkWriter& writer)
{
    const std::vector<gfxGeometryPiece*>* pieces = m_body ? &m_body->GetPieces() : nullptr;
    const std::vector<gfxGeometryPiece*>* shadows = m_body ? &m_body->GetShadowPieces() : nullptr;
    int result = writer.BeginChunk(kTag, 1);
    const uint32_t count = uint32_t(m_levels.size());
    result |= writer.WriteUint32(&count);
    for (const Level& level : m_levels) {
        result |= writer.WriteFloat(&level.nearDistance);
        result |= writer.WriteFloat(&level.farDistance);
        if (result < 0)
            COR_REPORT(kSource, corLevelError, "Error serializing levels in gfxLODHandler_Gearmoth!");
        result |= WriteIndices(writer, level.pieces, pieces);
        if (result < 0)
            COR_REPORT(kSource, corLevelError, "Error serializing pieces in gfxLODHandler_Gearmoth!");
        result |= WriteIndices(writer, level.shadowPieces, shadows);
        if (result < 0)
            COR_REPORT(kSource, corLevelError, "Error serializing shadows in gfxLODHandler_Gearmoth!");
    }
    result |= writer.WriteFloat(&m_deadBand);
    if (result < 0)
        COR_REPORT(kSource, corLevelError, "Error serializing dead band size in gfxLODHandler_Gearmoth!");
    // Reached even after a failed write, so BeginChunk is always paired.
    result |= writer.EndChunk();
    return result < 0 ? -1 : 0;
}
