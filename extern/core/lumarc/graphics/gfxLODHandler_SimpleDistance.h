#pragma once
// Level of detail by distance band per piece: each entry is shown while the
// viewer's distance to its piece lies in [near, far). Stored as 'LDSD'.
#include "lumarc/graphics/gfxLODHandler.h"
#include "ostrel2/math/matVector3.h"

class gfxLODHandler_SimpleDistance : public gfxLODHandler {
public:
    static constexpr uint32_t kTag = assFourCC('L', 'D', 'S', 'D');
    struct Entry {
        gfxGeometryPiece* piece = nullptr;
        bool shown = false;
        float nearDistance = 0.0f;
        float farDistance = 0.0f;
    };

    explicit gfxLODHandler_SimpleDistance(gfxBody* body) : gfxLODHandler(body) {}

    int Unserialize(stoChunkReader& reader) override;
    uint32_t GetTypeTag() const override { return kTag; }
    // Also hands every entry's piece to the body's lists.
    void SetBody(gfxBody* body) override;
    int SubmitGeometry(gfxDisplayList& list) override;
    int SubmitShadowGeometry(gfxDisplayList& list) override;
    bool IntersectRay(int mode, gfxPickRecord& record) override;
    int Serialize(stoChunkWriter& writer) override;
    void OnPieceRemoved(gfxGeometryPiece* piece) override;
    void OnShadowPieceRemoved(gfxGeometryPiece* piece) override;
    // Shows nothing until its next update.
    gfxLODHandler* Clone(gfxBody* body) const override;

    // A new entry starts hidden.
    void AddPiece(gfxGeometryPiece* piece, float nearDistance, float farDistance, bool addToBody);
    void AddShadowPiece(gfxGeometryPiece* piece, float nearDistance, float farDistance, bool addToBody);
    // Recomputes every shown flag from the eye's distance to each piece.
    void Update(const matVector3& eye);

    const std::vector<Entry>& GetEntries() const { return m_pieces; }
    const std::vector<Entry>& GetShadowEntries() const { return m_shadows; }

private:
    std::vector<Entry> m_pieces;
    std::vector<Entry> m_shadows;
};
