/*
 * Binds a private mesh body from an asset id and answers positions copied out of its vertex
 * buffers. Setting a name, cloning and reading a chunk all go through LoadBody, which drops the
 * old body, gathers the usable pieces and builds a new adapter. Only the id is stored or copied;
 * the body, the piece list and the adapter are derived from it and must be replaced together.
 */
#include "lumarc/particle/pfxGeoGenerator.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyAdapter.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cstring>

PRO_IMPLEMENT_CLASS(pfxGeoGenerator, "pfxPointGenerator", proCreate<pfxGeoGenerator>)
PRO_PROPERTY_EXPR(pfxGeoGenerator, Body, proPropertyStringNative, std::string(o->GetBodyId().GetNameText()),
                  o->SetBody(std::string(v)), "NULL")
// The adapter views the current body: a write keeps and destroys nothing.
PRO_PROPERTY_CUSTOM_(pfxGeoGenerator, BodyAdapter, proPropertyObjectNative,
                     static_cast<proObject*>(o->GetBodyAdapter()),
                     o->SetBodyAdapter(nullptr), (void)0,
                     proDeclareObjectAnnotations(this, "NULL", "gfxBodyAdapter", declared))

pfxGeoGenerator::~pfxGeoGenerator()
{
    DropBody();
}

void pfxGeoGenerator::DropBody()
{
    // The adapter views the body: it goes first.
    delete m_adapter;
    m_adapter = nullptr;
    // The list points into the body, so it is emptied before the body is deleted.
    m_pieces.clear();
    delete m_body;
    m_body = nullptr;
}

void pfxGeoGenerator::LoadBody()
{
    DropBody();
    if (m_bodyId.GetPolicy() != assPolicyNone) {
        auto* body = new gfxBody;
        // A failed bind is not an error for the caller: m_body stays null, the piece list stays
        // empty and Generate answers the origin.
        if (body->BindAsset(nullptr, m_bodyId) < 0) {
            delete body;
        } else {
            m_body = body;
            for (gfxGeometryPiece* piece : body->GetPieces()) {
                const uint32_t tag = piece->GetTypeTag();
                // Other kinds of piece are left out here, so Generate can pick from the list
                // without testing the kind again.
                if (tag == gfxGeometryPiece::kTag || tag == gfxGeometryPieceSkinned::kTag)
                    m_pieces.push_back(piece);
            }
        }
    }
    // Built even over a null body, so after any load the adapter exists; it is null only before
    // the first load or after a drop.
    m_adapter = new gfxBodyAdapter(m_body);
    PropertyChanged("BodyAdapter");
}

void pfxGeoGenerator::SetBody(const std::string& name)
{
    m_bodyId = assId(name, true);
    LoadBody();
}

pfxPointGenerator* pfxGeoGenerator::Clone()
{
    auto* clone = new pfxGeoGenerator;
    // Copying the id and binding again gives the clone its own body. Sharing the pointer would
    // have both destructors delete it.
    clone->m_bodyId = m_bodyId;
    clone->LoadBody();
    return clone;
}

matVector3 pfxGeoGenerator::Generate(float)
{
    matVector3 position(0.0f, 0.0f, 0.0f);
    if (m_pieces.empty())
        return position;
    // The pick knows the number of pieces but not their vertex counts, so a piece of 10 vertices
    // is not weighted down beside one of 1000. An empty piece can be picked too and gives the
    // origin.
    gfxGeometryPiece* piece = m_pieces[pfxSequenceDetail::PickIndex(uint32_t(m_pieces.size()))];
    gfxVertexBufferImpl* slice = piece->GetStream(0).Get();
    // A piece without vertices reads like one without a buffer.
    const uint32_t count = slice ? slice->GetCount() : 0;
    // A missing slice has count 0, so the stride is never asked of a null pointer. A stride
    // shorter than a position would let the copy run past the last vertex.
    if (count == 0 || slice->GetStride() < sizeof position)
        return position;
    // Read only: the contents stamp (and the copies made from it) stay valid.
    const uint8_t* data = slice->Lock(0, count, D3DLOCK_READONLY);
    if (!data)
        return position;
    // The position is taken from the start of the vertex: with a stride of 32, vertex 5 is read at
    // byte 160.
    std::memcpy(&position, data + size_t(pfxSequenceDetail::PickIndex(count)) * slice->GetStride(), sizeof position);
    slice->Unlock();
    return position;
}

int pfxGeoGenerator::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    const int result = m_bodyId.Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxGeoGenerator::Unserialize(stoChunkReader& reader)
{
    // Dropped before the chunk is checked, so a failed read leaves no body, pieces or adapter, and
    // Generate then answers the origin.
    DropBody();
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxGeoGenerator", "pfxGeoGenerator",
                       184, 201))
        return -1;
    const int result = m_bodyId.Unserialize(reader);
    if (result < 0)
        return result;
    // Reached only with an id read in full. A body that cannot be bound still counts as a
    // successful read.
    LoadBody();
    return 0;
}
