#pragma once
// A mesh body's level-of-detail handler: once a body has one, the handler
// decides which of the body's pieces are drawn, shadowed and picked. It
// keeps references into the body's two piece lists and is told of every
// addition and removal. Stored as one chunk inside the body chunk and made
// from that chunk's tag by a tag-keyed factory.
#include <cstdint>
#include <vector>

#include "lumarc/assets/assId.h"
#include "ostrel2/storage/stoAbstractUnserializationFactory.h"

class gfxBody;
class gfxDisplayList;
class gfxGeometryPiece;
class stoChunkWriter;
struct gfxPickRecord;

class gfxLODHandler : public stoAbstractUnserializationFactory<gfxLODHandler> {
public:
    static constexpr uint32_t kTag = assFourCC('L', 'O', 'D', 'H');

    gfxLODHandler() = default;
    explicit gfxLODHandler(gfxBody* body) : m_body(body) {}
    ~gfxLODHandler() override = default;

    virtual uint32_t GetTypeTag() const { return kTag; }
    virtual void SetBody(gfxBody* body) { m_body = body; }
    // Every piece of the body, then its tool geometry.
    virtual int SubmitGeometry(gfxDisplayList& list);
    virtual int SubmitShadowGeometry(gfxDisplayList& list);
    // After a hit a record with flags 0 ends the search.
    virtual bool IntersectRay(int mode, gfxPickRecord& record);
    virtual int Serialize(stoChunkWriter& writer) = 0;
    virtual void OnPieceRemoved(gfxGeometryPiece* piece) { (void)piece; }
    virtual void OnPieceAdded(gfxGeometryPiece* piece) { (void)piece; }
    virtual void OnShadowPieceRemoved(gfxGeometryPiece* piece) { (void)piece; }
    virtual void OnShadowPieceAdded(gfxGeometryPiece* piece) { (void)piece; }
    // A handler for body, whose lists are copies of this body's, in order.
    virtual gfxLODHandler* Clone(gfxBody* body) const = 0;
    virtual void GetLevelPieces(int level, std::vector<gfxGeometryPiece*>& out) const
    {
        (void)level;
        (void)out;
    }
    virtual void GetLevelShadowPieces(int level, std::vector<gfxGeometryPiece*>& out) const
    {
        (void)level;
        (void)out;
    }
    virtual bool SetLevel(uint32_t level)
    {
        (void)level;
        return false;
    }
    virtual void SetLevelCount(int count) { (void)count; }
    virtual int GetLevel() const { return 0; }
    virtual int GetLevelCount() const { return 0; }

    gfxBody* GetBody() const { return m_body; }

    // The engine's handler kinds, 'LDSD' then 'LDGM'.
    static void RegisterCreators();

protected:
    // Submission and picking over a chosen list, shared by the kinds.
    static int SubmitList(const std::vector<gfxGeometryPiece*>& pieces, gfxDisplayList& list, bool tools);
    static bool PickList(const std::vector<gfxGeometryPiece*>& pieces, int mode, gfxPickRecord& record);

    gfxBody* m_body = nullptr;
};
