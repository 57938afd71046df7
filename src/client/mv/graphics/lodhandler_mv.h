#pragma once
// The game's level-of-detail handler: levels of pieces with relevance
// thresholds, built at run time from the pieces of a body and of a lower
// detail body, the level chosen once a second from the scene body's
// relevance. Never stored.
#include "lumarc/graphics/gfxLODHandler.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class SceneBody;

class LODHandler_MV : public gfxLODHandler {
public:
    static constexpr uint32_t kTag = assFourCC('L', 'D', 'M', 'V');
    // Level numbers read from art beyond this are refused.
    static constexpr int kMaxArtLevel = 15;

    struct Level {
        std::vector<gfxGeometryPiece*> pieces;
        std::vector<gfxGeometryPiece*> shadows;
        float threshold = 100.0f;
    };

    LODHandler_MV() = default;
    explicit LODHandler_MV(gfxBody* body) : gfxLODHandler(body) {}

    uint32_t GetTypeTag() const override { return kTag; }
    int Unserialize(stoChunkReader&) override { return 0; }
    int Serialize(stoChunkWriter&) override { return 0; }
    int SubmitGeometry(gfxDisplayList& list) override;
    int SubmitShadowGeometry(gfxDisplayList& list) override;
    bool IntersectRay(int mode, gfxPickRecord& record) override;
    void OnPieceRemoved(gfxGeometryPiece* piece) override;
    void OnPieceAdded(gfxGeometryPiece* piece) override;
    void OnShadowPieceRemoved(gfxGeometryPiece* piece) override;
    void OnShadowPieceAdded(gfxGeometryPiece* piece) override;
    gfxLODHandler* Clone(gfxBody* body) const override;
    void GetLevelPieces(int level, std::vector<gfxGeometryPiece*>& out) const override;
    void GetLevelShadowPieces(int level, std::vector<gfxGeometryPiece*>& out) const override;
    bool SetLevel(uint32_t level) override;
    void SetLevelCount(int count) override;
    int GetLevel() const override { return int(m_currentLevel); }
    int GetLevelCount() const override { return int(m_levels.size()); }

    // The per-second choice, after the scene body's relevance changed.
    void Update();

    // (level, percent) from the piece's properties; false (reported, or
    // logged for a level out of range) leaves level 0 and percent 100.
    bool GetLODData(gfxGeometryPiece* pPiece, int& level, float& percent);
    void ReregisterBodyPieces(gfxBody* source, uint32_t level, bool move);
    void SetLevelThreshold(uint32_t level, float percent);
    float GetLevelThreshold(uint32_t level) const;

    void SetSceneBody(SceneBody* body) { m_sceneBody = body; }
    SceneBody* GetSceneBody() const { return m_sceneBody; }
    int GetPreviousLevel() const { return m_previousLevel; }
    bool GetDrawAttachments() const { return m_drawAttachments; }
    bool IsUsableAsLowQuality() const { return m_usableAsLowQuality; }

private:
    void AddToLevel(gfxGeometryPiece* piece, bool shadow);

    std::vector<Level> m_levels;
    uint32_t m_currentLevel = 0;
    int m_previousLevel = -1;
    bool m_drawAttachments = true;
    bool m_usableAsLowQuality = true;
    SceneBody* m_sceneBody = nullptr;
};

} // namespace Morvane
