/*
 * Shows or hides each piece by its own distance band, with drawn pieces and shadow pieces kept in
 * two separate lists. Update sets the shown flags from the eye position, and submission and ray
 * picking then read those flags, so Update has to run before them. In a chunk an entry names its
 * piece by index in the body's lists, so loading needs a body whose lists are already filled.
 * Cloning matches pieces by the same indices, in the old body and the new one.
 */
#include "lumarc/graphics/gfxLODHandler_SimpleDistance.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODShared.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>

namespace {
const char* const kSource = "gfxLODHandler_SimpleDistance";
// Index, shown byte, near, far.
constexpr int64_t kMinEntryBytes = 13;

using Entries = std::vector<gfxLODHandler_SimpleDistance::Entry>;

// Collects the pieces in entry order. A piece entered with two overlapping bands comes out twice.
std::vector<gfxGeometryPiece*> Shown(const Entries& entries)
{
    std::vector<gfxGeometryPiece*> out;
    for (const auto& e : entries)
        if (e.shown)
            out.push_back(e.piece);
    return out;
}

// Replaces the entries with those of the chunk. On a failed read it returns -1 and the entries
// read so far stay in the list.
int ReadEntries(stoChunkReader& reader, Entries& entries, const std::vector<gfxGeometryPiece*>* list)
{
    entries.clear();
    uint32_t count = 0;
    int result = reader.ReadUint32(&count);
    // The count comes from the stream, so it is checked before the loop: 10 entries need at least
    // 130 bytes left.
    if (result < 0 || !gfxLODCountFits(reader, count, kMinEntryBytes))
        return -1;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t index = -1;
        uint8_t shown = 0;
        float nearDistance = 0.0f, farDistance = 0.0f;
        // Results are joined by OR, which keeps the sign bit, so one negative result leaves the
        // whole negative.
        result |= reader.ReadInt32(&index);
        result |= reader.ReadByte(&shown);
        result |= reader.ReadFloat(&nearDistance);
        result |= reader.ReadFloat(&farDistance);
        if (reader.HasFailed())
            return -1;
        // An index without a piece drops the entry only after its 13 bytes are consumed, so the
        // next entry still lines up.
        if (gfxGeometryPiece* piece = gfxLODPieceAt(list, index))
            entries.push_back({piece, shown != 0, nearDistance, farDistance});
    }
    return result;
}

int WriteEntries(stoChunkWriter& writer, const Entries& entries, const std::vector<gfxGeometryPiece*>* list)
{
    const uint32_t count = uint32_t(entries.size());
    int result = writer.WriteUint32(&count);
    for (const auto& e : entries) {
        // A piece missing from the list, or no list at all, is stored as -1. The record is still
        // written so that the count holds, and ReadEntries drops it on loading.
        const int32_t index = gfxLODIndexOf(list, e.piece);
        const uint8_t shown = e.shown ? 1 : 0;
        result |= writer.WriteInt32(&index);
        result |= writer.WriteByte(&shown);
        result |= writer.WriteFloat(&e.nearDistance);
        result |= writer.WriteFloat(&e.farDistance);
    }
    return result;
}

// Erases every entry of the piece, since adding does not prevent one piece from having several
// bands.
void Forget(Entries& entries, const gfxGeometryPiece* piece)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), [piece](const auto& e) { return e.piece == piece; }),
                  entries.end());
}

// Carries entries over by position: the piece at index 3 of the old list becomes whatever stands
// at index 3 of the new one. Both lists therefore need the same order, and entries without a
// counterpart are left out.
void CloneEntries(const Entries& from, const std::vector<gfxGeometryPiece*>& oldList,
                  const std::vector<gfxGeometryPiece*>& newList, Entries& to)
{
    for (const auto& e : from) {
        if (gfxGeometryPiece* piece = gfxLODPieceAt(&newList, gfxLODIndexOf(&oldList, e.piece)))
            to.push_back({piece, false, e.nearDistance, e.farDistance});
    }
}

void UpdateEntries(Entries& entries, const matVector3& eye)
{
    for (auto& e : entries) {
        gfxGeometryPiece* piece = e.piece;
        const phySkeleton* skeleton = piece->GetSkeleton();
        // A piece on a bone is bound again when the skeleton's counter has moved on, before its
        // transform is read for the distance.
        if (piece->GetBoneId().IsValid() && skeleton && piece->GetBoundRevision() != skeleton->GetChangeCounter())
            piece->BindToBone();
        const matTransform* t = piece->GetTransform();
        // Without a transform the distance counts as 0, so only a band starting at 0 or below
        // shows the piece.
        const float d = t ? (t->GetPosition() - eye).Magnitude() : 0.0f;
        // The far end is excluded so that adjoining bands never overlap: with 0 to 50 and 50 to
        // 100, a distance of 50 shows only the second.
        e.shown = d >= e.nearDistance && d < e.farDistance;
    }
}
}  // namespace

