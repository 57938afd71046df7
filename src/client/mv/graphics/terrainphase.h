#pragma once
// The terrain pieces' phase, drawn first (before the engine's opaque group):
// every piece's first layer pass before any piece's second, with one shared
// terrain effect, in normal, deferred (G-buffer), overdraw and shadow-map
// views.
#include "client/mv/graphics/gamephase.h"

#include <memory>
#include <utility>
#include <vector>

class effEffect;
class effTechnique;

namespace Morvane {

class TerrainGeoPiece;

class TerrainPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "Terrain";
    static constexpr const char* kEffectName = "MVTerrain.fx";
    enum { kSubPhaseID = 1 };
    static constexpr int kBucketCount = 4;
    class PhaseMapper : public GamePhaseMapper<TerrainPhase> {};

    explicit TerrainPhase(gfxView* view);
    ~TerrainPhase() override;
    float GetSortKey() override { return 0.95f; }
    // 'TPCE' pieces into the bucket of their pass count, the last 'TPCC'
    // piece kept; anything else refused (0).
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void ResetPieceList() override;
    int RenderPieceList() override;
    static int RegisterPhaseMapper();

    // Bucket k: pieces of k + 1 passes (0 also none, 3 also more).
    static int BucketFor(int passes);
    const std::vector<gfxDisplayListEntry*>& GetBucket(int k) const { return m_buckets[k]; }
    gfxDisplayListEntry* GetClientEntry() const { return m_clientEntry; }
    // The shared effect (none until the first frame with pieces, and again
    // after a device loss).
    static effEffect* GetTerrainEffect() { return m_terrainEffect; }
    // Drops the shared effects; the next frame loads them again.
    static void ReleaseTerrainEffects();

private:
    class DeviceObserver;

    int RenderNormal();
    int RenderOverdraw();
    int RenderDeferred();
    int RenderShadowMap();
    void DrawEntry(gfxDisplayListEntry* entry, int pass, effEffect& effect, effTechnique* technique, bool shadow);
    void DrawBuckets(int pass, effEffect& effect, effTechnique* technique, bool shadow, int lastBucket);

    std::vector<gfxDisplayListEntry*> m_buckets[kBucketCount];
    gfxDisplayListEntry* m_clientEntry = nullptr;
    bool m_queued = false;
    std::unique_ptr<DeviceObserver> m_observer;

    static effEffect* m_terrainEffect;
    // Shadow maps draw with a private copy in the first technique mode, so
    // that the shared instance keeps the second mode the other views use.
    static effEffect* m_shadowEffect;
};

}  // namespace Morvane
