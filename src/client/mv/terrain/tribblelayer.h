#pragma once
// The instances one foliage rule placed in one cell, and the deterministic
// random numbers that place and thin them: a cell built again gets the same
// instances, and drawing a prefix of the shuffled list thins them evenly.
#include "client/mv/terrain/tribblemanager.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/terrain/terrainfirst.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class TribbleLayer {
public:
    class RandomGenerator {
    public:
        virtual ~RandomGenerator() = default;
        virtual float Next() = 0;
    };

    TribbleLayer(uint32_t cellId, const Terrain::TribbleLayer& rule, TribbleManager* manager);
    ~TribbleLayer();

    void AddInstance(const matTransform& xform);
    // Shuffles once after additions, then hands the manager the drawn prefix.
    void Submit();
    void SetPercentToRender(float val);
    float GetPercentToRender() const { return m_percentToRender; }
    float GetViewDistance() const { return m_rule.GetRange(); }
    const Terrain::TribbleLayer& GetRule() const { return m_rule; }
    const TribbleManager::ContainerKey& GetContainerKey() const { return m_containerKey; }
    const std::vector<matTransform>& GetInstances() const { return m_instances; }
    bool IsDirty() const { return m_dirty; }

    TribbleLayer(const TribbleLayer&) = delete;
    TribbleLayer& operator=(const TribbleLayer&) = delete;

private:
    TribbleManager* m_manager;
    uint32_t m_cellId;
    Terrain::TribbleLayer m_rule;
    TribbleManager::ContainerKey m_containerKey;
    std::vector<matTransform> m_instances;
    float m_percentToRender = 1.0f;
    bool m_dirty = false;
};

// The minimal-standard generator; a seed of 0 starts at 342.
class BasicRandomGenerator : public TribbleLayer::RandomGenerator {
public:
    explicit BasicRandomGenerator(int32_t seed) : m_state(seed == 0 ? 342 : seed) {}
    float Next() override;
    int32_t NextInt();
    int32_t GetState() const { return m_state; }

private:
    int32_t m_state;
    float m_scale = 4.656613e-10f;
};

}  // namespace Morvane