// A null body only detaches the handler. The entries stay, and the next body set receives their
// pieces.
void gfxLODHandler_SimpleDistance::SetBody(gfxBody* body)
{
    m_body = body;
    if (!body)
        return;
    for (const Entry& e : m_pieces)
        body->AddPiece(e.piece);
    for (const Entry& e : m_shadows)
        body->AddShadow(e.piece);
}

int gfxLODHandler_SimpleDistance::SubmitGeometry(gfxDisplayList& list)
{
    return SubmitList(Shown(m_pieces), list, true);
}

int gfxLODHandler_SimpleDistance::SubmitShadowGeometry(gfxDisplayList& list)
{
    return SubmitList(Shown(m_shadows), list, false);
}

// Picks only among shown pieces, so a hidden piece cannot be hit.
bool gfxLODHandler_SimpleDistance::IntersectRay(int mode, gfxPickRecord& record)
{
    return PickList(Shown(m_pieces), mode, record);
}

void gfxLODHandler_SimpleDistance::OnPieceRemoved(gfxGeometryPiece* piece) { Forget(m_pieces, piece); }

void gfxLODHandler_SimpleDistance::OnShadowPieceRemoved(gfxGeometryPiece* piece) { Forget(m_shadows, piece); }

gfxLODHandler* gfxLODHandler_SimpleDistance::Clone(gfxBody* body) const
{
    auto* clone = new gfxLODHandler_SimpleDistance(body);
    // Indices can be translated only with both bodies present; otherwise the clone comes back
    // without entries.
    if (m_body && body) {
        CloneEntries(m_pieces, m_body->GetPieces(), body->GetPieces(), clone->m_pieces);
        CloneEntries(m_shadows, m_body->GetShadowPieces(), body->GetShadowPieces(), clone->m_shadows);
    }
    return clone;
}

void gfxLODHandler_SimpleDistance::AddPiece(gfxGeometryPiece* piece, float nearDistance, float farDistance,
                                            bool addToBody)
{
    m_pieces.push_back({piece, false, nearDistance, farDistance});
    // When the piece is not handed to the body, it must already be in the body's list for
    // Serialize to find its index.
    if (addToBody && m_body)
        m_body->AddPiece(piece);
}

void gfxLODHandler_SimpleDistance::AddShadowPiece(gfxGeometryPiece* piece, float nearDistance, float farDistance,
                                                  bool addToBody)
{
    m_shadows.push_back({piece, false, nearDistance, farDistance});
    if (addToBody && m_body)
        m_body->AddShadow(piece);
}

void gfxLODHandler_SimpleDistance::Update(const matVector3& eye)
{
    UpdateEntries(m_pieces, eye);
    UpdateEntries(m_shadows, eye);
}

int gfxLODHandler_SimpleDistance::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (gfxLODCheckHeader(scope, kTag, kSource) < 0)
        return -1;
    int result = ReadEntries(reader, m_pieces, m_body ? &m_body->GetPieces() : nullptr);
    if (result < 0)
        COR_REPORT(kSource, corLevelError, "Error unserializing pieces in gfxLODHandler_SimpleDistance!");
    // Shadows are read even after the pieces failed, and either failure makes the final result -1.
    const int shadows = ReadEntries(reader, m_shadows, m_body ? &m_body->GetShadowPieces() : nullptr);
    if (shadows < 0)
        COR_REPORT(kSource, corLevelError, "Error unserializing shadows in gfxLODHandler_SimpleDistance!");
    result |= shadows;
    return result < 0 ? -1 : 0;
}

int gfxLODHandler_SimpleDistance::Serialize(stoChunkWriter& writer)
{
    int result = writer.BeginChunk(kTag, 1);
    result |= WriteEntries(writer, m_pieces, m_body ? &m_body->GetPieces() : nullptr);
    if (result < 0)
        COR_REPORT(kSource, corLevelError, "Error serializing pieces in gfxLODHandler_SimpleDistance!");
    const int shadows = WriteEntries(writer, m_shadows, m_body ? &m_body->GetShadowPieces() : nullptr);
    if ((result | shadows) < 0)
        COR_REPORT(kSource, corLevelError, "Error serializing shadows in gfxLODHandler_SimpleDistance!");
    result |= shadows;
    // The chunk is closed even after a failed write, to pair with BeginChunk.
    result |= writer.EndChunk();
    return result < 0 ? -1 : 0;
}
