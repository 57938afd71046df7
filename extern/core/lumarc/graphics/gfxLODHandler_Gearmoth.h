#pragma once
// Level of detail by levels: pieces grouped into levels with distance
// bands; the current level changes only once the viewer leaves its band by
// more than a dead band, against flicker. Stored as 'LDGM'.
#include "lumarc/graphics/gfxLODHandler.h"
#include "ostrel2/math/matVector3.h"

class gfxLODHandler_Gearmoth : public gfxLODHandler {
public:
    static constexpr uint32_t kTag = assFourCC('L', 'D', 'G', 'M');
    struct Level {
        std::vector<gfxGeometryPiece*> pieces;
        std::vector<gfxGeometryPiece*> shadowPieces;
        float nearDistance = 0.0f;
        float farDistance = 0.0f;
    };

    explicit gfxLODHandler_Gearmoth(gfxBody* body) : gfxLODHandler(body) {}

    int Unserialize(stoChunkReader& reader) override;
    uint32_t GetTypeTag() const override { return kTag; }
    int SubmitGeometry(gfxDisplayList& list) override;
    int SubmitShadowGeometry(gfxDisplayList& list) override;
    bool IntersectRay(int mode, gfxPickRecord& record) override;
    int Serialize(stoChunkWriter& writer) override;
    void OnPieceRemoved(gfxGeometryPiece* piece) override;
    void OnShadowPieceRemoved(gfxGeometryPiece* piece) override;
    // At its last level.
    gfxLODHandler* Clone(gfxBody* body) const override;
    // Below the count: current, true; otherwise the last level, false.
    bool SetLevel(uint32_t level) override;
    // New levels continue the bands, each two dead bands wide.
    void SetLevelCount(int count) override;
    int GetLevel() const override { return int(m_current); }
    int GetLevelCount() const override { return int(m_levels.size()); }

    // Adds levels up to level when needed.
    void AddPiece(uint32_t level, gfxGeometryPiece* piece, bool addToBody);
    void AddShadowPiece(uint32_t level, gfxGeometryPiece* piece, bool addToBody);
    // Moves the current level from the eye's distance to the body's bounds.
    void Update(const matVector3& eye);

    const std::vector<Level>& GetLevels() const { return m_levels; }
    float GetDeadBand() const { return m_deadBand; }
    void SetDeadBand(float band) { m_deadBand = band; }

private:
    const Level* Current() const { return m_current < m_levels.size() ? &m_levels[m_current] : nullptr; }

    std::vector<Level> m_levels;
    uint32_t m_current = 0;
    float m_deadBand = 5.0f;
};
