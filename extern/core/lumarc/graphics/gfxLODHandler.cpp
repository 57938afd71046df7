/*
 * Gives handlers their default behaviour, drawing, shadowing and picking all of the body's pieces,
 * and holds the helpers that the concrete kinds build on. The default methods pass one of the
 * body's lists to SubmitList or PickList; without a body they draw and hit nothing. The free
 * functions convert between pieces and list positions, and check chunk headers and counts during
 * loading.
 */
#include "lumarc/graphics/gfxLODHandler.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODHandler_Gearmoth.h"
#include "lumarc/graphics/gfxLODHandler_SimpleDistance.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxLODShared.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

int gfxLODHandler::SubmitList(const std::vector<gfxGeometryPiece*>& pieces, gfxDisplayList& list, bool tools)
{
    gfxToolFactory* factory = tools ? gfxToolFactory::GetInstance() : nullptr;
    for (size_t i = 0; i < pieces.size(); ++i) {
        pieces[i]->Submit(&list);
        // Tools go in right after their own piece, not after the whole list.
        if (factory)
            factory->SubmitTools(pieces[i], &list);
    }
    return 0;
}

bool gfxLODHandler::PickList(const std::vector<gfxGeometryPiece*>& pieces, int mode, gfxPickRecord& record)
{
    bool hit = false;
    for (gfxGeometryPiece* piece : pieces) {
        if (piece->IntersectRay(mode, record)) {
            hit = true;
            // With flags 0 the first hit in list order is enough; otherwise the remaining pieces
            // are tested against the same record.
            if (record.flags == 0)
                return true;
        }
    }
    return hit;
}

int gfxLODHandler::SubmitGeometry(gfxDisplayList& list)
{
    return m_body ? SubmitList(m_body->GetPieces(), list, true) : 0;
}

int gfxLODHandler::SubmitShadowGeometry(gfxDisplayList& list)
{
    return m_body ? SubmitList(m_body->GetShadowPieces(), list, false) : 0;
}

bool gfxLODHandler::IntersectRay(int mode, gfxPickRecord& record)
{
    return m_body && PickList(m_body->GetPieces(), mode, record);
}

namespace {
template <class T>
gfxLODHandler* Make()
{
    // Made without a body: gfxLODHandler_Gearmoth, for one, needs SetBody before Unserialize, or
    // its stored indices resolve to no pieces.
    return new T(nullptr);
}

void RegisterOnce(uint32_t tag, gfxLODHandler* (*creator)())
{
    // A tag that already has a creator keeps it, so RegisterCreators can run again.
    if (!gfxLODHandler::GetCreatorMap().count(tag))
        gfxLODHandler::RegisterCreator(tag, creator);
}
}  // namespace

void gfxLODHandler::RegisterCreators()
{
    RegisterOnce(gfxLODHandler_SimpleDistance::kTag, &Make<gfxLODHandler_SimpleDistance>);
    RegisterOnce(gfxLODHandler_Gearmoth::kTag, &Make<gfxLODHandler_Gearmoth>);
}

// ---- shared by the kinds

gfxGeometryPiece* gfxLODPieceAt(const std::vector<gfxGeometryPiece*>* list, int32_t index)
{
    // The -1 that gfxLODIndexOf returns for an unlisted piece gives null here, so the two can be
    // chained.
    if (!list || index < 0 || size_t(index) >= list->size())
        return nullptr;
    return (*list)[size_t(index)];
}

int32_t gfxLODIndexOf(const std::vector<gfxGeometryPiece*>* list, const gfxGeometryPiece* piece)
{
    if (!list)
        return -1;
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i] == piece)
            return int32_t(i);
    return -1;
}

bool gfxLODCountFits(stoChunkReader& reader, uint32_t count, int64_t minBytes)
{
    // Multiplied in 64 bits: 0x10000000 items of 16 bytes would wrap to 0 in 32 bits and seem to
    // fit.
    return int64_t(count) * minBytes <= reader.GetBytesLeft();
}

int gfxLODCheckHeader(const stoChunkReaderScope& scope, uint32_t tag, const char* className)
{
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != tag) {
        COR_REPORT(className, corLevelError, "Invalid TAG unserializing %s", className);
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(className, corLevelError, "Invalid chunk version unserializing %s", className);
        return -1;
    }
    return 0;
}
