#pragma once
// One foliage cell: every rule of the foliage sets of the texture layers
// visible in its 33 x 33 samples placed over them, grouped per rule. Built
// on the foliage loader thread, then used by the main thread alone.
#include "ostrel2/math/matVector3.h"
#include "shared/mv/terrain/terrainfirst.h"

#include <cstdint>
#include <map>

class gfxView;

namespace Morvane {

class TerrainManagerClient;
class TerrainPatchRect;
class TerrainSample;
class TribbleLayer;
class TribbleManager;

class TribbleCell {
public:
    enum { MAX_USED_CHANNELS = 255 };
    // Most instances one sample places, whatever spacing and density say.
    static constexpr int32_t kMaxInstancesPerSample = 100;
    // Most instances one cell holds, whatever its layers' sets and rules ask
    // for: two rules at the per-sample cap over every one of its samples
    // (about 42 MB of transforms).
    static constexpr int32_t kMaxInstancesPerCell = 2 * kMaxInstancesPerSample * 33 * 33;

    TribbleCell(TribbleManager* manager, uint32_t id);
    ~TribbleCell();

    void Initialize(TerrainManagerClient* terrain, const TerrainPatchRect* patch);
    void InitializeTribbleLayer(const Terrain::TribbleLayer& rule, uint8_t channel, TerrainManagerClient* terrain,
                                const TerrainPatchRect* patch);
    void Submit(gfxView* view);
    void SetPercentToRender(float val);
    TribbleLayer* GetOrCreateLayer(const Terrain::TribbleLayer& rule);
    void ClearLayers();

    bool IsInitialized() const { return m_initialized; }
    bool HasLayers() const { return !m_layers.empty(); }
    uint32_t GetId() const { return m_id; }
    const matVector3& GetCentre() const { return m_centre; }
    float GetRadius() const { return m_radius; }
    float GetMaxViewDistance() const { return m_maxViewDistance; }
    const std::multimap<uint32_t, TribbleLayer*>& GetLayers() const { return m_layers; }

    // The share of the sample's ground the channel shows through the slots
    // of higher channels.
    static float ChannelOpacity(const TerrainSample& sample, uint8_t channel);
    // Adler-32 of the name, 0 for an empty one.
    static uint32_t ComputeKey(const std::string& name);

    TribbleCell(const TribbleCell&) = delete;
    TribbleCell& operator=(const TribbleCell&) = delete;

private:
    class Placer;

    // False once the cell holds its budget of instances; the first time it
    // says so it logs it.
    bool WithinBudget();

    TribbleManager* m_manager;
    uint32_t m_id;
    matVector3 m_centre{0.0f, 0.0f, 0.0f};
    float m_radius = 0.0f;
    std::multimap<uint32_t, TribbleLayer*> m_layers;
    bool m_initialized = false;
    // Instances placed since the layers were last cleared.
    int32_t m_placed = 0;
    bool m_budgetReported = false;
    float m_maxViewDistance = 0.0f;
    float m_percentToRender = 1.0f;
};

}  // namespace Morvane
